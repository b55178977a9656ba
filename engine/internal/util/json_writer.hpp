#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace ombrix::util {

// Writes compact JSON straight into a string, for answers too big to build as a Json tree first.
// The output is the same as DumpJson gives for the same values: the same escapes, invalid UTF-8
// replaced the same way. Keys come out in the order written, so callers write them ascending
// (checked in debug builds).
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void BeginArray();
  void EndArray();
  void BeginObject();
  void EndObject();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(int64_t n);
  void Bool(bool b);
  void Null();
  // Any other value, through nlohmann (numbers with a fraction, nested trees).
  void Value(const Json& j);

  // A point to go back to, to take out a value written since (an unreadable row in a list).
  struct Mark {
    size_t size;
    size_t depth;
    bool first;
#ifndef NDEBUG
    std::string lastKey;
#endif
  };
  Mark Here() const;
  void Rewind(const Mark& m);

 private:
  void beforeValue();

  std::string& out_;
  struct Level {
    bool first = true;
#ifndef NDEBUG
    bool object = false;
    bool hasKey = false;
    std::string lastKey;
#endif
  };
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

// Appends s as a JSON string (with its quotes) the way DumpJson writes it.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace ombrix::util
