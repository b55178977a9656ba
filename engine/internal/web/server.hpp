#pragma once
#include <cstdint>
#include <string>

#include "util/error.hpp"
#include "web/router.hpp"

namespace ombrix::web {

// Plain HTTP/1.1 with keep-alive, one thread per connection, so a blocking handler (a mock
// delay, a 60 s send) never stalls another caller.
class Server {
 public:
  explicit Server(const Router& router) : router_(router) {}

  // Largest request body accepted; saved requests carry file data.
  static constexpr uint64_t kBodyLimit = 512ull * 1024 * 1024;

  // Binds host:port and serves until the listener fails; answers that failure.
  util::Status ListenAndServe(const std::string& host, const std::string& port);

 private:
  void serveConnection(tcp::socket socket) const;
  const Router& router_;
};

}  // namespace ombrix::web
