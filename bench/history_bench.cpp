// History listing through the API against the same SQL run straight on the file.
//
// Fills a fresh engine database with history rows (1,000,000; 5,000 with OMBRIX_BENCH_SHORT=1;
// OMBRIX_BENCH_HISTORY_ROWS sets another number),
// then times GET /api/history (with and without search) on one keep-alive connection to the
// real engine binary, and the bare query with the sqlite3 C API writing the same JSON with the
// same writer. Prints the time per call of each, whether both gave the same bytes, and their
// ratio; and each search against the first page of the list in the same run (floor: 10x, for a
// search that matches nothing too, which the search index answers without reading every row).
// It only prints: it never fails on timing.
#include <sqlite3.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "keepalive_client.hpp"
#include "support/engine_process.hpp"
#include "util/json_writer.hpp"

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

bool shortMode() {
  const char* s = std::getenv("OMBRIX_BENCH_SHORT");
  return s && *s && std::string(s) != "0";
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// Rows as the runner writes them: a mix of methods, names (some NULL), and bodies of ~1 KiB.
void fill(const std::string& path, int count) {
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db, "open");
  sqlite3_busy_timeout(db, 5000);
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO request_history (id, workspace_id, request_id, name, method, url, headers, "
                           "params, body_type, body, auth, pre_request_script, test_script, status_code, duration_ms, "
                           "response_size_bytes, response_headers, response_body, executed_at) "
                           "VALUES (?, 'local-default', ?, ?, ?, ?, '{\"Accept\":\"application/json\"}', '{}', "
                           "'json', ?, '{\"type\":\"none\"}', '', '', ?, ?, ?, ?, ?, ?)",
                           -1, &st, nullptr),
        db, "prepare");
  const char* methods[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};
  const char* resources[] = {"users",   "orders", "items", "invoices", "sessions",
                             "reports", "carts",  "tags",  "events",   "files"};
  std::string payload(900, 'x');
  for (int i = 0; i < count; ++i) {
    std::string id = "hist-" + std::to_string(i);
    std::string res = resources[i % 10];
    std::string url =
        "http://127.0.0.1:8080/api/v1/" + res + "/" + std::to_string(i % 977) + "?page=" + std::to_string(i % 13);
    std::string name = "Request " + res + " " + std::to_string(i % 101);
    std::string reqBody = "{\"n\":" + std::to_string(i) + "}";
    std::string respHeaders = "{\"Content-Type\":[\"application/json\"],\"X-Request-Id\":[\"" + id + "\"]}";
    std::string respBody = "{\"id\":" + std::to_string(i) + ",\"data\":\"" + payload + "\"}";
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, ("req-" + std::to_string(i % 50)).c_str(), -1, SQLITE_TRANSIENT);
    if (i % 7 == 0) {
      sqlite3_bind_null(st, 3);
    } else {
      sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3_bind_text(st, 4, methods[i % 5], -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 5, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, reqBody.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 7, i % 3 == 0 ? 404 : 200);
    sqlite3_bind_int(st, 8, 5 + i % 200);
    sqlite3_bind_int(st, 9, static_cast<int>(respBody.size()));
    sqlite3_bind_text(st, 10, respHeaders.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 11, respBody.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 12, 1'700'000'000'000LL + static_cast<long long>(i) * 1000);
    check(sqlite3_step(st), db, "insert");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// The handler's SQL, run on the file, reading every column into memory.
class Bare {
 public:
  explicit Bare(const std::string& path) {
    // Read-write like the engine's own connections: a read-only one cannot share the WAL index
    // and would rebuild it from the log on every query, which is not the bare query's cost.
    check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), db_, "open");
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(db_, 5000);
    const char* cols =
        "SELECT id, workspace_id, request_id, name, method, url, headers, params, body_type, body, auth, "
        "pre_request_script, test_script, status_code, duration_ms, response_size_bytes, response_headers, "
        "response_body, executed_at FROM request_history ";
    check(sqlite3_prepare_v2(db_,
                             (std::string(cols) + "WHERE workspace_id = ? ORDER BY executed_at DESC LIMIT ?").c_str(),
                             -1, &list_, nullptr),
          db_, "prepare list");
    check(sqlite3_prepare_v2(db_,
                             (std::string(cols) +
                              "WHERE workspace_id = ? AND (url LIKE ? OR method LIKE ? OR name LIKE ?) "
                              "ORDER BY executed_at DESC LIMIT ?")
                                 .c_str(),
                             -1, &search_, nullptr),
          db_, "prepare search");
  }
  ~Bare() {
    sqlite3_finalize(list_);
    sqlite3_finalize(search_);
    sqlite3_close_v2(db_);
  }
  std::string List(int limit) {
    sqlite3_reset(list_);
    sqlite3_bind_text(list_, 1, "local-default", -1, SQLITE_STATIC);
    sqlite3_bind_int(list_, 2, limit);
    return drain(list_, limit);
  }
  std::string Search(const std::string& text, int limit) {
    std::string pattern = "%" + text + "%";
    sqlite3_reset(search_);
    sqlite3_bind_text(search_, 1, "local-default", -1, SQLITE_STATIC);
    for (int i = 2; i <= 4; ++i) sqlite3_bind_text(search_, i, pattern.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(search_, 5, limit);
    return drain(search_, limit);
  }

 private:
  // The rows as the API writes them: the same keys in the same order, the same JSON writer.
  std::string drain(sqlite3_stmt* st, int limit) {
    std::string out;
    ombrix::util::JsonWriter w(out);
    auto text = [&](int c) {
      if (sqlite3_column_type(st, c) == SQLITE_NULL) {
        w.Null();
      } else {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        w.String(std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, c))));
      }
    };
    auto num = [&](int c) { w.Int(sqlite3_column_int64(st, c)); };
    w.BeginArray();
    int rc;
    size_t rows = 0;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      w.BeginObject();
      w.Key("auth"), text(10);
      w.Key("body"), text(9);
      w.Key("body_type"), text(8);
      w.Key("duration_ms"), num(14);
      w.Key("executed_at"), num(18);
      w.Key("headers"), text(6);
      w.Key("id"), text(0);
      w.Key("method"), text(4);
      w.Key("name"), text(3);
      w.Key("params"), text(7);
      w.Key("pre_request_script"), text(11);
      w.Key("request_id"), text(2);
      w.Key("response_body"), text(17);
      w.Key("response_headers"), text(16);
      w.Key("response_size_bytes"), num(15);
      w.Key("status_code"), num(13);
      w.Key("test_script"), text(12);
      w.Key("url"), text(5);
      w.Key("workspace_id"), text(1);
      w.EndObject();
      // Room for the rest at once, as the handler makes it.
      if (++rows == 1) out.reserve(std::min<size_t>(out.size() * static_cast<size_t>(limit) * 5 / 4, 64u << 20));
    }
    check(rc, db_, "step");
    w.EndArray();
    return out;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* list_ = nullptr;
  sqlite3_stmt* search_ = nullptr;
};

// Median microseconds per call over a few rounds.
double timeIt(int calls, const std::function<void()>& fn) {
  std::vector<double> rounds;
  for (int r = 0; r < 5; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) fn();
    rounds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / calls);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

}  // namespace

int main() {
  const bool quick = shortMode();
  int rowCount = quick ? 5'000 : 1'000'000;
  if (const char* n = std::getenv("OMBRIX_BENCH_HISTORY_ROWS"); n && std::atoi(n) > 0) rowCount = std::atoi(n);
  // A scan of a million rows takes seconds: fewer calls there keep the run within minutes.
  const int calls = quick ? 5 : rowCount >= 200'000 ? 3 : 50;
  try {
    auto engine = ombrix::testing::EngineProcess::Start();
    const auto fillStart = Clock::now();
    fill(engine->DbPath(), rowCount);
    std::printf("[bench] history: %d rows written in %.1f s (%s mode)\n", rowCount,
                std::chrono::duration<double>(Clock::now() - fillStart).count(), quick ? "short" : "full");

    // The rows came from another program: the first search has the engine add them to the
    // search index, beside serving; the searches below are timed once it holds them.
    {
      const auto built = Clock::now();
      ombrix::bench::KeepAliveClient poke(engine->Port());
      poke.Get("/api/history?limit=1&search=no-such-text");
      sqlite3* f = nullptr;
      sqlite3_open(engine->DbPath().c_str(), &f);
      sqlite3_busy_timeout(f, 5000);
      for (;;) {
        sqlite3_stmt* st = nullptr;
        int done = 0;
        if (sqlite3_prepare_v2(f,
                               "SELECT (SELECT indexed_upto FROM request_history_search_state) >= "
                               "(SELECT max(rowid) FROM request_history)",
                               -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
          done = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
        if (done) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      sqlite3_close(f);
      std::printf("[bench] history: the search index took them in %.1f s beside serving\n",
                  std::chrono::duration<double>(Clock::now() - built).count());
    }
    Bare bare(engine->DbPath());
    double receives = 0;
    struct Case {
      const char* label;
      std::string target;
      std::function<std::string()> direct;
    };
    const std::vector<Case> cases = {
        {"list limit=100", "/api/history?limit=100", [&] { return bare.List(100); }},
        {"list limit=500", "/api/history?limit=500", [&] { return bare.List(500); }},
        {"search common (orders)", "/api/history?limit=100&search=orders", [&] { return bare.Search("orders", 100); }},
        {"search rare (users/42?)", "/api/history?limit=100&search=users/42%3F",
         [&] { return bare.Search("users/42?", 100); }},
        {"search no match (full scan)", "/api/history?limit=100&search=no-such-text",
         [&] { return bare.Search("no-such-text", 100); }},
    };
    std::vector<std::pair<std::string, double>> apiTimes;
    std::printf("[bench] %-30s %12s %12s %10s %6s %8s\n", "case", "api us/call", "bare us/call", "JSON bytes", "same",
                "ratio");
    for (const auto& c : cases) {
      // A connection of its own per case: timing the bare query of the case before can take
      // longer than the engine keeps an idle connection open.
      ombrix::bench::KeepAliveClient client(engine->Port());
      // Warm both paths (page cache, prepared statements) before timing; both must give the
      // same bytes, or the comparison is not of the same work.
      std::string viaApi = client.Get(c.target);
      std::string bareJson = c.direct();
      double api = timeIt(calls, [&] { client.Get(c.target); });
      double sql = timeIt(calls, [&] { c.direct(); });
      std::printf("[bench] %-30s %12.1f %12.1f %10zu %6s %7.2fx\n", c.label, api, sql, bareJson.size(),
                  viaApi == bareJson ? "yes" : "NO", sql > 0 ? api / sql : 0.0);
      receives = std::max(receives, client.ReceivesPerAnswer());
      apiTimes.emplace_back(c.label, api);
    }
    const double firstPage = apiTimes.front().second;
    for (const auto& [label, t] : apiTimes) {
      if (std::string(label).starts_with("search")) {
        std::printf("[bench] %-30s %7.2fx the first page at %d rows (floor 10x)\n", label.c_str(),
                    firstPage > 0 ? t / firstPage : 0.0, rowCount);
      }
    }
    std::printf("[bench] client receives per answer (most of any case): %.1f\n", receives);
    std::printf("[bench] ratio = API time / the same query written as the same JSON in-process; the aim is below 2x\n");
  } catch (const std::exception& e) {
    std::printf("[bench] history bench could not run: %s\n", e.what());
  }
  return 0;
}
