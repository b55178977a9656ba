/*
 * Text codecs: padded standard Base64 in both directions, query escaping, and two
 * percent-decoders. PercentDecode keeps a malformed escape as written, while Unescape rejects the
 * whole input. Each function is a single pass over the bytes that builds a new string, and the
 * decoders report failure through nullopt rather than an exception.
 */
#include "util/codec.hpp"

#include <cstdint>

namespace ombrix::util {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUpperHex[] = "0123456789ABCDEF";

int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unreservedInQuery(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

std::string EncodeBase64(std::string_view s) {
  std::string out;
  // Each started group of three input bytes gives four output characters: 2 bytes reserve
  // (2+2)/3*4 = 4.
  out.reserve((s.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(s[i])) << 16) | (uint32_t(uint8_t(s[i + 1])) << 8) | uint8_t(s[i + 2]);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  if (i + 1 == s.size()) {
    uint32_t v = uint32_t(uint8_t(s[i])) << 16;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == s.size()) {
    uint32_t v = (uint32_t(uint8_t(s[i])) << 16) | (uint32_t(uint8_t(s[i + 1])) << 8);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view s) {
  std::string out;
  out.reserve(s.size() / 4 * 3);
  uint32_t acc = 0;
  int n = 0, pad = 0;
  for (unsigned char c : s) {
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding may only follow at least two data characters of a group, since one character holds
      // fewer than eight bits.
      if (n < 2) return std::nullopt;
      ++pad;
      if (n + pad > 4) return std::nullopt;
      if (n + pad == 4) {
        // Two characters hold 12 bits, and their top 8 are one byte. Three characters hold 18
        // bits, and their top 16 are two bytes: "YWI=" gives acc 99720, then 97 ('a') and 98
        // ('b').
        if (n == 2) out += static_cast<char>((acc >> 4) & 0xFF);
        if (n == 3) {
          out += static_cast<char>((acc >> 10) & 0xFF);
          out += static_cast<char>((acc >> 2) & 0xFF);
        }
        n = 0;
        acc = 0;
        pad = -1;  // nothing may follow the padding
      }
      continue;
    }
    // After a completed pad, pad is -1, so any further data character lands here and fails.
    if (pad != 0) return std::nullopt;
    int v = base64Value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++n == 4) {
      out += static_cast<char>((acc >> 16) & 0xFF);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      n = 0;
      acc = 0;
    }
  }
  // A group left unfinished ("YQ") or with too little padding ("YQ=") fails.
  if (n != 0 || pad > 0) return std::nullopt;
  return out;
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (unreservedInQuery(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // The byte is split into two nibbles, so '/' (0x2F) becomes "%2F".
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    }
  }
  return out;
}

std::string PercentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // An escape needs two more bytes after the '%'. Otherwise, as with "%zz", the '%' is copied as
    // a plain byte.
    if (c == '%' && i + 2 < s.size()) {
      int h = hexValue(s[i + 1]), l = hexValue(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    // Only a literal '+' turns into a space. A decoded "%2B" stays '+'.
    out += c == '+' && plusIsSpace ? ' ' : c;
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // A '%' with fewer than two bytes after it, as in "%4", fails the whole decode.
      if (i + 2 >= s.size()) return std::nullopt;
      int h = hexValue(s[i + 1]), l = hexValue(s[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      out += static_cast<char>(h * 16 + l);
      i += 2;
    } else {
      out += c == '+' && plusIsSpace ? ' ' : c;
    }
  }
  return out;
}

}  // namespace ombrix::util
