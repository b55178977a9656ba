#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/cookie.hpp"
#include "runner/url.hpp"
#include "util/error.hpp"

typedef void CURL;
typedef void CURLSH;

namespace ombrix::runner {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class RedirectRule { Standard, None, StandardWithAuth };

// How one exchange is sent.
struct ClientOptions {
  bool verifyTls = true;
  int64_t timeoutMs = 60000;       // the whole exchange: every hop and the body
  DomainCookieJar* jar = nullptr;  // none: no cookies sent or stored
  RedirectRule redirects = RedirectRule::Standard;
  bool keepMethodOnRedirect = false;  // 301, 302 and 303 send the method and body again
  int64_t maxBodyBytes = 104857600;
};

struct OutgoingRequest {
  std::string method;
  Url url;
  HeaderList headers;  // canonical names, one entry per name
  std::optional<std::string> body;
  // Further headers that carry a credential (made by the auth settings): they stay behind
  // with Authorization when a redirect leaves the host.
  std::vector<std::string> credentialHeaders;
};

struct IncomingResponse {
  int status = 0;
  std::string reason;
  HeaderList headers;  // canonical names, in the order received
  std::string body;
  bool truncated = false;  // the size limit, or the time-out of an event stream, cut the body
  int64_t durationMs = 0;  // from just before sending to the last byte of the body
  int64_t executedAt = 0;
  std::vector<CookiePtr> setCookies;  // what the answers of this exchange stored in the jar
};

// Sends requests over libcurl with our own redirect loop, so the jar sees every hop. The shared
// client keeps connections, DNS answers and TLS sessions between calls; a per-call client keeps
// them only for the hops of its one exchange.
class HttpClient {
 public:
  explicit HttpClient(bool shared);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  util::Result<IncomingResponse> Do(const OutgoingRequest& req, const ClientOptions& opts);

 private:
  CURL* acquire();
  void release(CURL* h);

  CURLSH* share_ = nullptr;
  std::mutex locks_[8];
  std::mutex poolMu_;
  std::vector<CURL*> idle_;
  friend struct ShareLocks;
};

// Canonical header name: first letter and each letter after "-" upper case, the rest lower.
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace ombrix::runner
