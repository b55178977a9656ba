#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace ombrix::util {

// Blank sets for the trims: C's isspace, HTTP's optional white space, and the four that cookie
// and header lines may carry around their parts.
inline constexpr std::string_view kSpace = " \t\n\v\f\r";
inline constexpr std::string_view kBlank = " \t";
inline constexpr std::string_view kLineSpace = " \t\n\r";

// ASCII case only: header names, schemes and methods are ASCII, and a locale must not change them.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

std::string_view TrimLeft(std::string_view s, std::string_view set = kSpace);
std::string_view TrimRight(std::string_view s, std::string_view set = kSpace);
std::string_view Trim(std::string_view s, std::string_view set = kSpace);
bool IsBlank(std::string_view s, std::string_view set = kSpace);

// An HTTP token (RFC 9110): a header name or a method.
bool IsTokenChar(unsigned char c);
bool IsToken(std::string_view s);
// CR, LF or NUL: what would split a header line.
bool HasLineBreakOrNul(std::string_view s);

// Length of the well-formed UTF-8 sequence at p (1 for ASCII, 2 to 4), or 0 when it is not one:
// no overlong forms, no surrogates, nothing past U+10FFFF.
size_t Utf8SequenceLength(const unsigned char* p, size_t left);
// How many bytes at p start a well-formed sequence without completing it; 0 when p[0] cannot
// start one. A replacement character stands for these bytes together (Unicode's "maximal subpart").
size_t Utf8InvalidPrefix(const unsigned char* p, size_t left);

// A text short enough for an error or a log line: at most `max` bytes of it, cut before a
// UTF-8 sequence it would split, then "..." and the whole size when anything was left out.
std::string Excerpt(std::string_view s, size_t max = 200);

}  // namespace ombrix::util
