#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runner/substitute.hpp"

namespace ombrix::runner {

// What a request sends: no body, or these bytes, with an optional automatic content type.
struct BuiltBody {
  std::optional<std::string> bytes;
  std::optional<std::string> contentType;
  std::string boundary;  // set for a multipart body
};

// Turns the posted body kind and text into the bytes to send. Never fails: malformed input
// falls back to the text itself or to no body.
BuiltBody BuildBody(const std::string& bodyType, const std::string& body,
                    const std::map<std::string, std::string>& postedHeaders, Substitution& sub);
inline BuiltBody BuildBody(const std::string& bodyType, const std::string& body,
                           const std::map<std::string, std::string>& postedHeaders, const Variables& vars) {
  Substitution sub(vars);
  return BuildBody(bodyType, body, postedHeaders, sub);
}

// A user-written multipart type without a boundary would leave the server unable to split
// the body: the body's own boundary is added to it. Any other value comes back unchanged.
std::string WithFormBoundary(std::string contentType, const BuiltBody& body);

// Removes // and /* */ comments outside JSON strings; invalid UTF-8 becomes U+FFFD.
std::string StripJSONComments(std::string_view text);

// 60 lower-case hexadecimal digits from 30 random bytes.
std::string NewBoundary();

}  // namespace ombrix::runner
