#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::runner {

// The charset parameter of a Content-Type, lower-cased and unquoted; empty when there is none.
std::string CharsetOf(std::string_view contentType);

// The body in UTF-8 when the Content-Type declares another charset the C library knows; bytes
// that are not valid in that charset become U+FFFD. nullopt: keep the bytes as they are (no
// charset, UTF-8 or ASCII already, or one nobody knows).
std::optional<std::string> ConvertToUtf8(std::string_view body, std::string_view contentType);

// An answer whose bytes a text cannot carry: not of a text type, and not valid UTF-8 or holding
// a NUL byte.
bool IsBinaryAnswer(std::string_view body, std::string_view contentType);

}  // namespace ombrix::runner
