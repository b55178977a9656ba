#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "web/http.hpp"

namespace ombrix::realtime {

struct Config {
  std::string Mode;
  std::string ServerURL;
  std::string AuthToken;
  std::string WorkspaceID;

  bool operator==(const Config&) const = default;
  // Stricter than the syncer's gate: the relay also needs a mode and a token.
  bool usable() const {
    return !Mode.empty() && Mode != "local" && !ServerURL.empty() && !AuthToken.empty() && !WorkspaceID.empty();
  }
};
using Provider = std::function<Config()>;
using OriginCheck = std::function<bool(std::string_view)>;

// One message from the server, shared read-only by every client's queue.
using Message = std::shared_ptr<const std::string>;

// A bounded queue of messages: offers never wait, a full queue drops the message.
class MessageQueue {
 public:
  static constexpr size_t kCapacity = 32;
  bool Offer(Message m);
  // Waits for the next message; nullptr once the queue is closed.
  Message Take();
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Message> items_;
  bool closed_ = false;
};

// The WebSocket form of a server URL: trailing "/" removed, https:// to wss://, http:// to ws://.
std::string toWSURL(std::string_view url);

// Relays the remote server's realtime messages to the page's "/ws" sockets.
class Hub {
 public:
  Hub(Provider provider, OriginCheck checkOrigin) : provider_(std::move(provider)), checkOrigin_(std::move(checkOrigin)) {}

  // The hub's loop; runs on a thread of its own until Stop.
  void Run();
  // Ends Run and a running relay; the engine never calls it.
  void Stop();

  web::Response HandleLocalWebSocket(web::Request& req);

 private:
  struct Client {
    MessageQueue send;
  };

  // One connection to the server; true to go on, false when stopped.
  bool relay(const Config& cfg);
  void broadcast(const Message& m);
  // Waits for the duration; false when stopped meanwhile.
  bool sleep(std::chrono::milliseconds d);
  bool stopped();
  bool isLocalOrigin(const web::Request& req) const;
  void serveClient(web::UpgradeContext& ctx);

  Provider provider_;
  OriginCheck checkOrigin_;

  mutable std::shared_mutex mu_;
  std::set<std::shared_ptr<Client>> clients_;

  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stop_ = false;
};

}  // namespace ombrix::realtime
