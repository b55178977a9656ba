#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "web/http.hpp"

namespace ombrix::realtime {

struct Config {
  std::string Mode;
  std::string ServerURL;
  std::string AuthToken;
  std::string WorkspaceID;
};
using Provider = std::function<Config()>;
using OriginCheck = std::function<bool(std::string_view)>;

// Relays the remote server's realtime messages to the page's "/ws" sockets.
class Hub {
 public:
  Hub(Provider provider, OriginCheck checkOrigin) : provider_(std::move(provider)), checkOrigin_(std::move(checkOrigin)) {}

  // The hub's loop; runs on a thread of its own for the life of the process.
  void Run() {}

  web::Response HandleLocalWebSocket(web::Request& req);

 private:
  Provider provider_;
  OriginCheck checkOrigin_;
};

}  // namespace ombrix::realtime
