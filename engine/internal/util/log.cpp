/*
 * Writes timestamped lines to standard error under one process-wide mutex, so lines from
 * concurrent threads never interleave and a partial write is continued until done. Fatal logs and
 * then exits without running destructors or atexit handlers. RedactUserInfo strips credentials
 * from a URL before it is logged.
 */
#include "util/log.hpp"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace ombrix::util {

std::string_view LogTimestamp(char (&buf)[32]) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return std::string_view(buf, n);
}

void Log(std::string_view line) {
  static std::mutex mu;
  char ts[32];
  std::string out(LogTimestamp(ts));
  out += ' ';
  out += line;
  if (out.empty() || out.back() != '\n') out += '\n';
  std::lock_guard lock(mu);
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w <= 0) return;
    p += w;
    left -= static_cast<size_t>(w);
  }
}

void Fatal(std::string_view line) {
  Log(line);
  std::_Exit(1);
}

std::string RedactUserInfo(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  auto hostStart = scheme + 3;
  auto hostEnd = url.find_first_of("/?#", hostStart);
  auto authority =
      url.substr(hostStart, hostEnd == std::string_view::npos ? std::string_view::npos : hostEnd - hostStart);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, hostStart));
  out += url.substr(hostStart + at + 1);
  return out;
}

}  // namespace ombrix::util
