/*
 * Serves the page files compiled into the program. A table sorted by URL path answers exact
 * lookups by binary search. Request paths are normalized, percent-decoded and tried against a
 * fixed list of fallbacks. The chosen entry is then brotli-decompressed and given a MIME type from
 * its extension. ServeAsset ties these steps together and turns every failure into a 500
 * plain-text response, so the caller always has something to send.
 */
#include "asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace ombrix::shell {

AssetTable::AssetTable(std::span<const AssetEntry> entries) : entries_(entries.begin(), entries.end()) {
  // Sorting by key is what lets Find use lower_bound; when keys repeat, Find returns the first of
  // the equal ones.
  std::ranges::sort(entries_, {}, &AssetEntry::key);
}

const AssetEntry* AssetTable::Find(std::string_view key) const {
  auto it = std::ranges::lower_bound(entries_, key, {}, &AssetEntry::key);
  // lower_bound gives the first key not less than the one asked for, so a hit must still be
  // checked for equality.
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// File names with blanks or other escaped bytes arrive percent-encoded.
std::string percentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A '%' is decoded only when two hex digits follow it; otherwise, as in "100%" or "%zz", it is
    // copied as it stands.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hexValue(in[i + 1]);
      int lo = hexValue(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace

std::string NormalizeAssetPath(std::string_view request_path) {
  // Only a fully empty path becomes index.html; "/" turns into an empty string, which Resolve
  // still ends at /index.html through its last candidate.
  if (request_path.empty()) return "index.html";
  if (request_path.front() == '/') request_path.remove_prefix(1);
  return percentDecode(request_path);
}

const AssetEntry* AssetTable::Resolve(std::string_view path) const {
  const std::string p = NormalizeAssetPath(path);
  // For "/docs" the candidates are "/docs", "/docs.html", "/docs/index.html" and "/index.html", so
  // an unknown path gets the start page rather than no entry.
  const std::array<std::string, 4> candidates = {
      "/" + p,
      "/" + p + ".html",
      "/" + p + "/index.html",
      "/index.html",
  };
  for (const auto& candidate : candidates) {
    if (const AssetEntry* entry = Find(candidate)) return entry;
  }
  return nullptr;
}

std::expected<std::string, std::string> Decompress(const AssetEntry& entry) {
  // The buffer is sized to the recorded decompressed size and decoded starts as that capacity; on
  // success it holds the bytes actually written, so the second check catches data that decodes
  // shorter than recorded.
  std::string out(entry.size, '\0');
  std::size_t decoded = out.size();
  auto result = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &decoded,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::unexpected("decompress " + std::string(entry.key) + ": corrupt brotli data");
  }
  if (decoded != entry.size) {
    return std::unexpected("decompress " + std::string(entry.key) + ": size mismatch");
  }
  return out;
}

std::string_view ContentTypeFor(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"cjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
      {"md", "text/markdown"},
      {"xml", "application/xml"},
      {"pdf", "application/pdf"},
  };
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Only the text after the last dot of the last path part counts, lowercased: "/a.b/c" has no
  // type, and "X.PNG" is image/png.
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

AssetResponse ServeAsset(const AssetTable& table, std::string_view request_path) {
  const AssetEntry* entry = table.Resolve(request_path);
  if (entry == nullptr) {
    // A missing file is answered with status 500 and the normalized path in the body, not with
    // 404.
    return {500, "text/plain", "asset not found: " + NormalizeAssetPath(request_path)};
  }
  auto bytes = Decompress(*entry);
  if (!bytes) return {500, "text/plain", bytes.error()};
  return {200, std::string(ContentTypeFor(entry->key)), std::move(*bytes)};
}

}  // namespace ombrix::shell
