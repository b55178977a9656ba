// One keep-alive HTTP/1.1 connection to the engine on loopback, for the benchmarks.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrix::bench {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One keep-alive connection, as the page's fetch uses, receiving in large chunks so that the
// client's own reads are not what the comparison measures.
class KeepAliveClient {
 public:
  explicit KeepAliveClient(int port) : port_(port), sock_(ioc_), chunk_(1 << 20) {
    sock_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    sock_.set_option(tcp::no_delay(true));
  }
  // The answer's body; throws unless the status is 200.
  std::string Get(const std::string& target) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.keep_alive(true);
    http::write(sock_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(1ull << 30);
    parser.eager(true);
    ++answers_;
    for (;;) {
      if (!pending_.empty()) {
        beast::error_code ec;
        size_t used = parser.put(asio::buffer(pending_), ec);
        pending_.erase(0, used);
        if (parser.is_done()) break;
        if (ec && ec != http::error::need_more) throw std::runtime_error("parse: " + ec.message());
        if (used > 0 && !pending_.empty()) continue;
      }
      size_t n = sock_.read_some(asio::buffer(chunk_));
      ++receives_;
      pending_.append(chunk_.data(), n);
    }
    if (parser.get().result_int() != 200)
      throw std::runtime_error("status " + std::to_string(parser.get().result_int()));
    return parser.release().body();
  }
  double ReceivesPerAnswer() const { return answers_ ? static_cast<double>(receives_) / answers_ : 0; }

 private:
  int port_;
  asio::io_context ioc_;
  tcp::socket sock_;
  std::vector<char> chunk_;
  std::string pending_;
  long receives_ = 0, answers_ = 0;
};

}  // namespace ombrix::bench
