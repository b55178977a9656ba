#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ombrix::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  int status = 0;  // 0 when the exchange failed
  Headers headers;
  std::string body;
  std::string error;

  std::optional<std::string> Header(const std::string& name) const;
  std::vector<std::string> HeaderValues(const std::string& name) const;
  nlohmann::json Json() const;  // discarded value when the body is not JSON
};

// One exchange with a server on 127.0.0.1. Host defaults to "127.0.0.1:<port>"; a body gets
// Content-Type application/json unless the headers name one.
HttpResponse HttpDo(int port, const std::string& method, const std::string& target, const std::string& body = "",
                    const Headers& headers = {});
inline HttpResponse HttpGet(int port, const std::string& target, const Headers& headers = {}) {
  return HttpDo(port, "GET", target, "", headers);
}
inline HttpResponse HttpPost(int port, const std::string& target, const nlohmann::json& body,
                             const Headers& headers = {}) {
  return HttpDo(port, "POST", target, body.dump(), headers);
}

// Sends these bytes as they are and answers every byte the server sends until it closes or
// goes quiet for the given time.
std::string RawExchange(int port, const std::string& bytes, int quietMs = 1000);

// Sends these bytes and reads until `done` holds for what arrived, or the server closes. The
// long silence allowed is a hang guard only: a slow server is waited for, not cut off.
std::string RawExchangeUntil(int port, const std::string& bytes, const std::function<bool(const std::string&)>& done,
                             int hangGuardMs = 120'000);

}  // namespace ombrix::testing
