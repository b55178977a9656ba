#include "web/server.hpp"

#include <fmt/format.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "util/log.hpp"

namespace ombrix::web {

namespace beast = boost::beast;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// A positive whole number below the default from an internal test variable, else the default.
long long lowered(const char* name, long long def) {
  const char* v = std::getenv(name);
  if (!v || !*v) return def;
  long long n = 0;
  auto [p, ec] = std::from_chars(v, v + std::strlen(v), n);
  if (ec != std::errc() || *p || n <= 0 || n >= def) return def;
  return n;
}

// The connection's socket as a blocking stream whose every wait is bounded: by the absolute
// deadline while a header is due, and always by the inactivity limit, so that a client that
// stops sending or reading frees its thread.
class BoundedStream {
 public:
  // The socket is switched to non-blocking: a blocking send would wait for the whole buffer to
  // go out, however long the peer takes to read it.
  BoundedStream(tcp::socket& sock, std::chrono::milliseconds inactivity) : sock_(sock), inactivity_(inactivity) {
    error_code ec;
    sock_.non_blocking(true, ec);
  }

  void SetDeadline(Clock::time_point t) { deadline_ = t; }
  void ClearDeadline() { deadline_.reset(); }
  // Waits for the first byte of the next request; false when none came within the limit.
  bool WaitReadable(std::chrono::milliseconds limit) {
    error_code ec;
    return wait(POLLIN, Clock::now() + limit, ec);
  }

  template <class Buffers>
  size_t read_some(const Buffers& b, error_code& ec) {
    const auto until = limitNow();
    for (;;) {
      if (!wait(POLLIN, until, ec)) return 0;
      size_t n = sock_.read_some(b, ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
    }
  }
  template <class Buffers>
  size_t read_some(const Buffers& b) {
    error_code ec;
    size_t n = read_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& b, error_code& ec) {
    const auto until = limitNow();
    for (;;) {
      if (!wait(POLLOUT, until, ec)) return 0;
      size_t n = sock_.write_some(b, ec);
      if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
    }
  }
  template <class Buffers>
  size_t write_some(const Buffers& b) {
    error_code ec;
    size_t n = write_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  Clock::time_point limitNow() const {
    auto t = Clock::now() + inactivity_;
    return deadline_ && *deadline_ < t ? *deadline_ : t;
  }
  bool wait(short events, Clock::time_point until, error_code& ec) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) {
        ec = asio::error::timed_out;
        return false;
      }
      pollfd p{sock_.native_handle(), events, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
      if (r > 0) return true;  // ready, or an error the next call reports
      if (r < 0 && errno != EINTR) {
        ec = error_code(errno, boost::system::system_category());
        return false;
      }
    }
  }

  tcp::socket& sock_;
  std::chrono::milliseconds inactivity_;
  std::optional<Clock::time_point> deadline_;
};

bool noBodyStatus(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

void writeSimple(BoundedStream& s, int status, std::string_view reason) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  error_code ec;
  asio::write(s, asio::buffer(out), ec);
}

// An error answer with the API's JSON body, for a request refused while it is read.
void writeJsonError(BoundedStream& s, int status, std::string_view reason, std::string_view message) {
  std::string body = util::DumpJson({{"error", message}});
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
      "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  error_code ec;
  asio::write(s, asio::buffer(out), ec);
}

constexpr std::string_view kBodyTooLarge = "request body too large";

bool quietEnd(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::timed_out;
}

// One accepted connection and what its requests share.
struct Connection {
  tcp::socket& sock;
  BoundedStream stream;
  beast::flat_buffer buffer;
  std::string peer;
  const ServerLimits& limits;
  bool first = true;

  Connection(tcp::socket& s, const ServerLimits& l) : sock(s), stream(s, l.idle), limits(l) {
    error_code ec;
    sock.set_option(tcp::no_delay(true), ec);
    auto ep = sock.remote_endpoint(ec);
    if (!ec) peer = ep.address().to_string();
  }

  // The next request, or nullopt when the connection is to end (an error answer already sent).
  // `admit` sees the request before its body is read and may refuse it with an answer.
  std::optional<Request> ReadRequest(const std::function<std::optional<Response>(Request&)>& admit);
  // Writes the answer; false when the connection is to end.
  bool WriteResponse(const Request& req, Response res);
  void Upgrade(Request& req, const Response& res);

 private:
  bool readHeader(http::request_parser<http::string_body>& parser);
  bool readBody(http::request_parser<http::string_body>& parser);
  void refuse(Request& head, Response answer);
  void fill(Request& req) const;
};

bool Connection::readHeader(http::request_parser<http::string_body>& parser) {
  // A fresh connection has its header time from the accept; a kept-alive one may idle first.
  if (!first && buffer.size() == 0 && !stream.WaitReadable(limits.idle)) return false;
  first = false;
  stream.SetDeadline(Clock::now() + limits.header);
  error_code ec;
  try {
    http::read_header(stream, buffer, parser, ec);
  } catch (const std::length_error&) {
    // One field beyond what the parser's header store holds (64 KiB).
    writeSimple(stream, 431, "Request Header Fields Too Large");
    return false;
  } catch (const std::exception&) {
    writeSimple(stream, 400, "Bad Request");
    return false;
  }
  stream.ClearDeadline();
  if (quietEnd(ec)) return false;
  if (ec == http::error::header_limit) {
    writeSimple(stream, 431, "Request Header Fields Too Large");
    return false;
  }
  if (ec == http::error::body_limit) {  // a Content-Length beyond the limit
    writeJsonError(stream, 413, "Request Entity Too Large", kBodyTooLarge);
    return false;
  }
  if (ec) {
    writeSimple(stream, 400, "Bad Request");
    return false;
  }
  // A Transfer-Encoding whose last coding is not chunked leaves the body's end unknown: its
  // bytes must not be read as the next request.
  if (parser.get().count(http::field::transfer_encoding) > 0 && !parser.chunked()) {
    writeSimple(stream, 400, "Bad Request");
    return false;
  }
  return true;
}

bool Connection::readBody(http::request_parser<http::string_body>& parser) {
  error_code ec;
  auto& hdr = parser.get();
  if (auto it = hdr.find(http::field::expect); it != hdr.end() && beast::iequals(it->value(), "100-continue")) {
    if (!parser.is_done()) {
      constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::write(stream, asio::buffer(cont.data(), cont.size()), ec);
      if (ec) return false;
    }
  }
  if (parser.is_done()) return true;
  // The body has its own time, as the header has, extended by what has come: a trickled body
  // frees its thread however steadily its bytes arrive.
  const auto start = Clock::now();
  try {
    while (!parser.is_done() && !ec) {
      const uint64_t got = parser.get().body().size();
      stream.SetDeadline(start + limits.body + std::chrono::milliseconds(got * 1000 / ServerLimits::kMinBodyRate));
      http::read_some(stream, buffer, parser, ec);
    }
  } catch (const std::exception&) {
    stream.ClearDeadline();
    writeSimple(stream, 400, "Bad Request");
    return false;
  }
  stream.ClearDeadline();
  if (ec == http::error::body_limit) {
    writeJsonError(stream, 413, "Request Entity Too Large", kBodyTooLarge);
    return false;
  }
  if (quietEnd(ec) || ec == http::error::partial_message) return false;
  if (ec) {
    writeSimple(stream, 400, "Bad Request");
    return false;
  }
  return true;
}

// Answers a request refused on its header and ends the connection. What the client still
// sends is read and dropped for a moment first: closing on unread bytes resets the connection,
// and the client might lose the answer with it.
void Connection::refuse(Request& head, Response answer) {
  head.raw.keep_alive(false);
  WriteResponse(head, std::move(answer));
  stream.SetDeadline(Clock::now() + std::min<std::chrono::milliseconds>(limits.header, std::chrono::seconds(2)));
  char sink[16384];
  error_code ec;
  while (!ec) stream.read_some(asio::buffer(sink), ec);
  stream.ClearDeadline();
}

std::optional<Request> Connection::ReadRequest(const std::function<std::optional<Response>(Request&)>& admit) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(Server::kBodyLimit);
  parser.header_limit(Server::kHeaderLimit);
  if (!readHeader(parser)) return std::nullopt;
  {
    // No byte of the body is read, nor "100 Continue" sent, for a request that is refused anyway.
    Request head;
    head.raw.base() = parser.get().base();
    fill(head);
    if (auto refusal = admit(head)) {
      refuse(head, std::move(*refusal));
      return std::nullopt;
    }
  }
  if (!readBody(parser)) return std::nullopt;

  Request req;
  req.raw = parser.release();
  fill(req);
  return req;
}

void Connection::fill(Request& req) const {
  req.method = std::string(req.raw.method_string());
  std::string_view target = req.raw.target();
  auto q = target.find('?');
  std::string_view rawPath = target.substr(0, q);
  if (q != std::string_view::npos) {
    auto frag = target.find('#', q);
    req.rawQuery = std::string(target.substr(q + 1, frag == std::string_view::npos ? frag : frag - q - 1));
  }
  // Absolute-form targets ("http://host/path") name the path after the authority.
  if (rawPath.starts_with("http://") || rawPath.starts_with("https://")) {
    auto s = rawPath.find('/', rawPath.find("//") + 2);
    rawPath = s == std::string_view::npos ? std::string_view("/") : rawPath.substr(s);
  }
  req.path = PercentDecode(rawPath, false);
  req.remoteIp = peer;
}

// The answer as Beast holds it; throws when a header cannot be held (a name or value beyond
// 64 KiB) or the status cannot be sent. A streamed body is not held: only its length is set.
http::response<http::string_body> build(const Request& req, Response& res) {
  http::response<http::string_body> out{static_cast<http::status>(res.status), req.raw.version()};
  for (auto& [k, v] : res.headers) out.insert(k, v);
  out.keep_alive(req.raw.keep_alive());
  bool noBody = noBodyStatus(res.status);
  if (!noBody) out.content_length(res.stream ? res.stream->size : res.body.size());
  if (!noBody && !res.stream && req.raw.method() != http::verb::head) out.body() = std::move(res.body);
  return out;
}

// Sends a streamed body after its head, piece by piece; false when the connection failed or
// the pieces did not add up to the length the head announced.
bool writeStreamed(BoundedStream& s, const BodyStream& body, error_code& ec) {
  size_t sent = 0;
  bool whole = body.write([&](std::string_view piece) {
    if (sent + piece.size() > body.size) return false;
    asio::write(s, asio::buffer(piece.data(), piece.size()), ec);
    sent += piece.size();
    return !ec;
  });
  return whole && !ec && sent == body.size;
}

bool Connection::WriteResponse(const Request& req, Response res) {
  std::optional<http::response<http::string_body>> out;
  std::shared_ptr<BodyStream> streamed;
  try {
    out.emplace(build(req, res));
    streamed = res.stream;
  } catch (const std::exception& e) {
    // Not the path: it is decoded, and could carry a line break into the log.
    util::Log(fmt::format("[warning] an answer to {} could not be written: {}", req.method, e.what()));
    Response failed = Response::Error(500, "response header too large");
    out.emplace(build(req, failed));
  }
  error_code ec;
  bool ok = true;
  try {
    if (req.raw.method() == http::verb::head || noBodyStatus(out->result_int())) {
      http::response_serializer<http::string_body> sr{*out};
      http::write_header(stream, sr, ec);
    } else if (streamed) {
      http::response_serializer<http::string_body> sr{*out};
      http::write_header(stream, sr, ec);
      if (!ec) ok = writeStreamed(stream, *streamed, ec);
    } else {
      http::write(stream, *out, ec);
    }
  } catch (const std::exception&) {
    ec = asio::error::fault;
  }
  if (ec || !ok || !out->keep_alive()) {
    sock.shutdown(tcp::socket::shutdown_send, ec);
    return false;
  }
  return true;
}

void Connection::Upgrade(Request& req, const Response& res) {
  error_code ec;
  sock.non_blocking(false, ec);  // the taker expects the socket as it was accepted
  UpgradeContext ctx{sock, req.raw, buffer, res};
  try {
    res.upgrade(ctx);
  } catch (...) {
  }
}

}  // namespace

ServerLimits ServerLimits::FromEnvironment() {
  ServerLimits l;
  l.idle = std::chrono::milliseconds(lowered("OMBRIX_TEST_IDLE_TIMEOUT_MS", l.idle.count()));
  l.header = std::chrono::milliseconds(lowered("OMBRIX_TEST_HEADER_TIMEOUT_MS", l.header.count()));
  l.body = std::chrono::milliseconds(lowered("OMBRIX_TEST_BODY_TIMEOUT_MS", l.body.count()));
  l.maxConnections =
      static_cast<size_t>(lowered("OMBRIX_TEST_MAX_CONNECTIONS", static_cast<long long>(l.maxConnections)));
  return l;
}

util::Status Server::ListenAndServe(const std::string& host, const std::string& port) {
  asio::io_context ioc;
  std::string addr = host + ":" + port;
  error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (ec) return util::Fail("listen tcp " + addr + ": " + ec.message());
  unsigned long portNum = 0;
  try {
    size_t used = 0;
    portNum = std::stoul(port, &used);
    if (used != port.size() || portNum > 65535) throw std::out_of_range("port");
  } catch (...) {
    return util::Fail("listen tcp: address " + addr + ": invalid port");
  }
  tcp::acceptor acceptor(ioc);
  tcp::endpoint ep(ip, static_cast<unsigned short>(portNum));
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (ec) return util::Fail("listen tcp " + addr + ": bind: " + ec.message());
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return util::Fail("listen tcp " + addr + ": listen: " + ec.message());

  for (;;) {
    tcp::socket sock(ioc);
    acceptor.accept(sock, ec);
    if (ec) {
      // Running out of descriptors is passing; anything else ends the server.
      if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
          ec == asio::error::interrupted || ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      return util::Fail("accept tcp " + addr + ": " + ec.message());
    }
    hand(std::move(sock));
  }
}

// After a large body the C library keeps the freed pages in the arena of the thread that
// used them (one per thread that ever allocated, up to eight per core): each large save would
// leave its size behind. Handing them back costs a walk over the free lists, small beside
// moving that many bytes, and only calls that moved that much pay it.
constexpr size_t kGiveBackAfter = 8u << 20;

static void giveBackMemory() { ::malloc_trim(0); }

// Gives the connection a thread of its own, or closes it when the cap is reached or no thread
// can be made: a refused connection never stops the server.
void Server::hand(tcp::socket sock) {
  if (active_.load() >= limits_.maxConnections) return;  // closed as it goes out of scope
  ++active_;
  try {
    std::thread([this, s = std::move(sock)]() mutable {
      serveConnection(std::move(s));
      --active_;
    }).detach();
  } catch (const std::system_error& e) {
    --active_;
    static std::mutex mu;
    static Clock::time_point lastLog;
    std::lock_guard lock(mu);
    if (Clock::now() - lastLog > std::chrono::seconds(1)) {
      lastLog = Clock::now();
      util::Log(fmt::format("[warning] connection refused: cannot start a thread: {}", e.what()));
    }
  }
}

Request::Wait Server::waitOn(tcp::socket& sock, std::chrono::milliseconds d) {
  if (waiting_.fetch_add(1) >= limits_.maxConnections) {
    --waiting_;
    return Request::Wait::NoRoom;
  }
  --active_;
  // A stored delay is bounded where it is saved; one read from an older file is held to a day
  // here, so the sum below cannot overflow.
  const auto until = Clock::now() + std::clamp(d, std::chrono::milliseconds(0), kMaxWait);
  Request::Wait result = Request::Wait::Done;
  const int fd = sock.native_handle();
  bool sawData = false;
  for (;;) {
    auto now = Clock::now();
    if (now >= until) break;
    // Rounded up: a delay never ends early by the fraction of a millisecond poll cannot wait.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    // A caller that closes (or resets) the connection is gone: nobody would read the answer.
    // Bytes of a next request are left where they are for the connection to read.
    pollfd p{fd, static_cast<short>(POLLRDHUP | (sawData ? 0 : POLLIN)), 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
      result = Request::Wait::CallerGone;
      break;
    }
    if (p.revents & POLLIN) {
      char c;
      ssize_t got = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (got == 0) {
        result = Request::Wait::CallerGone;
        break;
      }
      sawData = true;
    }
  }
  ++active_;
  --waiting_;
  return result;
}

void Server::serveConnection(tcp::socket sock) {
  try {
    Connection conn(sock, limits_);
    for (;;) {
      auto req = conn.ReadRequest([this](Request& head) { return router_.Admit(head); });
      if (!req) return;
      req->waitForCaller = [this, &sock](std::chrono::milliseconds d) { return waitOn(sock, d); };
      size_t moved = req->raw.body().size();
      bool more;
      {
        Response res;
        try {
          res = router_.Serve(*req);
        } catch (...) {
          res = Response::Empty(500);
        }
        if (res.upgrade) {
          conn.Upgrade(*req, res);
          return;
        }
        moved += res.stream ? res.stream->size : res.body.size();
        more = conn.WriteResponse(*req, std::move(res));
        req.reset();
      }
      if (moved >= kGiveBackAfter) giveBackMemory();
      if (!more) return;
    }
  } catch (const std::exception& e) {
    util::Log(fmt::format("[warning] connection ended: {}", e.what()));
  } catch (...) {
  }
}

}  // namespace ombrix::web
