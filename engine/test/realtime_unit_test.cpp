// The relay's pure pieces: the WebSocket form of a server URL, the usable test and the bounded queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "realtime/hub.hpp"
#include "web/http.hpp"

using namespace ombrix::realtime;

TEST(realtimeUnit, WebSocketFormOfAServerURL) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c :
       {Case{"https://team.example.com/", "wss://team.example.com"},
        Case{"http://127.0.0.1:8080", "ws://127.0.0.1:8080"}, Case{"http://host/base///", "ws://host/base"},
        Case{"HTTPS://host", "HTTPS://host"},  // prefixes are compared with their case
        Case{"127.0.0.1:9000/", "127.0.0.1:9000"}, Case{"ws://already", "ws://already"}, Case{"", ""}}) {
    EXPECT_EQ(ToWSURL(c.in), c.want) << c.in;
  }
}

TEST(realtimeUnit, UsableNeedsAModeOtherThanLocalAndEveryField) {
  const Config full{"cloud", "http://s", "tok", "ws"};
  EXPECT_TRUE(CanRelay(full));
  for (auto broken :
       {Config{"", "http://s", "tok", "ws"}, Config{"local", "http://s", "tok", "ws"}, Config{"cloud", "", "tok", "ws"},
        Config{"cloud", "http://s", "", "ws"}, Config{"cloud", "http://s", "tok", ""}}) {
    EXPECT_FALSE(CanRelay(broken)) << broken.mode << "|" << broken.serverUrl << "|" << broken.authToken << "|"
                                   << broken.workspaceId;
  }
  EXPECT_TRUE(CanRelay(Config{"onprem", "x", "t", "w"}));
}

TEST(realtimeUnit, QueueDropsWhenFullAndEndsWhenClosed) {
  using Offered = MessageQueue::Offered;
  MessageQueue q;
  EXPECT_EQ(q.Front(), nullptr);
  for (size_t i = 0; i < MessageQueue::kCapacity; ++i) {
    EXPECT_EQ(Offered::Queued, q.Offer(std::make_shared<const std::string>(std::to_string(i))));
  }
  EXPECT_EQ(Offered::Dropped, q.Offer(std::make_shared<const std::string>("33rd")))
      << "a full queue misses the message";
  for (size_t i = 0; i < MessageQueue::kCapacity; ++i) {
    auto m = q.Front();
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, std::to_string(i));
    q.Pop();
  }
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(Offered::Queued, q.Offer(std::make_shared<const std::string>("again")));

  // Closing drops what waits; nothing is accepted afterwards.
  q.Close();
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.Front(), nullptr);
  EXPECT_EQ(Offered::Dropped, q.Offer(std::make_shared<const std::string>("late")));
}

// A page that does not read holds at most a bound of bytes: past it the session is to end. The
// one message being written counts, and a message alone on the queue is taken whatever its size.
TEST(realtimeUnit, QueueBoundsTheBytesWaiting) {
  using Offered = MessageQueue::Offered;
  auto of = [](size_t n) { return std::make_shared<const std::string>(n, 'm'); };
  constexpr size_t kMax = MessageQueue::kMaxBytes;
  struct Case {
    const char* what;
    std::vector<size_t> sizes;
    Offered last;
  } cases[] = {
      {"exactly the bound fits", {kMax / 2, kMax / 2}, Offered::Queued},
      {"one byte past the bound", {kMax / 2, kMax / 2, 1}, Offered::TooFarBehind},
      {"a message beyond the bound on an empty queue", {kMax * 4}, Offered::Queued},
      {"anything behind such a message", {kMax * 4, 1}, Offered::TooFarBehind},
      {"small messages stop at the count first", std::vector<size_t>(MessageQueue::kCapacity + 1, 1), Offered::Dropped},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    MessageQueue q;
    for (size_t i = 0; i + 1 < c.sizes.size(); ++i) ASSERT_EQ(q.Offer(of(c.sizes[i])), Offered::Queued) << i;
    EXPECT_EQ(q.Offer(of(c.sizes.back())), c.last);
  }
  // What has been written no longer counts.
  MessageQueue q;
  ASSERT_EQ(q.Offer(of(kMax)), Offered::Queued);
  EXPECT_EQ(q.Offer(of(1)), Offered::TooFarBehind);
  q.Pop();
  EXPECT_EQ(q.Bytes(), 0u);
  EXPECT_EQ(q.Offer(of(kMax)), Offered::Queued);
}

TEST(realtimeUnit, TheLocalSocketChecksOriginAndKeyItself) {
  // The hub decides on its own, whatever layer stands in front of it.
  Hub hub([] { return Config{}; },
          [](std::string_view origin) { return origin.empty() || origin == "ombrix://localhost"; });
  struct Case {
    std::string what, origin, key;
    int status;
  };
  const std::string good = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::vector<Case> cases = {
      {"no origin", "", good, 101},
      {"the page's origin", "ombrix://localhost", good, 101},
      {"a foreign page", "https://evil.example", good, 403},
      {"a look-alike", "ombrix://localhost.evil", good, 403},
      {"no key", "", "", 400},
      {"a short key", "", "abc", 400},
      {"a key of 17 bytes", "", "dGhlIHNhbXBsZSBub25jZQFh", 400},
      {"stray bits in the last character", "", "dGhlIHNhbXBsZSBub25jZR==", 400},
  };
  for (const auto& c : cases) {
    ombrix::web::Request req;
    req.raw.method(boost::beast::http::verb::get);
    req.raw.target("/ws");
    req.raw.set(boost::beast::http::field::host, "127.0.0.1:4040");
    req.raw.set(boost::beast::http::field::connection, "Upgrade");
    req.raw.set(boost::beast::http::field::upgrade, "websocket");
    req.raw.set(boost::beast::http::field::sec_websocket_version, "13");
    if (!c.key.empty()) req.raw.set(boost::beast::http::field::sec_websocket_key, c.key);
    if (!c.origin.empty()) req.raw.set(boost::beast::http::field::origin, c.origin);
    req.method = "GET";
    req.path = "/ws";
    auto res = hub.HandleLocalWebSocket(req);
    EXPECT_EQ(res.status, c.status) << c.what;
    EXPECT_EQ(static_cast<bool>(res.upgrade), c.status == 101) << c.what;
  }
}
