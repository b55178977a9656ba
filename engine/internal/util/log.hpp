#pragma once
#include <string>
#include <string_view>

namespace ombrix::util {

// One line on standard error, prefixed with the local date and time ("2006/01/02 15:04:05 ").
// A failed write is ignored: the engine must outlive the pipes of whoever started it.
void Log(std::string_view line);

// Logs the line and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view line);

// The local date and time as the log prefix writes it, without the trailing blank.
std::string_view LogTimestamp(char (&buf)[32]);

// Removes "user:pass@" from a URL so it can be logged.
std::string RedactUserInfo(std::string_view url);

}  // namespace ombrix::util
