#include "util/json_writer.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/text.hpp"

namespace ombrix::util {

namespace {

#if defined(__SSE2__)
// Offset of the first of 16 bytes that needs more than a copy (a control byte, '"', '\\' or a
// non-ASCII one), or 16 when none does.
inline unsigned firstNeedingCare16(const unsigned char* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed compare: bytes from 0x80 up read as negative, so they count as below 0x20 too.
  __m128i care =
      _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(care));
  return mask ? static_cast<unsigned>(__builtin_ctz(mask)) : 16;
}
#endif

constexpr uint64_t kOnes = ~0ULL / 255;
constexpr uint64_t kHigh = kOnes * 0x80;

// Whether any of the 8 bytes needs more than a copy: a control byte, '"', '\\' or a non-ASCII one.
inline bool wordNeedsCare(uint64_t w) {
  auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  uint64_t below20 = (w - kOnes * 0x20) & ~w & kHigh;
  return (below20 | hasZero(w ^ (kOnes * '"')) | hasZero(w ^ (kOnes * '\\')) | (w & kHigh)) != 0;
}

// How many of the next bytes need only a copy: a whole window when none of it needs care, else
// (with SSE2) the bytes before the first one that does; 0 near the end, where bytes go one by one.
inline size_t plainPrefix(const unsigned char* p, size_t left) {
#if defined(__SSE2__)
  if (left >= 16) return firstNeedingCare16(p);
#endif
  if (left < 8) return 0;
  uint64_t w;
  std::memcpy(&w, p, 8);
  return wordNeedsCare(w) ? 0 : 8;
}

// Where the output goes: appended to a text, or only counted.
struct ToString {
  std::string& out;
  void append(const char* p, size_t n) { out.append(p, n); }
};
struct ToCount {
  size_t n = 0;
  void append(const char*, size_t len) { n += len; }
};

template <class Out>
void appendEscape(Out& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out.append("\\\"", 2);
      return;
    case '\\':
      out.append("\\\\", 2);
      return;
    case '\b':
      out.append("\\b", 2);
      return;
    case '\t':
      out.append("\\t", 2);
      return;
    case '\n':
      out.append("\\n", 2);
      return;
    case '\f':
      out.append("\\f", 2);
      return;
    case '\r':
      out.append("\\r", 2);
      return;
    default: {
      char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(u, 6);
    }
  }
}

// Escapes s from `from` on, without the quotes, and stops at the first character boundary at or
// after `until`; answers where it stopped. Runs that need no escaping are copied whole. Whether
// a byte begins a valid sequence is always judged against the rest of s, so where the calls
// stop never changes the bytes written.
template <class Out>
size_t escapeRange(Out& out, std::string_view s, size_t from, size_t until) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = from, copied = from;
  while (i < until) {
    if (size_t k = plainPrefix(p + i, n - i)) {
      i += k;
      continue;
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
      out.append("\xEF\xBF\xBD", 3);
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
  out.append(s.data() + copied, i - copied);
  return i;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  ToString to{out};
  escapeRange(to, s, 0, s.size());
  out += '"';
}

size_t JsonStringSize(std::string_view s) {
  ToCount count;
  escapeRange(count, s, 0, s.size());
  return count.n + 2;
}

bool JsonStringBlocks::Next(std::string& out, size_t inputBytes) {
  if (pos_ >= text_.size()) return false;
  ToString to{out};
  inputBytes = std::max<size_t>(inputBytes, 1);
  size_t until = inputBytes >= text_.size() - pos_ ? text_.size() : pos_ + inputBytes;
  pos_ = escapeRange(to, text_, pos_, until);
  return pos_ < text_.size();
}

void JsonBlocks::Cut() {
  if (cur_.size() < kBlock) return;
  done_ += cur_.size();
  blocks_.push_back(std::move(cur_));
  cur_ = std::string();
  cur_.reserve(kBlock + kBlock / 8);
}

std::vector<std::string> JsonBlocks::Take() {
  if (!cur_.empty()) blocks_.push_back(std::move(cur_));
  cur_ = std::string();
  done_ = 0;
  return std::exchange(blocks_, {});
}

void JsonBlocks::Rewind(const Mark& m) {
  if (m.blocks < blocks_.size()) {
    cur_ = std::move(blocks_[m.blocks]);
    for (size_t i = m.blocks; i < blocks_.size(); ++i) done_ -= i == m.blocks ? cur_.size() : blocks_[i].size();
    blocks_.resize(m.blocks);
  }
  cur_.resize(m.size);
}

void AppendJsonString(JsonBlocks& out, std::string_view s) {
  std::string& tail = out.Tail();
  if (tail.size() + s.size() < JsonBlocks::kBlock) return AppendJsonString(tail, s);
  tail += '"';
  JsonStringBlocks pieces(s);
  for (bool more = true; more;) {
    // About what fills the block being written, so that it is cut near its size.
    const size_t room = JsonBlocks::kBlock - std::min(out.Tail().size(), JsonBlocks::kBlock);
    more = pieces.Next(out.Tail(), std::max<size_t>(room, 4096));
    out.Cut();
  }
  out.Tail() += '"';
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
  if (blocks_) return AppendJsonString(*blocks_, s);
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
  m.blocks = blocks_ ? blocks_->Here().blocks : 0;
  m.size = out_.size();
  m.depth = stack_.size();
  m.first = stack_.empty() || stack_.back().first;
#ifndef NDEBUG
  if (!stack_.empty()) m.lastKey = stack_.back().lastKey;
#endif
  return m;
}

void JsonWriter::Rewind(const Mark& m) {
  if (blocks_) {
    blocks_->Rewind({m.blocks, m.size});
  } else {
    out_.resize(m.size);
  }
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
