#include "support/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>

namespace ombrix::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
bool ieq(const std::string& a, const std::string& b) { return beast::iequals(a, b); }
}  // namespace

std::optional<std::string> HttpResponse::Header(const std::string& name) const {
  for (auto& [k, v] : headers) {
    if (ieq(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> HttpResponse::HeaderValues(const std::string& name) const {
  std::vector<std::string> out;
  for (auto& [k, v] : headers) {
    if (ieq(k, name)) out.push_back(v);
  }
  return out;
}

nlohmann::json HttpResponse::Json() const { return nlohmann::json::parse(body, nullptr, false); }

HttpResponse HttpDo(int port, const std::string& method, const std::string& target, const std::string& body,
                    const Headers& headers) {
  HttpResponse out;
  try {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(120));
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    bool hasHost = false, hasType = false;
    for (auto& [k, v] : headers) {
      if (ieq(k, "Host")) hasHost = true;
      if (ieq(k, "Content-Type")) hasType = true;
    }
    if (!hasHost) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (auto& [k, v] : headers) req.insert(k, v);
    if (!body.empty() && !hasType) req.set(http::field::content_type, "application/json");
    req.body() = body;
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") req.prepare_payload();
    req.keep_alive(false);
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    parser.body_limit(2ull * 1024 * 1024 * 1024);
    if (method == "HEAD") parser.skip(true);
    http::read(stream, buf, parser);
    auto& res = parser.get();
    out.status = static_cast<int>(res.result_int());
    for (auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = res.body();
  } catch (const std::exception& e) {
    out.status = 0;
    out.error = e.what();
  }
  return out;
}

namespace {

// Sends the bytes, then reads until `done` holds, the server closes, or it is silent for silenceMs.
std::string sendAndRead(int port, const std::string& bytes, int silenceMs,
                        const std::function<bool(const std::string&)>& done) {
  asio::io_context ioc;
  tcp::socket sock(ioc);
  boost::system::error_code ec;
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  if (ec) return {};
  asio::write(sock, asio::buffer(bytes), ec);
  std::string out;
  struct timeval tv {
    silenceMs / 1000, (silenceMs % 1000) * 1000
  };
  setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[65536];
  while (!done(out)) {
    ssize_t n = ::recv(sock.native_handle(), buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

std::string RawExchange(int port, const std::string& bytes, int quietMs) {
  return sendAndRead(port, bytes, quietMs, [](const std::string&) { return false; });
}

std::string RawExchangeUntil(int port, const std::string& bytes, const std::function<bool(const std::string&)>& done,
                             int hangGuardMs) {
  return sendAndRead(port, bytes, hangGuardMs, done);
}

}  // namespace ombrix::testing
