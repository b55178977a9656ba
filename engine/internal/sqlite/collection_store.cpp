/*
 * Keeps request folders ("collections") of a workspace in SQLite and lets callers list, create,
 * rename, favourite, restrict, delete and copy them. Deletion is soft: rows get a deleted_at time,
 * and the reads skip rows that carry one. Deleting and copying walk a folder tree through
 * parent_id links with an explicit stack and a set of visited ids, so they end even when the links
 * loop. Each multi-step change runs on one Tx from db_->Begin(), and only the final Commit makes
 * it visible to other readers.
 */
#include "sqlite/collection_store.hpp"

#include <set>

#include "sqlite/row_reader.hpp"
#include "util/ids.hpp"

namespace ombrix::sqlite {

namespace {

// A stored empty visibility is reported as "team", both by List and by Access.
std::string visibilityOrTeam(const std::string& v) { return v.empty() ? "team" : v; }
// An empty creator becomes "local-user", the same name List treats as allowed to see every folder.
std::string orLocalUser(std::string s) { return s.empty() ? "local-user" : s; }

// Marks a folder tree deleted. Every folder is entered once even if the parent links form a
// cycle, and the walk keeps its own stack: a deep chain planted in the file must not overflow
// the connection thread's stack.
Status deleteTree(Tx& tx, const std::string& root, int64_t now) {
  // The root is seen from the start, so a child whose parent link leads back to the root is not
  // queued again.
  std::set<std::string> seen{root};
  std::vector<std::string> order;  // parents before their children
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    std::string id = std::move(pending.back());
    pending.pop_back();
    order.push_back(id);
    // Only live children are followed: a sub-folder already marked deleted is not entered, and its
    // descendants are left as they are.
    auto children = tx.Query("SELECT id FROM collections WHERE parent_id = ? AND deleted_at IS NULL", {id});
    if (!children) return std::unexpected(children.error());
    for (const auto& c : *children) {
      // set::insert answers false for an id already met, so each folder enters the pending stack
      // at most once.
      if (seen.insert(c.Text("id")).second) pending.push_back(c.Text("id"));
    }
  }
  // Children first, as a depth-first walk would mark them; it is one transaction either way.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    // A folder's requests are marked before the folder itself. For root A with child B, order is
    // [A, B], and the reverse walk marks B's requests, then B, then A's requests, then A.
    if (auto r = tx.Exec("UPDATE requests SET deleted_at = ? WHERE collection_id = ?", {now, *it}); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = tx.Exec("UPDATE collections SET deleted_at = ? WHERE id = ?", {now, *it}); !r) {
      return std::unexpected(r.error());
    }
  }
  return {};
}

// The columns of a source child folder that its copy needs; createdBy already has the "local-user"
// default applied.
struct ChildCol {
  std::string id, name, createdBy, description, visibility;
};

// Copies the live requests of `source` into `copy` and answers the live child folders of
// `source`. Reads go through the pool, so they see only committed rows and never the copy's own.
Result<std::vector<ChildCol>> copyFolderRequests(LocalDB& db, Tx& tx, const std::string& source,
                                                 const std::string& copy, const std::string& workspace, int64_t now) {
  // The order here must match the INSERT column list that follows id, workspace_id and
  // collection_id, because the values are appended in this order.
  static constexpr const char* kCopied[] = {
      "name",        "method",  "url", "headers", "params", "body_type", "body", "auth", "pre_request_script",
      "test_script", "settings"};
  auto reqs = db.Query(
      "SELECT name, method, url, headers, params, body_type, body, auth, pre_request_script, test_script, settings, "
      "created_by FROM requests WHERE collection_id = ? AND deleted_at IS NULL",
      {source});
  if (!reqs) return std::unexpected(reqs.error());
  for (const auto& row : *reqs) {
    // Three leading values, then 11 copied columns, created_by, created_at and updated_at give 17
    // values, one for each placeholder; version is the literal 1.
    Params p{util::NewUUID(), workspace, copy};
    for (const char* col : kCopied) p.emplace_back(row.Text(col));
    p.emplace_back(orLocalUser(row.Text("created_by")));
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
    // The creator is defaulted here, so a copied sub-folder gets "local-user" whenever the source
    // creator is empty.
    children.push_back({row.Text("id"), row.Text("name"), orLocalUser(row.Text("created_by")), row.Text("description"),
                        row.Text("visibility")});
  }
  return children;
}

// Copies the contents of `source` into `copy`, depth first in the order read: each child folder
// is inserted, then its own contents are copied. Each folder is copied once even if the parent
// links form a cycle, and the walk keeps its own stack so that a deep chain cannot overflow it.
Status copyContents(LocalDB& db, Tx& tx, const std::string& source, const std::string& copy,
                    const std::string& workspace, int64_t now) {
  // One level of the walk: the id of a folder's copy, the source children still to copy into it,
  // and the index of the next one.
  struct Frame {
    std::string copy;
    std::vector<ChildCol> children;
    size_t next = 0;
  };
  // The set holds source ids, so a source folder reached twice through looping links is copied
  // only once.
  std::set<std::string> seen{source};
  auto first = copyFolderRequests(db, tx, source, copy, workspace, now);
  if (!first) return std::unexpected(first.error());
  std::vector<Frame> stack;
  stack.push_back({copy, std::move(*first)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    // A frame whose children are all handled is popped, and the walk resumes with the next child
    // of its parent.
    if (top.next == top.children.size()) {
      stack.pop_back();
      continue;
    }
    // The child is copied by value because pushing a new frame below invalidates top. For source S
    // with children X and Y, where X has child Z, the copies are made in the order X, Z, Y.
    ChildCol child = top.children[top.next++];
    if (!seen.insert(child.id).second) continue;
    std::string childCopy = util::NewUUID();
    // The copy gets a new id and goes under the copy of its parent; it starts at version 1 with
    // the time now.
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

// A caller with an empty user or "local-user" sees every live folder of the workspace. Any other
// user sees team folders, folders they created and folders listing them in collection_members.
// Both branches sort by sort_order, then by created_at.
Result<std::vector<CollectionRecord>> CollectionStore::List(const std::string& workspace, const std::string& user) {
  static constexpr const char* cols =
      "SELECT id, workspace_id, parent_id, name, description, sort_order, is_favorite, created_by, visibility, "
      "created_at, updated_at FROM collections ";
  Result<std::vector<Row>> rows;
  if (user.empty() || user == "local-user") {
    rows = db_->Query(std::string(cols) +
                          "WHERE workspace_id = ? AND deleted_at IS NULL ORDER BY sort_order ASC, created_at ASC",
                      {workspace});
  } else {
    rows = db_->Query(std::string(cols) +
                          "WHERE workspace_id = ? AND deleted_at IS NULL AND (visibility = 'team' OR created_by = ? "
                          "OR id IN (SELECT collection_id FROM collection_members WHERE user_id = ?)) "
                          "ORDER BY sort_order ASC, created_at ASC",
                      {workspace, user, user});
  }
  // In("...") adds the step name to the error before it is handed back.
  if (!rows) return std::unexpected(rows.error().In("list collections"));
  std::vector<CollectionRecord> out;
  for (const auto& row : *rows) {
    // RowReader collects read failures; a row with any failed field is left out instead of failing
    // the whole list.
    RowReader r(row);
    CollectionRecord c;
    c.id = r.Text("id");
    c.workspaceId = r.Text("workspace_id");
    c.parentId = r.OptText("parent_id");
    c.name = r.Text("name");
    c.description = r.OptText("description");
    c.sortOrder = r.Int("sort_order");
    // Only the value 1 counts as a favourite.
    c.isFavorite = r.Int("is_favorite") == 1;
    c.createdBy = r.Text("created_by");
    c.visibility = visibilityOrTeam(r.Text("visibility"));
    c.createdAt = r.Int("created_at");
    c.updatedAt = r.Int("updated_at");
    if (r.Ok()) out.push_back(std::move(c));
  }
  return out;
}

// sort_order is always inserted as 0, whatever the record holds.
Status CollectionStore::Create(const CollectionRecord& c) {
  auto r = db_->Exec(
      "INSERT INTO collections (id, workspace_id, parent_id, name, description, sort_order, is_favorite, created_by, "
      "visibility, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?)",
      {c.id, c.workspaceId, c.parentId, c.name, c.description, c.isFavorite, c.createdBy, c.visibility, c.createdAt,
       c.updatedAt});
  if (!r) return std::unexpected(r.error().In("create collection"));
  return {};
}

// Chooses one of three UPDATE statements by which of name and description are set. It then answers
// the row as read back, not the values that were passed in.
Result<std::optional<CollectionStore::Naming>> CollectionStore::Update(const std::string& id,
                                                                       const std::optional<std::string>& name,
                                                                       const std::optional<std::string>& description,
                                                                       int64_t now) {
  Result<int64_t> r;
  if (name && description) {
    r = db_->Exec(
        "UPDATE collections SET name = ?, description = ?, updated_at = ?, version = version + 1 "
        "WHERE id = ? AND deleted_at IS NULL",
        {*name, *description, now, id});
  } else if (name) {
    r = db_->Exec(
        "UPDATE collections SET name = ?, updated_at = ?, version = version + 1 WHERE id = ? AND deleted_at IS NULL",
        {*name, now, id});
  } else {
    r = db_->Exec(
        "UPDATE collections SET description = ?, updated_at = ?, version = version + 1 "
        "WHERE id = ? AND deleted_at IS NULL",
        {description, now, id});
  }
  if (!r) return std::unexpected(r.error().In("rename collection"));
  auto row = db_->QueryRow("SELECT name, description FROM collections WHERE id = ?", {id});
  if (!row) return std::unexpected(row.error().In("rename collection"));
  // No row for the id gives nullopt instead of an error.
  if (!*row) return std::optional<Naming>();
  return std::optional<Naming>(Naming{(**row).Text("name"), (**row).OptText("description")});
}

// The CASE turns 1 into 0 and any other value into 1. The mark is then read back, so the answer is
// the stored state.
Result<bool> CollectionStore::ToggleFavorite(const std::string& id, int64_t now) {
  auto r = db_->Exec(
      "UPDATE collections SET is_favorite = CASE WHEN is_favorite = 1 THEN 0 ELSE 1 END, updated_at = ? WHERE id = ?",
      {now, id});
  if (!r) return std::unexpected(r.error().In("mark collection favourite"));
  auto row = db_->QueryRow("SELECT is_favorite FROM collections WHERE id = ?", {id});
  if (!row) return std::unexpected(row.error().In("mark collection favourite"));
  return *row && (**row).Int("is_favorite") == 1;
}

Result<std::optional<CollectionAccess>> CollectionStore::Access(const std::string& id) {
  auto fail = [](const util::Error& e) { return std::unexpected(e.In("read collection access")); };
  auto tx = db_->BeginRead();
  if (!tx) return fail(tx.error());
  auto row = tx->QueryRow("SELECT visibility, created_by FROM collections WHERE id = ? AND deleted_at IS NULL", {id});
  if (!row) return fail(row.error());
  // A missing or deleted folder answers nullopt before its members are read.
  if (!*row) return std::optional<CollectionAccess>();
  auto members = tx->Query(
      "SELECT user_id, role, created_at FROM collection_members WHERE collection_id = ? ORDER BY created_at ASC", {id});
  // An access answer without its members would read as "nobody has access": fail instead.
  if (!members) return fail(members.error());
  CollectionAccess out{visibilityOrTeam((**row).Text("visibility")), (**row).Text("created_by"), {}};
  for (const auto& m : *members) {
    RowReader r(m);
    CollectionMember cm{r.Text("user_id"), r.Text("role"), r.Int("created_at")};
    // A member row that cannot be read is dropped; the remaining members are still answered.
    if (r.Ok()) out.members.push_back(std::move(cm));
  }
  return std::optional<CollectionAccess>(std::move(out));
}

Result<bool> CollectionStore::SetAccess(const std::string& id, const std::string& visibility,
                                        const std::vector<CollectionMember>& members, int64_t now) {
  auto fail = [](const util::Error& e) { return std::unexpected(e.In("update collection access")); };
  auto tx = db_->Begin();
  if (!tx) return fail(tx.error());
  auto changed = tx->Exec(
      "UPDATE collections SET visibility = ?, updated_at = ?, version = version + 1 WHERE id = ? AND deleted_at IS NULL",
      {visibility, now, id});
  if (!changed) return fail(changed.error());
  // No row changed means the folder is missing or deleted. The method answers false before members
  // are touched and does not commit.
  if (*changed == 0) return false;
  // Old members are always removed, so any visibility other than "restricted" leaves the folder
  // with no members.
  if (auto r = tx->Exec("DELETE FROM collection_members WHERE collection_id = ?", {id}); !r) return fail(r.error());
  if (visibility == "restricted") {
    for (const auto& m : members) {
      // Any role other than "editor" or "viewer" is stored as "viewer"; for example, "owner"
      // becomes "viewer".
      std::string role = m.role == "editor" || m.role == "viewer" ? m.role : "viewer";
      auto r = tx->Exec(
          "INSERT OR IGNORE INTO collection_members (collection_id, user_id, role, created_at) VALUES (?, ?, ?, ?)",
          {id, m.userId, role, now});
      if (!r) return fail(r.error());
    }
  }
  if (auto c = tx->Commit(); !c) return fail(c.error());
  return true;
}

// A missing id is not an error: the walk finds no children, both updates change nothing, and the
// empty transaction commits.
Status CollectionStore::DeleteTree(const std::string& id, int64_t now) {
  auto fail = [](const util::Error& e) { return std::unexpected(e.In("delete collection")); };
  auto tx = db_->Begin();
  if (!tx) return fail(tx.error());
  if (auto r = deleteTree(*tx, id, now); !r) return fail(r.error());
  if (auto c = tx->Commit(); !c) return fail(c.error());
  return {};
}

// The source is read before the write transaction begins. The copy keeps the source's parent, so
// it appears beside the source.
Result<std::optional<CollectionRecord>> CollectionStore::Clone(const std::string& id, const std::string& copyId,
                                                               int64_t now) {
  auto fail = [](const util::Error& e) { return std::unexpected(e.In("clone collection")); };
  auto src = db_->QueryRow(
      "SELECT name, workspace_id, parent_id, created_by, description, visibility FROM collections "
      "WHERE id = ? AND deleted_at IS NULL",
      {id});
  if (!src) return fail(src.error());
  if (!*src) return std::optional<CollectionRecord>();
  const Row& s = **src;
  CollectionRecord copy;
  copy.id = copyId;
  // For example, "Auth" becomes "Auth (Copy)".
  copy.name = s.Text("name") + " (Copy)";
  copy.workspaceId = s.Text("workspace_id");
  copy.parentId = s.OptText("parent_id");
  copy.createdBy = orLocalUser(s.Text("created_by"));
  copy.description = s.Text("description");
  copy.visibility = s.Text("visibility");
  copy.createdAt = copy.updatedAt = now;

  auto tx = db_->Begin();
  if (!tx) return fail(tx.error());
  auto r = tx->Exec(
      "INSERT INTO collections (id, workspace_id, parent_id, name, created_by, created_at, updated_at, version, "
      "visibility, description) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?)",
      {copy.id, copy.workspaceId, copy.parentId, copy.name, copy.createdBy, now, now, copy.visibility,
       copy.description});
  if (!r) return fail(r.error());
  // The contents are copied from the source id into the new top folder inside the same transaction
  // as its insert.
  if (auto c = copyContents(*db_, *tx, id, copy.id, copy.workspaceId, now); !c) return fail(c.error());
  if (auto c = tx->Commit(); !c) return fail(c.error());
  return std::optional<CollectionRecord>(std::move(copy));
}

}  // namespace ombrix::sqlite
