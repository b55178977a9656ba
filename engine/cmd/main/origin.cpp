#include "cmd/main/origin.hpp"

#include <string>

namespace ombrix::engine {

namespace {

bool isSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

// The host of an absolute URL without port or IPv6 brackets; false when it does not parse.
bool hostOf(std::string_view url, std::string& host) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(url[i], i == 0)) return false;
  }
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
  }
  auto rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) {
    host.clear();  // an opaque URL has no host
    return true;
  }
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    auto after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    host = std::string(authority.substr(1, close - 1));
    return true;
  }
  auto pc = authority.rfind(':');
  if (pc != std::string_view::npos) {
    for (char c : authority.substr(pc + 1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    authority = authority.substr(0, pc);
  }
  host = std::string(authority);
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
