/*
 * Handlers for environments: list them by workspace, save one (creating a UUID when no id is
 * given), delete one, and activate one within the workspace named in the query. Every store error
 * is answered through ErrorResponse.
 */
#include "httpapi/router.hpp"
#include "util/ids.hpp"
#include "web/bind.hpp"

namespace ombrix::httpapi {

using util::Json;

Response Api::listEnvironments(Request& req) {
  auto list = environments_.List(QueryWorkspace(req));
  if (!list) return ErrorResponse(list.error());
  Json out = Json::array();
  for (const auto& e : *list) {
    out.push_back({{"id", e.id},
                   {"workspace_id", e.workspaceId},
                   {"name", e.name},
                   {"variables", e.variables},
                   {"is_active", e.isActive},
                   {"created_at", e.createdAt},
                   {"updated_at", e.updatedAt}});
  }
  return Response::Json(200, out);
}

Response Api::upsertEnvironment(Request& req) {
  auto body = web::BodyReader::Parse(req.Body());
  if (!body) return ErrorResponse(body.error());
  std::string id = body->Text("id").value_or("");
  auto ws = body->Text("workspace_id");
  std::string name = body->RequireText("name", "Name");
  std::string variables = body->Text("variables").value_or("");
  // is_active is read as a number; when absent it is 0.
  int64_t active = body->Int("is_active").value_or(0);
  if (auto e = body->Error()) return ErrorResponse(*e);
  // An absent or empty id means a fresh UUID, while a given id is passed to Upsert unchanged.
  if (id.empty()) id = util::NewUUID();
  // An empty variables string is stored as an empty JSON array.
  if (variables.empty()) variables = "[]";
  sqlite::EnvironmentRecord env{id, BodyWorkspace(ws), name, variables, active};
  if (auto st = environments_.Upsert(env, util::NowMillis()); !st) return ErrorResponse(st.error());
  return Response::Json(200, {{"id", id}, {"status", "saved"}});
}

Response Api::deleteEnvironment(Request& req) {
  // Unlike the other handlers, the answer carries no id.
  if (auto st = environments_.Delete(req.Param("id"), util::NowMillis()); !st) return ErrorResponse(st.error());
  return Response::Json(200, {{"status", "deleted"}});
}

Response Api::activateEnvironment(Request& req) {
  const std::string id = req.Param("id");
  // The workspace comes from the query string, not from a body.
  if (auto st = environments_.Activate(id, QueryWorkspace(req), util::NowMillis()); !st) {
    return ErrorResponse(st.error());
  }
  return Response::Json(200, {{"id", id}, {"status", "activated"}});
}

}  // namespace ombrix::httpapi
