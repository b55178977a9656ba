// Start-up: time from starting the engine binary to its first 200 on /health, on a fresh
// database file (the whole layout is created) against the same start on a file that already
// has it (every statement finds its table or column). Prints the medians and their ratio; it
// never fails on timing. OMBRIX_BENCH_SHORT=1 runs fewer rounds. Then the same on a large
// history file, warm and cold, against an empty file.
#include <fcntl.h>
#include <sqlite3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_process.hpp"
#include "support/http_client.hpp"

using namespace ombrix::testing;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

// Milliseconds until /health answers 200, polling every 0.2 ms; -1 when it never did.
double timeToHealth(const std::string& db) {
  const int port = FreePort();
  std::string bin = EngineBinary(), portText = std::to_string(port);
  std::vector<char*> argv = {
      bin.data(), const_cast<char*>("-port"), portText.data(), const_cast<char*>("-db"), const_cast<char*>(db.c_str()),
      nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const auto t0 = Clock::now();
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&fa);
  double ms = -1;
  while (Clock::now() - t0 < std::chrono::seconds(20)) {
    if (HttpGet(port, "/health").status == 200) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main() {
  const char* s = std::getenv("OMBRIX_BENCH_SHORT");
  const int rounds = s && *s && std::string(s) != "0" ? 5 : 21;
  TempDir dir;
  const std::string existing = dir.File("existing.db");
  timeToHealth(existing);  // lays the file out once, and warms the binary's pages
  std::vector<double> fresh, again;
  // Alternate the two, so that load from elsewhere on the machine hits both alike.
  for (int i = 0; i < rounds; ++i) {
    const std::string db = dir.File("fresh-" + std::to_string(i) + ".db");
    fresh.push_back(timeToHealth(db));
    again.push_back(timeToHealth(existing));
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix);
  }
  const double f = median(fresh), e = median(again);
  std::printf(
      "[bench] start-up to first /health 200 (%d rounds): fresh file %.1f ms, laid-out file %.1f ms, ratio %.2fx\n",
      rounds, f, e, e > 0 ? f / e : 0.0);
  std::printf("[bench] the aim for a fresh file is under 40 ms\n");

  // A large history (1,000,000 rows of about 1 KiB; 20,000 with OMBRIX_BENCH_SHORT=1), made
  // before the search index existed: start-up must not walk it. Warm: the file in the page
  // cache; cold: its pages dropped from the cache before each start.
  const bool quick = s && *s && std::string(s) != "0";
  int rows = quick ? 20'000 : 1'000'000;
  if (const char* n = std::getenv("OMBRIX_BENCH_STARTUP_ROWS"); n && std::atoi(n) > 0) rows = std::atoi(n);
  const std::string large = dir.File("large.db");
  timeToHealth(large);
  {
    sqlite3* db = nullptr;
    sqlite3_open(large.c_str(), &db);
    const std::string sql =
        "DROP TABLE request_history_search; DROP TABLE request_history_search_state; "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) +
        ") INSERT INTO request_history (id, workspace_id, name, method, url, headers, response_headers, "
        "response_body, status_code, executed_at) SELECT 'h' || i, 'local-default', 'Request ' || (i % 101), 'GET', "
        "'http://127.0.0.1:8080/api/v1/items/' || i, '{}', '{}', printf('%.900c', 'x'), 200, i FROM n; "
        "PRAGMA wal_checkpoint(TRUNCATE);";
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::printf("[bench] could not fill the large file: %s\n", err ? err : "?");
    }
    sqlite3_free(err);
    sqlite3_close(db);
  }
  auto dropCache = [&] {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      int fd = ::open((large + suffix).c_str(), O_RDONLY);
      if (fd < 0) continue;
      ::fdatasync(fd);
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
    }
  };
  auto syncOnly = [&] {
    int fd = ::open(large.c_str(), O_RDONLY);
    if (fd >= 0) ::fdatasync(fd), ::close(fd);
  };
  // Each start of the old file begins its index over; a copy taken before keeps every start alike.
  const std::string pristine = dir.File("large-pristine.db");
  std::filesystem::copy_file(large, pristine, std::filesystem::copy_options::overwrite_existing);
  std::vector<double> empty, warm, cold;
  const int bigRounds = quick ? 3 : 7;
  for (int i = 0; i < bigRounds; ++i) {
    const std::string db = dir.File("empty-" + std::to_string(i) + ".db");
    empty.push_back(timeToHealth(db));
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix);
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(large + suffix);
    std::filesystem::copy_file(pristine, large, std::filesystem::copy_options::overwrite_existing);
    syncOnly();  // in the cache, but not waiting to be written out while the engine starts
    warm.push_back(timeToHealth(large));
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(large + suffix);
    std::filesystem::copy_file(pristine, large, std::filesystem::copy_options::overwrite_existing);
    dropCache();
    cold.push_back(timeToHealth(large));
  }
  const double me = median(empty), mw = median(warm), mc = median(cold);
  std::printf(
      "[bench] start-up on %d history rows (%.0f MiB) without a search index (%d rounds): empty file %.1f ms, "
      "warm %.1f ms (%.2fx), cold %.1f ms (%.2fx); aim 2x at most\n",
      rows, static_cast<double>(std::filesystem::file_size(pristine)) / (1 << 20), bigRounds, me, mw,
      me > 0 ? mw / me : 0.0, mc, me > 0 ? mc / me : 0.0);
  return 0;
}
