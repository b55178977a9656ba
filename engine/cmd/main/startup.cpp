/*
 * Seeds the local-default workspace and, only when no environment row exists for it, one active
 * "Localhost" environment whose base_url is the echo service address; the results of both inserts
 * are discarded.
 */
#include "cmd/main/startup.hpp"

#include "util/ids.hpp"
#include "util/json.hpp"

namespace ombrix::engine {

void InitDefaultWorkspace(sqlite::LocalDB& db) {
  const int64_t now = util::NowMillis();
  (void)db.Exec(
      "INSERT OR IGNORE INTO workspaces (id, name, description, type, owner_id, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {"local-default", "My Local Workspace", "Default offline local workspace", "personal", "local-user", now, now});

  int64_t count = 0;
  // A failed query or a missing row leaves count at 0, so the environment insert is still tried.
  if (auto row = db.QueryRow("SELECT COUNT(*) FROM environments WHERE workspace_id = ?", {"local-default"});
      row && *row) {
    count = (**row).Int(0);
  }
  // Any existing row, deleted or not, keeps a second Localhost from being seeded.
  if (count != 0) return;

  // Keys in this order, as the page shows them.
  std::string vars = std::string("[{\"key\":\"base_url\",\"value\":") + util::Json(kDefaultEchoServiceURL).dump() +
                     ",\"enabled\":true,\"is_secret\":false}]";
  (void)db.Exec(
      "INSERT INTO environments (id, workspace_id, name, variables, is_active, created_by, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, 1, ?, ?, ?)",
      {util::NewUUID(), "local-default", "Localhost", vars, "local-user", now, now});
}

}  // namespace ombrix::engine
