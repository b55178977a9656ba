// The real engine binary syncing against our fake remote team server.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "sqlite/local_db.hpp"
#include "support/engine_process.hpp"
#include "support/fake_remote.hpp"
#include "support/http_client.hpp"
#include "util/ids.hpp"

using namespace ombrix;
using namespace ombrix::testing;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPush = "/api/v1/sync/push";
constexpr const char* kPull = "/api/v1/sync/pull";

class syncerEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = EngineProcess::Start();
    ASSERT_TRUE(engine_);
    auto opened = sqlite::LocalDB::Connect(engine_->DbPath());
    ASSERT_TRUE(opened.has_value());
    db_ = *opened;
    // Start from empty tables so every pushed row is one a test wrote.
    ASSERT_TRUE(db_->Exec("DELETE FROM environments").has_value());
  }

  HttpResponse configure(const std::string& mode, const std::string& url, const std::string& token = "tok",
                         const std::string& ws = "local-default") {
    return HttpPost(engine_->Port(), "/api/config/sync",
                    json{{"mode", mode}, {"server_url", url}, {"auth_token", token}, {"workspace_id", ws}});
  }
  HttpResponse syncNow() { return HttpPost(engine_->Port(), "/api/sync/now", json::object()); }
  HttpResponse resolve(const std::string& strategy) {
    return HttpPost(engine_->Port(), "/api/sync/resolve", json{{"strategy", strategy}});
  }

  void addCollection(const std::string& id, const std::string& name, int64_t updatedAt, int64_t version = 0,
                     const std::string& visibility = "team") {
    ASSERT_TRUE(
        db_->Exec("INSERT INTO collections (id, workspace_id, name, visibility, version, created_at, updated_at) "
                  "VALUES (?, 'local-default', ?, ?, ?, ?, ?)",
                  {id, name, visibility, version, updatedAt, updatedAt})
            .has_value());
  }
  void addRequest(const std::string& id, const std::string& name, int64_t updatedAt, int64_t version = 0,
                  std::optional<std::string> collection = std::nullopt) {
    ASSERT_TRUE(
        db_->Exec("INSERT INTO requests (id, workspace_id, collection_id, name, method, url, version, created_at, "
                  "updated_at) VALUES (?, 'local-default', ?, ?, 'GET', 'http://127.0.0.1:9/x', ?, ?, ?)",
                  {id, collection, name, version, updatedAt, updatedAt})
            .has_value());
  }
  void addEnvironment(const std::string& id, const std::string& name, int64_t updatedAt, int active = 1) {
    ASSERT_TRUE(
        db_->Exec("INSERT INTO environments (id, workspace_id, name, variables, is_active, created_at, updated_at) "
                  "VALUES (?, 'local-default', ?, '[]', ?, ?, ?)",
                  {id, name, active, updatedAt, updatedAt})
            .has_value());
  }
  sqlite::Row row(const std::string& sql, const std::string& id) {
    auto r = db_->QueryRow(sql, {id});
    EXPECT_TRUE(r.has_value() && r->has_value()) << sql << " " << id;
    return r && *r ? **r : sqlite::Row{};
  }

  static json requestItem(const std::string& id, const std::string& name, int64_t updatedAt, int64_t version) {
    return json{{"id", id},
                {"workspace_id", "local-default"},
                {"name", name},
                {"method", "POST"},
                {"url", "http://127.0.0.1:9/server"},
                {"headers", "{}"},
                {"params", "{}"},
                {"body_type", "none"},
                {"body", ""},
                {"auth", R"({"type":"none"})"},
                {"test_script", ""},
                {"settings", "{}"},
                {"sort_order", 0},
                {"created_by", "someone"},
                {"created_at", 1},
                {"updated_at", updatedAt},
                {"version", version}};
  }

  FakeRemote remote_;
  std::unique_ptr<EngineProcess> engine_;
  std::shared_ptr<sqlite::LocalDB> db_;
};

TEST_F(syncerEngine, ConfigurationIsKeptWithoutEverShowingTheToken) {
  auto fresh = HttpGet(engine_->Port(), "/api/config/sync");
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.Json(), (json{{"mode", "local"}, {"server_url", ""}, {"workspace_id", ""}}));

  auto set = configure("cloud", "http://alice:pw-secret@127.0.0.1:1/", "tok-SECRET");
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.Json()["status"], "updated");
  EXPECT_EQ(set.Json()["config"], (json{{"mode", "cloud"},
                                        {"server_url", "http://alice:pw-secret@127.0.0.1:1/"},
                                        {"workspace_id", "local-default"}}));
  EXPECT_EQ(set.body.find("tok-SECRET"), std::string::npos);
  auto after = HttpGet(engine_->Port(), "/api/config/sync");
  EXPECT_FALSE(after.Json().contains("auth_token"));

  // A wrong type is refused and leaves the configuration as it was.
  auto bad = HttpDo(engine_->Port(), "POST", "/api/config/sync", R"({"mode": 5})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.Json().contains("error"));
  for (const char* body : {"", "not json"}) {
    EXPECT_EQ(HttpDo(engine_->Port(), "POST", "/api/config/sync", body).status, 400) << body;
  }
  EXPECT_EQ(HttpGet(engine_->Port(), "/api/config/sync").Json()["mode"], "cloud");

  // Every key missing: all four become empty.
  auto empty = HttpPost(engine_->Port(), "/api/config/sync", json::object());
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.Json()["config"], (json{{"mode", ""}, {"server_url", ""}, {"workspace_id", ""}}));

  std::string log = engine_->Stderr();
  EXPECT_NE(log.find("[syncer] Config updated: Mode=cloud, ServerURL=http://127.0.0.1:1/, Workspace=local-default"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("tok-SECRET"), std::string::npos);
  EXPECT_EQ(log.find("pw-secret"), std::string::npos);
}

TEST_F(syncerEngine, UserInformationNeverReachesTheLog) {
  struct Case {
    std::string url, logged;
  };
  for (const Case& c : {Case{"https://dave:hunter2@team.example.com/base", "https://team.example.com/base"},
                        Case{"erin:hunter2@team.example.com:8443/x@y", "team.example.com:8443/x@y"},
                        Case{"hunter2-free.example.com/a@b", "hunter2-free.example.com/a@b"}}) {
    ASSERT_EQ(configure("local", c.url, "tok").status, 200);
    EXPECT_EQ(HttpGet(engine_->Port(), "/api/config/sync").Json()["server_url"], c.url) << "stored as sent";
    std::string log = engine_->Stderr();
    EXPECT_NE(log.find("ServerURL=" + c.logged + ", Workspace="), std::string::npos) << log;
  }
  std::string log = engine_->Stderr();
  EXPECT_EQ(log.find("hunter2@"), std::string::npos) << log;
  EXPECT_EQ(log.find(":hunter2"), std::string::npos) << log;
}

TEST_F(syncerEngine, SyncOffSendsNothing) {
  addRequest("r1", "one", 1000);
  struct Case {
    std::string mode, url, ws;
  };
  for (const Case& c : {Case{"local", remote_.URL(), "local-default"}, Case{"cloud", remote_.URL(), ""},
                        Case{"cloud", "", "local-default"}}) {
    SCOPED_TRACE(c.mode + " " + c.url + " " + c.ws);
    ASSERT_EQ(configure(c.mode, c.url, "tok", c.ws).status, 200);
    auto s = syncNow();
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.Json(), (json{{"status", "sync_completed"}}));
    for (const char* strategy : {"mine", "server", "whatever"}) {
      auto r = resolve(strategy);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.Json(), (json{{"status", "resolved"}, {"strategy", strategy}}));
    }
    auto st = HttpGet(engine_->Port(), "/api/remote/status");
    EXPECT_EQ(st.status, 200);
    EXPECT_EQ(st.Json(), (json{{"has_updates", false}}));
    EXPECT_EQ(HttpGet(engine_->Port(), "/api/sync/conflicts").Json(), (json{{"conflicts", json::array()}}));
  }
  EXPECT_TRUE(remote_.Requests().empty());
}

TEST_F(syncerEngine, PushThenPullRecordsServerVersions) {
  addCollection("c1", "Folder", 1000, 0, "");
  addRequest("r1", "Get one", 1100, 0, "c1");
  addEnvironment("e1", "Dev", 1200);
  ASSERT_EQ(configure("cloud", remote_.URL(), "tok-1").status, 200);

  const int64_t beforeFirstSync = util::NowMillis();
  auto s = syncNow();
  const int64_t afterFirstSync = util::NowMillis();
  ASSERT_EQ(s.status, 200) << s.body;
  ASSERT_EQ(remote_.Count(kPush), 1u);
  auto push = remote_.Requests(kPush)[0];
  EXPECT_EQ(push.method, "POST");
  EXPECT_EQ(push.Header("Authorization").value_or(""), "Bearer tok-1");
  EXPECT_NE(push.Header("Content-Type").value_or("").find("application/json"), std::string::npos);
  json body = push.Json();
  EXPECT_EQ(body["workspace_id"], "local-default");
  ASSERT_EQ(body["collections"].size(), 1u);
  json col = body["collections"][0];
  // NULL columns have no key; an empty visibility goes out as "team".
  EXPECT_EQ(col, (json{{"id", "c1"},
                       {"workspace_id", "local-default"},
                       {"name", "Folder"},
                       {"sort_order", 0},
                       {"created_by", "local-user"},
                       {"visibility", "team"},
                       {"created_at", 1000},
                       {"updated_at", 1000},
                       {"base_version", 0}}));
  json req = body["requests"][0];
  EXPECT_EQ(req["collection_id"], "c1");
  EXPECT_EQ(req["base_version"], 0);
  EXPECT_FALSE(req.contains("version"));
  EXPECT_FALSE(req.contains("pre_request_script"));
  EXPECT_FALSE(req.contains("is_favorite"));
  EXPECT_FALSE(req.contains("deleted_at"));
  for (const char* key : {"id", "workspace_id", "name", "method", "url", "headers", "params", "body_type", "body",
                          "auth", "test_script", "settings", "sort_order", "created_by", "created_at", "updated_at"}) {
    EXPECT_TRUE(req.contains(key)) << key;
  }
  EXPECT_TRUE(body["environments"][0]["is_active"].is_number_integer());
  EXPECT_EQ(body["environments"][0]["is_active"], 1);
  EXPECT_EQ(body["environments"][0]["variables"], "[]");

  // The pull follows the push, from 0 on the first sync.
  ASSERT_EQ(remote_.Count(kPull), 1u);
  auto pull = remote_.Requests(kPull)[0];
  EXPECT_EQ(pull.method, "GET");
  EXPECT_EQ(pull.QueryValue("workspace_id").value_or(""), "local-default");
  EXPECT_EQ(pull.QueryValue("since").value_or(""), "0");
  EXPECT_EQ(pull.Header("Authorization").value_or(""), "Bearer tok-1");

  EXPECT_EQ(row("SELECT version FROM collections WHERE id = ?", "c1").Int(0), 1);
  EXPECT_EQ(row("SELECT version FROM requests WHERE id = ?", "r1").Int(0), 1);
  EXPECT_EQ(row("SELECT version FROM environments WHERE id = ?", "e1").Int(0), 1);
  // Recording versions does not mark rows as changed.
  EXPECT_EQ(row("SELECT updated_at FROM requests WHERE id = ?", "r1").Int(0), 1100);

  // Nothing changed: no push; the pull asks from the last sync on.
  ASSERT_EQ(syncNow().status, 200);
  EXPECT_EQ(remote_.Count(kPush), 1u);
  ASSERT_EQ(remote_.Count(kPull), 2u);
  // The last sync's time: taken while the first sync ran, not a row's time.
  int64_t since = std::stoll(remote_.Requests(kPull)[1].QueryValue("since").value_or("0"));
  EXPECT_GE(since, beforeFirstSync - 1);  // the watermark sits 1 ms before the sync's start
  EXPECT_LE(since, afterFirstSync);

  // Another client changed r1 and added r2 on the server: both arrive.
  int64_t later = util::NowMillis() + 5000;
  remote_.Put("requests", requestItem("r1", "Renamed elsewhere", later, 2));
  remote_.Put("requests", requestItem("r2", "New elsewhere", later, 1));
  ASSERT_EQ(syncNow().status, 200);
  auto r1 = row("SELECT name, method, version, created_by, collection_id FROM requests WHERE id = ?", "r1");
  EXPECT_EQ(r1.Text(0), "Renamed elsewhere");
  EXPECT_EQ(r1.Text(1), "POST");
  EXPECT_EQ(r1.Int(2), 2);
  EXPECT_EQ(r1.Text(3), "local-user") << "created_by of an existing row never changes";
  EXPECT_FALSE(r1.OptText(4).has_value()) << "a pulled request without collection_id lands at the top";
  auto r2 = row("SELECT name, version, created_by, pre_request_script, is_favorite FROM requests WHERE id = ?", "r2");
  EXPECT_EQ(r2.Text(0), "New elsewhere");
  EXPECT_EQ(r2.Int(1), 1);
  EXPECT_EQ(r2.Text(2), "someone");
  EXPECT_EQ(r2.Text(3), "");
  EXPECT_EQ(r2.Int(4), 0);
}

TEST_F(syncerEngine, EmptyTokenAndEmptyModeStillSync) {
  addRequest("r1", "one", 1000);
  ASSERT_EQ(configure("", remote_.URL(), "").status, 200);
  ASSERT_EQ(syncNow().status, 200);
  ASSERT_EQ(remote_.Count(kPush), 1u);
  // "Bearer " with nothing after it (the parser trims the blank).
  auto auth = remote_.Requests(kPush)[0].Header("Authorization");
  ASSERT_TRUE(auth.has_value());
  EXPECT_EQ(*auth, "Bearer");
}

TEST_F(syncerEngine, ConflictListedThenResolvedWithMine) {
  addRequest("r1", "Mine", 1000, 1);
  addRequest("r2", "Also mine", 1000, 0);
  remote_.Put("requests", requestItem("r1", "Theirs", 900, 3));
  ASSERT_EQ(configure("cloud", remote_.URL()).status, 200);

  auto s = syncNow();
  ASSERT_EQ(s.status, 409) << s.body;
  json want =
      json::array({{{"kind", "request"}, {"id", "r1"}, {"name", "Mine"}, {"base_version", 1}, {"server_version", 3}}});
  EXPECT_EQ(s.Json(), (json{{"error", "conflict"}, {"conflicts", want}}));
  EXPECT_EQ(remote_.Count(kPull), 0u) << "a refused push ends the sync";
  EXPECT_EQ(HttpGet(engine_->Port(), "/api/sync/conflicts").Json(), (json{{"conflicts", want}}));

  auto r = resolve("mine");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json(), (json{{"status", "resolved"}, {"strategy", "mine"}}));
  ASSERT_EQ(remote_.Count(kPush), 2u);
  json pushed = remote_.Requests(kPush)[1].Json()["requests"];
  for (const auto& item : pushed) {
    if (item["id"] == "r1") {
      EXPECT_EQ(item["base_version"], 3) << "the server's version accepted by mine";
    } else {
      EXPECT_EQ(item["base_version"], 0);
    }
  }
  EXPECT_EQ(remote_.Count(kPull), 1u);
  EXPECT_EQ(HttpGet(engine_->Port(), "/api/sync/conflicts").Json(), (json{{"conflicts", json::array()}}));
  EXPECT_EQ(remote_.Get("requests", "r1").value()["name"], "Mine");
  EXPECT_EQ(row("SELECT version, name FROM requests WHERE id = ?", "r1").Int(0), 4);

  // The accepted push emptied the acknowledged versions: the next push sends the row's own.
  ASSERT_TRUE(
      db_->Exec("UPDATE requests SET name = 'Mine again', updated_at = ? WHERE id = 'r1'", {util::NowMillis() + 10})
          .has_value());
  ASSERT_EQ(syncNow().status, 200);
  json last = remote_.Requests(kPush).back().Json()["requests"];
  bool seen = false;
  for (const auto& item : last) {
    if (item["id"] != "r1") continue;
    seen = true;
    EXPECT_EQ(item["base_version"], 4);
  }
  EXPECT_TRUE(seen);
}

TEST_F(syncerEngine, NothingToPushClearsTheConflictsAndOnlyChangedKindsAreSent) {
  addCollection("c1", "Mine c1", 1000, 0);
  addRequest("r1", "Mine r1", 1000, 1);
  remote_.Put(
      "collections",
      json{
          {"id", "c1"}, {"workspace_id", "local-default"}, {"name", "Theirs c1"}, {"updated_at", 900}, {"version", 2}});
  remote_.Put("requests", requestItem("r1", "Theirs r1", 900, 3));
  ASSERT_EQ(configure("cloud", remote_.URL()).status, 200);

  auto s = syncNow();
  ASSERT_EQ(s.status, 409) << s.body;
  json want = json::array(
      {{{"kind", "collection"}, {"id", "c1"}, {"name", "Mine c1"}, {"base_version", 0}, {"server_version", 2}},
       {{"kind", "request"}, {"id", "r1"}, {"name", "Mine r1"}, {"base_version", 1}, {"server_version", 3}}});
  EXPECT_EQ(s.Json(), (json{{"error", "conflict"}, {"conflicts", want}}));
  EXPECT_EQ(HttpGet(engine_->Port(), "/api/sync/conflicts").Json(), (json{{"conflicts", want}}));

  // The conflicting rows are gone locally: nothing to push, and the stored conflicts go too.
  ASSERT_TRUE(db_->Exec("DELETE FROM requests").has_value());
  ASSERT_TRUE(db_->Exec("DELETE FROM collections").has_value());
  ASSERT_EQ(syncNow().status, 200);
  EXPECT_EQ(remote_.Count(kPush), 1u) << "no push without a changed row";
  EXPECT_EQ(HttpGet(engine_->Port(), "/api/sync/conflicts").Json(), (json{{"conflicts", json::array()}}));

  // Only an environment changed: the other two kinds go out as null.
  addEnvironment("e1", "Dev", util::NowMillis() + 10000, 1);
  ASSERT_EQ(syncNow().status, 200);
  ASSERT_EQ(remote_.Count(kPush), 2u);
  json body = remote_.Requests(kPush)[1].Json();
  EXPECT_TRUE(body["collections"].is_null()) << body.dump();
  EXPECT_TRUE(body["requests"].is_null()) << body.dump();
  ASSERT_EQ(body["environments"].size(), 1u);
  EXPECT_EQ(body["environments"][0]["id"], "e1");
  EXPECT_TRUE(body["environments"][0]["is_active"].is_number_integer());
  EXPECT_EQ(body["environments"][0]["is_active"], 1);
}

TEST_F(syncerEngine, ResolveWithServerOverwritesOnlyTheConflictingRows) {
  int64_t now = util::NowMillis();
  addRequest("r1", "Local newer", now, 1);
  addRequest("r2", "Local r2 newer", now, 1);
  remote_.Put("requests", requestItem("r1", "Server r1", now - 5000, 3));
  remote_.Put("requests", requestItem("r2", "Server r2 older", now - 5000, 1));
  ASSERT_EQ(configure("cloud", remote_.URL()).status, 200);
  ASSERT_EQ(syncNow().status, 409);

  auto r = resolve("server");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(remote_.Count(kPush), 1u) << "server resolution pushes nothing";
  ASSERT_EQ(remote_.Count(kPull), 1u);
  EXPECT_EQ(remote_.Requests(kPull)[0].QueryValue("since").value_or(""), "0");
  auto r1 = row("SELECT name, version FROM requests WHERE id = ?", "r1");
  EXPECT_EQ(r1.Text(0), "Server r1") << "overwritten although the local copy is newer";
  EXPECT_EQ(r1.Int(1), 3);
  auto r2 = row("SELECT name, version FROM requests WHERE id = ?", "r2");
  EXPECT_EQ(r2.Text(0), "Local r2 newer") << "not in conflict and older on the server";
  EXPECT_EQ(r2.Int(1), 1);
  EXPECT_EQ(HttpGet(engine_->Port(), "/api/sync/conflicts").Json()["conflicts"], json::array());

  // With no stored conflicts, every pulled record overwrites, and the last-sync time moved on.
  ASSERT_EQ(resolve("server").status, 200);
  EXPECT_EQ(row("SELECT name FROM requests WHERE id = ?", "r2").Text(0), "Server r2 older");
  ASSERT_EQ(HttpGet(engine_->Port(), "/api/remote/status").status, 200);
  int64_t since = std::stoll(remote_.Requests(kPull).back().QueryValue("since").value_or("0"));
  EXPECT_GE(since, now - 10);
}

TEST_F(syncerEngine, UnknownStrategyAndBadBodies) {
  ASSERT_EQ(configure("cloud", remote_.URL()).status, 200);
  auto r = resolve("Mine");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Json(), (json{{"error", "unknown resolve strategy \"Mine\""}}));
  auto q = resolve("a\"b\n");
  EXPECT_EQ(q.Json()["error"], "unknown resolve strategy \"a\\\"b\\n\"");
  for (const char* body : {"", "{}", R"({"strategy": ""})", R"({"strategy": 3})"}) {
    auto b = HttpDo(engine_->Port(), "POST", "/api/sync/resolve", body);
    EXPECT_EQ(b.status, 400) << body;
    EXPECT_TRUE(b.Json().contains("error")) << body;
  }
  auto missing = HttpPost(engine_->Port(), "/api/sync/resolve", json::object());
  EXPECT_EQ(missing.Json()["error"],
            "Key: 'Strategy' Error:Field validation for 'Strategy' failed on the 'required' tag");
  EXPECT_TRUE(remote_.Requests().empty());
}

TEST_F(syncerEngine, SoftDeletionsArePushed) {
  addRequest("r1", "doomed", 1000);
  addCollection("c1", "doomed folder", 1000);
  ASSERT_EQ(configure("cloud", remote_.URL()).status, 200);
  ASSERT_EQ(syncNow().status, 200);
  ASSERT_EQ(remote_.Count(kPush), 1u);

  // A delete sets deleted_at only; updated_at keeps its old value.
  int64_t deletedAt = util::NowMillis() + 1000;
  ASSERT_TRUE(db_->Exec("UPDATE requests SET deleted_at = ? WHERE id = 'r1'", {deletedAt}).has_value());
  ASSERT_TRUE(db_->Exec("UPDATE collections SET deleted_at = ? WHERE id = 'c1'", {deletedAt}).has_value());
  ASSERT_EQ(syncNow().status, 200);
  ASSERT_EQ(remote_.Count(kPush), 2u);
  json body = remote_.Requests(kPush)[1].Json();
  ASSERT_EQ(body["requests"].size(), 1u);
  EXPECT_EQ(body["requests"][0]["deleted_at"], deletedAt);
  EXPECT_EQ(body["requests"][0]["updated_at"], 1000);
  EXPECT_EQ(body["collections"][0]["deleted_at"], deletedAt);
  EXPECT_TRUE(body["environments"].is_null());
  EXPECT_EQ(remote_.Get("requests", "r1").value()["deleted_at"], deletedAt);
}

TEST_F(syncerEngine, SavedAndDeletedThroughTheApiReachTheServer) {
  ASSERT_EQ(configure("cloud", remote_.URL()).status, 200);
  auto saved = HttpPost(engine_->Port(), "/api/requests",
                        json{{"id", "api-1"}, {"name", "Saved in the app"}, {"url", "http://127.0.0.1:9/a"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  ASSERT_EQ(syncNow().status, 200);
  ASSERT_EQ(remote_.Get("requests", "api-1").value()["name"], "Saved in the app");

  // Deleting sets deleted_at only; without looking at it the delete would never leave.
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(HttpDo(engine_->Port(), "DELETE", "/api/requests/api-1").status, 200);
  ASSERT_EQ(syncNow().status, 200);
  auto onServer = remote_.Get("requests", "api-1").value();
  EXPECT_TRUE(onServer["deleted_at"].is_number_integer()) << onServer.dump();
  EXPECT_EQ(onServer["version"], 2);
}

TEST_F(syncerEngine, RowSavedWhileASyncRunsGoesOutWithTheNextPush) {
  addRequest("r1", "first", 1000);
  ASSERT_EQ(configure("cloud", remote_.URL()).status, 200);
  remote_.Script(kPush, CannedAnswer{200, R"({"versions":[]})", "application/json", 1500});
  auto running = std::async(std::launch::async, [&] { return syncNow(); });
  ASSERT_TRUE(remote_.WaitForCount(kPush, 1, 60s));
  // Saved after the push read its rows, before the sync ends.
  addRequest("r2", "saved meanwhile", util::NowMillis());
  ASSERT_EQ(running.get().status, 200);

  ASSERT_EQ(syncNow().status, 200);
  ASSERT_EQ(remote_.Count(kPush), 2u);
  json reqs = remote_.Requests(kPush)[1].Json()["requests"];
  ASSERT_TRUE(reqs.is_array());
  bool found = false;
  for (const auto& item : reqs) found = found || item["id"] == "r2";
  EXPECT_TRUE(found) << reqs.dump();
}

TEST_F(syncerEngine, TwoSyncsRunOneAfterTheOther) {
  addRequest("r1", "one", 1000);
  ASSERT_EQ(configure("cloud", remote_.URL()).status, 200);
  remote_.Script(kPush, CannedAnswer{200, R"({"versions":[]})", "application/json", 1000});
  auto a = std::async(std::launch::async, [&] { return syncNow(); });
  ASSERT_TRUE(remote_.WaitForCount(kPush, 1, 60s));
  auto b = std::async(std::launch::async, [&] { return syncNow(); });
  EXPECT_EQ(a.get().status, 200);
  EXPECT_EQ(b.get().status, 200);
  // The second found nothing changed after the first: it pulled but did not push.
  // Only the sync calls: the engine's reachability probes may come in between on a slow machine.
  std::vector<std::string> order;
  for (const auto& r : remote_.Requests())
    if (r.path == kPush || r.path == kPull) order.push_back(r.path);
  EXPECT_EQ(order, (std::vector<std::string>{kPush, kPull, kPull}));
}

TEST_F(syncerEngine, AProbeWaitsForARunningSync) {
  addRequest("r1", "one", 1000);
  ASSERT_EQ(configure("cloud", remote_.URL()).status, 200);
  remote_.Script(kPush, CannedAnswer{200, R"({"versions":[]})", "application/json", 1000});
  auto sync = std::async(std::launch::async, [&] { return syncNow(); });
  ASSERT_TRUE(remote_.WaitForCount(kPush, 1, 60s));
  auto probe = HttpGet(engine_->Port(), "/api/remote/status");
  EXPECT_EQ(probe.status, 200);
  EXPECT_EQ(sync.get().status, 200);
  auto pulls = remote_.Requests(kPull);
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[0].QueryValue("since").value_or(""), "0") << "the sync's own pull";
  EXPECT_NE(pulls[1].QueryValue("since").value_or(""), "0") << "the probe ran after the sync ended";
}

TEST_F(syncerEngine, MineKeepsItsAcceptedVersionsWhenItsPushFails) {
  addRequest("r1", "Mine", 1000, 1);
  remote_.Put("requests", requestItem("r1", "Theirs", 900, 3));
  ASSERT_EQ(configure("cloud", remote_.URL()).status, 200);
  ASSERT_EQ(syncNow().status, 409);

  remote_.Script(kPush, CannedAnswer{502, "gateway down", "text/plain"});
  auto failed = resolve("mine");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.Json()["error"], "push failed with status 502: gateway down");
  EXPECT_EQ(HttpGet(engine_->Port(), "/api/sync/conflicts").Json()["conflicts"], json::array());

  // The next sync still sends the server's version that "mine" accepted.
  ASSERT_EQ(syncNow().status, 200);
  json last = remote_.Requests(kPush).back().Json();
  EXPECT_EQ(last["requests"][0]["base_version"], 3);
  EXPECT_EQ(remote_.Get("requests", "r1").value()["name"], "Mine");
}

TEST_F(syncerEngine, ServerFailuresAreReported) {
  ASSERT_EQ(configure("cloud", remote_.URL()).status, 200);
  struct Case {
    std::string name;
    std::string path;
    CannedAnswer answer;
    int status;
    std::string error;  // exact, or a prefix when it ends in "*"
  };
  const std::vector<Case> cases = {
      {"push 500 with a body",
       kPush,
       {500, "database on fire", "text/plain"},
       500,
       "push failed with status 500: database on fire"},
      {"push 403", kPush, {403, R"({"error":"no"})"}, 500, R"(push failed with status 403: {"error":"no"})"},
      {"pull 503", kPull, {503, "down"}, 500, "pull changes: pull failed with status 503"},
      {"pull not JSON", kPull, {200, "<html>oops</html>", "text/html"}, 500, "pull changes: *"},
      {"pull list of wrong type", kPull, {200, R"({"requests": "x"})"}, 500, "pull changes: *"},
      {"pull item of wrong type", kPull, {200, R"({"requests": [{"id": "r9", "name": 5}]})"}, 500, "pull changes: *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    addRequest("r-" + c.name, c.name, util::NowMillis() + 100000);  // always something to push
    remote_.Script(c.path, c.answer);
    auto s = syncNow();
    EXPECT_EQ(s.status, c.status);
    std::string err = s.Json().value("error", "");
    if (c.error.ends_with("*")) {
      EXPECT_TRUE(err.starts_with(c.error.substr(0, c.error.size() - 1))) << err;
      EXPECT_GT(err.size(), c.error.size()) << "carries the reader's message";
    } else {
      EXPECT_EQ(err, c.error);
    }
  }
  // An unreadable pull wrote nothing.
  auto none = db_->QueryRow("SELECT id FROM requests WHERE id = 'r9'");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(HttpGet(engine_->Port(), "/api/sync/conflicts").Json()["conflicts"], json::array());
}

TEST_F(syncerEngine, UnreadableAnswersThatStillSucceedOrConflict) {
  addRequest("r1", "one", 1000);
  ASSERT_EQ(configure("cloud", remote_.URL()).status, 200);

  // A 409 without a readable list: null conflicts in the answer, none stored.
  for (const char* body : {"not json", R"({"conflicts": null})", R"({"conflicts": [{"id": 5}]})"}) {
    SCOPED_TRACE(body);
    remote_.Script(kPush, CannedAnswer{409, body});
    auto s = syncNow();
    EXPECT_EQ(s.status, 409);
    EXPECT_EQ(s.Json(), (json{{"error", "conflict"}, {"conflicts", nullptr}}));
    EXPECT_EQ(HttpGet(engine_->Port(), "/api/sync/conflicts").Json(), (json{{"conflicts", json::array()}}));
  }

  // An accepted push whose body cannot be read records nothing and succeeds; null pull lists are empty.
  remote_.Script(kPush, CannedAnswer{200, "<ok/>", "text/xml"});
  remote_.Script(kPull, CannedAnswer{200, R"({"collections": null, "requests": null})"});
  EXPECT_EQ(syncNow().status, 200);
  EXPECT_EQ(row("SELECT version FROM requests WHERE id = ?", "r1").Int(0), 0);

  // Entries of unknown kinds are skipped, the others recorded.
  ASSERT_TRUE(db_->Exec("UPDATE requests SET updated_at = ? WHERE id = 'r1'", {util::NowMillis() + 10000}).has_value());
  remote_.Script(
      kPush,
      CannedAnswer{
          200, R"({"versions":[{"kind":"widget","id":"r1","version":9},{"kind":"request","id":"r1","version":5}]})"});
  remote_.Script(kPull, CannedAnswer{200, "null"});
  EXPECT_EQ(syncNow().status, 200);
  EXPECT_EQ(row("SELECT version FROM requests WHERE id = ?", "r1").Int(0), 5);
}

TEST_F(syncerEngine, DeeplyNestedAnswersAreReadAsUnreadable) {
  // 60,000 levels: walking or copying such a value recursively runs a thread out of stack.
  std::string deep;
  for (int i = 0; i < 60'000; ++i) deep += R"({"a":)";
  deep += "1" + std::string(60'000, '}');
  // An entry of the right shape whose member is that value: readers copy entries to read them.
  const std::string entry = R"({"kind":"request","id":"x","name":)" + deep + "}";
  const std::string tooDeep = "json: nested deeper than 512 levels";
  ASSERT_EQ(configure("cloud", remote_.URL()).status, 200);

  addRequest("r1", "one", util::NowMillis() + 100000);
  remote_.Script(kPush, CannedAnswer{200, R"({"versions":[]})"});
  remote_.Script(kPull, CannedAnswer{200, R"({"requests":[)" + entry + "]}"});
  auto pulled = syncNow();
  EXPECT_EQ(pulled.status, 500);
  EXPECT_EQ(pulled.Json().value("error", ""), "pull changes: " + tooDeep);

  addRequest("r2", "two", util::NowMillis() + 100000);
  remote_.Script(kPush, CannedAnswer{409, R"({"conflicts":[)" + entry + "]}"});
  auto conflicted = syncNow();
  EXPECT_EQ(conflicted.status, 409);
  EXPECT_EQ(conflicted.Json(), (json{{"error", "conflict"}, {"conflicts", nullptr}}));

  addRequest("r3", "three", util::NowMillis() + 100000);
  remote_.Script(kPush,
                 CannedAnswer{200, R"({"versions":[)" + entry + R"(,{"kind":"request","id":"r3","version":4}]})"});
  remote_.Script(kPull, CannedAnswer{200, "null"});
  EXPECT_EQ(syncNow().status, 200);
  EXPECT_EQ(row("SELECT version FROM requests WHERE id = ?", "r3").Int(0), 0) << "an unreadable answer records nothing";

  remote_.Script(kPull, CannedAnswer{200, R"({"requests":)" + deep + "}"});
  auto probe = HttpGet(engine_->Port(), "/api/remote/status");
  EXPECT_EQ(probe.status, 200);
  EXPECT_EQ(probe.Json(), (json{{"error", tooDeep}, {"has_updates", false}}));
  EXPECT_EQ(HttpGet(engine_->Port(), "/health").status, 200) << engine_->Stderr();
}

TEST_F(syncerEngine, PullAppliesNewerWinsRules) {
  addCollection("c1", "Local folder", 5000, 1);
  addRequest("same", "Local same", 5000, 1);
  addRequest("older", "Local newer", 5000, 1);
  ASSERT_EQ(configure("cloud", remote_.URL()).status, 200);
  json pull = {{"collections", json::array({{{"id", "c1"},
                                             {"workspace_id", "local-default"},
                                             {"name", "Server folder"},
                                             {"description", nullptr},
                                             {"visibility", ""},
                                             {"created_at", 1},
                                             {"updated_at", 6000},
                                             {"version", 7},
                                             {"deleted_at", 6000}},
                                            {{"id", "c2"},
                                             {"workspace_id", "local-default"},
                                             {"name", "New folder"},
                                             {"updated_at", 10},
                                             {"version", 2}}})},
               {"requests", json::array({requestItem("same", "Server same", 5000, 4),
                                         requestItem("older", "Server older", 4000, 6)})},
               {"environments", json::array({{{"id", "e9"},
                                              {"workspace_id", "local-default"},
                                              {"name", "Pulled"},
                                              {"variables", "[]"},
                                              {"is_active", 1},
                                              {"updated_at", 10},
                                              {"version", 1}}})},
               {"unknown_key", 1}};
  remote_.Script(kPush, CannedAnswer{200, R"({"versions":[]})"});
  remote_.Script(kPull, CannedAnswer{200, pull.dump()});
  auto s = syncNow();
  ASSERT_EQ(s.status, 200) << s.body;

  auto c1 = row("SELECT name, description, visibility, version, deleted_at FROM collections WHERE id = ?", "c1");
  EXPECT_EQ(c1.Text(0), "Server folder");
  EXPECT_FALSE(c1.OptText(1).has_value());
  EXPECT_EQ(c1.Text(2), "team");
  EXPECT_EQ(c1.Int(3), 7);
  EXPECT_EQ(c1.Int(4), 6000) << "a newer item carries the deletion";
  auto c2 =
      row("SELECT name, visibility, parent_id, description, created_by, version FROM collections WHERE id = ?", "c2");
  EXPECT_EQ(c2.Text(0), "New folder");
  EXPECT_EQ(c2.Text(1), "team");
  EXPECT_FALSE(c2.OptText(2).has_value());
  EXPECT_FALSE(c2.OptText(3).has_value());
  EXPECT_EQ(c2.Text(4), "");
  EXPECT_EQ(c2.Int(5), 2);
  auto same = row("SELECT name, version FROM requests WHERE id = ?", "same");
  EXPECT_EQ(same.Text(0), "Local same") << "equal updated_at keeps the local content";
  EXPECT_EQ(same.Int(1), 4) << "but takes the server's version";
  auto older = row("SELECT name, version FROM requests WHERE id = ?", "older");
  EXPECT_EQ(older.Text(0), "Local newer");
  EXPECT_EQ(older.Int(1), 6);
  EXPECT_EQ(row("SELECT is_active FROM environments WHERE id = ?", "e9").Int(0), 1);
}

TEST_F(syncerEngine, RemoteStatusProbe) {
  ASSERT_EQ(configure("cloud", remote_.URL(), "probe-tok").status, 200);
  auto status = [&] { return HttpGet(engine_->Port(), "/api/remote/status"); };

  auto empty = status();
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.Json(), (json{{"has_updates", false}}));
  ASSERT_EQ(remote_.Count(kPull), 1u);
  auto probe = remote_.Requests(kPull)[0];
  EXPECT_EQ(probe.QueryValue("since").value_or(""), "0");
  EXPECT_EQ(probe.Header("Authorization").value_or(""), "Bearer probe-tok");

  remote_.Put("environments", json{{"id", "e1"}, {"updated_at", 50}, {"version", 1}});
  EXPECT_EQ(status().Json(), (json{{"has_updates", true}}));
  auto before = db_->QueryRow("SELECT id FROM environments WHERE id = 'e1'");
  EXPECT_FALSE(before->has_value()) << "the probe writes nothing";

  struct Case {
    CannedAnswer answer;
    std::string error;
  };
  for (const Case& c :
       {Case{{503, "busy"}, "remote status check failed with status 503"}, Case{{200, R"({"requests":[1,2]})"}, ""},
        Case{{200, "nope"}, "*"}, Case{{200, R"({"collections": 7})"}, "*"}}) {
    remote_.Script(kPull, c.answer);
    auto s = status();
    EXPECT_EQ(s.status, 200);
    if (c.error.empty()) {
      EXPECT_EQ(s.Json(), (json{{"has_updates", true}}));
    } else {
      EXPECT_EQ(s.Json()["has_updates"], false);
      if (c.error != "*") {
        EXPECT_EQ(s.Json()["error"], c.error);
      } else {
        EXPECT_FALSE(s.Json().value("error", "").empty()) << s.body;
      }
    }
  }

  // An unreachable server.
  int dead = FreePort();
  ASSERT_EQ(configure("cloud", "http://127.0.0.1:" + std::to_string(dead)).status, 200);
  auto down = status();
  EXPECT_EQ(down.status, 200);
  EXPECT_EQ(down.Json()["has_updates"], false);
  EXPECT_FALSE(down.Json().value("error", "").empty());
}

TEST_F(syncerEngine, WorkspaceIdIsEscapedAndTrailingSlashKept) {
  addRequest("r1", "one", 1000);
  ASSERT_TRUE(db_->Exec("UPDATE requests SET workspace_id = 'team a&b=c' WHERE id = 'r1'").has_value());
  ASSERT_EQ(configure("cloud", remote_.URL(), "tok", "team a&b=c").status, 200);
  ASSERT_EQ(HttpGet(engine_->Port(), "/api/remote/status").status, 200);
  ASSERT_EQ(syncNow().status, 200);
  for (const auto& r : remote_.Requests(kPull)) {
    EXPECT_EQ(r.query.substr(0, r.query.find("&since")), "workspace_id=team+a%26b%3Dc");
    EXPECT_EQ(r.QueryValue("workspace_id").value_or(""), "team a&b=c");
  }
  EXPECT_EQ(remote_.Requests(kPush).at(0).Json()["workspace_id"], "team a&b=c");

  // The stored URL is used as it is: a trailing "/" doubles the one before "api".
  ASSERT_EQ(configure("cloud", remote_.URL() + "/").status, 200);
  ASSERT_TRUE(
      db_->Exec("UPDATE requests SET workspace_id = 'local-default', updated_at = ?", {util::NowMillis() + 10000})
          .has_value());
  auto s = syncNow();
  EXPECT_EQ(s.status, 500);
  EXPECT_TRUE(s.Json().value("error", "").starts_with("push failed with status 404: ")) << s.body;
  EXPECT_EQ(remote_.Requests().back().target, "//api/v1/sync/push");
}

TEST_F(syncerEngine, AnswersOverOneHundredMebibytesAreRefused) {
  ASSERT_EQ(configure("cloud", remote_.URL()).status, 200);
  std::string huge = R"({"requests":[], "pad":")" + std::string(100u * 1024u * 1024u, 'x') + "\"}";
  remote_.Script(kPull, CannedAnswer{200, std::move(huge)});
  auto s = HttpGet(engine_->Port(), "/api/remote/status");
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.Json()["has_updates"], false);
  EXPECT_NE(s.Json().value("error", "").find("exceeds"), std::string::npos) << s.body;
}

}  // namespace

namespace {

// Sync calls take their proxy from the environment by the same rules as the relay: HTTP_PROXY
// or http_proxy for an http server, never for the loopback.
TEST(syncerProxy, UpperCaseHttpProxyIsUsedButNotForTheLoopback) {
  FakeRemote remote;
  FakeRemote proxy;
  EngineOptions opts;
  opts.env["HTTP_PROXY"] = "http://127.0.0.1:" + std::to_string(proxy.Port());
  for (const char* name : {"http_proxy", "NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy"}) opts.env[name] = "";
  auto engine = EngineProcess::Start(opts);
  ASSERT_TRUE(engine);
  auto configure = [&](const std::string& url) {
    // No token: the relay stays idle, while the probe still runs.
    ASSERT_EQ(
        HttpPost(engine->Port(), "/api/config/sync",
                 json{{"mode", "cloud"}, {"server_url", url}, {"auth_token", ""}, {"workspace_id", "local-default"}})
            .status,
        200);
  };

  configure("http://remote.test:" + std::to_string(remote.Port()));
  auto st = HttpGet(engine->Port(), "/api/remote/status");
  EXPECT_EQ(st.status, 200);
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 1u) << st.body;
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_TRUE(seen[0].target.starts_with("http://remote.test:" + std::to_string(remote.Port()) + "/api/v1/sync/pull?"))
      << seen[0].target;

  // A loopback server is reached directly.
  configure(remote.URL());
  EXPECT_EQ(HttpGet(engine->Port(), "/api/remote/status").Json(), (json{{"has_updates", false}}));
  EXPECT_EQ(remote.Count(kPull), 1u);
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

}  // namespace

TEST_F(syncerEngine, ARowWithAnUnreadableNumberIsNotPushed) {
  // Neither sent as zero nor as the digits it starts with: the row is skipped, the rest go.
  addRequest("ok", "fine", 1000);
  addRequest("bad", "letters", 1000);
  addRequest("half", "digits then letters", 1000);
  addCollection("cbad", "folder", 1000);
  ASSERT_TRUE(db_->Exec("UPDATE requests SET sort_order = 'abc' WHERE id = 'bad'").has_value());
  ASSERT_TRUE(db_->Exec("UPDATE requests SET sort_order = '12abc' WHERE id = 'half'").has_value());
  ASSERT_TRUE(db_->Exec("UPDATE collections SET version = 'x' WHERE id = 'cbad'").has_value());
  ASSERT_EQ(configure("cloud", remote_.URL()).status, 200);
  ASSERT_EQ(syncNow().status, 200);
  ASSERT_EQ(remote_.Count(kPush), 1u);
  json body = remote_.Requests(kPush)[0].Json();
  ASSERT_EQ(body["requests"].size(), 1u) << body.dump();
  EXPECT_EQ(body["requests"][0]["id"], "ok");
  EXPECT_TRUE(body["collections"].is_null()) << body.dump();
}
