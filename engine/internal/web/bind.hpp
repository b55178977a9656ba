#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"

namespace ombrix::web {

// The JSON type as a typed reader names it in its messages ("string", "number", "bool", ...).
std::string JsonTypeName(const util::Json& j);

// Reads a JSON object body into typed fields. Unknown keys are ignored, null counts as absent,
// and a value of the wrong type is an error; required-field failures read as
// "Key: 'Name' Error:Field validation for 'Name' failed on the 'required' tag".
class BodyReader {
 public:
  // Fails (BadInput) with the reader's message when the body is empty, not JSON, or not an object.
  static util::Result<BodyReader> Parse(std::string_view body);
  explicit BodyReader(util::Json obj, std::string place = "") : obj_(std::move(obj)), place_(std::move(place)) {}

  bool Has(std::string_view key) const;  // present and not null
  std::optional<std::string> Text(std::string_view key);
  // The same, moved out of the body (which then holds an empty text there): for large values.
  std::optional<std::string> TakeText(std::string_view key);
  std::optional<bool> Bool(std::string_view key);
  std::optional<int64_t> Int(std::string_view key);  // whole numbers only
  std::optional<double> Number(std::string_view key);
  // An object or list kept as JSON; nullopt when absent or null.
  std::optional<util::Json> Object(std::string_view key);
  std::optional<util::Json> Array(std::string_view key);
  std::optional<util::Json> Raw(std::string_view key);

  // Records a missing required text (absent, null or empty) under the field's declared name.
  std::string RequireText(std::string_view key, std::string_view field);
  void Required(std::string_view field, bool present, std::string_view place = "");

  // Folds a nested reader's failures into this one.
  void Absorb(const BodyReader& other);

  // The first type error, else every validation failure joined by line breaks (BadInput);
  // nullopt when fine.
  std::optional<util::Error> Error() const;

  const util::Json& Json() const { return obj_; }

 private:
  const util::Json* find(std::string_view key) const;
  void typeError(std::string_view key, std::string_view want, const util::Json& got);

  util::Json obj_;
  std::string place_;
  std::optional<std::string> typeError_;
  std::vector<std::string> missing_;
};

}  // namespace ombrix::web
