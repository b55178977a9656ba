/*
 * Parses a request body into a JSON object and reads typed fields from it, collecting failures
 * instead of stopping at the first one. Parse rejects blank, NUL-bearing, unparsable or non-object
 * text and turns a top-level null into an empty object. The getters go through find, so absent and
 * null keys look alike. A getter that meets the wrong type records only the first mismatch, while
 * Required and RequireText append to a list of missing fields; Error is read after all reads and
 * Absorb merges a nested reader's failures.
 */
#include "web/bind.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace ombrix::web {

// All three JSON number kinds are named "number"; every type not listed, null included, is named
// "null".
std::string JsonTypeName(const util::Json& j) {
  switch (j.type()) {
    case util::Json::value_t::string:
      return "string";
    case util::Json::value_t::boolean:
      return "bool";
    case util::Json::value_t::number_integer:
    case util::Json::value_t::number_unsigned:
    case util::Json::value_t::number_float:
      return "number";
    case util::Json::value_t::array:
      return "array";
    case util::Json::value_t::object:
      return "object";
    default:
      return "null";
  }
}

util::Result<BodyReader> BodyReader::Parse(std::string_view body) {
  if (util::IsBlank(body)) return util::Fail("EOF", util::ErrorKind::BadInput);
  // The parser takes a NUL byte for the end of the text, so "{...}\0junk" would read as the
  // object alone; no JSON text holds a raw NUL anywhere.
  if (body.find('\0') != std::string_view::npos) {
    return util::Fail("invalid JSON in request body: NUL byte", util::ErrorKind::BadInput);
  }
  auto [parsed, why] = util::ParseJsonText(body);
  if (!parsed) {
    // Nesting past the parser's depth limit gets its own message naming the limit; every other
    // parse failure shares one message.
    if (why == util::JsonFailure::TooDeep) {
      return util::Fail(fmt::format("invalid JSON in request body: nested deeper than {} levels", util::kMaxJsonDepth),
                        util::ErrorKind::BadInput);
    }
    return util::Fail("invalid JSON in request body", util::ErrorKind::BadInput);
  }
  util::Json j = std::move(*parsed);
  // A body of literal null reads as an empty object, so every field is simply absent rather than
  // an error.
  if (j.is_null()) return BodyReader(util::Json::object());
  if (!j.is_object()) {
    // For example, the body "[1]" fails with "json: cannot unmarshal array into a request body
    // object".
    return util::Fail(fmt::format("json: cannot unmarshal {} into a request body object", JsonTypeName(j)),
                      util::ErrorKind::BadInput);
  }
  return BodyReader(std::move(j));
}

const util::Json* BodyReader::find(std::string_view key) const {
  auto it = obj_.find(key);
  // A key holding null counts as absent, so for {"a":null} Has("a") is false and every getter
  // returns nullopt without an error.
  if (it == obj_.end() || it->is_null()) return nullptr;
  return &*it;
}

void BodyReader::typeError(std::string_view key, std::string_view want, const util::Json& got) {
  // Only the first type error is kept; later mismatches never overwrite it.
  if (typeError_) return;
  // With place_ "user", key "age" and a string value read as int: "json: cannot unmarshal string
  // into field user.age of type int".
  std::string field = place_.empty() ? std::string(key) : place_ + "." + std::string(key);
  typeError_ = fmt::format("json: cannot unmarshal {} into field {} of type {}", JsonTypeName(got), field, want);
}

bool BodyReader::Has(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> BodyReader::Text(std::string_view key) {
  auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    typeError(key, "string", *v);
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<std::string> BodyReader::TakeText(std::string_view key) {
  auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    typeError(key, "string", *it);
    return std::nullopt;
  }
  // Moves the text out of the stored JSON, so a later read of this key no longer sees the original
  // value.
  return std::move(it->get_ref<std::string&>());
}

std::optional<bool> BodyReader::Bool(std::string_view key) {
  auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    typeError(key, "bool", *v);
    return std::nullopt;
  }
  return v->get<bool>();
}

std::optional<int64_t> BodyReader::Int(std::string_view key) {
  auto* v = find(key);
  if (!v) return std::nullopt;
  // is_number_integer() is also true for unsigned values, so those are checked first: a value
  // beyond int64 must fail instead of wrapping around to a negative number.
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    // An unsigned value above INT64_MAX, such as 18446744073709551615, skips this return and falls
    // through to the type error.
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
  } else if (v->is_number_integer()) {
    return v->get<int64_t>();
  }
  // A fraction-form number (1.5, 1.0) is not a whole number, as for a typed reader.
  typeError(key, "int", *v);
  return std::nullopt;
}

std::optional<double> BodyReader::Number(std::string_view key) {
  auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_number()) {
    typeError(key, "number", *v);
    return std::nullopt;
  }
  // Integers are converted to double as well, so values beyond 2^53 may lose precision.
  return v->get<double>();
}

std::optional<util::Json> BodyReader::Object(std::string_view key) {
  auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_object()) {
    typeError(key, "object", *v);
    return std::nullopt;
  }
  return *v;
}

std::optional<util::Json> BodyReader::Array(std::string_view key) {
  auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_array()) {
    typeError(key, "array", *v);
    return std::nullopt;
  }
  return *v;
}

std::optional<util::Json> BodyReader::Raw(std::string_view key) {
  auto* v = find(key);
  if (!v) return std::nullopt;
  // Accepts any JSON type, so it never records a type error.
  return *v;
}

std::string BodyReader::RequireText(std::string_view key, std::string_view field) {
  auto v = Text(key);
  // An empty string also counts as missing; a wrong-type value records both a type error and a
  // missing entry, and Error then reports only the type error.
  Required(field, v && !v->empty());
  return v.value_or("");
}

void BodyReader::Required(std::string_view field, bool present, std::string_view place) {
  if (present) return;
  // Without a place the field name is used twice: Required("Name", false) adds "Key: 'Name'
  // Error:Field validation for 'Name' failed on the 'required' tag".
  std::string where = place.empty() ? std::string(field) : std::string(place);
  missing_.push_back(
      fmt::format("Key: '{}' Error:Field validation for '{}' failed on the 'required' tag", where, field));
}

void BodyReader::Absorb(const BodyReader& other) {
  // This reader's own type error wins; the other's is taken only when none is recorded here.
  if (!typeError_ && other.typeError_) typeError_ = other.typeError_;
  missing_.insert(missing_.end(), other.missing_.begin(), other.missing_.end());
}

std::optional<util::Error> BodyReader::Error() const {
  // A type error hides every missing-field entry.
  if (typeError_) return util::MakeError(*typeError_, util::ErrorKind::BadInput);
  if (missing_.empty()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < missing_.size(); ++i) {
    // Entries are joined by '\n' with no trailing line break.
    if (i) out += '\n';
    out += missing_[i];
  }
  return util::MakeError(std::move(out), util::ErrorKind::BadInput);
}

}  // namespace ombrix::web
