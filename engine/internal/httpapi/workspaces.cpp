#include "httpapi/router.hpp"

namespace ombrix::httpapi {

Response Router::listWorkspaces(Request&) { return Response::Error(501, "not implemented"); }

}  // namespace ombrix::httpapi
