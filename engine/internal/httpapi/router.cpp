/*
 * Builds the Api object, wires each handler to a method and path on the web router, and holds the
 * answer helpers that every handler shares. The constructor passes one LocalDB to each store and
 * moves in the runner, syncer and mock service. Handler failures reach the client through
 * ErrorResponse, which takes the status from StatusFor. BadBody wraps a handler's own message as
 * bad input, so it follows the same path.
 */
#include "httpapi/router.hpp"

#include "util/log.hpp"

namespace ombrix::httpapi {

// The same db pointer is passed to each of the five stores rather than moved, so they all share
// one database. The other three pointers are moved in.
Api::Api(std::shared_ptr<sqlite::LocalDB> db, std::shared_ptr<runner::Runner> runner,
         std::shared_ptr<syncer::Syncer> syncer, std::shared_ptr<mockserver::Service> mockSvc)
    : runner_(std::move(runner)),
      syncer_(std::move(syncer)),
      mockSvc_(std::move(mockSvc)),
      workspaces_(db),
      collections_(db),
      requests_(db),
      environments_(db),
      history_(db) {}

// A key that is present but empty stays empty here: ?workspace_id= yields "", not local-default.
std::string QueryWorkspace(const Request& req) { return req.Query("workspace_id").value_or("local-default"); }

std::string BodyWorkspace(const std::optional<std::string>& ws) {
  return ws && !ws->empty() ? *ws : std::string("local-default");
}

// Storage, Remote and Internal fall through to 500 below.
int StatusFor(util::ErrorKind kind) {
  switch (kind) {
    case util::ErrorKind::BadInput:
      return 400;
    case util::ErrorKind::NotFound:
      return 404;
    case util::ErrorKind::Conflict:
      return 409;
    case util::ErrorKind::Upstream:
      return 502;
    case util::ErrorKind::Unavailable:
      return 503;
    case util::ErrorKind::Storage:
    case util::ErrorKind::Remote:
    case util::ErrorKind::Internal:
      break;
  }
  return 500;
}

Response ErrorResponse(const util::Error& err) {
  // Conflict data on the error takes precedence over its message. The answer is
  // {"error":"conflict","conflicts":[...]}, with conflicts null when there is no list, and the
  // status still comes from the kind.
  if (const auto* conflict = syncer::FindConflict(err)) {
    util::Json list = conflict->conflicts ? syncer::ConflictsJson(*conflict->conflicts) : util::Json(nullptr);
    return Response::Json(StatusFor(err.kind), util::Json{{"error", "conflict"}, {"conflicts", std::move(list)}});
  }
  // The answer carries the cause only; the log keeps what was being done as well.
  if (err.kind == util::ErrorKind::Storage) util::Log("[sqlite] " + err.Text());
  // A NotFound error answers 404 with its message and a Storage error answers 500; only the
  // Storage case writes a log line.
  return Response::Error(StatusFor(err.kind), err.message);
}

Response BadBody(std::string message) {
  // Always answers 400, since BadInput maps to 400 in StatusFor.
  return ErrorResponse(util::MakeError(std::move(message), util::ErrorKind::BadInput));
}

void Api::RegisterRoutes(web::Router& r) {
  // Turns a pointer to a member function into a router handler that captures this, so the Api must
  // outlive the router's use of these handlers.
  auto h = [this](Response (Api::*fn)(Request&)) { return [this, fn](Request& req) { return (this->*fn)(req); }; };
  r.Get("/api/workspaces", h(&Api::listWorkspaces));
  r.Get("/api/collections", h(&Api::listCollections));
  r.Post("/api/collections", h(&Api::createCollection));
  r.Put("/api/collections/:id", h(&Api::renameCollection));
  // Several methods and paths share one handler: PUT, PATCH and PATCH .../rename all rename a
  // collection.
  r.Patch("/api/collections/:id", h(&Api::renameCollection));
  r.Patch("/api/collections/:id/rename", h(&Api::renameCollection));
  r.Post("/api/collections/:id/favorite", h(&Api::toggleCollectionFavorite));
  r.Get("/api/collections/:id/access", h(&Api::getCollectionAccess));
  r.Put("/api/collections/:id/access", h(&Api::updateCollectionAccess));
  r.Delete("/api/collections/:id", h(&Api::deleteCollection));
  r.Post("/api/collections/:id/clone", h(&Api::cloneCollection));
  // clone and duplicate are two paths for the same handler.
  r.Post("/api/collections/:id/duplicate", h(&Api::cloneCollection));

  r.Get("/api/requests", h(&Api::listRequests));
  r.Post("/api/requests", h(&Api::upsertRequest));
  r.Patch("/api/requests/:id/rename", h(&Api::renameRequest));
  r.Put("/api/requests/:id/rename", h(&Api::renameRequest));
  // PATCH on a request id only renames it; saving a request goes through POST /api/requests.
  r.Patch("/api/requests/:id", h(&Api::renameRequest));
  r.Post("/api/requests/:id/favorite", h(&Api::toggleRequestFavorite));
  r.Delete("/api/requests/:id", h(&Api::deleteRequest));
  r.Post("/api/requests/:id/clone", h(&Api::cloneRequest));
  r.Post("/api/requests/:id/duplicate", h(&Api::cloneRequest));
  r.Post("/api/requests/execute", h(&Api::executeRequest));

  r.Get("/api/cookies", h(&Api::getCookies));
  r.Post("/api/cookies", h(&Api::addOrUpdateCookie));
  r.Delete("/api/cookies", h(&Api::deleteCookie));

  r.Get("/api/history", h(&Api::listHistory));
  r.Delete("/api/history/:id", h(&Api::deleteHistoryItem));
  r.Delete("/api/history", h(&Api::clearHistory));

  r.Get("/api/environments", h(&Api::listEnvironments));
  r.Post("/api/environments", h(&Api::upsertEnvironment));
  r.Delete("/api/environments/:id", h(&Api::deleteEnvironment));
  r.Post("/api/environments/:id/activate", h(&Api::activateEnvironment));

  r.Get("/api/config/sync", h(&Api::getSyncConfig));
  r.Post("/api/config/sync", h(&Api::setSyncConfig));
  r.Post("/api/sync/now", h(&Api::syncNow));
  r.Get("/api/remote/status", h(&Api::remoteStatus));
  r.Get("/api/sync/conflicts", h(&Api::getConflicts));
  r.Post("/api/sync/resolve", h(&Api::resolveConflicts));

  r.Get("/api/mock-servers", h(&Api::listMockServers));
  r.Post("/api/mock-servers", h(&Api::createMockServer));
  r.Patch("/api/mock-servers/:id", h(&Api::updateMockServer));
  r.Delete("/api/mock-servers/:id", h(&Api::deleteMockServer));
  r.Get("/api/mock-servers/:id/routes", h(&Api::listMockRoutes));
  r.Post("/api/mock-servers/:id/routes", h(&Api::upsertMockRoute));
  r.Delete("/api/mock-servers/:id/routes/:routeId", h(&Api::deleteMockRoute));
  r.Post("/api/mock-servers/:id/generate", h(&Api::generateMockRoutesFromCollection));
  r.Get("/api/mock-servers/:id/logs", h(&Api::getMockLogs));
  // Any method under /mock/<id>/ reaches the mock handler, which receives the rest of the URL as
  // the path parameter.
  r.Any("/mock/:id/*path", h(&Api::handleMockRequest));
}

}  // namespace ombrix::httpapi
