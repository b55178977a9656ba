#include "sqlite/local_db.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "util/log.hpp"

namespace ombrix::sqlite {

using util::Fail;

namespace {

constexpr int kPoolBusyMs = 5000;

// Writes outside a transaction take turns inside the process instead of polling SQLite's lock:
// a write that takes longer than the busy time (a large body) would otherwise fail the others
// with "database is locked". Transactions keep SQLite's own lock and busy wait.
std::timed_mutex autocommitWriters;

using SteadyClock = std::chrono::steady_clock;

// The busy time of one try, cut so that it never runs past the call's deadline.
void busyUntil(sqlite3* db, SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  sqlite3_busy_timeout(db, static_cast<int>(std::clamp<int64_t>(left, 1, kPoolBusyMs)));
}

}  // namespace

// A connection with its prepared statements, keyed by their text.
struct PooledConn {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> stmts;
  ~PooledConn() {
    for (auto& [_, st] : stmts) sqlite3_finalize(st);
    sqlite3_close_v2(db);
  }
};

namespace {

std::string errText(sqlite3* db) { return sqlite3_errmsg(db); }

Result<sqlite3_stmt*> prepare(PooledConn* pc, std::string_view sql) {
  sqlite3* db = pc->db;
  std::string key(sql);
  if (auto it = pc->stmts.find(key); it != pc->stmts.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
      SQLITE_OK) {
    return Fail(errText(db), util::ErrorKind::Storage);
  }
  pc->stmts.emplace(std::move(key), st);
  return st;
}

Status bindAll(sqlite3* db, sqlite3_stmt* st, const Params& params) {
  int i = 1;
  for (const auto& p : params) {
    int rc = SQLITE_OK;
    const auto& raw = p.Raw();
    if (std::holds_alternative<std::monostate>(raw)) {
      rc = sqlite3_bind_null(st, i);
    } else if (auto* n = std::get_if<int64_t>(&raw)) {
      rc = sqlite3_bind_int64(st, i, *n);
    } else if (auto* d = std::get_if<double>(&raw)) {
      rc = sqlite3_bind_double(st, i, *d);
    } else {
      const auto& s = std::get<std::string>(raw);
      // The parameters outlive every step of the statement, and a reused statement has its
      // bindings cleared first: no copy of a large text.
      rc = sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return Fail(errText(db), util::ErrorKind::Storage);
    ++i;
  }
  return {};
}

Value readColumn(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(st, i));
    case SQLITE_NULL:
      return Value();
    default: {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      int n = sqlite3_column_bytes(st, i);
      return Value(std::string(p ? p : "", static_cast<size_t>(n)));
    }
  }
}

// A statement that met a damaged page marks the file as damaged, and its error says so.
std::unexpected<util::Error> storageFail(LocalDB* owner, sqlite3* db) {
  const int code = sqlite3_errcode(db) & 0xff;
  if (owner && (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)) {
    owner->MarkDamaged(errText(db));
    return Fail(owner->DamageText(), util::ErrorKind::Storage);
  }
  return Fail(errText(db), util::ErrorKind::Storage);
}

Result<int64_t> execOn(LocalDB* owner, PooledConn* pc, std::string_view sql, const Params& params,
                       std::chrono::milliseconds patience) {
  // One deadline for the whole call, taken as it arrives: waiting for the turn and waiting for
  // another program's lock share it, so writers queued behind a locked file do not add up.
  const auto giveUp = SteadyClock::now() + patience;
  sqlite3* db = pc->db;
  auto st = prepare(pc, sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = bindAll(db, *st, params); !b) return std::unexpected(b.error());
  if (owner && !sqlite3_stmt_readonly(*st)) owner->AwaitVerdict();
  if (owner && owner->Damage() && !sqlite3_stmt_readonly(*st)) {
    // Writing on into a damaged file can spread the damage and would only look saved.
    sqlite3_clear_bindings(*st);
    return Fail(owner->DamageText(), util::ErrorKind::Storage);
  }
  std::unique_lock<std::timed_mutex> turn;
  if (sqlite3_get_autocommit(db) && !sqlite3_stmt_readonly(*st)) {
    turn = std::unique_lock(autocommitWriters, std::defer_lock);
    if (!turn.try_lock_until(giveUp)) {
      sqlite3_clear_bindings(*st);
      return Fail("database is locked", util::ErrorKind::Storage);
    }
  }
  const bool retry = sqlite3_get_autocommit(db);
  int rc;
  for (;;) {
    if (retry) busyUntil(db, giveUp);
    while ((rc = sqlite3_step(*st)) == SQLITE_ROW) {
    }
    // A statement on its own (BEGIN IMMEDIATE among them) waited only the busy time, and a long
    // write elsewhere (a large clone) can take longer: the caller's change waits instead of
    // failing. Inside a transaction a retry could wait on itself, so it fails as before.
    if (rc != SQLITE_BUSY || !sqlite3_get_autocommit(db) || SteadyClock::now() >= giveUp) break;
    sqlite3_reset(*st);
  }
  if (retry) sqlite3_busy_timeout(db, kPoolBusyMs);
  sqlite3_reset(*st);
  sqlite3_clear_bindings(*st);  // bound texts are not copied and go with the caller
  if (rc != SQLITE_DONE) return storageFail(owner, db);
  return static_cast<int64_t>(sqlite3_changes64(db));
}

Result<std::vector<Row>> queryOn(LocalDB* owner, PooledConn* pc, std::string_view sql, const Params& params,
                                 size_t max) {
  sqlite3* db = pc->db;
  auto st = prepare(pc, sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = bindAll(db, *st, params); !b) return std::unexpected(b.error());
  std::vector<Row> rows;
  int n = sqlite3_column_count(*st);
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(*st, i);
    names->emplace_back(name ? name : "");
  }
  int rc;
  while ((rc = sqlite3_step(*st)) == SQLITE_ROW) {
    Row r;
    r.names = names;
    r.cols.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) r.cols.push_back(readColumn(*st, i));
    rows.push_back(std::move(r));
    if (rows.size() >= max) {
      rc = SQLITE_DONE;
      break;
    }
  }
  sqlite3_reset(*st);
  sqlite3_clear_bindings(*st);  // bound texts are not copied and go with the caller
  if (rc != SQLITE_DONE) return storageFail(owner, db);
  return rows;
}

Status queryEachOn(LocalDB* owner, PooledConn* pc, std::string_view sql, const Params& params, const RowFn& fn) {
  sqlite3* db = pc->db;
  auto st = prepare(pc, sql);
  if (!st) return std::unexpected(st.error());
  // Reset however the callback leaves, so the cached statement never stays mid-step.
  struct Reset {
    sqlite3_stmt* st;
    ~Reset() {
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
  } reset{*st};
  if (auto b = bindAll(db, *st, params); !b) return std::unexpected(b.error());
  RowView view(*st);
  int rc;
  while ((rc = sqlite3_step(*st)) == SQLITE_ROW) fn(view);
  if (rc != SQLITE_DONE) return storageFail(owner, db);
  return {};
}

Result<std::optional<Row>> queryRowOn(LocalDB* owner, PooledConn* pc, std::string_view sql, const Params& params) {
  auto rows = queryOn(owner, pc, sql, params, 1);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(rows->front()));
}

Result<std::string> homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  if (auto* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir);
  return Fail("$HOME is not defined");
}

}  // namespace

// ---- Value ----

std::string Value::Text() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  if (auto* n = std::get_if<int64_t>(&v_)) return std::to_string(*n);
  if (auto* d = std::get_if<double>(&v_)) return fmt::format("{}", *d);
  return "";
}

std::optional<std::string> Value::OptText() const {
  if (IsNull()) return std::nullopt;
  return Text();
}

std::optional<int64_t> Value::TryInt() const {
  if (auto* n = std::get_if<int64_t>(&v_)) return *n;
  if (auto* d = std::get_if<double>(&v_)) {
    if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.2e18) return static_cast<int64_t>(*d);
    return std::nullopt;
  }
  if (auto* s = std::get_if<std::string>(&v_)) {
    const char* b = s->data();
    const char* e = b + s->size();
    if (b != e && *b == '+') ++b;
    int64_t out = 0;
    auto [p, ec] = std::from_chars(b, e, out);
    if (b != e && ec == std::errc() && p == e) return out;
  }
  return std::nullopt;
}

int64_t Value::Int() const { return TryInt().value_or(0); }

double Value::Real() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* n = std::get_if<int64_t>(&v_)) return static_cast<double>(*n);
  if (auto* s = std::get_if<std::string>(&v_)) return std::strtod(s->c_str(), nullptr);
  return 0;
}

// ---- Row ----

const Value& Row::At(std::string_view name) const {
  if (names) {
    for (size_t i = 0; i < names->size() && i < cols.size(); ++i) {
      if ((*names)[i] == name) return cols[i];
    }
  }
  throw std::out_of_range(fmt::format("no column {} in the row", name));
}

Result<int64_t> Row::StrictInt(size_t i) const {
  const Value& v = cols.at(i);
  if (auto n = v.TryInt()) return *n;
  const std::string name = names && i < names->size() ? (*names)[i] : "";
  const std::string what = v.IsNull() ? "NULL" : fmt::format("\"{}\"", v.Text().substr(0, 64));
  return Fail(fmt::format("Scan error on column index {}, name \"{}\": converting {} to a whole number: invalid syntax",
                          i, name, what),
              util::ErrorKind::Storage);
}

// ---- RowView ----

int RowView::Count() const { return sqlite3_column_count(st_); }

int RowView::Find(std::string_view name) const {
  for (int i = 0, n = Count(); i < n; ++i) {
    const char* c = sqlite3_column_name(st_, i);
    if (c && name == c) return i;
  }
  return -1;
}

RowView::Type RowView::TypeOf(int i) const {
  switch (sqlite3_column_type(st_, i)) {
    case SQLITE_INTEGER:
      return Type::Int;
    case SQLITE_FLOAT:
      return Type::Real;
    case SQLITE_NULL:
      return Type::Null;
    default:
      return Type::Text;
  }
}

std::string_view RowView::TextView(int i) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
  if (!p) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st_, i)));
}

int64_t RowView::Int(int i) const { return sqlite3_column_int64(st_, i); }
double RowView::Real(int i) const { return sqlite3_column_double(st_, i); }

// ---- Conn ----

Conn::Conn(Conn&& o) noexcept : owner_(o.owner_), pc_(o.pc_) { o.pc_ = nullptr; }

Conn::~Conn() {
  if (pc_ && owner_) owner_->release(pc_);
}

sqlite3* Conn::Handle() const { return pc_ ? pc_->db : nullptr; }

Result<int64_t> Conn::Exec(std::string_view sql, const Params& params) {
  return execOn(owner_, pc_, sql, params, owner_ ? owner_->BusyPatience() : LocalDB::kBusyPatience);
}
Result<std::vector<Row>> Conn::Query(std::string_view sql, const Params& params) {
  return queryOn(owner_, pc_, sql, params, SIZE_MAX);
}
Result<std::optional<Row>> Conn::QueryRow(std::string_view sql, const Params& params) {
  return queryRowOn(owner_, pc_, sql, params);
}
Status Conn::QueryEach(std::string_view sql, const Params& params, const RowFn& fn) {
  return queryEachOn(owner_, pc_, sql, params, fn);
}
Status Conn::ExecScript(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  if (sqlite3_exec(Handle(), text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : errText(Handle());
    sqlite3_free(err);
    return Fail(msg, util::ErrorKind::Storage);
  }
  return {};
}

// ---- Tx ----

Tx::~Tx() {
  if (!done_ && conn_.Handle()) {
    // Never hand a connection back with a transaction still open.
    sqlite3_exec(conn_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Result<int64_t> Tx::Exec(std::string_view sql, const Params& params) { return conn_.Exec(sql, params); }
Result<std::vector<Row>> Tx::Query(std::string_view sql, const Params& params) { return conn_.Query(sql, params); }
Result<std::optional<Row>> Tx::QueryRow(std::string_view sql, const Params& params) {
  return conn_.QueryRow(sql, params);
}
Status Tx::Commit() {
  if (auto r = conn_.Exec("COMMIT"); !r) {
    return std::unexpected(r.error().In("commit"));
  }
  done_ = true;
  return {};
}

// ---- ReadTx ----

ReadTx::~ReadTx() {
  if (conn_.Handle()) sqlite3_exec(conn_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<std::vector<Row>> ReadTx::Query(std::string_view sql, const Params& params) { return conn_.Query(sql, params); }
Result<std::optional<Row>> ReadTx::QueryRow(std::string_view sql, const Params& params) {
  return conn_.QueryRow(sql, params);
}
Status ReadTx::QueryEach(std::string_view sql, const Params& params, const RowFn& fn) {
  return conn_.QueryEach(sql, params, fn);
}

// ---- LocalDB ----

// About two per core: every thread serving at once has one, and a Tx beside a read another.
const size_t LocalDB::kMaxIdle = std::max<size_t>(4, 2 * std::thread::hardware_concurrency());

LocalDB::~LocalDB() {
  std::lock_guard lock(mu_);
  for (auto* pc : idle_) delete pc;
}

Result<PooledConn*> LocalDB::open() {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? errText(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return Fail(msg, util::ErrorKind::Storage);
  }
  sqlite3_busy_timeout(db, kPoolBusyMs);
  char* err = nullptr;
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : errText(db);
    sqlite3_free(err);
    sqlite3_close_v2(db);
    return Fail(msg, util::ErrorKind::Storage);
  }
  auto* pc = new PooledConn();
  pc->db = db;
  return pc;
}

void LocalDB::release(PooledConn* pc) {
  // Never pool a connection inside a transaction: everything later run on it would stay
  // uncommitted and hold SQLite's locks.
  if (!sqlite3_get_autocommit(pc->db)) sqlite3_exec(pc->db, "ROLLBACK", nullptr, nullptr, nullptr);
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(pc);
      return;
    }
  }
  // A burst opened more than the pool keeps: each one holds descriptors and a page cache.
  delete pc;
}

Result<Conn> LocalDB::Acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      PooledConn* pc = idle_.back();
      idle_.pop_back();
      return Conn(this, pc);
    }
  }
  auto db = open();
  if (!db) return std::unexpected(db.error());
  return Conn(this, *db);
}

Result<int64_t> LocalDB::Exec(std::string_view sql, const Params& params) {
  auto c = Acquire();
  if (!c) return std::unexpected(c.error());
  return c->Exec(sql, params);
}

Result<std::vector<Row>> LocalDB::Query(std::string_view sql, const Params& params) {
  auto c = Acquire();
  if (!c) return std::unexpected(c.error());
  return c->Query(sql, params);
}

Result<std::optional<Row>> LocalDB::QueryRow(std::string_view sql, const Params& params) {
  auto c = Acquire();
  if (!c) return std::unexpected(c.error());
  return c->QueryRow(sql, params);
}

Status LocalDB::QueryEach(std::string_view sql, const Params& params, const RowFn& fn) {
  auto c = Acquire();
  if (!c) return std::unexpected(c.error());
  return c->QueryEach(sql, params, fn);
}

Result<Tx> LocalDB::Begin() {
  AwaitVerdict();
  if (Damage()) return Fail(DamageText(), util::ErrorKind::Storage);
  auto c = Acquire();
  if (!c) return std::unexpected(c.error());
  if (auto r = c->Exec("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error().In("begin write"));
  return Tx(std::move(*c));
}

Result<ReadTx> LocalDB::BeginRead() {
  auto c = Acquire();
  if (!c) return std::unexpected(c.error());
  if (auto r = c->Exec("BEGIN"); !r) return std::unexpected(r.error().In("begin read"));
  return ReadTx(std::move(*c));
}

Status LocalDB::Ping() {
  auto c = Acquire();
  if (!c) return std::unexpected(c.error());
  return {};
}

std::optional<std::string> LocalDB::Damage() const {
  if (!damaged_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(damageMu_);
  return damage_;
}

std::string LocalDB::DamageText() const {
  auto d = Damage();
  if (!d) return {};
  return fmt::format("The database file {} is damaged ({}): changes are refused until it is repaired or replaced",
                     path_, *d);
}

void LocalDB::MarkDamaged(std::string cause) {
  {
    std::lock_guard lock(damageMu_);
    if (damaged_.load()) return;
    damage_ = std::move(cause);
    damaged_.store(true, std::memory_order_release);
  }
  util::Log("[sqlite] " + DamageText());
}

std::optional<std::string> LocalDB::CheckFile(std::chrono::milliseconds budget) {
  auto c = Acquire();
  if (!c) return std::nullopt;
  sqlite3* h = c->Handle();
  const auto started = SteadyClock::now();
  // Most of the walk is one step of SQLite's, which calls no progress handler: the budget is
  // held by interrupting it from beside.
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false, interrupted = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, budget, [&] { return finished; })) return;
    interrupted = true;
    // Again until it stops: an interrupt that comes before the statement starts is lost.
    do {
      sqlite3_interrupt(h);
    } while (!cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return finished; }));
  });
  // The first problem found is enough to know; the whole list could be long.
  std::string found;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(h, "PRAGMA quick_check(1)", -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      if (t && std::string_view(t) != "ok" && found.empty()) found = t;
    }
  }
  const int code = rc == SQLITE_DONE ? SQLITE_OK : (sqlite3_errcode(h) & 0xff);
  const std::string err = errText(h);
  sqlite3_finalize(st);
  {
    std::lock_guard lock(mu);
    finished = true;
  }
  cv.notify_all();
  watchdog.join();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count();
  if (interrupted || code == SQLITE_INTERRUPT) {
    util::Log(fmt::format(
        "[sqlite] The check of {} stopped unfinished after {} ms (a large file); it is served unchecked", path_, took));
    return std::nullopt;
  }
  if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) found = err;
  if (found.empty()) {
    util::Log(fmt::format("[sqlite] The check of {} found no damage in {} ms", path_, took));
    return std::nullopt;
  }
  MarkDamaged(found == "ok" ? err : found);
  return Damage();
}

void LocalDB::CheckFileBeside(std::chrono::milliseconds budget) {
  checking_ = true;
  // The LocalDB lives as long as the process.
  std::thread([this, budget] {
    (void)CheckFile(budget);
    {
      std::lock_guard lock(verdictMu_);
      checking_ = false;
    }
    verdictCv_.notify_all();
  }).detach();
}

void LocalDB::AwaitVerdict() const {
  if (!checking_.load()) return;
  std::unique_lock lock(verdictMu_);
  verdictCv_.wait(lock, [&] { return !checking_.load(); });
}

namespace {
// Takes group and other rights away from an existing file or folder; never adds rights.
void ownerOnly(const std::string& path, mode_t most) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if ((st.st_mode & 07777 & ~most) != 0) ::chmod(path.c_str(), st.st_mode & most);
}
}  // namespace

Result<std::shared_ptr<LocalDB>> LocalDB::Connect(const std::string& given) {
  std::string path = given;
  if (path.empty()) {
    auto home = homeDir();
    if (!home) return std::unexpected(home.error().Wrap("get user home dir"));
    std::filesystem::path dir = std::filesystem::path(*home) / ".ombrix";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Fail("create app dir: " + ec.message());
    // It holds tokens and passwords: owner only, also when an older run made it looser.
    ownerOnly(dir.string(), 0700);
    path = (dir / "ombrix.db").string();
  }
  std::shared_ptr<LocalDB> db(new LocalDB(path));
  if (auto p = db->Ping(); !p) return std::unexpected(p.error().Wrap("ping sqlite db"));
  // The journal files hold the same rows as the file itself. A given path's folder is the
  // user's own choice (it may be /tmp) and keeps its mode.
  for (const char* suffix : {"", "-wal", "-shm"}) ownerOnly(path + suffix, 0600);
  util::Log("[sqlite] Connected to local database at " + path);
  return db;
}

}  // namespace ombrix::sqlite
