#include "web/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

namespace ombrix::web {

namespace beast = boost::beast;
namespace asio = boost::asio;

util::Status Server::ListenAndServe(const std::string& host, const std::string& port) {
  asio::io_context ioc;
  std::string addr = host + ":" + port;
  boost::system::error_code ec;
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
          ec == asio::error::interrupted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      return util::Fail("accept tcp " + addr + ": " + ec.message());
    }
    std::thread([this, s = std::move(sock)]() mutable { serveConnection(std::move(s)); }).detach();
  }
}

namespace {

bool noBodyStatus(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

void writeSimple(tcp::socket& sock, int status, std::string_view reason) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  boost::system::error_code ec;
  asio::write(sock, asio::buffer(out), ec);
}

}  // namespace

void Server::serveConnection(tcp::socket sock) const {
  boost::system::error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  std::string peer;
  {
    auto ep = sock.remote_endpoint(ec);
    if (!ec) peer = ep.address().to_string();
  }
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(1024 * 1024);
    http::read_header(sock, buffer, parser, ec);
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset) return;
    if (ec) {
      writeSimple(sock, 400, "Bad Request");
      return;
    }
    auto& hdr = parser.get();
    if (auto it = hdr.find(http::field::expect); it != hdr.end() && beast::iequals(it->value(), "100-continue")) {
      if (!parser.is_done()) {
        constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::write(sock, asio::buffer(cont.data(), cont.size()), ec);
        if (ec) return;
      }
    }
    if (!parser.is_done()) {
      http::read(sock, buffer, parser, ec);
      if (ec == http::error::body_limit) {
        writeSimple(sock, 413, "Request Entity Too Large");
        return;
      }
      if (ec) {
        writeSimple(sock, 400, "Bad Request");
        return;
      }
    }

    Request req;
    req.raw = parser.release();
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
    req.remoteIP = peer;
    bool keepAlive = req.raw.keep_alive();
    bool isHead = req.raw.method() == http::verb::head;
    unsigned version = req.raw.version();

    Response res;
    try {
      res = router_.Serve(req);
    } catch (...) {
      res = Response::Empty(500);
    }

    if (res.upgrade) {
      UpgradeContext ctx{sock, req.raw, buffer, res};
      try {
        res.upgrade(ctx);
      } catch (...) {
      }
      return;
    }

    http::response<http::string_body> out{static_cast<http::status>(res.status), version};
    for (auto& [k, v] : res.headers) out.insert(k, v);
    out.keep_alive(keepAlive);
    bool noBody = noBodyStatus(res.status);
    if (!noBody) out.content_length(res.body.size());
    if (!noBody && !isHead) out.body() = std::move(res.body);
    if (isHead || noBody) {
      http::response_serializer<http::string_body> sr{out};
      http::write_header(sock, sr, ec);
    } else {
      http::write(sock, out, ec);
    }
    if (ec || !keepAlive) {
      sock.shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
  }
}

}  // namespace ombrix::web
