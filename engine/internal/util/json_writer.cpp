#include "util/json_writer.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>

#include "util/text.hpp"

namespace ombrix::util {

namespace {

constexpr uint64_t kOnes = ~0ULL / 255;
constexpr uint64_t kHigh = kOnes * 0x80;

// Whether any of the 8 bytes needs more than a copy: a control byte, '"', '\\' or a non-ASCII one.
inline bool wordNeedsCare(uint64_t w) {
  auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  uint64_t below20 = (w - kOnes * 0x20) & ~w & kHigh;
  return (below20 | hasZero(w ^ (kOnes * '"')) | hasZero(w ^ (kOnes * '\\')) | (w & kHigh)) != 0;
}

void appendEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(u, 6);
    }
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  out.reserve(out.size() + n + 2);
  out += '"';
  size_t i = 0, copied = 0;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (!wordNeedsCare(w)) {
        i += 8;
        continue;
      }
    }
    unsigned char c = p[i];
    if (c >= 0x80) {
      if (size_t len = Utf8SequenceLength(p + i, n - i)) {
        i += len;
        continue;
      }
      // One U+FFFD for the bytes that began a sequence, as nlohmann's replacement writes it;
      // a byte that cannot lead one is replaced alone.
      out.append(s.data() + copied, i - copied);
      out += "\xEF\xBF\xBD";
      i += std::max<size_t>(1, Utf8InvalidPrefix(p + i, n - i));
      copied = i;
    } else if (c < 0x20 || c == '"' || c == '\\') {
      out.append(s.data() + copied, i - copied);
      appendEscape(out, c);
      copied = ++i;
    } else {
      ++i;
    }
  }
  out.append(s.data() + copied, n - copied);
  out += '"';
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!stack_.empty()) {
    assert(!stack_.back().object && "a value in an object needs a key");
    if (!stack_.back().first) out_ += ',';
    stack_.back().first = false;
  }
}

void JsonWriter::BeginArray() {
  beforeValue();
  out_ += '[';
  stack_.push_back({});
}

void JsonWriter::EndArray() {
  assert(!stack_.empty() && !stack_.back().object);
  stack_.pop_back();
  out_ += ']';
}

void JsonWriter::BeginObject() {
  beforeValue();
  out_ += '{';
  Level l;
#ifndef NDEBUG
  l.object = true;
#endif
  stack_.push_back(std::move(l));
}

void JsonWriter::EndObject() {
  assert(!stack_.empty() && stack_.back().object && !afterKey_);
  stack_.pop_back();
  out_ += '}';
}

void JsonWriter::Key(std::string_view key) {
  assert(!stack_.empty() && stack_.back().object && !afterKey_);
  auto& top = stack_.back();
#ifndef NDEBUG
  // Json objects are sorted maps: a key out of order here would change the answer.
  assert((!top.hasKey || top.lastKey < key) && "keys must be written in ascending order");
  top.hasKey = true;
  top.lastKey = std::string(key);
#endif
  if (!top.first) out_ += ',';
  top.first = false;
  AppendJsonString(out_, key);
  out_ += ':';
  afterKey_ = true;
}

void JsonWriter::String(std::string_view s) {
  beforeValue();
  AppendJsonString(out_, s);
}

void JsonWriter::Int(int64_t n) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void JsonWriter::Bool(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void JsonWriter::Null() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::Value(const Json& j) {
  beforeValue();
  out_ += DumpJson(j);
}

JsonWriter::Mark JsonWriter::Here() const {
  Mark m;
  m.size = out_.size();
  m.depth = stack_.size();
  m.first = stack_.empty() || stack_.back().first;
#ifndef NDEBUG
  if (!stack_.empty()) m.lastKey = stack_.back().lastKey;
#endif
  return m;
}

void JsonWriter::Rewind(const Mark& m) {
  out_.resize(m.size);
  stack_.resize(m.depth);
  afterKey_ = false;
  if (!stack_.empty()) {
    stack_.back().first = m.first;
#ifndef NDEBUG
    stack_.back().lastKey = m.lastKey;
    stack_.back().hasKey = !m.first;
#endif
  }
}

}  // namespace ombrix::util
