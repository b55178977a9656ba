// The database file the engine creates and upgrades: a fresh file gets every table, column and
// index of the current layout; a file of an older layout (made here with the sqlite3 C API)
// gains the missing columns at the end of its tables, keeps its rows, and serves them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "support/engine_process.hpp"
#include "support/http_client.hpp"

using namespace ombrix::testing;
using J = nlohmann::json;

namespace {

// Runs one query on its own read-only connection and returns each result row as a single string,
// with the columns joined by "|" and SQL NULL written as NULL. For example, a row of 'a', NULL, 3
// comes back as "a|NULL|3". The connection is opened and closed per call, so a query can run while
// the engine still holds the file.
std::vector<std::string> rows(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    throw std::runtime_error("open " + dbPath);
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::string m = sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    throw std::runtime_error(m + " in: " + sql);
  }
  std::vector<std::string> out;
  // Any result other than SQLITE_ROW ends the loop, so a query with no rows yields an empty
  // vector.
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      if (c) row += "|";
      auto* t = sqlite3_column_text(st, c);
      // sqlite3_column_text converts numbers to their text, so an INTEGER 1 reads as "1". It
      // returns a null pointer only for SQL NULL, which is why that case is spelled out.
      row += t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    out.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
  return out;
}

// Runs every statement in the script through sqlite3_exec and stops at the first failure.
// sqlite3_open creates the file when it is missing, which is how the tests build older-layout
// files before any engine has touched them.
void exec(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open " + dbPath);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // The message is copied here because sqlite3_free releases it on the next line, before the throw
  // needs it.
  std::string m = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(m);
}

// name|type|notnull|default|pk for each column, in table order.
std::vector<std::string> columns(const std::string& dbPath, const std::string& table) {
  // "notnull" is quoted because it is a keyword. dflt_value holds the default as SQL text, so a
  // text default keeps its quotes ('personal') and NULL means no default. pk is the column's
  // 1-based place in the primary key and 0 otherwise.
  return rows(dbPath, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table + "')");
}
// Names only, in cid order, so the upgrade tests can check where added columns landed without also
// pinning their defaults.
std::vector<std::string> columnNames(const std::string& dbPath, const std::string& table) {
  return rows(dbPath, "SELECT name FROM pragma_table_info('" + table + "')");
}

const std::vector<std::pair<std::string, std::vector<std::string>>> kCurrentLayout = {
    {"workspaces",
     {"id|TEXT|0|NULL|1", "name|TEXT|1|NULL|0", "description|TEXT|0|NULL|0", "type|TEXT|1|'personal'|0",
      "owner_id|TEXT|1|'local-user'|0", "created_at|BIGINT|1|NULL|0", "updated_at|BIGINT|1|NULL|0",
      "deleted_at|BIGINT|0|NULL|0"}},
    {"collections",
     {"id|TEXT|0|NULL|1", "workspace_id|TEXT|1|NULL|0", "parent_id|TEXT|0|NULL|0", "name|TEXT|1|NULL|0",
      "description|TEXT|0|NULL|0", "sort_order|INTEGER|1|0|0", "created_by|TEXT|1|'local-user'|0",
      "visibility|TEXT|1|'team'|0", "is_favorite|INTEGER|1|0|0", "version|INTEGER|1|0|0", "created_at|BIGINT|1|NULL|0",
      "updated_at|BIGINT|1|NULL|0", "deleted_at|BIGINT|0|NULL|0"}},
    // The large texts last, the body at the very end, so that reading the small columns never
    // walks a large body's pages.
    {"requests",
     {"id|TEXT|0|NULL|1",
      "workspace_id|TEXT|1|NULL|0",
      "collection_id|TEXT|0|NULL|0",
      "name|TEXT|1|NULL|0",
      "method|TEXT|1|'GET'|0",
      "url|TEXT|1|''|0",
      "body_type|TEXT|1|'none'|0",
      "sort_order|INTEGER|1|0|0",
      "created_by|TEXT|1|'local-user'|0",
      "is_favorite|INTEGER|1|0|0",
      "version|INTEGER|1|0|0",
      "created_at|BIGINT|1|NULL|0",
      "updated_at|BIGINT|1|NULL|0",
      "deleted_at|BIGINT|0|NULL|0",
      "headers|TEXT|1|'{}'|0",
      "params|TEXT|1|'{}'|0",
      "auth|TEXT|1|'{\"type\":\"none\"}'|0",
      "settings|TEXT|1|'{}'|0",
      "pre_request_script|TEXT|1|''|0",
      "test_script|TEXT|1|''|0",
      "body|TEXT|1|''|0"}},
    {"environments",
     {"id|TEXT|0|NULL|1", "workspace_id|TEXT|1|NULL|0", "name|TEXT|1|NULL|0", "variables|TEXT|1|'[]'|0",
      "is_active|INTEGER|1|0|0", "created_by|TEXT|1|'local-user'|0", "version|INTEGER|1|0|0",
      "created_at|BIGINT|1|NULL|0", "updated_at|BIGINT|1|NULL|0", "deleted_at|BIGINT|0|NULL|0"}},
    {"request_history",
     {"id|TEXT|0|NULL|1", "workspace_id|TEXT|1|NULL|0", "request_id|TEXT|0|NULL|0", "name|TEXT|0|NULL|0",
      "method|TEXT|1|NULL|0", "url|TEXT|1|NULL|0", "headers|TEXT|0|NULL|0", "params|TEXT|0|NULL|0",
      "body_type|TEXT|0|NULL|0", "body|TEXT|0|NULL|0", "auth|TEXT|0|NULL|0", "pre_request_script|TEXT|0|''|0",
      "test_script|TEXT|0|''|0", "status_code|INTEGER|1|0|0", "duration_ms|INTEGER|1|0|0",
      "response_size_bytes|INTEGER|1|0|0", "response_headers|TEXT|0|NULL|0", "response_body|TEXT|0|NULL|0",
      "executed_at|BIGINT|1|NULL|0"}},
    {"collection_members",
     {"collection_id|TEXT|1|NULL|1", "user_id|TEXT|1|NULL|2", "role|TEXT|1|'viewer'|0", "created_at|BIGINT|1|NULL|0"}},
    {"mock_servers",
     {"id|TEXT|0|NULL|1", "workspace_id|TEXT|1|NULL|0", "collection_id|TEXT|0|NULL|0", "name|TEXT|1|NULL|0",
      "delay_ms|INTEGER|1|0|0", "is_active|INTEGER|1|1|0", "created_at|BIGINT|1|NULL|0", "updated_at|BIGINT|1|NULL|0"}},
    {"mock_routes",
     {"id|TEXT|0|NULL|1", "mock_id|TEXT|1|NULL|0", "method|TEXT|1|NULL|0", "path|TEXT|1|NULL|0",
      "status_code|INTEGER|1|200|0", "headers|TEXT|1|'{\"Content-Type\":\"application/json\"}'|0", "body|TEXT|1|''|0",
      "delay_ms|INTEGER|1|0|0", "created_at|BIGINT|1|NULL|0", "updated_at|BIGINT|1|NULL|0"}},
};

// index|table|column|descending, for the engine's four indexes.
std::vector<std::string> indexes(const std::string& dbPath) {
  // xinfo also lists the rowid column of each index; key = 1 keeps only the key columns. The idx_
  // prefix leaves out SQLite's automatic primary-key indexes and any index a file brought with it,
  // such as old_history_ws in the partial upgrade. Ordering by seqno lists a two-column index's
  // columns in key order.
  return rows(dbPath,
              "SELECT m.name, m.tbl_name, x.name, x.\"desc\" FROM sqlite_master m, pragma_index_xinfo(m.name) x "
              "WHERE m.type = 'index' AND m.name LIKE 'idx_%' AND x.key = 1 ORDER BY m.name, x.seqno");
}
// Six rows for four indexes, because each two-column index yields one row per column. For example,
// idx_history_ws covers workspace_id ascending, then executed_at descending (desc 1).
const std::vector<std::string> kIndexes = {
    "idx_col_members_user|collection_members|user_id|0", "idx_envs_ws|environments|workspace_id|0",
    "idx_history_ws|request_history|workspace_id|0",     "idx_history_ws|request_history|executed_at|1",
    "idx_requests_ws|requests|workspace_id|0",           "idx_requests_ws|requests|updated_at|0",
};

// Every table and index the engine makes on a new file, its journal mode, and the rows it seeds.
TEST(sqliteSchema, AFreshFileGetsTheCurrentLayout) {
  auto e = EngineProcess::Start();
  const std::string db = e->DbPath();
  // The << table suffix names the table whose columns differ when a comparison fails.
  for (const auto& [table, cols] : kCurrentLayout) {
    EXPECT_EQ(columns(db, table), cols) << table;
  }
  // The eight tables, and the history's search index (a virtual table with its own tables).
  EXPECT_EQ(
      rows(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'request_history_search%'"),
      std::vector<std::string>{"8"});
  // No type filter here, so the names include the virtual table, its four shadow tables, the
  // _state table and two triggers. That is also why the count of 8 above has to leave every
  // request_history_search name out.
  EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE name LIKE 'request_history_search%' ORDER BY name"),
            (std::vector<std::string>{"request_history_search", "request_history_search_config",
                                      "request_history_search_data", "request_history_search_deleted",
                                      "request_history_search_docsize", "request_history_search_idx",
                                      "request_history_search_state", "request_history_search_updated"}));
  // Nothing on the insert: a send does not keep the index.
  EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND sql LIKE '%AFTER INSERT%'"),
            std::vector<std::string>{});
  // Only the four idx_ indexes, each with the column order and direction pinned.
  EXPECT_EQ(indexes(db), kIndexes);
  // This is asked on a fresh connection of the test's own. WAL mode is stored in the file, so
  // seeing "wal" here shows the engine set it on the file and not only on its own connection.
  EXPECT_EQ(rows(db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // The engine logs this line to stderr once its migration finishes.
  EXPECT_NE(e->Stderr().find("[sqlite] Schema migration completed successfully"), std::string::npos);
  // Seeded: the workspace and one active environment.
  EXPECT_EQ(
      rows(db, "SELECT id, name, description, type, owner_id, created_at = updated_at, deleted_at FROM workspaces"),
      std::vector<std::string>{"local-default|My Local Workspace|Default offline local workspace|personal|"
                               "local-user|1|NULL"});
  // length(id) checks the size of the generated environment id without naming its value.
  auto env =
      rows(db, "SELECT workspace_id, name, is_active, created_by, version, deleted_at, length(id) FROM environments");
  EXPECT_EQ(env, std::vector<std::string>{"local-default|Localhost|1|local-user|0|NULL|36"});
  // The variables column is a JSON array. Only its one entry's flags and the scheme of its value
  // are pinned.
  auto vars = J::parse(rows(db, "SELECT variables FROM environments")[0]);
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0]["key"], "base_url");
  EXPECT_EQ(vars[0]["enabled"], true);
  EXPECT_EQ(vars[0]["is_secret"], false);
  EXPECT_TRUE(vars[0]["value"].get<std::string>().starts_with("https://"));
}

// An older-layout file gains its missing columns and tables, keeps every row, serves through the
// HTTP API, takes writes, and stays unchanged on a second start.
TEST(sqliteSchema, AnOldLayoutFileIsUpgradedInPlace) {
  TempDir dir;
  const std::string db = dir.File("old.db");
  // An older layout: few columns, no member or mock tables, and none of the indexes.
  exec(db, R"(
    CREATE TABLE workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at BIGINT NOT NULL,
      updated_at BIGINT NOT NULL);
    CREATE TABLE collections (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, name TEXT NOT NULL,
      description TEXT, created_at BIGINT NOT NULL, updated_at BIGINT NOT NULL);
    CREATE TABLE requests (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, collection_id TEXT,
      name TEXT NOT NULL, method TEXT NOT NULL DEFAULT 'GET', url TEXT NOT NULL DEFAULT '',
      headers TEXT NOT NULL DEFAULT '{}', params TEXT NOT NULL DEFAULT '{}',
      body_type TEXT NOT NULL DEFAULT 'none', body TEXT NOT NULL DEFAULT '',
      auth TEXT NOT NULL DEFAULT '{"type":"none"}', created_at BIGINT NOT NULL, updated_at BIGINT NOT NULL);
    CREATE TABLE environments (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, name TEXT NOT NULL,
      variables TEXT NOT NULL DEFAULT '[]', created_at BIGINT NOT NULL, updated_at BIGINT NOT NULL);
    CREATE TABLE request_history (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, request_id TEXT,
      method TEXT NOT NULL, url TEXT NOT NULL, status_code INTEGER NOT NULL DEFAULT 0,
      duration_ms INTEGER NOT NULL DEFAULT 0);
    INSERT INTO workspaces VALUES ('local-default', 'Old Name', 1, 2);
    INSERT INTO collections VALUES ('c1', 'local-default', 'Old Folder', NULL, 10, 11);
    INSERT INTO requests (id, workspace_id, collection_id, name, url, created_at, updated_at)
      VALUES ('r1', 'local-default', 'c1', 'Old Request', 'http://127.0.0.1:1/old', 20, 21);
    INSERT INTO environments VALUES ('e1', 'local-default', 'Old Env', '[]', 30, 31);
    INSERT INTO request_history VALUES ('h1', 'local-default', 'r1', 'GET', 'http://127.0.0.1:1/old', 200, 5);
    INSERT INTO request_history VALUES ('h2', 'local-default', NULL, 'POST', 'http://127.0.0.1:1/two', 404, 7);
  )");

  // Designated initializers must follow the declaration order of the options, so args and env are
  // spelled out even though they are empty.
  auto e = EngineProcess::Start({.args = {}, .env = {}, .dbPath = db});
  const std::string err = e->Stderr();
  // Any "[warning]" on stderr fails the test and prints the whole log.
  EXPECT_EQ(err.find("[warning]"), std::string::npos) << err;
  EXPECT_NE(err.find("[sqlite] Schema migration completed successfully"), std::string::npos) << err;

  // Added columns stand at the end of their tables, in upgrade order.
  EXPECT_EQ(columnNames(db, "workspaces"), (std::vector<std::string>{"id", "name", "created_at", "updated_at",
                                                                     "description", "type", "owner_id", "deleted_at"}));
  // The added columns come in upgrade order, which differs from the fresh layout (is_favorite
  // before visibility). That is why these tables are compared by name only, not against
  // kCurrentLayout.
  EXPECT_EQ(
      columnNames(db, "collections"),
      (std::vector<std::string>{"id", "workspace_id", "name", "description", "created_at", "updated_at", "parent_id",
                                "sort_order", "created_by", "is_favorite", "visibility", "version", "deleted_at"}));
  // The requests are copied once into the current layout, every value kept.
  EXPECT_EQ(columnNames(db, "requests"), (std::vector<std::string>{"id",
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
                                                                   "body"}));
  // Here is_active, created_by, version and deleted_at are added after the old timestamps.
  EXPECT_EQ(columnNames(db, "environments"),
            (std::vector<std::string>{"id", "workspace_id", "name", "variables", "created_at", "updated_at",
                                      "is_active", "created_by", "version", "deleted_at"}));
  // The old history table has its seven columns first, then every added column.
  EXPECT_EQ(columnNames(db, "request_history"),
            (std::vector<std::string>{"id", "workspace_id", "request_id", "method", "url", "status_code", "duration_ms",
                                      "name", "headers", "params", "body_type", "body", "auth", "pre_request_script",
                                      "test_script", "response_headers", "response_body", "response_size_bytes",
                                      "executed_at"}));
  // SQLite only adds a NOT NULL column when it has a non-NULL default. So executed_at gains a
  // default of 0 on an upgraded file, where a fresh file has none (NULL in kCurrentLayout).
  EXPECT_EQ(columns(db, "request_history").back(), "executed_at|BIGINT|1|0|0");
  // The indexes, which name upgraded columns, and the further tables exist.
  EXPECT_EQ(indexes(db), kIndexes);
  // These tables did not exist in the old file, so the upgrade has to create them from scratch.
  for (const char* t : {"collection_members", "mock_servers", "mock_routes"}) {
    EXPECT_EQ(rows(db, std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '") + t + "'"),
              std::vector<std::string>{"1"})
        << t;
  }

  // Old rows read back with the defaults of the added columns.
  EXPECT_EQ(rows(db,
                 "SELECT id, executed_at, name, pre_request_script, response_size_bytes FROM request_history "
                 "ORDER BY id"),
            (std::vector<std::string>{"h1|0|NULL||0", "h2|0|NULL||0"}));
  // The history API returns both old rows, with the added columns at their defaults: executed_at
  // 0, and name and response_body null.
  auto hist = HttpGet(e->Port(), "/api/history").Json();
  ASSERT_EQ(hist.size(), 2u);
  for (auto& h : hist) {
    EXPECT_EQ(h["executed_at"], 0);
    EXPECT_TRUE(h["name"].is_null());
    EXPECT_TRUE(h["response_body"].is_null());
  }
  // The old folder is served with the defaults of its new columns.
  auto cols = HttpGet(e->Port(), "/api/collections").Json();
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_EQ(cols[0]["name"], "Old Folder");
  EXPECT_EQ(cols[0]["visibility"], "team");
  EXPECT_EQ(cols[0]["is_favorite"], false);
  EXPECT_EQ(cols[0]["created_by"], "local-user");
  EXPECT_TRUE(cols[0]["parent_id"].is_null());
  // settings comes back as the text "{}", not a parsed object.
  auto reqs = HttpGet(e->Port(), "/api/requests").Json();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["settings"], "{}");
  EXPECT_EQ(reqs[0]["pre_request_script"], "");
  EXPECT_EQ(reqs[0]["collection_id"], "c1");
  // The seeded workspace id already existed, so the row keeps its old name and only gains the
  // defaults of its new columns.
  auto ws = HttpGet(e->Port(), "/api/workspaces").Json();
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(ws[0]["name"], "Old Name");  // an existing workspace is left as it was
  EXPECT_EQ(ws[0]["type"], "personal");
  EXPECT_EQ(ws[0]["owner_id"], "local-user");
  // The workspace already had an environment: no "Localhost" is added.
  auto envs = HttpGet(e->Port(), "/api/environments").Json();
  // The old environment is not made active by the upgrade, and is_active is served as the number
  // 0.
  ASSERT_EQ(envs.size(), 1u);
  EXPECT_EQ(envs[0]["name"], "Old Env");
  EXPECT_EQ(envs[0]["is_active"], 0);

  // The upgraded file works for writes of every kind.
  EXPECT_EQ(HttpPost(e->Port(), "/api/collections/c1/clone", J::object()).status, 200);
  // The access change runs after the clone, so only the original becomes restricted with u1 as a
  // member.
  EXPECT_EQ(HttpDo(e->Port(), "PUT", "/api/collections/c1/access",
                   R"({"visibility":"restricted","members":[{"user_id":"u1"}]})")
                .status,
            200);
  // u1 sees two folders: the restricted original through its membership, and the clone, which was
  // made while the original still had team visibility.
  EXPECT_EQ(HttpGet(e->Port(), "/api/collections?user_id=u1").Json().size(), 2u);  // the copy is "team"

  // A second start over the upgraded file changes its layout no further.
  auto before = rows(db,
                     "SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = "
                     "'table' ORDER BY m.name, p.cid");
  // The column listing above was read while the first engine ran. Killing it lets the second start
  // go over the same file.
  e->Kill();
  // Same options as the first start, so the second engine opens the already-upgraded file.
  auto again = EngineProcess::Start({.args = {}, .env = {}, .dbPath = db});
  // Table names and column names in cid order must match the first listing exactly, so the second
  // start adds no column twice and drops nothing.
  EXPECT_EQ(rows(db,
                 "SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table' "
                 "ORDER BY m.name, p.cid"),
            before);
  // A second migration over a current file must run without any warning on stderr.
  EXPECT_EQ(again->Stderr().find("[warning]"), std::string::npos);
}

// A history table that already has some of the added columns (name, response_body) gets only the
// rest, and the other tables are created whole.
TEST(sqliteSchema, APartlyUpgradedFileUpgrades) {
  // A file with an index of its own and only some of the upgrades.
  TempDir dir;
  // A fresh temp file, so the history table below is the only table in it when the engine starts.
  const std::string db = dir.File("partial.db");
  // The insert names only some columns; status_code and duration_ms take their defaults of 0.
  exec(db, R"(
    CREATE TABLE request_history (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, request_id TEXT,
      method TEXT NOT NULL, url TEXT NOT NULL, status_code INTEGER NOT NULL DEFAULT 0,
      duration_ms INTEGER NOT NULL DEFAULT 0, name TEXT, response_body TEXT);
    CREATE INDEX old_history_ws ON request_history(workspace_id);
    INSERT INTO request_history (id, workspace_id, method, url, name, response_body)
      VALUES ('h1', 'local-default', 'GET', 'http://127.0.0.1:1/a', 'kept name', 'kept body');
  )");
  // The engine starts on the partly upgraded file, which must not log any warning.
  auto e = EngineProcess::Start({.args = {}, .env = {}, .dbPath = db});
  EXPECT_EQ(e->Stderr().find("[warning]"), std::string::npos) << e->Stderr();
  // The search matches the kept name, so the pre-existing values are visible through the search
  // path too.
  auto hist = HttpGet(e->Port(), "/api/history?search=kept").Json();
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0]["name"], "kept name");
  EXPECT_EQ(hist[0]["response_body"], "kept body");
  EXPECT_EQ(hist[0]["executed_at"], 0);
  // 19 is the full column count of request_history in kCurrentLayout. This shows that the two
  // columns the file already had were not added a second time.
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM pragma_table_info('request_history')"), std::vector<std::string>{"19"});
  // The other tables were created whole.
  for (const auto& [table, cols] : kCurrentLayout) {
    // request_history is left out because its column order follows the upgrade, not the fresh
    // layout.
    if (table != "request_history") {
      EXPECT_EQ(columns(db, table), cols) << table;
    }
  }
}

}  // namespace

// A file whose search index an older version kept with a trigger on every insert: the engine
// takes the triggers away and keeps the index, which already holds every row. Where an older
// version ran again after this one (its triggers are back beside the mark), the index starts
// over. Either way the index ends up exactly the rows, and searches find old and new rows.
TEST(sqliteSchema, AnIndexKeptByTheOlderTriggersIsTakenOver) {
  // One variant of the older file: whether this engine's state table is still present when the
  // older triggers are put back.
  struct Case {
    const char* name;
    // When false, the state table is dropped, so the file looks as if only the older version ever
    // ran on it.
    bool ranThisVersionBefore;
    const char* uptoAtStart;  // the mark right after the upgrade, before any row is added
  };
  // In the first upgrade the three rows inserted below were all indexed by the older insert
  // trigger, so the mark can start at 3. In the other case the index starts over from 0.
  for (const Case& c : {Case{"first upgrade", false, "3"}, Case{"older version ran since", true, "0"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("old.db");
    EngineOptions o;
    o.dbPath = path;
    // Starting and stopping an engine produces a current-layout file, with this engine's triggers
    // and state table, to turn back into an older one.
    EngineProcess::Start(o)->Kill();
    std::string back = c.ranThisVersionBefore ? "" : "DROP TABLE request_history_search_state;";
    // Swaps this engine's update and delete triggers for the older insert and delete triggers,
    // then adds three rows, which the insert trigger indexes as they go in. o1 and o3 match
    // "alpha", and o3 is in another workspace.
    exec(path, back +
                   "DROP TRIGGER request_history_search_deleted; DROP TRIGGER request_history_search_updated;"
                   "CREATE TRIGGER request_history_search_ai AFTER INSERT ON request_history BEGIN "
                   "INSERT INTO request_history_search(rowid, url, method, name) VALUES (new.rowid, new.url, "
                   "new.method, new.name); END;"
                   "CREATE TRIGGER request_history_search_ad AFTER DELETE ON request_history BEGIN "
                   "INSERT INTO request_history_search(request_history_search, rowid, url, method, name) "
                   "VALUES ('delete', old.rowid, old.url, old.method, old.name); END;"
                   "INSERT INTO request_history (id, workspace_id, method, url, name, executed_at) VALUES "
                   "('o1', 'local-default', 'GET', 'http://h/alpha/1', 'first', 1), "
                   "('o2', 'local-default', 'POST', 'http://h/beta/2', 'second', 2), "
                   "('o3', 'ws2', 'GET', 'http://h/alpha/3', 'third', 3);");
    // The engine restarts on the same file with the same options.
    auto e = EngineProcess::Start(o);
    // Only this engine's two triggers remain; both older triggers are gone.
    EXPECT_EQ(rows(path, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
              (std::vector<std::string>{"request_history_search_deleted", "request_history_search_updated"}));
    // Only the first upgrade's mark is pinned. When the index starts over, it is rebuilt beside
    // serving, so its mark can already have moved.
    if (!c.ranThisVersionBefore) {
      // Taken over as it stands: nothing to build again.
      EXPECT_EQ(rows(path, "SELECT indexed_upto FROM request_history_search_state"),
                std::vector<std::string>{c.uptoAtStart});
    }
    // A request sent to the engine's own /health endpoint adds a new history row whose name
    // contains "alpha".
    auto sent = HttpPost(e->Port(), "/api/requests/execute",
                         {{"method", "GET"},
                          {"url", "http://127.0.0.1:" + std::to_string(e->Port()) + "/health"},
                          {"name", "alpha new"}});
    ASSERT_EQ(sent.status, 200) << sent.body;
    // Only the first two characters of each id are kept; that is enough to name the rows o1 to o3.
    auto ids = [&](const std::string& q) {
      std::vector<std::string> out;
      for (auto& h : HttpGet(e->Port(), "/api/history" + q).Json())
        out.push_back(h["id"].get<std::string>().substr(0, 2));
      return out;
    };
    // The workspace filter keeps o3 and drops o1, although both URLs contain "alpha".
    EXPECT_EQ(ids("?search=alpha&workspace_id=ws2"), std::vector<std::string>{"o3"});
    EXPECT_EQ(ids("?search=beta"), std::vector<std::string>{"o2"});
    // The index catches up beside serving; then it holds exactly the rows.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The comparison returns "1" once the mark has reached the newest row. Until then the loop
    // polls every 50 ms.
    while (rows(path,
                "SELECT (SELECT indexed_upto FROM request_history_search_state) >= "
                "(SELECT max(rowid) FROM request_history)") != std::vector<std::string>{"1"}) {
      // If the two-minute deadline passes, the test fails and prints the engine's log.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the search index never caught up; the engine said:\n"
                                                            << e->Stderr();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The engine is stopped first, so no indexing runs during the integrity check.
    e->Kill();
    // The integrity-check command raises an error, which exec turns into a throw, if the index and
    // the rows it covers disagree.
    EXPECT_NO_THROW(
        exec(path, "INSERT INTO request_history_search(request_history_search) VALUES ('integrity-check')"));
    // The 3 is o1, o3 and the new "alpha new" row; o2 holds "beta" instead.
    EXPECT_EQ(rows(path, "SELECT COUNT(*) FROM request_history_search WHERE url LIKE '%alpha%' OR name LIKE '%alpha%'"),
              std::vector<std::string>{"3"});
  }
}
