// Building a request with many query params: the time per param name at 40,000 names against
// the time per name at 5,000, through the execute endpoint. Work that grows linearly prints a
// ratio near 1; work that walks every name once per name prints about 8.
// OMBRIX_BENCH_SHORT=1 (or --short) uses 2,500 and 10,000 names. Prints; never fails on timing.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "support/engine_process.hpp"
#include "support/fixture_http.hpp"
#include "support/http_client.hpp"

using namespace ombrix::testing;
using Clock = std::chrono::steady_clock;

namespace {

// The best of a few sends of one request with n params, in seconds.
double sendSeconds(int enginePort, const std::string& url, int n, int rounds) {
  nlohmann::json params = nlohmann::json::object();
  for (int i = 0; i < n; ++i) params[fmt::format("name{:06}", i)] = fmt::format("v{}", i);
  const std::string body = nlohmann::json{{"url", url}, {"params", params}}.dump();
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    auto t = Clock::now();
    auto res = HttpDo(enginePort, "POST", "/api/requests/execute", body);
    double s = std::chrono::duration<double>(Clock::now() - t).count();
    if (res.status != 200) {
      fmt::print("[params] send of {} params answered {}: {}\n", n, res.status, res.body.substr(0, 200));
      return -1;
    }
    best = std::min(best, s);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  bool shortMode = false;
  if (const char* s = std::getenv("OMBRIX_BENCH_SHORT"); s && std::string(s) == "1") shortMode = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--short") shortMode = true;
  }
  auto engine = EngineProcess::Start();
  if (!engine) {
    fmt::print("[params] the engine did not start\n");
    return 1;
  }
  auto srv = FixtureServer::Start([](const RecordedRequest&, FixtureConn& c) { c.Respond(200, "OK"); });
  const int small = shortMode ? 2500 : 5000, large = shortMode ? 10000 : 40000;
  const int rounds = shortMode ? 2 : 3;
  double base = sendSeconds(engine->Port(), srv->Url("/p"), small, rounds);
  double big = sendSeconds(engine->Port(), srv->Url("/p"), large, rounds);
  if (base <= 0 || big <= 0) return 1;
  double perSmall = base / small, perLarge = big / large;
  fmt::print("[params] {} names: {:.1f} ms ({:.2f} us a name); {} names: {:.1f} ms ({:.2f} us a name)\n", small,
             base * 1e3, perSmall * 1e6, large, big * 1e3, perLarge * 1e6);
  fmt::print("[params] time per name at {} against {}: {:.2f}x (linear work: about 1)\n", large, small,
             perLarge / perSmall);
  return 0;
}
