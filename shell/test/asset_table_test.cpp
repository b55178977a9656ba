/*
 * Tests the embedded-asset lookup and the compiled-in configuration. FixtureTable
 * Brotli-compresses in-memory files into an AssetTable, and ServeAsset is checked against it for
 * its path fallback order, whole-file decompression, the 500 answer when nothing and no start page
 * match, and an error answer on bytes that do not decompress. ContentTypeFor is checked against a
 * table of file extensions. The compiled-in EmbeddedAssets table is compared byte for byte with
 * the folder it was made from, and build_app_context is checked for its product and window
 * settings.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "asset_table.hpp"

namespace ombrix::shell {
namespace {

namespace fs = std::filesystem;

// A table built the way the generator builds it, from in-memory files.
class FixtureTable {
 public:
  // Compression happens in one pass over every file, and the entries are built in a second pass.
  // files_, packed_ and entries_ are members beside table_, so the data each entry is made from
  // lives as long as the table. Each entry's size is the uncompressed length of its body.
  explicit FixtureTable(std::vector<std::pair<std::string, std::string>> files) : files_(std::move(files)) {
    packed_.reserve(files_.size());
    for (const auto& [key, body] : files_) {
      // The buffer is sized to Brotli's worst-case bound plus 16 spare bytes, so the encoder
      // always has room.
      std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(body.size()) + 16);
      std::size_t size = out.size();
      EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                                        reinterpret_cast<const uint8_t*>(body.data()), &size, out.data()));
      // BrotliEncoderCompress writes the real compressed length back through size, and the buffer
      // is shrunk to it.
      out.resize(size);
      packed_.push_back(std::move(out));
    }
    for (std::size_t i = 0; i < files_.size(); ++i) {
      entries_.push_back({files_[i].first, packed_[i], files_[i].second.size()});
    }
    table_ = AssetTable(entries_);
  }
  const AssetTable& table() const { return table_; }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<std::vector<unsigned char>> packed_;
  std::vector<AssetEntry> entries_;
  AssetTable table_;
};

// A function-local static, so the table is built once, on first use, and shared by every test. The
// paths are chosen for the fallback cases: "/about" has both "about.html" and "about/index.html",
// "/docs" has only a folder index, and "/guide" has both a bare file and "guide.html".
const FixtureTable& siteFixture() {
  static const FixtureTable fixture({
      {"/index.html", "<!doctype html>start"},
      {"/about.html", "about-html"},
      {"/about/index.html", "about-folder"},
      {"/docs/index.html", "docs-folder"},
      {"/guide", "guide-bare"},
      {"/guide.html", "guide-html"},
      {"/assets/index-B2bjQdjJ.css", std::string(60236, 'c')},
      {"/assets/index-C-pa6tzc.js", "console.log(1)"},
      {"/assets/a b.png", "png-with-blank"},
      {"/assets/empty.css", ""},
  });
  return fixture;
}

// Every case answers 200. An empty path, "/" and "index.html" without a slash all reach the start
// page. Unknown paths such as "/favicon.ico" or a deep route like "/collections/123/edit" also
// fall back to the start page. "%20" in a request is decoded to the blank in the stored key.
TEST(AssetLookup, ResolvesInTheFallbackOrder) {
  const struct {
    const char* path;
    const char* body;
  } cases[] = {
      {"", "<!doctype html>start"},
      {"/", "<!doctype html>start"},
      {"/index.html", "<!doctype html>start"},
      {"index.html", "<!doctype html>start"},
      {"/about", "about-html"},             // ".html" before "/index.html"
      {"/docs", "docs-folder"},             // "/index.html" when there is no "docs.html"
      {"/guide", "guide-bare"},             // the path itself before ".html"
      {"/about/", "<!doctype html>start"},  // "/about/", "/about/.html", "/about//index.html" all miss
      {"/favicon.ico", "<!doctype html>start"},
      {"/collections/123/edit", "<!doctype html>start"},
      {"/assets/index-C-pa6tzc.js", "console.log(1)"},
      {"/assets/a%20b.png", "png-with-blank"},
      {"/assets/empty.css", ""},  // an empty file is served empty, not as an error
  };
  // SCOPED_TRACE adds the path to any failure inside the loop, so a failing case can be
  // identified.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    AssetResponse r = ServeAsset(siteFixture().table(), c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
  }
}

// 60236 copies of one byte compress to far less, so this checks that the body is restored to its
// full length and not cut short. It also checks that ".css" gives text/css.
TEST(AssetLookup, ServesTheWholeDecompressedFile) {
  AssetResponse r = ServeAsset(siteFixture().table(), "/assets/index-B2bjQdjJ.css");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "text/css");
  EXPECT_EQ(r.body.size(), 60236u);
  EXPECT_EQ(r.body, std::string(60236, 'c'));
}

// The table has no "/index.html", so a miss has nothing to fall back to. The answer is 500, and
// the body names the path without its leading slash: "/missing/thing" gives "asset not found:
// missing/thing".
TEST(AssetLookup, WithoutAStartPageAnUnknownPathIs500) {
  FixtureTable fixture(std::vector<std::pair<std::string, std::string>>{{"/app.js", "x"}});
  AssetResponse r = ServeAsset(fixture.table(), "/missing/thing");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "asset not found: missing/thing");
  // A direct hit still works in the same table.
  EXPECT_EQ(ServeAsset(fixture.table(), "/app.js").body, "x");
}

// The entry claims 100 uncompressed bytes, but its data does not decompress. ServeAsset must
// answer 500 with the key in the body instead of aborting.
TEST(AssetLookup, CorruptDataIsAnErrorNotACrash) {
  const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
  AssetEntry entry{"/index.html", junk, 100};
  AssetTable table(std::span<const AssetEntry>(&entry, 1));
  AssetResponse r = ServeAsset(table, "/");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("/index.html"), std::string::npos);
}

// Matching uses the last extension and ignores case, so ".MJS" gives text/javascript, and a ".map"
// file counts as JSON. A name without an extension gets application/octet-stream. So does
// "/dir.d/file", where the only dot is in a folder name.
TEST(AssetLookup, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-C-pa6tzc.js", "text/javascript"},
      {"/assets/x.MJS", "text/javascript"},
      {"/assets/index.css", "text/css"},
      {"/vs/loader.js.map", "application/json"},
      {"/icon.svg", "image/svg+xml"},
      {"/icons/128x128@2x.png", "image/png"},
      {"/fonts/inter.woff2", "font/woff2"},
      {"/quickjs.wasm", "application/wasm"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/LICENSE", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(ContentTypeFor(path), type) << path;
}

// Reads in binary mode, so bytes compare exactly. A file that cannot be opened gives an empty
// string.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The compiled-in table holds exactly the files of the folder it was made from.
TEST(EmbeddedAssets, MatchTheSourceFolderByteForByte) {
  // OMBRIX_TEST_ASSET_DIR is a macro supplied by the build.
  const fs::path dir = OMBRIX_TEST_ASSET_DIR;
  std::set<std::string> on_disk;
  // Keys are made the way the table names them: the path relative to the folder, with forward
  // slashes and a leading '/'.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string key = fs::relative(e.path(), dir).generic_string();
    // string::insert returns the modified string, so the set receives the key with its slash.
    on_disk.insert(key.insert(0, 1, '/'));
  }
  const AssetTable& table = EmbeddedAssets();
  std::set<std::string> embedded;
  for (const auto& entry : table.Entries()) {
    embedded.insert(std::string(entry.key));
    auto bytes = Decompress(entry);
    ASSERT_TRUE(bytes) << bytes.error();
    // The leading slash is removed first. std::filesystem's operator/ with an absolute right side
    // would discard dir and point at the root.
    const fs::path rel(std::string(entry.key).erase(0, 1));
    EXPECT_EQ(*bytes, readAll(dir / rel)) << entry.key;
    // The compressed data may exceed the raw size by at most 16 bytes.
    EXPECT_LE(entry.compressed.size(), entry.size + 16) << entry.key;
  }
  // Comparing the two sets catches both files missing from the table and entries with no file
  // behind them.
  EXPECT_EQ(embedded, on_disk);
  ASSERT_NE(table.Find("/index.html"), nullptr);
  EXPECT_EQ(ServeAsset(table, "/").body, readAll(dir / "index.html"));
}

// pageGrant must be empty. assets is compared by pointer, so it must be the very EmbeddedAssets
// table, not a copy.
TEST(AppContextTest, CompiledInConfiguration) {
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->productName, "Ombrix");
  EXPECT_EQ(ctx->version, "2.1.0");
  EXPECT_EQ(ctx->identifier, "com.ombrix.desktop");
  ASSERT_EQ(ctx->windows.size(), 1u);
  const WindowSettings& w = ctx->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Ombrix API Client");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1200, 800));
  EXPECT_EQ(std::pair(w.minWidth, w.minHeight), std::pair(900, 600));
  EXPECT_TRUE(ctx->pageGrant.empty());
  EXPECT_EQ(ctx->assets, &EmbeddedAssets());
  EXPECT_EQ(PageOrigin(), "ombrix://localhost");
}

}  // namespace
}  // namespace ombrix::shell
