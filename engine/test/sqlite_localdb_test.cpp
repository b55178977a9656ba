// LocalDB over a real SQLite file: statements and parameters, transactions that roll back on
// every way out, the connection settings of every pooled connection, concurrent writers, and
// the default location's permissions.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/local_db.hpp"
#include "support/engine_process.hpp"
#include "support/sqlite_file.hpp"

using namespace ombrix;
using ombrix::testing::TempDir;

namespace {

using namespace std::chrono_literals;

class sqliteLocalDB : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = sqlite::LocalDB::Connect(dir_.File("unit.db"));
    ASSERT_TRUE(c) << c.error().message;
    db_ = *c;
    ASSERT_TRUE(db_->AutoMigrate(""));
    ASSERT_TRUE(db_->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT, n INTEGER, r REAL)"));
  }
  long count(const std::string& where = "1") {
    auto row = db_->QueryRow("SELECT COUNT(*) FROM t WHERE " + where);
    return row && *row ? static_cast<long>((**row).Int(0)) : -1;
  }
  TempDir dir_;
  std::shared_ptr<sqlite::LocalDB> db_;
};

TEST_F(sqliteLocalDB, StatementsBindEveryValueKind) {
  std::optional<std::string> none;
  std::optional<std::string> some = "opt";
  ASSERT_EQ(db_->Exec("INSERT INTO t (s, n, r) VALUES (?, ?, ?)", {"text", int64_t{1} << 40, 1.5}).value(), 1);
  ASSERT_EQ(db_->Exec("INSERT INTO t (s, n, r) VALUES (?, ?, ?)", {none, true, nullptr}).value(), 1);
  ASSERT_EQ(db_->Exec("INSERT INTO t (s, n, r) VALUES (?, ?, ?)", {some, false, std::nullopt}).value(), 1);
  ASSERT_EQ(db_->Exec("INSERT INTO t (s, n) VALUES (?, ?)", {std::string("it's; DROP TABLE t; --"), 7}).value(), 1);
  auto rows = db_->Query("SELECT s, n, r, typeof(s), typeof(n), typeof(r) FROM t ORDER BY id");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 4u);
  const auto& r = *rows;
  EXPECT_EQ(r[0].Text(0), "text");
  EXPECT_EQ(r[0].Int(1), int64_t{1} << 40);
  EXPECT_EQ(r[0][2].Real(), 1.5);
  EXPECT_FALSE(r[1].OptText(0).has_value());
  EXPECT_EQ(r[1].Text(3), "null");
  EXPECT_EQ(r[1].Int(1), 1);  // true binds 1
  EXPECT_EQ(r[1].Text(5), "null");
  EXPECT_EQ(r[2].OptText(0).value(), "opt");
  EXPECT_EQ(r[2].Int(1), 0);
  EXPECT_EQ(r[3].Text(0), "it's; DROP TABLE t; --");  // a value is only ever a value
  EXPECT_EQ(r[0].Text(4), "integer");
  // Conversions follow SQLite's: the text of a number, the number of a text.
  EXPECT_EQ(r[0][1].Text(), std::to_string(int64_t{1} << 40));
  auto n = db_->QueryRow("SELECT '12', 3.0");
  ASSERT_TRUE(n && *n);
  EXPECT_EQ((**n).Int(0), 12);
  EXPECT_EQ((**n).Text(1), "3");

  EXPECT_EQ(db_->Exec("UPDATE t SET n = n + 1 WHERE n >= ?", {0}).value(), 4);
  EXPECT_EQ(db_->Exec("UPDATE t SET n = 0 WHERE id = ?", {"none"}).value(), 0);
  auto missing = db_->QueryRow("SELECT s FROM t WHERE id = ?", {999});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  auto empty = db_->Query("SELECT s FROM t WHERE id = ?", {999});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(sqliteLocalDB, ErrorsCarrySQLiteText) {
  auto bad = db_->Exec("INSERT INTO nope VALUES (1)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "no such table: nope");
  EXPECT_EQ(bad.error().kind, util::ErrorKind::Storage);
  auto q = db_->Query("SELECT missing_col FROM t");
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message, "no such column: missing_col");
  ASSERT_TRUE(db_->Exec("CREATE TABLE u (id TEXT PRIMARY KEY)"));
  ASSERT_TRUE(db_->Exec("INSERT INTO u VALUES ('a')"));
  auto dup = db_->Exec("INSERT INTO u VALUES ('a')");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: u.id");
  // A failed statement leaves the connection usable.
  EXPECT_TRUE(db_->Exec("INSERT INTO u VALUES ('b')"));
}

TEST_F(sqliteLocalDB, CachedStatementsSurviveSchemaChanges) {
  ASSERT_TRUE(db_->Exec("INSERT INTO t (s) VALUES (?)", {"x"}));
  ASSERT_TRUE(db_->Query("SELECT s FROM t WHERE id = ?", {1}));
  ASSERT_TRUE(db_->Exec("ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'd'"));
  auto r = db_->QueryRow("SELECT s FROM t WHERE id = ?", {1});
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().message);
  EXPECT_EQ((**r).Text(0), "x");
  ASSERT_TRUE(db_->Exec("ALTER TABLE t RENAME TO t_old"));
  auto gone = db_->Query("SELECT s FROM t WHERE id = ?", {1});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "no such table: t");
}

TEST_F(sqliteLocalDB, TransactionsCommitOrRollBackOnEveryWayOut) {
  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec("INSERT INTO t (s) VALUES ('rolled back')"));
    // Another connection does not see the uncommitted row.
    EXPECT_EQ(count("s = 'rolled back'"), 0);
    auto inside = tx->QueryRow("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(inside && *inside);
    EXPECT_EQ((**inside).Int(0), 1);
  }  // not committed
  EXPECT_EQ(count(), 0);

  auto early = [&]() -> util::Status {
    auto tx = db_->Begin();
    if (!tx) return std::unexpected(tx.error());
    if (auto r = tx->Exec("INSERT INTO t (s) VALUES ('first')"); !r) return std::unexpected(r.error());
    if (auto r = tx->Exec("INSERT INTO nope VALUES (1)"); !r) return std::unexpected(r.error());
    return tx->Commit();
  };
  EXPECT_FALSE(early());
  EXPECT_EQ(count(), 0) << "a failure half way leaves nothing behind";

  {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec("INSERT INTO t (s) VALUES ('kept')"));
    ASSERT_TRUE(tx->Commit());
  }
  EXPECT_EQ(count("s = 'kept'"), 1);

  // Connections handed back after a rollback are clean: a new transaction can begin at once.
  for (int i = 0; i < 5; ++i) {
    auto tx = db_->Begin();
    ASSERT_TRUE(tx) << tx.error().message;
  }
}

TEST_F(sqliteLocalDB, AConnectionIsNeverPooledInsideATransaction) {
  {
    auto c = db_->Acquire();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(c->Exec("INSERT INTO t (s) VALUES ('left open')"));
  }  // handed back with the transaction open
  // The next user of that connection (the only idle one) starts clean and can write and commit.
  ASSERT_TRUE(db_->Exec("INSERT INTO t (s) VALUES ('after')"));
  EXPECT_EQ(count("s = 'left open'"), 0);
  auto other = sqlite::LocalDB::Connect(dir_.File("unit.db"));
  ASSERT_TRUE(other);
  auto seen = (*other)->QueryRow("SELECT COUNT(*) FROM t WHERE s = 'after'");
  ASSERT_TRUE(seen && *seen);
  EXPECT_EQ((**seen).Int(0), 1) << "committed, visible to another handle";
  auto tx = (*other)->Begin();
  EXPECT_TRUE(tx) << "no write lock is left behind";
}

TEST_F(sqliteLocalDB, AWriterWaitsForTheTransactionAheadOfIt) {
  auto tx = db_->Begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->Exec("INSERT INTO t (s) VALUES ('first')"));
  std::atomic<bool> done{false};
  std::thread other([&] {
    // Blocks on the write lock (busy timeout) until the first transaction commits.
    auto r = db_->Exec("INSERT INTO t (s) VALUES ('second')");
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    done = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(done.load());
  // Readers are not blocked meanwhile.
  EXPECT_EQ(count(), 0);
  ASSERT_TRUE(tx->Commit());
  other.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(count(), 2);
}

TEST_F(sqliteLocalDB, WritersWaitOutATransactionLongerThanTheBusyTime) {
  // Another handle on the file writes for longer than the 5 s busy time, as a large clone does.
  auto other = sqlite::LocalDB::Connect(dir_.File("unit.db"));
  ASSERT_TRUE(other);
  auto tx = (*other)->Begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->Exec("INSERT INTO t (s) VALUES ('long')"));
  std::thread holder([&] {
    std::this_thread::sleep_for(6500ms);
    EXPECT_TRUE(tx->Commit());
  });
  std::thread inTx([&] {
    auto mine = db_->Begin();
    ASSERT_TRUE(mine) << mine.error().Text();
    ASSERT_TRUE(mine->Exec("INSERT INTO t (s) VALUES ('tx')"));
    EXPECT_TRUE(mine->Commit());
  });
  auto plain = db_->Exec("INSERT INTO t (s) VALUES ('plain')");
  EXPECT_TRUE(plain) << plain.error().Text();
  inTx.join();
  holder.join();
  EXPECT_EQ(count(), 3);
}

// A statement that stays inside its step until told to go on, as the write of a large body
// does for as long as the body takes.
struct Hold {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, release = false;
  static void fn(sqlite3_context* ctx, int, sqlite3_value**) {
    auto* h = static_cast<Hold*>(sqlite3_user_data(ctx));
    std::unique_lock lock(h->mu);
    h->started = true;
    h->cv.notify_all();
    h->cv.wait(lock, [&] { return h->release; });
    sqlite3_result_text(ctx, "held", -1, SQLITE_STATIC);
  }
};

// Starts a write that stays in its step until the hold is released.
std::thread holdWrite(sqlite::Conn& slow, Hold& hold) {
  EXPECT_EQ(
      sqlite3_create_function_v2(slow.Handle(), "hold", 0, SQLITE_UTF8, &hold, &Hold::fn, nullptr, nullptr, nullptr),
      SQLITE_OK);
  std::thread t([&] {
    auto r = slow.Exec("INSERT INTO t (s) VALUES (hold())");
    EXPECT_TRUE(r) << r.error().Text();
  });
  std::unique_lock lock(hold.mu);
  hold.cv.wait(lock, [&] { return hold.started; });
  return t;
}

void letGo(Hold& hold) {
  {
    std::lock_guard lock(hold.mu);
    hold.release = true;
  }
  hold.cv.notify_all();
}

TEST_F(sqliteLocalDB, AWriteLongerThanTheBusyTimeMakesOthersWaitNotFail) {
  Hold hold;
  auto slow = db_->Acquire();
  ASSERT_TRUE(slow);
  std::thread first = holdWrite(*slow, hold);
  std::atomic<bool> done{false};
  std::optional<std::string> failure;
  std::thread second([&] {
    auto r = db_->Exec("INSERT INTO t (s) VALUES ('second')");
    if (!r) failure = r.error().Text();
    done = true;
  });
  // The first write outlasts the busy time of one try, within the patience: the second either
  // failed by then or is still waiting its turn.
  const auto outlast = std::chrono::steady_clock::now() + 6500ms;
  while (!done && std::chrono::steady_clock::now() < outlast) std::this_thread::sleep_for(50ms);
  letGo(hold);
  first.join();
  second.join();
  EXPECT_FALSE(failure.has_value()) << *failure;
  EXPECT_EQ(count(), 2);
}

TEST_F(sqliteLocalDB, TheWaitForTheTurnCountsAgainstTheCallsPatience) {
  db_->SetBusyPatience(1s);
  Hold hold;
  auto slow = db_->Acquire();
  ASSERT_TRUE(slow);
  std::thread first = holdWrite(*slow, hold);
  // The turn never comes while the hold lasts, so only the call's own deadline can end it; the
  // hold is let go only once the call has answered (or after far longer than the patience).
  auto fut = std::async(std::launch::async, [&] { return db_->Exec("INSERT INTO t (s) VALUES ('second')"); });
  const bool answered = fut.wait_for(60s) == std::future_status::ready;
  letGo(hold);
  first.join();
  EXPECT_TRUE(answered) << "the waiting write outlived its patience";
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("locked"), std::string::npos) << r.error().Text();
  EXPECT_EQ(count(), 1);
}

TEST_F(sqliteLocalDB, WritersQueuedBehindALockedFileShareNoWait) {
  // Another program holds the file; writes sent together each end at their own deadline,
  // instead of each starting its patience when the one before it gave up.
  constexpr auto patience = 2s;
  db_->SetBusyPatience(patience);
  ombrix::testing::SqliteFile other(dir_.File("unit.db"));
  other.Exec("BEGIN EXCLUSIVE");
  std::vector<std::future<std::pair<bool, std::chrono::steady_clock::duration>>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(std::async(std::launch::async, [&, i] {
      const auto t0 = std::chrono::steady_clock::now();
      auto r = db_->Exec("INSERT INTO t (s) VALUES (?)", {std::to_string(i)});
      return std::pair{r.has_value(), std::chrono::steady_clock::now() - t0};
    }));
  }
  std::chrono::steady_clock::duration longest{};
  for (auto& c : calls) {
    auto [ok, took] = c.get();
    EXPECT_FALSE(ok);
    longest = std::max(longest, took);
  }
  other.Exec("ROLLBACK");
  // Queued one after another, the third would answer after three patiences.
  EXPECT_LT(longest, patience * 3 / 2) << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
}

TEST_F(sqliteLocalDB, EveryPooledConnectionHasTheSettings) {
  std::vector<sqlite::Conn> held;
  for (int i = 0; i < 4; ++i) {
    auto c = db_->Acquire();
    ASSERT_TRUE(c);
    held.push_back(std::move(*c));
  }
  for (auto& c : held) {
    auto timeout = c.QueryRow("PRAGMA busy_timeout");
    ASSERT_TRUE(timeout && *timeout);
    EXPECT_EQ((**timeout).Int(0), 5000);
    auto journal = c.QueryRow("PRAGMA journal_mode");
    ASSERT_TRUE(journal && *journal);
    EXPECT_EQ((**journal).Text(0), "wal");
  }
}

TEST_F(sqliteLocalDB, ABurstOfConnectionsShrinksBackToThePoolSize) {
  // Each open connection keeps its schema and page cache in SQLite's own heap.
  const size_t burst = sqlite::LocalDB::kMaxIdle + 32;
  const auto before = sqlite3_memory_used();
  sqlite3_int64 during = 0;
  {
    std::vector<sqlite::Conn> held;
    for (size_t i = 0; i < burst; ++i) {
      auto c = db_->Acquire();
      ASSERT_TRUE(c) << c.error().message;
      ASSERT_TRUE(c->QueryRow("SELECT COUNT(*) FROM t"));
      held.push_back(std::move(*c));
    }
    during = sqlite3_memory_used();
  }
  const auto perConn = (during - before) / static_cast<sqlite3_int64>(burst);
  ASSERT_GT(perConn, 0);
  const auto after = sqlite3_memory_used();
  EXPECT_LE(after - before, perConn * static_cast<sqlite3_int64>(sqlite::LocalDB::kMaxIdle + 1))
      << "before " << before << ", during " << during << ", after " << after;
  // What stays open is used again: a second burst of the pool's size opens nothing new.
  {
    std::vector<sqlite::Conn> held;
    for (size_t i = 0; i < sqlite::LocalDB::kMaxIdle; ++i) held.push_back(std::move(*db_->Acquire()));
    EXPECT_LE(sqlite3_memory_used() - after, perConn);
  }
  ASSERT_TRUE(db_->Exec("INSERT INTO t (s) VALUES ('still works')"));
  EXPECT_EQ(count(), 1);
}

TEST_F(sqliteLocalDB, ConcurrentWritersAllSucceed) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (i % 4 == 0) {
          auto tx = db_->Begin();
          if (!tx || !tx->Exec("INSERT INTO t (s, n) VALUES ('tx', ?)", {t}) ||
              !tx->Exec("INSERT INTO t (s, n) VALUES ('tx', ?)", {t}) || !tx->Commit()) {
            ++failures;
          }
        } else if (!db_->Exec("INSERT INTO t (s, n) VALUES ('plain', ?)", {t})) {
          ++failures;
        }
        if (!db_->Query("SELECT COUNT(*) FROM t")) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(count(), 8 * (30 + 20));
}

// The check of the file stops at its budget, also inside SQLite's walk of the pages (one step
// that calls no progress handler), and says how long it ran; a check within its budget says
// that it finished.
TEST_F(sqliteLocalDB, TheFileCheckKeepsItsBudgetAndSaysHowLongItRan) {
  // About 60 MiB of rows: a walk of many milliseconds on any machine.
  ASSERT_TRUE(
      db_->Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
                "INSERT INTO t (id, s) SELECT i, printf('%.1000c', 'x') FROM n"));
  struct Case {
    std::chrono::milliseconds budget;
    const char* said;
  };
  for (const Case& c : {Case{0ms, "stopped unfinished after "}, Case{10min, "found no damage in "}}) {
    SCOPED_TRACE(c.said);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(db_->CheckFile(c.budget));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_NE(log.find(" ms"), std::string::npos) << log;
  }
  EXPECT_FALSE(db_->Damage());
}

TEST(sqliteConnect, DefaultLocationIsCreatedOwnerOnly) {
  TempDir home;
  const std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.Path().c_str(), 1);
  auto db = sqlite::LocalDB::Connect("");
  ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ((*db)->Path(), home.File(".ombrix/ombrix.db"));
  struct stat st {};
  ASSERT_EQ(::stat(home.File(".ombrix").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(home.File(".ombrix/ombrix.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(sqliteConnect, AGivenPathIsUsedUnchangedAndItsFolderIsNotCreated) {
  TempDir dir;
  auto missing = sqlite::LocalDB::Connect(dir.File("absent/x.db"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "ping sqlite db: unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(dir.File("absent")));

  auto ok = sqlite::LocalDB::Connect(dir.File("given.db"));
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)->Path(), dir.File("given.db"));
  EXPECT_TRUE(std::filesystem::exists(dir.File("given.db")));
}

}  // namespace
