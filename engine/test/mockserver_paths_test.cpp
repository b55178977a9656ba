// Pure path logic, the generated answer, and the call log under concurrent writers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <set>
#include <thread>

#include <sqlite3.h>

#include "mockserver/service.hpp"
#include "sqlite/local_db.hpp"
#include "support/engine_process.hpp"

using namespace ombrix;
using mockserver::ExtractPath;
using mockserver::PathMatches;

namespace {

// A migrated store in a fresh file of the test's folder.
std::shared_ptr<sqlite::LocalDB> migratedStore(const ombrix::testing::TempDir& dir, const std::string& name) {
  auto db = sqlite::LocalDB::Connect(dir.File(name));
  EXPECT_TRUE(db) << db.error().message;
  if (!db) return nullptr;
  EXPECT_TRUE((*db)->AutoMigrate(""));
  return *db;
}

// A server "S" with one route GET /v answering `body`.
mockserver::MockRoute serverWithOneRoute(mockserver::Service& svc, mockserver::MockServer& server,
                                         const std::string& body) {
  server.name = "S";
  EXPECT_TRUE(svc.CreateServer(server));
  mockserver::MockRoute route;
  route.mockId = server.id;
  route.method = "GET";
  route.path = "/v";
  route.body = body;
  EXPECT_TRUE(svc.UpsertRoute(route));
  return route;
}

}  // namespace

TEST(mockserverPaths, PatternTable) {
  struct Case {
    const char* pattern;
    const char* path;
    bool want;
  };
  const Case cases[] = {
      {"/users", "/users", true},
      {"/users/", "/users", true},  // slashes at the ends do not count
      {"/users", "/users/", true},
      {"/Users", "/users", false},  // letter case counts
      {"/*", "/anything/at/all", true},
      {"*", "/", true},
      {"/users/*", "/users", true},
      {"/users/*", "/users/7", true},
      {"/users/*", "/users/7/orders", true},
      {"/users/*", "/customers/7", false},
      {"/users/:id", "/users/7", true},
      {"/users/:id", "/users", false},
      {"/users/:id", "/users/7/orders", false},
      {"/a/:id/c", "/a//c", true},        // an empty segment against a parameter
      {"/users/:id", "/users//", false},  // all trailing slashes go
      {"/users/:id/*", "/users/7/orders", true},
      {"/users/:id/*", "/users/7/orders/9", false},  // ":id" is text when the counts differ
      {"/users/:id/*", "/users/:id/orders/9", true},
      {"/a/*/c", "/a/b/c", true},
      {"/a/*/c", "/a/b/d", false},
      {"/a/b/c", "/a/b", false},
      {"/", "/", true},
      {"/", "/x", false},
      {"/orders/*", "/orders/1/2/3/4", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathMatches(c.pattern, c.path), c.want) << c.pattern << " vs " << c.path;
  }
}

TEST(mockserverPaths, ExtractPathTable) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"", "/"},
      {"   ", "/"},
      {"{{base_url}}/orders?limit=5", "/orders"},
      {"{{base_url}}", "/"},
      {"  {{base_url}}/users/{{id}}  ", "/users/{{id}}"},
      {"https://api.example.com/v1/users?x=1#frag", "/v1/users"},
      {"http://api.example.com", "/"},
      {"http://api.example.com?q=1", "/"},
      {"http://api.example.com/a%20b", "/a b"},
      {"https://api.example.com/users/{{id}}", "/users/{{id}}"},
      {"http://api.example.com/a/../b", "/a/../b"},  // no dot-segment folding
      {"orders?x=1", "/orders"},
      {"/orders", "/orders"},
      {"HTTP://api.example.com/x", "/HTTP://api.example.com/x"},  // scheme letters are exact
      {"{{host}}api/items", "/api/items"},
      {"{{unclosed/x", "/{{unclosed/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractPath(c.url), c.want) << c.url;
}

TEST(mockserverGenerate, AnswerBody) {
  std::string out =
      mockserver::generatedBody("POST", "Create <order> & co", "json", R"({"b":2,"a":{"z":1.5,"y":[1,2]}})");
  auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["data"]["id"], "mock_123");
  EXPECT_EQ(j["data"]["name"], "Create <order> & co");
  EXPECT_EQ(j["message"], "Mock response for POST Create <order> & co");
  EXPECT_EQ(j["mock"], true);
  EXPECT_EQ(j["status"], "success");
  EXPECT_EQ(j["echo_request"], nlohmann::json::parse(R"({"a":{"y":[1,2],"z":1.5},"b":2})"));
  // Written with two-space indentation, sorted keys and HTML-safe escapes.
  EXPECT_EQ(out.find('<'), std::string::npos);
  EXPECT_EQ(out.find('&'), std::string::npos);
  EXPECT_NE(out.find("Create \\u003corder\\u003e \\u0026 co"), std::string::npos) << out;
  EXPECT_TRUE(out.starts_with("{\n  \"data\": {\n    \"created_at\": \"")) << out;
  EXPECT_LT(out.find("\"data\""), out.find("\"echo_request\""));
  EXPECT_LT(out.find("\"echo_request\""), out.find("\"message\""));
  EXPECT_LT(out.find("\"mock\""), out.find("\"status\""));
  // RFC 3339 with whole seconds and an offset ("Z" or "+hh:mm").
  std::string at = j["data"]["created_at"];
  ASSERT_GE(at.size(), 20u) << at;
  EXPECT_EQ(at[10], 'T');
  EXPECT_EQ(at[19] == 'Z' || at[19] == '+' || at[19] == '-', true) << at;

  struct EchoCase {
    const char* bodyType;
    const char* body;
    bool echoed;
  };
  const EchoCase echo[] = {
      {"json", R"({"a":1})", true}, {"raw", "[1, 2]", true},  {"text", R"({"a":1})", false},
      {"json", "   ", false},       {"json", "{nope", false}, {"JSON", R"({"a":1})", false},
      {"raw", "\"text\"", true},    {"none", "", false},
  };
  for (const auto& c : echo) {
    auto g = nlohmann::json::parse(mockserver::generatedBody("GET", "n", c.bodyType, c.body));
    EXPECT_EQ(g.contains("echo_request"), c.echoed) << c.bodyType << " " << c.body;
  }
  // Numbers come back as double-precision values.
  auto big = mockserver::generatedBody("GET", "n", "json", R"({"n":12345678901234567890,"f":2.50,"w":3.0})");
  EXPECT_NE(big.find("\"n\": 12345678901234567000"), std::string::npos) << big;
  EXPECT_NE(big.find("\"f\": 2.5"), std::string::npos) << big;
  EXPECT_NE(big.find("\"w\": 3\n"), std::string::npos) << big;
  // Invalid UTF-8 in a name is replaced, never thrown on.
  auto bad = mockserver::generatedBody("GET", std::string("caf\xC3", 4), "none", "");
  EXPECT_FALSE(nlohmann::json::parse(bad, nullptr, false).is_discarded()) << bad;
}

TEST(mockserverCallLog, ConcurrentWritersKeepTheNewestHundred) {
  ombrix::testing::TempDir dir;
  auto db = sqlite::LocalDB::Connect(dir.File("log.db"));
  ASSERT_TRUE(db) << db.error().message;
  mockserver::Service svc(*db);

  constexpr int kThreads = 8, kPerThread = 200;
  std::atomic<bool> stop{false};
  std::atomic<size_t> maxSeen{0};
  std::thread reader([&] {
    while (!stop) {
      auto logs = svc.GetLogs("mock_a");
      if (logs.size() > maxSeen) maxSeen = logs.size();
      // Each writer's entries stay newest first inside any list handed out.
      std::map<std::string, int64_t> last;
      for (const auto& e : logs) {
        auto it = last.find(e.clientIp);
        if (it != last.end()) {
          ASSERT_LT(e.durationMs, it->second);
        }
        last[e.clientIp] = e.durationMs;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        mockserver::MockCallLog e;
        e.mockId = t % 2 ? "mock_a" : "mock_b";
        e.clientIp = "writer-" + std::to_string(t);
        e.durationMs = i;  // a per-writer sequence number
        svc.RecordCall(e);
      }
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();

  auto a = svc.GetLogs("mock_a");
  EXPECT_EQ(a.size(), 100u);
  EXPECT_LE(maxSeen.load(), 100u);
  std::set<std::string> ids;
  for (const auto& e : a) {
    EXPECT_EQ(e.id.size(), 36u);
    EXPECT_GT(e.timestamp, 0);
    ids.insert(e.id);
  }
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_EQ(svc.GetLogs("mock_b").size(), 100u);
  EXPECT_TRUE(svc.GetLogs("mock_c").empty());

  // An entry without a server is dropped.
  svc.RecordCall(mockserver::MockCallLog{});
  EXPECT_TRUE(svc.GetLogs("").empty());
}

TEST(mockserverSnapshot, CallsSeeEveryWriteWhileOthersRead) {
  ombrix::testing::TempDir dir;
  auto db = migratedStore(dir, "snap.db");
  ASSERT_TRUE(db);
  mockserver::Service svc(db);
  mockserver::MockServer server;
  auto route = serverWithOneRoute(svc, server, "0");
  ASSERT_FALSE(::testing::Test::HasFailure());

  constexpr int kWrites = 200;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      int last = 0;
      while (!done) {
        auto m = svc.MatchRoute(server.id, "get", "/v");
        if (!m || !*m) {
          ++bad;
          continue;
        }
        // A thread never goes back to an older body once it has seen a newer one.
        int v = std::stoi((*m)->body);
        if (v < last) ++bad;
        last = v;
      }
    });
  }
  for (int i = 1; i <= kWrites; ++i) {
    route.body = std::to_string(i);
    ASSERT_TRUE(svc.UpsertRoute(route));
    // The write is visible to the very next call on any thread.
    auto m = svc.MatchRoute(server.id, "GET", "/v");
    ASSERT_TRUE(m && *m);
    ASSERT_EQ((*m)->body, route.body);
  }
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);

  ASSERT_TRUE(svc.DeleteServer(server.id));
  auto gone = svc.GetServer(server.id);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  auto none = svc.MatchRoute(server.id, "GET", "/v");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(mockserverSnapshot, OneThreadReadsTheStoreWhileTheOthersWait) {
  ombrix::testing::TempDir dir;
  auto db = migratedStore(dir, "snap.db");
  ASSERT_TRUE(db);
  // No look for outside commits during the test after the first one, so that each count below
  // is that of the writes alone.
  mockserver::Service svc(db, std::chrono::hours(1));
  mockserver::MockServer server;
  auto route = serverWithOneRoute(svc, server, "first");
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_TRUE(svc.MatchRoute(server.id, "GET", "/v"));  // the first look

  // Many threads call at the same moment after a write.
  auto callTogether = [&](const std::string& want) {
    constexpr int kThreads = 16;
    std::latch start(kThreads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        auto m = svc.MatchRoute(server.id, "GET", "/v");
        if (!m || !*m || (*m)->body != want) ++wrong;
      });
    }
    for (auto& th : threads) th.join();
    return wrong.load();
  };
  for (const char* body : {"second", "third"}) {
    route.body = body;
    ASSERT_TRUE(svc.UpsertRoute(route));
    const auto before = svc.SnapshotLoads();
    EXPECT_EQ(callTogether(body), 0) << body;
    EXPECT_EQ(svc.SnapshotLoads() - before, 1u) << "after writing " << body;
  }
}

// A commit from another connection on the file (another program, or a hand edit) reaches the
// calls by itself; without one the copy is never read again, however old it is.
TEST(mockserverSnapshot, CommitsFromElsewhereAreServedSoonAndReadOnce) {
  ombrix::testing::TempDir dir;
  auto db = migratedStore(dir, "snap.db");
  ASSERT_TRUE(db);
  mockserver::Service svc(db);
  mockserver::MockServer server;
  auto route = serverWithOneRoute(svc, server, "mine");
  ASSERT_FALSE(::testing::Test::HasFailure());

  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&] {
      while (!stop) {
        auto m = svc.MatchRoute(server.id, "GET", "/v");
        if (!m || !*m) ++failed;
      }
    });
  }
  auto body = [&] {
    auto m = svc.MatchRoute(server.id, "GET", "/v");
    return m && *m ? (*m)->body : std::string("(none)");
  };
  // Whether every thread's calls answer `want` within a time far beyond what it should take.
  auto servedSoon = [&](const std::string& want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (body() == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  ASSERT_TRUE(servedSoon("mine"));
  // The service's own writes were looked at too; after that, nothing changes the file.
  std::this_thread::sleep_for(mockserver::Service::kOutsideLookEvery * 3);
  const auto quiet = svc.SnapshotLoads();
  std::this_thread::sleep_for(mockserver::Service::kOutsideLookEvery * 6);
  EXPECT_EQ(svc.SnapshotLoads(), quiet) << "read again with nothing changed";

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(dir.File("snap.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(other, 5000);
  std::string sql = "UPDATE mock_routes SET body = 'theirs' WHERE id = '" + route.id + "'";
  ASSERT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_TRUE(servedSoon("theirs")) << body();
  EXPECT_EQ(svc.SnapshotLoads() - quiet, 1u) << "one read for one commit, whatever the callers";

  // A row written by hand with its method in lower case still matches its method.
  ASSERT_EQ(sqlite3_exec(other,
                         ("INSERT INTO mock_routes (id, mock_id, method, path, status_code, headers, body, delay_ms, "
                          "created_at, updated_at) VALUES ('route_hand', '" +
                          server.id + "', 'get', '/items/:n', 200, '', 'by hand', 0, 0, 0)")
                             .c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close_v2(other);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::optional<mockserver::MockRoute> hand;
  while (!hand && std::chrono::steady_clock::now() < until) {
    auto m = svc.MatchRoute(server.id, " get ", "items/3");
    ASSERT_TRUE(m);
    hand = *m;
  }
  ASSERT_TRUE(hand);
  EXPECT_EQ(hand->id, "route_hand");
  auto post = svc.MatchRoute(server.id, "POST", "/items/3");
  ASSERT_TRUE(post);
  EXPECT_FALSE(*post);

  stop = true;
  for (auto& c : callers) c.join();
  EXPECT_EQ(failed.load(), 0);
}

// Removing a server removes its call log, also for a thread that logged calls to it before.
TEST(mockserverCallLog, ADeletedServerStartsAFreshLog) {
  ombrix::testing::TempDir dir;
  auto db = sqlite::LocalDB::Connect(dir.File("log.db"));
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE((*db)->AutoMigrate(""));
  mockserver::Service svc(*db);
  auto record = [&](int64_t n) {
    mockserver::MockCallLog e;
    e.mockId = "mock_x";
    e.durationMs = n;
    svc.RecordCall(e);
  };
  for (int i = 0; i < 150; ++i) record(i);
  auto logs = svc.GetLogs("mock_x");
  ASSERT_EQ(logs.size(), 100u);
  EXPECT_EQ(logs.front().durationMs, 149);
  EXPECT_EQ(logs.back().durationMs, 50);
  ASSERT_TRUE(svc.DeleteServer("mock_x"));
  EXPECT_TRUE(svc.GetLogs("mock_x").empty());
  record(7);
  logs = svc.GetLogs("mock_x");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].durationMs, 7);
}
