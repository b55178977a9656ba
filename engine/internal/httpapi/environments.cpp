#include "httpapi/router.hpp"
#include "httpapi/rows.hpp"
#include "util/ids.hpp"
#include "web/bind.hpp"

namespace ombrix::httpapi {

using util::Json;

Response Router::listEnvironments(Request& req) {
  // BINARY collation: capitals before small letters.
  auto rows = db->Query(
      "SELECT id, workspace_id, name, variables, is_active, created_at, updated_at FROM environments "
      "WHERE workspace_id = ? AND deleted_at IS NULL ORDER BY name COLLATE BINARY ASC",
      {QueryWorkspace(req)});
  if (!rows) return ErrorResponse(rows.error());
  Json out = Json::array();
  for (const auto& row : *rows) {
    RowReader r(row);
    Json j;
    j["id"] = r.Text();
    j["workspace_id"] = r.Text();
    j["name"] = r.Text();
    j["variables"] = r.Text();
    j["is_active"] = r.Int();
    j["created_at"] = r.Int();
    j["updated_at"] = r.Int();
    if (r.Ok()) out.push_back(std::move(j));
  }
  return Response::Json(200, out);
}

Response Router::upsertEnvironment(Request& req) {
  auto body = web::BodyReader::Parse(req.Body());
  if (!body) return ErrorResponse(body.error());
  std::string id = body->Text("id").value_or("");
  auto ws = body->Text("workspace_id");
  std::string name = body->RequireText("name", "Name");
  std::string variables = body->Text("variables").value_or("");
  int64_t active = body->Int("is_active").value_or(0);
  if (auto e = body->Error()) return ErrorResponse(*e);
  if (id.empty()) id = util::NewUUID();
  if (variables.empty()) variables = "[]";
  const int64_t now = util::NowMillis();
  auto r = db->Exec(
      "INSERT INTO environments (id, workspace_id, name, variables, is_active, created_by, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, 'local-user', ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, variables = excluded.variables, "
      "is_active = excluded.is_active, updated_at = excluded.updated_at",
      {id, BodyWorkspace(ws), name, variables, active, now, now});
  if (!r) return ErrorResponse(r.error());
  return Response::Json(200, {{"id", id}, {"status", "saved"}});
}

Response Router::deleteEnvironment(Request& req) {
  const int64_t now = util::NowMillis();
  auto r = db->Exec("UPDATE environments SET deleted_at = ?, updated_at = ? WHERE id = ?", {now, now, req.Param("id")});
  if (!r) return ErrorResponse(r.error());
  return Response::Json(200, {{"status", "deleted"}});
}

Response Router::activateEnvironment(Request& req) {
  const std::string id = req.Param("id");
  const std::string ws = QueryWorkspace(req);
  const int64_t now = util::NowMillis();
  // One transaction: a failure must never leave two active environments, or none.
  auto tx = db->Begin();
  if (!tx) return ErrorResponse(tx.error());
  if (auto r = tx->Exec("UPDATE environments SET is_active = 0, updated_at = ? WHERE workspace_id = ?", {now, ws});
      !r) {
    return ErrorResponse(r.error());
  }
  if (auto r = tx->Exec("UPDATE environments SET is_active = 1, updated_at = ? WHERE id = ?", {now, id}); !r) {
    return ErrorResponse(r.error());
  }
  if (auto c = tx->Commit(); !c) return ErrorResponse(c.error());
  return Response::Json(200, {{"id", id}, {"status", "activated"}});
}

}  // namespace ombrix::httpapi
