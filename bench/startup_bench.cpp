// Start-up: time from starting the engine binary to its first 200 on /health, on a fresh
// database file (the whole layout is created) against the same start on a file that already
// has it (every statement finds its table or column). Prints the medians and their ratio; it
// never fails on timing. OMBRIX_BENCH_SHORT=1 runs fewer rounds.
#include <fcntl.h>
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
  std::vector<char*> argv = {bin.data(), const_cast<char*>("-port"), portText.data(), const_cast<char*>("-db"),
                             const_cast<char*>(db.c_str()), nullptr};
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
  std::printf("[bench] start-up to first /health 200 (%d rounds): fresh file %.1f ms, laid-out file %.1f ms, ratio %.2fx\n",
              rounds, f, e, e > 0 ? f / e : 0.0);
  std::printf("[bench] the aim for a fresh file is under 40 ms\n");
  return 0;
}
