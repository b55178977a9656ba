#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace ombrix::sqlite {
struct PooledConn;
}

namespace ombrix::sqlite {

using util::Result;
using util::Status;

// A bound parameter or a read column: NULL, a 64-bit integer, a real, or text.
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::nullopt_t) {}
  Value(int64_t v) : v_(v) {}
  Value(int v) : v_(static_cast<int64_t>(v)) {}
  Value(bool v) : v_(static_cast<int64_t>(v ? 1 : 0)) {}
  Value(double v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  template <class T>
  Value(const std::optional<T>& v) {
    if (v) *this = Value(*v);
  }

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  // Conversions follow SQLite's own: text of a number, number of a text.
  std::string Text() const;
  std::optional<std::string> OptText() const;
  // A whole number, read strictly: an integer, a whole real, or text that is a decimal number
  // and nothing else ("12abc" and "abc" are not); none otherwise, NULL included.
  std::optional<int64_t> TryInt() const;
  // TryInt, with 0 for anything that is not a number.
  int64_t Int() const;
  double Real() const;
  const auto& Raw() const { return v_; }

 private:
  std::variant<std::monostate, int64_t, double, std::string> v_;
};

using Params = std::vector<Value>;

// A read row; its columns by position or by the name the statement gives them.
struct Row {
  std::vector<Value> cols;
  std::shared_ptr<const std::vector<std::string>> names;  // shared by the rows of one query

  const Value& operator[](size_t i) const { return cols.at(i); }
  std::string Text(size_t i) const { return cols.at(i).Text(); }
  std::optional<std::string> OptText(size_t i) const { return cols.at(i).OptText(); }
  int64_t Int(size_t i) const { return cols.at(i).Int(); }
  // The column read as a whole number, or the scan error that names the column and its value.
  Result<int64_t> StrictInt(size_t i) const;

  // The column of that name; a name the statement does not select is a fault of ours, so it throws.
  const Value& At(std::string_view name) const;
  std::string Text(std::string_view name) const { return At(name).Text(); }
  std::optional<std::string> OptText(std::string_view name) const { return At(name).OptText(); }
  int64_t Int(std::string_view name) const { return At(name).Int(); }
};

// A row still inside its statement: columns are read in place, without copies, and are only
// valid during the call that is handed the row.
class RowView {
 public:
  enum class Type { Null, Int, Real, Text };  // a blob reads as its bytes, like Value
  explicit RowView(sqlite3_stmt* st) : st_(st) {}
  int Count() const;
  // The position of a column by its name; -1 when the statement has none.
  int Find(std::string_view name) const;
  // Read a column's type before its value: reading converts the column in place.
  Type TypeOf(int i) const;
  std::string_view TextView(int i) const;
  int64_t Int(int i) const;
  double Real(int i) const;

 private:
  sqlite3_stmt* st_;
};

using RowFn = std::function<void(const RowView&)>;

class LocalDB;

// One pooled connection; goes back to the pool when released.
class Conn {
 public:
  Conn(Conn&&) noexcept;
  Conn& operator=(Conn&&) = delete;
  ~Conn();

  Result<int64_t> Exec(std::string_view sql, const Params& params = {});
  Result<std::vector<Row>> Query(std::string_view sql, const Params& params = {});
  Result<std::optional<Row>> QueryRow(std::string_view sql, const Params& params = {});
  // Hands each row to fn as it is stepped, for lists too big to materialise first.
  Status QueryEach(std::string_view sql, const Params& params, const RowFn& fn);
  // Runs a text of several statements separated by semicolons, in order.
  Status ExecScript(std::string_view sql);
  sqlite3* Handle() const;

 private:
  friend class LocalDB;
  Conn(LocalDB* owner, PooledConn* pc) : owner_(owner), pc_(pc) {}
  LocalDB* owner_;
  PooledConn* pc_;
};

// A write transaction on a connection of its own (BEGIN IMMEDIATE); rolled back unless committed.
class Tx {
 public:
  Tx(Tx&&) noexcept = default;
  ~Tx();
  Result<int64_t> Exec(std::string_view sql, const Params& params = {});
  Result<std::vector<Row>> Query(std::string_view sql, const Params& params = {});
  Result<std::optional<Row>> QueryRow(std::string_view sql, const Params& params = {});
  Status Commit();

 private:
  friend class LocalDB;
  explicit Tx(Conn c) : conn_(std::move(c)) {}
  Conn conn_;
  bool done_ = false;
};

// A read transaction (BEGIN DEFERRED): every read sees the same snapshot of the file, even
// while writers commit. Ended (rolled back) however it is left.
class ReadTx {
 public:
  ReadTx(ReadTx&&) noexcept = default;
  ~ReadTx();
  Result<std::vector<Row>> Query(std::string_view sql, const Params& params = {});
  Result<std::optional<Row>> QueryRow(std::string_view sql, const Params& params = {});
  Status QueryEach(std::string_view sql, const Params& params, const RowFn& fn);

 private:
  friend class LocalDB;
  explicit ReadTx(Conn c) : conn_(std::move(c)) {}
  Conn conn_;
};

// The engine's one database handle: a pool of connections over one SQLite file, each with
// busy_timeout 5000 and the WAL journal. Shared by every component without a lock of ours.
class LocalDB {
 public:
  ~LocalDB();
  LocalDB(const LocalDB&) = delete;
  LocalDB& operator=(const LocalDB&) = delete;

  // Opens (and creates) the file; an empty path means ~/.ombrix/ombrix.db.
  static Result<std::shared_ptr<LocalDB>> Connect(const std::string& path);

  // Brings the schema to its current layout; answers only the base schema's error.
  Status AutoMigrate(const std::string& schemaPath);

  const std::string& Path() const { return path_; }
  // Whether the history's search index stands (made by AutoMigrate where SQLite has FTS5).
  bool HasHistorySearch() const { return historySearch_.load(); }

  Result<Conn> Acquire();
  Result<int64_t> Exec(std::string_view sql, const Params& params = {});
  Result<std::vector<Row>> Query(std::string_view sql, const Params& params = {});
  Result<std::optional<Row>> QueryRow(std::string_view sql, const Params& params = {});
  Status QueryEach(std::string_view sql, const Params& params, const RowFn& fn);
  Result<Tx> Begin();
  Result<ReadTx> BeginRead();
  Status Ping();

  // Checks the file's structure (PRAGMA quick_check), giving up unanswered after `budget` on a
  // file too large to check in that time. A damaged file is remembered: from then on every write
  // is refused with DamageText(), while reads go on. Answers the damage, or none.
  std::optional<std::string> CheckFile(std::chrono::milliseconds budget);
  // The same on a thread of its own, beside serving. Writes wait for its verdict (so a damaged
  // file is not written to), reads do not.
  void CheckFileBeside(std::chrono::milliseconds budget);
  // Returns once no check is under way; every write calls it before it writes.
  void AwaitVerdict() const;
  // The cause when the file was found damaged (at the check, or by a statement that met it).
  std::optional<std::string> Damage() const;
  // The error that names the file and says it is damaged; empty while it is not.
  std::string DamageText() const;
  void MarkDamaged(std::string cause);

  // Connections kept open between uses; one asked for beyond them is opened and closed again.
  static const size_t kMaxIdle;
  // How long a write outside a transaction keeps waiting for another writer, beyond the busy
  // time of each try.
  static constexpr std::chrono::seconds kBusyPatience{30};
  // That wait for this handle; counted from the call's arrival, the turn among our own writers
  // included.
  std::chrono::milliseconds BusyPatience() const { return patience_.load(); }
  void SetBusyPatience(std::chrono::milliseconds p) { patience_ = p; }

 private:
  friend class Conn;
  explicit LocalDB(std::string path) : path_(std::move(path)) {}
  Result<PooledConn*> open();
  void release(PooledConn* pc);

  std::string path_;
  std::mutex mu_;
  std::vector<PooledConn*> idle_;
  std::atomic<std::chrono::milliseconds> patience_{kBusyPatience};
  std::atomic<bool> damaged_{false};
  std::atomic<bool> historySearch_{false};
  std::atomic<bool> checking_{false};
  mutable std::mutex verdictMu_;
  mutable std::condition_variable verdictCv_;
  mutable std::mutex damageMu_;
  std::string damage_;
};

}  // namespace ombrix::sqlite
