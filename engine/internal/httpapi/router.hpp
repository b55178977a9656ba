#pragma once
#include <memory>

#include "mockserver/service.hpp"
#include "runner/runner.hpp"
#include "sqlite/collection_store.hpp"
#include "sqlite/environment_store.hpp"
#include "sqlite/history_store.hpp"
#include "sqlite/local_db.hpp"
#include "sqlite/request_store.hpp"
#include "sqlite/workspace_store.hpp"
#include "syncer/syncer.hpp"
#include "web/router.hpp"

namespace ombrix::httpapi {

using web::Request;
using web::Response;

// Every local API handler (one file per resource), registered on the web router.
class Api {
 public:
  Api(std::shared_ptr<sqlite::LocalDB> db, std::shared_ptr<runner::Runner> runner,
      std::shared_ptr<syncer::Syncer> syncer, std::shared_ptr<mockserver::Service> mockSvc);

  void RegisterRoutes(web::Router& r);

 private:
  // workspaces.cpp, collections.cpp
  Response listWorkspaces(Request& req);
  Response listCollections(Request& req);
  Response createCollection(Request& req);
  Response renameCollection(Request& req);
  Response toggleCollectionFavorite(Request& req);
  Response getCollectionAccess(Request& req);
  Response updateCollectionAccess(Request& req);
  Response deleteCollection(Request& req);
  Response cloneCollection(Request& req);

  // requests.cpp
  Response listRequests(Request& req);
  Response upsertRequest(Request& req);
  Response renameRequest(Request& req);
  Response toggleRequestFavorite(Request& req);
  Response deleteRequest(Request& req);
  Response cloneRequest(Request& req);

  // execute.cpp
  Response executeRequest(Request& req);
  Response getCookies(Request& req);
  Response addOrUpdateCookie(Request& req);
  Response deleteCookie(Request& req);

  // environments.cpp, history.cpp
  Response listHistory(Request& req);
  Response deleteHistoryItem(Request& req);
  Response clearHistory(Request& req);
  Response listEnvironments(Request& req);
  Response upsertEnvironment(Request& req);
  Response deleteEnvironment(Request& req);
  Response activateEnvironment(Request& req);

  // sync.cpp
  Response getSyncConfig(Request& req);
  Response setSyncConfig(Request& req);
  Response syncNow(Request& req);
  Response remoteStatus(Request& req);
  Response getConflicts(Request& req);
  Response resolveConflicts(Request& req);

  // mock.cpp
  Response listMockServers(Request& req);
  Response createMockServer(Request& req);
  Response updateMockServer(Request& req);
  Response deleteMockServer(Request& req);
  Response listMockRoutes(Request& req);
  Response upsertMockRoute(Request& req);
  Response deleteMockRoute(Request& req);
  Response generateMockRoutesFromCollection(Request& req);
  Response getMockLogs(Request& req);
  Response handleMockRequest(Request& req);

  std::shared_ptr<runner::Runner> runner_;
  std::shared_ptr<syncer::Syncer> syncer_;
  std::shared_ptr<mockserver::Service> mockSvc_;
  sqlite::WorkspaceStore workspaces_;
  sqlite::CollectionStore collections_;
  sqlite::RequestStore requests_;
  sqlite::EnvironmentStore environments_;
  sqlite::HistoryStore history_;
};

// Shared answer helpers.
// The query's workspace_id: "local-default" only when the key is absent.
std::string QueryWorkspace(const Request& req);
// A body's workspace_id: "local-default" when absent or empty.
std::string BodyWorkspace(const std::optional<std::string>& ws);
// The status each kind of failure answers: the one place the API decides it.
int StatusFor(util::ErrorKind kind);
// {"error": cause} with the kind's status; a push the team server refused answers its conflicts.
Response ErrorResponse(const util::Error& err);
// A request the handler itself refuses (400 {"error": message}).
Response BadBody(std::string message);

}  // namespace ombrix::httpapi
