#include "httpapi/router.hpp"

// Not built yet: these routes answer 501 until their component lands.
namespace ombrix::httpapi {

Response Router::executeRequest(Request&) { return Response::Error(501, "not implemented"); }
Response Router::getCookies(Request&) { return Response::Error(501, "not implemented"); }
Response Router::addOrUpdateCookie(Request&) { return Response::Error(501, "not implemented"); }
Response Router::deleteCookie(Request&) { return Response::Error(501, "not implemented"); }

}  // namespace ombrix::httpapi
