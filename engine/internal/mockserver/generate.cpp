#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <ctime>

#include "mockserver/service.hpp"
#include "util/json.hpp"

namespace ombrix::mockserver {

namespace {

// The local time as RFC 3339 with whole seconds: "2026-12-16T10:04:05+07:00", "Z" for UTC.
std::string localRFC3339() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return fmt::format("{}{}{:02d}:{:02d}", buf, sign, off / 3600, (off % 3600) / 60);
}

// Numbers of the echoed body are double-precision values: a whole one is written without a
// fraction, as far as it fits an integer type; others keep their shortest form.
void numbersAsDoubles(util::Json& j) {
  if (j.is_object() || j.is_array()) {
    for (auto& v : j) numbersAsDoubles(v);
    return;
  }
  if (!j.is_number()) return;
  double d = j.get<double>();
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e21) {
    // The shortest digits of the double, padded with zeros (1.2345678901234567e+19 -> 12345678901234567000).
    std::string shortest = fmt::format("{}", d);
    auto e = shortest.find('e');
    std::string digits = shortest.substr(0, e);
    int exp = e == std::string::npos ? 0 : std::stoi(shortest.substr(e + 1));
    bool neg = !digits.empty() && digits.front() == '-';
    if (neg) digits.erase(0, 1);
    auto dot = digits.find('.');
    int intLen = static_cast<int>(dot == std::string::npos ? digits.size() : dot);
    if (dot != std::string::npos) digits.erase(dot, 1);
    int want = intLen + exp;
    if (want > static_cast<int>(digits.size())) digits.append(static_cast<size_t>(want) - digits.size(), '0');
    digits.resize(static_cast<size_t>(std::max(want, 1)));
    if (neg) {
      int64_t v = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (ec == std::errc()) {
        j = v == 0 ? util::Json(0) : util::Json(-v);
        return;
      }
    } else {
      uint64_t v = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (ec == std::errc()) {
        j = v;
        return;
      }
    }
  }
  j = d;
}

// Writes "<", ">", "&", U+2028 and U+2029 as escapes. They occur only inside texts of the
// dumped JSON, so replacing them anywhere is safe.
std::string escapeForHTML(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool hasNonBlank(const std::string& s) {
  for (char c : s) {
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) return true;
  }
  return false;
}

}  // namespace

std::string generatedBody(const std::string& method, const std::string& name, const std::string& bodyType,
                          const std::string& body) {
  util::Json out{
      {"data", {{"created_at", localRFC3339()}, {"id", "mock_123"}, {"name", name}}},
      {"message", fmt::format("Mock response for {} {}", method, name)},
      {"mock", true},
      {"status", "success"},
  };
  if (hasNonBlank(body) && (bodyType == "json" || bodyType == "raw") &&
      util::JsonDeeperThan(body, util::kMaxJsonDepth)) {
    // Walking and writing the value recurse once per level: a deeper body is echoed as its text.
    out["echo_request"] = body;
  } else if (hasNonBlank(body) && (bodyType == "json" || bodyType == "raw")) {
    util::Json echo = util::Json::parse(body, nullptr, false);
    if (!echo.is_discarded()) {
      numbersAsDoubles(echo);
      out["echo_request"] = std::move(echo);
    }
  }
  return escapeForHTML(out.dump(2, ' ', false, util::Json::error_handler_t::replace));
}

}  // namespace ombrix::mockserver
