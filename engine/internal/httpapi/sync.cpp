/*
 * Exposes the syncer's configuration, manual sync, conflict listing and resolution, and remote
 * status over the local API. Each handler calls the syncer in syncer_ and shapes its answer.
 * configJson is the one place the configuration becomes JSON, so no answer here ever includes the
 * token.
 */
#include "httpapi/router.hpp"
#include "web/bind.hpp"

namespace ombrix::httpapi {

namespace {

// The configuration as the API shows it: never the token.
util::Json configJson(const syncer::Config& c) {
  return util::Json{{"mode", c.mode}, {"server_url", c.serverUrl}, {"workspace_id", c.workspaceId}};
}

}  // namespace

Response Api::getSyncConfig(Request&) { return Response::Json(200, configJson(syncer_->GetConfig())); }

Response Api::setSyncConfig(Request& req) {
  auto body = web::BodyReader::Parse(req.Body());
  if (!body) return ErrorResponse(body.error());
  auto mode = body->Text("mode");
  auto serverURL = body->Text("server_url");
  auto token = body->Text("auth_token");
  auto workspace = body->Text("workspace_id");
  if (auto e = body->Error()) return ErrorResponse(*e);
  // Absent fields are passed as empty text, so what the syncer does with empty values decides
  // whether an omitted field clears its setting.
  syncer_->SetConfig(mode.value_or(""), serverURL.value_or(""), token.value_or(""), workspace.value_or(""));
  // The config in the answer is read back from the syncer, not echoed from the body.
  return Response::Json(200, util::Json{{"status", "updated"}, {"config", configJson(syncer_->GetConfig())}});
}

Response Api::syncNow(Request&) {
  if (auto st = syncer_->SyncNow(); !st) return ErrorResponse(st.error());
  return Response::Json(200, util::Json{{"status", "sync_completed"}});
}

Response Api::getConflicts(Request&) {
  return Response::Json(200, util::Json{{"conflicts", syncer::ConflictsJson(syncer_->GetConflicts())}});
}

Response Api::resolveConflicts(Request& req) {
  auto body = web::BodyReader::Parse(req.Body());
  if (!body) return ErrorResponse(body.error());
  std::string strategy = body->RequireText("strategy", "Strategy");
  if (auto e = body->Error()) return ErrorResponse(*e);
  if (auto st = syncer_->Resolve(strategy); !st) return ErrorResponse(st.error());
  return Response::Json(200, util::Json{{"status", "resolved"}, {"strategy", strategy}});
}

Response Api::remoteStatus(Request&) {
  auto has = syncer_->HasRemoteUpdates();
  // A failed check still answers 200, with has_updates false and the error's message, so callers
  // never see a failure status here.
  if (!has) return Response::Json(200, util::Json{{"has_updates", false}, {"error", has.error().message}});
  return Response::Json(200, util::Json{{"has_updates", *has}});
}

}  // namespace ombrix::httpapi
