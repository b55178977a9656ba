/*
 * Parses Set-Cookie header lines and RFC 3339 timestamps, and keeps cookies in a jar indexed first
 * by normalized domain and then by a "name:path" key. ParseSetCookie splits a line, reads the
 * name-value pair and applies each attribute. SetCookies then checks each cookie's domain against
 * the answering host and the public suffix list, deletes or stores it, and turns Max-Age into an
 * absolute expiry. Cookies, GetAll and GetByDomain read under a shared lock on mu_, while every
 * method that changes domains_ takes it exclusively. The date helpers convert between day counts
 * and civil dates so formatting and parsing need no platform time calls.
 */
#include "runner/cookie.hpp"

#include <fmt/format.h>
#include <libpsl.h>

#include <arpa/inet.h>
#include <chrono>
#include <mutex>

#include "web/bind.hpp"
#include "util/codec.hpp"
#include "util/text.hpp"

namespace ombrix::runner {

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts the year from March, so January and February belong to the year before and a leap day
  // falls last. Traced for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
  // 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  // Floors the division for negative years, so each era is a whole 400-year block.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil: day 0 gives yoe=369, doy=306 and mp=10, which yields d=1, m=1 and
// y=1969+1=1970.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// m must be 1 to 12. Both callers ensure this before the call: parseCookieDate returns early when
// monthIndex gives 0, and ParseRfc3339 range-checks the month first.
unsigned daysIn(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Shifts by the offset to get wall-clock time, so unix=0 with offset=3600 formats as
// 1970-01-01T01:00:00+01:00.
std::string formatTime(const Timestamp& t, bool nanos) {
  int64_t local = t.unix + t.offset;
  // Floor division: local=-1 gives days=-1 and secs=86399, which is 1969-12-31T23:59:59, not a
  // negative time of day.
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t secs = local - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, secs / 3600, secs / 60 % 60, secs % 60);
  if (nanos && t.nanos) {
    // Trailing zeros are dropped, so 500000000 nanoseconds prints as ".5". With nanos false, or
    // nanos zero, no fraction is written.
    std::string frac = fmt::format("{:09}", t.nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (t.offset == 0) {
    out += "Z";
  } else {
    int off = t.offset < 0 ? -t.offset : t.offset;
    // Seconds in the offset are not written; only hours and minutes appear.
    out += fmt::format("{}{:02}:{:02}", t.offset < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  }
  return out;
}

// Reads exactly n ASCII digits starting at position at. On failure out may already hold a partial
// value.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Printable ASCII except quote, semicolon and backslash. Space and comma pass.
bool validCookieValueByte(unsigned char b) { return b >= 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\'; }

std::optional<std::string> parseCookieValue(std::string_view raw, bool allowQuote, bool& quoted) {
  quoted = false;
  // A value is unwrapped only when both ends are quotes. A lone '"' fails the byte check below.
  // Attribute values are read with allowQuote false, so a quoted attribute value is rejected.
  if (allowQuote && raw.size() > 1 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
    quoted = true;
  }
  for (unsigned char c : raw) {
    if (!validCookieValueByte(c)) return std::nullopt;
  }
  return std::string(raw);
}

// Case-insensitive. Returns 1 to 12, or 0 for an unknown name.
int monthIndex(std::string_view m) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string l = util::ToLower(m);
  for (int i = 0; i < 12; ++i) {
    if (l == kMonths[i]) return i + 1;
  }
  return 0;
}

bool validWeekday(std::string_view w) {
  static constexpr const char* kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  std::string l = util::ToLower(w);
  for (auto* d : kDays) {
    if (l == d) return true;
  }
  return false;
}

// "Mon, 02 Jan 2006 15:04:05 MST" or with "-" between day, month and year. The zone
// abbreviation is read as UTC.
std::optional<Timestamp> parseCookieDate(std::string_view s) {
  // Positions are fixed: "Mon, 02 Jan 2006 15:04:05 GMT" is 29 bytes, with the day at 5, the month
  // at 8, the year at 12 and the time at 17. The weekday is checked for spelling only, not against
  // the date.
  if (s.size() < 29 || !validWeekday(s.substr(0, 3)) || s.substr(3, 2) != ", ") return std::nullopt;
  char sep = s[7];
  if ((sep != ' ' && sep != '-') || s[11] != sep || s[16] != ' ' || s[19] != ':' || s[22] != ':' || s[25] != ' ') {
    return std::nullopt;
  }
  int day, year, hh, mm, ss;
  int mon = monthIndex(s.substr(8, 3));
  if (!mon || !digits(s, 5, 2, day) || !digits(s, 12, 4, year) || !digits(s, 17, 2, hh) || !digits(s, 20, 2, mm) ||
      !digits(s, 23, 2, ss)) {
    return std::nullopt;
  }
  std::string_view zone = s.substr(26);
  // The zone must be 3 to 5 upper-case letters, so accepted lines are 29 to 31 bytes long.
  if (zone.size() < 3 || zone.size() > 5) return std::nullopt;
  for (char c : zone) {
    if (c < 'A' || c > 'Z') return std::nullopt;
  }
  // The day is checked against the month's real length, including leap years, and second 60 is
  // rejected.
  if (day < 1 || day > static_cast<int>(daysIn(year, mon)) || hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  Timestamp t;
  // The zone is ignored. The offset stays 0, so the result formats with "Z".
  t.unix = daysFromCivil(year, mon, day) * 86400 + hh * 3600 + mm * 60 + ss;
  return t;
}

const psl_ctx_t* pslContext() {
  // Built once on first use, with thread-safe static initialization. If psl_latest returns null,
  // the library's built-in list is used.
  static const psl_ctx_t* ctx = [] {
    const psl_ctx_t* c = psl_latest(nullptr);
    return c ? c : psl_builtin();
  }();
  return ctx;
}

bool isIPAddress(const std::string& host) {
  unsigned char buf[16];
  // Accepts both IPv4 and IPv6 text forms. The 16-byte buffer fits either.
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool isPublicSuffix(const std::string& domain) {
  auto* ctx = pslContext();
  // Without a context, no domain counts as a public suffix.
  return ctx && psl_is_public_suffix(ctx, domain.c_str());
}

bool domainMatches(const std::string& host, const std::string& domain, bool hostIsIP) {
  if (host == domain) return true;
  if (hostIsIP) return false;
  // Matches only on a label boundary: "a.example.com" matches "example.com", but "badexample.com"
  // does not. IP hosts match only exactly.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::string cookieKey(const std::string& name, const std::string& path) {
  // An empty path keys as "/", so a cookie with no path and one with path "/" share a slot.
  return name + ":" + (path.empty() ? std::string("/") : path);
}

std::string sameSiteWord(int mode) {
  switch (mode) {
    case SameSiteLax:
      return "Lax";
    case SameSiteStrict:
      return "Strict";
    case SameSiteNone:
      return "None";
    default:
      return "Default";
  }
}

// A cookie without Expires never counts as expired here.
bool expired(const Cookie& c, const Timestamp& now) { return c.expires && c.expires->Before(now); }

}  // namespace

std::string Timestamp::Rfc3339Nano() const { return formatTime(*this, true); }
std::string Timestamp::Rfc3339() const { return formatTime(*this, false); }

Timestamp Timestamp::Now() {
  // Whole seconds and the nanosecond remainder are split from one system-clock reading.
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  Timestamp t;
  t.unix = ns / 1000000000;
  t.nanos = static_cast<int32_t>(ns % 1000000000);
  return t;
}

// Requires "YYYY-MM-DDTHH:MM:SS", an optional fraction, then "Z" or "±hh:mm", and nothing after
// that.
std::optional<Timestamp> ParseRfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (s.size() < 20 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
      s[16] != ':' || !digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > static_cast<int>(daysIn(y, mo)) || h > 23 || mi > 59 || se > 59) {
    return std::nullopt;
  }
  size_t i = 19;
  int32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    // Fraction digits are scaled from tenths down, so ".5" gives 500000000. Digits past the ninth
    // are consumed but add nothing once scale reaches 0.
    int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (scale > 0) nanos += static_cast<int32_t>((s[i] - '0') * scale);
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  int32_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    // The bound test makes sure s[i+3] exists before it is read as the colon.
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    // For "2006-01-02T15:04:05+07:00" the offset is 25200, so unix is taken at 08:04:05 UTC. The
    // offset is also kept so formatting shows the original zone.
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  Timestamp t;
  t.unix = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - offset;
  t.nanos = nanos;
  t.offset = offset;
  return t;
}

namespace {

// The line's parts between ";", the name-value pair first.
std::vector<std::string_view> splitCookieParts(std::string_view line) {
  // Splits at every ';', including any inside quotes. An empty line gives one empty part, and a
  // trailing ';' gives an empty part that ParseSetCookie skips.
  std::string_view trimmed = util::Trim(line, util::kLineSpace);
  std::vector<std::string_view> parts;
  for (size_t pos = 0;;) {
    auto semi = trimmed.find(';', pos);
    parts.push_back(trimmed.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos));
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return parts;
}

// "name=value" with a token name and a valid (optionally quoted) value.
bool readNamePair(std::string_view pair, Cookie& c) {
  std::string_view first = util::Trim(pair, util::kLineSpace);
  auto eq = first.find('=');
  if (eq == std::string_view::npos) return false;
  // The name must be a token. An empty value ("a=") is accepted, and spaces right after '=' stay
  // in the value because space is a valid value byte.
  std::string_view name = util::Trim(first.substr(0, eq), util::kLineSpace);
  if (!util::IsToken(name)) return false;
  auto value = parseCookieValue(first.substr(eq + 1), true, c.quoted);
  if (!value) return false;
  c.name = std::string(name);
  c.value = std::move(*value);
  return true;
}

// Max-Age in seconds, -1 for "expire now"; nullopt when it is not a plain decimal number.
std::optional<int64_t> readMaxAge(const std::string& v) {
  // "3600" gives 3600. "0", "-5", "+0" and "-0" all give -1, which SetCookies reads as delete. An
  // empty string, a lone sign, non-digits, a leading zero before a nonzero number ("010"), and
  // values past INT64_MAX give nullopt.
  size_t k = 0;
  bool neg = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    neg = v[0] == '-';
    k = 1;
  }
  bool ok = k < v.size();
  int64_t secs = 0;
  for (; ok && k < v.size(); ++k) {
    // Stops before secs*10+9 could overflow int64.
    if (v[k] < '0' || v[k] > '9' || secs > (INT64_MAX - 9) / 10) ok = false;
    else secs = secs * 10 + (v[k] - '0');
  }
  if (neg) secs = -secs;
  if (!ok || (secs != 0 && v[0] == '0')) return std::nullopt;
  // Returning -1 for zero keeps maxAge 0 free to mean no Max-Age attribute.
  return secs <= 0 ? -1 : secs;
}

// Applies one attribute (name lower-cased); false when the cookie keeps it as unparsed.
bool applyAttribute(Cookie& c, const std::string& attr, const std::string& val) {
  if (attr == "samesite") {
    std::string lv = util::ToLower(val);
    // An unknown SameSite word becomes SameSiteDefault and still counts as parsed.
    c.sameSite = lv == "lax"      ? SameSiteLax
                 : lv == "strict" ? SameSiteStrict
                 : lv == "none"   ? SameSiteNone
                                  : SameSiteDefault;
  } else if (attr == "secure") {
    c.secure = true;
  } else if (attr == "httponly") {
    c.httpOnly = true;
  } else if (attr == "domain") {
    // Domain and Path are stored as written. SetCookies normalizes the domain later.
    c.domain = val;
  } else if (attr == "partitioned") {
    c.partitioned = true;
  } else if (attr == "path") {
    c.path = val;
  } else if (attr == "max-age") {
    auto secs = readMaxAge(val);
    if (!secs) return false;
    c.maxAge = *secs;
  } else if (attr == "expires") {
    c.rawExpires = val;
    auto t = parseCookieDate(val);
    // A bad Expires clears any earlier parsed Expires, but rawExpires keeps the text.
    if (!t) {
      c.expires.reset();
      return false;
    }
    c.expires = *t;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Returns nullopt for an empty line or a bad name-value pair. A later duplicate attribute
// overwrites an earlier one.
std::optional<Cookie> ParseSetCookie(std::string_view line) {
  auto parts = splitCookieParts(line);
  if (parts.size() == 1 && parts[0].empty()) return std::nullopt;
  Cookie c;
  if (!readNamePair(parts[0], c)) return std::nullopt;
  // Keeps the line exactly as given, untrimmed.
  c.raw = std::string(line);
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view part = util::Trim(parts[i], util::kLineSpace);
    if (part.empty()) continue;
    auto aeq = part.find('=');
    std::string_view attr = part.substr(0, aeq);
    std::string_view rawVal = aeq == std::string_view::npos ? std::string_view() : part.substr(aeq + 1);
    bool ascii = true;
    for (unsigned char ch : attr) ascii = ascii && ch < 0x80;
    // Attributes whose name has a non-ASCII byte are dropped entirely, not even kept as unparsed.
    if (!ascii) continue;
    bool quoted;
    auto val = parseCookieValue(rawVal, false, quoted);
    // Unknown names, values with forbidden bytes and bad numbers or dates are kept as their
    // trimmed part text.
    if (!val || !applyAttribute(c, util::ToLower(attr), *val)) c.unparsed.emplace_back(part);
  }
  return c;
}

// ".Example.com:443" becomes "example.com". Everything from the first ':' is cut, and only one
// leading dot is removed.
std::string NormalizeDomain(std::string_view domain) {
  domain = util::Trim(domain);
  std::string out = util::ToLower(domain);
  if (auto colon = out.find(':'); colon != std::string::npos) out.resize(colon);
  if (!out.empty() && out[0] == '.') out.erase(0, 1);
  return out;
}

util::Json StoredCookieJson(const StoredCookie& c) {
  util::Json j = {{"name", c.name},
                  {"value", c.value},
                  {"domain", c.domain},
                  {"path", c.path},
                  {"secure", c.secure},
                  {"http_only", c.httpOnly},
                  {"expires", c.expires ? c.expires->Rfc3339Nano() : std::string(kZeroTime)}};
  // Optional fields are left out of the JSON when they are empty or zero.
  if (!c.rawExpires.empty()) j["raw_expires"] = c.rawExpires;
  if (c.maxAge != 0) j["max_age"] = c.maxAge;
  if (!c.sameSite.empty()) j["same_site"] = c.sameSite;
  return j;
}

util::Result<StoredCookie> ReadStoredCookie(std::string_view body) {
  auto parsed = web::BodyReader::Parse(body);
  if (!parsed) return util::Fail(parsed.error());
  auto& r = *parsed;
  StoredCookie c;
  c.name = r.Text("name").value_or("");
  c.value = r.Text("value").value_or("");
  c.domain = r.Text("domain").value_or("");
  c.path = r.Text("path").value_or("");
  c.rawExpires = r.Text("raw_expires").value_or("");
  c.sameSite = r.Text("same_site").value_or("");
  c.maxAge = r.Int("max_age").value_or(0);
  c.secure = r.Bool("secure").value_or(false);
  c.httpOnly = r.Bool("http_only").value_or(false);
  auto expires = r.Text("expires");
  // Field type errors are reported before Expires is parsed. A malformed timestamp is BadInput.
  if (auto err = r.Error()) return util::Fail(*err);
  if (expires) {
    auto t = ParseRfc3339(*expires);
    if (!t) {
      return util::Fail(fmt::format("parsing time \"{}\" as RFC 3339: cannot parse", *expires),
                        util::ErrorKind::BadInput);
    }
    // The zero time stands for "no expiry".
    if (!(t->unix == -62135596800 && t->nanos == 0)) c.expires = *t;
  }
  return c;
}

// ordered_json keeps this key order. Unparsed is null rather than an empty array when there is
// nothing to list.
nlohmann::ordered_json ResponseCookieJson(const Cookie& c) {
  nlohmann::ordered_json j;
  j["Name"] = c.name;
  j["Value"] = c.value;
  j["Quoted"] = c.quoted;
  j["Path"] = c.path;
  j["Domain"] = c.domain;
  j["Expires"] = c.expires ? c.expires->Rfc3339Nano() : std::string(kZeroTime);
  j["RawExpires"] = c.rawExpires;
  j["MaxAge"] = c.maxAge;
  j["Secure"] = c.secure;
  j["HttpOnly"] = c.httpOnly;
  j["SameSite"] = c.sameSite;
  j["Partitioned"] = c.partitioned;
  j["Raw"] = c.raw;
  if (c.unparsed.empty()) j["Unparsed"] = nullptr;
  else j["Unparsed"] = c.unparsed;
  return j;
}

void DomainCookieJar::SetCookies(const Url& url, const std::vector<Cookie>& cookies, std::vector<CookiePtr>* stored) {
  // No cookies means no clock read and no lock taken.
  if (cookies.empty()) return;
  std::string host = NormalizeDomain(url.Hostname());
  bool hostIsIP = isIPAddress(host);
  Timestamp now = Timestamp::Now();
  // One exclusive lock covers the whole batch.
  std::unique_lock lock(mu_);
  for (auto& c : cookies) {
    if (c.name.empty()) continue;
    std::string domain = c.domain.empty() ? host : NormalizeDomain(c.domain);
    if (domain.empty()) continue;
    // A cookie may only name the answering host or a parent of it.
    if (!domainMatches(host, domain, hostIsIP)) continue;
    // A cookie for a whole public suffix would reach every site under it.
    if (domain != host && isPublicSuffix(domain)) continue;
    std::string key = cookieKey(c.name, c.path);
    if (stored) {
      // stored lists what this exchange left in the jar. A later cookie with the same domain and
      // key replaces the earlier entry, and a deleted one is removed from it.
      std::erase_if(*stored,
                    [&](const CookiePtr& p) { return p->domain == domain && cookieKey(p->name, p->path) == key; });
    }
    // Deletes when Max-Age was 0 or negative (read as -1), or when there is no Max-Age and Expires
    // has passed. Empty domain maps are erased so none are left behind.
    if (c.maxAge < 0 || (c.maxAge == 0 && c.expires && c.expires->Before(now))) {
      auto it = domains_.find(domain);
      if (it != domains_.end()) {
        it->second.erase(key);
        if (it->second.empty()) domains_.erase(it);
      }
      continue;
    }
    auto copy = std::make_shared<Cookie>(c);
    // Max-Age counts from this answer and wins over Expires.
    if (c.maxAge > 0) {
      constexpr int64_t kLatest = 253402300799;  // 9999-12-31T23:59:59Z, the last time RFC 3339 can write
      Timestamp at = now;
      // Comparing against kLatest - now.unix keeps huge Max-Age values from overflowing. For
      // example, now=1700000000 with Max-Age 3600 gives 1700003600, and now's nanoseconds are
      // kept.
      at.unix = c.maxAge >= kLatest - now.unix ? kLatest : now.unix + c.maxAge;
      copy->expires = at;
    }
    if (copy->path.empty()) copy->path = "/";
    copy->domain = domain;
    // Host-only exactly when the header had no Domain attribute.
    copy->hostOnly = c.domain.empty();
    if (stored) stored->push_back(copy);
    domains_[domain][key] = std::move(copy);
  }
}

std::vector<CookiePtr> DomainCookieJar::Cookies(const Url& url) const {
  std::vector<CookiePtr> out;
  std::string host = NormalizeDomain(url.Hostname());
  bool hostIsIP = isIPAddress(host);
  bool secure = url.scheme == "https";
  // Matching uses the unescaped path, or the raw path if unescaping fails.
  std::string path = util::Unescape(url.path, false).value_or(url.path);
  if (path.empty()) path = "/";
  Timestamp now = Timestamp::Now();
  std::shared_lock lock(mu_);
  for (auto& [domain, cookies] : domains_) {
    if (!domainMatches(host, domain, hostIsIP)) continue;
    for (auto& [key, c] : cookies) {
      // A host-only cookie reaches only its exact host, not subdomains of it.
      if (c->hostOnly && domain != host) continue;
      if (expired(*c, now)) continue;
      if (c->secure && !secure) continue;
      // A plain string-prefix test on the request path.
      if (!(c->path.empty() || c->path == "/" || path.starts_with(c->path))) continue;
      out.push_back(c);
    }
  }
  return out;
}

StoredCookie DomainCookieJar::ToStoredCookie(const std::string& domain, const Cookie& c) {
  StoredCookie s;
  s.name = c.name;
  s.value = c.value;
  s.domain = domain;
  s.path = c.path;
  s.expires = c.expires;
  // rawExpires is rebuilt from the parsed time in RFC 3339 form, not taken from the header text.
  s.rawExpires = c.expires ? c.expires->Rfc3339() : "";
  s.maxAge = c.maxAge;
  s.secure = c.secure;
  s.httpOnly = c.httpOnly;
  s.sameSite = sameSiteWord(c.sameSite);
  return s;
}

// Expired cookies are skipped but left in the jar. Domains with only expired cookies are not
// listed.
std::map<std::string, std::vector<StoredCookie>> DomainCookieJar::GetAll() const {
  std::map<std::string, std::vector<StoredCookie>> out;
  Timestamp now = Timestamp::Now();
  std::shared_lock lock(mu_);
  for (auto& [domain, cookies] : domains_) {
    std::vector<StoredCookie> list;
    for (auto& [key, c] : cookies) {
      if (!expired(*c, now)) list.push_back(ToStoredCookie(domain, *c));
    }
    if (!list.empty()) out.emplace(domain, std::move(list));
  }
  return out;
}

// Looks up the exact normalized domain only, not its subdomains.
std::vector<StoredCookie> DomainCookieJar::GetByDomain(std::string_view domainIn) const {
  std::string domain = NormalizeDomain(domainIn);
  std::vector<StoredCookie> out;
  Timestamp now = Timestamp::Now();
  std::shared_lock lock(mu_);
  auto it = domains_.find(domain);
  if (it == domains_.end()) return out;
  for (auto& [key, c] : it->second) {
    if (!expired(*c, now)) out.push_back(ToStoredCookie(domain, *c));
  }
  return out;
}

void DomainCookieJar::AddOrUpdateCookie(const StoredCookie& s) {
  // There is no domain-match or public-suffix check here, unlike SetCookies.
  if (s.name.empty() || s.domain.empty()) return;
  std::string domain = NormalizeDomain(s.domain);
  auto c = std::make_shared<Cookie>();
  c->name = s.name;
  c->value = s.value;
  c->domain = domain;
  c->path = s.path.empty() ? "/" : s.path;
  c->expires = s.expires;
  c->maxAge = s.maxAge;
  c->secure = s.secure;
  c->httpOnly = s.httpOnly;
  // The listing's own words, so a cookie edited and posted back keeps its mode.
  std::string mode = util::ToLower(std::string(util::Trim(s.sameSite)));
  c->sameSite = mode == "lax"      ? SameSiteLax
                : mode == "strict" ? SameSiteStrict
                : mode == "none"   ? SameSiteNone
                                   : SameSiteDefault;
  std::unique_lock lock(mu_);
  // operator[] creates an empty slot for a new key, so slot is null for a new cookie and it
  // becomes not host-only.
  auto& slot = domains_[domain][cookieKey(c->name, c->path)];
  // An edit in the cookie manager keeps a host-only cookie to its host; a new one is for the
  // domain and its subdomains, as the form has no way to say otherwise.
  c->hostOnly = slot && slot->hostOnly;
  slot = std::move(c);
}

// Paths stored here are never empty, so passing an empty path can only mean every cookie of that
// name.
void DomainCookieJar::DeleteCookie(std::string_view domainIn, std::string_view name, std::string_view path) {
  std::string domain = NormalizeDomain(domainIn);
  std::unique_lock lock(mu_);
  auto it = domains_.find(domain);
  if (it == domains_.end()) return;
  // Without a path every cookie of the name goes; with one, only the cookie at that path.
  std::erase_if(it->second,
                [&](const auto& kv) { return kv.second->name == name && (path.empty() || kv.second->path == path); });
  // Erasing an emptied domain keeps the rule that no domain entry is left without cookies.
  if (it->second.empty()) domains_.erase(it);
}

void DomainCookieJar::ClearDomain(std::string_view domain) {
  std::unique_lock lock(mu_);
  // The domain is normalized first, so "Example.com:8080" clears "example.com".
  domains_.erase(NormalizeDomain(domain));
}

void DomainCookieJar::ClearAll() {
  std::unique_lock lock(mu_);
  domains_.clear();
}

}  // namespace ombrix::runner
