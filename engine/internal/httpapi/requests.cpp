#include "httpapi/router.hpp"
#include "httpapi/rows.hpp"
#include "util/ids.hpp"
#include "web/bind.hpp"

namespace ombrix::httpapi {

using util::Json;

namespace {
constexpr const char* kTextFields[] = {"url",  "headers", "params",        "body_type",
                                       "body", "auth",    "pre_request_script", "test_script", "settings"};
}

Response Router::listRequests(Request& req) {
  auto rows = db->Query(
      "SELECT id, workspace_id, collection_id, name, method, url, headers, params, body_type, body, auth, "
      "pre_request_script, test_script, settings, is_favorite, sort_order, created_at, updated_at FROM requests "
      "WHERE workspace_id = ? AND deleted_at IS NULL ORDER BY sort_order ASC, created_at ASC",
      {QueryWorkspace(req)});
  if (!rows) return ErrorResponse(rows.error());
  Json out = Json::array();
  for (const auto& row : *rows) {
    RowReader r(row);
    Json j;
    j["id"] = r.Text();
    j["workspace_id"] = r.Text();
    j["collection_id"] = util::OrNull(r.OptText());
    j["name"] = r.Text();
    j["method"] = r.Text();
    for (const char* f : kTextFields) j[f] = r.Text();
    j["is_favorite"] = r.Int() == 1;
    j["sort_order"] = r.Int();
    j["created_at"] = r.Int();
    j["updated_at"] = r.Int();
    if (r.Ok()) out.push_back(std::move(j));
  }
  return Response::Json(200, out);
}

Response Router::upsertRequest(Request& req) {
  auto body = web::BodyReader::Parse(req.Body());
  if (!body) return ErrorResponse(body.error());
  std::string id = body->Text("id").value_or("");
  auto ws = body->Text("workspace_id");
  auto collection = body->Text("collection_id");
  // Save As moves a request: an explicit collection_id (null for the top level) is applied.
  const bool hasCollection = body->Json().contains("collection_id");
  std::string name = body->RequireText("name", "Name");
  std::string method = body->Text("method").value_or("");
  std::vector<std::string> texts;
  for (const char* f : kTextFields) texts.push_back(body->Text(f).value_or(""));
  auto fav = body->Bool("is_favorite");
  if (auto e = body->Error()) return ErrorResponse(*e);

  if (id.empty()) id = util::NewUUID();
  if (method.empty()) method = "GET";
  const int64_t now = util::NowMillis();
  sqlite::Params p{id, BodyWorkspace(ws), collection, name, method};
  for (auto& t : texts) p.emplace_back(t);
  p.emplace_back(fav.value_or(false));
  p.emplace_back(now);
  p.emplace_back(now);
  p.emplace_back(fav.has_value());
  p.emplace_back(hasCollection);
  auto r = db->Exec(
      "INSERT INTO requests (id, workspace_id, collection_id, name, method, url, headers, params, body_type, body, "
      "auth, pre_request_script, test_script, settings, is_favorite, sort_order, created_by, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, 0, 'local-user', ?16, ?17) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, method = excluded.method, url = excluded.url, "
      "headers = excluded.headers, params = excluded.params, body_type = excluded.body_type, body = excluded.body, "
      "auth = excluded.auth, pre_request_script = excluded.pre_request_script, test_script = excluded.test_script, "
      "settings = excluded.settings, "
      "is_favorite = CASE WHEN ?18 THEN excluded.is_favorite ELSE requests.is_favorite END, "
      "collection_id = CASE WHEN ?19 THEN excluded.collection_id ELSE requests.collection_id END, "
      "updated_at = excluded.updated_at",
      p);
  if (!r) return ErrorResponse(r.error());
  return Response::Json(200, {{"id", id}, {"status", "saved"}, {"updated_at", now}});
}

Response Router::renameRequest(Request& req) {
  auto body = web::BodyReader::Parse(req.Body());
  if (!body) return ErrorResponse(body.error());
  std::string name = body->RequireText("name", "Name");
  if (auto e = body->Error()) return ErrorResponse(*e);
  const std::string id = req.Param("id");
  auto r = db->Exec("UPDATE requests SET name = ?, updated_at = ? WHERE id = ?", {name, util::NowMillis(), id});
  if (!r) return ErrorResponse(r.error());
  return Response::Json(200, {{"id", id}, {"name", name}, {"status", "renamed"}});
}

Response Router::toggleRequestFavorite(Request& req) {
  const std::string id = req.Param("id");
  auto r = db->Exec(
      "UPDATE requests SET is_favorite = CASE WHEN is_favorite = 1 THEN 0 ELSE 1 END, updated_at = ? WHERE id = ?",
      {util::NowMillis(), id});
  if (!r) return ErrorResponse(r.error());
  auto row = db->QueryRow("SELECT is_favorite FROM requests WHERE id = ?", {id});
  if (!row) return ErrorResponse(row.error());
  return Response::Json(200, {{"id", id}, {"is_favorite", *row && (**row).Int(0) == 1}});
}

Response Router::deleteRequest(Request& req) {
  const std::string id = req.Param("id");
  auto r = db->Exec("UPDATE requests SET deleted_at = ? WHERE id = ?", {util::NowMillis(), id});
  if (!r) return ErrorResponse(r.error());
  return Response::Json(200, {{"id", id}, {"status", "deleted"}});
}

Response Router::cloneRequest(Request& req) {
  const std::string id = req.Param("id");
  auto src = db->QueryRow(
      "SELECT workspace_id, collection_id, name, method, url, headers, params, body_type, body, auth, "
      "pre_request_script, test_script, settings, created_by FROM requests WHERE id = ? AND deleted_at IS NULL",
      {id});
  if (!src) return ErrorResponse(src.error());
  if (!*src) return ErrorResponse(util::MakeError("Request not found", util::ErrorKind::NotFound));
  const auto& s = **src;
  const std::string copyId = util::NewUUID();
  const std::string workspace = s.Text(0);
  const auto collection = s.OptText(1);
  const std::string name = s.Text(2) + " (Copy)";
  const std::string method = s.Text(3);
  std::string createdBy = s.Text(13);
  if (createdBy.empty()) createdBy = "local-user";
  const int64_t now = util::NowMillis();
  sqlite::Params p{copyId, workspace, collection, name, method};
  for (size_t i = 4; i < 13; ++i) p.emplace_back(s.Text(i));
  p.emplace_back(createdBy);
  p.emplace_back(now);
  p.emplace_back(now);
  auto r = db->Exec(
      "INSERT INTO requests (id, workspace_id, collection_id, name, method, url, headers, params, body_type, body, "
      "auth, pre_request_script, test_script, settings, created_by, created_at, updated_at, version) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
      p);
  if (!r) return ErrorResponse(r.error());
  Json out{{"id", copyId},
           {"workspace_id", workspace},
           {"collection_id", util::OrNull(collection)},
           {"name", name},
           {"method", method}};
  for (size_t i = 0; i < 9; ++i) out[kTextFields[i]] = s.Text(4 + i);
  return Response::Json(200, out);
}

}  // namespace ombrix::httpapi
