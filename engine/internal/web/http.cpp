#include "web/http.hpp"

#include <boost/algorithm/string/trim.hpp>

namespace ombrix::web {

namespace {
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string PercentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size()) {
      int h = hexval(s[i + 1]), l = hexval(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    if (c == '+' && plusIsSpace) {
      out += ' ';
      continue;
    }
    out += c;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    auto part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    std::string key = PercentDecode(part.substr(0, eq), true);
    std::string val = eq == std::string_view::npos ? "" : PercentDecode(part.substr(eq + 1), true);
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
  for (auto& [k, v] : ParseQuery(rawQuery)) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::string Request::Param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string Request::ClientIP() const {
  if (auto xff = Header("X-Forwarded-For")) {
    std::string first = xff->substr(0, xff->find(','));
    boost::algorithm::trim(first);
    if (!first.empty()) return first;
  }
  if (auto real = Header("X-Real-IP")) {
    std::string v = *real;
    boost::algorithm::trim(v);
    if (!v.empty()) return v;
  }
  return remoteIP;
}

void Response::Set(std::string name, std::string value) {
  for (auto& [k, v] : headers) {
    if (iequals(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

void Response::Add(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }

std::optional<std::string> Response::Get(std::string_view name) const {
  for (auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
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
  if (status < 100 || status > 999) return {};
  auto s = http::obsolete_reason(static_cast<http::status>(status));
  if (s == "<unknown-status>") return {};
  return s;
}

}  // namespace ombrix::web
