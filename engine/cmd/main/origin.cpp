#include "cmd/main/origin.hpp"

#include <string>

namespace ombrix::engine {

namespace {

bool isSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

// The bytes a browser can put into an Origin: letters, digits and URL punctuation. Not the
// backslash (a browser reads it as "/", so "http://evil.example\@localhost" is evil.example),
// blanks, controls, quotes, other characters it always escapes, or any byte beyond ASCII.
bool isOriginByte(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("-._~:/?#[]!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The host of an absolute URL with an authority, without port or IPv6 brackets; false when the
// origin does not parse strictly: no userinfo, a host of letters, digits, dots and hyphens (or
// a bracketed IPv6 literal), and a port of digits only.
bool hostOf(std::string_view url, std::string& host) {
  for (unsigned char c : url) {
    if (!isOriginByte(c)) return false;
  }
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(url[i], i == 0)) return false;
  }
  auto rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;  // an opaque URL has no host
  rest.remove_prefix(2);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view name, port;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    name = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    if (!after.empty()) port = after.substr(1);
    for (char c : name) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
  } else {
    auto pc = authority.find(':');
    name = authority.substr(0, pc);
    if (pc != std::string_view::npos) port = authority.substr(pc + 1);
    for (char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    }
  }
  if (name.empty() || !allDigits(port)) return false;
  host = std::string(name);
  return true;
}

}  // namespace

bool AllowedLocalOrigin(std::string_view origin) {
  if (origin.empty()) return true;
  const std::string scheme(kAppScheme);
  if (origin == scheme + "://localhost" || origin == "http://" + scheme + ".localhost" ||
      origin == "https://" + scheme + ".localhost") {
    return true;
  }
  std::string host;
  if (!hostOf(origin, host)) return false;
  return host == "localhost" || host == "127.0.0.1";
}

}  // namespace ombrix::engine
