#include "httpapi/router.hpp"

namespace ombrix::httpapi {

Response Router::listEnvironments(Request&) { return Response::Error(501, "not implemented"); }
Response Router::upsertEnvironment(Request&) { return Response::Error(501, "not implemented"); }
Response Router::deleteEnvironment(Request&) { return Response::Error(501, "not implemented"); }
Response Router::activateEnvironment(Request&) { return Response::Error(501, "not implemented"); }

}  // namespace ombrix::httpapi
