// What every benchmark repeats: the short mode, the clock and its medians, checked sqlite3
// calls to fill a file, and libcurl handles set up alike.
#pragma once

#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::bench {

using Clock = std::chrono::steady_clock;

// True when `flag` is among the program's arguments.
inline bool HasFlag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == flag) return true;
  }
  return false;
}

// A run of seconds, for CI: OMBRIX_BENCH_SHORT set to anything but 0, or --short.
inline bool ShortMode(int argc = 0, char** argv = nullptr) {
  const char* s = std::getenv("OMBRIX_BENCH_SHORT");
  return (s && *s && std::string_view(s) != "0") || HasFlag(argc, argv, "--short");
}

inline double SecondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The middle value (the upper one of an even count); -1 for none.
inline double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median microseconds per call over five rounds of `calls` calls.
inline double TimeIt(int calls, const std::function<void()>& fn) {
  std::vector<double> rounds;
  for (int r = 0; r < 5; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) fn();
    rounds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / calls);
  }
  return Median(std::move(rounds));
}

// Throws with sqlite's message unless rc is a success.
inline void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// Writes `count` rows into the engine's file in one transaction through one prepared INSERT;
// bind(st, i) binds row i.
inline void FillRows(const std::string& path, const std::string& insert, int count,
                     const std::function<void(sqlite3_stmt*, int)>& bind) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db, "open");
  sqlite3_busy_timeout(db, 5000);
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr), db, "prepare");
  for (int i = 0; i < count; ++i) {
    bind(st, i);
    Check(sqlite3_step(st), db, "insert");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// A connection to the engine's file for the bare queries: read-write like the engine's own, as
// a read-only one cannot share the WAL index and would rebuild it from the log on every query.
inline sqlite3* OpenLikeTheEngine(const std::string& path) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db, 5000);
  return db;
}

// A libcurl handle as a bench client uses it: no proxy from the environment, HTTP/1.1, and the
// answer's body gathered into *body.
inline size_t CollectBody(char* p, size_t size, size_t n, void* body) {
  static_cast<std::string*>(body)->append(p, size * n);
  return size * n;
}
inline void PlainHttp(CURL* h, std::string* body) {
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
}

// Runs the exchange set up on h: its status, or 0 when it did not complete.
inline long Perform(CURL* h) {
  if (curl_easy_perform(h) != CURLE_OK) return 0;
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

}  // namespace ombrix::bench
