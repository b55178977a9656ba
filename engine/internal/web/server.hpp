#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/error.hpp"
#include "web/router.hpp"

namespace ombrix::web {

// What one slow or idle client may hold of the engine.
struct ServerLimits {
  std::chrono::milliseconds idle{60'000};    // keep-alive wait for the next request; also a stalled body or write
  std::chrono::milliseconds header{30'000};  // from a request's first byte (or the accept) to its last header
  std::chrono::milliseconds body{30'000};    // from a body's start, plus 1 s for every kMinBodyRate bytes that came
  size_t maxConnections = 1024;              // served at once; beyond that new ones are closed at once

  // Bytes a second a body must average, after its first `body` time, to be read to its end.
  static constexpr uint64_t kMinBodyRate = 64 * 1024;

  // The defaults; the internal variables OMBRIX_TEST_IDLE_TIMEOUT_MS, OMBRIX_TEST_HEADER_TIMEOUT_MS,
  // OMBRIX_TEST_BODY_TIMEOUT_MS and OMBRIX_TEST_MAX_CONNECTIONS can only lower them, so that tests
  // need not wait a minute.
  static ServerLimits FromEnvironment();
};

// Plain HTTP/1.1 with keep-alive, one thread per connection, so a blocking handler (a mock
// delay, a 60 s send) never stalls another caller.
class Server {
 public:
  explicit Server(const Router& router, ServerLimits limits = ServerLimits::FromEnvironment())
      : router_(router), limits_(limits) {}

  // Largest request body accepted; saved requests carry file data.
  static constexpr uint64_t kBodyLimit = 512ull * 1024 * 1024;
  // Largest request header block; a single field must also fit the parser's 64 KiB.
  static constexpr uint32_t kHeaderLimit = 1024 * 1024;

  // Binds host:port and serves until the listener fails; answers that failure.
  util::Status ListenAndServe(const std::string& host, const std::string& port);

 private:
  void hand(tcp::socket socket);
  void serveConnection(tcp::socket socket);
  Request::Wait waitOn(tcp::socket& socket, std::chrono::milliseconds d);
  static constexpr std::chrono::milliseconds kMaxWait{24LL * 60 * 60 * 1000};
  const Router& router_;
  ServerLimits limits_;
  std::atomic<size_t> active_{0};
  // Connections whose call is waiting out a delay (a mock route's): they are not counted in
  // active_, so however many wait, /api and /health still get a connection; they have a cap of
  // their own.
  std::atomic<size_t> waiting_{0};
};

}  // namespace ombrix::web
