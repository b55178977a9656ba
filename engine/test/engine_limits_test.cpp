// What slow, idle and numerous clients can hold of the real engine: idle and half-sent
// connections are closed, connections beyond the cap are closed at once, and neither a
// descriptor limit nor a thread limit stops the engine from serving /health again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_process.hpp"
#include "support/fake_remote.hpp"
#include "support/http_client.hpp"

using namespace ombrix::testing;

namespace {

constexpr const char* kHealth = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A client socket on 127.0.0.1 whose reads give up after `waitMs`.
class Conn {
 public:
  Conn(int port, int waitMs) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Conn() { ::close(fd_); }
  bool Connected() const { return connected_; }
  bool Send(const std::string& s) {
    return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  // Bytes arrived and not yet read.
  int Queued() const {
    int n = 0;
    return ::ioctl(fd_, FIONREAD, &n) == 0 ? n : -1;
  }

  enum class Read { Data, Closed, TimedOut };
  // One receive: some bytes, the peer's close (or reset), or nothing within the wait.
  Read ReadSome(std::string* into = nullptr) {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      if (into) into->append(buf, static_cast<size_t>(n));
      return Read::Data;
    }
    if (n == 0 || errno == ECONNRESET) return Read::Closed;
    return Read::TimedOut;
  }
  // Reads one small answer (up to its blank line and a short body); empty when none came.
  std::string Answer() {
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos || !got.ends_with("}")) {
      if (ReadSome(&got) != Read::Data) break;
    }
    return got;
  }
  // Whether the other end still holds this connection open, as the kernel's table of this
  // network's TCP sockets shows it: that end's closing is seen there before any byte is read.
  bool PeerHoldsOpen() const {
    sockaddr_in mine{}, peer{};
    socklen_t n = sizeof mine, m = sizeof peer;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&mine), &n) != 0 ||
        ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &m) != 0)
      return false;
    // The engine's row: its address and port, then this end's, then the state (01: established);
    // addresses as the kernel prints them, the raw word in hexadecimal.
    char want[48];
    std::snprintf(want, sizeof want, "%08X:%04X %08X:%04X 01 ", peer.sin_addr.s_addr, ntohs(peer.sin_port),
                  mine.sin_addr.s_addr, ntohs(mine.sin_port));
    std::ifstream table("/proc/net/tcp");
    for (std::string line; std::getline(table, line);)
      if (line.find(want) != std::string::npos) return true;
    return false;
  }
  // Waits for the peer to close, reading and dropping whatever it still sends.
  bool ClosedByPeer() {
    for (;;) {
      Read r = ReadSome();
      if (r == Read::Closed) return true;
      if (r == Read::TimedOut) return false;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// /health answered on a fresh connection, tried again for a while: the engine frees what idle
// clients held by itself, so this must come back while they are still connected.
bool healthComesBack(int port, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    Conn c(port, 2000);
    if (c.Connected() && c.Send(kHealth) && c.Answer().starts_with("HTTP/1.1 200 OK")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

bool alive(const EngineProcess& e) {
  return ::kill(e.Pid(), 0) == 0 && e.Stderr().find("[fatal]") == std::string::npos;
}

// Raises this process's own descriptor limit so the test can hold many connections.
bool allowDescriptors(rlim_t want) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur >= want) return true;
  if (rl.rlim_max < want) return false;
  rl.rlim_cur = want;
  return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

EngineOptions withShortTimeouts(EngineOptions o = {}) {
  o.env["OMBRIX_TEST_IDLE_TIMEOUT_MS"] = "700";
  o.env["OMBRIX_TEST_HEADER_TIMEOUT_MS"] = "700";
  return o;
}

}  // namespace

TEST(engineLimits, IdleAndHalfSentConnectionsAreClosed) {
  // The mock with a large answer is made first by an engine with the usual limits: sending its
  // 24 MiB route may pause longer than the short limits below on a busy machine.
  TempDir files;
  const std::string dbPath = files.File("engine.db");
  const size_t bigSize = 24u << 20;
  std::string mockId;
  {
    EngineOptions plain;
    plain.dbPath = dbPath;
    auto setup = EngineProcess::Start(plain);
    auto srv = HttpPost(setup->Port(), "/api/mock-servers", {{"name", "big"}});
    ASSERT_EQ(srv.status, 201) << srv.error;
    mockId = srv.Json()["id"];
    auto route = HttpPost(setup->Port(), "/api/mock-servers/" + mockId + "/routes",
                          {{"method", "GET"}, {"path", "/big"}, {"body", std::string(bigSize, 'b')}});
    ASSERT_EQ(route.status, 200) << route.error;
  }
  EngineOptions shortLimits;
  shortLimits.dbPath = dbPath;
  auto engine = EngineProcess::Start(withShortTimeouts(shortLimits));
  const int port = engine->Port();

  // Kept alive after an answer, then silent.
  Conn idle(port, 20'000);
  ASSERT_TRUE(idle.Send(kHealth));
  EXPECT_TRUE(idle.Answer().starts_with("HTTP/1.1 200 OK"));
  EXPECT_TRUE(idle.ClosedByPeer()) << "an idle keep-alive connection stayed open";

  // Connected, nothing sent.
  Conn silent(port, 20'000);
  EXPECT_TRUE(silent.ClosedByPeer()) << "a connection that sent nothing stayed open";

  // A header sent a line at a time, forever: the header's time runs from its first byte.
  Conn trickle(port, 100);
  ASSERT_TRUE(trickle.Send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    closed = !trickle.Send("X-Slow-" + std::to_string(i) + ": x\r\n") || trickle.ReadSome() == Conn::Read::Closed;
  }
  EXPECT_TRUE(closed) << "a header that never ends kept its connection";

  // A body that stops half-way is given up too.
  Conn stalled(port, 20'000);
  ASSERT_TRUE(stalled.Send("POST /api/collections HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"na"));
  EXPECT_TRUE(stalled.ClosedByPeer()) << "a stalled body kept its connection";

  // A large answer that the client never reads is given up too: the write stalls.
  Conn unread(port, 20'000);
  ASSERT_TRUE(unread.Send("GET /mock/" + mockId + "/big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  // Wait for the engine to give the connection up (its end closed, as the kernel shows it) before
  // reading anything: a read would unstall the write.
  for (int i = 0; i < 1200 && unread.PeerHoldsOpen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(unread.PeerHoldsOpen()) << "the engine kept a connection whose client reads nothing";
  std::string got;
  Conn::Read last;
  while ((last = unread.ReadSome(&got)) == Conn::Read::Data) {
  }
  EXPECT_EQ(last, Conn::Read::Closed);
  EXPECT_LT(got.size(), bigSize) << "the whole answer went out although nobody read it";

  // Requests that keep coming are served on one connection as before.
  Conn busy(port, 5000);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(busy.Send(kHealth));
    EXPECT_TRUE(busy.Answer().starts_with("HTTP/1.1 200 OK")) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well inside the idle limit
  }
  EXPECT_TRUE(alive(*engine));
}

TEST(engineLimits, ConnectionsBeyondTheCapAreClosedAtOnce) {
  // A lowered cap: opening the default 1024 connections on a busy machine took longer than
  // the idle limit, and the first ones were closed as idle before the last was opened.
  constexpr int kCap = 128;
  if (!allowDescriptors(kCap + 100)) GTEST_SKIP() << "this process cannot hold " << kCap + 100 << " descriptors";
  EngineOptions opts;
  opts.env["OMBRIX_TEST_MAX_CONNECTIONS"] = std::to_string(kCap);
  auto engine = EngineProcess::Start(opts);
  const int port = engine->Port();
  std::vector<std::unique_ptr<Conn>> held;
  for (int i = 0; i < kCap; ++i) {
    held.push_back(std::make_unique<Conn>(port, 10'000));
    ASSERT_TRUE(held.back()->Send(kHealth)) << i;
    ASSERT_TRUE(held.back()->Answer().starts_with("HTTP/1.1 200 OK")) << "connection " << i << " was not served";
  }
  // Every served connection is kept alive and idle now: the next one is closed unanswered.
  {
    Conn extra(port, 10'000);
    extra.Send(kHealth);
    std::string got;
    while (extra.ReadSome(&got) == Conn::Read::Data) {
    }
    EXPECT_EQ(got, "") << "a connection beyond the cap was served";
  }
  held.pop_back();
  EXPECT_TRUE(healthComesBack(port, 50)) << "a freed place was not given to a new connection";
  EXPECT_TRUE(alive(*engine));
}

namespace {
// The undefined-behaviour sanitizer checks a virtual call's target by writing it to a pipe;
// with every descriptor taken that fails and it reports a sound call as a bad one, which ends
// the engine. That one check is left out for an engine run out of descriptors (other builds
// ignore the variable).
void withoutVptrCheck(EngineOptions& o) {
  static const std::string file = [] {
    std::string path = "/tmp/ombrix-ubsan-vptr-" + std::to_string(::getpid()) + ".supp";
    std::ofstream(path) << "vptr:*\n";
    return path;
  }();
  const char* given = std::getenv("UBSAN_OPTIONS");
  o.env["UBSAN_OPTIONS"] = std::string(given && *given ? std::string(given) + ":" : "") + "suppressions=" + file;
}
}  // namespace

TEST(engineLimits, ADescriptorLimitOnlyDelaysServing) {
  EngineOptions opts;
  opts.rlimits = {{RLIMIT_NOFILE, 64}};
  withoutVptrCheck(opts);
  auto engine = EngineProcess::Start(withShortTimeouts(opts));
  const int port = engine->Port();
  // Far more idle connections than the engine has descriptors: it must not stop, and must
  // reach /health again while all of them are still connected.
  std::vector<std::unique_ptr<Conn>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<Conn>(port, 20'000));
  EXPECT_TRUE(healthComesBack(port, 100)) << engine->Stderr();
  int closed = 0;
  for (auto& c : idle) closed += c->ClosedByPeer();
  EXPECT_EQ(closed, 200) << "idle connections the engine accepted must be closed by it";
  EXPECT_TRUE(alive(*engine)) << engine->Stderr();
}

namespace {
// The kernel does not hold root to RLIMIT_NPROC, so the engine runs as another user for it.
// The limit counts every thread of that user on the machine: each test's engine gets a user
// of its own (no account needed), so tests running side by side do not eat each other's count.
int threadLimitedUid() { return 200'000 + static_cast<int>(::getpid()); }
}  // namespace

TEST(engineLimits, AThreadLimitRefusesConnectionsButKeepsServing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the engine as another user under a thread limit";
  EngineOptions opts;
  opts.rlimits = {{RLIMIT_NPROC, 24}};
  opts.runAsUid = threadLimitedUid();
  auto engine = EngineProcess::Start(opts);
  const int port = engine->Port();
  std::vector<std::unique_ptr<Conn>> held;
  int served = 0, refused = 0;
  for (int i = 0; i < 60; ++i) {
    held.push_back(std::make_unique<Conn>(port, 5000));
    held.back()->Send(kHealth);
    if (held.back()->Answer().starts_with("HTTP/1.1 200 OK")) {
      ++served;
    } else {
      ++refused;
    }
  }
  EXPECT_GT(served, 0);
  EXPECT_GT(refused, 0) << "the thread limit never took effect";
  EXPECT_NE(engine->Stderr().find("cannot start a thread"), std::string::npos) << engine->Stderr();
  held.clear();
  EXPECT_TRUE(healthComesBack(port, 50));
  EXPECT_TRUE(alive(*engine)) << engine->Stderr();
}

TEST(engineLimits, ATrickledBodyIsGivenUpAndHealthComesBack) {
  constexpr int kCap = 4;
  EngineOptions opts;
  opts.env["OMBRIX_TEST_BODY_TIMEOUT_MS"] = "1500";
  opts.env["OMBRIX_TEST_MAX_CONNECTIONS"] = std::to_string(kCap);
  auto engine = EngineProcess::Start(opts);
  const int port = engine->Port();
  // Every place taken by a body that comes a byte at a time, each byte well within the
  // silence limit: only a deadline for the whole body can free them.
  std::vector<std::unique_ptr<Conn>> slow;
  for (int i = 0; i < kCap; ++i) {
    slow.push_back(std::make_unique<Conn>(port, 100));
    ASSERT_TRUE(
        slow.back()->Send("POST /api/collections HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: 1000\r\n\r\n{"));
  }
  std::vector<bool> closed(kCap, false);
  int open = kCap;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (open > 0 && std::chrono::steady_clock::now() < giveUp) {
    for (int i = 0; i < kCap; ++i) {
      if (closed[i]) continue;
      if (!slow[i]->Send(" ") || slow[i]->ReadSome() == Conn::Read::Closed) {
        closed[i] = true;
        --open;
      }
    }
  }
  EXPECT_EQ(open, 0) << "a body trickled for 90 s still held its connection";
  EXPECT_TRUE(healthComesBack(port, 50)) << engine->Stderr();
  // A body that comes at once is read as before.
  EXPECT_EQ(HttpPost(port, "/api/collections", {{"name", "whole"}}).status, 201);
  EXPECT_TRUE(alive(*engine));
}

TEST(engineLimits, TheRelayOutlivesAMissingThreadAndTriesAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the engine as another user under a thread limit";
  FakeRemote remote;
  remote.RefuseHandshakes(503);  // the relay dials again every few seconds, each time with a new resolver
  EngineOptions opts;
  opts.rlimits = {{RLIMIT_NPROC, 24}};
  opts.runAsUid = threadLimitedUid();
  auto engine = EngineProcess::Start(opts);
  const int port = engine->Port();
  ASSERT_EQ(
      HttpPost(
          port, "/api/config/sync",
          {{"mode", "cloud"}, {"server_url", remote.URL()}, {"auth_token", "tok"}, {"workspace_id", "local-default"}})
          .status,
      200);
  ASSERT_TRUE(remote.WaitForCount("/api/v1/ws", 1, std::chrono::seconds(30))) << engine->Stderr();

  // Idle kept-alive connections take every thread the engine may have.
  std::vector<std::unique_ptr<Conn>> held;
  for (int i = 0; i < 60; ++i) {
    held.push_back(std::make_unique<Conn>(port, 5000));
    held.back()->Send(kHealth);
    if (!held.back()->Answer().starts_with("HTTP/1.1 200 OK")) break;
  }
  ASSERT_TRUE(engine->WaitForStderr("cannot start a thread", 1, std::chrono::seconds(60))) << engine->Stderr();
  EXPECT_TRUE(engine->WaitForStderr("[realtime] upstream relay failed", 1, std::chrono::seconds(60)))
      << "the relay never met the thread limit\n"
      << engine->Stderr();
  EXPECT_TRUE(alive(*engine)) << engine->Stderr();

  held.clear();
  EXPECT_TRUE(healthComesBack(port, 50));
  const size_t before = remote.Count("/api/v1/ws");
  EXPECT_TRUE(remote.WaitForCount("/api/v1/ws", before + 1, std::chrono::seconds(60))) << "the relay stopped dialling";
  EXPECT_TRUE(alive(*engine)) << engine->Stderr();
}

namespace {
int threadsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}
}  // namespace

TEST(engineLimits, CallsWaitingOutAMockDelayNeitherStarveHealthNorOutliveTheirCaller) {
  constexpr int kCap = 8;
  EngineOptions opts;
  opts.env["OMBRIX_TEST_MAX_CONNECTIONS"] = std::to_string(kCap);
  auto engine = EngineProcess::Start(opts);
  const int port = engine->Port();
  auto made = HttpPost(port, "/api/mock-servers", {{"name", "slow"}});
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id = made.Json()["id"];
  ASSERT_EQ(HttpPost(port, "/api/mock-servers/" + id + "/routes",
                     {{"method", "GET"}, {"path", "/slow"}, {"delay_ms", 60'000}, {"body", "late"}})
                .status,
            200);
  const int before = threadsOf(engine->Pid());
  const std::string call = "GET /mock/" + id + "/slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

  // As many waiting callers as the cap allows connections: /api and /health are still served.
  std::vector<std::unique_ptr<Conn>> waiting;
  for (int i = 0; i < kCap; ++i) {
    waiting.push_back(std::make_unique<Conn>(port, 100));
    ASSERT_TRUE(waiting.back()->Send(call)) << i;
  }
  EXPECT_TRUE(healthComesBack(port, 50)) << "callers waiting out a delay took every connection";
  auto list = HttpGet(port, "/api/mock-servers");
  EXPECT_EQ(list.status, 200) << list.error;
  for (auto& c : waiting) EXPECT_EQ(c->Queued(), 0) << "a delayed call answered early";

  // Callers that give up free their threads long before the delay ends.
  waiting.clear();
  int now = -1;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < giveUp) {
    now = threadsOf(engine->Pid());
    if (now <= before) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LE(now, before) << "threads of callers that left still wait out the delay";
  EXPECT_TRUE(alive(*engine)) << engine->Stderr();
}

// The calls waiting out a delay have a cap of their own (the connection cap): one caller past
// it is answered at once with 503 instead of holding another thread for the whole delay.
TEST(engineLimits, CallsPastTheWaitingCapAreRefusedAtOnce) {
  constexpr int kCap = 8;
  EngineOptions opts;
  opts.env["OMBRIX_TEST_MAX_CONNECTIONS"] = std::to_string(kCap);
  auto engine = EngineProcess::Start(opts);
  const int port = engine->Port();
  auto made = HttpPost(port, "/api/mock-servers", {{"name", "slow"}});
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string id = made.Json()["id"];
  ASSERT_EQ(HttpPost(port, "/api/mock-servers/" + id + "/routes",
                     {{"method", "GET"}, {"path", "/slow"}, {"delay_ms", 600'000}, {"body", "late"}})
                .status,
            200);
  const std::string call = "GET /mock/" + id + "/slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Three callers more than the cap. One that finds every connection taken (while the others are
  // still on their way to waiting) is closed unanswered and calls again; in the end the cap's worth
  // wait and each of the others is refused with 503, whichever order they came in.
  constexpr int kPast = 3;
  struct Caller {
    std::unique_ptr<Conn> conn;
    std::string got;
  };
  std::vector<Caller> callers(kCap + kPast);
  auto dial = [&](Caller& c) {
    c.conn = std::make_unique<Conn>(port, 20);
    c.got.clear();
    return c.conn->Send(call);
  };
  for (auto& c : callers) ASSERT_TRUE(dial(c));
  auto refused = [&] {
    int n = 0;
    for (auto& c : callers) n += c.got.find("\r\n\r\n") != std::string::npos && c.got.ends_with("}");
    return n;
  };
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (refused() < kPast && std::chrono::steady_clock::now() < giveUp) {
    for (auto& c : callers) {
      auto r = c.conn->ReadSome(&c.got);
      if (r == Conn::Read::Closed && c.got.empty()) ASSERT_TRUE(dial(c));
    }
  }
  ASSERT_EQ(refused(), kPast) << "callers past the cap were left waiting";
  for (auto& c : callers) {
    if (c.got.empty()) continue;  // waiting
    EXPECT_TRUE(c.got.starts_with("HTTP/1.1 503")) << c.got;
    EXPECT_NE(c.got.find("Too many mock calls are waiting out a delay"), std::string::npos) << c.got;
  }
  EXPECT_TRUE(healthComesBack(port, 50)) << "callers waiting out a delay took every connection";
  EXPECT_TRUE(alive(*engine)) << engine->Stderr();
}
