#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"

namespace ombrix::util {

using Json = nlohmann::json;

// Compact JSON with keys in ascending order; invalid UTF-8 becomes U+FFFD instead of failing,
// so a cut or binary text never turns an answer into an error.
inline std::string DumpJson(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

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

// Why a text did not read as JSON.
enum class JsonFailure { Invalid, TooDeep };

// Parses a whole JSON text (white space around it allowed) without recursing, refusing one that
// nests deeper than maxDepth before any of it is built. Strings are moved out of the parser, not
// copied, so a large value costs its own size once beside the text.
std::pair<std::optional<Json>, JsonFailure> ParseJsonText(std::string_view text, size_t maxDepth = kMaxJsonDepth);
// The same, nullopt for any failure.
inline std::optional<Json> ParseJson(std::string_view text, size_t maxDepth = kMaxJsonDepth) {
  return ParseJsonText(text, maxDepth).first;
}

// The same for a text from elsewhere (a remote's answer): the parser's own message when it is
// not JSON, one naming the bound when it nests too deeply.
Result<Json> ReadJson(std::string_view text, ErrorKind kind, size_t maxDepth = kMaxJsonDepth);

}  // namespace ombrix::util
