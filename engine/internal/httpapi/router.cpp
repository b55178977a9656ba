#include "httpapi/router.hpp"

#include "util/log.hpp"

namespace ombrix::httpapi {

Router::Router(std::shared_ptr<sqlite::LocalDB> db, std::shared_ptr<runner::Runner> runner,
               std::shared_ptr<syncer::Syncer> syncer, std::shared_ptr<mockserver::Service> mockSvc)
    : runner(std::move(runner)),
      syncer(std::move(syncer)),
      mockSvc(std::move(mockSvc)),
      workspaces_(db),
      collections_(db),
      requests_(db),
      environments_(db),
      history_(db) {}

std::string QueryWorkspace(const Request& req) { return req.Query("workspace_id").value_or("local-default"); }

std::string BodyWorkspace(const std::optional<std::string>& ws) {
  return ws && !ws->empty() ? *ws : std::string("local-default");
}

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
  if (const auto* conflict = syncer::FindConflict(err)) {
    util::Json list = conflict->conflicts ? syncer::ConflictsJson(*conflict->conflicts) : util::Json(nullptr);
    return Response::Json(StatusFor(err.kind), util::Json{{"error", "conflict"}, {"conflicts", std::move(list)}});
  }
  // The answer carries the cause only; the log keeps what was being done as well.
  if (err.kind == util::ErrorKind::Storage) util::Log("[sqlite] " + err.Text());
  return Response::Error(StatusFor(err.kind), err.message);
}

Response BadBody(std::string message) {
  return ErrorResponse(util::MakeError(std::move(message), util::ErrorKind::BadInput));
}

void Router::RegisterRoutes(web::Router& r) {
  auto h = [this](Response (Router::*fn)(Request&)) {
    return [this, fn](Request& req) { return (this->*fn)(req); };
  };
  r.Get("/api/workspaces", h(&Router::listWorkspaces));
  r.Get("/api/collections", h(&Router::listCollections));
  r.Post("/api/collections", h(&Router::createCollection));
  r.Put("/api/collections/:id", h(&Router::renameCollection));
  r.Patch("/api/collections/:id", h(&Router::renameCollection));
  r.Patch("/api/collections/:id/rename", h(&Router::renameCollection));
  r.Post("/api/collections/:id/favorite", h(&Router::toggleCollectionFavorite));
  r.Get("/api/collections/:id/access", h(&Router::getCollectionAccess));
  r.Put("/api/collections/:id/access", h(&Router::updateCollectionAccess));
  r.Delete("/api/collections/:id", h(&Router::deleteCollection));
  r.Post("/api/collections/:id/clone", h(&Router::cloneCollection));
  r.Post("/api/collections/:id/duplicate", h(&Router::cloneCollection));

  r.Get("/api/requests", h(&Router::listRequests));
  r.Post("/api/requests", h(&Router::upsertRequest));
  r.Patch("/api/requests/:id/rename", h(&Router::renameRequest));
  r.Put("/api/requests/:id/rename", h(&Router::renameRequest));
  r.Patch("/api/requests/:id", h(&Router::renameRequest));
  r.Post("/api/requests/:id/favorite", h(&Router::toggleRequestFavorite));
  r.Delete("/api/requests/:id", h(&Router::deleteRequest));
  r.Post("/api/requests/:id/clone", h(&Router::cloneRequest));
  r.Post("/api/requests/:id/duplicate", h(&Router::cloneRequest));
  r.Post("/api/requests/execute", h(&Router::executeRequest));

  r.Get("/api/cookies", h(&Router::getCookies));
  r.Post("/api/cookies", h(&Router::addOrUpdateCookie));
  r.Delete("/api/cookies", h(&Router::deleteCookie));

  r.Get("/api/history", h(&Router::listHistory));
  r.Delete("/api/history/:id", h(&Router::deleteHistoryItem));
  r.Delete("/api/history", h(&Router::clearHistory));

  r.Get("/api/environments", h(&Router::listEnvironments));
  r.Post("/api/environments", h(&Router::upsertEnvironment));
  r.Delete("/api/environments/:id", h(&Router::deleteEnvironment));
  r.Post("/api/environments/:id/activate", h(&Router::activateEnvironment));

  r.Get("/api/config/sync", h(&Router::getSyncConfig));
  r.Post("/api/config/sync", h(&Router::setSyncConfig));
  r.Post("/api/sync/now", h(&Router::syncNow));
  r.Get("/api/remote/status", h(&Router::remoteStatus));
  r.Get("/api/sync/conflicts", h(&Router::getConflicts));
  r.Post("/api/sync/resolve", h(&Router::resolveConflicts));

  r.Get("/api/mock-servers", h(&Router::listMockServers));
  r.Post("/api/mock-servers", h(&Router::createMockServer));
  r.Patch("/api/mock-servers/:id", h(&Router::updateMockServer));
  r.Delete("/api/mock-servers/:id", h(&Router::deleteMockServer));
  r.Get("/api/mock-servers/:id/routes", h(&Router::listMockRoutes));
  r.Post("/api/mock-servers/:id/routes", h(&Router::upsertMockRoute));
  r.Delete("/api/mock-servers/:id/routes/:routeId", h(&Router::deleteMockRoute));
  r.Post("/api/mock-servers/:id/generate", h(&Router::generateMockRoutesFromCollection));
  r.Get("/api/mock-servers/:id/logs", h(&Router::getMockLogs));
  r.Any("/mock/:id/*path", h(&Router::handleMockRequest));
}

}  // namespace ombrix::httpapi
