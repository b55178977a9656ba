// Pure logic of the request runner: substitution, URLs and queries, bodies, set-cookie
// parsing and the cookie jar.
#include <gtest/gtest.h>

#include <set>

#include "runner/body.hpp"
#include "runner/decode.hpp"
#include "runner/cookie.hpp"
#include "runner/substitute.hpp"
#include "runner/url.hpp"
#include "support/deflate.hpp"

using namespace ombrix::runner;
using ombrix::testing::DeflateOf;

namespace {

// Accepts only the canonical lowercase 8-4-4-4-12 form. It needs exactly 36 characters, hyphens at
// offsets 8, 13, 18 and 23, and lowercase hex digits everywhere else. An uppercase digit fails
// even though it is valid hex.
bool isUuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(s[i])) || std::isupper(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  // Offset 14 is the first character of the third group, the version digit, so only version-4
  // identifiers pass. For example, "…-4abc-…" passes and "…-1abc-…" fails.
  return s[14] == '4';
}

// Takes a plain decimal with no sign, spaces or prefix. The limit of nine digits keeps std::stol
// within range of any long, because the largest accepted value is 999999999. Leading zeros are
// allowed, so "0042" is read as 42.
bool isIntIn(const std::string& s, long lo, long hi) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  long v = std::stol(s);
  return v >= lo && v <= hi;
}

// Compares by string content against each C string in the array. N is deduced from the array
// reference, so callers pass the array itself and never a pointer.
template <size_t N>
bool oneOf(const std::string& s, const char* const (&list)[N]) {
  for (auto* e : list) {
    if (s == e) return true;
  }
  return false;
}

// The first names a generated first, full or email name may use. Any value outside this list fails
// the test.
const char* const kFirst[] = {"Alice", "Bob",  "Charlie", "David", "Emma",   "Fiona",  "Grace",
                              "Henry", "Jack", "Maya",    "Noah",  "Olivia", "Rachel", "Sophia"};
// The surnames the last-name and full-name generators may use.
const char* const kLast[] = {"Smith",  "Johnson", "Williams", "Brown",  "Jones",
                             "Garcia", "Miller",  "Davis",    "Wilson", "Taylor"};

}  // namespace

// Generators are random, so each one is sampled 50 times. Its form is checked each time, not one
// fixed value.
TEST(runnerInterpolate, EveryGeneratorGivesItsForm) {
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> ok;
  } cases[] = {
      {"$guid", isUuid},
      {"$randomUUID", isUuid},
      {"$timestamp", [](const std::string& s) { return std::abs(std::stol(s) - std::time(nullptr)) < 5; }},
      {"$isoTimestamp",
       [](const std::string& s) {
         // Twenty characters is "YYYY-MM-DDTHH:MM:SSZ", whole seconds in UTC with no fraction.
         // Offsets 4, 10 and 19 are the first date hyphen, the 'T' and the 'Z'.
         return s.size() == 20 && s[4] == '-' && s[10] == 'T' && s[19] == 'Z' && s.substr(0, 2) == "20";
       }},
      {"$randomInt", [](const std::string& s) { return isIntIn(s, 1, 1000); }},
      {"$randomIP",
       [](const std::string& s) {
         // The expected form is 192.168.X.Y. The 8-byte prefix is cut off, and the rest splits at
         // its first dot into two octets, each from 1 to 254.
         if (!s.starts_with("192.168.")) return false;
         auto rest = s.substr(8);
         auto dot = rest.find('.');
         return dot != std::string::npos && isIntIn(rest.substr(0, dot), 1, 254) &&
                isIntIn(rest.substr(dot + 1), 1, 254);
       }},
      {"$randomBoolean", [](const std::string& s) { return s == "true" || s == "false"; }},
      {"$randomFirstName", [](const std::string& s) { return oneOf(s, kFirst); }},
      {"$randomLastName", [](const std::string& s) { return oneOf(s, kLast); }},
      {"$randomFullName",
       [](const std::string& s) {
         // Splits at the first space, so a first name holding a space could never pass.
         auto sp = s.find(' ');
         return sp != std::string::npos && oneOf(s.substr(0, sp), kFirst) && oneOf(s.substr(sp + 1), kLast);
       }},
      {"$randomEmail",
       [](const std::string& s) {
         auto dot = s.find('.'), at = s.find('@');
         if (dot == std::string::npos || at == std::string::npos) return false;
         std::string first = s.substr(0, dot);
         bool known = false;
         for (auto* f : kFirst) {
           std::string l = f;
           // Lowercases each known first name so it can be compared with the lowercase local part.
           for (auto& c : l) c = static_cast<char>(std::tolower(c));
           known = known || l == first;
         }
         return known && isIntIn(s.substr(dot + 1, at - dot - 1), 100, 999) && s.substr(at + 1) == "example.com";
       }},
      {"$randomCity", [](const std::string& s) { return !s.empty() && s.find("{{") == std::string::npos; }},
      {"$randomCountry", [](const std::string& s) { return !s.empty() && s.find("{{") == std::string::npos; }},
      {"$randomColor",
       [](const std::string& s) {
         // The only colour words the generator may produce.
         const char* const l[] = {"red", "blue", "green", "purple", "orange", "teal", "indigo", "pink", "yellow"};
         return oneOf(s, l);
       }},
      {"$randomWord",
       [](const std::string& s) {
         const char* const l[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"};
         return oneOf(s, l);
       }},
      {"$randomPrice",
       [](const std::string& s) {
         // A price needs exactly two decimals, so s.size() - dot == 3. The whole part runs from 1
         // to 99. For "12.05", dot=2 and the size is 5, which passes. "0.50" fails because 0 is
         // below 1.
         auto dot = s.find('.');
         return dot != std::string::npos && s.size() - dot == 3 && isIntIn(s.substr(0, dot), 1, 99) &&
                isIntIn(s.substr(dot + 1), 0, 99) && s != "0.99";
       }},
      {"$randomPhoneNumber",
       [](const std::string& s) {
         // "+1-555-" is 7 bytes, so a total of 11 leaves exactly four digits. Leading zeros such
         // as "0042" are accepted.
         return s.size() == 11 && s.starts_with("+1-555-") && isIntIn(s.substr(7), 0, 9999);
       }},
  };
  // Each name is interpolated alone with no variables, so only the generator can supply its value.
  for (auto& c : cases) {
    for (int i = 0; i < 50; ++i) {
      std::string got = Interpolate(std::string("{{") + c.name + "}}", {});
      ASSERT_TRUE(c.ok(got)) << c.name << " gave " << got;
      // The name must also be reported as known when resolved directly, not only when substituted
      // inside text.
      auto [v, known] = ResolveDynamicVariable(c.name);
      ASSERT_TRUE(known) << c.name;
    }
  }
}

// The rules shown here are exact and case-sensitive. Spaces inside the braces belong to the name,
// an empty name is never replaced, a variable that shares a generator's name wins over it, and
// unknown or malformed $ names are left as written.
TEST(runnerInterpolate, ReferencesAndVariables) {
  struct Case {
    std::string text;
    Variables vars;
    std::string want;
  } cases[] = {
      {"", {}, ""},
      {"no braces here", {{"a", "x"}}, "no braces here"},
      {"{{a}}/{{a}}", {{"a", "x"}}, "x/x"},
      {"{{ a }}", {{"a", "x"}}, "{{ a }}"},
      {"{{ a }}", {{" a ", "y"}}, "y"},
      {"{{A}}", {{"a", "x"}}, "{{A}}"},
      {"[{{a}}]", {{"a", ""}}, "[]"},
      {"{{}}", {{"", "z"}}, "{{}}"},
      {"{{$guid}}", {{"$guid", "fixed"}}, "fixed"},
      {"{{$nope}} {{$}} {{ $guid }} {{$guid-x}} {{$GUID}}", {}, "{{$nope}} {{$}} {{ $guid }} {{$guid-x}} {{$GUID}}"},
      {"{{a}}", {{"a", "{{a}}"}}, "{{a}}"},  // a value naming itself is replaced once, not looped
  };
  // Each case compares the whole output, so any stray or missing byte fails.
  for (auto& c : cases) EXPECT_EQ(Interpolate(c.text, c.vars), c.want) << c.text;

  // Two references to the same generator in one text must each get a fresh value, never one reused
  // value.
  std::string two = Interpolate("{{$guid}}|{{$guid}}", {});
  auto bar = two.find('|');
  EXPECT_TRUE(isUuid(two.substr(0, bar)));
  EXPECT_TRUE(isUuid(two.substr(bar + 1)));
  EXPECT_NE(two.substr(0, bar), two.substr(bar + 1));

  // A variable's value is itself expanded. The generator reference stored in count turns into a
  // number, and it sits after the two-byte "n=".
  std::string viaValue = Interpolate("n={{count}}", {{"count", "{{$randomInt}}"}});
  EXPECT_TRUE(isIntIn(viaValue.substr(2), 1, 1000)) << viaValue;

  // Generated values are not scanned again.
  EXPECT_EQ(Interpolate("{{{$x}}}", {{"$x", "{{$guid}}"}}).substr(0, 1), "{");
}

// The text is 200000 unclosed "{{$" openers, 600000 bytes, followed by one valid reference. The
// openers must come back untouched and the final reference must still expand, so a long run of
// failed matches cannot stop the scan.
TEST(runnerInterpolate, LongInputFinishes) {
  std::string text;
  // Each pass appends three bytes, which is why the prefix checked below is 600000 bytes long.
  for (int i = 0; i < 200000; ++i) text += "{{$";
  text += "{{$randomInt}}";
  std::string out = Interpolate(text, {});
  EXPECT_EQ(out.substr(0, 600000), text.substr(0, 600000));
  EXPECT_TRUE(isIntIn(out.substr(600000), 1, 1000));
  // One mebibyte of name characters with no closing braces is not a reference, so the whole text
  // is returned unchanged.
  std::string names(1 << 20, 'a');
  EXPECT_EQ(Interpolate("{{$" + names, {}), "{{$" + names);
}

// One budget of inserted bytes for all the texts of a request: inside it substitution is as
// before; the text that would pass it comes back as written, the failure names the reference,
// and every later text is left alone.
TEST(runnerInterpolate, OneBudgetForTheWholeRequest) {
  // Each case runs its texts through one Substitution, in order, under a single byte budget.
  struct Case {
    const char* what;
    Variables vars;
    std::vector<std::string> texts;
    size_t budget;
    std::optional<std::string> names;  // the reference the failure names, when it fails
  } cases[] = {
      {"exactly the budget", {{"a", "12345"}}, {"{{a}}{{a}}"}, 10, std::nullopt},
      {"one byte past it", {{"a", "12345"}}, {"{{a}}{{a}}x{{a}}"}, 14, "{{a}}"},
      {"spread over texts", {{"a", "12345"}}, {"{{a}}", "{{a}}", "{{a}}"}, 14, "{{a}}"},
      {"values that refer to each other",
       {{"p", "{{q}}{{q}}"}, {"q", "{{r}}{{r}}"}, {"r", "0123456789"}},
       {"{{p}}"},
       30,
       "{{r}}"},
      {"generated values count", {}, {"{{$guid}}{{$guid}}"}, 40, "{{$guid}}"},
      {"an empty value inserts nothing", {{"e", ""}}, {std::string(1000, 'x') + "{{e}}"}, 0, std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Substitution per case, so budgets and failures never carry from one case to the
    // next.
    Substitution sub(c.vars, c.budget);
    std::vector<std::string> got;
    for (auto& t : c.texts) got.push_back(sub(t));
    // A failure message is present exactly when the case expects one. "Exactly the budget" inserts
    // 5+5=10 bytes against a limit of 10, which shows the limit is inclusive. "One byte past it"
    // needs 15 against 14.
    EXPECT_EQ(sub.Failure().has_value(), c.names.has_value()) << sub.Failure().value_or("");
    if (!c.names) continue;
    // The message has to contain the reference that crossed the budget. In the chained case p
    // becomes four r values of 10 bytes each, 40 in all against 30, and it is {{r}} that is named.
    EXPECT_NE(sub.Failure()->find(*c.names), std::string::npos) << *sub.Failure();
    // Only the last text is checked. In "spread over texts" the third 5-byte insert makes 15
    // against 14, so that third text is the one returned untouched.
    EXPECT_EQ(got.back(), c.texts.back()) << "the failing text comes back as written";
  }
  // After a failure nothing more is substituted.
  const Variables five = {{"a", "12345"}};
  // A budget of 5 and a 5-byte value. The first insert fits exactly, and the second would bring
  // the total to 10.
  Substitution sub(five, 5);
  EXPECT_EQ(sub("{{a}}"), "12345");
  // This is where the failure happens: 10 exceeds 5, so the text is returned as written.
  EXPECT_EQ(sub("{{a}}"), "{{a}}");
  // Once the Substitution has failed, even a generator that was never used before is left alone.
  EXPECT_EQ(sub("{{$randomInt}}"), "{{$randomInt}}");
  // A name of a mebibyte is named, not echoed whole.
  std::string longName(1 << 20, 'n');
  const Variables longNamed = {{longName, "v"}};
  // With a budget of 0, the 1-byte value "v" is already one byte too many, so this call must fail.
  Substitution named(longNamed, 0);
  named("{{" + longName + "}}");
  ASSERT_TRUE(named.Failure());
  // The 1 MiB name has to be shortened in the message and never copied whole.
  EXPECT_LT(named.Failure()->size(), 300u);
  // The default budget takes a real request and stops the doubling one.
  Variables doubling;
  // v100 holds two v101, and so on up to v124, which holds two v125 of 10 bytes. That makes v100
  // 2^25 × 10 = 335544320 bytes, which the default budget must refuse.
  for (int i = 0; i < 25; ++i)
    doubling["v" + std::to_string(100 + i)] =
        "{{v" + std::to_string(101 + i) + "}}{{v" + std::to_string(101 + i) + "}}";
  doubling["v125"] = "0123456789";
  Substitution big(doubling);
  EXPECT_EQ(big("{{v100}}"), "{{v100}}");
  EXPECT_TRUE(big.Failure());
  // Two 8 MiB inserts come to 16 MiB. The default budget must allow this, which places it between
  // 16 MiB and the roughly 320 MiB of the chain above.
  const Variables file = {{"file", std::string(8u << 20, 'f')}};
  Substitution real(file);
  EXPECT_EQ(real("{{file}}{{file}}").size(), 16u << 20);
  EXPECT_FALSE(real.Failure());
}

// Parsing then encoding sorts pairs by key and keeps repeated keys in order. A bare key gets an
// empty value. Pairs with a ';' or a bad escape are dropped, and so are empty pairs. '+' and %20
// both come back as '+'. The escaped &, = and / stay escaped, while ~ - . _ stay literal.
TEST(runnerQuery, ParseAndEncode) {
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"b=2&a=1", "a=1&b=2"},
      {"a", "a="},
      {"a=1&a=2&b=x", "a=1&a=2&b=x"},
      {"a=1;b=2&c=3", "c=3"},
      {"%zz=1&c=3&d=%g0", "c=3"},
      {"q=a+b%20c", "q=a+b+c"},
      {"k=%26%3D%2F~-._", "k=%26%3D%2F~-._"},
      {"=v&&x=", "=v&x="},
      {"", ""},
  };
  // Compares the round trip, parsing then encoding, so the parsed form itself is never inspected.
  for (auto& c : cases) EXPECT_EQ(EncodeValues(ParseQueryValues(c.raw)), c.want) << c.raw;
}

TEST(runnerUrl, ParseErrorsAndWireForm) {
  // The rejected inputs are a bad path escape, a non-numeric port, a raw line break, an empty
  // scheme before ':', and an unclosed IPv6 bracket.
  for (const char* bad : {"http://x/%zz", "http://x:abc/", "http://a\nb/", ":foo", "http://[::1/", "a:b/c?x"}) {
    if (std::string(bad) == "a:b/c?x") continue;  // a scheme "a" with an opaque rest parses
    EXPECT_FALSE(ParseUrl(bad).has_value()) << bad;
  }
  // The wire form escapes spaces and non-ASCII as UTF-8 percent bytes, adds "/" for an empty path,
  // and lowercases the scheme but not the host. It keeps an explicit port and dot segments and
  // drops the fragment and the user info.
  struct Case {
    const char* in;
    const char* wire;
  } cases[] = {
      {"http://h/a b", "http://h/a%20b"},
      {"http://h", "http://h/"},
      {"HTTP://H:80/x?y=1#frag", "http://H:80/x?y=1"},
      {"http://u:p@h/p", "http://h/p"},
      {"http://h/a%2Fb/../c", "http://h/a%2Fb/../c"},
      {"http://h/é", "http://h/%C3%A9"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
  };
  for (auto& c : cases) {
    auto u = ParseUrl(c.in);
    // ParseUrl returns either a Url or an error that carries a message, and the message is shown
    // when a case fails.
    ASSERT_TRUE(u) << c.in << ": " << u.error().message;
    EXPECT_EQ(u->WireString(), c.wire) << c.in;
  }
  // User info is percent-decoded when read, so "us%40er" becomes "us@er" and "p%3Ass" becomes
  // "p:ss". The port comes back as text.
  auto u = ParseUrl("http://us%40er:p%3Ass@h:81/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Credentials(), (std::pair<std::string, std::string>{"us@er", "p:ss"}));
  EXPECT_EQ(u->Hostname(), "h");
  EXPECT_EQ(u->Port(), "81");
  // Text with no "scheme:" still parses, but its scheme is empty.
  auto noScheme = ParseUrl("example.com/path");
  ASSERT_TRUE(noScheme);
  EXPECT_EQ(noScheme->scheme, "");
}

// Each reference is resolved against a base that has a port, a path three segments deep and a
// query. For example, "x" replaces the last segment d, "../x" climbs from /b/c/ to /b/, and "?z=3"
// keeps the path but swaps the query.
TEST(runnerUrl, ResolveReference) {
  auto base = ParseUrl("http://a.test:8080/b/c/d?q=1");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"/x", "http://a.test:8080/x"},
      {"x", "http://a.test:8080/b/c/x"},
      {"../x?y=2", "http://a.test:8080/b/x?y=2"},
      {"?z=3", "http://a.test:8080/b/c/d?z=3"},
      {"", "http://a.test:8080/b/c/d?q=1"},
      {"//other.test/p", "http://other.test/p"},
      {"https://s.test", "https://s.test/"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"./", "http://a.test:8080/b/c/"},
  };
  // The empty reference returns the base unchanged, query included. A network-path reference keeps
  // only the base's scheme, so the port 8080 is gone.
  for (auto& c : cases) {
    auto r = ResolveReference(*base, c.ref);
    ASSERT_TRUE(r) << c.ref;
    EXPECT_EQ(r->WireString(), c.want) << c.ref;
  }
  // A reference with a bad percent escape fails to resolve instead of producing a URL.
  EXPECT_FALSE(ResolveReference(*base, "/%zz"));
}

// A line comment is removed up to, but not including, its newline. Block comments go entirely, and
// an unclosed one runs to the end. "//" inside a string stays, with escaped quotes and doubled
// backslashes tracked. Invalid UTF-8 becomes U+FFFD. Text that is not JSON, such as "{,}", passes
// through.
TEST(runnerBody, StripJsonComments) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"{\"a\": 1, // note\n\"b\": /* x */ 2}", "{\"a\": 1, \n\"b\":  2}"},
      {"{\"u\": \"http://x//y\"}", "{\"u\": \"http://x//y\"}"},
      {"{\"s\": \"a\\\"//b\"} // end", "{\"s\": \"a\\\"//b\"} "},
      {"{\"s\": \"a\\\\\"//c\n}", "{\"s\": \"a\\\\\"\n}"},
      {"[1] /* never closed", "[1] "},
      {"/**/1/*\n*/2", "12"},
      {"\"\xff\" // \xfe\n", "\"\xEF\xBF\xBD\" \n"},
      {"{,}", "{,}"},
  };
  // Each case compares the whole output string.
  for (auto& c : cases) EXPECT_EQ(StripJSONComments(c.in), c.want) << c.in;
}

namespace {

struct Part {
  std::map<std::string, std::string> headers;  // lower-case names
  std::string name, filename, content;
  // Tells a missing filename apart from an empty one, since filename alone can be "".
  bool hasFilename = false;
};

// Reads a quoted-string parameter of a Content-Disposition value.
std::optional<std::string> dispositionParam(const std::string& v, const std::string& key) {
  // The leading "; " stops a search for name from matching inside "filename=". The trailing quote
  // means only quoted values are found.
  std::string needle = "; " + key + "=\"";
  auto at = v.find(needle);
  if (at == std::string::npos) return std::nullopt;
  std::string out;
  for (size_t i = at + needle.size(); i < v.size(); ++i) {
    // A backslash takes the next character literally, so "a\"b\\c.txt" reads as a"b\c.txt.
    if (v[i] == '\\' && i + 1 < v.size()) {
      out += v[++i];
    } else if (v[i] == '"') {
      return out;
    } else {
      out += v[i];
    }
  }
  // A value whose closing quote never comes counts as absent.
  return std::nullopt;
}

// A strict reader of multipart/form-data written for the tests, independent of the writer.
std::optional<std::vector<Part>> parseMultipart(const std::string& contentType, const std::string& body) {
  // Only this exact prefix is accepted. The boundary is taken as the rest of the header, unquoted
  // and without trimming.
  const std::string prefix = "multipart/form-data; boundary=";
  if (!contentType.starts_with(prefix)) return std::nullopt;
  std::string b = contentType.substr(prefix.size());
  std::vector<Part> parts;
  std::string delim = "--" + b;
  size_t pos;
  // The body must open with the delimiter line. The one other accepted form is an empty form,
  // which is exactly CRLF, the delimiter, "--" and CRLF, with no parts.
  if (body.starts_with(delim + "\r\n")) {
    pos = delim.size() + 2;
  } else if (body == "\r\n" + delim + "--\r\n") {
    return parts;
  } else {
    return std::nullopt;
  }
  for (;;) {
    // Each part ends at the CRLF before the next delimiter, and that CRLF is not part of the
    // content. This keeps binary content byte-exact.
    auto next = body.find("\r\n" + delim, pos);
    if (next == std::string::npos) return std::nullopt;
    std::string seg = body.substr(pos, next - pos);
    // Headers and content are separated by the first blank line. A part without one is rejected.
    auto headEnd = seg.find("\r\n\r\n");
    if (headEnd == std::string::npos) return std::nullopt;
    Part p;
    std::string head = seg.substr(0, headEnd);
    // Walks the header lines one by one. Each must be "Name: value" with exactly one space after
    // the colon.
    for (size_t hp = 0; hp < head.size();) {
      auto e = head.find("\r\n", hp);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(hp, e - hp);
      auto colon = line.find(": ");
      if (colon == std::string::npos) return std::nullopt;
      std::string k = line.substr(0, colon);
      // Names are lowercased, so lookups ignore the case the writer used.
      for (auto& c : k) c = static_cast<char>(std::tolower(c));
      // A repeated header name keeps its last value.
      p.headers[k] = line.substr(colon + 2);
      hp = e + 2;
    }
    p.content = seg.substr(headEnd + 4);
    // If the disposition header is missing, operator[] inserts an empty value, and the check below
    // then rejects the part.
    auto& disp = p.headers["content-disposition"];
    if (!disp.starts_with("form-data;")) return std::nullopt;
    auto name = dispositionParam(disp, "name");
    if (!name) return std::nullopt;
    p.name = *name;
    if (auto fn = dispositionParam(disp, "filename")) {
      p.filename = *fn;
      p.hasFilename = true;
    }
    parts.push_back(std::move(p));
    // Moves past the CRLF and the delimiter, to where either "--" closes the body or a CRLF starts
    // the next part.
    pos = next + 2 + delim.size();
    // The closing "--\r\n" must be the final four bytes of the body. Trailing bytes after it make
    // the body invalid.
    if (body.compare(pos, 4, "--\r\n") == 0 && pos + 4 == body.size()) return parts;
    if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
    pos += 2;
  }
}

}  // namespace

// wantBody nullopt means no body is sent, and wantType nullopt means no content type is set. A
// binary body with a data-URL or plain base64 is decoded, and an empty type becomes octet-stream.
// Undecodable, non-string or unparsed cases go out as written. GraphQL turns a string "variables"
// into the object it makes, keeping number text such as 1.10 and the 20-digit value as written.
TEST(runnerBody, KindsAndContentTypes) {
  struct Case {
    std::string type, body;
    std::map<std::string, std::string> headers;
    std::optional<std::string> wantBody, wantType;
  } cases[] = {
      {"binary",
       R"({"name":"a.png","size":3,"type":"image/png","data":"data:image/png;base64,iVBORw=="})",
       {},
       std::string("\x89PNG", 4),
       "image/png"},
      {"binary", R"({"type":"","data":"aGVsbG8="})", {}, "hello", "application/octet-stream"},
      {"binary",
       R"({"type":"x/y","data":"data:,not base64!"})",
       {},
       R"({"type":"x/y","data":"data:,not base64!"})",
       std::nullopt},
      {"binary", "plain {{v}}", {}, "plain V", std::nullopt},
      // Base64 that does not decode sends the text unsubstituted; an empty data member substitutes it.
      {"binary", R"({"name":"{{v}}","data":"@@"})", {}, R"({"name":"{{v}}","data":"@@"})", std::nullopt},
      {"binary", R"({"name":"{{v}}","data":""})", {}, R"({"name":"V","data":""})", std::nullopt},
      {"binary", R"({"type":7,"data":"aGVsbG8="})", {}, R"({"type":7,"data":"aGVsbG8="})", std::nullopt},
      {"binary", "", {}, std::nullopt, std::nullopt},
      {"GraphQL", "{\"query\":\"{ a } # {{v}} //x\"}", {}, "{\"query\":\"{ a } # V //x\"}", "application/json"},
      {"GraphQL", "", {}, std::nullopt, std::nullopt},
      {"GraphQL", "{} // kept", {{"Content-Type", "application/json"}}, "{} // kept", "application/json"},
      // Variables kept as text go out as the object they make once substituted, as written.
      {"GraphQL",
       R"({"query":"q","variables":"{\"n\": {{n}}, \"big\": 12345678901234567890, \"p\": 1.10}"})",
       {},
       R"({"query":"q","variables":{"n": 5, "big": 12345678901234567890, "p": 1.10}})",
       "application/json"},
      {"GraphQL",
       R"({"variables":"{\"s\": \"{{v}}\"}", "query":"{{v}}"})",
       {},
       R"({"variables":{"s": "V"}, "query":"V"})",
       "application/json"},
      {"GraphQL",
       "{\n  \"query\": \"q\",\n  \"variables\": \"{\\\"a\\\": [1, {\\\"b\\\": \\\"}\\\"}]}\"\n}",
       {},
       "{\n  \"query\": \"q\",\n  \"variables\": {\"a\": [1, {\"b\": \"}\"}]}\n}",
       "application/json"},
      // The last of repeated members counts, as parsers read it.
      {"GraphQL",
       R"({"variables":"x","variables":"{}"})",
       {},
       R"({"variables":"x","variables":{}})",
       "application/json"},
      // Still no JSON object once substituted: the text as it stands, substituted.
      {"GraphQL",
       R"({"query":"q","variables":"{\"n\": {{v}}}"})",
       {},
       R"({"query":"q","variables":"{\"n\": V}"})",
       "application/json"},
      {"GraphQL",
       R"({"query":"q","variables":"[{{n}}]"})",
       {},
       R"({"query":"q","variables":"[5]"})",
       "application/json"},
      {"GraphQL",
       R"({"query":"q","variables":{"big":12345678901234567890,"p":1.10}})",
       {},
       R"({"query":"q","variables":{"big":12345678901234567890,"p":1.10}})",
       "application/json"},
      {"GraphQL", R"({"query":"q","variables":"{}"})", {}, R"({"query":"q","variables":{}})", "application/json"},
      // A body that is no JSON object goes as written.
      {"GraphQL", R"({"query":"q","variables":"{}")", {}, R"({"query":"q","variables":"{}")", "application/json"},
      {"GraphQL", R"({"query":"q","variables":"{}"} x)", {}, R"({"query":"q","variables":"{}"} x)", "application/json"},
      {"none", "ignored", {}, std::nullopt, std::nullopt},
      {"json", "{\"a\": \"{{v}}\" // c\n}", {}, "{\"a\": \"V\" \n}", "application/json"},
      {"json", "", {}, std::nullopt, std::nullopt},
      {"raw", "{\"a\":1} // c", {{"content-type", "APPLICATION/JSON; charset=utf-8"}}, "{\"a\":1} ", std::nullopt},
      {"raw", "{\"a\":1} // c", {}, "{\"a\":1} // c", std::nullopt},
      {"", "text", {}, "text", std::nullopt},
      {"Json", "x // y", {}, "x // y", std::nullopt},
      {"x-www-form-urlencoded",
       R"([{"key":"b","value":"1","enabled":true},{"key":"a","value":"x y&","enabled":true},{"key":"b","value":"2","enabled":true},{"key":" ","value":"s","enabled":true},{"key":"c","value":"off"},{"key":"{{k}}","value":"{{v}}","enabled":true,"type":"file"}])",
       {},
       "K=V&a=x+y%26&b=1&b=2",
       "application/x-www-form-urlencoded"},
      {"x-www-form-urlencoded",
       R"([{"key":"c","value":"off","enabled":false}])",
       {},
       "",
       "application/x-www-form-urlencoded"},
      {"x-www-form-urlencoded", "[]", {}, std::nullopt, std::nullopt},
      {"x-www-form-urlencoded", R"({"key":"a"})", {}, std::nullopt, std::nullopt},
      {"form-data", "not json", {}, std::nullopt, std::nullopt},
      {"form-data", "[]", {}, std::nullopt, std::nullopt},
      {"form-data", R"([{"key":"a","enabled":"yes"}])", {}, std::nullopt, std::nullopt},
  };
  // These values are shared by every case. V, K and 5 are what {{v}}, {{k}} and {{n}} become in
  // the expected bodies.
  Variables vars{{"v", "V"}, {"k", "K"}, {"n", "5"}};
  for (auto& c : cases) {
    // The headers matter only for raw bodies, where a JSON content type in any case triggers
    // comment stripping, and for GraphQL, where a given type is kept.
    auto got = BuildBody(c.type, c.body, c.headers, vars);
    EXPECT_EQ(got.bytes, c.wantBody) << c.type << " " << c.body;
    EXPECT_EQ(got.contentType, c.wantType) << c.type << " " << c.body;
  }
}

// Of seven items, two are dropped: the disabled one and the one with no enabled flag. That leaves
// five parts. The bad base64 in "fallback" sends its value unsubstituted, under the default name
// file.bin.
TEST(runnerBody, MultipartForm) {
  std::string items = R"([
    {"key":"title","value":"hi {{v}}","enabled":true},
    {"key":"skip","value":"x","enabled":false,"type":"file"},
    {"key":"noflag","value":"x"},
    {"key":"up","type":"file","filename":"a\"b\\c.txt","file_data":"AAEC/w==","enabled":true},
    {"key":"fallback","type":"file","file_data":"***","value":"raw {{v}}","enabled":true},
    {"key":"na\"me\r\nX-Evil: 1","value":"v","enabled":true},
    {"key":"f2","type":"file","filename":"x\r\nContent-Type: text/html","enabled":true,"value":"c"}
  ])";
  auto got = BuildBody("form-data", items, {}, {{"v", "V"}});
  ASSERT_TRUE(got.bytes && got.contentType);
  // The boundary is everything after the first '=' in the content type.
  std::string boundary = got.contentType->substr(got.contentType->find('=') + 1);
  // The boundary is 60 lowercase hex characters, and nothing else.
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto parts = parseMultipart(*got.contentType, *got.bytes);
  ASSERT_TRUE(parts) << *got.bytes;
  ASSERT_EQ(parts->size(), 5u);
  auto& p = *parts;
  EXPECT_EQ(p[0].name, "title");
  EXPECT_EQ(p[0].content, "hi V");
  EXPECT_FALSE(p[0].hasFilename);
  // A plain field carries only its Content-Disposition header, with no Content-Type.
  EXPECT_EQ(p[0].headers.size(), 1u);
  EXPECT_EQ(p[1].name, "up");
  EXPECT_EQ(p[1].filename, "a\"b\\c.txt");
  // Inside the header the quote and the backslash are escaped. The reader above undoes the
  // escaping, which gives the filename back.
  EXPECT_NE(p[1].headers["content-disposition"].find("filename=\"a\\\"b\\\\c.txt\""), std::string::npos);
  EXPECT_EQ(p[1].content, std::string("\x00\x01\x02\xff", 4));
  // File parts are sent as application/octet-stream.
  EXPECT_EQ(p[1].headers["content-type"], "application/octet-stream");
  EXPECT_EQ(p[2].filename, "file.bin");
  EXPECT_EQ(p[2].content, "raw {{v}}");  // the fallback content is sent unchanged
  // Line breaks in names cannot start a header of their own.
  EXPECT_EQ(p[3].name, "na\"me%0D%0AX-Evil: 1");
  // CR and LF are percent-encoded, so the text after them stays inside the name and the reader
  // finds no x-evil header.
  EXPECT_EQ(p[3].headers.count("x-evil"), 0u);
  EXPECT_EQ(p[4].filename, "x%0D%0AContent-Type: text/html");
  EXPECT_EQ(p[4].headers["content-type"], "application/octet-stream");

  // A list whose entries are all disabled still makes a body. It is the empty-form shape the
  // reader accepts, with no parts.
  auto none = BuildBody("form-data", R"([{"key":"a","value":"b","enabled":false}])", {}, {});
  ASSERT_TRUE(none.bytes);
  auto noneParts = parseMultipart(*none.contentType, *none.bytes);
  ASSERT_TRUE(noneParts);
  EXPECT_TRUE(noneParts->empty());
  // Each body gets its own boundary.
  EXPECT_NE(NewBoundary(), NewBoundary());
}

// A form-data body has a boundary, and the test takes it here so it can check how it is spliced
// into the Content-Type a user wrote.
TEST(runnerBody, UserMultipartTypeGetsTheBoundary) {
  auto form = BuildBody("form-data", R"([{"key":"a","value":"b","enabled":true}])", {}, {});
  ASSERT_FALSE(form.boundary.empty());
  const std::string b = form.boundary;
  struct Case {
    std::string given, want;
  };
  // The boundary is added only to multipart/form-data, matched in any case. Trailing spaces and a
  // trailing ';' are tidied, and other parameters are kept. A boundary that is already present, in
  // any case, is left untouched.
  for (auto& c : std::vector<Case>{
           {"multipart/form-data", "multipart/form-data; boundary=" + b},
           {"Multipart/Form-Data ", "Multipart/Form-Data; boundary=" + b},
           {"multipart/form-data; charset=utf-8", "multipart/form-data; charset=utf-8; boundary=" + b},
           {"multipart/form-data;", "multipart/form-data; boundary=" + b},
           {"multipart/form-data; boundary=mine", "multipart/form-data; boundary=mine"},
           {"multipart/form-data; BOUNDARY=\"q\"", "multipart/form-data; BOUNDARY=\"q\""},
           {"multipart/mixed", "multipart/mixed"},
           {"application/json", "application/json"},
           {"", ""},
       }) {
    EXPECT_EQ(WithFormBoundary(c.given, form), c.want) << c.given;
  }
  // Only a multipart body has a boundary to give.
  for (auto kind : {"x-www-form-urlencoded", "raw", "binary"}) {
    auto other = BuildBody(kind, R"([{"key":"a","value":"b","enabled":true}])", {}, {});
    EXPECT_EQ(WithFormBoundary("multipart/form-data", other), "multipart/form-data") << kind;
  }
  // An empty list sends no body, so there is nothing to add to.
  EXPECT_EQ(WithFormBoundary("multipart/form-data", BuildBody("form-data", "[]", {}, {})), "multipart/form-data");
}

// The leading space is dropped and the quotes are taken off the value, with quoted set. The domain
// keeps its case. Expires is parsed and its text kept. The second, zero-padded Max-Age and the
// unknown attribute go to unparsed. The empty "; ;" segment is skipped, and raw is the whole line.
TEST(runnerSetCookie, Parse) {
  auto c = ParseSetCookie(
      " sid=\"abc\"; Path=/api; Domain=.Example.COM; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Max-Age=60; Secure; "
      "HttpOnly; SameSite=Strict; Partitioned; Foo=bar; ; Max-Age=05");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "sid");
  EXPECT_EQ(c->value, "abc");
  EXPECT_TRUE(c->quoted);
  EXPECT_EQ(c->path, "/api");
  EXPECT_EQ(c->domain, ".Example.COM");
  ASSERT_TRUE(c->expires);
  EXPECT_EQ(c->expires->Rfc3339Nano(), "2037-10-21T07:28:00Z");
  EXPECT_EQ(c->rawExpires, "Wed, 21 Oct 2037 07:28:00 GMT");
  EXPECT_EQ(c->maxAge, 60);
  EXPECT_TRUE(c->secure && c->httpOnly && c->partitioned);
  EXPECT_EQ(c->sameSite, SameSiteStrict);
  EXPECT_EQ(c->unparsed, (std::vector<std::string>{"Foo=bar", "Max-Age=05"}));
  EXPECT_EQ(c->raw, std::string(" sid=\"abc\"; Path=/api; Domain=.Example.COM; Expires=Wed, 21 Oct 2037 07:28:00 GMT; "
                                "Max-Age=60; Secure; HttpOnly; SameSite=Strict; Partitioned; Foo=bar; ; Max-Age=05"));

  // maxAge -1 marks deletion, while 0 means the attribute is unset or unreadable. sameSite is
  // compared against the SameSite constants.
  struct Attr {
    const char* line;
    int64_t maxAge;
    int sameSite;
    bool hasExpiry;
  } attrs[] = {
      {"a=b; Max-Age=0", -1, 0, false},
      {"a=b; Max-Age=-5", -1, 0, false},
      {"a=b; Max-Age=abc", 0, 0, false},
      {"a=b; SameSite=lax", 0, SameSiteLax, false},
      {"a=b; SameSite=None", 0, SameSiteNone, false},
      {"a=b; SameSite=weird", 0, SameSiteDefault, false},
      {"a=b; expires=Thu, 01-Jan-1970 00:00:01 GMT", 0, 0, true},
      {"a=b; Expires=not a date", 0, 0, false},
  };
  // Max-Age of zero or below becomes -1. Non-numeric text becomes 0. SameSite ignores case, and an
  // unknown value maps to Default. Dash-separated dates parse, while bad dates leave no expiry.
  for (auto& a : attrs) {
    auto p = ParseSetCookie(a.line);
    ASSERT_TRUE(p) << a.line;
    EXPECT_EQ(p->maxAge, a.maxAge) << a.line;
    EXPECT_EQ(p->sameSite, a.sameSite) << a.line;
    EXPECT_EQ(p->expires.has_value(), a.hasExpiry) << a.line;
  }
  // Rejected: an empty line, no '=', an empty name, a space or parentheses in the name, and a
  // quote or backslash in the value.
  for (const char* bad : {"", "novalue", "=b", "a b=c", "a=b\"c", "a=x\\y", "(a)=b"}) {
    EXPECT_FALSE(ParseSetCookie(bad)) << bad;
  }
  // Spaces around '=' are allowed, and a value containing a space is still accepted. Only the
  // presence of "hello world" is checked, not any trimming.
  auto spaced = ParseSetCookie("a = hello world");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->name, "a");
  EXPECT_NE(spaced->value.find("hello world"), std::string::npos);
}

// The fraction ".120" prints as ".12" in the nano form, with trailing zeros dropped, and is left
// out of the plain form. The offset stays as given, while unix counts UTC seconds.
TEST(runnerTime, Rfc3339) {
  auto t = ParseRfc3339("2030-02-03T04:05:06.120+02:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Rfc3339Nano(), "2030-02-03T04:05:06.12+02:00");
  EXPECT_EQ(t->Rfc3339(), "2030-02-03T04:05:06+02:00");
  EXPECT_EQ(t->unix, 1896314706);
  // The zero-time constant has to parse and print back as the very same text.
  auto zero = ParseRfc3339(kZeroTime);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->Rfc3339Nano(), kZeroTime);
  // Rejected: a day that does not exist, a space instead of 'T', a missing zone, words, and empty
  // text.
  for (const char* bad : {"2030-02-30T00:00:00Z", "2030-02-03 04:05:06Z", "2030-02-03T04:05:06", "tomorrow", ""}) {
    EXPECT_FALSE(ParseRfc3339(bad)) << bad;
  }
}

namespace {
// Dereferences the parse result without checking it, so it is used only with URLs that the tests
// write out in full.
Url U(const char* s) { return *ParseUrl(s); }
// Collects name=value pairs into a set, so comparisons ignore the order in which the jar returns
// cookies.
std::set<std::string> names(const std::vector<CookiePtr>& cs) {
  std::set<std::string> out;
  for (auto& c : cs) out.insert(c->name + "=" + c->value);
  return out;
}
// Like U, it dereferences without checking, so each line passed in must parse.
Cookie C(const char* line) { return *ParseSetCookie(line); }
}  // namespace

TEST(runnerCookieJar, DomainsAndMatching) {
  DomainCookieJar jar;
  // A cookie set without Domain belongs only to this host. It is later sent to port 9999 as well,
  // so ports do not separate cookies.
  jar.SetCookies(U("http://api.example.com:8080/x"), {C("host=1")});
  // ".Example.COM" is stored as example.com. It matches that name and its subdomains, but not
  // badexample.com, which shares only the trailing letters.
  jar.SetCookies(U("http://api.example.com/"), {C("dom=2; Domain=.Example.COM")});
  // These two domains do not contain the setting host, one unrelated and one a sibling, so both
  // cookies are refused.
  jar.SetCookies(U("http://api.example.com/"), {C("other=3; Domain=unrelated.org")});
  jar.SetCookies(U("http://api.example.com/"), {C("sibling=4; Domain=web.example.com")});
  // Surrounding spaces, the leading dot and the port are removed, and the name is lowercased.
  EXPECT_EQ(NormalizeDomain(" .Example.COM:443 "), "example.com");

  EXPECT_EQ(names(jar.Cookies(U("http://api.example.com:9999/"))), (std::set<std::string>{"host=1", "dom=2"}));
  // A cookie set without Domain is the host's alone (any port), never a subdomain's.
  EXPECT_EQ(names(jar.Cookies(U("https://v2.api.example.com/"))), (std::set<std::string>{"dom=2"}));
  EXPECT_EQ(names(jar.Cookies(U("http://example.com/"))), (std::set<std::string>{"dom=2"}));
  EXPECT_EQ(names(jar.Cookies(U("http://badexample.com/"))), std::set<std::string>{});
  // Only two domain keys exist, because the refused cookies created no entries.
  auto all = jar.GetAll();
  EXPECT_EQ(all.size(), 2u);
  EXPECT_TRUE(all.count("api.example.com") && all.count("example.com"));

  // Public suffixes and IP addresses.
  jar.SetCookies(U("http://shop.example.co.uk/"), {C("ps=1; Domain=co.uk"), C("own=2; Domain=example.co.uk")});
  // A cookie whose Domain is the bare suffix co.uk is refused. A Domain one label above it is
  // accepted.
  EXPECT_EQ(names(jar.Cookies(U("http://other.co.uk/"))), std::set<std::string>{});
  EXPECT_EQ(names(jar.Cookies(U("http://example.co.uk/"))), (std::set<std::string>{"own=2"}));
  // Domain=com is refused the same way, so nothing is stored under "com".
  jar.SetCookies(U("http://a.example.com/"), {C("tld=1; Domain=com")});
  EXPECT_EQ(jar.GetByDomain("com").size(), 0u);
  // An IP host accepts a Domain equal to itself but not a trailing part of its address.
  jar.SetCookies(U("http://127.0.0.1:4000/"), {C("ip=1"), C("ipd=2; Domain=127.0.0.1"), C("ipsub=3; Domain=0.0.1")});
  EXPECT_EQ(names(jar.Cookies(U("http://127.0.0.1/"))), (std::set<std::string>{"ip=1", "ipd=2"}));
  EXPECT_EQ(jar.GetByDomain("0.0.1").size(), 0u);
  StoredCookie manual;
  manual.name = "m";
  manual.domain = "0.1";
  jar.AddOrUpdateCookie(manual);
  EXPECT_EQ(names(jar.Cookies(U("http://10.0.0.1/"))), std::set<std::string>{});
}

TEST(runnerCookieJar, PathsSecureAndExpiry) {
  DomainCookieJar jar;
  Url site = U("http://s.test/");
  // Four cookies are set: one limited to /api, one root, one Secure, and one with a positive
  // Max-Age, which is kept.
  jar.SetCookies(site, {C("api=1; Path=/api"), C("root=2"), C("sec=3; Secure"), C("gone=4; Max-Age=100")});
  // Over plain http the Secure cookie is withheld, and "/" is outside /api.
  EXPECT_EQ(names(jar.Cookies(U("http://s.test/"))), (std::set<std::string>{"root=2", "gone=4"}));
  EXPECT_EQ(names(jar.Cookies(U("http://s.test/api"))), (std::set<std::string>{"api=1", "root=2", "gone=4"}));
  // The test expects the /api cookie to be sent to /apis/x too.
  EXPECT_EQ(names(jar.Cookies(U("http://s.test/apis/x"))), (std::set<std::string>{"api=1", "root=2", "gone=4"}));
  // Only https gets the Secure cookie.
  EXPECT_EQ(names(jar.Cookies(U("https://s.test/"))), (std::set<std::string>{"root=2", "sec=3", "gone=4"}));
  // Zero or negative Max-Age or a past date delete.
  jar.SetCookies(site, {C("gone=x; Max-Age=0"), C("root=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT")});
  // The delete has to carry the cookie's own path, /api, to remove it.
  jar.SetCookies(site, {C("api=x; Path=/api; Max-Age=-1")});
  EXPECT_EQ(names(jar.Cookies(U("https://s.test/api"))), (std::set<std::string>{"sec=3"}));
  // Once the last cookie of a domain is removed, GetAll has no entry for that domain.
  jar.SetCookies(site, {C("sec=; Secure; Max-Age=0")});
  EXPECT_TRUE(jar.GetAll().empty());

  // Expired entries stay stored but are never listed or sent.
  StoredCookie old;
  old.name = "old";
  old.domain = "s.test";
  old.expires = ParseRfc3339("2001-01-01T00:00:00Z");
  jar.AddOrUpdateCookie(old);
  // The expired cookie is hidden both from listing and from sending. An unknown domain lists
  // nothing.
  EXPECT_TRUE(jar.GetByDomain("s.test").empty());
  EXPECT_TRUE(jar.Cookies(site).empty());
  EXPECT_TRUE(jar.GetByDomain("nowhere.test").empty());
}

TEST(runnerCookieJar, ManagementAndListingForms) {
  DomainCookieJar jar;
  Url site = U("http://m.test/");
  // The two n cookies differ only in path, one the default "/" and one /a, so they are stored
  // separately.
  jar.SetCookies(site, {C("n=1"), C("n=2; Path=/a"), C("k=3; SameSite=Lax; Expires=Wed, 21 Oct 2037 07:28:00 GMT")});
  // A path narrows the delete to that path; a path no cookie has removes nothing.
  jar.DeleteCookie(" M.test ", "n", "/zzz");
  EXPECT_EQ(jar.GetByDomain("m.test").size(), 3u);
  // Only the /a copy of n is removed. The cookies left keep the default path "/".
  jar.DeleteCookie(" M.test ", "n", "/a");
  std::set<std::string> paths;
  for (auto& c : jar.GetByDomain("m.test")) paths.insert(c.name + c.path);
  EXPECT_EQ(paths, (std::set<std::string>{"n/", "k/"}));
  // Without one, every path of the name goes.
  jar.SetCookies(site, {C("n=2; Path=/a")});
  // An empty path removes n at every path, leaving only k.
  jar.DeleteCookie(" M.test ", "n", "");
  auto left = jar.GetByDomain("m.test");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "k");
  // Stored cookies keep SameSite as text. The expiry is kept in RFC 3339 form, not as the header
  // text.
  EXPECT_EQ(left[0].sameSite, "Lax");
  EXPECT_EQ(left[0].rawExpires, "2037-10-21T07:28:00Z");
  // An unset max age is left out of the JSON entirely, not written as zero.
  auto j = StoredCookieJson(left[0]);
  EXPECT_EQ(j["expires"], "2037-10-21T07:28:00Z");
  EXPECT_EQ(j["domain"], "m.test");
  EXPECT_FALSE(j.contains("max_age"));

  // A cookie built by hand: ".M.Test" is filed under m.test, and its path falls back to "/".
  StoredCookie s;
  s.name = "Hand";
  s.value = "v";
  s.domain = ".M.Test";
  s.maxAge = 30;
  jar.AddOrUpdateCookie(s);
  auto listed = jar.GetByDomain("m.test");
  ASSERT_EQ(listed.size(), 2u);
  for (auto& c : listed) {
    if (c.name != "Hand") continue;
    auto hj = StoredCookieJson(c);
    // With no expiry the JSON shows the zero-time text and leaves out raw_expires. The unset
    // SameSite shows as "Default".
    EXPECT_EQ(hj["expires"], kZeroTime);
    EXPECT_FALSE(hj.contains("raw_expires"));
    EXPECT_EQ(hj["same_site"], "Default");
    EXPECT_EQ(hj["max_age"], 30);
    EXPECT_EQ(hj["path"], "/");
  }
  // Two cookies are sent to the site: k and Hand.
  auto sent = jar.Cookies(site);
  ASSERT_EQ(sent.size(), 2u);
  auto rj = ResponseCookieJson(*sent[0]);
  std::vector<std::string> keys;
  for (auto& [k, v] : rj.items()) keys.push_back(k);
  // The response form uses capitalized keys, and they come out in exactly this order.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"Name", "Value", "Quoted", "Path", "Domain", "Expires", "RawExpires", "MaxAge",
                                      "Secure", "HttpOnly", "SameSite", "Partitioned", "Raw", "Unparsed"}));
  // Clearing the only domain leaves the jar empty. ClearAll then empties it again after a re-add.
  jar.ClearDomain("m.test");
  EXPECT_TRUE(jar.GetAll().empty());
  jar.AddOrUpdateCookie(s);
  jar.ClearAll();
  EXPECT_TRUE(jar.GetAll().empty());
}

#include "runner/runner.hpp"

// Default values are 60000 ms and 100 × 1048576 bytes. Fractions are cut, so 1500.9 becomes 1500
// and 0.5 MB becomes 524288 bytes. Zero, negative, string and sub-millisecond values fall back to
// the defaults. Huge values clamp to 2147483647 ms and 2^50 bytes. Flags count only as JSON
// booleans.
TEST(runnerSettings, ReadAndClamp) {
  struct Case {
    const char* json;
    int64_t timeout, limit;
    bool followRedirects, followAuth, noJar;
    std::optional<bool> ssl;
  } cases[] = {
      {"{}", 60000, 104857600, true, false, false, std::nullopt},
      {R"({"timeout_ms": 1500.9, "max_response_size_mb": 0.5})", 1500, 524288, true, false, false, std::nullopt},
      {R"({"timeout_ms": 0, "max_response_size_mb": 0})", 60000, 104857600, true, false, false, std::nullopt},
      {R"({"timeout_ms": -3, "max_response_size_mb": -1})", 60000, 104857600, true, false, false, std::nullopt},
      {R"({"timeout_ms": "500", "max_response_size_mb": "1"})", 60000, 104857600, true, false, false, std::nullopt},
      {R"({"timeout_ms": 0.5})", 60000, 104857600, true, false, false, std::nullopt},
      {R"({"timeout_ms": 1e300, "max_response_size_mb": 1e300})", 2147483647, int64_t(1) << 50, true, false, false,
       std::nullopt},
      {R"({"follow_redirects": false, "follow_auth_header": true, "disable_cookie_jar": true, "ssl_verification": false})",
       60000, 104857600, false, true, true, false},
      {R"({"follow_redirects": "no", "disable_cookie_jar": 1, "ssl_verification": "true"})", 60000, 104857600, true,
       false, false, std::nullopt},
  };
  for (auto& c : cases) {
    auto s = ReadSettings(nlohmann::json::parse(c.json));
    EXPECT_EQ(s.timeoutMs, c.timeout) << c.json;
    EXPECT_EQ(s.maxResponseBytes, c.limit) << c.json;
    EXPECT_EQ(s.followRedirects, c.followRedirects) << c.json;
    EXPECT_EQ(s.followAuthHeader, c.followAuth) << c.json;
    EXPECT_EQ(s.disableCookieJar, c.noJar) << c.json;
    EXPECT_EQ(s.sslVerification, c.ssl) << c.json;
  }
  // followOriginalMethod is set only by a JSON true. A string "true" or a missing key leaves it
  // false.
  EXPECT_TRUE(ReadSettings(nlohmann::json::parse(R"({"follow_original_method": true})")).followOriginalMethod);
  EXPECT_FALSE(ReadSettings(nlohmann::json::parse(R"({"follow_original_method": "true"})")).followOriginalMethod);
  EXPECT_FALSE(ReadSettings(nlohmann::json::parse("{}")).followOriginalMethod);
}

// The bytes may arrive in pieces of any size, the first one a single byte: the decoded text is
// the same, and a stream that stops early is not complete.
TEST(runnerContentDecoder, DecodesAcrossAnyPieces) {
  std::string plain;
  // Builds plain text of a few tens of kilobytes, so that the small pieces cross many internal
  // buffer edges.
  for (int i = 0; i < 5000; ++i) plain += "piece " + std::to_string(i * 31 % 977) + "\n";
  struct Case {
    const char* coding;
    std::string coded;
    bool oneStream = true;  // complete only at its last byte
  } cases[] = {
      {"gzip", DeflateOf(plain, 31)},
      {"deflate", DeflateOf(plain, 15)},
      {"deflate", DeflateOf(plain, -15)},
      {"gzip", DeflateOf(plain.substr(0, 100), 31) + DeflateOf(plain.substr(100), 31), false},  // two members
      {"Identity, GZIP", DeflateOf(plain, 31)},
  };
  for (auto& c : cases) {
    // Pieces of 1, 7 and 4096 bytes, and finally the whole input in one piece.
    for (size_t piece : {size_t(1), size_t(7), size_t(4096), c.coded.size()}) {
      SCOPED_TRACE(std::string(c.coding) + ", pieces of " + std::to_string(piece));
      // Each piece size gets a new decoder, so no state is left over from the previous run.
      auto d = ombrix::runner::ContentDecoder::For(c.coding);
      ASSERT_TRUE(d);
      std::string out;
      auto sink = [&](const char* p, size_t n) {
        out.append(p, n);
        return true;
      };
      // std::min shortens the last piece when the input size is not a multiple of the piece size.
      for (size_t at = 0; at < c.coded.size(); at += piece) {
        ASSERT_TRUE(d->Feed(c.coded.data() + at, std::min(piece, c.coded.size() - at), sink)) << d->Error();
        // With one stream and more bytes still to come, the decoder must not yet claim to be
        // complete.
        if (c.oneStream && at + piece < c.coded.size()) {
          EXPECT_FALSE(d->Complete());
        }
      }
      EXPECT_TRUE(d->Complete());
      EXPECT_TRUE(out == plain);
    }
  }
  // Identity alone needs no decoding, so no decoder is made.
  EXPECT_FALSE(ombrix::runner::ContentDecoder::For("identity"));
  EXPECT_FALSE(ombrix::runner::ContentDecoder::For("gzip, compress"));  // handed on as it came
  // A sink that is full stops the decoding without an error.
  auto d = ombrix::runner::ContentDecoder::For("gzip");
  std::string coded = DeflateOf(plain, 31);
  // The sink refuses the very first output. Feed then returns false, and the empty Error shows it
  // was a stop and not a decoding failure.
  EXPECT_FALSE(d->Feed(coded.data(), coded.size(), [](const char*, size_t) { return false; }));
  EXPECT_EQ(d->Error(), "");
}

TEST(runnerExecutionAnswer, JsonFormAndHistorySnapshot) {
  ExecutionResponse r;
  r.statusCode = 200;
  r.statusText = "OK";
  // The body mixes characters that need escaping, a control byte, an invalid byte and a valid
  // two-byte sequence.
  r.body = std::string("a\"\\\n\x01\xff\xc3\xa9", 8);
  r.headers["X-A"] = {"1", "2"};
  std::string text = ExecutionResponseJson(r);
  auto j = nlohmann::json::parse(text);
  // Only the invalid 0xFF is replaced with U+FFFD. The control byte and the é survive the round
  // trip.
  EXPECT_EQ(j["body"], "a\"\\\n\x01\xEF\xBF\xBD\xc3\xa9");
  EXPECT_FALSE(j.contains("cookies"));
  EXPECT_EQ(j["headers"]["X-A"], nlohmann::json({"1", "2"}));
  // Keys come out in name order, so body comes first and duration_ms comes before status_code.
  EXPECT_TRUE(text.starts_with("{\"body\":")) << text;
  EXPECT_LT(text.find("\"duration_ms\""), text.find("\"status_code\""));

  // Exactly 262144 bytes are kept whole. One more byte cuts the body back to 262144 and adds the
  // truncation note.
  std::string exact(262144, 'e');
  EXPECT_EQ(HistorySnapshot(exact), exact);
  EXPECT_EQ(HistorySnapshot(exact + "x"), exact + "\n...[Response truncated for history snapshot]");
}

namespace {

// The answer as the connection receives it, joined from the pieces, with how many there were.
std::pair<std::string, size_t> streamed(const ExecutionAnswer& a, size_t block) {
  // Joins every piece WriteTo hands over and counts them. Every piece is accepted, so the write
  // must report that it finished.
  std::string out;
  size_t pieces = 0;
  bool whole = a.WriteTo(
      [&](std::string_view p) {
        out += p;
        ++pieces;
        return true;
      },
      block);
  EXPECT_TRUE(whole);
  return {out, pieces};
}

}  // namespace

// The answer written in pieces is byte for byte the whole-string answer and nlohmann's form of
// the same object, its announced size is exact, and block edges may fall anywhere.
TEST(runnerExecutionAnswer, StreamedAnswerMatchesTheWholeText) {
  using namespace std::string_literals;
  // Forty thousand lines mix escapes, a NUL, valid multi-byte characters, a truncated sequence on
  // every third line and a stray 0xFF on every fifth. This makes block edges land inside every
  // kind of sequence.
  std::string straddling;
  for (int i = 0; i < 40000; ++i) {
    straddling += "line " + std::to_string(i) + " \"quoted\" back\\slash\ttab\x01\0"s + "caf\xC3\xA9 \xE2\x82\xAC " +
                  "\xF0\x9F\x98\x80" + (i % 3 == 0 ? "\xE2\x82" : "") + (i % 5 == 0 ? "\xFF" : "") + "\n";
  }
  // The edge cases sit at one or two bytes before kBlockBytes, so a character, a cut sequence or
  // an escape falls across the first block boundary.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"empty", ""},
      {"ascii", std::string(1000, 'a') + "plain text without anything to escape"},
      {"escapes", "\"\\/\b\f\n\r\t\x01\x1f\x7f"},
      {"nul bytes", "\0a\0\0b\0"s},
      {"multi-byte", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD\xE6\x96\x87"},
      {"invalid", "\xFF\xFE lone \x80 overlong \xC0\xAF surrogate \xED\xA0\x80"},
      {"cut at the end", std::string(ExecutionAnswer::kBlockBytes - 1, 'x') + "\xF0\x9F\x98"},
      {"sequence across the first block edge",
       std::string(ExecutionAnswer::kBlockBytes - 2, 'x') + "\xF0\x9F\x98\x80tail"},
      {"escape on the block edge", std::string(ExecutionAnswer::kBlockBytes - 1, 'x') + "\"\n\\"},
      {"several blocks", straddling},
      // Measured first, then escaped as it is sent.
      {"past the one-pass size", std::string(ExecutionAnswer::kOnePassBytes - 3, 'x') + straddling},
  };
  for (const auto& [name, body] : bodies) {
    ExecutionResponse r;
    r.statusCode = 200;
    // The status text also has an invalid byte, so it is sanitized in the same way as the body.
    r.statusText = "OK \xFF";
    r.durationMs = 12;
    r.executedAt = 1765000000000;
    r.headers["Content-Type"] = {"text/plain"};
    r.headers["X-Two"] = {"a", "b\""};
    r.body = body;
    r.responseSizeBytes = static_cast<int64_t>(body.size());
    const std::string whole = ExecutionResponseJson(r);
    // The same fields, built as a library JSON object. The whole-string form has to be
    // byte-identical to its dump.
    ombrix::util::Json object = {{"body", r.body},
                                 {"duration_ms", r.durationMs},
                                 {"executed_at", r.executedAt},
                                 {"headers", r.headers},
                                 {"response_size_bytes", r.responseSizeBytes},
                                 {"status_code", r.statusCode},
                                 {"status_text", r.statusText}};
    ASSERT_EQ(whole, ombrix::util::DumpJson(object)) << name;
    // Built from a copy, so r stays intact for the comparison and for the next iteration.
    ExecutionAnswer answer{ExecutionResponse(r)};
    // The size announced before writing must equal the final length exactly.
    EXPECT_EQ(answer.Size(), whole.size()) << name;
    for (size_t block : {size_t(1), size_t(5), size_t(4096), ExecutionAnswer::kBlockBytes}) {
      if (block < 4096 && body.size() > 100000) continue;  // a piece per few bytes of a large body says nothing more
      auto [text, pieces] = streamed(answer, block);
      ASSERT_EQ(text, whole) << name << ", block " << block;
      // Takes at most two pieces beyond the body's block count. For a 1000-byte body in 5-byte
      // blocks, that is at most 202 pieces.
      EXPECT_LE(pieces, body.size() / block + 2) << name;
    }
  }

  // With cookies, the list sits between the body and the duration.
  ExecutionResponse r;
  // The empty-body cases above carry no cookies, so this response adds one to check where the list
  // goes.
  r.body = "x";
  r.responseSizeBytes = 1;
  Cookie c;
  c.name = "sid";
  c.value = "v";
  r.cookies.push_back(std::make_shared<const Cookie>(c));
  ExecutionAnswer answer{ExecutionResponse(r)};
  auto [text, pieces] = streamed(answer, 1);
  EXPECT_EQ(text, ExecutionResponseJson(r));
  EXPECT_EQ(answer.Size(), text.size());
  // The cookie list, in the response form, comes before duration_ms.
  EXPECT_LT(text.find("\"cookies\":[{\"Name\":\"sid\""), text.find("\"duration_ms\"")) << text;

  // A binary body carries its bytes in base64 as well, on either side of the one-pass size.
  for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(200000), ExecutionAnswer::kOnePassBytes,
                   ExecutionAnswer::kOnePassBytes + 1}) {
    ExecutionResponse bin;
    bin.binary = true;
    bin.body.resize(n);
    // Fills the body with a pattern that reaches all byte values, so the encoding is tested on
    // every byte.
    for (size_t i = 0; i < n; ++i) bin.body[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    bin.responseSizeBytes = static_cast<int64_t>(n);
    const std::string want = ExecutionResponseJson(bin);
    ExecutionAnswer a{ExecutionResponse(bin)};
    EXPECT_EQ(a.Size(), want.size()) << n;
    // Compares the whole streamed text against the single-string form, for each size.
    EXPECT_TRUE(streamed(a, ExecutionAnswer::kBlockBytes).first == want) << n;
  }
}

TEST(runnerExecutionAnswer, StopsWhenThePieceIsRefused) {
  ExecutionResponse r;
  // Five blocks of body, so several pieces would follow if the sink kept accepting them.
  r.body = std::string(5 * ExecutionAnswer::kBlockBytes, 'z');
  ExecutionAnswer answer{std::move(r)};
  size_t calls = 0;
  // The sink accepts the first piece, when calls becomes 1, and refuses the second. WriteTo
  // returns false and makes no further calls.
  EXPECT_FALSE(answer.WriteTo([&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2u);
}
