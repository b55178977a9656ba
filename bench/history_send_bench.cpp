// What the history's search index costs a send, and what a clear costs the sends made meanwhile.
//
// 1. Small sends (GET of the engine's own /health through /api/requests/execute, one history
//    row each) on a file with the search index against the same engine on a file where the
//    index cannot be made (a planted table takes its name): the ratio of the medians, aim 1.1x.
// 2. A clear of a workspace of many rows (200,000; 5,000 with OMBRIX_BENCH_SHORT=1;
//    OMBRIX_BENCH_CLEAR_ROWS sets another number) while another thread keeps sending: the longest
//    send during the clear against the median send before it, aim 100 ms at most.
// It only prints: it never fails on timing.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_process.hpp"
#include "support/http_client.hpp"

using namespace ombrix::testing;
using Clock = std::chrono::steady_clock;

namespace {

bool shortMode() {
  const char* s = std::getenv("OMBRIX_BENCH_SHORT");
  return s && *s && std::string(s) != "0";
}

void exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_busy_timeout(db, 30000);
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err ? err : "?";
    sqlite3_free(err);
    sqlite3_close(db);
    throw std::runtime_error(m);
  }
  sqlite3_close(db);
}

long long one(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(db, 30000);
  sqlite3_stmt* st = nullptr;
  long long v = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    v = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

// Milliseconds of one send through the engine.
double send(int port) {
  const std::string body =
      "{\"method\":\"GET\",\"url\":\"http://127.0.0.1:" + std::to_string(port) + "/health\",\"name\":\"bench send\"}";
  const auto t0 = Clock::now();
  auto r = HttpDo(port, "POST", "/api/requests/execute", body);
  if (r.status != 200) throw std::runtime_error("send answered " + std::to_string(r.status) + ": " + r.body);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

std::unique_ptr<EngineProcess> startOn(const std::string& path) {
  EngineOptions o;
  o.dbPath = path;
  return EngineProcess::Start(o);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool quick = shortMode();
  try {
    TempDir dir;
    // ---- 1. a send with the index against the same engine without it ----
    const std::string withIndex = dir.File("index.db"), without = dir.File("plain.db");
    exec(without, "CREATE TABLE request_history_search_data (id INTEGER PRIMARY KEY, block BLOB)");
    auto a = startOn(withIndex);
    auto b = startOn(without);
    if (one(without, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'request_history_search'") != 0) {
      throw std::runtime_error("the plain file got the index");
    }
    const int rounds = quick ? 5 : 15, perRound = quick ? 40 : 200;
    for (int i = 0; i < 20; ++i) send(a->Port()), send(b->Port());  // warm both
    std::vector<double> ia, ib;
    // Alternate the two, so that load from elsewhere on the machine hits both alike.
    for (int r = 0; r < rounds; ++r) {
      std::vector<double> x, y;
      for (int i = 0; i < perRound; ++i) x.push_back(send(a->Port()));
      for (int i = 0; i < perRound; ++i) y.push_back(send(b->Port()));
      ia.push_back(median(x));
      ib.push_back(median(y));
    }
    const double mi = median(ia), mp = median(ib);
    std::printf(
        "[bench] small send (%d x %d): with the search index %.3f ms, without it %.3f ms, ratio %.2fx "
        "(aim 1.1x at most)\n",
        rounds, perRound, mi, mp, mp > 0 ? mi / mp : 0.0);
    a.reset();
    b.reset();

    // ---- 2. sends while a workspace is cleared ----
    int rows = quick ? 5'000 : 200'000;
    if (const char* n = std::getenv("OMBRIX_BENCH_CLEAR_ROWS"); n && std::atoi(n) > 0) rows = std::atoi(n);
    const std::string clearFile = dir.File("clear.db");
    auto e = startOn(clearFile);
    exec(clearFile,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
             ") INSERT INTO request_history (id, workspace_id, name, method, url, headers, response_headers, "
             "response_body, status_code, executed_at) SELECT 'h' || i, 'local-default', 'Request ' || (i % 101), "
             "'GET', 'http://127.0.0.1:8080/api/v1/items/' || i, '{}', '{}', printf('%.900c', 'x'), 200, i FROM n");
    // The rows came from another program: a search has the engine index them, beside serving.
    const auto built = Clock::now();
    HttpGet(e->Port(), "/api/history?search=no-such-text");
    while (one(clearFile,
               "SELECT (SELECT indexed_upto FROM request_history_search_state) >= "
               "(SELECT max(rowid) FROM request_history)") != 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("[bench] %d rows indexed beside serving in %.1f s\n", rows,
                std::chrono::duration<double>(Clock::now() - built).count());
    std::vector<double> before;
    for (int i = 0; i < 50; ++i) before.push_back(send(e->Port()));
    std::atomic<bool> clearing{true};
    double clearMs = 0;
    std::thread clearer([&] {
      const auto t0 = Clock::now();
      auto r = HttpDo(e->Port(), "DELETE", "/api/history");
      clearMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (r.status != 200) std::printf("[bench] the clear answered %d: %s\n", r.status, r.body.c_str());
      clearing = false;
    });
    std::vector<double> during;
    while (clearing) during.push_back(send(e->Port()));
    clearer.join();
    const double worst = during.empty() ? 0 : *std::max_element(during.begin(), during.end());
    std::printf(
        "[bench] clear of %d rows took %.0f ms; %zu sends meanwhile: median %.2f ms, longest %.2f ms "
        "(aim 100 ms at most), against %.2f ms before the clear (%.1fx)\n",
        rows, clearMs, during.size(), median(during), worst, median(before),
        median(before) > 0 ? worst / median(before) : 0.0);
    std::printf("[bench] rows left: %lld (the sends made during the clear)\n",
                one(clearFile, "SELECT COUNT(*) FROM request_history"));
  } catch (const std::exception& ex) {
    std::printf("[bench] history send bench could not run: %s\n", ex.what());
  }
  return 0;
}
