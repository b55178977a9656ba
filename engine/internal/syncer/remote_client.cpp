#include "syncer/remote_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "util/log.hpp"
#include "util/text.hpp"

namespace ombrix::syncer {

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string body;
  bool tooLarge = false;
};

size_t writeBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  if (sink->body.size() + len > RemoteClient::kMaxAnswerBytes) {
    sink->tooLarge = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body.append(data, len);
  return len;
}

std::string envFirst(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (const char* v = std::getenv(name); v && *v) return v;
  }
  return "";
}

// The proxy for a call, chosen by the relay's rules: HTTPS_PROXY or https_proxy for an https
// server, HTTP_PROXY or http_proxy for an http one, nothing else. curl on its own reads only
// the lower-case http_proxy, and ALL_PROXY too.
std::string proxyFor(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return "";
  const std::string scheme = util::ToLower(url.substr(0, sep));
  if (scheme == "https") return envFirst("HTTPS_PROXY", "https_proxy");
  if (scheme == "http") return envFirst("HTTP_PROXY", "http_proxy");
  return "";
}

// OpenSSL's own overrides of the trusted certificates, which the relay's TLS honours too.
void trustLikeOpenSSL(CURL* c) {
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) curl_easy_setopt(c, CURLOPT_CAINFO, f);
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) curl_easy_setopt(c, CURLOPT_CAPATH, d);
}

}  // namespace

util::Result<RemoteAnswer> RemoteClient::Do(std::string_view method, const std::string& url, const std::string& token,
                                            const std::string& jsonBody) const {
  globalInit();
  const std::string shown = fmt::format("{} \"{}\"", method, util::RedactUserInfo(url));
  // A token with a line break would add headers of its own choosing.
  if (util::HasLineBreakOrNul(token))
    return util::Fail(shown + ": the auth token holds a line break or NUL", util::ErrorKind::Remote);

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return util::Fail(shown + ": cannot create an HTTP client handle", util::ErrorKind::Remote);
  CURL* c = h.get();

  Sink sink;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  std::string auth = "Authorization: Bearer " + token;
  headers = curl_slist_append(headers, auth.c_str());
  if (!jsonBody.empty() || method == "POST") headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hold(headers, curl_slist_free_all);

  // Proxies come from the environment, but never for the loopback. An empty proxy also keeps
  // curl from picking one of its own.
  const std::string proxy = proxyFor(url);
  std::string noProxy = envFirst("NO_PROXY", "no_proxy");
  noProxy += noProxy.empty() ? "localhost,127.0.0.0/8,::1" : ",localhost,127.0.0.0/8,::1";

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  trustLikeOpenSSL(c);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, jsonBody.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(jsonBody.size()));
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
      return util::Fail(fmt::format("{}: the answer exceeds {} bytes", shown, kMaxAnswerBytes),
                        util::ErrorKind::Remote);
    }
    std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return util::Fail(shown + ": " + why, util::ErrorKind::Remote);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return RemoteAnswer{static_cast<int>(status), std::move(sink.body)};
}

}  // namespace ombrix::syncer
