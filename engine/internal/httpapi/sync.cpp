#include "httpapi/router.hpp"

// Not built yet: these routes answer 501 until their component lands.
namespace ombrix::httpapi {

Response Router::getSyncConfig(Request&) { return Response::Error(501, "not implemented"); }
Response Router::setSyncConfig(Request&) { return Response::Error(501, "not implemented"); }
Response Router::syncNow(Request&) { return Response::Error(501, "not implemented"); }
Response Router::remoteStatus(Request&) { return Response::Error(501, "not implemented"); }
Response Router::getConflicts(Request&) { return Response::Error(501, "not implemented"); }
Response Router::resolveConflicts(Request&) { return Response::Error(501, "not implemented"); }

}  // namespace ombrix::httpapi
