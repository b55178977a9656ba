// What saving a large request costs the engine in memory: one save, then three at once, each of
// a body of OMBRIX_BENCH_SAVE_MB MiB (200 by default; --short or OMBRIX_BENCH_SHORT=1 takes 64).
// Prints how far the engine's peak resident size grew over its size before the saves, as a
// ratio to the bodies' size, and every save's status. Prints; never fails on a figure.
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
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
  fmt::print("{} save(s) of {} MiB at once: peak RSS grew {:.0f} MiB over {:.0f} MiB, {:.2f}x the bodies' size "
             "(status {})\n",
             callers, mib, grew, before / 1024.0, grew / static_cast<double>(mib * callers), statuses);
}

}  // namespace

int main(int argc, char** argv) {
  const char* envShort = std::getenv("OMBRIX_BENCH_SHORT");
  bool isShort = (envShort && std::strcmp(envShort, "1") == 0) || (argc > 1 && std::strcmp(argv[1], "--short") == 0);
  size_t mib = isShort ? 64 : 200;
  if (const char* m = std::getenv("OMBRIX_BENCH_SAVE_MB"); m && std::atoi(m) > 0) mib = static_cast<size_t>(std::atoi(m));
  fmt::print("engine: {}\nload average: {:.1f}\n", EngineBinary(), ombrix::bench::LoadAverage());
  run(mib, 1);
  run(mib, 3);
  return 0;
}
