#include "httpapi/router.hpp"

namespace ombrix::httpapi {

Response Router::listCollections(Request&) { return Response::Error(501, "not implemented"); }
Response Router::createCollection(Request&) { return Response::Error(501, "not implemented"); }
Response Router::renameCollection(Request&) { return Response::Error(501, "not implemented"); }
Response Router::toggleCollectionFavorite(Request&) { return Response::Error(501, "not implemented"); }
Response Router::getCollectionAccess(Request&) { return Response::Error(501, "not implemented"); }
Response Router::updateCollectionAccess(Request&) { return Response::Error(501, "not implemented"); }
Response Router::deleteCollection(Request&) { return Response::Error(501, "not implemented"); }
Response Router::cloneCollection(Request&) { return Response::Error(501, "not implemented"); }

}  // namespace ombrix::httpapi
