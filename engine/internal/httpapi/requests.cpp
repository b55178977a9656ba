#include "httpapi/router.hpp"
#include "httpapi/rows.hpp"
#include "util/ids.hpp"
#include "web/bind.hpp"

namespace ombrix::httpapi {

using util::Json;

namespace {

Json requestJson(const sqlite::RequestRecord& q) {
  Json j{{"id", q.id},
         {"workspace_id", q.workspaceId},
         {"collection_id", util::OrNull(q.collectionId)},
         {"name", q.name},
         {"method", q.method}};
  for (auto [name, field] : sqlite::kRequestTexts) j[name] = q.*field;
  return j;
}

}  // namespace

Response Api::listRequests(Request& req) {
  // A list without the body and scripts for the tree, and one request read in full when opened.
  sqlite::RequestQuery query{QueryWorkspace(req), req.Query("id"), req.Query("summary") == "true"};
  const bool full = !query.summary;
  // Rows go from the statement straight into the answer, with the keys in the order a Json
  // tree would sort them.
  BlockedAnswer answer;
  util::JsonWriter w(answer.Blocks());
  w.BeginArray();
  auto st = requests_.Each(query, [&](const sqlite::RowView& row, const sqlite::RequestColumns& c) {
    const auto mark = w.Here();
    RowWriter r(row, w);
    w.BeginObject();
    // The summary holds what the tree and the lists draw; everything else is read in full.
    if (full) w.Key("auth"), r.Text(c.auth);
    if (full) w.Key("body"), r.Text(c.body);
    if (full) w.Key("body_type"), r.Text(c.bodyType);
    w.Key("collection_id"), r.OptText(c.collectionId);
    w.Key("created_at"), r.Int(c.createdAt);
    if (full) w.Key("headers"), r.Text(c.headers);
    w.Key("id"), r.Text(c.id);
    w.Key("is_favorite"), r.Flag(c.isFavorite);
    w.Key("method"), r.Text(c.method);
    w.Key("name"), r.Text(c.name);
    if (full) w.Key("params"), r.Text(c.params);
    if (full) w.Key("pre_request_script"), r.Text(c.preRequestScript);
    if (full) w.Key("settings"), r.Text(c.settings);
    w.Key("sort_order"), r.Int(c.sortOrder);
    if (full) w.Key("test_script"), r.Text(c.testScript);
    w.Key("updated_at"), r.Int(c.updatedAt);
    w.Key("url"), r.Text(c.url);
    w.Key("workspace_id"), r.Text(c.workspaceId);
    w.EndObject();
    if (!r.Ok()) {
      w.Rewind(mark);
      return;
    }
    answer.RowDone();
  });
  if (!st) return ErrorResponse(st.error());
  w.EndArray();
  return std::move(answer).Finish(200);
}

Response Api::upsertRequest(Request& req) {
  auto body = web::BodyReader::Parse(req.Body());
  // A saved request may carry file data: the text is not kept beside the value read from it.
  // (Assigning an empty string would keep the old buffer: the short string is copied in place.)
  std::string().swap(req.raw.body());
  if (!body) return ErrorResponse(body.error());
  sqlite::RequestRecord q;
  q.id = body->Text("id").value_or("");
  auto ws = body->Text("workspace_id");
  q.collectionId = body->Text("collection_id");
  // Save As moves a request: an explicit collection_id (null for the top level) is applied.
  const bool hasCollection = body->Json().contains("collection_id");
  q.name = body->RequireText("name", "Name");
  q.method = body->Text("method").value_or("");
  for (auto [name, field] : sqlite::kRequestTexts) q.*field = body->TakeText(name).value_or("");
  auto fav = body->Bool("is_favorite");
  if (auto e = body->Error()) return ErrorResponse(*e);

  if (q.id.empty()) q.id = util::NewUUID();
  if (q.method.empty()) q.method = "GET";
  q.workspaceId = BodyWorkspace(ws);
  q.isFavorite = fav.value_or(false);
  const int64_t now = util::NowMillis();
  const std::string id = q.id;
  if (auto st = requests_.Upsert(std::move(q), fav.has_value(), hasCollection, now); !st) {
    return ErrorResponse(st.error());
  }
  return Response::Json(200, {{"id", id}, {"status", "saved"}, {"updated_at", now}});
}

Response Api::renameRequest(Request& req) {
  auto body = web::BodyReader::Parse(req.Body());
  if (!body) return ErrorResponse(body.error());
  std::string name = body->RequireText("name", "Name");
  if (auto e = body->Error()) return ErrorResponse(*e);
  const std::string id = req.Param("id");
  if (auto st = requests_.Rename(id, name, util::NowMillis()); !st) return ErrorResponse(st.error());
  return Response::Json(200, {{"id", id}, {"name", name}, {"status", "renamed"}});
}

Response Api::toggleRequestFavorite(Request& req) {
  const std::string id = req.Param("id");
  auto fav = requests_.ToggleFavorite(id, util::NowMillis());
  if (!fav) return ErrorResponse(fav.error());
  return Response::Json(200, {{"id", id}, {"is_favorite", *fav}});
}

Response Api::deleteRequest(Request& req) {
  const std::string id = req.Param("id");
  if (auto st = requests_.Delete(id, util::NowMillis()); !st) return ErrorResponse(st.error());
  return Response::Json(200, {{"id", id}, {"status", "deleted"}});
}

Response Api::cloneRequest(Request& req) {
  auto copy = requests_.Clone(req.Param("id"), util::NewUUID(), util::NowMillis());
  if (!copy) return ErrorResponse(copy.error());
  if (!*copy) return ErrorResponse(util::MakeError("Request not found", util::ErrorKind::NotFound));
  return Response::Json(200, requestJson(**copy));
}

}  // namespace ombrix::httpapi
