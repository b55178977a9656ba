/*
 * Reads a response's Content-Type to decide how its body can be shown as text. CharsetOf pulls out
 * the charset parameter, and ConvertToUtf8 uses it to re-encode the body through iconv. isTextType
 * treats a declared charset or a known textual media type as text, so IsBinaryAnswer only scans
 * the bytes of the remaining types, looking for a NUL byte or invalid UTF-8.
 */
#include "runner/answer_text.hpp"

#include <iconv.h>

#include <cerrno>

#include "util/text.hpp"

namespace ombrix::runner {

namespace {

// The media type is what comes before the first parameter, trimmed and lower-cased: " Text/HTML ;
// charset=x" gives "text/html". With no ';', find returns npos and substr keeps the whole value.
std::string mediaTypeOf(std::string_view contentType) {
  return util::ToLower(util::Trim(contentType.substr(0, contentType.find(';')), util::kBlank));
}

bool isTextType(std::string_view contentType) {
  // A declared charset alone makes the body text, whatever the media type says.
  if (!CharsetOf(contentType).empty()) return true;
  std::string t = mediaTypeOf(contentType);
  if (t.starts_with("text/")) return true;
  for (std::string_view suffix : {"+json", "+xml", "+yaml"}) {
    if (t.ends_with(suffix)) return true;
  }
  static constexpr std::string_view kText[] = {
      "application/json",       "application/xml",          "application/javascript",
      "application/ecmascript", "application/x-javascript", "application/x-www-form-urlencoded",
      "application/graphql",    "application/yaml",         "application/x-yaml",
      "application/x-ndjson",   "application/ndjson",       "application/csv",
      "application/sql",        "application/toml",         "application/x-sh",
  };
  for (auto k : kText) {
    if (t == k) return true;
  }
  return false;
}

}  // namespace

std::string CharsetOf(std::string_view contentType) {
  size_t semi = contentType.find(';');
  while (semi != std::string_view::npos) {
    std::string_view rest = contentType.substr(semi + 1);
    size_t next = rest.find(';');
    std::string_view param = util::Trim(rest.substr(0, next), util::kBlank);
    size_t eq = param.find('=');
    if (eq != std::string_view::npos &&
        util::EqualsIgnoreCase(util::Trim(param.substr(0, eq), util::kBlank), "charset")) {
      std::string_view v = util::Trim(param.substr(eq + 1), util::kBlank);
      // Only a value quoted at both ends loses its quotes; a lone quote stays.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return util::ToLower(v);
    }
    // next counts from rest, which starts one past semi, so the absolute position is semi + 1 +
    // next. In "a; b=1; charset=x", semi is 1 and next is 4, so the following ';' is at 6.
    semi = next == std::string_view::npos ? next : semi + 1 + next;
  }
  return "";
}

std::optional<std::string> ConvertToUtf8(std::string_view body, std::string_view contentType) {
  std::string cs = CharsetOf(contentType);
  if (cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii" || cs == "ascii") return std::nullopt;
  iconv_t cd = iconv_open("UTF-8", cs.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // One and a half times the input plus a little is only a starting size; out still grows past it
  // when needed.
  out.reserve(body.size() + body.size() / 2 + 16);
  char* in = const_cast<char*>(body.data());
  size_t inLeft = body.size();
  char buf[16384];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    if (rc != static_cast<size_t>(-1)) continue;
    // E2BIG only means buf is full; its converted bytes were already appended, so the loop
    // continues with an empty buffer.
    if (errno == E2BIG) continue;
    // A byte that is not valid in the charset, or a character cut at the end.
    out += "\xEF\xBF\xBD";
    // One U+FFFD is written per skipped byte, and the reset clears any shift state so the next
    // call starts clean.
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* o = buf;
  size_t oLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &oLeft);  // a stateful charset's closing sequence
  out.append(buf, static_cast<size_t>(o - buf));
  iconv_close(cd);
  return out;
}

bool IsBinaryAnswer(std::string_view body, std::string_view contentType) {
  if (body.empty() || isTextType(contentType)) return false;
  auto* p = reinterpret_cast<const unsigned char*>(body.data());
  size_t left = body.size();
  while (left > 0) {
    // A NUL byte makes the body binary, even inside otherwise valid UTF-8.
    if (*p == 0) return true;
    size_t n = util::Utf8SequenceLength(p, left);
    // A zero sequence length ends the scan as binary.
    if (n == 0) return true;
    p += n;
    left -= n;
  }
  return false;
}

}  // namespace ombrix::runner
