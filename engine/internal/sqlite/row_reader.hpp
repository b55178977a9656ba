#pragma once
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "sqlite/local_db.hpp"

namespace ombrix::sqlite {

// Reads a row's columns by name with the conversions a typed scan allows; a column that does
// not fit (NULL into text, "abc" into a number) marks the row unreadable, and lists leave it out.
class RowReader {
 public:
  explicit RowReader(const Row& row) : row_(row) {}

  std::string Text(std::string_view name) {
    const auto& v = row_.At(name);
    if (v.IsNull()) {
      ok_ = false;
      return {};
    }
    return v.Text();
  }
  std::optional<std::string> OptText(std::string_view name) { return row_.At(name).OptText(); }
  int64_t Int(std::string_view name) {
    const auto& raw = row_.At(name).Raw();
    if (auto* n = std::get_if<int64_t>(&raw)) return *n;
    if (auto* s = std::get_if<std::string>(&raw)) {
      int64_t out = 0;
      auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
      if (ec == std::errc() && p == s->data() + s->size()) return out;
    }
    ok_ = false;
    return 0;
  }
  bool Ok() const { return ok_; }

 private:
  const Row& row_;
  bool ok_ = true;
};

}  // namespace ombrix::sqlite
