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
  for (const Case& c : {Case{"https://team.example.com/", "wss://team.example.com"},
                        Case{"http://127.0.0.1:8080", "ws://127.0.0.1:8080"},
                        Case{"http://host/base///", "ws://host/base"},
                        Case{"HTTPS://host", "HTTPS://host"},  // prefixes are compared with their case
                        Case{"127.0.0.1:9000/", "127.0.0.1:9000"},
                        Case{"ws://already", "ws://already"},
                        Case{"", ""}}) {
    EXPECT_EQ(ToWSURL(c.in), c.want) << c.in;
  }
}

TEST(realtimeUnit, UsableNeedsAModeOtherThanLocalAndEveryField) {
  const Config full{"cloud", "http://s", "tok", "ws"};
  EXPECT_TRUE(CanRelay(full));
  for (auto broken : {Config{"", "http://s", "tok", "ws"}, Config{"local", "http://s", "tok", "ws"},
                      Config{"cloud", "", "tok", "ws"}, Config{"cloud", "http://s", "", "ws"},
                      Config{"cloud", "http://s", "tok", ""}}) {
    EXPECT_FALSE(CanRelay(broken)) << broken.mode << "|" << broken.serverUrl << "|" << broken.authToken << "|"
                                   << broken.workspaceId;
  }
  EXPECT_TRUE(CanRelay(Config{"onprem", "x", "t", "w"}));
}

TEST(realtimeUnit, QueueDropsWhenFullAndEndsWhenClosed) {
  MessageQueue q;
  EXPECT_EQ(q.Front(), nullptr);
  for (size_t i = 0; i < MessageQueue::kCapacity; ++i) {
    EXPECT_TRUE(q.Offer(std::make_shared<const std::string>(std::to_string(i))));
  }
  EXPECT_FALSE(q.Offer(std::make_shared<const std::string>("33rd"))) << "a full queue misses the message";
  for (size_t i = 0; i < MessageQueue::kCapacity; ++i) {
    auto m = q.Front();
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, std::to_string(i));
    q.Pop();
  }
  EXPECT_TRUE(q.Empty());
  EXPECT_TRUE(q.Offer(std::make_shared<const std::string>("again")));

  // Closing drops what waits; nothing is accepted afterwards.
  q.Close();
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.Front(), nullptr);
  EXPECT_FALSE(q.Offer(std::make_shared<const std::string>("late")));
}

TEST(realtimeUnit, TheLocalSocketChecksOriginAndKeyItself) {
  // The hub decides on its own, whatever layer stands in front of it.
  Hub hub([] { return Config{}; }, [](std::string_view origin) { return origin.empty() || origin == "ombrix://localhost"; });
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
