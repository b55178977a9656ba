/*
 * Supplies the request and response helpers that handlers use. Request methods read the received
 * Beast message and the fields the server filled in: headers, decoded query values, path
 * parameters and the client address. Response keeps its headers as an ordered list, and its static
 * builders set status, body or stream and Content-Type. ReasonPhrase maps a status code to its
 * standard text.
 */
#include "web/http.hpp"

#include <thread>

#include "util/codec.hpp"
#include "util/text.hpp"

namespace ombrix::web {

// Splits on '&' and skips empty pieces; a piece without '=' gets an empty value. For example,
// "a=1&&b" gives ("a","1") and ("b","").
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    auto part = q.substr(0, amp);
    // Once no '&' remains, q becomes empty and the loop ends after this piece.
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    std::string key = util::PercentDecode(part.substr(0, eq), true);
    std::string val = eq == std::string_view::npos ? "" : util::PercentDecode(part.substr(eq + 1), true);
    out.emplace_back(std::move(key), std::move(val));
  }
  return out;
}

std::optional<std::string> Request::Header(std::string_view name) const {
  auto it = raw.find(name);
  if (it == raw.end()) return std::nullopt;
  return std::string(it->value());
}

std::optional<std::string> Request::Query(std::string_view key) const {
  // The query is parsed again on every call; the first matching key wins and later duplicates are
  // ignored.
  for (auto& [k, v] : ParseQuery(rawQuery)) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::string Request::Param(const std::string& name) const {
  auto it = params.find(name);
  // A missing parameter and an empty one both read as the empty string.
  return it == params.end() ? std::string() : it->second;
}

Request::Wait Request::WaitForCaller(std::chrono::milliseconds d) const {
  if (waitForCaller) return waitForCaller(d);
  // Without a server hook it sleeps the whole duration and always reports Done.
  std::this_thread::sleep_for(d);
  return Wait::Done;
}

std::string Request::ClientIP() const {
  if (auto xff = Header("X-Forwarded-For")) {
    std::string first(util::Trim(std::string_view(*xff).substr(0, xff->find(','))));
    if (!first.empty()) return first;
  }
  if (auto real = Header("X-Real-IP")) {
    std::string v(util::Trim(*real));
    if (!v.empty()) return v;
  }
  return remoteIp;
}

void Response::Set(std::string name, std::string value) {
  // Replaces only the first case-insensitive match, keeping its original name spelling; Add
  // instead appends a duplicate.
  for (auto& [k, v] : headers) {
    if (util::EqualsIgnoreCase(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

void Response::Add(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }

std::optional<std::string> Response::Get(std::string_view name) const {
  for (auto& [k, v] : headers) {
    if (util::EqualsIgnoreCase(k, name)) return v;
  }
  return std::nullopt;
}

Response Response::Json(int status, const util::Json& body) {
  Response r;
  r.status = status;
  r.body = util::DumpJson(body);
  r.Set("Content-Type", "application/json; charset=utf-8");
  return r;
}

Response Response::JsonText(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.Set("Content-Type", "application/json; charset=utf-8");
  return r;
}

Response Response::JsonStream(int status, BodyStream body) {
  Response r;
  r.status = status;
  // Held by shared_ptr, so copies of the Response share one stream.
  r.stream = std::make_shared<BodyStream>(std::move(body));
  r.Set("Content-Type", "application/json; charset=utf-8");
  return r;
}

Response Response::Text(int status, std::string body, std::string contentType) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.Set("Content-Type", std::move(contentType));
  return r;
}

Response Response::Error(int status, std::string message) {
  return Json(status, util::Json{{"error", std::move(message)}});
}

Response Response::Empty(int status) {
  Response r;
  r.status = status;
  return r;
}

std::string_view ReasonPhrase(int status) {
  // Codes outside 100-999 are refused before the cast to Beast's status type.
  if (status < 100 || status > 999) return {};
  auto s = http::obsolete_reason(static_cast<http::status>(status));
  // Beast reports an unknown code as "<unknown-status>"; here that becomes empty.
  if (s == "<unknown-status>") return {};
  return s;
}

}  // namespace ombrix::web
