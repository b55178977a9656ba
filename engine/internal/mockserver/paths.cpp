/*
 * Turns saved request URLs into route paths and decides which route pattern a call path meets.
 * ExtractPath drops a leading "{{...}}" part when its "}}" is found, takes the decoded path of an
 * absolute http(s) URL through libcurl's URL parser, and otherwise cuts the text at "?" and adds a
 * leading slash. SplitPath returns views into the caller's text, so that text must outlive the
 * segments. PathPattern splits its pattern once, and Matches compares it with a path already split
 * by SplitPath; PathMatches builds both for one check.
 */
#include <curl/curl.h>

#include <memory>
#include <vector>

#include "mockserver/service.hpp"
#include "util/text.hpp"

namespace ombrix::mockserver {

namespace {

std::string_view stripSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// The decoded path of an absolute http(s) URL; nullopt when it does not parse.
std::optional<std::string> urlPath(const std::string& url) {
  // The handle is freed by curl_url_cleanup on every return below.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), &curl_url_cleanup);
  if (!h) return std::nullopt;
  // As written: no dot-segment folding, blanks allowed in the path.
  if (curl_url_set(h.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  char* part = nullptr;
  if (curl_url_get(h.get(), CURLUPART_PATH, &part, CURLU_URLDECODE) != CURLUE_OK) return std::nullopt;
  std::string path = part ? part : "";
  curl_free(part);
  if (path.empty()) path = "/";
  return path;
}

}  // namespace

std::string ExtractPath(std::string_view url) {
  std::string_view s = util::Trim(url);
  if (s.empty()) return "/";
  if (s.starts_with("{{")) {
    if (auto close = s.find("}}"); close != std::string_view::npos) s.remove_prefix(close + 2);
  }
  if (s.starts_with("http://") || s.starts_with("https://")) {
    if (auto p = urlPath(std::string(s))) return *p;
  }
  // Also reached when URL parsing fails: "api/users?x=1" becomes "api/users", then "/api/users".
  std::string out(s.substr(0, s.find('?')));
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

void SplitPath(std::string_view path, std::vector<std::string_view>& out) {
  out.clear();
  std::string_view s = stripSlashes(path);
  for (;;) {
    auto slash = s.find('/');
    out.push_back(s.substr(0, slash));
    if (slash == std::string_view::npos) return;
    s.remove_prefix(slash + 1);
  }
}

PathPattern::PathPattern(std::string_view pattern) : text_(pattern), any_(pattern == "/*" || pattern == "*") {
  std::vector<std::string_view> segs;
  SplitPath(pattern, segs);
  segments_.assign(segs.begin(), segs.end());
}

bool PathPattern::Matches(std::string_view path, const std::vector<std::string_view>& segs) const {
  if (any_ || text_ == path) return true;
  const auto& pat = segments_;
  if (pat.size() == segs.size()) {
    for (size_t i = 0; i < pat.size(); ++i) {
      if (pat[i].starts_with(':') || pat[i] == "*") continue;
      if (pat[i] != segs[i]) return false;
    }
    return true;
  }
  // A trailing "*" takes any rest; the segments before it are compared as written.
  if (pat.back() != "*") return false;
  size_t lead = pat.size() - 1;
  if (segs.size() < lead) return false;
  for (size_t i = 0; i < lead; ++i) {
    if (pat[i] != segs[i]) return false;
  }
  return true;
}

bool PathMatches(std::string_view pattern, std::string_view path) {
  std::vector<std::string_view> segs;
  SplitPath(path, segs);
  return PathPattern(pattern).Matches(path, segs);
}

}  // namespace ombrix::mockserver
