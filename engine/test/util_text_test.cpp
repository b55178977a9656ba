// The shared text and codec helpers, as tables of inputs and the answers every module relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/codec.hpp"
#include "util/text.hpp"

using namespace ombrix;
using namespace std::string_literals;

namespace {

// Each row is one comparison, and a failure prints both operands. The punctuation rows sit 0x20
// apart just like upper- and lower-case letters, so they catch folding done by flipping that bit
// instead of checking for letters.
TEST(utilText, CaseFoldingIsAsciiOnly) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"Content-Type", "content-type", true},
      {"GZIP", "gzip", true},
      {"", "", true},
      {"localhost", "LOCALHOST", true},
      {"localhost", "localhost.", false},
      {"abc", "abd", false},
      {"caf\xC3\xA9", "CAF\xC3\x89", false},  // é and É differ outside ASCII
      {"[", "{", false},                      // 0x5B and 0x7B are not a case pair
      {"@", "`", false},
  };
  for (const auto& c : cases) EXPECT_EQ(util::EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;

  // ToLower changes only ASCII letters. The trailing two-byte sequence, along with ':', '/' and
  // '.', comes out byte for byte.
  EXPECT_EQ(util::ToLower("HTTPS://Ex.COM/\xC3\x89"), "https://ex.com/\xC3\x89");
  // ToUpper leaves digits, '-', '_' and bytes above 0x7F as they are.
  EXPECT_EQ(util::ToUpper("get post-1 _x\xC3\xA9"), "GET POST-1 _X\xC3\xA9");
}

TEST(utilText, TrimsByTheirSets) {
  struct Case {
    std::string in;
    std::string_view set;
    std::string left, right, both;
  };
  // Each trim strips only members of the given set. With kBlank, " \tv\t \r\n" loses its leading
  // space and tab, but TrimRight stops at once on '\n', so kBlank holds space and tab but not line
  // breaks. kLineSpace strips CR, LF and space but keeps '\v' and '\f'.
  const std::vector<Case> cases = {
      {" \t\n\v\f\rx y\r\n\t ", util::kSpace, "x y\r\n\t ", " \t\n\v\f\rx y", "x y"},
      {" \tv\t \r\n", util::kBlank, "v\t \r\n", " \tv\t \r\n", "v\t \r\n"},
      {"\v a \f", util::kLineSpace, "\v a \f", "\v a \f", "\v a \f"},
      {"\r\n a=b \n", util::kLineSpace, "a=b \n", "\r\n a=b", "a=b"},
      {"   ", util::kSpace, "", "", ""},
      {"", util::kSpace, "", "", ""},
      {"plain", util::kSpace, "plain", "plain", "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::TrimLeft(c.in, c.set), c.left) << c.in;
    EXPECT_EQ(util::TrimRight(c.in, c.set), c.right) << c.in;
    EXPECT_EQ(util::Trim(c.in, c.set), c.both) << c.in;
  }
  // Without a set, IsBlank counts all six whitespace characters, and an empty string is blank.
  EXPECT_TRUE(util::IsBlank(""));
  EXPECT_TRUE(util::IsBlank(" \t\r\n\v\f"));
  EXPECT_FALSE(util::IsBlank(" x "));
  // kBlank lacks '\v', so a lone vertical tab is not blank under it.
  EXPECT_FALSE(util::IsBlank("\v", util::kBlank));
}

TEST(utilText, HeaderTokensAndLineBreaks) {
  for (const char* ok : {"X-Api-Key", "a", "!#$%&'*+-.^_`|~", "GET", "Z9"}) EXPECT_TRUE(util::IsToken(ok)) << ok;
  // The s suffix keeps the embedded NUL in "a\0b". A const char* would end at it and test only
  // "a". Each rejected entry is empty or holds a character outside the token set.
  for (std::string bad : {""s, "a b"s, "a:b"s, "a\"b"s, "(x)"s, "a/b"s, "caf\xC3\xA9"s, "a\0b"s, "a\tb"s, "[x]"s,
                          "{x}"s, "a,b"s, "a;b"s, "a=b"s, "a@b"s, "a?b"s, "\x7f"s}) {
    EXPECT_FALSE(util::IsToken(bad)) << bad;
  }
  // Tabs and spaces pass; only CR, LF or NUL anywhere make HasLineBreakOrNul true.
  EXPECT_FALSE(util::HasLineBreakOrNul("value with\ttab and spaces"));
  for (std::string bad : {"a\rb"s, "a\nb"s, "a\0b"s, "\r"s, "end\n"s}) EXPECT_TRUE(util::HasLineBreakOrNul(bad));
}

TEST(utilText, Utf8SequencesAndTheirInvalidPrefixes) {
  struct Case {
    std::string bytes;
    size_t length;         // Utf8SequenceLength at the start
    size_t invalidPrefix;  // Utf8InvalidPrefix at the start
  };
  // A nonzero length means a complete valid sequence. With length 0, a byte that can never lead
  // gives prefix 0. A valid lead gives the count of bytes before the first one that breaks the
  // sequence, or every byte when the input is cut short: "\xF0\x9F\x28" gives 2, because its third
  // byte is not a continuation byte.
  const std::vector<Case> cases = {
      {"a", 1, 0},
      {"\xC3\xA9", 2, 0},
      {"\xE2\x82\xAC", 3, 0},
      {"\xF0\x9F\x98\x80", 4, 0},
      {"\xF4\x8F\xBF\xBF", 4, 0},  // U+10FFFF
      {"\xED\x9F\xBF", 3, 0},      // U+D7FF, just below the surrogates
      {"\x80", 0, 0},              // a continuation byte leads nothing
      {"\xC0\xAF", 0, 0},          // overlong lead
      {"\xC1\xBF", 0, 0},
      {"\xF5\x80\x80\x80", 0, 0},  // past U+10FFFF
      {"\xFF", 0, 0},
      {"\xE0\x80\xAF", 0, 1},  // overlong three-byte form: the lead alone
      {"\xED\xA0\x80", 0, 1},  // a surrogate
      {"\xF0\x80\x80\xAF", 0, 1},
      {"\xF4\x90\x80\x80", 0, 1},
      {"\xE2\x82", 0, 2},  // cut short
      {"\xF0\x9F\x98", 0, 3},
      {"\xE2\x28\xA1", 0, 1},
      {"\xF0\x9F\x28", 0, 2},
      {"\xC3", 0, 1},
      {"\xC3\"", 0, 1},
  };
  for (const auto& c : cases) {
    // The helpers take unsigned bytes plus a count, so bytes above 0x7F are seen as 0x80 to 0xFF.
    // PrintToString escapes them in failure messages.
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(util::Utf8SequenceLength(p, c.bytes.size()), c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(util::Utf8InvalidPrefix(p, c.bytes.size()), c.invalidPrefix) << testing::PrintToString(c.bytes);
  }
  // Only the bytes in reach count: a sequence cut by the end of the buffer is not complete.
  const auto* euro = reinterpret_cast<const unsigned char*>("\xE2\x82\xAC");
  // Only two of three bytes are in reach, which matches the "\xE2\x82" row: length 0, prefix 2.
  EXPECT_EQ(util::Utf8SequenceLength(euro, 2), 0u);
  EXPECT_EQ(util::Utf8InvalidPrefix(euro, 2), 2u);
  EXPECT_EQ(util::Utf8SequenceLength(euro, 0), 0u);
}

TEST(utilCodec, Base64) {
  struct Case {
    std::string plain, encoded;
  };
  // Each row runs both ways. One input byte encodes to two characters plus "==", two bytes to
  // three plus "=", three bytes to four with no padding.
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"hello", "aGVsbG8="},
      {"user:pa:ss", "dXNlcjpwYTpzcw=="},
      {"\xFF\xFE\0\x01"s, "//4AAQ=="},
      {"\xFB\xFF", "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::EncodeBase64(c.plain), c.encoded) << c.plain;
    EXPECT_EQ(util::DecodeBase64(c.encoded), c.plain) << c.encoded;
  }
  // CR LF inside the input is skipped.
  EXPECT_EQ(util::DecodeBase64("aGVs\r\nbG8="), "hello");
  // A failed decode converts to false. These cover missing, excess or misplaced padding, a space,
  // data after padding, and a character outside the alphabet.
  for (const char* bad : {"aGVsbG8", "aGVsbG8==", "a===", "ab=c", "a b=", "ab==ab==", "=", "Zg=", "Zm9v!"}) {
    EXPECT_FALSE(util::DecodeBase64(bad)) << bad;
  }
}

TEST(utilCodec, QueryEscapeAndPercentDecoding) {
  struct Escape {
    std::string in, out;
  };
  // Only letters, digits and "-_.~" stay literal, and space becomes '+'. The round trip holds only
  // because a literal '+' is escaped to %2B.
  const std::vector<Escape> escapes = {
      {"local-default", "local-default"},
      {"a b&c=d/e?f#g+h%", "a+b%26c%3Dd%2Fe%3Ff%23g%2Bh%25"},
      {"Az09-_.~", "Az09-_.~"},
      {"\xC3\xA9", "%C3%A9"},
      {"a b&c/\xC3\xA9", "a+b%26c%2F%C3%A9"},
      {"\0\x7f"s, "%00%7F"},
  };
  for (const auto& c : escapes) {
    EXPECT_EQ(util::QueryEscape(c.in), c.out) << c.in;
    EXPECT_EQ(util::Unescape(c.out, true), c.in) << c.out;
  }

  // The lenient decoder keeps a malformed escape as written; the strict one refuses it.
  struct Decode {
    std::string in;
    bool plusIsSpace;
    std::string lenient;
    std::optional<std::string> strict;
  };
  // PercentDecode accepts lower-case hex and keeps "%zz" as written while decoding "%41". Unescape
  // returns nullopt for any bad escape, including a trailing '%' or a single hex digit. Neither
  // checks that the decoded bytes are UTF-8.
  const std::vector<Decode> decodes = {
      {"a%20b%2Fc", false, "a b/c", "a b/c"},
      {"a+b", false, "a+b", "a+b"},
      {"a+b", true, "a b", "a b"},
      {"100%", false, "100%", std::nullopt},
      {"%4", false, "%4", std::nullopt},
      {"%zz%41", false, "%zzA", std::nullopt},
      {"%41", false, "A", "A"},
      {"%e9%C3%A9", false, "\xE9\xC3\xA9", "\xE9\xC3\xA9"},
      {"", true, "", ""},
  };
  for (const auto& c : decodes) {
    EXPECT_EQ(util::PercentDecode(c.in, c.plusIsSpace), c.lenient) << c.in;
    EXPECT_EQ(util::Unescape(c.in, c.plusIsSpace), c.strict) << c.in;
  }
}

}  // namespace
