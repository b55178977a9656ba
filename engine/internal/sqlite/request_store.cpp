/*
 * Reads and writes the requests table through the shared LocalDB handle, one statement per method
 * (ToggleFavorite uses two), with each error wrapped in the name of its action. A row with
 * deleted_at set is soft-deleted: List, Each and Clone skip it, while Rename, ToggleFavorite and
 * Delete match on id alone. The nine free-text columns are handled through kRequestTexts, pairs of
 * column name and RequestRecord member pointer. Upsert and Clone bind those texts by position
 * right after method, so kRequestTexts must list them in the same order as the columns in their
 * INSERT statements.
 */
#include "sqlite/request_store.hpp"

#include "sqlite/row_reader.hpp"

namespace ombrix::sqlite {

Result<std::vector<RequestRecord>> RequestStore::List(const std::string& workspace) {
  auto rows = db_->Query(
      "SELECT id, workspace_id, collection_id, name, method, url, headers, params, body_type, body, auth, "
      "pre_request_script, test_script, settings, is_favorite, sort_order, created_at, updated_at FROM requests "
      "WHERE workspace_id = ? AND deleted_at IS NULL ORDER BY sort_order ASC, created_at ASC",
      {workspace});
  if (!rows) return std::unexpected(rows.error().In("list requests"));
  std::vector<RequestRecord> out;
  for (const auto& row : *rows) {
    RowReader r(row);
    RequestRecord q;
    q.id = r.Text("id");
    q.workspaceId = r.Text("workspace_id");
    q.collectionId = r.OptText("collection_id");
    q.name = r.Text("name");
    q.method = r.Text("method");
    for (auto [name, field] : kRequestTexts) q.*field = r.Text(name);
    q.isFavorite = r.Int("is_favorite") == 1;
    q.sortOrder = r.Int("sort_order");
    q.createdAt = r.Int("created_at");
    q.updatedAt = r.Int("updated_at");
    // Only rows the reader reports as Ok are kept; any other row is dropped without failing the
    // whole list.
    if (r.Ok()) out.push_back(std::move(q));
  }
  return out;
}

Status RequestStore::Each(const RequestQuery& q, const RequestRowFn& fn) {
  // A summary query leaves out the large text columns, so callbacks must go through
  // RequestColumns, where each column the statement lacks holds -1 from Find.
  std::string sql =
      q.summary ? "SELECT id, workspace_id, collection_id, name, method, url, is_favorite, sort_order, created_at, "
                  "updated_at FROM requests "
                : "SELECT id, workspace_id, collection_id, name, method, url, headers, params, body_type, body, "
                  "auth, pre_request_script, test_script, settings, is_favorite, sort_order, created_at, "
                  "updated_at FROM requests ";
  Params params{q.workspace};
  sql += "WHERE workspace_id = ? AND deleted_at IS NULL ";
  if (q.id) {
    sql += "AND id = ? ";
    params.emplace_back(*q.id);
  }
  sql += "ORDER BY sort_order ASC, created_at ASC";
  std::optional<RequestColumns> cols;
  auto st = db_->QueryEach(sql, params, [&](const RowView& row) {
    // Column positions are looked up once, on the first row, because every row of one statement
    // has the same columns; when there are no rows, fn is never called.
    if (!cols) {
      cols = RequestColumns{
          row.Find("id"),          row.Find("workspace_id"), row.Find("collection_id"), row.Find("name"),
          row.Find("method"),      row.Find("url"),          row.Find("headers"),       row.Find("params"),
          row.Find("body_type"),   row.Find("body"),         row.Find("auth"),          row.Find("pre_request_script"),
          row.Find("test_script"), row.Find("settings"),     row.Find("is_favorite"),   row.Find("sort_order"),
          row.Find("created_at"),  row.Find("updated_at"),
      };
    }
    fn(row, *cols);
  });
  if (!st) return std::unexpected(st.error().In("list requests"));
  return {};
}

// setFavorite and setCollection are bound as ?18 and ?19, with true as 1 and false as 0. On
// conflict, workspace_id, sort_order, created_by, created_at and deleted_at keep their stored
// values, so saving a soft-deleted id leaves it deleted. is_favorite and collection_id are
// replaced only when their flag is set: with setFavorite false, a stored 1 stays 1 even if q says
// 0.
Status RequestStore::Upsert(RequestRecord q, bool setFavorite, bool setCollection, int64_t now) {
  Params p{q.id, q.workspaceId, q.collectionId, q.name, q.method};
  // The texts are moved out of q, which is a by-value copy, so the caller's record is unaffected.
  for (auto [name, field] : kRequestTexts) p.emplace_back(std::move(q.*field));
  p.emplace_back(q.isFavorite);
  p.emplace_back(now);
  p.emplace_back(now);
  p.emplace_back(setFavorite);
  p.emplace_back(setCollection);
  auto r = db_->Exec(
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
  if (!r) return std::unexpected(r.error().In("save request"));
  return {};
}

Status RequestStore::Rename(const std::string& id, const std::string& name, int64_t now) {
  auto r = db_->Exec("UPDATE requests SET name = ?, updated_at = ? WHERE id = ?", {name, now, id});
  if (!r) return std::unexpected(r.error().In("rename request"));
  return {};
}

// The flip and the read-back are separate statements. The answer is false when no row has that id,
// including after a flip that matched nothing.
Result<bool> RequestStore::ToggleFavorite(const std::string& id, int64_t now) {
  auto r = db_->Exec(
      "UPDATE requests SET is_favorite = CASE WHEN is_favorite = 1 THEN 0 ELSE 1 END, updated_at = ? WHERE id = ?",
      {now, id});
  if (!r) return std::unexpected(r.error().In("mark request favourite"));
  auto row = db_->QueryRow("SELECT is_favorite FROM requests WHERE id = ?", {id});
  if (!row) return std::unexpected(row.error().In("mark request favourite"));
  return *row && (**row).Int("is_favorite") == 1;
}

Status RequestStore::Delete(const std::string& id, int64_t now) {
  auto r = db_->Exec("UPDATE requests SET deleted_at = ? WHERE id = ?", {now, id});
  if (!r) return std::unexpected(r.error().In("delete request"));
  return {};
}

Result<std::optional<RequestRecord>> RequestStore::Clone(const std::string& id, const std::string& copyId,
                                                         int64_t now) {
  auto src = db_->QueryRow(
      "SELECT workspace_id, collection_id, name, method, url, headers, params, body_type, body, auth, "
      "pre_request_script, test_script, settings, created_by FROM requests WHERE id = ? AND deleted_at IS NULL",
      {id});
  if (!src) return std::unexpected(src.error().In("clone request"));
  // A missing or soft-deleted source gives an empty optional, not an error.
  if (!*src) return std::optional<RequestRecord>();
  const Row& s = **src;
  RequestRecord copy;
  copy.id = copyId;
  copy.workspaceId = s.Text("workspace_id");
  copy.collectionId = s.OptText("collection_id");
  // For example, a source named "Login" becomes "Login (Copy)".
  copy.name = s.Text("name") + " (Copy)";
  copy.method = s.Text("method");
  for (auto [name, field] : kRequestTexts) copy.*field = s.Text(name);
  std::string createdBy = s.Text("created_by");
  // An empty author falls back to 'local-user', the same value Upsert writes.
  if (createdBy.empty()) createdBy = "local-user";
  Params p{copy.id, copy.workspaceId, copy.collectionId, copy.name, copy.method};
  for (auto [name, field] : kRequestTexts) p.emplace_back(copy.*field);
  p.emplace_back(createdBy);
  p.emplace_back(now);
  p.emplace_back(now);
  // is_favorite and sort_order are not listed, so the copy takes the table's defaults for them,
  // and its version starts at 1.
  auto r = db_->Exec(
      "INSERT INTO requests (id, workspace_id, collection_id, name, method, url, headers, params, body_type, body, "
      "auth, pre_request_script, test_script, settings, created_by, created_at, updated_at, version) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
      p);
  if (!r) return std::unexpected(r.error().In("clone request"));
  copy.createdAt = copy.updatedAt = now;
  return std::optional<RequestRecord>(std::move(copy));
}

}  // namespace ombrix::sqlite
