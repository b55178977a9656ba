#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "sqlite/local_db.hpp"

struct sqlite3;

namespace ombrix::sqlite {

struct HistoryEntry;

struct HistoryWriterOptions {
  // How long a row keeps trying, from its own Append, while another writer holds the file.
  std::chrono::milliseconds patience = LocalDB::kBusyPatience;
  // WAL frames written after which a passive checkpoint runs beside the writer.
  int checkpointFrames = 1000;
  // WAL frames past which the file is truncated even while rows keep coming.
  int truncateFrames = 16384;
  // Time without a commit after which the WAL is checkpointed and truncated.
  std::chrono::milliseconds idleTruncate{1000};
  // Rows at most in one transaction.
  size_t maxGroup = 1024;
  // Time without a row after which the newest rows are added to the search index.
  std::chrono::milliseconds indexIdle{100};
  // Rows not yet in the search index past which they are added without waiting for a pause.
  int64_t indexEager = 1000;
  // Time one batch of indexing or clearing aims at: what a send may wait behind it.
  std::chrono::milliseconds batchTime{20};
};

// The one writer of history rows: a thread owning one connection takes every queued row,
// commits them in one transaction and wakes each caller with the outcome of the commit that
// held its row; a caller that finds it idle with nothing queued commits its own row on that
// connection instead. Checkpoints run on a second thread and connection, so a send never waits
// for one. Between the rows it adds the newest ones to the search index and clears a workspace,
// each a batch at a time, so a send waits behind one batch at most. Stopping commits what is
// queued first.
class HistoryWriter {
 public:
  explicit HistoryWriter(std::shared_ptr<LocalDB> db, HistoryWriterOptions opts = {});
  // The one writer of that file's history in this process, made by its first caller.
  static std::shared_ptr<HistoryWriter> For(const std::shared_ptr<LocalDB>& db, HistoryWriterOptions opts = {});
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Returns once the row is committed, or with the reason it was not; safe for concurrent calls.
  Status Append(const HistoryEntry& e);
  // Removes every row of the workspace that exists when it is called; rows sent meanwhile stay.
  Status Clear(const std::string& workspace);
  // Returns once the search index holds every row committed before the call.
  Status IndexNow();
  // Asks for the rows that the index lacks (written by another program) to be added after the
  // next pause.
  void IndexSoon();

 private:
  enum class Step { More, Done, Later };
  struct Job {
    std::function<Step()> step;
    std::optional<Status> result;
  };
  Status runJob(std::function<Step()> step);
  // One batch of the index's catch-up; Done when it holds every row.
  Step indexStep(Status* failure = nullptr);
  Status beginMaintenance();
  size_t nextBatch(size_t rows, std::chrono::steady_clock::duration took) const;

  struct Pending {
    const HistoryEntry* entry;
    std::chrono::steady_clock::time_point giveUp;  // counted from its own send
    std::optional<Status> result;
  };

  void writeLoop();
  Status commitGroup(std::span<Pending* const> group, std::chrono::steady_clock::time_point giveUp);
  Status commitAndCatchUp(std::span<Pending* const> group, std::chrono::steady_clock::time_point giveUp);
  void bind(const HistoryEntry& e);
  Status openWriter();
  void closeWriter();
  Status beginWithin(std::chrono::steady_clock::time_point giveUp);

  void catchUp();
  void checkpointLoop();
  void checkpoint(int mode);
  static int onWalCommit(void* self, sqlite3*, const char*, int frames);

  std::shared_ptr<LocalDB> db_;
  const HistoryWriterOptions opts_;

  std::mutex mu_;
  std::condition_variable queuedCv_, doneCv_;
  std::vector<Pending*> queue_;
  std::vector<Job*> jobs_;
  bool indexWanted_ = true;  // rows may be missing from the search index
  int64_t unindexed_ = 0;    // rows committed since the index last caught up
  size_t indexBatch_ = 256;
  bool stopping_ = false;
  bool committing_ = false;  // the connection is in use, by the writer or by a caller on its own

  // Used by whoever set committing_.
  std::optional<Conn> writerConn_;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  int savedSynchronous_ = -1;

  std::mutex cpMu_;
  std::condition_variable cpCv_;
  int walFrames_ = 0;      // frames in the WAL at the last commit
  int cpFromFrames_ = 0;   // frames when the last checkpoint was asked for
  bool walDirty_ = false;  // commits since the last truncation
  bool cpWanted_ = false;
  bool cpStopping_ = false;
  std::atomic<bool> catchUp_{false};  // a passive checkpoint ran; the writer finishes it
  std::chrono::steady_clock::time_point lastCommit_;

  std::thread writer_, checkpointer_;
};

}  // namespace ombrix::sqlite
