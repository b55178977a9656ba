#pragma once
#include <charconv>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "sqlite/local_db.hpp"
#include "util/json_writer.hpp"

namespace ombrix::httpapi {

// sqlite::RowReader's conversions for a row read in place, writing each column straight into a JSON
// writer; Ok() false means the list takes the row out again.
class RowWriter {
 public:
  RowWriter(const sqlite::RowView& row, util::JsonWriter& w) : row_(row), w_(w) {}

  void Text(int i) {
    if (row_.TypeOf(i) == sqlite::RowView::Type::Null) {
      ok_ = false;
      w_.Null();
      return;
    }
    text(i);
  }
  void OptText(int i) {
    if (row_.TypeOf(i) == sqlite::RowView::Type::Null) {
      w_.Null();
      return;
    }
    text(i);
  }
  void Int(int i) {
    switch (row_.TypeOf(i)) {
      case sqlite::RowView::Type::Int:
        w_.Int(row_.Int(i));
        return;
      case sqlite::RowView::Type::Text: {
        auto s = row_.TextView(i);
        int64_t out = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        if (ec == std::errc() && p == s.data() + s.size()) {
          w_.Int(out);
          return;
        }
        break;
      }
      default:
        break;
    }
    ok_ = false;
    w_.Int(0);
  }
  bool Ok() const { return ok_; }

 private:
  // Type already known not to be NULL; numbers as Value::Text spells them.
  void text(int i) {
    switch (row_.TypeOf(i)) {
      case sqlite::RowView::Type::Int:
        w_.String(std::to_string(row_.Int(i)));
        return;
      case sqlite::RowView::Type::Real:
        w_.String(fmt::format("{}", row_.Real(i)));
        return;
      default:
        w_.String(row_.TextView(i));
    }
  }
  const sqlite::RowView& row_;
  util::JsonWriter& w_;
  bool ok_ = true;
};

}  // namespace ombrix::httpapi
