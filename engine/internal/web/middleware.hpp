#pragma once
#include <functional>
#include <string>
#include <vector>

#include "web/http.hpp"

namespace ombrix::web {

// One access line per request on standard output: time, status, duration, client, method and
// the path without its query (queries can carry API keys).
Middleware AccessLog();

// Any exception from a handler is logged on standard error and answered 500 with an empty body.
Middleware Recovery();

// 403 with an empty body unless the Host header names the loopback (127.0.0.1, localhost or
// [::1], any port): a page elsewhere cannot reach the engine by rebinding its name to 127.0.0.1.
Middleware LoopbackHostOnly();
bool IsLoopbackHost(std::string_view host);

struct CorsConfig {
  std::function<bool(std::string_view origin)> allowOrigin;
  std::vector<std::string> allowMethods;
  std::vector<std::string> allowHeaders;
};
Middleware Cors(CorsConfig config);
// The cross-origin layer's refusal alone (403 for an Origin neither allowed nor the Host's own),
// to be decided before a body is read.
Gate RefuseForeignOrigin(std::function<bool(std::string_view origin)> allowOrigin);

}  // namespace ombrix::web
