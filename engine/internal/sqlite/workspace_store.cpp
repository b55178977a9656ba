/*
 * Lists the live workspaces, oldest first, reading each row through RowReader; a row with a NULL
 * required text or a time that is not a number is left out, not failing the list.
 */
#include "sqlite/workspace_store.hpp"

#include "sqlite/row_reader.hpp"

namespace ombrix::sqlite {

Result<std::vector<WorkspaceRecord>> WorkspaceStore::List() {
  auto rows = db_->Query(
      "SELECT id, name, description, type, owner_id, created_at, updated_at FROM workspaces "
      "WHERE deleted_at IS NULL ORDER BY created_at ASC");
  if (!rows) return std::unexpected(rows.error().In("list workspaces"));
  std::vector<WorkspaceRecord> out;
  for (const auto& row : *rows) {
    RowReader r(row);
    WorkspaceRecord w{r.Text("id"),       r.Text("name"),      r.OptText("description"), r.Text("type"),
                      r.Text("owner_id"), r.Int("created_at"), r.Int("updated_at")};
    if (r.Ok()) out.push_back(std::move(w));
  }
  return out;
}

}  // namespace ombrix::sqlite
