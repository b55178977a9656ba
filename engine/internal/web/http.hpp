#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/codec.hpp"
#include "util/json.hpp"

namespace ombrix::web {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using RawRequest = http::request<http::string_body>;

// One incoming request as the handlers see it.
struct Request {
  RawRequest raw;                             // method, target, headers and body as received
  std::string method;                         // "GET", "POST", ...
  std::string path;                           // percent-decoded path, without the query
  std::string rawQuery;                       // the query as sent, without "?"
  std::map<std::string, std::string> params;  // path parameters (":id", "*path")
  std::string remoteIp;                       // the peer's address, without the port

  enum class Wait { Done, CallerGone, NoRoom };
  // Waits `how long` on behalf of this request, ending early when its caller closes the
  // connection. The server sets it; while it waits the connection does not count against the
  // connection cap (waiting calls have a cap of their own, and NoRoom says it is reached, without
  // waiting). Unset, it simply sleeps.
  std::function<Wait(std::chrono::milliseconds)> waitForCaller;
  Wait WaitForCaller(std::chrono::milliseconds d) const;

  const std::string& Body() const { return raw.body(); }
  // A header's value; nullopt when the header is absent.
  std::optional<std::string> Header(std::string_view name) const;
  // The first value of a query key (decoded); nullopt when the key is absent.
  std::optional<std::string> Query(std::string_view key) const;
  std::string Param(const std::string& name) const;
  // The caller's address: X-Forwarded-For (first entry), then X-Real-IP, then the peer.
  std::string ClientIP() const;
};

struct Response;

// Hands the connection over to a handler that speaks another protocol on it (WebSocket).
// It runs on the connection's thread, which ends when it returns; a handler that keeps the
// connection takes the socket over (socket.release()) first.
struct UpgradeContext {
  tcp::socket& socket;
  RawRequest& request;
  boost::beast::flat_buffer& buffer;  // bytes already read past the request
  const Response& response;           // headers the layers added (e.g. cross-origin)
};

// An answer body handed to the connection in pieces as it is produced, for answers too large
// to hold twice. Its size is known before the first piece, so the answer keeps its
// Content-Length.
struct BodyStream {
  using Put = std::function<bool(std::string_view)>;
  size_t size = 0;
  // Hands exactly `size` bytes to put, in order; stops and answers false when put does.
  std::function<bool(const Put&)> write;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::shared_ptr<BodyStream> stream;  // when set, the body instead of `body`
  std::function<void(UpgradeContext&)> upgrade;

  void Set(std::string name, std::string value);
  void Add(std::string name, std::string value);
  std::optional<std::string> Get(std::string_view name) const;

  static Response Json(int status, const util::Json& body);
  // A body already serialised as DumpJson would (util::JsonWriter).
  static Response JsonText(int status, std::string body);
  // The same, written to the connection as it is produced.
  static Response JsonStream(int status, BodyStream body);
  static Response Text(int status, std::string body, std::string contentType = "text/plain; charset=utf-8");
  static Response Error(int status, std::string message);  // {"error": message}
  static Response Empty(int status);
};

using Handler = std::function<Response(Request&)>;
using Next = std::function<Response(Request&)>;
using Middleware = std::function<Response(Request&, const Next&)>;
// A refusal decided on the header alone; nullopt lets the request through.
using Gate = std::function<std::optional<Response>(const Request&)>;

// Query-string helpers shared by the server and the runner.
using util::PercentDecode;
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view rawQuery);

// Standard reason phrase of a status code ("OK", "Not Found"); empty when unknown.
std::string_view ReasonPhrase(int status);

}  // namespace ombrix::web
