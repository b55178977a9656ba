#include <set>

#include "httpapi/router.hpp"
#include "httpapi/rows.hpp"
#include "util/ids.hpp"
#include "web/bind.hpp"

namespace ombrix::httpapi {

using util::Json;

namespace {

std::string visibilityOrTeam(const std::string& v) { return v.empty() ? "team" : v; }

}  // namespace

Response Router::listCollections(Request& req) {
  const std::string ws = QueryWorkspace(req);
  const std::string user = req.Query("user_id").value_or("");
  static constexpr const char* cols =
      "SELECT id, workspace_id, parent_id, name, description, sort_order, is_favorite, created_by, visibility, "
      "created_at, updated_at FROM collections ";
  util::Result<std::vector<sqlite::Row>> rows;
  if (user.empty() || user == "local-user") {
    rows = db->Query(std::string(cols) +
                         "WHERE workspace_id = ? AND deleted_at IS NULL ORDER BY sort_order ASC, created_at ASC",
                     {ws});
  } else {
    rows = db->Query(std::string(cols) +
                         "WHERE workspace_id = ? AND deleted_at IS NULL AND (visibility = 'team' OR created_by = ? "
                         "OR id IN (SELECT collection_id FROM collection_members WHERE user_id = ?)) "
                         "ORDER BY sort_order ASC, created_at ASC",
                     {ws, user, user});
  }
  if (!rows) return ErrorResponse(rows.error());
  Json out = Json::array();
  for (const auto& row : *rows) {
    RowReader r(row);
    Json c;
    c["id"] = r.Text();
    c["workspace_id"] = r.Text();
    c["parent_id"] = util::OrNull(r.OptText());
    c["name"] = r.Text();
    c["description"] = util::OrNull(r.OptText());
    c["sort_order"] = r.Int();
    c["is_favorite"] = r.Int() == 1;
    c["created_by"] = r.Text();
    c["visibility"] = visibilityOrTeam(r.Text());
    c["created_at"] = r.Int();
    c["updated_at"] = r.Int();
    if (r.Ok()) out.push_back(std::move(c));
  }
  return Response::Json(200, out);
}

Response Router::createCollection(Request& req) {
  auto body = web::BodyReader::Parse(req.Body());
  if (!body) return ErrorResponse(body.error());
  auto ws = body->Text("workspace_id");
  auto parent = body->Text("parent_id");
  std::string name = body->RequireText("name", "Name");
  auto description = body->Text("description");
  auto fav = body->Bool("is_favorite");
  auto visibility = body->Text("visibility");
  auto createdBy = body->Text("created_by");
  if (auto e = body->Error()) return ErrorResponse(*e);

  const std::string workspace = BodyWorkspace(ws);
  std::string vis = visibility && (*visibility == "team" || *visibility == "restricted") ? *visibility : "team";
  std::string creator = createdBy && !createdBy->empty() ? *createdBy : "local-user";
  bool isFav = fav.value_or(false);
  std::string id = util::NewUUID();
  int64_t now = util::NowMillis();
  auto r = db->Exec(
      "INSERT INTO collections (id, workspace_id, parent_id, name, description, sort_order, is_favorite, created_by, "
      "visibility, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?)",
      {id, workspace, parent, name, description, isFav, creator, vis, now, now});
  if (!r) return ErrorResponse(r.error());
  return Response::Json(201, {{"id", id},
                              {"workspace_id", workspace},
                              {"name", name},
                              {"is_favorite", isFav},
                              {"created_by", creator},
                              {"visibility", vis}});
}

Response Router::renameCollection(Request& req) {
  auto body = web::BodyReader::Parse(req.Body());
  if (!body) return ErrorResponse(body.error());
  auto name = body->Text("name");
  auto description = body->Text("description");
  if (auto e = body->Error()) return ErrorResponse(*e);
  if (!name && !description) return BadBody("name or description is required");

  const std::string id = req.Param("id");
  const int64_t now = util::NowMillis();
  util::Result<int64_t> r;
  if (name && description) {
    r = db->Exec(
        "UPDATE collections SET name = ?, description = ?, updated_at = ?, version = version + 1 "
        "WHERE id = ? AND deleted_at IS NULL",
        {*name, *description, now, id});
  } else if (name) {
    r = db->Exec(
        "UPDATE collections SET name = ?, updated_at = ?, version = version + 1 WHERE id = ? AND deleted_at IS NULL",
        {*name, now, id});
  } else {
    r = db->Exec(
        "UPDATE collections SET description = ?, updated_at = ?, version = version + 1 "
        "WHERE id = ? AND deleted_at IS NULL",
        {*description, now, id});
  }
  if (!r) return ErrorResponse(r.error());

  Json out{{"id", id}, {"status", "updated"}, {"name", ""}, {"description", nullptr}};
  auto row = db->QueryRow("SELECT name, description FROM collections WHERE id = ?", {id});
  if (!row) return ErrorResponse(row.error());
  if (*row) {
    out["name"] = (**row).Text(0);
    out["description"] = util::OrNull((**row).OptText(1));
  }
  return Response::Json(200, out);
}

Response Router::toggleCollectionFavorite(Request& req) {
  const std::string id = req.Param("id");
  auto r = db->Exec(
      "UPDATE collections SET is_favorite = CASE WHEN is_favorite = 1 THEN 0 ELSE 1 END, updated_at = ? WHERE id = ?",
      {util::NowMillis(), id});
  if (!r) return ErrorResponse(r.error());
  auto row = db->QueryRow("SELECT is_favorite FROM collections WHERE id = ?", {id});
  if (!row) return ErrorResponse(row.error());
  bool fav = *row && (**row).Int(0) == 1;
  return Response::Json(200, {{"id", id}, {"is_favorite", fav}});
}

Response Router::getCollectionAccess(Request& req) {
  const std::string id = req.Param("id");
  // Both reads in one read transaction, so the members belong to the visibility answered
  // even while an access update runs.
  auto conn = db->Acquire();
  if (!conn) return ErrorResponse(conn.error());
  if (auto b = conn->Exec("BEGIN"); !b) return ErrorResponse(b.error());
  struct EndRead {
    sqlite::Conn& c;
    ~EndRead() { (void)c.Exec("ROLLBACK"); }
  } endRead{*conn};
  auto row = conn->QueryRow("SELECT visibility, created_by FROM collections WHERE id = ? AND deleted_at IS NULL", {id});
  if (!row) return ErrorResponse(row.error());
  if (!*row) return ErrorResponse(util::MakeError("Collection not found", util::ErrorKind::NotFound));
  auto members = conn->Query(
      "SELECT user_id, role, created_at FROM collection_members WHERE collection_id = ? ORDER BY created_at ASC", {id});
  // An access answer without its members would read as "nobody has access": fail instead.
  if (!members) return ErrorResponse(members.error());
  Json list = Json::array();
  for (const auto& m : *members) {
    RowReader r(m);
    Json j;
    j["user_id"] = r.Text();
    j["role"] = r.Text();
    j["created_at"] = r.Int();
    if (r.Ok()) list.push_back(std::move(j));
  }
  return Response::Json(200, {{"id", id},
                              {"visibility", visibilityOrTeam((**row).Text(0))},
                              {"created_by", (**row).Text(1)},
                              {"members", list}});
}

Response Router::updateCollectionAccess(Request& req) {
  auto body = web::BodyReader::Parse(req.Body());
  if (!body) return ErrorResponse(body.error());
  std::string visibility = body->RequireText("visibility", "Visibility");
  auto members = body->Array("members");
  struct Member {
    std::string userId, role;
  };
  std::vector<Member> list;
  if (members) {
    for (size_t i = 0; i < members->size(); ++i) {
      const Json& m = (*members)[i];
      const std::string place = "Members[" + std::to_string(i) + "]";
      if (!m.is_object() && !m.is_null()) {
        return BadBody("json: cannot unmarshal " + std::string(m.type_name()) + " into field members of type object");
      }
      web::BodyReader entry(m.is_null() ? Json::object() : m, "members");
      std::string uid = entry.Text("user_id").value_or("");
      std::string role = entry.Text("role").value_or("");
      entry.Required("UserID", !uid.empty(), place + ".UserID");
      body->Absorb(entry);
      list.push_back({uid, role});
    }
  }
  if (auto e = body->Error()) return ErrorResponse(*e);
  if (visibility != "team" && visibility != "restricted") {
    return BadBody("visibility must be 'team' or 'restricted'");
  }

  const std::string id = req.Param("id");
  auto tx = db->Begin();
  if (!tx) return ErrorResponse(tx.error());
  const int64_t now = util::NowMillis();
  auto changed = tx->Exec(
      "UPDATE collections SET visibility = ?, updated_at = ?, version = version + 1 WHERE id = ? AND deleted_at IS NULL",
      {visibility, now, id});
  if (!changed) return ErrorResponse(changed.error());
  if (*changed == 0) return ErrorResponse(util::MakeError("Collection not found", util::ErrorKind::NotFound));
  if (auto r = tx->Exec("DELETE FROM collection_members WHERE collection_id = ?", {id}); !r) {
    return ErrorResponse(r.error());
  }
  if (visibility == "restricted") {
    for (const auto& m : list) {
      std::string role = m.role == "editor" || m.role == "viewer" ? m.role : "viewer";
      // A repeated user keeps its first entry.
      auto r = tx->Exec(
          "INSERT OR IGNORE INTO collection_members (collection_id, user_id, role, created_at) VALUES (?, ?, ?, ?)",
          {id, m.userId, role, now});
      if (!r) return ErrorResponse(r.error());
    }
  }
  if (auto c = tx->Commit(); !c) return ErrorResponse(c.error());
  return Response::Json(200, {{"id", id}, {"visibility", visibility}, {"status", "updated"}});
}

namespace {

// Marks a folder tree deleted. Every folder is entered once even if the parent links form a
// cycle, and the walk keeps its own stack: a deep chain planted in the file must not overflow
// the connection thread's stack.
util::Status deleteTree(sqlite::Tx& tx, const std::string& root, int64_t now) {
  std::set<std::string> seen{root};
  std::vector<std::string> order;  // parents before their children
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    std::string id = std::move(pending.back());
    pending.pop_back();
    order.push_back(id);
    auto children = tx.Query("SELECT id FROM collections WHERE parent_id = ? AND deleted_at IS NULL", {id});
    if (!children) return std::unexpected(children.error());
    for (const auto& c : *children) {
      if (seen.insert(c.Text(0)).second) pending.push_back(c.Text(0));
    }
  }
  // Children first, as a depth-first walk would mark them; it is one transaction either way.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (auto r = tx.Exec("UPDATE requests SET deleted_at = ? WHERE collection_id = ?", {now, *it}); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = tx.Exec("UPDATE collections SET deleted_at = ? WHERE id = ?", {now, *it}); !r) {
      return std::unexpected(r.error());
    }
  }
  return {};
}

std::string orLocalUser(std::string s) { return s.empty() ? "local-user" : s; }

struct ChildCol {
  std::string id, name, createdBy, description, visibility;
};

// Copies the live requests of `source` into `copy` and answers the live child folders of
// `source`. Reads go through the pool, so they see only committed rows and never the copy's own.
util::Result<std::vector<ChildCol>> copyFolderRequests(sqlite::LocalDB& db, sqlite::Tx& tx, const std::string& source,
                                                       const std::string& copy, const std::string& workspace,
                                                       int64_t now) {
  auto reqs = db.Query(
      "SELECT name, method, url, headers, params, body_type, body, auth, pre_request_script, test_script, settings, "
      "created_by FROM requests WHERE collection_id = ? AND deleted_at IS NULL",
      {source});
  if (!reqs) return std::unexpected(reqs.error());
  for (const auto& row : *reqs) {
    sqlite::Params p{util::NewUUID(), workspace, copy};
    for (size_t i = 0; i < 11; ++i) p.emplace_back(row.Text(i));
    p.emplace_back(orLocalUser(row.Text(11)));
    p.emplace_back(now);
    p.emplace_back(now);
    auto r = tx.Exec(
        "INSERT INTO requests (id, workspace_id, collection_id, name, method, url, headers, params, body_type, body, "
        "auth, pre_request_script, test_script, settings, created_by, created_at, updated_at, version) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
        p);
    if (!r) return std::unexpected(r.error());
  }
  auto rows = db.Query(
      "SELECT id, name, created_by, description, visibility FROM collections WHERE parent_id = ? AND deleted_at IS NULL",
      {source});
  if (!rows) return std::unexpected(rows.error());
  std::vector<ChildCol> children;
  for (const auto& row : *rows) {
    children.push_back({row.Text(0), row.Text(1), orLocalUser(row.Text(2)), row.Text(3), row.Text(4)});
  }
  return children;
}

// Copies the contents of `source` into `copy`, depth first in the order read: each child folder
// is inserted, then its own contents are copied. Each folder is copied once even if the parent
// links form a cycle, and the walk keeps its own stack so that a deep chain cannot overflow it.
util::Status copyContents(sqlite::LocalDB& db, sqlite::Tx& tx, const std::string& source, const std::string& copy,
                          const std::string& workspace, int64_t now) {
  struct Frame {
    std::string copy;
    std::vector<ChildCol> children;
    size_t next = 0;
  };
  std::set<std::string> seen{source};
  auto first = copyFolderRequests(db, tx, source, copy, workspace, now);
  if (!first) return std::unexpected(first.error());
  std::vector<Frame> stack;
  stack.push_back({copy, std::move(*first)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      stack.pop_back();
      continue;
    }
    ChildCol child = top.children[top.next++];
    if (!seen.insert(child.id).second) continue;
    std::string childCopy = util::NewUUID();
    auto r = tx.Exec(
        "INSERT INTO collections (id, workspace_id, parent_id, name, created_by, created_at, updated_at, version, "
        "visibility, description) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?)",
        {childCopy, workspace, top.copy, child.name, child.createdBy, now, now, child.visibility, child.description});
    if (!r) return std::unexpected(r.error());
    auto grandchildren = copyFolderRequests(db, tx, child.id, childCopy, workspace, now);
    if (!grandchildren) return std::unexpected(grandchildren.error());
    stack.push_back({childCopy, std::move(*grandchildren)});  // invalidates `top`
  }
  return {};
}

}  // namespace

Response Router::deleteCollection(Request& req) {
  const std::string id = req.Param("id");
  auto tx = db->Begin();
  if (!tx) return ErrorResponse(tx.error());
  if (auto r = deleteTree(*tx, id, util::NowMillis()); !r) return ErrorResponse(r.error());
  if (auto c = tx->Commit(); !c) return ErrorResponse(c.error());
  return Response::Json(200, {{"id", id}, {"status", "deleted"}});
}

Response Router::cloneCollection(Request& req) {
  const std::string id = req.Param("id");
  auto src = db->QueryRow(
      "SELECT name, workspace_id, parent_id, created_by, description, visibility FROM collections "
      "WHERE id = ? AND deleted_at IS NULL",
      {id});
  if (!src) return ErrorResponse(src.error());
  if (!*src) return ErrorResponse(util::MakeError("Collection not found", util::ErrorKind::NotFound));
  const auto& s = **src;
  const std::string name = s.Text(0) + " (Copy)";
  const std::string workspace = s.Text(1);
  const auto parent = s.OptText(2);
  const std::string createdBy = orLocalUser(s.Text(3));
  const std::string description = s.Text(4);
  const std::string visibility = s.Text(5);
  const int64_t now = util::NowMillis();
  const std::string copyId = util::NewUUID();

  auto tx = db->Begin();
  if (!tx) return ErrorResponse(tx.error());
  auto r = tx->Exec(
      "INSERT INTO collections (id, workspace_id, parent_id, name, created_by, created_at, updated_at, version, "
      "visibility, description) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?)",
      {copyId, workspace, parent, name, createdBy, now, now, visibility, description});
  if (!r) return ErrorResponse(r.error());
  if (auto c = copyContents(*db, *tx, id, copyId, workspace, now); !c) return ErrorResponse(c.error());
  if (auto c = tx->Commit(); !c) return ErrorResponse(c.error());
  return Response::Json(200, {{"id", copyId},
                              {"workspace_id", workspace},
                              {"parent_id", util::OrNull(parent)},
                              {"name", name},
                              {"description", description},
                              {"created_by", createdBy},
                              {"visibility", visibility},
                              {"created_at", now},
                              {"updated_at", now}});
}

}  // namespace ombrix::httpapi
