// Sends per second through the execute endpoint with 1, 4, 8 and 16 callers at once, each with
// its own keep-alive connection, against a fixture server on loopback; every send writes its
// history row. Prints each rate and its ratio to the single caller's, measured in the same run,
// and checks afterwards that every answered send has its row. OMBRIX_BENCH_SHORT=1 (or --short)
// runs about a second per step. Prints; never fails on timing.
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "proc_stats.hpp"
#include "support/engine_process.hpp"
#include "support/sqlite_file.hpp"

using namespace ombrix::testing;
using ombrix::bench::Clock;

namespace {

std::atomic<long> answeredRecorded{0};

// One caller: a reused libcurl handle posting the same send.
struct Caller {
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string body;
  // An empty json makes it a plain GET of the URL, the baseline of the same exchange without
  // the engine.
  Caller(const std::string& url, const std::string& json) : json_(json) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (!json_.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, json_.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(json_.size()));
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    }
    ombrix::bench::PlainHttp(h, &body);
  }
  ~Caller() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
  // True for a 200 whose answer does not say the row is missing.
  bool send() {
    body.clear();
    const long code = ombrix::bench::Perform(h);
    if (code == 0) return false;
    if (json_.empty()) return code == 200;
    bool ok = code == 200 && body.find("\"history_recorded\":false") == std::string::npos;
    if (ok) ++answeredRecorded;
    return ok;
  }

 private:
  std::string json_;
};

// A keep-alive server on loopback that answers every request with the same small JSON, one
// thread per connection. The test fixture records each request under one lock, which would be
// measured instead of the engine at these rates.
class TinyServer {
 public:
  TinyServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 256);
    std::thread([this] {
      for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
        ++accepted_;
        std::thread(serve, c).detach();
      }
    }).detach();
  }
  std::string Url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  long Accepted() const { return accepted_.load(); }

 private:
  static void serve(int c) {
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}";
    std::string in;
    char buf[4096];
    for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) {
      in.append(buf, static_cast<size_t>(n));
      // Requests here carry no body: each blank line ends one.
      for (size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;) {
        in.erase(0, end + 4);
        if (::send(c, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL) < 0) break;
      }
    }
    ::close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<long> accepted_{0};
};

struct Step {
  int callers;
  long sends, failed;
  double seconds;
  double engineCpu = 0;  // the engine's CPU seconds during the step
  double rate() const { return sends / seconds; }
};

Step run(int callers, const std::string& url, const std::string& json, std::chrono::milliseconds length, pid_t engine) {
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> sends{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&] {
      Caller c(url, json);
      for (int w = 0; w < 20; ++w) c.send();  // connection and engine thread up before timing
      while (!go) std::this_thread::yield();
      long ok = 0, bad = 0;
      while (!stop) (c.send() ? ok : bad)++;
      sends += ok;
      failed += bad;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double cpu0 = ombrix::bench::CpuSeconds(engine);
  auto t0 = Clock::now();
  go = true;
  std::this_thread::sleep_for(length);
  stop = true;
  for (auto& t : threads) t.join();
  double secs = ombrix::bench::SecondsSince(t0);
  return Step{callers, sends.load(), failed.load(), secs, ombrix::bench::CpuSeconds(engine) - cpu0};
}

}  // namespace

int main(int argc, char** argv) {
  const bool shortMode = ombrix::bench::ShortMode(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto length = std::chrono::milliseconds(shortMode ? 1000 : 4000);
  const int rounds = shortMode ? 1 : 3;

  auto srv = std::make_unique<TinyServer>();
  auto engine = EngineProcess::Start();
  const std::string exec = fmt::format("http://127.0.0.1:{}/api/requests/execute", engine->Port());
  const std::string json = nlohmann::json({{"method", "GET"}, {"url", srv->Url("/small")}, {"name", "bench"}}).dump();

  fmt::print("concurrency_bench ({} mode): {} cores, {} s per step, best of {} rounds, load average {:.1f} at start\n",
             shortMode ? "short" : "full", std::thread::hardware_concurrency(), length.count() / 1000.0, rounds,
             ombrix::bench::LoadAverage());
  auto bestOf = [&](int callers, const std::string& url, const std::string& body) {
    Step b{callers, 0, 0, 1};
    long failed = 0;
    for (int r = 0; r < rounds; ++r) {
      Step s = run(callers, url, body, length, engine->Pid());
      failed += s.failed;
      if (s.rate() > b.rate()) b = s;
    }
    b.failed = failed;
    return b;
  };
  std::vector<Step> viaEngine, direct;
  std::vector<int> levels = {1, 4, 8, 16};
  // OMBRIX_BENCH_CALLERS=1 (one count) runs that step alone, for a profiler.
  if (const char* c = std::getenv("OMBRIX_BENCH_CALLERS"); c && std::atoi(c) > 0) levels = {std::atoi(c)};
  for (int callers : levels) {
    // The same GET straight to the fixture shows how far the machine itself scales right now.
    direct.push_back(bestOf(callers, srv->Url("/small"), ""));
    viaEngine.push_back(bestOf(callers, exec, json));
  }
  for (size_t i = 0; i < viaEngine.size(); ++i) {
    const Step& s = viaEngine[i];
    const Step& d = direct[i];
    // Wall time on a busy machine includes waiting for a core; the engine's CPU time per send
    // tells that apart from waiting inside the engine.
    fmt::print(
        "{:>2} callers: execute {:>7.0f} sends/s, {:.2f}x one caller, engine CPU {:.0f} us per send{} | direct GET "
        "{:>7.0f}/s, {:.2f}x one caller\n",
        s.callers, s.rate(), s.rate() / viaEngine.front().rate(), s.engineCpu / s.sends * 1e6,
        s.failed ? fmt::format(" ({} failed or not recorded)", s.failed) : "", d.rate(),
        d.rate() / direct.front().rate());
  }
  fmt::print("load average {:.1f} at end; the fixture accepted {} connections\n", ombrix::bench::LoadAverage(),
             srv->Accepted());

  // Every send answered as recorded must have its row.
  SqliteFile file(engine->DbPath());
  fmt::print("history rows: {} for {} sends answered as recorded\n",
             file.Count("SELECT COUNT(*) FROM request_history WHERE name = 'bench'"), answeredRecorded.load());
  curl_global_cleanup();
  return 0;
}
