// Black-box tests of the environment and history endpoints against the real engine and its
// file: ordering, saves and activation (atomic, with planted failures), history limit and
// search edge cases over rows written straight into the file, and invalid UTF-8 in answers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <thread>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/engine_file_test.hpp"

using namespace ombrix::testing;
using J = nlohmann::json;

namespace {

// call() and db_ come from EngineFileTest: the first speaks to the engine over HTTP, the second
// opens the same database file directly. The tests plant rows and failures through db_.
class httpapiEnvHistory : public EngineFileTest {
 protected:
  // Names in the order the engine answers them.
  std::vector<std::string> envNames(const std::string& query = "") {
    std::vector<std::string> out;
    for (auto& e : call("GET", "/api/environments" + query).Json()) out.push_back(e["name"]);
    return out;
  }
  // One history row as the runner writes it; NULL where a cell is nullopt.
  void history(const std::string& id, const std::string& ws, Db::Cell name, const std::string& method,
               const std::string& url, long long executedAt, Db::Cell body = std::nullopt) {
    // The body argument fills response_body; the request body column is always NULL. The other
    // columns get fixed values (status 200, 12 ms, 34 bytes) that later tests compare against.
    db_->Run(
        "INSERT INTO request_history (id, workspace_id, request_id, name, method, url, headers, params, body_type, "
        "body, auth, status_code, duration_ms, response_size_bytes, response_headers, response_body, executed_at) "
        "VALUES (?, ?, NULL, ?, ?, ?, '{}', NULL, 'none', NULL, NULL, 200, 12, 34, '{\"A\":[\"b\"]}', ?, ?)",
        {id, ws, name, method, url, body, std::to_string(executedAt)});
  }
  // Fails the current test on any status other than 200, then returns the ids in answer order.
  std::vector<std::string> historyIds(const std::string& query) {
    auto r = call("GET", "/api/history" + query);
    EXPECT_EQ(r.status, 200) << query << " " << r.body;
    std::vector<std::string> out;
    for (auto& h : r.Json()) out.push_back(h["id"]);
    return out;
  }
  // The seeded environment's id.
  std::string seeded() { return S(db_->One("SELECT id FROM environments WHERE name = 'Localhost'")); }
};

TEST_F(httpapiEnvHistory, EnvironmentsListInByteOrder) {
  for (const char* n : {"b", "A", "a", "Z"}) {
    ASSERT_EQ(call("POST", "/api/environments", {{"name", n}}).status, 200);
  }
  // Byte order, not case-blind order: every upper-case name sorts before every lower-case one, and
  // the seeded "Localhost" falls between "A" and "Z".
  EXPECT_EQ(envNames(), (std::vector<std::string>{"A", "Localhost", "Z", "a", "b"}));
  auto j = call("GET", "/api/environments").Json();
  EXPECT_EQ(keysOf(j[0]), (std::vector<std::string>{"created_at", "id", "is_active", "name", "updated_at", "variables",
                                                    "workspace_id"}));
  // The seeded environment: active, one base_url variable, keys in the page's order.
  auto seededEnv = j[1];
  // The second entry is the seeded one, because "Localhost" sorts second among the five names.
  EXPECT_EQ(seededEnv["is_active"], 1);
  auto vars = J::parse(seededEnv["variables"].get<std::string>());
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0]["key"], "base_url");
  EXPECT_TRUE(vars[0]["value"].get<std::string>().starts_with("https://"));
  // Offset 1 means the stored text is "[" followed directly by this object start, so "key" comes
  // before "value" in the stored JSON.
  EXPECT_EQ(seededEnv["variables"].get<std::string>().find("{\"key\":\"base_url\",\"value\":"), 1u);
  // An empty workspace_id matches no environment rather than falling back to a default.
  EXPECT_EQ(call("GET", "/api/environments?workspace_id=").body, "[]");
  ASSERT_EQ(call("POST", "/api/environments", {{"name", "elsewhere"}, {"workspace_id", "ws2"}}).status, 200);
  EXPECT_EQ(envNames("?workspace_id=ws2"), std::vector<std::string>{"elsewhere"});
}

TEST_F(httpapiEnvHistory, EnvironmentSaveStoresWhatWasSent) {
  struct Case {
    J body;
    int status;
    std::string active, variables;
  };
  // The cases run in order against the same id "e1", so each expected state builds on the one
  // before. A rejected save leaves the previous values, which is why every 400 expects "7" and
  // "[]".
  const std::vector<Case> cases = {
      {{{"id", "e1"}, {"name", "n"}}, 200, "0", "[]"},
      {{{"id", "e1"}, {"name", "n"}, {"is_active", 1}, {"variables", "[{\"key\":\"k\"}]"}},
       200,
       "1",
       "[{\"key\":\"k\"}]"},
      {{{"id", "e1"}, {"name", "n"}, {"variables", ""}}, 200, "0", "[]"},  // saving without is_active clears it
      {{{"id", "e1"}, {"name", "n"}, {"is_active", 7}}, 200, "7", "[]"},   // any whole number is stored
      {{{"id", "e1"}, {"name", "n"}, {"is_active", true}}, 400, "7", "[]"},
      {{{"id", "e1"}, {"name", "n"}, {"is_active", 1.5}}, 400, "7", "[]"},
      {{{"id", "e1"}, {"name", "n"}, {"is_active", "1"}}, 400, "7", "[]"},
      {{{"id", "e1"}, {"name", "n"}, {"is_active", 18446744073709551615ull}}, 400, "7", "[]"},
      {{{"id", "e1"}, {"name", ""}}, 400, "7", "[]"},
      {{{"id", "e1"}, {"name", "n"}, {"variables", 5}}, 400, "7", "[]"},
      {{{"id", "e1"}, {"name", "n"}, {"is_active", nullptr}}, 200, "0", "[]"},
  };
  // is_active must be a JSON whole number in range. true, 1.5, "1" and 2^64-1 are refused, while
  // null is accepted and stored as 0. Empty variables are stored as "[]", and a non-string
  // variables value is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto r = call("POST", "/api/environments", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.Json(), (J{{"id", "e1"}, {"status", "saved"}}));
    } else {
      EXPECT_TRUE(r.Json()["error"].is_string());
    }
    EXPECT_EQ(S(db_->One("SELECT is_active FROM environments WHERE id = 'e1'")), c.active);
    EXPECT_EQ(S(db_->One("SELECT variables FROM environments WHERE id = 'e1'")), c.variables);
  }
  // An update keeps workspace, creator, creation time and version; a new id is made when empty.
  db_->Exec("UPDATE environments SET created_by = 'u1', created_at = 5, version = 2 WHERE id = 'e1'");
  // The concatenation "renamed"+"local-default"+"u1"+"5"+"2" shows that the workspace stays
  // local-default despite ws9, and that creator, creation time and version are unchanged.
  call("POST", "/api/environments", {{"id", "e1"}, {"name", "renamed"}, {"workspace_id", "ws9"}});
  EXPECT_EQ(S(db_->One("SELECT name || workspace_id || created_by || created_at || version FROM environments "
                       "WHERE id = 'e1'")),
            "renamedlocal-defaultu152");
  // An empty id counts as no id, so a 36-character id is generated.
  auto fresh = call("POST", "/api/environments", {{"id", ""}, {"name", "fresh"}, {"is_active", 1}}).Json();
  EXPECT_EQ(fresh["id"].get<std::string>().size(), 36u);
  // Saving one active environment leaves the other active ones alone.
  EXPECT_EQ(S(db_->One("SELECT is_active FROM environments WHERE id = ?", {seeded()})), "1");
}

TEST_F(httpapiEnvHistory, DeleteKeepsTheFlagAndAnswersNoId) {
  const std::string id = seeded();
  // The seeded environment is active, so this shows what deletion does to the flag.
  auto r = call("DELETE", "/api/environments/" + id);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"status\":\"deleted\"}");
  auto row = db_->Query(
      "SELECT is_active, deleted_at IS NOT NULL, deleted_at = updated_at FROM environments WHERE id = ?", {id});
  // "111" means is_active is still 1, deleted_at is set, and deleted_at equals updated_at.
  EXPECT_EQ(S(row[0][0]) + S(row[0][1]) + S(row[0][2]), "111");
  EXPECT_EQ(call("GET", "/api/environments").body, "[]");
  // An unknown id gets the same answer as a real one.
  EXPECT_EQ(call("DELETE", "/api/environments/missing").body, "{\"status\":\"deleted\"}");
}

TEST_F(httpapiEnvHistory, ActivationClearsTheWorkspaceAndSetsOne) {
  // Workspace local-default holds an inactive e1, an active e2 and an active but deleted row.
  // Workspace ws2 holds an active x1 and an inactive x2. Every row starts with updated_at 1.
  db_->Exec(
      "INSERT INTO environments (id, workspace_id, name, is_active, created_at, updated_at, deleted_at) VALUES "
      "('e1', 'local-default', 'one', 0, 1, 1, NULL), ('e2', 'local-default', 'two', 1, 1, 1, NULL), "
      "('dead', 'local-default', 'dead', 1, 1, 1, 5), ('x1', 'ws2', 'other', 1, 1, 1, NULL), "
      "('x2', 'ws2', 'other2', 0, 1, 1, NULL)");
  // No workspace_id is given, and the clearing below lands on local-default.
  auto r = call("POST", "/api/environments/e1/activate");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Json(), (J{{"id", "e1"}, {"status", "activated"}}));
  auto rows = db_->Query("SELECT id, is_active, updated_at FROM environments ORDER BY id");
  std::set<std::string> times;
  for (auto& row : rows) {
    const std::string id = S(row[0]);
    if (id == "e1") {
      EXPECT_EQ(S(row[1]), "1");
    } else if (id == "x1") {
      EXPECT_EQ(S(row[1]) + S(row[2]), "11");  // another workspace: untouched
    } else if (id != "x2") {
      EXPECT_EQ(S(row[1]), "0") << id;  // deleted ones too
    }
    if (id != "x1" && id != "x2") times.insert(S(row[2]));
  }
  // e1, e2 and "dead" all share one new updated_at, while x1 keeps 1, so the stamp is written to
  // the whole workspace, deleted rows included.
  EXPECT_EQ(times.size(), 1u);  // one new time for every row of the workspace

  // An empty workspace key clears nothing, and the target is set whatever its workspace.
  r = call("POST", "/api/environments/x2/activate?workspace_id=");
  // With an empty workspace key nothing is cleared, so x1 stays active next to the newly active
  // x2, even though x2 belongs to ws2.
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(S(db_->One("SELECT GROUP_CONCAT(id) FROM (SELECT id FROM environments WHERE is_active = 1 ORDER BY id)")),
            "e1,x1,x2");
  // Naming ws2 clears x1 before x2 is set again. e1 in local-default is left alone.
  r = call("POST", "/api/environments/x2/activate?workspace_id=ws2");
  EXPECT_EQ(S(db_->One("SELECT GROUP_CONCAT(id) FROM (SELECT id FROM environments WHERE is_active = 1 ORDER BY id)")),
            "e1,x2");
}

TEST_F(httpapiEnvHistory, ActivationFailureAnswers500AndKeepsTheOldActiveOne) {
  const std::string old = seeded();
  // Creates e1 inactive, next to the active seeded environment.
  call("POST", "/api/environments", {{"id", "e1"}, {"name", "next"}});
  // The second statement fails after the first has cleared every flag.
  db_->Exec(
      "CREATE TRIGGER fail_set BEFORE UPDATE OF is_active ON environments WHEN NEW.is_active = 1 "
      "BEGIN SELECT RAISE(ABORT, 'planted activation failure'); END");
  // The trigger aborts setting e1 to 1. The seeded row staying active shows the earlier clear was
  // rolled back with it, so both steps form one transaction.
  auto r = call("POST", "/api/environments/e1/activate");
  EXPECT_EQ(r.status, 500);
  // SQLite's abort message is passed through as the error text.
  EXPECT_EQ(r.Json()["error"], "planted activation failure");
  EXPECT_EQ(S(db_->One("SELECT GROUP_CONCAT(id) FROM environments WHERE is_active = 1")), old);
  db_->Exec("DROP TRIGGER fail_set");

  // This time the clear step itself aborts, as soon as the active seeded row would go to 0.
  db_->Exec(
      "CREATE TRIGGER fail_clear BEFORE UPDATE OF is_active ON environments WHEN NEW.is_active = 0 "
      "BEGIN SELECT RAISE(ABORT, 'planted clear failure'); END");
  r = call("POST", "/api/environments/e1/activate");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json()["error"], "planted clear failure");
  EXPECT_EQ(S(db_->One("SELECT GROUP_CONCAT(id) FROM environments WHERE is_active = 1")), old);
  db_->Exec("DROP TRIGGER fail_clear");

  // With both triggers dropped, activation succeeds and e1 is the only active row.
  r = call("POST", "/api/environments/e1/activate");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(S(db_->One("SELECT GROUP_CONCAT(id) FROM environments WHERE is_active = 1")), "e1");
}

TEST_F(httpapiEnvHistory, HistoryEntryShapeAndOrder) {
  // executed_at values out of insertion order (100, 300, 200), plus a row in ws2, check ordering
  // and the default workspace filter.
  history("h-old", "local-default", "Old", "GET", "http://127.0.0.1:1/old", 100, std::string("body"));
  history("h-new", "local-default", std::nullopt, "POST", "http://127.0.0.1:1/new", 300);
  history("h-mid", "local-default", "Mid", "PUT", "http://127.0.0.1:1/mid", 200);
  history("h-other", "ws2", "Other", "GET", "http://127.0.0.1:1/other", 400);
  // Newest executed_at first. The ws2 row is absent because the default workspace is
  // local-default.
  EXPECT_EQ(historyIds(""), (std::vector<std::string>{"h-new", "h-mid", "h-old"}));
  auto j = call("GET", "/api/history").Json();
  // pre_request_script and test_script appear although history() never writes them; their values
  // come from the column defaults.
  EXPECT_EQ(keysOf(j[0]), (std::vector<std::string>{
                              "auth", "body", "body_type", "duration_ms", "executed_at", "headers", "id", "method",
                              "name", "params", "pre_request_script", "request_id", "response_body", "response_headers",
                              "response_size_bytes", "status_code", "test_script", "url", "workspace_id"}));
  // NULL cells come back as JSON null, not as empty strings.
  EXPECT_TRUE(j[0]["name"].is_null());
  EXPECT_TRUE(j[0]["request_id"].is_null());
  EXPECT_TRUE(j[0]["params"].is_null());
  EXPECT_TRUE(j[0]["response_body"].is_null());
  EXPECT_EQ(j[0]["pre_request_script"], "");  // the column default
  EXPECT_EQ(j[0]["status_code"], 200);
  EXPECT_EQ(j[0]["duration_ms"], 12);
  EXPECT_EQ(j[0]["response_size_bytes"], 34);
  EXPECT_EQ(j[0]["executed_at"], 300);
  // response_headers is returned as the stored JSON text, not parsed into an object.
  EXPECT_EQ(j[0]["response_headers"], "{\"A\":[\"b\"]}");
  EXPECT_EQ(j[2]["response_body"], "body");
  EXPECT_EQ(historyIds("?workspace_id=ws2"), std::vector<std::string>{"h-other"});
  // An empty workspace_id matches nothing, like an unknown one.
  EXPECT_EQ(call("GET", "/api/history?workspace_id=").body, "[]");
  EXPECT_EQ(call("GET", "/api/history?workspace_id=nobody").body, "[]");
}

TEST_F(httpapiEnvHistory, HistoryLimitEdgeCases) {
  // 600 rows with executed_at equal to their number, so the newest is always "h600".
  db_->Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO request_history (id, workspace_id, method, url, executed_at) "
      "SELECT 'h' || i, 'local-default', 'GET', 'http://127.0.0.1:1/' || i, i FROM n");
  struct Case {
    std::string limit;
    size_t count;
  };
  // Accepted values are 1 to 500 in digits, with leading zeros or a single "+". Anything else
  // falls back to 100 instead of failing: 0, 501, signs other than one "+", spaces, decimals,
  // trailing text, overflow. With a repeated parameter the first value counts.
  const std::vector<Case> cases = {
      {"", 100},
      {"?limit=", 100},
      {"?limit=1", 1},
      {"?limit=5", 5},
      {"?limit=%2B5", 5},
      {"?limit=500", 500},
      {"?limit=501", 100},
      {"?limit=0", 100},
      {"?limit=-3", 100},
      {"?limit=abc", 100},
      {"?limit=5x", 100},
      {"?limit=%205", 100},
      {"?limit=5.0", 100},
      {"?limit=007", 7},
      {"?limit=-0", 100},
      {"?limit=99999999999999999999", 100},
      {"?limit=%2B%2B5", 100},
      {"?limit=3&limit=9", 3},
  };
  for (const auto& c : cases) {
    auto ids = historyIds(c.limit);
    EXPECT_EQ(ids.size(), c.count) << c.limit;
    if (!ids.empty()) {
      EXPECT_EQ(ids[0], "h600") << c.limit;
    }
  }
}

TEST_F(httpapiEnvHistory, HistorySearchEdgeCases) {
  // Each row makes "get" appear in a different field: method, url or name. The "empty" row has
  // empty name, method and url. ws2 holds a row that matches in every field.
  history("get-method", "local-default", "List", "GET", "http://127.0.0.1:1/items", 10);
  history("get-url", "local-default", "Create", "POST", "http://127.0.0.1:1/budget", 20);
  history("get-name", "local-default", "Forget me", "DELETE", "http://127.0.0.1:1/x", 30);
  history("null-name", "local-default", std::nullopt, "PUT", "http://127.0.0.1:1/y", 40);
  history("empty", "local-default", "", "", "", 50);
  history("percent", "local-default", "100% done", "PATCH", "http://127.0.0.1:1/p", 60);
  history("other-ws", "ws2", "get", "GET", "http://127.0.0.1:1/get", 70);
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  // Results are newest first. limit applies after the match, and the workspace filter still holds
  // during a search.
  const std::vector<Case> cases = {
      // Trimmed, case-blind, and matched against url, method and name.
      {"?search=%20%20get%20", {"get-name", "get-url", "get-method"}},
      {"?search=GET", {"get-name", "get-url", "get-method"}},
      {"?search=%09get%0A", {"get-name", "get-url", "get-method"}},
      // "_" and "%" are wildcards: "_" needs one character somewhere, "%" matches everything.
      {"?search=_", {"percent", "null-name", "get-name", "get-url", "get-method"}},
      {"?search=%25", {"percent", "empty", "null-name", "get-name", "get-url", "get-method"}},
      {"?search=0%25%20d", {"percent"}},
      {"?search=put", {"null-name"}},  // a NULL name does not stop the method from matching
      {"?search=nothing-like-this", {}},
      {"?search=%20%20%20",
       {"percent", "empty", "null-name", "get-name", "get-url", "get-method"}},  // blank: no search
      {"?search=get&limit=2", {"get-name", "get-url"}},
      {"?search=get&workspace_id=ws2", {"other-ws"}},
      {"?search=1:1/", {"percent", "null-name", "get-name", "get-url", "get-method"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(historyIds(c.query), c.ids) << c.query;
  }
}

// A rare text in a long history is looked up in the search index (a walk of the rows runs past
// its budget): the answer holds the workspace's own rows only, the newest ones that the index
// does not hold yet among them.
TEST_F(httpapiEnvHistory, ASearchAnsweredFromTheIndexKeepsToItsWorkspace) {
  // A hundred thousand filler rows, all older than the rows planted below.
  db_->Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
      "INSERT INTO request_history (id, workspace_id, name, method, url, executed_at) "
      "SELECT 'f' || i, 'local-default', 'filler', 'GET', 'http://127.0.0.1:1/filler/' || i, 1000 + i FROM n");
  history("mine-old", "local-default", "Needle old", "GET", "http://127.0.0.1:1/a", 1);
  history("theirs", "ws2", "needle", "GET", "http://127.0.0.1:1/needle", 900000);
  history("theirs-too", "ws2", "other", "POST", "http://127.0.0.1:1/NEEDLE/2", 900001);
  // Rows written by another program are added to the index after a search that met them; until
  // then the search walks the rows.
  EXPECT_EQ(historyIds("?search=needle"), std::vector<std::string>{"mine-old"});
  // A search that met rows not yet in the index leads to them being indexed. The loop waits, for
  // at most three minutes, until indexed_upto reaches the largest rowid.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (db_->Count("SELECT (SELECT indexed_upto FROM request_history_search_state) >= "
                    "(SELECT max(rowid) FROM request_history)") != 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the search index never caught up";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Written after the index caught up, so only a look past indexed_upto can find it.
  history("mine-new", "local-default", "x", "PUT", "http://127.0.0.1:1/needle/new", 950000);
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"?search=needle", {"mine-new", "mine-old"}},
      {"?search=NEEDLE&limit=1", {"mine-new"}},
      {"?search=needle&workspace_id=ws2", {"theirs-too", "theirs"}},
      {"?search=needle&workspace_id=ws3", {}},
      {"?search=eedle%20o", {"mine-old"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(historyIds(c.query), c.ids) << c.query;
  }
}

TEST_F(httpapiEnvHistory, ASearchBeyondWhatSQLiteMatchesIs400) {
  // SQLite takes a LIKE pattern of at most 50,000 bytes; the pattern is the text with "%" around it.
  const std::string longUrl = "http://127.0.0.1:1/" + std::string(49'998, 'a');
  // The url holds exactly 49,998 "a" bytes, so the longest allowed search can still match it.
  history("long", "local-default", "Long", "GET", longUrl, 10);
  struct Case {
    size_t length;
    int status;
  };
  // 49,998 bytes plus the two "%" is exactly 50,000 and passes. 49,999 makes 50,001 and is refused
  // with 400 before any query runs.
  for (const Case& c : {Case{49'998, 200}, Case{49'999, 400}, Case{100'000, 400}}) {
    SCOPED_TRACE(c.length);
    auto r = call("GET", "/api/history?search=" + std::string(c.length, 'a'));
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 200);
    if (c.status == 200) {
      ASSERT_EQ(r.Json().size(), 1u);
      EXPECT_EQ(r.Json()[0]["id"], "long");
    } else {
      EXPECT_EQ(r.Json(), (J{{"error", "search text too long: at most 49998 bytes"}}));
    }
  }
}

// summary=true: the same rows in the same order (with search and limit too) without the large
// texts; id: that one row of the workspace, whole. Without them the answer is what it was.
TEST_F(httpapiEnvHistory, HistorySummaryAndOneEntry) {
  // Six rows in local-default with large response bodies. Odd rows have a request_id, and h2 has a
  // NULL name. executed_at runs 100 to 105, so h5 is newest.
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    db_->Run(
        "INSERT INTO request_history (id, workspace_id, request_id, name, method, url, headers, params, body_type, "
        "body, auth, pre_request_script, test_script, status_code, duration_ms, response_size_bytes, "
        "response_headers, response_body, executed_at) VALUES (?, 'local-default', ?, ?, 'POST', ?, '{}', NULL, "
        "'json', ?, NULL, 'pre', 'test', 201, 3, 4, '{\"A\":[\"b\"]}', ?, ?)",
        {"h" + n, i % 2 ? Db::Cell("req" + n) : std::nullopt, i == 2 ? Db::Cell() : Db::Cell("orders " + n),
         "http://127.0.0.1:1/" + n, "request body " + n, std::string(5000, 'r') + n, std::to_string(100 + i)});
  }
  history("h-ws2", "ws2", "Other", "GET", "http://127.0.0.1:1/other", 400, std::string("other body"));

  // Each query variant is run both ways. "%2F3" searches for "/3", which only the url of h3
  // contains.
  for (const std::string q : {"", "&search=orders", "&limit=2", "&search=%2F3&limit=5"}) {
    const auto fullAnswer = call("GET", "/api/history?workspace_id=local-default" + q);
    const J full = fullAnswer.Json();
    ASSERT_FALSE(full.empty()) << q;
    auto r = call("GET", "/api/history?workspace_id=local-default" + q + "&summary=true");
    ASSERT_EQ(r.status, 200) << q;
    const J summary = r.Json();
    ASSERT_EQ(summary.size(), full.size()) << q;
    for (size_t i = 0; i < full.size(); ++i) {
      J want = full[i];
      // A summary entry is the full entry minus exactly these five keys, with the remaining keys
      // in the same order.
      for (const char* k : {"body", "pre_request_script", "test_script", "response_headers", "response_body"}) {
        ASSERT_TRUE(want.contains(k));
        want.erase(k);
      }
      EXPECT_EQ(summary[i], want) << q << " " << i;
      EXPECT_EQ(keysOf(summary[i]), keysOf(want)) << q;
    }
    // Other parameters leave the answer byte for byte as it was.
    for (const char* other : {"&summary=false", "&summary=1", "&summary="}) {
      // Only summary=true changes the answer. "false", "1" and an empty value give the full answer
      // byte for byte.
      EXPECT_TRUE(call("GET", "/api/history?workspace_id=local-default" + q + other).body == fullAnswer.body)
          << q << other;
    }
  }

  // limit=500 makes sure every row is present, so entry() can look up whole rows. It returns null
  // for an unknown id.
  const J all = call("GET", "/api/history?limit=500").Json();
  auto entry = [&](const std::string& id) {
    for (const auto& h : all) {
      if (h["id"] == id) return h;
    }
    return J();
  };
  struct Case {
    std::string query;
    J want;
  } cases[] = {
      {"?id=h3", J::array({entry("h3")})},
      {"?workspace_id=local-default&id=h2&search=nothing&limit=1", J::array({entry("h2")})},
      {"?id=h-ws2", J::array()},  // another workspace's
      {"?workspace_id=ws2&id=h-ws2", call("GET", "/api/history?workspace_id=ws2").Json()},
      {"?id=none", J::array()},
      {"?id=", J::array()},
  };
  for (const auto& c : cases) {
    auto got = call("GET", "/api/history" + c.query);
    EXPECT_EQ(got.status, 200) << c.query;
    EXPECT_EQ(got.Json(), c.want) << c.query;
  }
  // An id lookup returns the full response body with every byte of its 5,001 bytes.
  EXPECT_EQ(call("GET", "/api/history?id=h4").Json()[0]["response_body"], std::string(5000, 'r') + "4");
}

// A body the runner cut for the row is said so in the full entry; an uncut one, also one of the
// same length or one that only ends with the marker, reads as before.
TEST_F(httpapiEnvHistory, ACutSnapshotIsMarkedInTheFullEntry) {
  // Only the 262,144-byte prefix followed by that field's own marker is flagged. A one-byte prefix
  // with the marker, the other field's marker, or the bare prefix reads as plain text.
  const std::string kept(262144, 'k');
  const std::string req = "\n...[Request truncated for history snapshot]";
  const std::string res = "\n...[Response truncated for history snapshot]";
  struct Case {
    std::string id;
    std::string body, responseBody;
    bool bodyCut, responseCut;
  } cases[] = {
      {"cut-both", kept + req, kept + res, true, true},
      {"cut-answer", "small", kept + res, false, true},
      {"whole", kept, kept, false, false},
      {"short-marker", "x" + req, "x" + res, false, false},
      {"wrong-marker", kept + res, kept + req, false, false},
  };
  for (const auto& c : cases) {
    db_->Run(
        "INSERT INTO request_history (id, workspace_id, name, method, url, headers, body_type, body, status_code, "
        "duration_ms, response_size_bytes, response_headers, response_body, executed_at) VALUES (?, 'local-default', "
        "?, 'POST', 'http://127.0.0.1:1/', '{}', 'text', ?, 200, 1, 5000000, '{}', ?, 1)",
        {c.id, c.id, c.body, c.responseBody});
  }
  for (const auto& c : cases) {
    const J e = call("GET", "/api/history?id=" + c.id).Json().at(0);
    EXPECT_EQ(e.contains("body_truncated"), c.bodyCut) << c.id;
    EXPECT_EQ(e.contains("response_body_truncated"), c.responseCut) << c.id;
    if (c.bodyCut) EXPECT_EQ(e["body_truncated"], true);
    if (c.responseCut) EXPECT_EQ(e["response_body_truncated"], true);
    // The flag is added beside the text. response_body itself, marker included, comes back
    // unchanged.
    EXPECT_TRUE(e["response_body"] == c.responseBody) << c.id;
  }
  // Summary entries carry neither flag.
  for (const auto& e : call("GET", "/api/history?summary=true").Json()) {
    EXPECT_FALSE(e.contains("body_truncated") || e.contains("response_body_truncated")) << e["id"];
  }
}

TEST_F(httpapiEnvHistory, HistoryDeleteAndClear) {
  history("a", "local-default", "a", "GET", "http://127.0.0.1:1/a", 1);
  history("b", "local-default", "b", "GET", "http://127.0.0.1:1/b", 2);
  history("c", "ws2", "c", "GET", "http://127.0.0.1:1/c", 3);
  // Deleting the same id again gives the same answer, with no "not found" error.
  EXPECT_EQ(call("DELETE", "/api/history/a").Json(), (J{{"id", "a"}, {"status", "deleted"}}));
  EXPECT_EQ(call("DELETE", "/api/history/a").Json(), (J{{"id", "a"}, {"status", "deleted"}}));
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM request_history WHERE id = 'a'"), 0);
  // Without workspace_id only local-default is cleared, so the ws2 row survives.
  EXPECT_EQ(call("DELETE", "/api/history").Json(), (J{{"status", "cleared"}, {"workspace_id", "local-default"}}));
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM request_history"), 1);
  EXPECT_EQ(historyIds("?workspace_id=ws2"), std::vector<std::string>{"c"});
  // An empty workspace_id clears nothing yet still answers cleared, echoing the empty key.
  EXPECT_EQ(call("DELETE", "/api/history?workspace_id=").Json(), (J{{"status", "cleared"}, {"workspace_id", ""}}));
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM request_history"), 1);
  EXPECT_EQ(call("DELETE", "/api/history?workspace_id=ws2").Json()["workspace_id"], "ws2");
  EXPECT_EQ(db_->Count("SELECT COUNT(*) FROM request_history"), 0);
}

TEST_F(httpapiEnvHistory, InvalidUtf8InStoredTextIsReplacedNotAFailure) {
  // A response cut in the middle of a character, and a binary one.
  history("cut", "local-default", std::string("caf\xC3"), "GET", "http://127.0.0.1:1/cut", 2,
          std::string("{\"v\":\"\xE2\x82\"}"));
  // The name is cut partway through a character, and the response bodies hold a cut sequence and
  // stray binary bytes.
  history("bin", "local-default", "bin", "GET", "http://127.0.0.1:1/bin", 1,
          std::string("\x89PNG\r\n\x1A\n\xFF\xD8", 10));
  auto r = call("GET", "/api/history");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.Json();
  // The stored bytes are not valid UTF-8, yet the answer must still parse as JSON.
  ASSERT_FALSE(j.is_discarded()) << "the answer must be valid JSON";
  ASSERT_EQ(j.size(), 2u);
  // Each incomplete or stray sequence becomes the expected replacement bytes. The cut sequence
  // yields one replacement, while the two stray bytes at the end of the binary body yield one
  // each.
  EXPECT_EQ(j[0]["name"], "caf\xEF\xBF\xBD");
  EXPECT_EQ(j[0]["response_body"], "{\"v\":\"\xEF\xBF\xBD\"}");
  EXPECT_EQ(j[1]["response_body"], "\xEF\xBF\xBDPNG\r\n\x1A\n\xEF\xBF\xBD\xEF\xBF\xBD");
  // The same holds for the other lists.
  db_->Exec(
      "INSERT INTO environments (id, workspace_id, name, variables, created_at, updated_at) VALUES "
      "('bad', 'local-default', CAST(X'41FF42' AS TEXT), '[]', 1, 1)");
  // The name is cast from a blob with one invalid byte between "A" and "B", written straight into
  // the table.
  auto envs = call("GET", "/api/environments");
  ASSERT_EQ(envs.status, 200);
  EXPECT_NE(envs.body.find("A\xEF\xBF\xBD"
                           "B"),
            std::string::npos)
      << envs.body;
}

TEST_F(httpapiEnvHistory, StorageFailuresAnswer500WithTheCause) {
  // Renaming the table away makes every history statement fail inside SQLite.
  db_->Exec("ALTER TABLE request_history RENAME TO request_history_away");
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{{"GET", "/api/history"},
                                                                                       {"GET", "/api/history?search=x"},
                                                                                       {"DELETE", "/api/history/x"},
                                                                                       {"DELETE", "/api/history"}}) {
    auto r = call(method, target);
    EXPECT_EQ(r.status, 500) << method << " " << target;
    // The answer is 500 with SQLite's own message, for reads, searches and deletes alike.
    EXPECT_EQ(r.Json()["error"], "no such table: request_history") << r.body;
  }
  db_->Exec("ALTER TABLE request_history_away RENAME TO request_history");
  // Renaming the table back restores normal answers, so the engine keeps no broken state after the
  // failure.
  EXPECT_EQ(call("GET", "/api/history").status, 200);

  db_->Exec("ALTER TABLE environments RENAME TO environments_away");
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/environments"}, {"DELETE", "/api/environments/x"}, {"POST", "/api/environments/x/activate"}}) {
    auto r = call(method, target);
    EXPECT_EQ(r.status, 500) << method << " " << target;
    EXPECT_EQ(r.Json()["error"], "no such table: environments") << r.body;
  }
  auto r = call("POST", "/api/environments", {{"name", "n"}});
  // Saving also fails with 500 while the table is missing; only the status is checked.
  EXPECT_EQ(r.status, 500);
  db_->Exec("ALTER TABLE environments_away RENAME TO environments");
  EXPECT_EQ(call("GET", "/api/environments").status, 200);
}

}  // namespace
