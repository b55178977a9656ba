#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/http_client.hpp"

namespace ombrix::testing {

// One request as a fixture server received it.
struct RecordedRequest {
  std::string raw;  // head and body bytes exactly as they arrived
  std::string method, target, version;
  Headers headers;     // in arrival order, names as sent
  std::string body;    // de-chunked when it came chunked
  int connection = 0;  // which accepted connection carried it (1, 2, ...)

  std::optional<std::string> Header(const std::string& name) const;
  std::vector<std::string> HeaderValues(const std::string& name) const;
  std::string Path() const;   // target without the query
  std::string Query() const;  // after "?", or ""
};

class FixtureServer;

// The handler's side of one connection.
class FixtureConn {
 public:
  // Raw bytes; false once the peer has gone or the server is stopping.
  bool Write(std::string_view bytes);
  // A whole answer with Content-Length.
  bool Respond(int status, const std::string& reason, const Headers& headers = {}, const std::string& body = "");
  // Close the connection after the handler returns.
  void CloseAfter() { close_ = true; }
  // Sleeps in small steps; false when the server is stopping.
  bool Sleep(int ms);
  bool Stopping() const;

 private:
  friend class FixtureServer;
  struct Io;
  Io* io_ = nullptr;
  FixtureServer* server_ = nullptr;
  bool close_ = false;
};

using FixtureHandler = std::function<void(const RecordedRequest&, FixtureConn&)>;

// A PEM certificate and key made at run time (self-signed, for 127.0.0.1 and localhost).
struct TlsIdentity {
  std::string certPem, keyPem;
};
const TlsIdentity& TestIdentity();

// An HTTP/1.1 server on 127.0.0.1 (plain or TLS) that records every request it reads and
// answers through the handler. Keep-alive unless the handler or the client closes.
class FixtureServer {
 public:
  static std::unique_ptr<FixtureServer> Start(FixtureHandler handler, bool tls = false);
  ~FixtureServer();

  int Port() const { return port_; }
  std::string Url(const std::string& path = "/") const;
  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  int Connections() const { return accepted_.load(); }
  int ActiveConnections() const { return active_.load(); }
  bool Stopping() const { return stop_.load(); }

 private:
  FixtureServer() = default;
  void acceptLoop();
  void serve(int fd, int connNo);

  FixtureHandler handler_;
  bool tls_ = false;
  void* sslCtx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> active_{0};
  std::thread acceptThread_;
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connThreads_;
  std::vector<int> connFds_;
};

// Shorthand for an answer in a handler.
inline FixtureHandler RespondWith(int status, std::string body, Headers headers = {}) {
  return [=](const RecordedRequest&, FixtureConn& c) {
    c.Respond(status, status == 200 ? "OK" : "Status", headers, body);
  };
}

}  // namespace ombrix::testing
