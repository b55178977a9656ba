// The one history writer against a real file: rows from many threads committed in groups, a
// failed group reported to each of its callers, rows kept while another writer holds the file,
// what is queued committed on the way out, and the log cut back once the rows stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/history_store.hpp"
#include "sqlite/history_writer.hpp"
#include "sqlite/local_db.hpp"
#include "support/engine_process.hpp"
#include "support/sqlite_file.hpp"

using namespace std::chrono_literals;
using ombrix::testing::SqliteFile;
using ombrix::testing::TempDir;
namespace sqlite = ombrix::sqlite;

namespace {

class sqliteHistoryWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = sqlite::LocalDB::Connect(path());
    ASSERT_TRUE(c);
    db_ = *c;
    ASSERT_TRUE(db_->AutoMigrate(""));
  }
  std::string path() const { return dir_.File("history.db"); }
  static sqlite::HistoryEntry entry(const std::string& id) {
    sqlite::HistoryEntry e;
    e.id = id;
    e.workspaceId = "ws";
    e.method = "GET";
    e.url = "http://x/" + id;
    e.responseBody = std::string(300, 'b');
    return e;
  }
  long rows() { return SqliteFile(path()).Count("SELECT COUNT(*) FROM request_history"); }
  // Appends from `threads` threads at once, `each` rows apiece; answers the failures' texts.
  std::vector<std::string> appendFrom(sqlite::HistoryWriter& w, int threads, int each, const std::string& tag) {
    std::vector<std::vector<std::string>> errs(static_cast<size_t>(threads));
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t) {
      ts.emplace_back([&, t] {
        for (int i = 0; i < each; ++i) {
          auto st = w.Append(entry(tag + "-" + std::to_string(t) + "-" + std::to_string(i)));
          if (!st) errs[static_cast<size_t>(t)].push_back(st.error().Text());
        }
      });
    }
    for (auto& t : ts) t.join();
    std::vector<std::string> all;
    for (auto& e : errs) all.insert(all.end(), e.begin(), e.end());
    return all;
  }

  TempDir dir_;
  std::shared_ptr<sqlite::LocalDB> db_;
};

TEST_F(sqliteHistoryWriter, RowsFromManyThreadsAreAllCommitted) {
  sqlite::HistoryWriter w(db_);
  EXPECT_TRUE(appendFrom(w, 16, 150, "r").empty());
  EXPECT_EQ(rows(), 16 * 150);
  SqliteFile f(path());
  EXPECT_EQ(f.Count("SELECT COUNT(DISTINCT id) FROM request_history"), 16 * 150);
  EXPECT_EQ(*f.One("SELECT url FROM request_history WHERE id = 'r-7-149'"), "http://x/r-7-149");
}

TEST_F(sqliteHistoryWriter, AFailedGroupIsReportedToEveryCallerAndTheNextOneWorks) {
  sqlite::HistoryWriter w(db_);
  SqliteFile f(path());
  f.Exec("CREATE TRIGGER refuse BEFORE INSERT ON request_history BEGIN SELECT RAISE(ABORT, 'refused here'); END");
  auto errs = appendFrom(w, 8, 20, "f");
  ASSERT_EQ(errs.size(), 8u * 20u);
  for (const auto& e : errs) EXPECT_NE(e.find("refused here"), std::string::npos) << e;
  EXPECT_EQ(rows(), 0);

  f.Exec("DROP TRIGGER refuse");
  EXPECT_TRUE(appendFrom(w, 4, 10, "ok").empty());
  EXPECT_EQ(rows(), 40);
}

TEST_F(sqliteHistoryWriter, RowsWaitForAnotherWriterAndFailOnlyPastThePatience) {
  struct Case {
    std::chrono::milliseconds patience, held;
    bool recorded;
  };
  int round = 0;
  for (const Case& c : {Case{5000ms, 1500ms, true}, Case{300ms, 1500ms, false}}) {
    SCOPED_TRACE(c.patience.count());
    sqlite::HistoryWriter w(db_, {.patience = c.patience});
    const long before = rows();
    SqliteFile other(path());
    other.Exec("BEGIN IMMEDIATE");
    std::thread release([&] {
      std::this_thread::sleep_for(c.held);
      other.Exec("COMMIT");
    });
    auto errs = appendFrom(w, 6, 3, "p" + std::to_string(round++));
    release.join();
    if (c.recorded) {
      EXPECT_TRUE(errs.empty()) << errs.front();
      EXPECT_EQ(rows() - before, 18);
    } else {
      // Every row that was not written is reported; none is dropped unseen.
      EXPECT_FALSE(errs.empty());
      for (const auto& e : errs) EXPECT_NE(e.find("locked"), std::string::npos) << e;
      EXPECT_EQ(rows() - before + static_cast<long>(errs.size()), 18);
    }
  }
}

TEST_F(sqliteHistoryWriter, RowsQueuedBehindALockedFileFailAtTheirOwnDeadline) {
  // Each row's patience counts from its own send: rows queued behind a group that is waiting
  // for another program do not start theirs only when that group gives up.
  constexpr auto patience = 2s;
  sqlite::HistoryWriter w(db_, {.patience = patience});
  SqliteFile other(path());
  other.Exec("BEGIN IMMEDIATE");
  std::vector<std::chrono::steady_clock::duration> took(8);
  std::vector<std::thread> ts;
  std::atomic<int> failed{0};
  for (size_t t = 0; t < took.size(); ++t) {
    ts.emplace_back([&, t] {
      const auto t0 = std::chrono::steady_clock::now();
      failed += !w.Append(entry("d" + std::to_string(t))).has_value();
      took[t] = std::chrono::steady_clock::now() - t0;
    });
  }
  for (auto& t : ts) t.join();
  other.Exec("ROLLBACK");
  EXPECT_EQ(failed.load(), 8);
  const auto longest = *std::max_element(took.begin(), took.end());
  EXPECT_LT(longest, patience * 3 / 2) << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
}

TEST_F(sqliteHistoryWriter, StoppingCommitsWhatIsQueued) {
  auto w = std::make_unique<sqlite::HistoryWriter>(db_);
  SqliteFile other(path());
  other.Exec("BEGIN IMMEDIATE");
  std::atomic<int> ok{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&, t] { ok += w->Append(entry("q" + std::to_string(t))).has_value(); });
  }
  std::this_thread::sleep_for(300ms);  // the rows are queued behind the other writer
  std::thread stopper([&] { w.reset(); });
  std::this_thread::sleep_for(300ms);
  other.Exec("COMMIT");
  stopper.join();
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(rows(), 8);
}

TEST_F(sqliteHistoryWriter, TheLogIsCheckpointedAndCutWhenRowsStop) {
  sqlite::HistoryWriter w(db_, {.checkpointFrames = 100, .idleTruncate = 200ms});
  EXPECT_TRUE(appendFrom(w, 4, 500, "c").empty());
  const std::string wal = path() + "-wal";
  ASSERT_GT(std::filesystem::file_size(wal), 0u);
  for (int i = 0; i < 1200 && std::filesystem::file_size(wal) > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  EXPECT_EQ(rows(), 2000);
}

TEST_F(sqliteHistoryWriter, TheLogStartsOverWhileRowsKeepComing) {
  // One caller after another, as a single sender is: a checkpoint beside the commits never
  // catches up by itself, and without the writer finishing it the log grows by every row.
  // Neither a truncation at a size nor one after a pause may do the work here, and the test
  // counts the log's new starts (its header's checkpoint sequence) rather than sampling its
  // size, so a checkpoint thread that runs late on a busy machine only makes it take longer.
  sqlite::HistoryWriter w(db_, {.checkpointFrames = 100, .truncateFrames = 1 << 30, .idleTruncate = 1h});
  const std::string wal = path() + "-wal";
  auto sequence = [&]() -> std::optional<uint32_t> {
    std::ifstream f(wal, std::ios::binary);
    unsigned char h[16];
    if (!f.read(reinterpret_cast<char*>(h), sizeof h)) return std::nullopt;
    return uint32_t{h[12]} << 24 | uint32_t{h[13]} << 16 | uint32_t{h[14]} << 8 | h[15];
  };
  int restarts = 0, rowsWritten = 0;
  std::optional<uint32_t> last;
  // Every 100 frames ask for a checkpoint; without the writer's part, 20,000 rows (about 60,000
  // frames) pass without three new starts.
  while (restarts < 3 && rowsWritten < 20000) {
    ASSERT_TRUE(w.Append(entry("g" + std::to_string(rowsWritten++))));
    auto now = sequence();
    if (now && last && *now != *last) ++restarts;
    if (now) last = now;
  }
  EXPECT_EQ(restarts, 3) << "after " << rowsWritten << " rows the log started over only " << restarts << " times";
  EXPECT_EQ(rows(), rowsWritten);
}

TEST_F(sqliteHistoryWriter, ARowCommittedByItsOwnCallerReachesTheSearchIndex) {
  // A lone sender commits its own row while the writer sleeps with nothing to do: the row
  // still goes into the index after the pause, each time, without a search or another row
  // asking for it.
  ASSERT_TRUE(db_->HasHistorySearch());
  sqlite::HistoryWriter w(db_, {.indexIdle = 1ms});
  SqliteFile f(path());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(w.Append(entry("s" + std::to_string(i))));
    while (f.Count("SELECT (SELECT indexed_upto FROM request_history_search_state) >= "
                   "(SELECT max(rowid) FROM request_history)") != 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the row never reached the search index";
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_EQ(f.Count("SELECT COUNT(*) FROM request_history_search WHERE url LIKE '%x/s%'"), 5);
}

}  // namespace
