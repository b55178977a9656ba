/*
 * Undoes an answer's content codings as the bytes arrive, through a chain with one decoder stage
 * per coding. For parses the header and builds the stages in reverse order, so the last coding
 * applied is undone first. Chain::Feed hands each piece to stage 0. Each stage's output flows
 * through a nested sink to the next stage, and the last stage's output goes to the caller's sink.
 * A stage that fails leaves its reason in the shared error_. Complete is true only when every
 * stage either finished its stream or saw no byte.
 */
#include "runner/decode.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <array>

#include "util/text.hpp"

namespace ombrix::runner {

namespace {

// Each decoder call writes at most this many bytes into a stack buffer, which goes to the sink
// before the next call.
constexpr size_t kOut = 64 * 1024;

struct Stage {
  virtual ~Stage() = default;
  // False on a decoding error (err set) or when the sink said stop (err empty).
  virtual bool feed(const char* p, size_t n, const DecodedSink& out, std::string& err) = 0;
  virtual bool complete() const = 0;
};

// gzip (members one after another) and deflate (zlib-wrapped, or raw as some servers send it).
class ZStage : public Stage {
 public:
  // With gzip set, the decoder starts at once with gzip framing; otherwise the framing waits for
  // the first two bytes.
  explicit ZStage(bool gzip) : gzip_(gzip) {}
  ~ZStage() override {
    if (init_) inflateEnd(&zs_);
  }

  bool feed(const char* p, size_t n, const DecodedSink& out, std::string& err) override {
    // Empty pieces leave any_ unset, so a body with no bytes still reads as complete.
    if (n == 0) return true;
    any_ = true;
    if (!init_) {
      // Which deflate framing comes needs the first two bytes.
      if (!gzip_ && head_.size() + n < 2) {
        head_.append(p, n);
        return true;
      }
      if (!start(p, n, err)) return false;
      // The held byte is decoded before the current piece; swapping it out empties head_ so it is
      // not replayed.
      if (!head_.empty()) {
        std::string h;
        h.swap(head_);
        if (!run(h.data(), h.size(), out, err)) return false;
      }
    }
    return run(p, n, out, err);
  }

  bool complete() const override { return !any_ || ended_; }

 private:
  bool start(const char* p, size_t n, std::string& err) {
    int bits = 16 + MAX_WBITS;
    if (!gzip_) {
      unsigned char b0, b1;
      if (head_.size() >= 2) {
        b0 = head_[0], b1 = head_[1];
      } else if (head_.size() == 1) {
        b0 = head_[0], b1 = static_cast<unsigned char>(p[0]);
      } else {
        b0 = p[0], b1 = static_cast<unsigned char>(p[1]);
      }
      // Zlib framing needs method 8 in the low nibble, a window code of at most 7, and the two
      // bytes read as one 16-bit number divisible by 31. For example, 0x78 0x9C gives 30876 = 31 ×
      // 996, so it is zlib; anything else is read as raw deflate through negative window bits.
      bool zlib = (b0 & 0x0f) == 8 && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0;
      bits = zlib ? MAX_WBITS : -MAX_WBITS;
    }
    (void)n;
    if (inflateInit2(&zs_, bits) != Z_OK) {
      err = "cannot start the decoder";
      return false;
    }
    init_ = true;
    return true;
  }

  bool run(const char* p, size_t n, const DecodedSink& out, std::string& err) {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
    zs_.avail_in = static_cast<uInt>(n);
    std::array<char, kOut> buf;
    while (zs_.avail_in > 0) {
      if (ended_) {
        if (!gzip_) return true;  // bytes after a deflate stream's end are not part of it
        inflateReset(&zs_);       // another gzip member follows
        ended_ = false;
        produced_ = false;
      }
      zs_.next_out = reinterpret_cast<Bytef*>(buf.data());
      zs_.avail_out = static_cast<uInt>(buf.size());
      int rc = inflate(&zs_, Z_NO_FLUSH);
      size_t got = buf.size() - zs_.avail_out;
      if (got) produced_ = true;
      if (got && !out(buf.data(), got)) return false;
      if (rc == Z_STREAM_END) {
        ended_ = true;
        continue;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        // A data error in a gzip member before it yielded any byte is reported as a bad header,
        // and anything else as corrupt input; zlib's own message is added when it gives one.
        err = gzip_ && !produced_ && rc == Z_DATA_ERROR && zs_.total_out == 0 ? "invalid header" : "corrupt input";
        if (zs_.msg) err += std::string(" (") + zs_.msg + ")";
        return false;
      }
      // No output and no progress on this input: stop rather than loop on the same bytes.
      if (rc == Z_BUF_ERROR && got == 0) break;
    }
    return true;
  }

  bool gzip_;
  bool init_ = false, ended_ = false, any_ = false, produced_ = false;
  std::string head_;
  z_stream zs_{};
};

class BrotliStage : public Stage {
 public:
  BrotliStage() : st_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliStage() override {
    if (st_) BrotliDecoderDestroyInstance(st_);
  }

  bool feed(const char* p, size_t n, const DecodedSink& out, std::string& err) override {
    if (n == 0) return true;
    any_ = true;
    if (!st_) {
      err = "cannot start the decoder";
      return false;
    }
    // Unlike gzip, brotli takes a single stream, so any later byte is an error.
    if (ended_) {
      err = "data after the end of the stream";
      return false;
    }
    size_t availIn = n;
    auto* nextIn = reinterpret_cast<const uint8_t*>(p);
    std::array<uint8_t, kOut> buf;
    for (;;) {
      size_t availOut = buf.size();
      uint8_t* nextOut = buf.data();
      auto rc = BrotliDecoderDecompressStream(st_, &availIn, &nextIn, &availOut, &nextOut, nullptr);
      size_t got = buf.size() - availOut;
      if (got && !out(reinterpret_cast<const char*>(buf.data()), got)) return false;
      if (rc == BROTLI_DECODER_RESULT_ERROR) {
        err = std::string("corrupt input (") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st_)) + ")";
        return false;
      }
      if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
        ended_ = true;
        if (availIn > 0) {
          err = "data after the end of the stream";
          return false;
        }
        return true;
      }
      // All input was taken with no end yet, so wait for the next piece; NEEDS_MORE_OUTPUT loops
      // to drain the buffer again.
      if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return true;
    }
  }

  bool complete() const override { return !any_ || ended_; }

 private:
  BrotliDecoderState* st_;
  bool any_ = false, ended_ = false;
};

class Chain : public ContentDecoder {
 public:
  Chain(std::vector<std::unique_ptr<Stage>> stages, std::string codings) : stages_(std::move(stages)) {
    codings_ = std::move(codings);
  }

  bool Feed(const char* p, size_t n, const DecodedSink& out) override { return feedAt(0, p, n, out); }

  bool Complete() const override {
    for (auto& s : stages_) {
      if (!s->complete()) return false;
    }
    return true;
  }

 private:
  bool feedAt(size_t i, const char* p, size_t n, const DecodedSink& out) {
    if (i == stages_.size()) return out(p, n);
    DecodedSink next = [&](const char* q, size_t m) { return feedAt(i + 1, q, m, out); };
    return stages_[i]->feed(p, n, next, error_);
  }

  std::vector<std::unique_ptr<Stage>> stages_;
};

}  // namespace

std::unique_ptr<ContentDecoder> ContentDecoder::For(std::string_view header) {
  std::vector<std::string> codings;
  // Splits at commas, trims and lower-cases each entry, and skips empty and identity entries: "
  // GZip , identity, br" gives gzip then br.
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string c = util::ToLower(util::Trim(header.substr(0, comma), util::kBlank));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (c.empty() || c == "identity") continue;
    codings.push_back(std::move(c));
  }
  if (codings.empty()) return nullptr;
  std::vector<std::unique_ptr<Stage>> stages;
  std::string named;
  // Codings are listed in the order applied: undo the last first.
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    if (*it == "gzip" || *it == "x-gzip") stages.push_back(std::make_unique<ZStage>(true));
    else if (*it == "deflate") stages.push_back(std::make_unique<ZStage>(false));
    else if (*it == "br") stages.push_back(std::make_unique<BrotliStage>());
    else return nullptr;
  }
  for (auto& c : codings) named += (named.empty() ? "" : ", ") + c;
  return std::make_unique<Chain>(std::move(stages), std::move(named));
}

}  // namespace ombrix::runner
