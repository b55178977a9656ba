// The relay's pure pieces: the WebSocket form of a server URL, the usable test and the bounded queue.
#include <gtest/gtest.h>


#include "realtime/hub.hpp"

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
