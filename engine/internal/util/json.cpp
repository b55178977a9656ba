/*
 * Parses JSON text into a Json value, with a bound on how deeply it may nest. ParseJsonText first
 * tries FastReader, a hand-written strict reader. If that fails or throws, it runs the library's
 * SAX parser into Builder, which stops at the first container past the bound. ReadJson turns a
 * failure into an Error: depth overflow gets its own message, and any other rejection gets the
 * library's message from a full parse. The Builder and the reader each keep their own depth
 * counting, and both allow maxDepth nested containers.
 */
#include "util/json.hpp"

#include <charconv>
#include <cstring>
#include <vector>

namespace ombrix::util {

namespace {

// Builds the value from the parser's events with an explicit stack of open containers; stops
// the parse (answers false) at the first container past the depth bound.
class Builder {
 public:
  // maxDepth is the number of containers that may be open at once.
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
    // Each key callback creates the member at once and keeps a pointer to it, so the value that
    // follows is written straight into it.
    key_ = &(*stack_.back())[std::move(k)];
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // Returning false makes the library stop the parse. failed_ keeps Done false even if the stack
  // is empty.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }

  bool TooDeep() const { return tooDeep_; }
  // The stack must be empty, so text with an unclosed container never counts as done.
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
    // An array gets new elements only after its open child closes, so the pointers on the stack
    // into it stay valid.
    top.push_back(std::move(v));
    return &top.back();
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json empty) {
    // With maxDepth 2, "[[1]]" passes, but a third nested container finds two already open and
    // stops the parse.
    if (stack_.size() >= maxDepth_) {
      tooDeep_ = true;
      return false;
    }
    stack_.push_back(place(std::move(empty)));
    return true;
  }
  bool close() {
    // The library pairs each end event with its start event, so the stack is never empty here.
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

// A strict reader of well-formed JSON (RFC 8259, UTF-8 checked as the library checks it) that
// takes each string in runs rather than a character at a time, and reserves a long string's
// room once. It only ever accepts what the library's parser accepts; on anything else it gives
// up and the library's parser reads the text again, for its verdict and its message.
class FastReader {
 public:
  FastReader(std::string_view text, size_t maxDepth)
      : p_(text.data()), end_(text.data() + text.size()), maxDepth_(maxDepth) {}

  std::optional<Json> Read() {
    Json v;
    // The top level starts at depth 0, so the first container is at depth 1.
    if (!value(v, 0)) return std::nullopt;
    ws();
    // Anything but whitespace after the value makes the read fail.
    if (p_ != end_) return std::nullopt;
    return v;
  }

 private:
  void ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool lit(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  bool value(Json& out, size_t depth) {
    ws();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = Json(std::move(s));
        return true;
      }
      case 't':
        out = Json(true);
        // out is set before the literal is checked. That is harmless, because a failed match fails
        // the whole read.
        return lit("true");
      case 'f':
        out = Json(false);
        return lit("false");
      case 'n':
        out = Json(nullptr);
        return lit("null");
      default:
        // Any other first byte is left to number, which accepts only '-' or a digit.
        return number(out);
    }
  }

  bool object(Json& out, size_t depth) {
    // A container at depth maxDepth + 1 makes the read fail, and the Builder pass then reports it
    // as too deep.
    if (depth > maxDepth_) return false;
    ++p_;
    out = Json::object();
    ws();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      ws();
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!string(key)) return false;
      ws();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      Json& slot = out[std::move(key)];  // a repeated key: the last value stands
      if (!value(slot, depth)) return false;
      ws();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return true;
    }
  }

  bool array(Json& out, size_t depth) {
    if (depth > maxDepth_) return false;
    ++p_;
    out = Json::array();
    ws();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      Json v;
      if (!value(v, depth)) return false;
      out.push_back(std::move(v));
      ws();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  bool number(Json& out) {
    const char* start = p_;
    const char* q = p_;
    if (q != end_ && *q == '-') ++q;
    if (q == end_) return false;
    // A leading zero ends the integer part, so in "01" only "0" is read and the stray '1' fails
    // the caller.
    if (*q == '0') {
      ++q;
    } else if (*q >= '1' && *q <= '9') {
      while (q != end_ && *q >= '0' && *q <= '9') ++q;
    } else {
      return false;
    }
    bool integral = true;
    if (q != end_ && *q == '.') {
      integral = false;
      ++q;
      if (q == end_ || *q < '0' || *q > '9') return false;
      while (q != end_ && *q >= '0' && *q <= '9') ++q;
    }
    if (q != end_ && (*q == 'e' || *q == 'E')) {
      integral = false;
      ++q;
      if (q != end_ && (*q == '+' || *q == '-')) ++q;
      if (q == end_ || *q < '0' || *q > '9') return false;
      while (q != end_ && *q >= '0' && *q <= '9') ++q;
    }
    p_ = q;
    if (integral) {
      // A negative integer that does not fit int64, such as -9223372036854775809, fails from_chars
      // here and falls through to double.
      if (*start == '-') {
        int64_t n = 0;
        auto [e, ec] = std::from_chars(start, q, n);
        if (ec == std::errc() && e == q) {
          out = Json(static_cast<Json::number_integer_t>(n));
          return true;
        }
      } else {
        uint64_t n = 0;
        auto [e, ec] = std::from_chars(start, q, n);
        if (ec == std::errc() && e == q) {
          // As the library reads it: signed when it fits, unsigned above.
          if (n <= static_cast<uint64_t>(INT64_MAX)) {
            out = Json(static_cast<Json::number_integer_t>(n));
          } else {
            // Values from 2^63 up to 2^64-1 are stored unsigned. Larger ones fall through to
            // double.
            out = Json(static_cast<Json::number_unsigned_t>(n));
          }
          return true;
        }
      }
    }
    double d = 0;
    auto [e, ec] = std::from_chars(start, q, d);
    // A value outside double's range, such as 1e400, makes from_chars report an error.
    if (ec != std::errc() || e != q) return false;  // out of range: the library's message says so
    out = Json(d);
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool u4(unsigned& cp) {
    if (end_ - p_ < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(p_[i]);
      if (h < 0) return false;
      cp = cp * 16 + static_cast<unsigned>(h);
    }
    p_ += 4;
    return true;
  }
  static void utf8(std::string& out, unsigned cp) {
    // The code point is written as UTF-8 with one to four bytes: 0xE9 gives 0xC3 0xA9.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // One UTF-8 sequence at p_ of two to four bytes, as RFC 3629 allows them; advances past it.
  bool multibyte() {
    const auto* u = reinterpret_cast<const unsigned char*>(p_);
    const size_t left = static_cast<size_t>(end_ - p_);
    // A continuation byte must lie inside the text and have the form 10xxxxxx.
    auto cont = [&](size_t i) { return i < left && (u[i] & 0xC0) == 0x80; };
    const unsigned char c = u[0];
    // Lead bytes 0xC0 and 0xC1 can only give overlong forms, and leads above 0xF4 go past
    // U+10FFFF, so both fall to the final else and fail.
    if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(1)) return false;
      p_ += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return false;
      if (c == 0xE0 && u[1] < 0xA0) return false;  // overlong
      if (c == 0xED && u[1] > 0x9F) return false;  // a surrogate
      p_ += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return false;
      if (c == 0xF0 && u[1] < 0x90) return false;  // overlong
      if (c == 0xF4 && u[1] > 0x8F) return false;  // beyond U+10FFFF
      p_ += 4;
    } else {
      return false;
    }
    return true;
  }

  bool string(std::string& out) {
    ++p_;  // the opening quote
    // Room once for the longest the text can give: the raw length up to the closing quote.
    const char* close = p_;
    for (;;) {
      // A quote closes the string only when an even number of backslashes comes before it: in a\"
      // it is escaped, and in a\\" it closes.
      close = static_cast<const char*>(std::memchr(close, '"', static_cast<size_t>(end_ - close)));
      if (!close) return false;
      size_t slashes = 0;
      for (const char* b = close; b > p_ && b[-1] == '\\'; --b) ++slashes;
      if (slashes % 2 == 0) break;
      ++close;
    }
    out.reserve(static_cast<size_t>(close - p_));
    for (;;) {
      const char* run = p_;
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        // A plain ASCII run ends at a quote, a backslash or a raw control byte, and is copied in
        // one append.
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c >= 0x80) {
          if (!multibyte()) return false;
          continue;
        }
        ++p_;
      }
      out.append(run, static_cast<size_t>(p_ - run));
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == '"') return true;
      if (c != '\\') return false;  // a control character
      if (p_ == end_) return false;
      switch (*p_++) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = 0;
          if (!u4(cp)) return false;
          // A low surrogate with no high surrogate before it is rejected.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned lo = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!u4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  const char* p_;
  const char* end_;
  size_t maxDepth_;
};

}  // namespace

std::pair<std::optional<Json>, JsonFailure> ParseJsonText(std::string_view text, size_t maxDepth) {
  try {
    // After a successful fast read, the second member carries no meaning. Any exception the fast
    // reader throws only sends the text on to the library's parse.
    if (auto fast = FastReader(text, maxDepth).Read()) return {std::move(fast), JsonFailure::Invalid};
  } catch (const std::exception&) {
  }
  Builder b(maxDepth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &b);
  } catch (const std::exception&) {
    ok = false;
  }
  // Depth is checked first, because the Builder's refusal also makes sax_parse answer false.
  if (b.TooDeep()) return {std::nullopt, JsonFailure::TooDeep};
  if (!ok || !b.Done()) return {std::nullopt, JsonFailure::Invalid};
  return {b.Take(), JsonFailure::Invalid};
}

Result<Json> ReadJson(std::string_view text, ErrorKind kind, size_t maxDepth) {
  // The failure reason is looked at only when no value came back.
  auto [parsed, why] = ParseJsonText(text, maxDepth);
  if (parsed) return std::move(*parsed);
  if (why == JsonFailure::TooDeep)
    return Fail("json: nested deeper than " + std::to_string(maxDepth) + " levels", kind);
  try {
    // For its message; it builds nothing deeper than the text it read.
    [[maybe_unused]] const Json whole = Json::parse(text);
  } catch (const std::exception& e) {
    return Fail(e.what(), kind);
  }
  // This is reached only when both readers rejected the text but the library's full parse accepted
  // it.
  return Fail("json: unreadable text", kind);
}

}  // namespace ombrix::util
