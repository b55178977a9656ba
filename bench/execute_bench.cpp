// Per-send overhead of the execute endpoint against the same sends made directly with libcurl,
// and one large answer through the endpoint against a download of it as the curl program does,
// with the engine's peak memory for that answer against the body's size.
// OMBRIX_BENCH_SHORT=1 (or --short) runs a few seconds' worth for CI; --large-only skips the small sends. Prints; never fails on timing.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "proc_stats.hpp"
#include "support/engine_process.hpp"
#include "support/fixture_http.hpp"

using namespace ombrix::testing;
using ombrix::bench::Clock;
using ombrix::bench::Median;
using ombrix::bench::SecondsSince;

namespace {

// One reused libcurl handle: keep-alive to whichever server it talks to.
struct Client {
  CURL* h = curl_easy_init();
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  ~Client() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
  long get(const std::string& url) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    return perform(url);
  }
  long post(const std::string& url, const std::string& json) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, json.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    return perform(url);
  }

 private:
  long perform(const std::string& url) {
    body.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    ombrix::bench::PlainHttp(h, &body);
    return ombrix::bench::Perform(h);
  }
};

// The baseline for one large answer is what the curl program does with it: each piece goes
// on to its output (here: nowhere) as it arrives, on a connection of its own; nothing is
// gathered or copied. Answers the number of bytes received.
size_t countOnly(char*, size_t size, size_t n, void* ud) {
  *static_cast<size_t*>(ud) += size * n;
  return size * n;
}
size_t plainDownload(const std::string& url) {
  size_t got = 0;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &countOnly);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (curl_easy_perform(h) != CURLE_OK) got = 0;
  curl_easy_cleanup(h);
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  const bool shortMode = ombrix::bench::ShortMode(argc, argv);
  const bool largeOnly = ombrix::bench::HasFlag(argc, argv, "--large-only");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int smallSends = shortMode ? 300 : 5000;
  const int rounds = shortMode ? 1 : 5;
  const size_t largeSize = 50u << 20;

  std::string large(largeSize, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + (i * 7 + i / 64) % 26);
  for (size_t i = 80; i < large.size(); i += 81) large[i] = '\n';

  auto srv = FixtureServer::Start([&](const RecordedRequest& r, FixtureConn& c) {
    if (r.Path() == "/large") {
      // The head, then the body from where it lies: building one answer string would copy it.
      c.Write(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n\r\n", large.size()));
      c.Write(large);
    } else if (r.Path() == "/large-chunked") {
      c.Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
      for (size_t at = 0; at < large.size(); at += 64 * 1024) {
        std::string_view piece = std::string_view(large).substr(at, 64 * 1024);
        if (!c.Write(fmt::format("{:x}\r\n", piece.size())) || !c.Write(piece) || !c.Write("\r\n")) return;
      }
      c.Write("0\r\n\r\n");
    } else {
      c.Respond(200, "OK", {{"Content-Type", "application/json"}}, "{\"ok\":true}");
    }
  });
  auto engine = EngineProcess::Start();
  const std::string exec = fmt::format("http://127.0.0.1:{}/api/requests/execute", engine->Port());
  const std::string smallUrl = srv->Url("/small");
  const std::string smallReq = nlohmann::json({{"method", "GET"}, {"url", smallUrl}}).dump();

  fmt::print("execute_bench ({} mode): {} small sends x {} rounds, a {} MiB answer with and without its length\n",
             shortMode ? "short" : "full", smallSends, rounds, largeSize >> 20);

  Client direct, viaEngine;
  if (!largeOnly) {
    for (int i = 0; i < 50; ++i) {  // warm up both paths and their connections
      direct.get(smallUrl);
      viaEngine.post(exec, smallReq);
    }
    std::vector<double> directPer, enginePer;
    int failures = 0;
    double cpu0 = ombrix::bench::CpuSeconds(engine->Pid());
    for (int round = 0; round < rounds; ++round) {
      auto t0 = Clock::now();
      for (int i = 0; i < smallSends; ++i) failures += direct.get(smallUrl) != 200;
      directPer.push_back(SecondsSince(t0) / smallSends);
      t0 = Clock::now();
      for (int i = 0; i < smallSends; ++i) failures += viaEngine.post(exec, smallReq) != 200;
      enginePer.push_back(SecondsSince(t0) / smallSends);
    }
    double engineCpu = (ombrix::bench::CpuSeconds(engine->Pid()) - cpu0) / (smallSends * rounds);
    double d = Median(directPer), e = Median(enginePer);
    fmt::print("small send: direct {:.1f} us, through execute {:.1f} us, added {:.1f} us per send, ratio {:.2f}x{}\n",
               d * 1e6, e * 1e6, (e - d) * 1e6, e / d, failures ? fmt::format(" ({} failed)", failures) : "");
    // Wall time on a busy machine includes waiting for a core; the engine's own CPU time does not.
    fmt::print("small send: engine CPU time {:.1f} us per send (load average {:.1f})\n", engineCpu * 1e6,
               ombrix::bench::LoadAverage());
  }

  // Each large send runs in an engine of its own, so its high-water mark is that send's. The
  // chunked answer has no length up front, so the engine cannot reserve for it.
  const int largeRounds = shortMode ? 1 : 5;
  for (const char* path : {"/large", "/large-chunked"}) {
    std::vector<double> directLarge, engineLarge, peakRatio, addedRatio;
    size_t gotDirect = 0, gotEngine = 0;
    const std::string largeReq = nlohmann::json({{"method", "GET"}, {"url", srv->Url(path)}}).dump();
    for (int round = 0; round < largeRounds; ++round) {
      auto t0 = Clock::now();
      gotDirect = plainDownload(srv->Url(path));
      directLarge.push_back(SecondsSince(t0));

      auto fresh = EngineProcess::Start();
      const std::string freshExec = fmt::format("http://127.0.0.1:{}/api/requests/execute", fresh->Port());
      Client c;
      for (int i = 0; i < 20; ++i) c.post(freshExec, smallReq);
      double before = ombrix::bench::StatusKiB(fresh->Pid(), "VmRSS:");
      t0 = Clock::now();
      long code = c.post(freshExec, largeReq);
      engineLarge.push_back(SecondsSince(t0));
      double peak = ombrix::bench::StatusKiB(fresh->Pid(), "VmHWM:");
      gotEngine = code == 200 ? c.body.size() : 0;
      peakRatio.push_back(peak * 1024 / static_cast<double>(largeSize));
      addedRatio.push_back((peak - before) * 1024 / static_cast<double>(largeSize));
    }
    double dl = Median(directLarge), el = Median(engineLarge);
    fmt::print(
        "large answer {}: download as curl does it (to its output, not kept) {:.1f} ms ({} bytes), through execute {:.1f} ms ({} bytes of JSON), ratio {:.2f}x\n",
        path, dl * 1e3, gotDirect, el * 1e3, gotEngine, el / dl);
    fmt::print(
        "large answer {}: engine peak memory (VmHWM) {:.2f}x the body, {:.2f}x added by the send over the engine before it (medians of {}; worst {:.2f}x)\n",
        path, Median(peakRatio), Median(addedRatio), largeRounds,
        *std::max_element(peakRatio.begin(), peakRatio.end()));
  }
  fmt::print("large answers: load average {:.1f}\n", ombrix::bench::LoadAverage());
  curl_global_cleanup();
  return 0;
}
