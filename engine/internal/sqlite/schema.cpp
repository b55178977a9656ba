#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "sqlite/local_db.hpp"
#include "util/log.hpp"

namespace ombrix::sqlite {

namespace {

// The large texts stand last, the body at the very end: a row's columns are read from its start,
// so the list that the tree reads (names, places, times) never walks a large body's pages.
#define OMBRIX_REQUESTS_COLUMNS                           \
  "id TEXT PRIMARY KEY,\n"                                \
  "  workspace_id TEXT NOT NULL,\n"                       \
  "  collection_id TEXT,\n"                               \
  "  name TEXT NOT NULL,\n"                               \
  "  method TEXT NOT NULL DEFAULT 'GET',\n"               \
  "  url TEXT NOT NULL DEFAULT '',\n"                     \
  "  body_type TEXT NOT NULL DEFAULT 'none',\n"           \
  "  sort_order INTEGER NOT NULL DEFAULT 0,\n"            \
  "  created_by TEXT NOT NULL DEFAULT 'local-user',\n"    \
  "  is_favorite INTEGER NOT NULL DEFAULT 0,\n"           \
  "  version INTEGER NOT NULL DEFAULT 0,\n"               \
  "  created_at BIGINT NOT NULL,\n"                       \
  "  updated_at BIGINT NOT NULL,\n"                       \
  "  deleted_at BIGINT,\n"                                \
  "  headers TEXT NOT NULL DEFAULT '{}',\n"               \
  "  params TEXT NOT NULL DEFAULT '{}',\n"                \
  "  auth TEXT NOT NULL DEFAULT '{\"type\":\"none\"}',\n" \
  "  settings TEXT NOT NULL DEFAULT '{}',\n"              \
  "  pre_request_script TEXT NOT NULL DEFAULT '',\n"      \
  "  test_script TEXT NOT NULL DEFAULT '',\n"             \
  "  body TEXT NOT NULL DEFAULT ''\n"

constexpr const char* kRequestsTable = "CREATE TABLE IF NOT EXISTS requests (\n  " OMBRIX_REQUESTS_COLUMNS ")";
constexpr const char* kRequestsRebuilt = "CREATE TABLE requests_relaid (\n  " OMBRIX_REQUESTS_COLUMNS ")";
constexpr const char* kRequestsOrder[] = {"id",
                                          "workspace_id",
                                          "collection_id",
                                          "name",
                                          "method",
                                          "url",
                                          "body_type",
                                          "sort_order",
                                          "created_by",
                                          "is_favorite",
                                          "version",
                                          "created_at",
                                          "updated_at",
                                          "deleted_at",
                                          "headers",
                                          "params",
                                          "auth",
                                          "settings",
                                          "pre_request_script",
                                          "test_script",
                                          "body"};
#undef OMBRIX_REQUESTS_COLUMNS

constexpr const char* kBaseTables[] = {
    R"(CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT,
  type TEXT NOT NULL DEFAULT 'personal',
  owner_id TEXT NOT NULL DEFAULT 'local-user',
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  deleted_at BIGINT
))",
    R"(CREATE TABLE IF NOT EXISTS collections (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  parent_id TEXT,
  name TEXT NOT NULL,
  description TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_by TEXT NOT NULL DEFAULT 'local-user',
  visibility TEXT NOT NULL DEFAULT 'team',
  is_favorite INTEGER NOT NULL DEFAULT 0,
  version INTEGER NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  deleted_at BIGINT
))",     kRequestsTable,
    R"(CREATE TABLE IF NOT EXISTS environments (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  name TEXT NOT NULL,
  variables TEXT NOT NULL DEFAULT '[]',
  is_active INTEGER NOT NULL DEFAULT 0,
  created_by TEXT NOT NULL DEFAULT 'local-user',
  version INTEGER NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  deleted_at BIGINT
))",
    R"(CREATE TABLE IF NOT EXISTS request_history (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  request_id TEXT,
  name TEXT,
  method TEXT NOT NULL,
  url TEXT NOT NULL,
  headers TEXT,
  params TEXT,
  body_type TEXT,
  body TEXT,
  auth TEXT,
  pre_request_script TEXT DEFAULT '',
  test_script TEXT DEFAULT '',
  status_code INTEGER NOT NULL DEFAULT 0,
  duration_ms INTEGER NOT NULL DEFAULT 0,
  response_size_bytes INTEGER NOT NULL DEFAULT 0,
  response_headers TEXT,
  response_body TEXT,
  executed_at BIGINT NOT NULL
))",
};

// The indexes name columns that only the upgrades add to an old file, so they come after them.
constexpr const char* kBaseIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_requests_ws ON requests(workspace_id, updated_at)",
    "CREATE INDEX IF NOT EXISTS idx_envs_ws ON environments(workspace_id)",
    "CREATE INDEX IF NOT EXISTS idx_history_ws ON request_history(workspace_id, executed_at DESC)",
};

constexpr const char* kUpgrades[][2] = {
    {"workspaces", "description TEXT"},
    {"workspaces", "type TEXT NOT NULL DEFAULT 'personal'"},
    {"workspaces", "owner_id TEXT NOT NULL DEFAULT 'local-user'"},
    {"workspaces", "deleted_at BIGINT"},
    {"collections", "parent_id TEXT"},
    {"collections", "sort_order INTEGER NOT NULL DEFAULT 0"},
    {"collections", "created_by TEXT NOT NULL DEFAULT 'local-user'"},
    {"collections", "is_favorite INTEGER NOT NULL DEFAULT 0"},
    {"collections", "visibility TEXT NOT NULL DEFAULT 'team'"},
    {"collections", "version INTEGER NOT NULL DEFAULT 0"},
    {"collections", "deleted_at BIGINT"},
    {"requests", "sort_order INTEGER NOT NULL DEFAULT 0"},
    {"requests", "created_by TEXT NOT NULL DEFAULT 'local-user'"},
    {"requests", "pre_request_script TEXT NOT NULL DEFAULT ''"},
    {"requests", "test_script TEXT NOT NULL DEFAULT ''"},
    {"requests", "is_favorite INTEGER NOT NULL DEFAULT 0"},
    {"requests", "settings TEXT NOT NULL DEFAULT '{}'"},
    {"requests", "version INTEGER NOT NULL DEFAULT 0"},
    {"requests", "deleted_at BIGINT"},
    {"environments", "is_active INTEGER NOT NULL DEFAULT 0"},
    {"environments", "created_by TEXT NOT NULL DEFAULT 'local-user'"},
    {"environments", "version INTEGER NOT NULL DEFAULT 0"},
    {"environments", "deleted_at BIGINT"},
    {"request_history", "name TEXT"},
    {"request_history", "headers TEXT"},
    {"request_history", "params TEXT"},
    {"request_history", "body_type TEXT"},
    {"request_history", "body TEXT"},
    {"request_history", "auth TEXT"},
    {"request_history", "pre_request_script TEXT DEFAULT ''"},
    {"request_history", "test_script TEXT DEFAULT ''"},
    {"request_history", "response_headers TEXT"},
    {"request_history", "response_body TEXT"},
    {"request_history", "response_size_bytes INTEGER NOT NULL DEFAULT 0"},
    {"request_history", "executed_at BIGINT NOT NULL DEFAULT 0"},
};

constexpr const char* kFurtherTables[] = {
    R"(CREATE TABLE IF NOT EXISTS collection_members (
  collection_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'viewer',
  created_at BIGINT NOT NULL,
  PRIMARY KEY (collection_id, user_id)
))",
    "CREATE INDEX IF NOT EXISTS idx_col_members_user ON collection_members(user_id)",
    R"(CREATE TABLE IF NOT EXISTS mock_servers (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  collection_id TEXT,
  name TEXT NOT NULL,
  delay_ms INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS mock_routes (
  id TEXT PRIMARY KEY,
  mock_id TEXT NOT NULL,
  method TEXT NOT NULL,
  path TEXT NOT NULL,
  status_code INTEGER NOT NULL DEFAULT 200,
  headers TEXT NOT NULL DEFAULT '{"Content-Type":"application/json"}',
  body TEXT NOT NULL DEFAULT '',
  delay_ms INTEGER NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL
))",
};

// An older file has the texts before the numbers (and the upgrades' columns at the end): its
// requests are copied once into the current layout, keeping every row and value. A table with
// columns of its own (from a schema file) or rows the layout cannot hold stays as it is.
void relayRequests(Conn& conn) {
  auto cols = conn.Query("SELECT name FROM pragma_table_info('requests')");
  if (!cols) return;
  std::vector<std::string> have;
  for (const auto& r : *cols) have.push_back(r.Text(0));
  std::vector<std::string> want(std::begin(kRequestsOrder), std::end(kRequestsOrder));
  if (have == want) return;
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  if (sorted(have) != sorted(want)) return;
  std::string list;
  for (const auto& c : want) list += (list.empty() ? "" : ", ") + c;
  if (!conn.ExecScript("SAVEPOINT relay_requests")) return;
  const bool ok = conn.ExecScript(kRequestsRebuilt) &&
                  conn.ExecScript(fmt::format("INSERT INTO requests_relaid ({0}) SELECT {0} FROM requests", list)) &&
                  conn.ExecScript("DROP TABLE requests") &&
                  conn.ExecScript("ALTER TABLE requests_relaid RENAME TO requests");
  if (!ok) {
    (void)conn.ExecScript("ROLLBACK TO relay_requests");
    util::Log("[sqlite] Warning: the requests table keeps its older column order");
  }
  (void)conn.ExecScript("RELEASE relay_requests");
}

// The history's search index: the trigrams of each row's URL, method and name. A send does not
// keep it: the history writer adds the rows past `indexed_upto` in batches of its own, after the
// sends, and a search looks at those few rows one by one. Rows are never changed, and removing
// them keeps it exact only for the rows it holds.
constexpr const char* kHistorySearch =
    "CREATE VIRTUAL TABLE request_history_search USING fts5(url, method, name, content='request_history', "
    "content_rowid='rowid', tokenize='trigram')";
constexpr const char* kHistorySearchState =
    "CREATE TABLE request_history_search_state (id INTEGER PRIMARY KEY CHECK (id = 1), indexed_upto INTEGER NOT NULL)";
constexpr const char* kHistorySearchTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS request_history_search_deleted AFTER DELETE ON request_history "
    "WHEN old.rowid <= (SELECT indexed_upto FROM request_history_search_state) BEGIN "
    "INSERT INTO request_history_search(request_history_search, rowid, url, method, name) "
    "VALUES ('delete', old.rowid, old.url, old.method, old.name); END",
    "CREATE TRIGGER IF NOT EXISTS request_history_search_updated AFTER UPDATE OF url, method, name ON request_history "
    "WHEN old.rowid <= (SELECT indexed_upto FROM request_history_search_state) BEGIN "
    "INSERT INTO request_history_search(request_history_search, rowid, url, method, name) "
    "VALUES ('delete', old.rowid, old.url, old.method, old.name); "
    "INSERT INTO request_history_search(rowid, url, method, name) VALUES (new.rowid, new.url, new.method, new.name); "
    "END",
};
// What older versions kept the index with: a trigger on every insert, the cost of every send.
constexpr const char* kOldHistorySearchTriggers[] = {"request_history_search_ai", "request_history_search_ad",
                                                     "request_history_search_au"};

bool exists(Conn& conn, const char* name) {
  auto r = conn.QueryRow("SELECT 1 FROM sqlite_master WHERE name = ?", {name});
  return r && *r;
}

// Answers whether the index stands afterwards; a SQLite without FTS5 (or its trigrams) leaves
// the search as a scan. Nothing here walks the rows: a file without the index gets an empty
// one, which the history writer fills beside serving.
bool makeHistorySearch(Conn& conn) {
  if (!conn.ExecScript("SAVEPOINT history_search")) return false;
  auto undo = [&] {
    (void)conn.ExecScript("ROLLBACK TO history_search");
    (void)conn.ExecScript("RELEASE history_search");
    return false;
  };
  const bool haveIndex = exists(conn, "request_history_search");
  const bool haveState = exists(conn, "request_history_search_state");
  const bool oldTriggers = exists(conn, kOldHistorySearchTriggers[0]);
  for (const char* t : kOldHistorySearchTriggers) {
    if (!conn.ExecScript(fmt::format("DROP TRIGGER IF EXISTS {}", t))) return undo();
  }
  if (!haveIndex) {
    if (!conn.ExecScript(kHistorySearch)) return undo();
    if (haveState && !conn.ExecScript("UPDATE request_history_search_state SET indexed_upto = 0")) return undo();
  }
  if (!haveState) {
    // An index kept by the old triggers holds every row; a new one holds none.
    if (!conn.ExecScript(kHistorySearchState)) return undo();
    const char* upto =
        haveIndex && oldTriggers ? "SELECT 1, coalesce(max(rowid), 0) FROM request_history" : "SELECT 1, 0";
    if (!conn.ExecScript(fmt::format("INSERT INTO request_history_search_state (id, indexed_upto) {}", upto))) {
      return undo();
    }
    if (haveIndex && !oldTriggers &&
        !conn.ExecScript("INSERT INTO request_history_search(request_history_search) VALUES ('delete-all')")) {
      return undo();
    }
  } else if (oldTriggers) {
    // An older version ran on this file since: its triggers indexed some rows past the mark and
    // not the ones before them. Start the index over.
    if (!conn.ExecScript("INSERT INTO request_history_search(request_history_search) VALUES ('delete-all')") ||
        !conn.ExecScript("UPDATE request_history_search_state SET indexed_upto = 0")) {
      return undo();
    }
  }
  for (const char* t : kHistorySearchTriggers) {
    if (!conn.ExecScript(t)) return undo();
  }
  (void)conn.ExecScript("RELEASE history_search");
  return true;
}

}  // namespace

Status LocalDB::AutoMigrate(const std::string& schemaPath) {
  auto conn = Acquire();
  if (!conn) return std::unexpected(conn.error().Wrap("execute embedded base schema"));

  if (!schemaPath.empty()) {
    std::ifstream in(schemaPath, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      if (auto r = conn->ExecScript(ss.str()); !r) {
        util::Log(fmt::format("[sqlite] Warning: schema file apply error (non-fatal): {}", r.error().message));
      }
      // A file that stops inside BEGIN ... COMMIT (or never commits) would leave this pooled
      // connection in an open transaction, and the whole migration and every later write on it
      // would never be committed. What ran keeps its effect, so commit it.
      if (!sqlite3_get_autocommit(conn->Handle())) {
        if (auto c = conn->ExecScript("COMMIT"); !c) {
          util::Log(fmt::format("[sqlite] Warning: schema file apply error (non-fatal): {}", c.error().message));
          (void)conn->ExecScript("ROLLBACK");
        }
      }
    }
  }

  // One transaction for the whole layout: one sync of the file instead of one per statement.
  // A statement that fails inside it (an upgrade whose column exists) undoes only itself; what
  // ran before a failing base statement is committed, as it would stand without a transaction.
  (void)conn->ExecScript("BEGIN IMMEDIATE");
  auto commit = [&]() -> Status {
    if (sqlite3_get_autocommit(conn->Handle())) return {};
    auto c = conn->ExecScript("COMMIT");
    if (!c) (void)conn->ExecScript("ROLLBACK");
    return c;
  };
  for (const char* sql : kBaseTables) {
    if (auto r = conn->ExecScript(sql); !r) {
      (void)commit();
      return std::unexpected(r.error().Wrap("execute embedded base schema"));
    }
  }
  for (const auto& up : kUpgrades) {
    (void)conn->ExecScript(fmt::format("ALTER TABLE {} ADD COLUMN {}", up[0], up[1]));
  }
  relayRequests(*conn);
  for (const char* sql : kBaseIndexes) {
    if (auto r = conn->ExecScript(sql); !r) {
      (void)commit();
      return std::unexpected(r.error().Wrap("execute embedded base schema"));
    }
  }
  for (const char* sql : kFurtherTables) (void)conn->ExecScript(sql);
  historySearch_ = makeHistorySearch(*conn);
  if (auto c = commit(); !c) return std::unexpected(c.error().Wrap("execute embedded base schema"));

  util::Log("[sqlite] Schema migration completed successfully");
  return {};
}

}  // namespace ombrix::sqlite
