// What saving a large request costs the engine: one save, then three at once, each of a body of
// OMBRIX_BENCH_SAVE_MB MiB (200 by default; --short or OMBRIX_BENCH_SHORT=1 takes 64).
// Prints how far the engine's peak resident size grew over its size before the saves, as a
// ratio to the bodies' size (floor: 2x for one save), and every save's status; the time of one
// save against the sqlite3 program writing the same bytes into the same table in the same run
// (floor: 1.5x); and the resident size after rounds of three saves at once and after a pause,
// against the fresh engine's size (floor: within 30 MiB of it); and one such request read back by
// an engine started on the file that holds it: how far its peak grew over its size before the
// read, as a ratio to the body (aim: 2x at most), beside the peak of the sqlite3 program reading
// the same row in the same run. Prints; never fails on a figure.
#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "proc_stats.hpp"
#include "support/engine_process.hpp"
#include "support/http_client.hpp"

using namespace ombrix::testing;

namespace {

std::string saveBody(const std::string& id, size_t bytes) {
  std::string out = R"({"id":")" + id + R"(","name":"large","method":"POST","url":"http://127.0.0.1:9/x",)" +
                    R"("body_type":"raw","body":")";
  out.append(bytes, 'a');
  out += "\"}";
  return out;
}

void run(size_t mib, int callers) {
  auto engine = EngineProcess::Start();
  const pid_t pid = engine->Pid();
  const double before = ombrix::bench::StatusKiB(pid, "VmRSS:");
  const size_t bytes = mib << 20;
  std::vector<std::string> bodies;
  for (int i = 0; i < callers; ++i) bodies.push_back(saveBody("large-" + std::to_string(i), bytes));
  std::vector<int> status(callers, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&, i] { status[i] = HttpDo(engine->Port(), "POST", "/api/requests", bodies[i]).status; });
  }
  for (auto& t : threads) t.join();
  const double peak = ombrix::bench::StatusKiB(pid, "VmHWM:");
  std::string statuses;
  for (int s : status) statuses += (statuses.empty() ? "" : ",") + std::to_string(s);
  const double grew = (peak - before) / 1024.0;
  fmt::print(
      "{} save(s) of {} MiB at once: peak RSS grew {:.0f} MiB over {:.0f} MiB, {:.2f}x the bodies' size "
      "(status {})\n",
      callers, mib, grew, before / 1024.0, grew / static_cast<double>(mib * callers), statuses);
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One save through the engine against the sqlite3 program inserting the same body (read from a
// file by its readfile()) into the same table of a file with the engine's layout.
void againstCli(size_t mib) {
  auto engine = EngineProcess::Start();
  const size_t bytes = mib << 20;
  const std::string body = saveBody("timed", bytes);
  auto t0 = Clock::now();
  const int status = HttpDo(engine->Port(), "POST", "/api/requests", body).status;
  const double engineSecs = secondsSince(t0);
  const double peak = ombrix::bench::StatusKiB(engine->Pid(), "VmHWM:") / 1024.0;
  const std::string db = engine->DbPath();
  engine->Kill();

  TempDir dir;
  const std::string file = dir.File("body.txt");
  std::ofstream(file, std::ios::binary) << std::string(bytes, 'a');
  const std::string sql =
      "PRAGMA journal_mode=WAL; INSERT INTO requests (id, workspace_id, name, method, url, "
      "body_type, body, created_at, updated_at) VALUES ('cli', 'local-default', 'large', 'POST', "
      "'http://127.0.0.1:9/x', 'raw', CAST(readfile('" +
      file + "') AS TEXT), 1, 1);";
  const std::string cmd = "sqlite3 '" + db + "' \"" + sql + "\" > /dev/null";
  t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double cliSecs = secondsSince(t0);
  fmt::print(
      "one save of {} MiB: engine {:.2f} s (status {}), sqlite3 program {:.2f} s (exit {}): {:.2f}x "
      "(floor 1.50x); engine peak RSS {:.0f} MiB, {:.2f}x the body (floor 2.00x)\n",
      mib, engineSecs, status, cliSecs, WEXITSTATUS(rc), engineSecs / cliSecs, peak, peak / static_cast<double>(mib));
}

// Rounds of three saves at once; the resident size a little after each round and after a pause.
void memoryGivenBack(size_t mib) {
  auto engine = EngineProcess::Start();
  const pid_t pid = engine->Pid();
  (void)HttpGet(engine->Port(), "/health");
  const double fresh = ombrix::bench::StatusKiB(pid, "VmRSS:") / 1024.0;
  std::string after;
  for (int round = 0; round < 4; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] {
        (void)HttpDo(engine->Port(), "POST", "/api/requests", saveBody("round-" + std::to_string(i), mib << 20));
      });
    }
    for (auto& t : threads) t.join();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    after += fmt::format("{}{:.0f}", after.empty() ? "" : ", ", ombrix::bench::StatusKiB(pid, "VmRSS:") / 1024.0);
  }
  std::this_thread::sleep_for(std::chrono::seconds(20));
  const double idle = ombrix::bench::StatusKiB(pid, "VmRSS:") / 1024.0;
  fmt::print(
      "four rounds of three {} MiB saves: RSS 5 s after each round {} MiB; after 20 s idle {:.0f} MiB, "
      "{:+.0f} MiB over the fresh {:.0f} MiB (floor: +30 MiB)\n",
      mib, after, idle, idle - fresh, fresh);
}

// The peak resident size of the sqlite3 program running sql on db, its output thrown away; in
// KiB, 0 when it could not run.
double sqlite3PeakKiB(const std::string& db, const std::string& sql) {
  std::fflush(nullptr);  // or the child's copy of what is buffered goes out as well
  const pid_t child = fork();
  if (child == 0) {
    if (FILE* null = std::freopen("/dev/null", "w", stdout); !null) _exit(127);
    execlp("sqlite3", "sqlite3", db.c_str(), sql.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage use{};
  if (child < 0 || wait4(child, &status, 0, &use) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return static_cast<double>(use.ru_maxrss);
}

// A saved request read back whole, by an engine that did nothing else before (the save ran in
// another one), so its high-water mark is the read's.
void readBack(size_t mib) {
  TempDir dir;
  EngineOptions opts;
  opts.dbPath = dir.File("readback.db");
  const size_t bytes = mib << 20;
  int saved = 0;
  {
    auto writer = EngineProcess::Start(opts);
    saved = HttpDo(writer->Port(), "POST", "/api/requests", saveBody("readback", bytes)).status;
  }
  auto engine = EngineProcess::Start(opts);
  const pid_t pid = engine->Pid();
  (void)HttpGet(engine->Port(), "/health");
  const double before = ombrix::bench::StatusKiB(pid, "VmRSS:");
  auto got = HttpGet(engine->Port(), "/api/requests?id=readback");
  const double grew = (ombrix::bench::StatusKiB(pid, "VmHWM:") - before) / 1024.0;
  const size_t answer = got.body.size();
  const int read = got.status;
  got = {};
  engine->Kill();
  const double cli = sqlite3PeakKiB(opts.dbPath, "SELECT body FROM requests WHERE id = 'readback'") / 1024.0;
  fmt::print(
      "one {} MiB request read back (save status {}, read status {}, {} bytes): engine peak RSS grew {:.0f} MiB, "
      "{:.2f}x the body (aim 2.00x at most); the sqlite3 program reading the same row peaks at {:.0f} MiB, "
      "{:.2f}x the body; engine growth / program peak {:.2f}x\n",
      mib, saved, read, answer, grew, grew / static_cast<double>(mib), cli, cli / static_cast<double>(mib),
      cli > 0 ? grew / cli : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const char* envShort = std::getenv("OMBRIX_BENCH_SHORT");
  bool isShort = (envShort && std::strcmp(envShort, "1") == 0) || (argc > 1 && std::strcmp(argv[1], "--short") == 0);
  size_t mib = isShort ? 64 : 200;
  if (const char* m = std::getenv("OMBRIX_BENCH_SAVE_MB"); m && std::atoi(m) > 0)
    mib = static_cast<size_t>(std::atoi(m));
  fmt::print("engine: {}\nload average: {:.1f}\n", EngineBinary(), ombrix::bench::LoadAverage());
  run(mib, 1);
  run(mib, 3);
  againstCli(mib);
  readBack(mib);
  memoryGivenBack(mib);
  return 0;
}
