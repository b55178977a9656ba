#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runner/url.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace ombrix::runner {

// An instant with the offset it was written in (cookie expiries keep the zone they came in).
struct Timestamp {
  int64_t unix = 0;  // seconds since 1970-01-01 UTC
  int32_t nanos = 0;
  int32_t offset = 0;  // seconds east of UTC

  // RFC 3339; fractional seconds only when there are any (trailing zeros dropped).
  std::string Rfc3339Nano() const;
  // RFC 3339 with whole seconds.
  std::string Rfc3339() const;
  bool Before(const Timestamp& o) const { return unix < o.unix || (unix == o.unix && nanos < o.nanos); }
  static Timestamp Now();
};

// Parses an RFC 3339 date-time ("2025-01-31T09:05:07Z", "…+02:00", fractions allowed).
std::optional<Timestamp> ParseRfc3339(std::string_view s);
// The zero time as RFC 3339: midnight UTC of 1 January of the year 1.
inline constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";

enum SameSite : int {
  SameSiteNotGiven = 0,
  SameSiteDefault = 1,
  SameSiteLax = 2,
  SameSiteStrict = 3,
  SameSiteNone = 4
};

// A cookie as parsed from a set-cookie line; never changed once it is in the jar.
struct Cookie {
  std::string name;
  std::string value;
  bool quoted = false;
  std::string path;
  std::string domain;
  std::optional<Timestamp> expires;  // nullopt: no expiry
  std::string rawExpires;
  int64_t maxAge = 0;  // 0 not given, negative delete now, positive seconds
  bool secure = false;
  bool httpOnly = false;
  int sameSite = SameSiteNotGiven;
  bool partitioned = false;
  std::string raw;
  std::vector<std::string> unparsed;
  // Set by the jar: the answer gave no Domain, so the cookie goes back to that host alone.
  bool hostOnly = false;
};

using CookiePtr = std::shared_ptr<const Cookie>;

// Parses one set-cookie header line; nullopt when it holds no valid name=value.
std::optional<Cookie> ParseSetCookie(std::string_view line);

// The jar's listing and input form.
struct StoredCookie {
  std::string name, value, domain, path;
  std::optional<Timestamp> expires;
  std::string rawExpires;
  int64_t maxAge = 0;
  bool secure = false, httpOnly = false;
  std::string sameSite;
};

util::Json StoredCookieJson(const StoredCookie& c);
// Reads a StoredCookie from a JSON body; the error is the reader's message.
util::Result<StoredCookie> ReadStoredCookie(std::string_view body);
// The record form with capitalised keys, in declaration order.
nlohmann::ordered_json ResponseCookieJson(const Cookie& c);

// Trim, lower-case, cut at ":", drop one leading ".".
std::string NormalizeDomain(std::string_view domain);

// One jar for every request the engine sends, keyed by normalised domain then "name:path".
class DomainCookieJar {
 public:
  // Client side: store what an answer set, and pick what a request sends.
  // With `stored`, the records kept are added to it and a cookie deleted is taken out of it,
  // so over an exchange it holds what that exchange left in the jar.
  void SetCookies(const Url& url, const std::vector<Cookie>& cookies, std::vector<CookiePtr>* stored = nullptr);
  std::vector<CookiePtr> Cookies(const Url& url) const;

  std::map<std::string, std::vector<StoredCookie>> GetAll() const;
  std::vector<StoredCookie> GetByDomain(std::string_view domain) const;
  void AddOrUpdateCookie(const StoredCookie& c);
  void DeleteCookie(std::string_view domain, std::string_view name, std::string_view path);
  void ClearDomain(std::string_view domain);
  void ClearAll();

  static StoredCookie ToStoredCookie(const std::string& domain, const Cookie& c);

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::map<std::string, CookiePtr>> domains_;
};

}  // namespace ombrix::runner
