#pragma once
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sqlite/local_db.hpp"
#include "util/json_writer.hpp"
#include "web/http.hpp"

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
  void Int(int i) { w_.Int(number(i)); }
  // A stored flag: true for 1, false for any other whole number.
  void Flag(int i) { w_.Bool(number(i) == 1); }
  bool Ok() const { return ok_; }

 private:
  int64_t number(int i) {
    switch (row_.TypeOf(i)) {
      case sqlite::RowView::Type::Int:
        return row_.Int(i);
      case sqlite::RowView::Type::Text: {
        auto s = row_.TextView(i);
        int64_t out = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        if (ec == std::errc() && p == s.data() + s.size()) return out;
        break;
      }
      default:
        break;
    }
    ok_ = false;
    return 0;
  }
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

// A JSON answer written in blocks of about a mebibyte and sent block by block: a long list or a
// long text in it is never held in one string, which would be copied whole each time it grew.
// Write through a JsonWriter on Blocks() and call RowDone() between rows.
class BlockedAnswer {
 public:
  util::JsonBlocks& Blocks() { return blocks_; }
  void RowDone() { blocks_.Cut(); }
  web::Response Finish(int status) && {
    const size_t size = blocks_.Size();
    auto blocks = std::make_shared<std::vector<std::string>>(blocks_.Take());
    if (blocks->size() <= 1)
      return web::Response::JsonText(status, blocks->empty() ? std::string() : std::move(blocks->front()));
    return web::Response::JsonStream(status, {size, [blocks](const web::BodyStream::Put& put) {
                                                for (const auto& b : *blocks) {
                                                  if (!put(b)) return false;
                                                }
                                                return true;
                                              }});
  }

 private:
  util::JsonBlocks blocks_;
};

}  // namespace ombrix::httpapi
