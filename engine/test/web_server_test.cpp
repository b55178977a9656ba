// The HTTP server over real loopback sockets: large bodies, Expect: 100-continue, keep-alive,
// HEAD, and malformed input that must not take the server down.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "support/engine_process.hpp"
#include "support/http_client.hpp"
#include "web/middleware.hpp"
#include "web/router.hpp"
#include "web/server.hpp"

using namespace ombrix;
using namespace ombrix::testing;

namespace {

std::vector<std::string> streamedPieces() {
  return {"[\"", std::string(300000, 'a'), "\",", "", "1", std::string(70000, ' '), "]"};
}

std::string joinedPieces() {
  std::string all;
  for (auto& p : streamedPieces()) all += p;
  return all;
}

// One server for the whole program; it serves until the process ends, so it is never freed.
int serverPort() {
  static int port = [] {
    auto* router = new web::Router();
    router->UseBeforeRouting(web::LoopbackHostOnly());
    router->Post("/size", [](web::Request& req) {
      return web::Response::Json(200,
                                 {{"size", req.Body().size()},
                                  {"head", req.Body().substr(0, 8)},
                                  {"tail", req.Body().size() >= 8 ? req.Body().substr(req.Body().size() - 8) : ""}});
    });
    router->Get("/hello", [](web::Request&) { return web::Response::Text(200, "hello"); });
    router->Get("/boom", [](web::Request&) -> web::Response { throw std::runtime_error("boom"); });
    // A body in pieces; /streamed/short announces one byte more than it writes.
    router->Get("/streamed/:kind", [](web::Request& req) {
      auto pieces = streamedPieces();
      size_t size = 0;
      for (auto& p : pieces) size += p.size();
      if (req.Param("kind") == "short") ++size;
      return web::Response::JsonStream(200, {size, [pieces](const web::BodyStream::Put& put) {
                                               for (auto& p : pieces) {
                                                 if (!put(p)) return false;
                                               }
                                               return true;
                                             }});
    });
    for (int attempt = 0; attempt < 5; ++attempt) {
      int p = FreePort();
      auto* server = new web::Server(*router);
      std::thread([server, p] { (void)server->ListenAndServe("127.0.0.1", std::to_string(p)); }).detach();
      for (int i = 0; i < 200; ++i) {
        if (HttpGet(p, "/hello").status == 200) return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    throw std::runtime_error("test server did not start");
  }();
  return port;
}

// A plain blocking socket with a receive time-out, for exchanges that HttpDo cannot express.
class Socket {
 public:
  explicit Socket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    timeval tv{3, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Socket() { ::close(fd_); }
  void Send(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      off += static_cast<size_t>(n);
    }
  }
  // Reads until the text holds `until` (or the peer goes quiet or closes); answers everything
  // read so far.
  std::string ReadUntil(const std::string& until) {
    fill([&] { return pending_.find(until) != std::string::npos; });
    return std::exchange(pending_, std::string());
  }
  // Reads exactly one response whose body length is given by Content-Length; bytes of a
  // following response stay for the next call.
  std::string ReadResponse() {
    fill([&] { return pending_.find("\r\n\r\n") != std::string::npos; });
    auto end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) return std::exchange(pending_, std::string());
    size_t len = 0;
    auto cl = pending_.find("Content-Length: ");
    if (cl != std::string::npos && cl < end) len = std::stoul(pending_.substr(cl + 16));
    fill([&] { return pending_.size() >= end + 4 + len; });
    std::string out = pending_.substr(0, std::min(pending_.size(), end + 4 + len));
    pending_.erase(0, out.size());
    return out;
  }

 private:
  template <class Done>
  void fill(Done done) {
    char buf[4096];
    while (!done()) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      closed_ = n == 0;
      if (n <= 0) break;
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  int fd_ = -1;
  std::string pending_;
  bool closed_ = false;

 public:
  // Whether the last read found the connection closed by the server (not merely quiet).
  bool Closed() const { return closed_; }
};

static_assert(web::Server::kBodyLimit >= 256ull * 1024 * 1024, "saved requests carry files of 256 MiB");

TEST(webServer, AcceptsA256MiBBody) {
#if defined(__SANITIZE_ADDRESS__)
  // Copying 256 MiB through the sanitizers' checked memcpy takes a minute on a busy machine;
  // the limit itself is checked above.
  const size_t size = 64ull * 1024 * 1024 + 1;
#else
  const size_t size = 256ull * 1024 * 1024 + 1;
#endif
  std::string body(size, 'x');
  body.replace(0, 8, "BEGIN123");
  body.replace(size - 8, 8, "321END!!");
  auto r = HttpDo(serverPort(), "POST", "/size", body, {{"Content-Type", "application/octet-stream"}});
  ASSERT_EQ(r.status, 200) << r.error;
  auto j = r.Json();
  EXPECT_EQ(j["size"], size);
  EXPECT_EQ(j["head"], "BEGIN123");
  EXPECT_EQ(j["tail"], "321END!!");
}

TEST(webServer, HonoursExpectContinueBeforeTheBodyIsSent) {
  Socket s(serverPort());
  const std::string body(100000, 'y');
  s.Send("POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nExpect: 100-continue\r\n\r\n");
  // The interim answer must come while the body is still held back.
  std::string interim = s.ReadUntil("\r\n\r\n");
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  s.Send(body);
  std::string final = s.ReadResponse();
  EXPECT_TRUE(final.starts_with("HTTP/1.1 200 OK\r\n")) << final;
  EXPECT_NE(final.find("\"size\":100000"), std::string::npos) << final;
}

TEST(webServer, ExpectContinueIsNotSentForABodylessRequest) {
  Socket s(serverPort());
  s.Send("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n\r\n");
  std::string res = s.ReadResponse();
  EXPECT_TRUE(res.starts_with("HTTP/1.1 200 OK\r\n")) << res;
  EXPECT_EQ(res.find("100 Continue"), std::string::npos);
}

TEST(webServer, KeepAliveServesSeveralRequestsOnOneConnection) {
  Socket s(serverPort());
  for (int i = 0; i < 3; ++i) {
    s.Send("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::string res = s.ReadResponse();
    EXPECT_TRUE(res.starts_with("HTTP/1.1 200 OK\r\n")) << i << ": " << res;
    EXPECT_TRUE(res.ends_with("\r\n\r\nhello")) << res;
  }
  // Two pipelined requests are both answered, in order.
  s.Send(
      "GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\nPOST /size HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\nabc");
  std::string first = s.ReadResponse();
  EXPECT_TRUE(first.ends_with("hello")) << first;
  std::string second = s.ReadResponse();
  EXPECT_NE(second.find("\"size\":3"), std::string::npos) << second;
}

TEST(webServer, HeadAnswersHeadersOnly) {
  // No HEAD route: the router's 404 is sent without its body but with its length.
  std::string res = RawExchange(serverPort(), "HEAD /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(res.starts_with("HTTP/1.1 404 Not Found\r\n")) << res;
  EXPECT_NE(res.find("Content-Length: 18\r\n"), std::string::npos) << res;
  EXPECT_TRUE(res.ends_with("\r\n\r\n")) << res;
}

TEST(webServer, StreamedBodyGoesOutWithItsLengthOnAKeptConnection) {
  Socket s(serverPort());
  for (int i = 0; i < 2; ++i) {
    s.Send("GET /streamed/whole HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string res = s.ReadResponse();
    auto end = res.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << res.substr(0, 200);
    std::string head = res.substr(0, end + 2);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(joinedPieces().size()) + "\r\n"), std::string::npos)
        << head;
    EXPECT_NE(head.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    EXPECT_EQ(res.substr(end + 4), joinedPieces()) << i;
  }
}

TEST(webServer, StreamedBodyThatFallsShortEndsTheConnection) {
  // The head promised more than came: the client must see the connection end, not wait or
  // read the next answer as the rest of this one.
  Socket s(serverPort());
  s.Send("GET /streamed/short HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string res = s.ReadUntil("never sent");
  EXPECT_TRUE(s.Closed());
  auto end = res.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(res.find("Content-Length: " + std::to_string(joinedPieces().size() + 1) + "\r\n"), std::string::npos);
  EXPECT_EQ(res.substr(end + 4), joinedPieces());
  EXPECT_EQ(HttpGet(serverPort(), "/hello").status, 200);
}

TEST(webServer, MalformedAndOversizedInputIsRefusedAndServingGoesOn) {
  const int port = serverPort();
  std::string garbage = RawExchange(port, "THIS IS NOT HTTP\r\n\r\n");
  EXPECT_TRUE(garbage.starts_with("HTTP/1.1 400 Bad Request\r\n")) << garbage;

  std::string badLength = RawExchange(port, "POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: x\r\n\r\n");
  EXPECT_TRUE(badLength.starts_with("HTTP/1.1 400")) << badLength;

  // A body announced beyond the limit is refused without waiting for it.
  std::string huge = RawExchange(port, "POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                           std::to_string(web::Server::kBodyLimit + 1) + "\r\n\r\n");
  EXPECT_TRUE(huge.starts_with("HTTP/1.1 4")) << huge;

  // A body cut short by the client closing is dropped quietly.
  {
    Socket s(port);
    s.Send("POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nabc");
  }

  // A throwing handler is a 500 for that request only.
  EXPECT_EQ(HttpGet(port, "/boom").status, 500);
  EXPECT_EQ(HttpGet(port, "/hello").status, 200);
}

TEST(webServer, ForeignHostIsRefusedOnTheWire) {
  std::string res =
      RawExchange(serverPort(), "GET /hello HTTP/1.1\r\nHost: attacker.example\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(res.starts_with("HTTP/1.1 403 Forbidden\r\n")) << res;
  EXPECT_TRUE(res.ends_with("Content-Length: 0\r\n\r\n") || res.find("Content-Length: 0\r\n") != std::string::npos)
      << res;
  std::string http10 = RawExchange(serverPort(), "GET /hello HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(http10.starts_with("HTTP/1.0 403")) << http10;
}

}  // namespace
