#pragma once
#include <charconv>
#include <optional>
#include <string>

#include "sqlite/local_db.hpp"

namespace ombrix::httpapi {

// Reads a row column by column with the conversions a typed scan allows; a column that does not
// fit (NULL into text, "abc" into a number) marks the row unreadable, and lists leave it out.
class RowReader {
 public:
  explicit RowReader(const sqlite::Row& row) : row_(row) {}

  std::string Text() {
    const auto& v = next();
    if (v.IsNull()) {
      ok_ = false;
      return {};
    }
    return v.Text();
  }
  std::optional<std::string> OptText() { return next().OptText(); }
  int64_t Int() {
    const auto& v = next();
    const auto& raw = v.Raw();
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
  const sqlite::Value& next() { return row_[i_++]; }
  const sqlite::Row& row_;
  size_t i_ = 0;
  bool ok_ = true;
};

}  // namespace ombrix::httpapi
