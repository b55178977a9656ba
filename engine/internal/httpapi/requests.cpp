#include "httpapi/router.hpp"

namespace ombrix::httpapi {

Response Router::listRequests(Request&) { return Response::Error(501, "not implemented"); }
Response Router::upsertRequest(Request&) { return Response::Error(501, "not implemented"); }
Response Router::renameRequest(Request&) { return Response::Error(501, "not implemented"); }
Response Router::toggleRequestFavorite(Request&) { return Response::Error(501, "not implemented"); }
Response Router::deleteRequest(Request&) { return Response::Error(501, "not implemented"); }
Response Router::cloneRequest(Request&) { return Response::Error(501, "not implemented"); }

}  // namespace ombrix::httpapi
