#include "web/middleware.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <exception>

#include "util/log.hpp"
#include "util/text.hpp"

namespace ombrix::web {

namespace {
void writeOut(const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, left);
    if (w <= 0) return;  // a closed pipe must not stop the engine
    p += w;
    left -= static_cast<size_t>(w);
  }
}
// The path in double quotes with quotes, backslashes and control bytes escaped: the path is
// percent-decoded, so a caller could otherwise write a line break or a terminal escape into
// the log and forge lines.
std::string quotePath(std::string_view path) {
  std::string out = "\"";
  for (unsigned char c : path) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// The connection's peer, then the forwarded client when a header names one that reads as an IP
// address; any other header text is a caller's claim and stays out of the log.
std::string clientColumn(const Request& req) {
  std::string forwarded = req.ClientIP();
  if (forwarded == req.remoteIp) return req.remoteIp;
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(forwarded, ec);
  if (ec) return req.remoteIp;
  return req.remoteIp + " for " + ip.to_string();
}

}  // namespace

Middleware AccessLog() {
  return [](Request& req, const Next& next) {
    auto start = std::chrono::steady_clock::now();
    Response res = next(req);
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    char ts[32];
    writeOut(fmt::format("[http] {} | {:3d} | {:>10.3f}ms | {:>15} | {:<7} {}\n", util::LogTimestamp(ts), res.status,
                         static_cast<double>(us) / 1000.0, clientColumn(req), req.method, quotePath(req.path)));
    return res;
  };
}

Middleware Recovery() {
  return [](Request& req, const Next& next) {
    try {
      return next(req);
    } catch (const std::exception& e) {
      util::Log(fmt::format("[recovery] handler failed on {} {}: {}", req.method, req.path, e.what()));
    } catch (...) {
      util::Log(fmt::format("[recovery] handler failed on {} {}", req.method, req.path));
    }
    return Response::Empty(500);
  };
}

bool IsLoopbackHost(std::string_view host) {
  std::string_view name = host;
  if (name.starts_with("[")) {
    auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    auto rest = name.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    name = name.substr(0, close + 1);
    return name == "[::1]";
  }
  auto colon = name.find(':');
  if (colon != std::string_view::npos) {
    auto port = name.substr(colon + 1);
    for (char c : port) {
      if (c < '0' || c > '9') return false;
    }
    name = name.substr(0, colon);
  }
  if (name == "127.0.0.1") return true;
  return util::EqualsIgnoreCase(name, "localhost");
}

Middleware LoopbackHostOnly() {
  return [](Request& req, const Next& next) {
    auto host = req.Header("Host");
    if (!host || !IsLoopbackHost(*host)) return Response::Empty(403);
    return next(req);
  };
}

namespace {
// A page of the same origin as the Host is no cross-origin caller; nullopt then and without an Origin.
std::optional<std::string> crossOrigin(const Request& req) {
  auto origin = req.Header("Origin");
  if (!origin) return std::nullopt;
  auto host = req.Header("Host").value_or("");
  if (*origin == "http://" + host || *origin == "https://" + host) return std::nullopt;
  return origin;
}
}  // namespace

Gate RefuseForeignOrigin(std::function<bool(std::string_view origin)> allowOrigin) {
  return [allow = std::move(allowOrigin)](const Request& req) -> std::optional<Response> {
    auto origin = crossOrigin(req);
    if (origin && !allow(*origin)) return Response::Empty(403);
    return std::nullopt;
  };
}

Middleware Cors(CorsConfig config) {
  std::string methods = boost::algorithm::join(config.allowMethods, ",");
  std::string headers = boost::algorithm::join(config.allowHeaders, ",");
  return [config = std::move(config), methods, headers](Request& req, const Next& next) {
    auto origin = crossOrigin(req);
    if (!origin) return next(req);
    if (!config.allowOrigin(*origin)) return Response::Empty(403);
    if (req.method == "OPTIONS") {
      Response pre = Response::Empty(204);
      pre.Add("Access-Control-Allow-Headers", headers);
      pre.Add("Access-Control-Allow-Methods", methods);
      pre.Add("Access-Control-Allow-Origin", *origin);
      pre.Add("Vary", "Origin");
      pre.Add("Vary", "Access-Control-Request-Method");
      pre.Add("Vary", "Access-Control-Request-Headers");
      return pre;
    }
    Response res = next(req);
    res.Add("Vary", "Origin");
    res.Set("Access-Control-Allow-Origin", *origin);
    return res;
  };
}

}  // namespace ombrix::web
