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
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "realtime/session.hpp"
#include "syncer/config.hpp"
#include "web/http.hpp"

namespace ombrix::realtime {

using syncer::Config;
// Stricter than the syncer's gate: the relay also needs a mode and a token.
bool CanRelay(const Config& c);
using Provider = std::function<Config()>;
using OriginCheck = std::function<bool(std::string_view)>;

// The WebSocket form of a server URL: trailing "/" removed, https:// to wss://, http:// to ws://.
std::string ToWSURL(std::string_view url);

// Relays the remote server's realtime messages to the page's "/ws" sockets.
class Hub {
 public:
  // Starts the thread that runs every page session.
  Hub(Provider provider, OriginCheck checkOrigin);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // The hub's loop; runs on a thread of its own until Stop.
  void Run();
  // Ends Run and a running relay; the engine never calls it.
  void Stop();

  web::Response HandleLocalWebSocket(web::Request& req);

 private:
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

  // The page sessions, each on its strand of this one io_context and its thread.
  boost::asio::io_context sessionsIoc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> sessionsWork_;
  std::thread sessionsThread_;
  mutable std::shared_mutex mu_;
  std::set<std::shared_ptr<Session>> sessions_;

  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stop_ = false;
};

}  // namespace ombrix::realtime
