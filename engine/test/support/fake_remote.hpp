#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <nlohmann/json.hpp>

#include "support/http_client.hpp"

namespace ombrix::testing {

// One request the fake server received, as it came.
struct RemoteRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;
  Headers headers;
  std::string body;

  std::optional<std::string> Header(const std::string& name) const;
  std::optional<std::string> QueryValue(const std::string& key) const;  // decoded
  nlohmann::json Json() const;                                          // discarded when the body is not JSON
};

// An answer given instead of the stateful one.
struct CannedAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  int delayMs = 0;
};

// A remote team server of our own on 127.0.0.1:0: a stateful push with versions and 409
// conflicts, a pull by `since`, scripted answers, and the realtime WebSocket "/api/v1/ws".
// It also serves as an HTTP proxy: a CONNECT tunnels to 127.0.0.1 on the port it names.
// Every request is recorded.
class FakeRemote {
 public:
  FakeRemote();
  ~FakeRemote();
  FakeRemote(const FakeRemote&) = delete;

  int Port() const { return port_; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Server records by list ("collections", "requests", "environments"), in pull form.
  void Put(const std::string& list, nlohmann::json item);
  std::optional<nlohmann::json> Get(const std::string& list, const std::string& id) const;

  // The next exchanges on this path get these answers, in order, before the stateful ones.
  void Script(const std::string& path, CannedAnswer answer);

  std::vector<RemoteRequest> Requests() const;
  std::vector<RemoteRequest> Requests(const std::string& path) const;
  size_t Count(const std::string& path) const;
  // Waits until at least n requests reached the path; false on time-out.
  bool WaitForCount(const std::string& path, size_t n, std::chrono::milliseconds timeout) const;

  // Realtime socket. Handshakes answered with this status (0: accepted) from now on.
  void RefuseHandshakes(int status);
  // Accepted WebSocket sessions so far (dropped ones included).
  size_t Accepted() const;
  bool WaitForAccepted(size_t n, std::chrono::milliseconds timeout) const;
  // To every open session.
  void SendText(const std::string& msg);
  void SendBinary(const std::string& msg);
  // Waits until every frame handed to SendText/SendBinary was written (or its session ended);
  // false on time-out, which means the client stopped reading.
  bool WaitForSent(std::chrono::milliseconds timeout) const;
  // Closes every open session without a close frame.
  void DropAll();

 private:
  struct Session;
  void acceptLoop();
  void serve(int fd);
  CannedAnswer push(const std::string& body);
  void tunnel(boost::asio::ip::tcp::socket& client, boost::beast::flat_buffer& pending, const std::string& authority);
  CannedAnswer pull(const RemoteRequest& rec);
  void send(const std::string& msg, bool binary);

  int port_ = 0;
  int listenFd_ = -1;
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<RemoteRequest> requests_;
  std::map<std::string, std::map<std::string, nlohmann::json>> records_;
  std::map<std::string, std::deque<CannedAnswer>> scripts_;
  int refuseStatus_ = 0;
  size_t accepted_ = 0;
  size_t unsent_ = 0;  // frames queued to sessions and not yet written
  std::vector<std::shared_ptr<Session>> sessions_;
  std::vector<int> connFds_;
  std::vector<std::thread> connThreads_;
};

// A WebSocket client of the engine's "/ws", for tests.
struct WSMessage {
  bool text = false;
  std::string data;
};

class WSClient {
 public:
  // Connects and upgrades; on failure answers nullptr with the handshake status (or 0) and why.
  // A small receiveBuffer (bytes) makes a page that falls behind quickly.
  static std::unique_ptr<WSClient> Connect(int port, const std::string& target, const Headers& headers = {},
                                           int* status = nullptr, std::string* error = nullptr, int receiveBuffer = 0);
  ~WSClient();

  // Only before the first Next: the reader owns the stream afterwards.
  bool Send(const std::string& text);
  // The next message; nullopt on time-out or once the connection is closed.
  std::optional<WSMessage> Next(std::chrono::milliseconds timeout);
  bool Closed();

 private:
  WSClient() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A TLS remote on 127.0.0.1:0 with a self-signed certificate for the name "localhost" (also its
// own authority, so a client can be told to trust it). It records every HTTP request and every
// WebSocket handshake with the name the client asked for (SNI); pushes and pulls get empty answers.
class TLSFakeRemote {
 public:
  TLSFakeRemote();
  ~TLSFakeRemote();
  TLSFakeRemote(const TLSFakeRemote&) = delete;

  int Port() const { return port_; }
  const std::string& CertificatePEM() const { return certPem_; }
  std::vector<RemoteRequest> Requests() const;
  std::vector<std::string> ServerNames() const;  // SNI of each completed TLS handshake
  size_t Accepted() const;
  bool WaitForAccepted(size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::string certPem_;
};

}  // namespace ombrix::testing
