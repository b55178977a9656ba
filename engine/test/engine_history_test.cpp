// History rows and writes beside a long transaction, against the real engine binary: another
// writer holds the file past the busy time while creates and sends go on; none of them fails
// with "database is locked", every send answered as recorded has its row, and a row that cannot
// be written is said so in the send's answer; a clear of a large history keeps what is sent
// while it runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_process.hpp"
#include "support/fixture_http.hpp"
#include "support/http_client.hpp"
#include "support/sqlite_file.hpp"

using namespace ombrix::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::string name(const std::string& tag, int t, int i) {
  return tag + "-" + std::to_string(t) + "-" + std::to_string(i);
}

TEST(engineHistory, CreatesAndSendsWaitOutALongTransactionElsewhere) {
  auto engine = EngineProcess::Start();
  auto srv = FixtureServer::Start(RespondWith(200, "fine"));
  const int port = engine->Port();
  ASSERT_EQ(HttpGet(port, "/health").status, 200);

  // A writer outside the engine (as a large copy is) holds the file longer than the 5 s busy time.
  SqliteFile other(engine->DbPath());
  other.Exec("BEGIN IMMEDIATE");
  other.Exec("INSERT INTO workspaces (id, name, created_at, updated_at) VALUES ('long', 'long write', 1, 1)");
  std::thread holder([&] {
    std::this_thread::sleep_for(6500ms);
    other.Exec("COMMIT");
  });

  constexpr int kThreads = 4, kEach = 4;
  std::vector<std::vector<HttpResponse>> creates(kThreads), sends(kThreads);
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        creates[t].push_back(HttpPost(port, "/api/collections", {{"name", name("c", t, i)}}));
    });
    callers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        sends[t].push_back(HttpPost(port, "/api/requests/execute",
                                    {{"method", "GET"}, {"url", srv->Url("/")}, {"name", name("s", t, i)}}));
      }
    });
  }
  for (auto& c : callers) c.join();
  holder.join();

  SqliteFile file(engine->DbPath());
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      const HttpResponse& c = creates[t][i];
      EXPECT_EQ(c.status, 201) << c.body;
      EXPECT_EQ(c.body.find("database is locked"), std::string::npos) << c.body;
      const HttpResponse& s = sends[t][i];
      ASSERT_EQ(s.status, 200) << s.body;
      auto j = s.Json();
      EXPECT_EQ(j["body"], "fine");
      EXPECT_FALSE(j.contains("history_recorded")) << s.body;
      EXPECT_EQ(file.Count("SELECT COUNT(*) FROM request_history WHERE name = ?", {name("s", t, i)}), 1)
          << name("s", t, i);
    }
  }
  EXPECT_EQ(file.Count("SELECT COUNT(*) FROM collections WHERE name LIKE 'c-%'"), kThreads * kEach);
  EXPECT_EQ(*file.One("SELECT name FROM workspaces WHERE id = 'long'"), "long write");
}

TEST(engineHistory, ASendWhoseRowCannotBeWrittenSaysSo) {
  auto engine = EngineProcess::Start();
  auto srv = FixtureServer::Start(RespondWith(200, "fine"));
  const int port = engine->Port();
  ASSERT_EQ(HttpGet(port, "/health").status, 200);
  SqliteFile file(engine->DbPath());
  auto send = [&](const std::string& n) {
    return HttpPost(port, "/api/requests/execute", {{"method", "GET"}, {"url", srv->Url("/")}, {"name", n}});
  };

  file.Exec("CREATE TRIGGER refuse BEFORE INSERT ON request_history BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  auto lost = send("lost");
  ASSERT_EQ(lost.status, 200) << lost.body;
  EXPECT_EQ(lost.Json()["body"], "fine");
  EXPECT_EQ(lost.Json()["history_recorded"], false) << lost.body;
  EXPECT_TRUE(engine->WaitForStderr("disk says no", 1, 60s)) << engine->Stderr();

  file.Exec("DROP TRIGGER refuse");
  auto kept = send("kept");
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_FALSE(kept.Json().contains("history_recorded")) << kept.body;
  EXPECT_EQ(file.Count("SELECT COUNT(*) FROM request_history WHERE name = 'kept'"), 1);
  EXPECT_EQ(file.Count("SELECT COUNT(*) FROM request_history WHERE name = 'lost'"), 0);
}

// The clear deletes in batches between sends: a row sent once the clear has begun deleting must
// survive it, also while the rows it deletes are the newest ones of the table.
TEST(engineHistory, RowsSentDuringAClearAreKept) {
  auto engine = EngineProcess::Start();
  auto srv = FixtureServer::Start(RespondWith(200, "fine"));
  const int port = engine->Port();
  ASSERT_EQ(HttpGet(port, "/health").status, 200);
  SqliteFile file(engine->DbPath());
  // Enough rows for many batches even at the largest batch the writer takes (50,000).
  constexpr int kOld = 400'000;
  file.Exec(
      "INSERT INTO request_history (id, workspace_id, method, url, executed_at) "
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kOld) + ") SELECT 'old-' || i, 'local-default', 'GET', 'http://127.0.0.1:9/', i FROM n");
  ASSERT_EQ(file.Count("SELECT COUNT(*) FROM request_history"), kOld);

  std::atomic<bool> cleared{false};
  HttpResponse clear;
  std::thread clearer([&] {
    clear = HttpDo(port, "DELETE", "/api/history");
    cleared = true;
  });
  // Rows sent before the clear took its mark may go with the others; once it has deleted a
  // batch, every send comes after the mark.
  while (!cleared && file.Count("SELECT COUNT(*) FROM request_history") == kOld) std::this_thread::yield();
  std::vector<std::string> during;
  while (!cleared) {
    const std::string n = "during-" + std::to_string(during.size());
    auto s = HttpPost(port, "/api/requests/execute", {{"method", "GET"}, {"url", srv->Url("/")}, {"name", n}});
    ASSERT_EQ(s.status, 200) << s.body;
    ASSERT_FALSE(s.Json().contains("history_recorded")) << s.body;
    during.push_back(n);
  }
  clearer.join();
  ASSERT_EQ(clear.status, 200) << clear.body;

  EXPECT_EQ(file.Count("SELECT COUNT(*) FROM request_history WHERE id LIKE 'old-%'"), 0);
  size_t lost = 0;
  for (const auto& n : during) lost += file.Count("SELECT COUNT(*) FROM request_history WHERE name = ?", {n}) != 1;
  EXPECT_EQ(lost, 0u) << "of " << during.size() << " rows sent during the clear";
  EXPECT_EQ(file.Count("SELECT COUNT(*) FROM request_history"), static_cast<long>(during.size()));
  // On a machine so slow that no send fell between two batches the check above proves little.
  if (during.empty()) GTEST_LOG_(INFO) << "no send fell inside the clear";
}

}  // namespace
