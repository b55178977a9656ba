/*
 * Expands {{name}} references in request texts from the posted variables, and {{$name}} references
 * from built-in random and clock generators. Every inserted byte is charged to one budget held by
 * a Substitution. Each call first replaces the plain variables name by name, then makes a single
 * pass over the result for generator names. Once a text would overrun the budget, take records the
 * message and sets failure_. That text, and every later text given to the same Substitution, then
 * comes back unchanged.
 */
#include "runner/substitute.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <ctime>
#include <random>

#include "util/ids.hpp"
#include "util/text.hpp"

namespace ombrix::runner {

namespace {

constexpr std::array kFirstNames = {"Alice", "Bob",  "Charlie", "David", "Emma",   "Fiona",  "Grace",
                                    "Henry", "Jack", "Maya",    "Noah",  "Olivia", "Rachel", "Sophia"};
constexpr std::array kLastNames = {"Smith",  "Johnson", "Williams", "Brown",  "Jones",
                                   "Garcia", "Miller",  "Davis",    "Wilson", "Taylor"};
constexpr std::array kCities = {"Jakarta", "Bandung",  "Surabaya", "Tokyo",  "Singapore",
                                "London",  "New York", "Paris",    "Berlin", "Sydney"};
constexpr std::array kCountries = {"Indonesia",      "Singapore", "Japan",     "United States",
                                   "United Kingdom", "Germany",   "Australia", "Canada"};
constexpr std::array kColors = {"red", "blue", "green", "purple", "orange", "teal", "indigo", "pink", "yellow"};
constexpr std::array kWords = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"};

// One generator per thread, each seeded from the system's random source.
std::mt19937_64& rng() {
  // Seeding from eight random_device words gives each thread its own generator, so calls on
  // different threads share no state and need no lock.
  thread_local std::mt19937_64 gen([] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }());
  return gen;
}

// Both bounds are inclusive: between(1, 1000) can return 1 or 1000.
int64_t between(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng()); }

template <size_t N>
std::string pick(const std::array<const char*, N>& list) {
  // The upper bound is N - 1, the last index, because between includes its upper bound.
  return list[static_cast<size_t>(between(0, N - 1))];
}

std::string isoNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // gmtime_r gives UTC, which is why the text ends in Z; precision is whole seconds.
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Matches are counted without overlap, stepping past each hit the way replaceAll replaces them;
// from must not be empty, or the search would never move on.
size_t countHits(std::string_view text, std::string_view from) {
  size_t n = 0;
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, at + from.size())) ++n;
  return n;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  // Builds a fresh string from the gaps and the replacements, so a replacement that itself
  // contains from is not searched again in this call.
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out += to;
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::pair<std::string, bool> ResolveDynamicVariable(std::string_view name) {
  if (name == "$guid" || name == "$randomUUID") return {util::NewUUID(), true};
  if (name == "$timestamp") return {std::to_string(std::time(nullptr)), true};
  if (name == "$isoTimestamp") return {isoNow(), true};
  if (name == "$randomInt") return {std::to_string(between(1, 1000)), true};
  if (name == "$randomIP") return {fmt::format("192.168.{}.{}", between(1, 254), between(1, 254)), true};
  if (name == "$randomBoolean") return {between(0, 1) ? "true" : "false", true};
  if (name == "$randomFirstName") return {pick(kFirstNames), true};
  if (name == "$randomLastName") return {pick(kLastNames), true};
  if (name == "$randomFullName") return {pick(kFirstNames) + " " + pick(kLastNames), true};
  if (name == "$randomEmail") {
    std::string first = util::ToLower(pick(kFirstNames));
    return {fmt::format("{}.{}@example.com", first, between(100, 999)), true};
  }
  if (name == "$randomCity") return {pick(kCities), true};
  if (name == "$randomCountry") return {pick(kCountries), true};
  if (name == "$randomColor") return {pick(kColors), true};
  if (name == "$randomWord") return {pick(kWords), true};
  if (name == "$randomPrice") {
    int64_t cents = between(100, 9999);
    // The cents are padded to two digits: 1234 gives "12.34" and 105 gives "1.05".
    return {fmt::format("{}.{:02}", cents / 100, cents % 100), true};
  }
  if (name == "$randomPhoneNumber") return {fmt::format("+1-555-{:04}", between(0, 9999)), true};
  return {"", false};
}

bool Substitution::take(std::string_view reference, size_t bytes) {
  // An exact fit (bytes equal to left_) still succeeds and leaves zero; the budget only ever
  // shrinks.
  if (bytes <= left_) {
    left_ -= bytes;
    return true;
  }
  // The doubled braces are fmt escapes, so a reference named host reads as {{host}} in the
  // message; max_ >> 20 gives the limit in MiB.
  failure_ = fmt::format("substituting {{{{{}}}}}: the request would grow by more than {} MiB",
                         util::Excerpt(reference, 80), max_ >> 20);
  return false;
}

std::string Substitution::operator()(std::string_view input) {
  std::string text(input);
  // After a failure every later text is returned as given, so a request is never partly
  // substituted.
  if (failure_ || text.empty()) return text;
  if (text.find("{{") == std::string::npos) return text;
  // Names come in the map's key order, and each replacement works on the text built so far, so a
  // value holding {{other}} is expanded again when other comes later in that order.
  for (auto& [name, value] : vars_) {
    // Empty names are skipped, so the reference "{{}}" is never replaced.
    if (name.empty()) continue;
    const std::string ref = "{{" + name + "}}";
    size_t hits = countHits(text, ref);
    if (hits == 0) continue;
    // Counted before anything is built: values that refer to each other double at every step.
    if (!value.empty()) {
      // Compares hits times size against left_ by division, so the product cannot overflow; left_
      // + 1 makes take fail. Example: left_ is 10 and a 4-byte value has 3 hits; 10 / 4 is 2 and 3
      // > 2, so 11 is asked for and refused. Only inserted bytes are charged; the removed
      // references are not credited back.
      size_t bytes = hits > left_ / value.size() ? left_ + 1 : hits * value.size();
      // Returns the input itself, not the partly built text.
      if (!take(name, bytes)) return std::string(input);
    }
    replaceAll(text, ref, value);
  }
  size_t at = text.find("{{$");
  if (at == std::string::npos) return text;
  // A linear scan for {{$name}}; inserted values are not scanned again.
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (at != std::string::npos) {
    size_t end = at + 3;
    while (end < text.size() && isNameChar(text[end])) ++end;
    // Needs at least one name character after the $ and "}}" directly behind it. In "{{$guid}}",
    // at is 0, end stops at 7 on '}', and the name taken from 2 to 7 is "$guid".
    if (end > at + 3 && end + 1 < text.size() && text[end] == '}' && text[end + 1] == '}') {
      std::string_view name = std::string_view(text).substr(at + 2, end - at - 2);
      auto [value, known] = ResolveDynamicVariable(name);
      // An unknown name leaves pos where it was, so its reference is copied out as written by a
      // later append.
      if (known) {
        if (!take(name, value.size())) return std::string(input);
        out.append(text, pos, at - pos);
        out += value;
        pos = end + 2;
      }
      at = text.find("{{$", end + 2);
    } else {
      // No valid reference starts here; the search resumes one byte on, so a later reference is
      // still found.
      at = text.find("{{$", at + 1);
    }
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::string Interpolate(std::string_view input, const Variables& vars) {
  // Each call gets a fresh Substitution, and with it a full budget of its own.
  Substitution sub(vars);
  return sub(input);
}

}  // namespace ombrix::runner
