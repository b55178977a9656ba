#include "util/json.hpp"

#include <vector>

namespace ombrix::util {

namespace {

// Builds the value from the parser's events with an explicit stack of open containers; stops
// the parse (answers false) at the first container past the depth bound.
class Builder {
 public:
  explicit Builder(size_t maxDepth) : maxDepth_(maxDepth) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(std::string& k) {
    key_ = &(*stack_.back())[std::move(k)];
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }

  bool TooDeep() const { return tooDeep_; }
  bool Done() const { return !failed_ && !tooDeep_ && stack_.empty(); }
  Json Take() { return std::move(root_); }

 private:
  // Places a value where the parser is: the root, the member whose key came last, or the end
  // of the open list. Answers where it went.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_object()) {
      *key_ = std::move(v);
      return key_;
    }
    top.push_back(std::move(v));
    return &top.back();
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json empty) {
    if (stack_.size() >= maxDepth_) {
      tooDeep_ = true;
      return false;
    }
    stack_.push_back(place(std::move(empty)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  size_t maxDepth_;
  Json root_;
  std::vector<Json*> stack_;
  Json* key_ = nullptr;
  bool failed_ = false;
  bool tooDeep_ = false;
};

}  // namespace

std::pair<std::optional<Json>, JsonFailure> ParseJsonText(std::string_view text, size_t maxDepth) {
  Builder b(maxDepth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &b);
  } catch (const std::exception&) {
    ok = false;
  }
  if (b.TooDeep()) return {std::nullopt, JsonFailure::TooDeep};
  if (!ok || !b.Done()) return {std::nullopt, JsonFailure::Invalid};
  return {b.Take(), JsonFailure::Invalid};
}

Result<Json> ReadJson(std::string_view text, ErrorKind kind, size_t maxDepth) {
  auto [parsed, why] = ParseJsonText(text, maxDepth);
  if (parsed) return std::move(*parsed);
  if (why == JsonFailure::TooDeep) return Fail("json: nested deeper than " + std::to_string(maxDepth) + " levels", kind);
  try {
    (void)Json::parse(text);  // for its message; it builds nothing deeper than the text it read
  } catch (const std::exception& e) {
    return Fail(e.what(), kind);
  }
  return Fail("json: unreadable text", kind);
}

}  // namespace ombrix::util
