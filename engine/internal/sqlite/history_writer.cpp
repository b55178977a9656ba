#include "sqlite/history_writer.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <span>
#include <utility>

#include "sqlite/history_store.hpp"
#include "util/log.hpp"

namespace ombrix::sqlite {

using Clock = std::chrono::steady_clock;

namespace {

constexpr char kInsert[] =
    "INSERT INTO request_history (id, workspace_id, request_id, name, method, url, headers, params, body_type, "
    "body, auth, pre_request_script, test_script, status_code, duration_ms, response_size_bytes, "
    "response_headers, response_body, executed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// With the search index, a new row always stands past what the index holds, also when the
// newest indexed rows were removed: the index adds the rows past its mark, and a row below it
// would never be found.
constexpr char kInsertIndexed[] =
    "INSERT INTO request_history (rowid, id, workspace_id, request_id, name, method, url, headers, params, body_type, "
    "body, auth, pre_request_script, test_script, status_code, duration_ms, response_size_bytes, "
    "response_headers, response_body, executed_at) VALUES (max(coalesce((SELECT max(rowid) FROM request_history), 0), "
    "coalesce((SELECT indexed_upto FROM request_history_search_state), 0)) + 1, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// A maintenance batch waits this long at most for another writer, then tries again later.
constexpr std::chrono::milliseconds kMaintenanceWait{200};

// The busy time every pooled connection has; a connection borrowed here gets it back.
constexpr int kPoolBusyMs = 5000;

// Each try's busy time, cut so that a try never runs past the deadline.
void busyUntil(sqlite3* h, Clock::time_point giveUp, std::chrono::milliseconds most) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count();
  sqlite3_busy_timeout(h, static_cast<int>(std::clamp<int64_t>(left, 1, std::min<int64_t>(kPoolBusyMs, most.count()))));
}

Status storageError(sqlite3* db, std::string_view what) {
  return util::Fail(util::MakeError(sqlite3_errmsg(db), util::ErrorKind::Storage).In(std::string(what)));
}

}  // namespace

HistoryWriter::HistoryWriter(std::shared_ptr<LocalDB> db, HistoryWriterOptions opts)
    : db_(std::move(db)), opts_(opts), lastCommit_(Clock::now()) {
  writer_ = std::thread([this] { writeLoop(); });
  checkpointer_ = std::thread([this] { checkpointLoop(); });
}

HistoryWriter::~HistoryWriter() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  queuedCv_.notify_all();
  writer_.join();
  {
    std::lock_guard lock(cpMu_);
    cpStopping_ = true;
  }
  cpCv_.notify_all();
  checkpointer_.join();
}

std::shared_ptr<HistoryWriter> HistoryWriter::For(const std::shared_ptr<LocalDB>& db, HistoryWriterOptions opts) {
  static std::mutex mu;
  static std::vector<std::pair<const LocalDB*, std::weak_ptr<HistoryWriter>>> writers;
  std::lock_guard lock(mu);
  std::erase_if(writers, [](const auto& w) { return w.second.expired(); });
  for (const auto& [owner, w] : writers) {
    if (owner == db.get()) {
      if (auto live = w.lock()) return live;
    }
  }
  auto made = std::make_shared<HistoryWriter>(db, opts);
  writers.emplace_back(db.get(), made);
  return made;
}

Status HistoryWriter::Append(const HistoryEntry& e) {
  Pending p{&e, Clock::now() + opts_.patience, std::nullopt};
  std::unique_lock lock(mu_);
  if (stopping_) return util::Fail("history writer stopped", util::ErrorKind::Storage);
  if (!committing_ && queue_.empty()) {
    // Nobody is writing: the caller commits its own row on the writer's connection, saving the
    // two thread hand-overs that a lone sender would otherwise pay on every send.
    committing_ = true;
    lock.unlock();
    Pending* one[] = {&p};
    Status st = commitAndCatchUp(one, p.giveUp);
    lock.lock();
    committing_ = false;
    // A writer that had nothing for the index sleeps without a time limit: it hears of the row,
    // or the row would wait for the index until some other row came.
    const bool newForIndex = st && !indexWanted_;
    if (st) ++unindexed_, indexWanted_ = true;
    const bool wake = stopping_ || !queue_.empty() || !jobs_.empty() || unindexed_ >= opts_.indexEager || newForIndex;
    lock.unlock();
    if (wake) queuedCv_.notify_one();
    return st;
  }
  queue_.push_back(&p);
  if (queue_.size() == 1) queuedCv_.notify_one();
  doneCv_.wait(lock, [&] { return p.result.has_value(); });
  return std::move(*p.result);
}

void HistoryWriter::writeLoop() {
  std::vector<Pending*> group;
  for (;;) {
    Job* job = nullptr;
    bool index = false;
    {
      std::unique_lock lock(mu_);
      // A caller committing its own row holds the connection; rows queued meanwhile wait for it.
      auto ready = [&] {
        return !committing_ &&
               (stopping_ || !queue_.empty() || !jobs_.empty() || (indexWanted_ && unindexed_ >= opts_.indexEager));
      };
      if (indexWanted_ && !stopping_) {
        // After a pause without rows, the newest ones go into the search index.
        index = !queuedCv_.wait_for(lock, opts_.indexIdle, ready) && !committing_;
        if (!index && !ready()) continue;
      } else {
        queuedCv_.wait(lock, [&] { return ready() || indexWanted_; });
        if (!ready()) continue;  // asked for the index: wait for a pause first
      }
      if (!index && queue_.empty() && jobs_.empty()) {
        if (stopping_) break;  // everything queued is committed
        index = true;          // many rows wait for the index
      }
      committing_ = true;
      if (!index && !queue_.empty()) {
        // Rows that arrive while this group commits form the next one.
        size_t n = std::min(queue_.size(), opts_.maxGroup);
        group.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
      } else if (!index) {
        job = jobs_.front();
      }
    }
    if (index || job) {
      // One batch, then rows again.
      Step done = index ? indexStep() : job->step();
      {
        std::lock_guard lock(mu_);
        committing_ = false;
        if (index) {
          indexWanted_ = done != Step::Done;
          if (done == Step::Done) unindexed_ = 0;
        } else if (done == Step::Done) {
          jobs_.erase(jobs_.begin());
        }
      }
      doneCv_.notify_all();
      if (done == Step::Later) {
        std::unique_lock lock(mu_);
        queuedCv_.wait_for(lock, opts_.batchTime, [&] { return stopping_ || !queue_.empty(); });
        if (index) indexWanted_ = true;
      }
      continue;
    }
    // The group waits no longer than its earliest row may; rows with time left that only met
    // another writer's lock go back to the head of the queue instead of failing with it.
    auto first = std::min_element(group.begin(), group.end(),
                                  [](const Pending* a, const Pending* b) { return a->giveUp < b->giveUp; });
    Status st = commitAndCatchUp(group, (*first)->giveUp);
    std::vector<Pending*> again;
    if (!st && (st.error().message.find("locked") != std::string::npos ||
                st.error().message.find("busy") != std::string::npos)) {
      const auto now = Clock::now();
      for (Pending* p : group) {
        if (p->giveUp > now) again.push_back(p);
      }
    }
    {
      std::lock_guard lock(mu_);
      for (Pending* p : group) {
        if (std::find(again.begin(), again.end(), p) == again.end()) p->result = st;
      }
      queue_.insert(queue_.begin(), again.begin(), again.end());
      committing_ = false;
      if (st) unindexed_ += static_cast<int64_t>(group.size()), indexWanted_ = true;
    }
    doneCv_.notify_all();
    group.clear();
  }
  closeWriter();
}

Status HistoryWriter::runJob(std::function<Step()> step) {
  Job job{std::move(step), std::nullopt};
  std::unique_lock lock(mu_);
  if (stopping_) return util::Fail("history writer stopped", util::ErrorKind::Storage);
  jobs_.push_back(&job);
  queuedCv_.notify_one();
  doneCv_.wait(lock, [&] { return std::find(jobs_.begin(), jobs_.end(), &job) == jobs_.end(); });
  return job.result ? std::move(*job.result) : Status{};
}

size_t HistoryWriter::nextBatch(size_t rows, Clock::duration took) const {
  // Sized after the last one, so that one batch takes about the aimed time on this machine.
  const double aim =
      static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(opts_.batchTime).count());
  const double was =
      std::max<double>(1, static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  const double next = static_cast<double>(rows) * std::clamp(aim / was, 0.5, 2.0);
  return static_cast<size_t>(std::clamp(next, 32.0, 50'000.0));
}

Status HistoryWriter::beginMaintenance() {
  db_->AwaitVerdict();
  if (db_->Damage()) return util::Fail(db_->DamageText(), util::ErrorKind::Storage);
  if (auto st = openWriter(); !st) return st;
  return beginWithin(Clock::now() + kMaintenanceWait);
}

HistoryWriter::Step HistoryWriter::indexStep(Status* failure) {
  if (!db_->HasHistorySearch() || db_->Damage()) return Step::Done;
  // Read first: a file whose index is up to date is not written to at all.
  auto behind = db_->QueryRow(
      "SELECT coalesce((SELECT max(rowid) FROM request_history), 0) > "
      "(SELECT indexed_upto FROM request_history_search_state)");
  if (!behind || !*behind) {
    if (failure && !behind) *failure = std::unexpected(behind.error());
    return behind ? Step::Done : Step::Later;
  }
  if ((**behind).Int(0) == 0) return Step::Done;
  if (auto st = beginMaintenance(); !st) {
    if (failure) *failure = st;
    return db_->Damage() ? Step::Done : Step::Later;
  }
  const auto started = Clock::now();
  const size_t batch = indexBatch_;
  auto added = writerConn_->Exec(
      "INSERT INTO request_history_search(rowid, url, method, name) SELECT rowid, url, method, name "
      "FROM request_history WHERE rowid > (SELECT indexed_upto FROM request_history_search_state) ORDER BY rowid "
      "LIMIT ?",
      {static_cast<int64_t>(batch)});
  Status st = added ? Status{} : Status(std::unexpected(added.error()));
  if (st) {
    auto mark = writerConn_->Exec(
        "UPDATE request_history_search_state SET indexed_upto = coalesce((SELECT max(rowid) FROM (SELECT rowid FROM "
        "request_history WHERE rowid > indexed_upto ORDER BY rowid LIMIT ?)), indexed_upto)",
        {static_cast<int64_t>(batch)});
    if (!mark) st = std::unexpected(mark.error());
  }
  sqlite3* h = writerConn_->Handle();
  if (st && sqlite3_step(commit_) != SQLITE_DONE) st = storageError(h, "commit history index");
  if (commit_) sqlite3_reset(commit_);
  if (!st) {
    if (!sqlite3_get_autocommit(h)) sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
    util::Log(fmt::format("[sqlite] The history's search index was not brought up to date: {}", st.error().Text()));
    if (failure) *failure = st;
    return Step::Later;
  }
  indexBatch_ = nextBatch(batch, Clock::now() - started);
  return *added < static_cast<int64_t>(batch) ? Step::Done : Step::More;
}

Status HistoryWriter::IndexNow() {
  if (!db_->HasHistorySearch()) return {};
  Status failure;
  Status ran = runJob([this, &failure]() mutable {
    Step s = indexStep(&failure);
    // A writer elsewhere holding the file: the caller hears it instead of waiting without end.
    if (s == Step::Later) return Step::Done;
    if (s == Step::Done) {
      std::lock_guard lock(mu_);
      unindexed_ = 0;
    }
    return s;
  });
  return ran ? failure : ran;
}

void HistoryWriter::IndexSoon() {
  {
    std::lock_guard lock(mu_);
    if (indexWanted_) return;
    indexWanted_ = true;
  }
  queuedCv_.notify_one();
}

Status HistoryWriter::Clear(const std::string& workspace) {
  struct State {
    bool started = false;
    int64_t upto = 0;  // rows sent after the clear began stand past this
    size_t batch = 256;
    Status result;
  } state;
  auto fail = [&](Status st) {
    if (writerConn_ && !sqlite3_get_autocommit(writerConn_->Handle())) {
      sqlite3_exec(writerConn_->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    state.result = std::move(st);
    return Step::Done;
  };
  // Counted before the clear takes the file, as a read beside the sends.
  int64_t mine = 0, all = 0;
  if (db_->HasHistorySearch()) {
    auto counts = db_->QueryRow(
        "SELECT (SELECT count(*) FROM request_history WHERE workspace_id = ?), (SELECT count(*) FROM request_history)",
        {workspace});
    if (!counts) return std::unexpected(counts.error());
    if (*counts) mine = (**counts).Int(0), all = (**counts).Int(1);
  }
  Status out = runJob([&]() -> Step {
    if (auto st = beginMaintenance(); !st) {
      if (db_->Damage() || st.error().message.find("locked") == std::string::npos) return fail(st);
      return Step::Later;
    }
    const auto started = Clock::now();
    if (!state.started) {
      state.started = true;
      auto top = writerConn_->QueryRow("SELECT coalesce(max(rowid), 0) FROM request_history");
      if (!top) return fail(std::unexpected(top.error()));
      state.upto = (**top).Int(0);
      if (db_->HasHistorySearch()) {
        // When the workspace holds most of the index, emptying it at once and adding the other
        // rows again beside serving costs less than taking each of its rows out of it.
        if (mine > 0 && mine * 2 >= all) {
          for (const char* sql : {"INSERT INTO request_history_search(request_history_search) VALUES ('delete-all')",
                                  "UPDATE request_history_search_state SET indexed_upto = 0"}) {
            if (auto r = writerConn_->Exec(sql); !r) return fail(std::unexpected(r.error()));
          }
        }
      }
    }
    const size_t batch = state.batch;
    // Oldest first: the newest row, which a new row's rowid follows, goes last, so the rows sent
    // meanwhile stand past the mark.
    auto gone = writerConn_->Exec(
        "DELETE FROM request_history WHERE rowid IN (SELECT rowid FROM request_history WHERE workspace_id = ? AND "
        "rowid <= ? ORDER BY executed_at LIMIT ?)",
        {workspace, state.upto, static_cast<int64_t>(batch)});
    if (!gone) return fail(std::unexpected(gone.error()));
    sqlite3* h = writerConn_->Handle();
    if (sqlite3_step(commit_) != SQLITE_DONE) {
      Status st = storageError(h, "commit");
      sqlite3_reset(commit_);
      return fail(st);
    }
    sqlite3_reset(commit_);
    state.batch = nextBatch(batch, Clock::now() - started);
    return *gone < static_cast<int64_t>(batch) ? Step::Done : Step::More;
  });
  if (!out) return out;
  {
    std::lock_guard lock(mu_);
    indexWanted_ = true;
  }
  queuedCv_.notify_one();
  return state.result;
}

Status HistoryWriter::commitAndCatchUp(std::span<Pending* const> group, Clock::time_point giveUp) {
  Status st = commitGroup(group, giveUp);
  if (!st) util::Log(fmt::format("[sqlite] {} history rows not recorded: {}", group.size(), st.error().Text()));
  catchUp();
  return st;
}

Status HistoryWriter::openWriter() {
  if (insert_) return {};
  auto conn = db_->Acquire();
  if (!conn) return std::unexpected(conn.error().In("append history"));
  writerConn_.emplace(std::move(*conn));
  sqlite3* h = writerConn_->Handle();
  if (auto r = writerConn_->QueryRow("PRAGMA synchronous"); r && *r) savedSynchronous_ = static_cast<int>((**r).Int(0));
  // Committed (and visible) before the send is answered, but without waiting for the disk: in
  // WAL mode an OS crash can lose the last rows, never corrupt the file, and an fsync per send
  // would cost more than the send itself. The checkpoint, which does wait for the disk, runs on
  // the other thread instead of after a commit here.
  (void)writerConn_->Exec("PRAGMA synchronous=NORMAL");
  sqlite3_wal_hook(h, &HistoryWriter::onWalCommit, this);
  sqlite3_busy_timeout(h, static_cast<int>(std::min<int64_t>(kPoolBusyMs, opts_.patience.count())));
  // Prepared once: compiling them again for every group costs more than a small commit.
  auto prep = [&](const char* sql, sqlite3_stmt** st) {
    return sqlite3_prepare_v3(h, sql, -1, SQLITE_PREPARE_PERSISTENT, st, nullptr) == SQLITE_OK;
  };
  if (!prep(db_->HasHistorySearch() ? kInsertIndexed : kInsert, &insert_) || !prep("BEGIN IMMEDIATE", &begin_) ||
      !prep("COMMIT", &commit_)) {
    Status st = storageError(h, "prepare history insert");
    closeWriter();
    return st;
  }
  return {};
}

void HistoryWriter::catchUp() {
  if (!catchUp_.exchange(false)) return;
  {
    std::lock_guard lock(mu_);
    if (!queue_.empty()) {
      catchUp_ = true;  // rows first; the next pause will do
      return;
    }
  }
  // The log starts over only once a checkpoint has caught up with the last commit, which one
  // beside a stream of commits never quite does. The bulk was copied on the other thread, so
  // this pass, on the writer while no row waits, copies only the last few frames.
  if (writerConn_)
    sqlite3_wal_checkpoint_v2(writerConn_->Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void HistoryWriter::closeWriter() {
  for (sqlite3_stmt** st : {&insert_, &begin_, &commit_}) {
    if (*st) sqlite3_finalize(*st);
    *st = nullptr;
  }
  if (!writerConn_) return;
  // The connection goes back to the pool as every other one is.
  sqlite3* h = writerConn_->Handle();
  sqlite3_wal_autocheckpoint(h, 1000);
  sqlite3_busy_timeout(h, kPoolBusyMs);
  if (savedSynchronous_ >= 0) (void)writerConn_->Exec(fmt::format("PRAGMA synchronous={}", savedSynchronous_));
  writerConn_.reset();
}

Status HistoryWriter::beginWithin(Clock::time_point giveUp) {
  sqlite3* h = writerConn_->Handle();
  for (;;) {
    // Each try waits out the busy time; a long write elsewhere (a large clone) may take longer,
    // and the rows are kept rather than dropped while it lasts.
    busyUntil(h, giveUp, opts_.patience);
    int rc = sqlite3_step(begin_);
    Status st = rc == SQLITE_DONE ? Status{} : storageError(h, "begin history write");
    sqlite3_reset(begin_);
    if (rc == SQLITE_DONE || rc != SQLITE_BUSY || Clock::now() >= giveUp) return st;
  }
}

void HistoryWriter::bind(const HistoryEntry& e) {
  sqlite3_stmt* st = insert_;
  int i = 1;
  for (const std::string* t : {&e.id, &e.workspaceId, &e.requestId, &e.name, &e.method, &e.url, &e.headers, &e.params,
                               &e.bodyType, &e.body, &e.auth, &e.preRequestScript, &e.testScript}) {
    sqlite3_bind_text64(st, i++, t->data(), t->size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  for (int64_t n : {e.statusCode, e.durationMs, e.responseSizeBytes}) sqlite3_bind_int64(st, i++, n);
  sqlite3_bind_text64(st, i++, e.responseHeaders.data(), e.responseHeaders.size(), SQLITE_STATIC, SQLITE_UTF8);
  sqlite3_bind_text64(st, i++, e.responseBody.data(), e.responseBody.size(), SQLITE_STATIC, SQLITE_UTF8);
  sqlite3_bind_int64(st, i++, e.executedAt);
}

Status HistoryWriter::commitGroup(std::span<Pending* const> group, Clock::time_point giveUp) {
  db_->AwaitVerdict();
  if (db_->Damage()) return util::Fail(db_->DamageText(), util::ErrorKind::Storage);
  if (auto st = openWriter(); !st) return st;
  sqlite3* h = writerConn_->Handle();
  auto failed = [&](std::string_view what) {
    Status st = storageError(h, what);
    const int code = sqlite3_errcode(h);
    if ((code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB) db_->MarkDamaged(sqlite3_errmsg(h));
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);
    if (!sqlite3_get_autocommit(h)) sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
    // A fault other than a lock may have left the connection unusable; the next group opens
    // a fresh one.
    if (code != SQLITE_BUSY && code != SQLITE_LOCKED) closeWriter();
    return st;
  };
  if (group.size() == 1) {
    // A row on its own is its own transaction, without the cost of BEGIN and COMMIT.
    bind(*group.front()->entry);
    int rc;
    for (;;) {
      busyUntil(h, giveUp, opts_.patience);
      if ((rc = sqlite3_step(insert_)) != SQLITE_BUSY || Clock::now() >= giveUp) break;
      sqlite3_reset(insert_);
    }
    if (rc != SQLITE_DONE) return failed("append history");
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);
    return {};
  }
  if (auto st = beginWithin(giveUp); !st) return st;
  for (const Pending* p : group) {
    bind(*p->entry);
    if (sqlite3_step(insert_) != SQLITE_DONE) return failed("append history");
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);
  }
  if (sqlite3_step(commit_) != SQLITE_DONE) {
    Status st = failed("commit history");
    if (commit_) sqlite3_reset(commit_);
    return st;
  }
  sqlite3_reset(commit_);
  return {};
}

int HistoryWriter::onWalCommit(void* self, sqlite3*, const char*, int frames) {
  auto* w = static_cast<HistoryWriter*>(self);
  bool wake = false;
  {
    std::lock_guard lock(w->cpMu_);
    w->walFrames_ = frames;
    if (frames < w->cpFromFrames_) w->cpFromFrames_ = 0;  // the log started over
    w->walDirty_ = true;
    w->lastCommit_ = Clock::now();
    if (!w->cpWanted_ && frames - w->cpFromFrames_ >= w->opts_.checkpointFrames) {
      w->cpWanted_ = wake = true;
      w->cpFromFrames_ = frames;
    }
  }
  if (wake) w->cpCv_.notify_one();
  return SQLITE_OK;
}

void HistoryWriter::checkpoint(int mode) {
  auto conn = db_->Acquire();
  if (!conn) return;
  sqlite3* h = conn->Handle();
  // A truncation waits for readers and writers; when they keep going it gives up quickly and
  // is tried again later rather than holding the rows back.
  sqlite3_busy_timeout(h, 50);
  int rc = sqlite3_wal_checkpoint_v2(h, nullptr, mode, nullptr, nullptr);
  sqlite3_busy_timeout(h, kPoolBusyMs);
  if (mode == SQLITE_CHECKPOINT_PASSIVE && rc == SQLITE_OK) catchUp_ = true;
  if (mode == SQLITE_CHECKPOINT_TRUNCATE && rc == SQLITE_OK) {
    std::lock_guard lock(cpMu_);
    walFrames_ = cpFromFrames_ = 0;
    walDirty_ = false;
  }
}

void HistoryWriter::checkpointLoop() {
  std::unique_lock lock(cpMu_);
  while (!cpStopping_) {
    cpCv_.wait_for(lock, opts_.idleTruncate, [&] { return cpStopping_ || cpWanted_; });
    if (cpStopping_) break;
    bool wanted = std::exchange(cpWanted_, false);
    // Readers that keep an old snapshot stop the log from starting over; past a size it is cut.
    bool big = walFrames_ >= opts_.truncateFrames;
    bool idle = walDirty_ && Clock::now() - lastCommit_ >= opts_.idleTruncate;
    if (!wanted && !idle) continue;
    lock.unlock();
    checkpoint(idle || big ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE);
    lock.lock();
  }
}

}  // namespace ombrix::sqlite
