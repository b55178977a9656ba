/*
 * Compresses a whole string with zlib in a single deflate call, with the window-bits argument
 * choosing gzip, zlib or raw framing.
 */
#pragma once
#include <zlib.h>

#include <string>

namespace ombrix::testing {

// zlib's deflate in the framing asked for: 31 gzip, 15 zlib, -15 raw.
inline std::string DeflateOf(const std::string& s, int bits) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound plus slack lets one Z_FINISH call write the whole stream, so total_out is its
  // full length.
  std::string out(deflateBound(&zs, s.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  zs.avail_in = static_cast<uInt>(s.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace ombrix::testing
