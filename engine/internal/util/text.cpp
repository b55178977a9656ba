/*
 * Provides ASCII-only helpers for header and URL text (case folding, trimming, HTTP token checks)
 * and a strict UTF-8 reader. Utf8SequenceLength and Utf8InvalidPrefix share validPrefix, which
 * walks a sequence from its lead byte with leadRange's bound on the second byte. The first accepts
 * only a complete sequence; the second measures how much of an incomplete one is well-formed, so a
 * caller can replace that part as one unit.
 */
#include "util/text.hpp"

namespace ombrix::util {

namespace {
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The range the second byte of a sequence must fall in, by its lead byte; {0, 0} for a byte
// that leads nothing.
struct Range {
  unsigned char lo, hi;
  size_t len;
};
// The narrowed second-byte ranges after E0, ED, F0 and F4 are what rule out overlong forms,
// surrogates and code points past U+10FFFF. C0, C1 and F5 upward lead nothing and get length 0.
Range leadRange(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {0x80, 0xBF, 2};
  if (c == 0xE0) return {0xA0, 0xBF, 3};
  if (c == 0xED) return {0x80, 0x9F, 3};
  if (c >= 0xE1 && c <= 0xEF) return {0x80, 0xBF, 3};
  if (c == 0xF0) return {0x90, 0xBF, 4};
  if (c == 0xF4) return {0x80, 0x8F, 4};
  if (c >= 0xF1 && c <= 0xF3) return {0x80, 0xBF, 4};
  return {0, 0, 0};
}

// Bytes of the sequence at p that are right so far (up to its full length).
size_t validPrefix(const unsigned char* p, size_t left, size_t& want) {
  Range r = leadRange(p[0]);
  want = r.len;
  if (r.len == 0) return 0;
  size_t k = 1;
  // The walk goes on only when the second byte fits its range, and later bytes need only be
  // continuation bytes. For ED A0 80, k stops at 1, so the surrogate counts as one bad byte, and
  // A0 and 80 are left to be judged on their own.
  if (k < left && p[1] >= r.lo && p[1] <= r.hi) {
    ++k;
    while (k < r.len && k < left && p[k] >= 0x80 && p[k] <= 0xBF) ++k;
  }
  return k;
}
}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upperAscii(c);
  return out;
}

std::string_view TrimLeft(std::string_view s, std::string_view set) {
  auto b = s.find_first_not_of(set);
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

std::string_view TrimRight(std::string_view s, std::string_view set) {
  auto e = s.find_last_not_of(set);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

std::string_view Trim(std::string_view s, std::string_view set) { return TrimRight(TrimLeft(s, set), set); }

bool IsBlank(std::string_view s, std::string_view set) { return s.find_first_not_of(set) == std::string_view::npos; }

bool IsTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

size_t Utf8SequenceLength(const unsigned char* p, size_t left) {
  if (left == 0) return 0;
  if (p[0] < 0x80) return 1;
  size_t want = 0;
  size_t k = validPrefix(p, left, want);
  return want != 0 && k == want ? want : 0;
}

size_t Utf8InvalidPrefix(const unsigned char* p, size_t left) {
  if (left == 0 || p[0] < 0x80) return 0;
  size_t want = 0;
  size_t k = validPrefix(p, left, want);
  // Both a complete sequence and a byte that leads none give 0 here. E2 82 followed by 'A' gives
  // 2.
  return k == want ? 0 : k;
}

std::string Excerpt(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t cut = max;
  // Back over continuation bytes so a character is never split.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "... (" + std::to_string(s.size()) + " bytes)";
}

}  // namespace ombrix::util
