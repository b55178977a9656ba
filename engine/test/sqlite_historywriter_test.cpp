// The one history writer against a real file: rows from many threads committed in groups, a
// failed group reported to each of its callers, rows kept while another writer holds the file,
// what is queued committed on the way out, and the log cut back once the rows stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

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
  for (int i = 0; i < 100 && std::filesystem::file_size(wal) > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  EXPECT_EQ(rows(), 2000);
}

TEST_F(sqliteHistoryWriter, TheLogStartsOverWhileRowsKeepComing) {
  // One caller after another, as a single sender is: a checkpoint beside the commits never
  // catches up by itself, and without the writer finishing it the log grows by every row.
  // Neither a truncation at a size nor one after a pause may do the work here.
  sqlite::HistoryWriter w(db_, {.checkpointFrames = 100, .truncateFrames = 1 << 30, .idleTruncate = 1h});
  const std::string wal = path() + "-wal", shm = path() + "-shm";
  auto read = [](const std::string& file, size_t at, size_t size) -> std::optional<std::vector<unsigned char>> {
    std::ifstream f(file, std::ios::binary);
    std::vector<unsigned char> b(size);
    if (!f.seekg(static_cast<std::streamoff>(at)) || !f.read(reinterpret_cast<char*>(b.data()), b.size())) return std::nullopt;
    return b;
  };
  // The log's new starts: its header's checkpoint sequence (big-endian).
  auto sequence = [&]() -> std::optional<uint32_t> {
    auto h = read(wal, 12, 4);
    if (!h) return std::nullopt;
    return uint32_t{(*h)[0]} << 24 | uint32_t{(*h)[1]} << 16 | uint32_t{(*h)[2]} << 8 | (*h)[3];
  };
  // Whether every frame of the log is copied into the database: the WAL index holds the last
  // frame (its header's mxFrame) and how far the checkpoints got (nBackfill), in native order.
  // Read from a mapping of it, as SQLite shares it, so that the look costs no system call.
  const int shmFd = ::open(shm.c_str(), O_RDONLY);
  ASSERT_GE(shmFd, 0);
  void* map = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, shmFd, 0);
  ASSERT_NE(map, MAP_FAILED);
  const auto* index = static_cast<const volatile uint32_t*>(map);
  auto caughtUp = [&] {
    const uint32_t lastFrame = index[16 / 4], backfilled = index[96 / 4];
    return lastFrame > 0 && backfilled == lastFrame;
  };
  // Only a writer that finishes the checkpoint itself, in the call that committed the row,
  // returns with the log caught up while rows keep coming: a checkpoint beside it would have to
  // start after that commit and end before the look just after the call. A caller stalled on a
  // busy machine allows that now and then (at most about once in a thousand rows here), the
  // writer's own catch-up comes every hundred rows or so: so thirty are asked for within 15,000
  // rows, each followed by the log starting over with the next row.
  int restarts = 0, finished = 0, rowsWritten = 0;
  bool wasCaughtUp = false;
  std::optional<uint32_t> last;
  while (finished < 30 && rowsWritten < 15000) {
    ASSERT_TRUE(w.Append(entry("g" + std::to_string(rowsWritten++))));
    const bool nowCaughtUp = caughtUp();
    auto now = sequence();
    if (now && last && *now != *last) {
      ++restarts;
      if (wasCaughtUp) ++finished;  // caught up by the row before, and started over with this one
    }
    if (now) last = now;
    wasCaughtUp = nowCaughtUp;
  }
  EXPECT_EQ(finished, 30) << "after " << rowsWritten << " rows the log was caught up by the writer and started over only "
                          << finished << " times (" << restarts << " new starts in all)";
  EXPECT_EQ(rows(), rowsWritten);
  ::munmap(map, 4096);
  ::close(shmFd);
}

}  // namespace
