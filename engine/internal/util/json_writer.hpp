#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace ombrix::util {

// A JSON text kept as blocks of about kBlock bytes, so that a long text is never one string,
// which would be copied whole each time it grew. Write into Tail(); Cut() where a block may end.
class JsonBlocks {
 public:
  static constexpr size_t kBlock = 1u << 20;

  std::string& Tail() { return cur_; }
  // Starts a new block once the one being written is full.
  void Cut();
  size_t Size() const { return done_ + cur_.size(); }
  // The blocks in order; the object is empty afterwards.
  std::vector<std::string> Take();

  struct Mark {
    size_t blocks;
    size_t size;
  };
  Mark Here() const { return {blocks_.size(), cur_.size()}; }
  // Takes out everything written since m, blocks cut since included.
  void Rewind(const Mark& m);

 private:
  std::vector<std::string> blocks_;
  std::string cur_;
  size_t done_ = 0;
};

// Appends s as a JSON string the way AppendJsonString does, escaped in one pass a block at a
// time and cut into blocks as it goes.
void AppendJsonString(JsonBlocks& out, std::string_view s);

// Writes compact JSON straight into a string, for answers too big to build as a Json tree first.
// The output is the same as DumpJson gives for the same values: the same escapes, invalid UTF-8
// replaced the same way. Keys come out in the order written, so callers write them ascending
// (checked in debug builds).
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  // Into blocks: a long string value is escaped straight into them, never whole into one text.
  explicit JsonWriter(JsonBlocks& out) : out_(out.Tail()), blocks_(&out) {}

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
    size_t blocks;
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
  JsonBlocks* blocks_ = nullptr;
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
// The number of bytes AppendJsonString writes for s, quotes included.
size_t JsonStringSize(std::string_view s);

// The inside of s as a JSON string (no quotes), escaped a block at a time, so a large text is
// sent as it is escaped instead of being held escaped whole. The blocks joined are exactly what
// AppendJsonString writes between its quotes. s must outlive the object.
class JsonStringBlocks {
 public:
  explicit JsonStringBlocks(std::string_view s) : text_(s) {}
  // Appends the escaped form of about the next inputBytes bytes of s (up to the end of the
  // character there); false once s is written to its end.
  bool Next(std::string& out, size_t inputBytes);

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace ombrix::util
