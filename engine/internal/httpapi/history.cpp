#include "httpapi/router.hpp"

namespace ombrix::httpapi {

Response Router::listHistory(Request&) { return Response::Error(501, "not implemented"); }
Response Router::deleteHistoryItem(Request&) { return Response::Error(501, "not implemented"); }
Response Router::clearHistory(Request&) { return Response::Error(501, "not implemented"); }

}  // namespace ombrix::httpapi
