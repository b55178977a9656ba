/*
 * Builds the bytes a request sends from a body kind and its stored text, substituting variables
 * through a Substitution. BuildBody dispatches on the kind. Form kinds read a JSON list of rows
 * and become multipart parts or url-encoded pairs. Binary decodes base64 held in a small JSON
 * object, GraphQL keeps its text but may unwrap a string-valued variables member, and raw text is
 * substituted and, when treated as JSON, stripped of comments. A multipart body carries a random
 * boundary that WithFormBoundary can later add to a user-written content type.
 */
#include "runner/body.hpp"

#include <openssl/rand.h>

#include <cctype>
#include <stdexcept>
#include <utility>
#include <vector>

#include "runner/url.hpp"
#include "util/json.hpp"
#include "util/codec.hpp"
#include "util/text.hpp"

namespace ombrix::runner {

namespace {

// One form row. Every field defaults to empty and disabled, so a null row in the list is kept but
// never sent.
struct FormItem {
  std::string key, value, type, filename, fileData;
  bool enabled = false;
};

// A JSON list of form rows; nullopt when the text is not such a list (a wrong member type included).
std::optional<std::vector<FormItem>> readFormItems(const std::string& body) {
  util::Json j = util::Json::parse(body, nullptr, false);
  // Parsing does not throw; a failure gives a discarded value. A JSON null reads as an empty list.
  if (j.is_discarded() || !(j.is_array() || j.is_null())) return std::nullopt;
  std::vector<FormItem> out;
  if (j.is_null()) return out;
  for (auto& el : j) {
    if (el.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!el.is_object()) return std::nullopt;
    FormItem it;
    // A missing or null member leaves the field empty; any other non-string value rejects the
    // whole list.
    auto text = [&](const char* k, std::string& dst) {
      auto f = el.find(k);
      if (f == el.end() || f->is_null()) return true;
      if (!f->is_string()) return false;
      dst = f->get<std::string>();
      return true;
    };
    if (!text("key", it.key) || !text("value", it.value) || !text("type", it.type) || !text("filename", it.filename) ||
        !text("file_data", it.fileData)) {
      return std::nullopt;
    }
    if (auto f = el.find("enabled"); f != el.end() && !f->is_null()) {
      if (!f->is_boolean()) return std::nullopt;
      it.enabled = f->get<bool>();
    }
    out.push_back(std::move(it));
  }
  return out;
}

// Names in part headers: quotes and backslashes take a backslash, line breaks are
// percent-encoded, so a name can neither end its quoted string nor the header line.
std::string quotePartName(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The end of the JSON string token that starts at i (a '"'), or npos.
size_t stringTokenEnd(std::string_view t, size_t i) {
  for (size_t j = i + 1; j < t.size(); ++j) {
    // A backslash skips the character after it, so an escaped quote does not close the string.
    if (t[j] == '\\') ++j;
    else if (t[j] == '"') return j + 1;
  }
  return std::string_view::npos;
}

// The end of the JSON value that starts at i, brackets inside strings not counted; npos when
// the text ends first. Only spans are looked for here: the parser judges what they hold.
size_t valueEnd(std::string_view t, size_t i) {
  if (i >= t.size()) return std::string_view::npos;
  if (t[i] == '"') return stringTokenEnd(t, i);
  if (t[i] == '{' || t[i] == '[') {
    size_t depth = 0;
    for (size_t j = i; j < t.size(); ++j) {
      char c = t[j];
      if (c == '"') {
        j = stringTokenEnd(t, j);
        if (j == std::string_view::npos) return j;
        // Steps back one so the loop's ++j lands just after the string.
        --j;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return j + 1;
      }
    }
    return std::string_view::npos;
  }
  // A scalar such as a number, true or null runs until a comma, a closer or a blank.
  size_t j = i;
  while (j < t.size() && t[j] != ',' && t[j] != '}' && t[j] != ']' && !std::isspace(static_cast<unsigned char>(t[j])))
    ++j;
  return j;
}

// Where the top-level member "variables" of a JSON object text holds a string: the string
// token's span (the last such member, as parsers read repeats). nullopt otherwise.
std::optional<std::pair<size_t, size_t>> variablesStringSpan(std::string_view t) {
  auto skip = [&](size_t i) {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    return i;
  };
  size_t i = skip(0);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  std::optional<std::pair<size_t, size_t>> found;
  i = skip(i + 1);
  while (i < t.size() && t[i] == '"') {
    size_t keyEnd = stringTokenEnd(t, i);
    if (keyEnd == std::string_view::npos) return std::nullopt;
    // The key token is parsed, so escaped spellings of "variables" still match.
    auto key = util::ParseJson(t.substr(i, keyEnd - i));
    i = skip(keyEnd);
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    i = skip(i + 1);
    size_t end = valueEnd(t, i);
    // end == i means an empty value, as when ':' is followed straight by ','.
    if (end == std::string_view::npos || end == i) return std::nullopt;
    if (key && key->is_string() && *key == "variables") {
      // A later non-string variables member clears an earlier string one, matching the last-wins
      // reading.
      found = t[i] == '"' ? std::optional(std::pair{i, end}) : std::nullopt;
    }
    i = skip(end);
    // Only one comma is skipped; anything but another key then ends the loop and must be the
    // closing brace.
    if (i < t.size() && t[i] == ',') i = skip(i + 1);
  }
  // The object must close with nothing but blanks after it, or no span is reported.
  if (i >= t.size() || t[i] != '}' || skip(i + 1) != t.size()) return std::nullopt;
  return found;
}

// A GraphQL body goes out as written, substituted. Variables kept as a text because they did
// not read as JSON before substitution (an unquoted {{n}}) go out as the object they make once
// substituted, as written: servers refuse variables given as a string.
std::string buildGraphql(const std::string& body, Substitution& sub) {
  std::string_view t = body;
  if (auto span = variablesStringSpan(t)) {
    auto token = util::ParseJson(t.substr(span->first, span->second - span->first));
    if (token && token->is_string()) {
      // With body {"query":"q","variables":"{\"id\":{{n}}}"} and n = 5, the token reads as
      // {"id":{{n}}}, substitutes to {"id":5} and parses as an object, so it replaces the quoted
      // token in the output.
      std::string text = sub(token->get_ref<const std::string&>());
      if (auto object = util::ParseJson(text); object && object->is_object()) {
        // Only the text around the span is substituted here; the inserted object was already
        // substituted once.
        return sub(t.substr(0, span->first)) + text + sub(t.substr(span->second));
      }
    }
  }
  // Otherwise the whole body, a string variables member included, is substituted as written.
  return sub(body);
}

BuiltBody buildMultipart(const std::string& body, Substitution& sub) {
  auto items = readFormItems(body);
  // An unreadable or empty list sends no body at all, not the raw text.
  if (!items || items->empty()) return {};
  std::string boundary = NewBoundary();
  std::string out;
  bool first = true;
  auto startPart = [&] {
    // Each part after the first starts with a CRLF before its delimiter, which ends the previous
    // part's content.
    out += first ? "--" : "\r\n--";
    out += boundary;
    out += "\r\n";
    first = false;
  };
  for (auto& it : *items) {
    if (!it.enabled || util::IsBlank(it.key)) continue;
    std::string name = sub(it.key);
    if (it.type == "file") {
      std::string filename = it.filename.empty() ? "file.bin" : it.filename;
      std::optional<std::string> data;
      // When file_data is empty or does not decode, the row's value is sent as the file's bytes,
      // unsubstituted; the filename is never substituted.
      if (!it.fileData.empty()) data = util::DecodeBase64(it.fileData);
      startPart();
      out += "Content-Disposition: form-data; name=\"" + quotePartName(name) + "\"; filename=\"" +
             quotePartName(filename) + "\"\r\n";
      out += "Content-Type: application/octet-stream\r\n\r\n";
      out += data ? *data : it.value;
    } else {
      startPart();
      out += "Content-Disposition: form-data; name=\"" + quotePartName(name) + "\"\r\n\r\n";
      out += sub(it.value);
    }
  }
  // With no enabled rows, the body is only this closing delimiter.
  out += "\r\n--" + boundary + "--\r\n";
  std::string type = "multipart/form-data; boundary=" + boundary;
  return {std::move(out), std::move(type), std::move(boundary)};
}

BuiltBody buildUrlEncoded(const std::string& body, Substitution& sub) {
  auto items = readFormItems(body);
  if (!items || items->empty()) return {};
  Values values;
  for (auto& it : *items) {
    if (!it.enabled || util::IsBlank(it.key)) continue;
    // A repeated key collects all its values in row order.
    values[sub(it.key)].push_back(sub(it.value));
  }
  return {EncodeValues(values), "application/x-www-form-urlencoded"};
}

BuiltBody buildBinary(const std::string& body, Substitution& sub) {
  if (body.empty()) return {};
  util::Json j = util::Json::parse(body, nullptr, false);
  std::string data, type;
  // Only a JSON object whose data and type members are strings or absent reads as a file; anything
  // else is sent as substituted text with no content type.
  bool readable = j.is_object();
  if (readable) {
    for (auto [key, dst] : {std::pair{"data", &data}, std::pair{"type", &type}}) {
      auto f = j.find(key);
      if (f == j.end() || f->is_null()) continue;
      if (!f->is_string()) {
        readable = false;
        break;
      }
      *dst = f->get<std::string>();
    }
  }
  if (!readable || data.empty()) return {sub(body), std::nullopt};
  // A data URL prefix such as "data:image/png;base64," is cut at the first comma before decoding.
  auto comma = data.find(',');
  auto decoded = util::DecodeBase64(comma == std::string::npos ? std::string_view(data)
                                                               : std::string_view(data).substr(comma + 1));
  // Data that does not decode sends the original text, unsubstituted.
  if (!decoded) return {body, std::nullopt};
  return {std::move(*decoded), type.empty() ? "application/octet-stream" : type};
}

bool postedJsonContentType(const std::map<std::string, std::string>& headers) {
  for (auto& [k, v] : headers) {
    // Only keys of length 12, the length of "content-type", are lowered and compared.
    if (k.size() != 12) continue;
    std::string lk = k, lv = v;
    for (auto& c : lk) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lk != "content-type") continue;
    for (auto& c : lv) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // This is a substring match, so "application/json; charset=utf-8" counts.
    if (lv.find("application/json") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string NewBoundary() {
  unsigned char raw[30];
  // A failed random source throws instead of using the unfilled buffer.
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("random source failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    // Two digits per byte, high nibble first: byte 0xA7 gives "a7".
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string StripJSONComments(std::string_view s) {
  enum { Outside, InString, Line, Block } state = Outside;
  std::string out;
  out.reserve(s.size());
  bool escaped = false;
  for (size_t i = 0; i < s.size();) {
    // Each step reads one UTF-8 sequence. An invalid byte (length 0) is written as U+FFFD and
    // advances by one byte.
    size_t len = util::Utf8SequenceLength(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
    std::string_view ch = len ? s.substr(i, len) : std::string_view("\xEF\xBF\xBD");
    size_t step = len ? len : 1;
    // c is set only for single-byte characters, so bytes of multi-byte sequences never match
    // quotes, slashes or newlines.
    char c = len == 1 ? s[i] : '\0';
    switch (state) {
      case Outside:
        if (c == '"') {
          state = InString;
          escaped = false;
          out += ch;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
          state = Line;
          step = 2;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
          state = Block;
          step = 2;
        } else {
          out += ch;
        }
        break;
      case InString:
        out += ch;
        // escaped covers just the one character after a backslash, so a doubled backslash does not
        // escape the closing quote.
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') state = Outside;
        break;
      case Line:
        if (c == '\n') {
          // A line comment keeps its newline, so lines stay in place; a line comment without one
          // drops the rest of the text.
          out += '\n';
          state = Outside;
        }
        break;
      case Block:
        // An unterminated block comment drops the rest of the text.
        if (c == '*' && i + 1 < s.size() && s[i + 1] == '/') {
          state = Outside;
          step = 2;
        }
        break;
    }
    i += step;
  }
  return out;
}

std::string WithFormBoundary(std::string contentType, const BuiltBody& body) {
  if (body.boundary.empty()) return contentType;
  auto lower = [](std::string_view v) {
    std::string t;
    for (unsigned char c : v) {
      // lower also drops blanks, so "Multipart / Form-Data" compares equal.
      if (!std::isspace(c)) t += static_cast<char>(std::tolower(c));
    }
    return t;
  };
  size_t semi = contentType.find(';');
  // With no ';', semi is npos and substr takes the whole value.
  if (lower(std::string_view(contentType).substr(0, semi)) != "multipart/form-data") return contentType;
  for (size_t at = semi; at != std::string::npos;) {
    size_t next = contentType.find(';', at + 1);
    std::string_view param =
        std::string_view(contentType).substr(at + 1, next == std::string::npos ? next : next - at - 1);
    // A boundary parameter that is already there, with any value, leaves the type as written.
    if (lower(param.substr(0, param.find('='))) == "boundary" && param.find('=') != std::string_view::npos) {
      return contentType;
    }
    at = next;
  }
  // Trailing ';' and blanks are removed first, so "multipart/form-data; " becomes
  // "multipart/form-data; boundary=" followed by the body's boundary.
  while (!contentType.empty() &&
         (contentType.back() == ';' || std::isspace(static_cast<unsigned char>(contentType.back())))) {
    contentType.pop_back();
  }
  return contentType + "; boundary=" + body.boundary;
}

BuiltBody BuildBody(const std::string& bodyType, const std::string& body,
                    const std::map<std::string, std::string>& postedHeaders, Substitution& sub) {
  if (bodyType == "binary") return buildBinary(body, sub);
  if (bodyType == "GraphQL") {
    // Empty GraphQL text sends nothing; any other GraphQL text is always typed application/json.
    if (body.empty()) return {};
    return {buildGraphql(body, sub), "application/json"};
  }
  if (bodyType == "form-data") return buildMultipart(body, sub);
  if (bodyType == "x-www-form-urlencoded") return buildUrlEncoded(body, sub);
  if (bodyType == "none") return {};
  // Every other kind, unknown kinds included, is raw text, and empty text sends nothing.
  if (body.empty()) return {};
  std::string text = sub(body);
  // Comments are stripped after substitution. This also happens for raw text when a posted
  // Content-Type contains application/json, but only the json kind sets a content type.
  if (bodyType == "json" || postedJsonContentType(postedHeaders)) text = StripJSONComments(text);
  if (bodyType == "json") return {std::move(text), "application/json"};
  return {std::move(text), std::nullopt};
}

}  // namespace ombrix::runner
