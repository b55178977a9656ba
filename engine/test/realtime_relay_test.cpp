// The real engine binary relaying the fake remote server's realtime socket to local "/ws" clients.
#include <gtest/gtest.h>

#include <thread>

#include "support/engine_process.hpp"
#include "support/fake_remote.hpp"
#include "support/http_client.hpp"

using namespace ombrix::testing;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class realtimeRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = EngineProcess::Start();
    ASSERT_TRUE(engine_);
  }

  void configure(const std::string& mode, const std::string& url, const std::string& token,
                 const std::string& ws = "local-default") {
    auto r = HttpPost(engine_->Port(), "/api/config/sync",
                      json{{"mode", mode}, {"server_url", url}, {"auth_token", token}, {"workspace_id", ws}});
    ASSERT_EQ(r.status, 200);
  }

  std::unique_ptr<WSClient> page(const Headers& headers = {}, int receiveBuffer = 0) {
    int status = 0;
    std::string err;
    auto c = WSClient::Connect(engine_->Port(), "/ws", headers, &status, &err, receiveBuffer);
    EXPECT_TRUE(c) << "status " << status << ": " << err;
    return c;
  }

  std::vector<RemoteRequest> handshakes() const { return remote_.Requests("/api/v1/ws"); }

  // Waits for a message; the hub may still be registering the page or reconnecting.
  static std::optional<WSMessage> next(WSClient& c, std::chrono::milliseconds timeout = 5s) { return c.Next(timeout); }

  FakeRemote remote_;
  std::unique_ptr<EngineProcess> engine_;
};

TEST_F(realtimeRelay, ConnectsOnlyOnceTheConfigurationIsUsable) {
  // Sync would run with an empty token; the relay waits for one. The window spans more than
  // one pass of the hub's loop; the first handshake that ever arrives must be the later token's.
  configure("cloud", remote_.URL(), "");
  std::this_thread::sleep_for(4s);

  // Credentials in the URL never reach the log; the token goes in the handshake only.
  std::string withUser = "http://bob:pa55word@127.0.0.1:" + std::to_string(remote_.Port()) + "/";
  configure("cloud", withUser, "tok-one", "team one");
  ASSERT_TRUE(remote_.WaitForAccepted(1, 60s));
  ASSERT_EQ(handshakes().size(), 1u);
  auto hs = handshakes().at(0);
  EXPECT_EQ(hs.Header("Authorization").value_or(""), "Bearer tok-one");
  EXPECT_EQ(hs.target, "/api/v1/ws?workspace_id=team+one");
  EXPECT_EQ(hs.QueryValue("workspace_id").value_or(""), "team one");

  ASSERT_TRUE(engine_->WaitForStderr(
      "[realtime] connected to upstream http://127.0.0.1:" + std::to_string(remote_.Port()) + "/", 1, 60s))
      << engine_->Stderr();
  std::string log = engine_->Stderr();
  EXPECT_EQ(log.find("pa55word"), std::string::npos);
  EXPECT_EQ(log.find("tok-one"), std::string::npos);
}

TEST_F(realtimeRelay, EveryMessageReachesEveryPageByteForByte) {
  auto a = page();
  auto b = page({{"Origin", "http://localhost:5173"}});
  ASSERT_TRUE(a && b);
  // What a page sends is read and dropped; its socket keeps working.
  ASSERT_TRUE(a->Send("hello from the page"));
  configure("onprem", remote_.URL(), "tok");
  ASSERT_TRUE(remote_.WaitForAccepted(1, 60s));

  const std::string text = R"({"event":"workspace_updated","workspace_id":"local-default"})";
  const std::string binary = std::string("bin\x01\x02 \x00 \xc3\xa9 end", 15);
  // The page may be registered a moment after its handshake; retry the first message until it lands.
  std::optional<WSMessage> first;
  for (int i = 0; i < 60 && !first; ++i) {
    remote_.SendText("warm-up");
    first = a->Next(1s);
  }
  ASSERT_TRUE(first);
  while (auto extra = a->Next(300ms)) {
  }
  while (auto extra = b->Next(300ms)) {
  }

  remote_.SendText(text);
  remote_.SendBinary(binary);
  for (WSClient* c : {a.get(), b.get()}) {
    auto m1 = next(*c);
    ASSERT_TRUE(m1);
    EXPECT_TRUE(m1->text);
    EXPECT_EQ(m1->data, text);
    auto m2 = next(*c);
    ASSERT_TRUE(m2);
    EXPECT_TRUE(m2->text) << "binary messages go out as text frames";
    EXPECT_EQ(m2->data, binary);
  }
}

TEST_F(realtimeRelay, ReconnectsAfterATokenChangeAndAfterADrop) {
  configure("cloud", remote_.URL(), "tok-A");
  ASSERT_TRUE(remote_.WaitForAccepted(1, 60s));
  EXPECT_EQ(handshakes().back().Header("Authorization").value_or(""), "Bearer tok-A");

  configure("cloud", remote_.URL(), "tok-B");
  ASSERT_TRUE(remote_.WaitForAccepted(2, 60s));
  EXPECT_EQ(handshakes().back().Header("Authorization").value_or(""), "Bearer tok-B");

  // The server drops the connection: the hub is back about 2 s later, and relays again.
  auto p = page();
  ASSERT_TRUE(p);
  remote_.DropAll();
  ASSERT_TRUE(remote_.WaitForAccepted(3, 60s));
  EXPECT_EQ(handshakes().back().Header("Authorization").value_or(""), "Bearer tok-B");
  std::optional<WSMessage> got;
  for (int i = 0; i < 60 && !got; ++i) {
    remote_.SendText("after the drop");
    got = p->Next(1s);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, "after the drop");
  EXPECT_EQ(engine_->Stderr().find("tok-"), std::string::npos);
}

TEST_F(realtimeRelay, RefusedHandshakesAreRetriedEveryFewSeconds) {
  remote_.RefuseHandshakes(401);
  configure("cloud", remote_.URL(), "tok");
  ASSERT_TRUE(remote_.WaitForCount("/api/v1/ws", 2, 60s));
  EXPECT_EQ(remote_.Accepted(), 0u);
  std::string log = engine_->Stderr();
  EXPECT_NE(log.find("[realtime] upstream dial failed: "), std::string::npos) << log;
  EXPECT_NE(log.find("401"), std::string::npos) << log;

  remote_.RefuseHandshakes(0);
  ASSERT_TRUE(remote_.WaitForAccepted(1, 60s));
}

TEST_F(realtimeRelay, UnreachableOrMalformedServersAreRetriedWithOneLineEach) {
  configure("cloud", "127.0.0.1:" + std::to_string(FreePort()), "tok");
  const std::string line = "[realtime] upstream dial failed: ";
  ASSERT_TRUE(engine_->WaitForStderr(line, 1, 60s)) << engine_->Stderr();
  auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(engine_->WaitForStderr(line, 3, 20s)) << engine_->Stderr();
  // Two waits of 2 s lie between the first attempt and the third: no tight retry loop, and
  // no attempt that writes more than its one line.
  EXPECT_GE(std::chrono::steady_clock::now() - first, 3500ms) << engine_->Stderr();
}

TEST_F(realtimeRelay, ModeLocalClosesTheConnectionAndStaysIdle) {
  auto p = page();
  ASSERT_TRUE(p);
  configure("cloud", remote_.URL(), "tok");
  ASSERT_TRUE(remote_.WaitForAccepted(1, 60s));
  configure("local", remote_.URL(), "tok");
  // Long enough for the hub's tick to close the connection and for a reconnect that should
  // not happen; what comes next shows what happened meanwhile.
  std::this_thread::sleep_for(4500ms);
  remote_.SendText("should not arrive");
  configure("cloud", remote_.URL(), "tok-2");
  ASSERT_TRUE(remote_.WaitForAccepted(2, 60s));
  ASSERT_EQ(handshakes().size(), 2u);
  EXPECT_EQ(handshakes()[1].Header("Authorization").value_or(""), "Bearer tok-2") << "no reconnect in mode local";
  std::optional<WSMessage> got;
  for (int i = 0; i < 60 && !got; ++i) {
    remote_.SendText("after");
    got = p->Next(1s);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, "after");
}

TEST_F(realtimeRelay, SlowPageLosesMessagesWithoutHoldingUpTheOthers) {
  auto slow = page({}, 8 * 1024);
  auto fast = page();
  ASSERT_TRUE(slow && fast);
  configure("cloud", remote_.URL(), "tok");
  ASSERT_TRUE(remote_.WaitForAccepted(1, 60s));
  std::optional<WSMessage> warm;
  for (int i = 0; i < 60 && !warm; ++i) {
    remote_.SendText("warm-up");
    warm = fast->Next(1s);
  }
  ASSERT_TRUE(warm);
  while (fast->Next(300ms)) {
  }

  // The slow page reads nothing until the end; its socket buffers and its queue of 32 fill up.
  // Each message waits for the fast page to have it, so the fast page's own queue never fills
  // however slow the machine: it gets every one, in order, unless the slow page holds it back
  // (then it waits out the hang guard).
  constexpr int kCount = 300;
  const std::string pad(64 * 1024, 'p');
  int fastGot = 0;
  for (int i = 0; i < kCount; ++i) {
    remote_.SendText(std::to_string(i) + ":" + pad);
    auto m = fast->Next(60s);
    ASSERT_TRUE(m) << "fast page stopped after " << fastGot;
    ASSERT_EQ(m->data.substr(0, m->data.find(':')), std::to_string(i)) << "order is kept";
    ++fastGot;
  }

  int slowGot = 0;
  int last = -1;
  while (auto m = slow->Next(2s)) {
    if (m->data == "warm-up") continue;
    int n = std::stoi(m->data.substr(0, m->data.find(':')));
    EXPECT_GT(n, last) << "order is kept";
    last = n;
    ++slowGot;
  }
  EXPECT_GT(slowGot, 0);
  EXPECT_LT(slowGot, kCount);
  EXPECT_GT(fastGot, slowGot);
  std::cerr << "slow page got " << slowGot << " of " << kCount << "\n";
}

// Large messages to a page that never reads: the engine would hold 32 of them for it. It closes
// that page once the bytes waiting pass its bound, says so in the log, and the other page gets
// every message.
TEST_F(realtimeRelay, APageThatNeverReadsIsClosedOnceTooManyBytesWait) {
  auto stuck = page({}, 8 * 1024);
  auto fast = page();
  ASSERT_TRUE(stuck && fast);
  configure("cloud", remote_.URL(), "tok");
  ASSERT_TRUE(remote_.WaitForAccepted(1, 60s));
  std::optional<WSMessage> warm;
  for (int i = 0; i < 60 && !warm; ++i) {
    remote_.SendText("warm-up");
    warm = fast->Next(1s);
  }
  ASSERT_TRUE(warm);
  while (fast->Next(300ms)) {
  }

  // 12 messages of 4 MiB: 48 MiB, three times the bound, far under the count of 32.
  constexpr int kCount = 12;
  const std::string pad(4u << 20, 'b');
  for (int i = 0; i < kCount; ++i) {
    remote_.SendText(std::to_string(i) + ":" + pad);
    auto m = fast->Next(60s);
    ASSERT_TRUE(m) << "the other page stopped at " << i;
    EXPECT_EQ(m->data.substr(0, m->data.find(':')), std::to_string(i));
  }
  EXPECT_TRUE(engine_->WaitForStderr("[realtime] closed a page that fell behind", 1, 60s)) << engine_->Stderr();
  // The stuck page finds its connection closed once it reads what reached it.
  int got = 0;
  while (stuck->Next(5s)) ++got;
  EXPECT_TRUE(stuck->Closed());
  EXPECT_LT(got, kCount);
}

TEST_F(realtimeRelay, WithNoPageConnectedTheServersMessagesAreReadAndDropped) {
  configure("cloud", remote_.URL(), "tok");
  ASSERT_TRUE(remote_.WaitForAccepted(1, 60s));
  // Several times what the socket buffers hold: the server's writes only finish if the hub
  // keeps reading while nobody listens.
  constexpr int kBacklog = 600;
  const std::string pad(64 * 1024, 'q');
  for (int i = 0; i < kBacklog; ++i) remote_.SendText("backlog " + std::to_string(i) + ":" + pad);
  ASSERT_TRUE(remote_.WaitForSent(60s)) << "the hub stopped reading without a page";

  // What still sat in the socket buffers may reach the new page; the rest was dropped.
  auto p = page();
  ASSERT_TRUE(p);
  int backlogSeen = 0;
  bool fresh = false;
  for (int i = 0; i < 60 && !fresh; ++i) {
    remote_.SendText("fresh");
    while (auto m = p->Next(1s)) {
      if (m->data == "fresh") {
        fresh = true;
        break;
      }
      ++backlogSeen;
    }
  }
  EXPECT_TRUE(fresh);
  EXPECT_LT(backlogSeen, kBacklog / 2);
  EXPECT_EQ(remote_.Accepted(), 1u) << "the same connection throughout";
}

TEST_F(realtimeRelay, LocalSocketRefusesForeignOriginsAndPlainRequests) {
  int status = 0;
  std::string err;
  auto refused = WSClient::Connect(engine_->Port(), "/ws", {{"Origin", "https://evil.example"}}, &status, &err);
  EXPECT_FALSE(refused);
  EXPECT_EQ(status, 403);

  for (const char* origin : {"ombrix://localhost", "http://127.0.0.1:3000"}) {
    auto ok = WSClient::Connect(engine_->Port(), "/ws", {{"Origin", origin}}, &status, &err);
    EXPECT_TRUE(ok) << origin << ": " << err;
  }
  auto plain = HttpGet(engine_->Port(), "/ws");
  EXPECT_EQ(plain.status, 400);
}

TEST(realtimeRelayProxy, TunnelsThroughTheEnvironmentsProxyButNotForTheLoopback) {
  FakeRemote remote;
  FakeRemote proxy;
  EngineOptions opts;
  const std::string proxyURL = "http://agent:s3cret@127.0.0.1:" + std::to_string(proxy.Port());
  for (const char* name : {"HTTP_PROXY", "http_proxy"}) opts.env[name] = proxyURL;
  for (const char* name : {"NO_PROXY", "no_proxy"}) opts.env[name] = "";
  auto engine = EngineProcess::Start(opts);
  ASSERT_TRUE(engine);
  auto configure = [&](const std::string& url) {
    ASSERT_EQ(
        HttpPost(engine->Port(), "/api/config/sync",
                 json{{"mode", "cloud"}, {"server_url", url}, {"auth_token", "tok"}, {"workspace_id", "local-default"}})
            .status,
        200);
  };

  // The proxy resolves the name; the engine only asks it for a tunnel.
  configure("http://remote.test:" + std::to_string(remote.Port()));
  ASSERT_TRUE(remote.WaitForAccepted(1, 60s)) << engine->Stderr();
  auto tunnels = proxy.Requests();
  ASSERT_EQ(tunnels.size(), 1u);
  EXPECT_EQ(tunnels[0].method, "CONNECT");
  EXPECT_EQ(tunnels[0].target, "remote.test:" + std::to_string(remote.Port()));
  EXPECT_EQ(tunnels[0].Header("Proxy-Authorization").value_or(""), "Basic YWdlbnQ6czNjcmV0");
  EXPECT_FALSE(tunnels[0].Header("Authorization").has_value()) << "the token stays inside the tunnel";
  EXPECT_EQ(remote.Requests("/api/v1/ws").back().Header("Authorization").value_or(""), "Bearer tok");

  // A loopback server is reached directly.
  configure(remote.URL());
  ASSERT_TRUE(remote.WaitForAccepted(2, 60s));
  EXPECT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(engine->Stderr().find("s3cret"), std::string::npos);
}

}  // namespace
