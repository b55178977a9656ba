/*
 * Parses URL text into a Url leniently, rejecting control characters, broken percent escapes and
 * bad ports. A Url can be written back for the wire, with path and query re-escaped and no
 * userinfo or fragment, or in full. ResolveReference parses a Location with ParseUrl and merges it
 * against a base through resolvePath, which also removes dot segments. The query helpers read a
 * raw query into sorted Values and write Values in form encoding. MergeQuery sets params into the
 * user's query and leaves every untouched pair byte for byte. Parse errors are BadInput and quote
 * an excerpt of the text.
 */
#include "runner/url.hpp"

#include <unordered_map>

#include <fmt/format.h>
#include "util/codec.hpp"
#include "util/text.hpp"

namespace ombrix::runner {

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

constexpr char kHex[] = "0123456789ABCDEF";

void appendPct(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Checks that every "%" starts a valid escape.
util::Status checkEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Fails when fewer than two bytes follow the %: for "%4" at the end, i + 2 equals the size.
    // The message shows at most three bytes starting at the %.
    if (i + 2 >= s.size() || hexval(s[i + 1]) < 0 || hexval(s[i + 2]) < 0) {
      std::string bad(s.substr(i, std::min<size_t>(3, s.size() - i)));
      return util::Fail(fmt::format("invalid URL escape \"{}\"", util::Excerpt(bad)), util::ErrorKind::BadInput);
    }
    // Skips the two hex digits, so a valid escape is not looked at again.
    i += 2;
  }
  return {};
}

// Bytes that may stand unescaped in a path we send; everything else is percent-encoded.
bool pathByteOk(unsigned char c) {
  if (isAlnum(c)) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
    case '!':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '[':
    case ']':
    // % passes through, so escapes that ParseUrl already checked are sent as written rather than
    // encoded twice.
    case '%':
      return true;
    default:
      return false;
  }
}

// Bytes that may stand unescaped in a query we send.
bool queryByteOk(unsigned char c) {
  // Space, control bytes, DEL and every byte from 0x80 up are escaped.
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
    // # is escaped because, left bare, it would start a fragment.
    case '#':
      return false;
    default:
      return true;
  }
}

std::string escapeWire(std::string_view s, bool (*ok)(unsigned char)) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (ok(c)) out += static_cast<char>(c);
    else appendPct(out, c);
  }
  return out;
}

bool validOptionalPort(std::string_view p) {
  // An empty text, or a colon with nothing after it, is accepted, so "host:" passes; only the
  // bytes are checked to be digits.
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  for (char c : p.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

util::Status parseHost(std::string_view host) {
  // For a bracketed host only what follows the ']' is checked; the address inside the brackets is
  // not.
  if (!host.empty() && host[0] == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return util::Fail("missing ']' in host", util::ErrorKind::BadInput);
    auto port = host.substr(close + 1);
    if (!validOptionalPort(port)) {
      return util::Fail(fmt::format("invalid port \"{}\" after host", util::Excerpt(port)), util::ErrorKind::BadInput);
    }
    return {};
  }
  // Without brackets the last colon starts the port, so "a:b:80" is checked as ":80".
  auto colon = host.rfind(':');
  if (colon != std::string_view::npos && !validOptionalPort(host.substr(colon))) {
    return util::Fail(fmt::format("invalid port \"{}\" after host", util::Excerpt(host.substr(colon))),
                      util::ErrorKind::BadInput);
  }
  return checkEscapes(host);
}

// dst always starts with "/", first says the next element needs no separator, and ".." removes the
// last kept element. Trace "/a/b/../c": the empty first element leaves "/", then come "//a" and
// "//a/b". The ".." cuts back to "//a", "c" gives "//a/c", and the doubled leading slash is
// removed at the end, giving "/a/c".
std::string removeDotSegments(std::string_view full) {
  if (full.empty()) return "";
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full, elem;
  bool found = true;
  while (found) {
    auto slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      std::string str = dst.substr(1);
      auto index = str.rfind('/');
      dst = "/";
      // A ".." at the root leaves "/" and resets first, so the path cannot climb above the root:
      // "/.." ends as "/".
      if (index == std::string::npos) first = true;
      else dst += str.substr(0, index);
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  // A path ending in "." or ".." names a directory and keeps a trailing slash: "/a/b/.." gives
  // "/a/".
  if (elem == "." || elem == "..") dst += '/';
  // The empty element before a leading slash produces "//"; one slash is dropped here.
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

// A relative ref replaces everything after base's last slash: base "/a/b" with ref "../c" becomes
// "/a/../c", then "/c". An empty ref just cleans base.
std::string resolvePath(const std::string& base, const std::string& ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    auto slash = base.rfind('/');
    full = (slash == std::string::npos ? std::string() : base.substr(0, slash + 1)) + ref;
  } else {
    full = ref;
  }
  return removeDotSegments(full);
}

}  // namespace

bool IsHttpScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

std::string Url::Hostname() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    auto close = h.find(']');
    // "[::1]:80" gives "::1"; without a closing bracket everything after the "[" is returned.
    return std::string(h.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  auto colon = h.rfind(':');
  if (colon != std::string_view::npos) h = h.substr(0, colon);
  return std::string(h);
}

std::string Url::Port() const {
  std::string_view h = host;
  size_t from = 0;
  if (!h.empty() && h[0] == '[') {
    from = h.find(']');
    if (from == std::string_view::npos) return "";
  }
  // Searching from the ']' skips the colons inside an IPv6 address: "[::1]:80" gives "80" and
  // "example.com:8080" gives "8080".
  auto colon = h.find(':', from);
  return colon == std::string_view::npos ? "" : std::string(h.substr(colon + 1));
}

std::string Url::WireString() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (hasAuthority || !host.empty()) out += "//" + host;
  std::string p = escapeWire(path, pathByteOk);
  if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
  if (p.empty() && !host.empty()) p = "/";
  out += p;
  // forceQuery keeps a bare trailing "?" on the wire.
  if (forceQuery || !rawQuery.empty()) out += "?" + escapeWire(rawQuery, queryByteOk);
  return out;
}

// Unlike WireString, this writes userinfo and the fragment, with path and query raw as stored.
std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (hasAuthority || !host.empty() || user) {
    out += "//";
    if (user) out += *user + "@";
    out += host;
  }
  out += path;
  if (forceQuery || !rawQuery.empty()) out += "?" + rawQuery;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

std::pair<std::string, std::string> Url::Credentials() const {
  if (!user) return {};
  auto colon = user->find(':');
  // The name ends at the first colon, so the password may hold colons; a part that fails to decode
  // becomes empty text.
  std::string name = util::Unescape(std::string_view(*user).substr(0, colon), false).value_or("");
  std::string pass;
  if (colon != std::string::npos) pass = util::Unescape(std::string_view(*user).substr(colon + 1), false).value_or("");
  return {name, pass};
}

util::Result<Url> ParseUrl(std::string_view text) {
  auto fail = [&](const std::string& cause) {
    return util::Fail(fmt::format("parse \"{}\": {}", util::Excerpt(text), cause), util::ErrorKind::BadInput);
  };
  // Space is allowed here; bytes below 0x20 and DEL are rejected before any splitting.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
  }
  Url u;
  std::string_view rest = text;
  // The first '#' splits off the fragment before the scheme or query is looked for, so a '?' after
  // it belongs to the fragment.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    if (auto st = checkEscapes(u.fragment); !st) return fail(st.error().message);
  }
  // Scheme: letters first, then letters, digits, "+", "-", ".", ended by ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A digit, '+', '-' or '.' in first place means there is no scheme; any other byte except
      // ':' also ends the scan without one.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      // Example: "localhost:8080/a" yields scheme "localhost" and the rootless path "8080/a",
      // which is returned below with no host.
      u.scheme = util::ToLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    u.forceQuery = true;
    rest.remove_suffix(1);
  } else if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      // A rootless path after a scheme ("mailto:x", "localhost:8080/a"): no host to send to.
      u.path = std::string(rest);
      return u;
    }
    auto seg = rest.substr(0, rest.find('/'));
    if (seg.find(':') != std::string_view::npos) return fail("first path segment in URL cannot contain colon");
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    u.hasAuthority = true;
    // The last '@' ends the userinfo, so an '@' may appear in the password.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.user = std::string(authority.substr(0, at));
      if (auto st = checkEscapes(*u.user); !st) return fail(st.error().message);
      authority = authority.substr(at + 1);
    }
    if (auto st = parseHost(authority); !st) return fail(st.error().message);
    u.host = std::string(authority);
  }
  if (auto st = checkEscapes(rest); !st) return fail(st.error().message);
  u.path = std::string(rest);
  return u;
}

util::Result<Url> ResolveReference(const Url& base, std::string_view refText) {
  auto parsed = ParseUrl(refText);
  if (!parsed) return parsed;
  Url ref = std::move(*parsed);
  // The result starts as the whole reference, so its fragment, and its query unless replaced
  // below, come from ref.
  Url out = ref;
  if (ref.scheme.empty()) out.scheme = base.scheme;
  // A reference with its own scheme, authority or userinfo is used as it stands; only an absolute
  // path is cleaned of dot segments.
  if (!ref.scheme.empty() || ref.hasAuthority || ref.user) {
    if (!ref.path.empty() && ref.path[0] == '/') out.path = resolvePath(ref.path, "");
    return out;
  }
  if (ref.path.empty() && !ref.forceQuery && ref.rawQuery.empty()) {
    out.rawQuery = base.rawQuery;
    out.forceQuery = base.forceQuery;
  }
  out.host = base.host;
  out.hasAuthority = base.hasAuthority;
  out.user = base.user;
  out.path = resolvePath(base.path, ref.path);
  return out;
}

Values ParseQueryValues(std::string_view q) {
  Values out;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    // Empty parts and any part holding ';' are skipped, so "a=1;b=2&c=3" yields only c.
    if (part.find(';') != std::string_view::npos || part.empty()) continue;
    auto eq = part.find('=');
    auto key = util::Unescape(part.substr(0, eq), true);
    if (!key) continue;
    // A bare name gets an empty value; a key or value that fails to decode drops the pair.
    auto val =
        eq == std::string_view::npos ? std::optional<std::string>("") : util::Unescape(part.substr(eq + 1), true);
    if (!val) continue;
    // Repeated names collect their values in query order.
    out[*key].push_back(std::move(*val));
  }
  return out;
}

std::string MergeQuery(std::string_view rawQuery, const QueryPairs& set) {
  QueryValues values;
  // Each pair becomes a one-value entry, so it leaves the name with just that value.
  for (auto& [name, value] : set) values.emplace_back(name, std::vector<std::string>{value});
  return MergeQuery(rawQuery, values);
}

std::string MergeQuery(std::string_view rawQuery, const QueryValues& set) {
  std::vector<std::string> parts;
  // Parts are kept undecoded, so they can be written back exactly as the user wrote them.
  for (std::string_view q = rawQuery; !q.empty();) {
    auto amp = q.find('&');
    parts.emplace_back(q.substr(0, amp));
    if (amp == std::string_view::npos) break;
    q = q.substr(amp + 1);
  }
  // Where each name stands, decoded once: a request with thousands of params must not walk the
  // whole query once per param.
  std::unordered_map<std::string, std::vector<size_t>> at;
  for (size_t i = 0; i < parts.size(); ++i) {
    auto key = util::Unescape(std::string_view(parts[i]).substr(0, parts[i].find('=')), true);
    // A part whose name fails to decode is not indexed, so no param ever replaces or drops it.
    if (key) at[std::move(*key)].push_back(i);
  }
  std::vector<bool> dropped(parts.size(), false);
  for (auto& [name, values] : set) {
    // A name with no values leaves its pairs in the query untouched.
    if (values.empty()) continue;
    std::string encoded;
    for (auto& value : values) {
      if (!encoded.empty()) encoded += '&';
      encoded += util::QueryEscape(name) + "=" + util::QueryEscape(value);
    }
    // operator[] creates the entry for a new name. The position then recorded for the appended
    // part lets a later entry of the same name in set replace it.
    auto& where = at[name];
    if (where.empty()) {
      where.push_back(parts.size());
      parts.push_back(std::move(encoded));
      dropped.push_back(false);
      continue;
    }
    // The name's first pair takes the values; its later pairs go.
    std::string& part = parts[where.front()];
    auto eq = part.find('=');
    // A pair that already says this stays as written.
    auto val = eq == std::string::npos ? std::optional<std::string>("")
                                       : util::Unescape(std::string_view(part).substr(eq + 1), true);
    // Example: raw "a=1&b=2&a=3" with a set to ["x"] gives "a=x&b=2". With a set to ["1"] the
    // first part stays "a=1" as written, and the result is "a=1&b=2".
    if (values.size() > 1 || !val || *val != values.front()) part = std::move(encoded);
    // Only the first position is kept afterwards, so a name repeated in set cannot drop its own
    // first place.
    for (size_t k = 1; k < where.size(); ++k) dropped[where[k]] = true;
    where.resize(1);
  }
  std::string out;
  bool first = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (dropped[i]) continue;
    if (!first) out += '&';
    first = false;
    out += parts[i];
  }
  return out;
}

std::string EncodeValues(const Values& v) {
  std::string out;
  for (auto& [k, vs] : v) {
    // Names come in the map's sorted order, and each value becomes its own pair; a name with no
    // values writes nothing.
    std::string ek = util::QueryEscape(k);
    for (auto& val : vs) {
      if (!out.empty()) out += '&';
      out += ek;
      out += '=';
      out += util::QueryEscape(val);
    }
  }
  return out;
}

}  // namespace ombrix::runner
