/*
 * Keeps a workspace's environments (named variable sets) in SQLite and lets callers list, save,
 * soft-delete and activate them. A delete only stamps deleted_at, and List skips the rows that
 * carry it. Activate clears and sets the active mark on one transaction.
 */
#include "sqlite/environment_store.hpp"

#include "sqlite/row_reader.hpp"

namespace ombrix::sqlite {

// COLLATE BINARY sorts names by their bytes.
Result<std::vector<EnvironmentRecord>> EnvironmentStore::List(const std::string& workspace) {
  auto rows = db_->Query(
      "SELECT id, workspace_id, name, variables, is_active, created_at, updated_at FROM environments "
      "WHERE workspace_id = ? AND deleted_at IS NULL ORDER BY name COLLATE BINARY ASC",
      {workspace});
  if (!rows) return std::unexpected(rows.error().In("list environments"));
  std::vector<EnvironmentRecord> out;
  for (const auto& row : *rows) {
    RowReader r(row);
    EnvironmentRecord e{r.Text("id"),       r.Text("workspace_id"), r.Text("name"),     r.Text("variables"),
                        r.Int("is_active"), r.Int("created_at"),    r.Int("updated_at")};
    // A row with any field that fails to read is left out of the answer.
    if (r.Ok()) out.push_back(std::move(e));
  }
  return out;
}

Status EnvironmentStore::Upsert(const EnvironmentRecord& env, int64_t now) {
  // A new row always gets "local-user" as its creator. On a repeated id, created_by and created_at
  // keep their first values.
  auto r = db_->Exec(
      "INSERT INTO environments (id, workspace_id, name, variables, is_active, created_by, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, 'local-user', ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, variables = excluded.variables, "
      "is_active = excluded.is_active, updated_at = excluded.updated_at",
      {env.id, env.workspaceId, env.name, env.variables, env.isActive, now, now});
  if (!r) return std::unexpected(r.error().In("save environment"));
  return {};
}

Status EnvironmentStore::Delete(const std::string& id, int64_t now) {
  // No existence check: an unknown id changes nothing and still succeeds.
  auto r = db_->Exec("UPDATE environments SET deleted_at = ?, updated_at = ? WHERE id = ?", {now, now, id});
  if (!r) return std::unexpected(r.error().In("delete environment"));
  return {};
}

Status EnvironmentStore::Activate(const std::string& id, const std::string& workspace, int64_t now) {
  auto fail = [](const util::Error& e) { return std::unexpected(e.In("activate environment")); };
  auto tx = db_->Begin();
  if (!tx) return fail(tx.error());
  // All of the workspace's marks are cleared before the chosen one is set. This order leaves the
  // chosen one active even when it was active before.
  if (auto r =
          tx->Exec("UPDATE environments SET is_active = 0, updated_at = ? WHERE workspace_id = ?", {now, workspace});
      !r) {
    return fail(r.error());
  }
  if (auto r = tx->Exec("UPDATE environments SET is_active = 1, updated_at = ? WHERE id = ?", {now, id}); !r) {
    return fail(r.error());
  }
  if (auto c = tx->Commit(); !c) return fail(c.error());
  return {};
}

}  // namespace ombrix::sqlite
