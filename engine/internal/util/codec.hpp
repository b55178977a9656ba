#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::util {

// Standard Base64 with padding. Decoding ignores line breaks; nullopt when it does not decode.
std::string EncodeBase64(std::string_view s);
std::optional<std::string> DecodeBase64(std::string_view s);

// A text escaped as a URL query key or value: a space becomes "+", every byte but letters,
// digits and "-_.~" becomes %XX (upper-case hex).
std::string QueryEscape(std::string_view s);
// Lenient percent-decoding: a "%" without two hex digits stays as written.
std::string PercentDecode(std::string_view s, bool plusIsSpace);
// Strict percent-decoding; nullopt on a malformed escape.
std::optional<std::string> Unescape(std::string_view s, bool plusIsSpace);

}  // namespace ombrix::util
