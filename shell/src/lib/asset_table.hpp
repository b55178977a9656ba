#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::shell {

// One page file, kept brotli-compressed in the program.
struct AssetEntry {
  std::string_view key;  // URL path, always begins with "/"
  std::span<const unsigned char> compressed;
  std::size_t size = 0;  // size once decompressed
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const AssetEntry> entries);

  const AssetEntry* Find(std::string_view key) const;
  // Path as the web view asks for it: the file itself, then ".html", then
  // "/index.html", then the start page.
  const AssetEntry* Resolve(std::string_view path) const;
  std::span<const AssetEntry> Entries() const { return entries_; }

 private:
  std::vector<AssetEntry> entries_;  // sorted by key
};

// Request path with one leading "/" removed; an empty path names the start page.
std::string NormalizeAssetPath(std::string_view request_path);

std::expected<std::string, std::string> Decompress(const AssetEntry& entry);

std::string_view ContentTypeFor(std::string_view path);

struct AssetResponse {
  int status = 200;
  std::string contentType;
  std::string body;
};

// Decompresses on every call; nothing is cached.
AssetResponse ServeAsset(const AssetTable& table, std::string_view request_path);

// The table generated from the UI's built files at build time.
const AssetTable& EmbeddedAssets();

}  // namespace ombrix::shell
