#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

}  // namespace ombrix::util
