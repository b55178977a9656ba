#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace ombrix::runner {

// An absolute or relative URL split into its parts. The path and query stay in their
// escaped (wire) form; the host keeps its port and brackets.
struct Url {
  std::string scheme;               // lower case; empty for a relative reference
  std::optional<std::string> user;  // userinfo as written (escaped), when there was an "@"
  bool hasAuthority = false;        // "//" was present
  std::string host;                 // "example.com:8080", "[::1]:80"
  std::string path;                 // escaped path
  std::string rawQuery;             // without "?"
  bool forceQuery = false;          // a "?" with nothing after it
  std::string fragment;

  // Host without port or IPv6 brackets.
  std::string Hostname() const;
  // The port text; empty when none.
  std::string Port() const;
  // scheme://host/path?query, without userinfo and fragment: what the client connects to.
  std::string WireString() const;
  // The full form, userinfo included (but never logged).
  std::string String() const;
  // Decoded user name and password of the userinfo.
  std::pair<std::string, std::string> Credentials() const;
};

// Parses a URL the way a lenient HTTP client does: a missing scheme is allowed (the send
// fails later), control characters and bad escapes are errors.
util::Result<Url> ParseUrl(std::string_view text);

// Resolves a reference (a Location header) against a base URL.
util::Result<Url> ResolveReference(const Url& base, std::string_view ref);

// Ordered multimap of query or form values: names sorted bytewise, values in their order.
using Values = std::map<std::string, std::vector<std::string>>;

// Reads a query, dropping pairs that hold ";" or do not decode.
Values ParseQueryValues(std::string_view rawQuery);
// Writes values in form encoding (names sorted, blanks as "+").
std::string EncodeValues(const Values& v);

// Name and value pairs to set in a query, in order.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Sets pairs in a query written by the user, keeping what they wrote: every pair stays in
// its place as written (escapes, bare names and ";" included). A name the query already
// holds takes the new value in its first place and loses its later places; a new name is
// appended in form encoding.
std::string MergeQuery(std::string_view rawQuery, const QueryPairs& set);

// Names with their values, in order; a name with several values goes out as that many pairs.
using QueryValues = std::vector<std::pair<std::string, std::vector<std::string>>>;

// As above; a name with several values puts all of them, in order, in its first place (or at
// the end when the query lacks it).
std::string MergeQuery(std::string_view rawQuery, const QueryValues& set);

// "http" or "https"?
bool IsHttpScheme(const std::string& scheme);

}  // namespace ombrix::runner
