#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::runner {

// Where decoded bytes go; false stops the decoding (the sink is full).
using DecodedSink = std::function<bool(const char*, size_t)>;

// Undoes the codings an answer's Content-Encoding lists (gzip, deflate, br), as the bytes arrive.
class ContentDecoder {
 public:
  // A decoder for the header's codings; nullptr when there is nothing to undo, or when one of
  // them is not one we know (the body is then handed on as it came).
  static std::unique_ptr<ContentDecoder> For(std::string_view contentEncoding);
  virtual ~ContentDecoder() = default;

  // False when the bytes do not decode (Error says why) or the sink said stop.
  virtual bool Feed(const char* p, size_t n, const DecodedSink& out) = 0;
  // True once every coding reached its end, or when no byte came at all.
  virtual bool Complete() const = 0;
  const std::string& Error() const { return error_; }
  const std::string& Codings() const { return codings_; }

 protected:
  std::string error_;
  std::string codings_;
};

}  // namespace ombrix::runner
