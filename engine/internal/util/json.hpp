#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::util {

using Json = nlohmann::json;

// Compact JSON with keys in ascending order; invalid UTF-8 becomes U+FFFD instead of failing,
// so a cut or binary text never turns an answer into an error.
inline std::string DumpJson(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Null for an absent optional value.
template <class T>
Json OrNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Deepest nesting of arrays and objects worth walking: writing or walking a parsed value
// recurses once per level, and a deeper one would run a thread out of stack.
inline constexpr size_t kMaxJsonDepth = 512;

// True when the JSON text nests arrays and objects deeper than limit (brackets inside strings
// do not count). Cheap enough to run before every parse.
inline bool JsonDeeperThan(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace ombrix::util
