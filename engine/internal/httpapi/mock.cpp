#include "httpapi/router.hpp"

// Not built yet: these routes answer 501 until their component lands.
namespace ombrix::httpapi {

Response Router::listMockServers(Request&) { return Response::Error(501, "not implemented"); }
Response Router::createMockServer(Request&) { return Response::Error(501, "not implemented"); }
Response Router::updateMockServer(Request&) { return Response::Error(501, "not implemented"); }
Response Router::deleteMockServer(Request&) { return Response::Error(501, "not implemented"); }
Response Router::listMockRoutes(Request&) { return Response::Error(501, "not implemented"); }
Response Router::upsertMockRoute(Request&) { return Response::Error(501, "not implemented"); }
Response Router::deleteMockRoute(Request&) { return Response::Error(501, "not implemented"); }
Response Router::generateMockRoutesFromCollection(Request&) { return Response::Error(501, "not implemented"); }
Response Router::getMockLogs(Request&) { return Response::Error(501, "not implemented"); }
Response Router::handleMockRequest(Request&) { return Response::Error(501, "not implemented"); }

}  // namespace ombrix::httpapi
