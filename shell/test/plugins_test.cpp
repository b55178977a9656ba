/*
 * Tests the rules the shell applies to what the page does. IsExternalLinkAllowed decides which
 * links go to the browser, and IsPageOwnedUri decides which URIs belong to the page's own origin.
 * UniqueDownloadPath picks a free file name inside the downloads folder, and DownloadEndScript
 * turns download names into a script that carries them only as JSON data. The download tests work
 * in a temporary folder named after the process id, cleared before use and removed afterwards.
 */
#include <gtest/gtest.h>
#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app.hpp"
#include "plugins.hpp"

namespace ombrix::shell {
namespace {

namespace fs = std::filesystem;

TEST(ExternalLinks, OnlyHttpHttpsAndMailtoLeaveForTheBrowser) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.invalid/docs", true},
      {"http://127.0.0.1:8080/x", true},
      {"HTTPS://EXAMPLE.INVALID/", true},
      {"mailto:dev@example.invalid", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ombrix://localhost/index.html", false},
      {"data:text/html,hi", false},
      {"ftp://example.invalid/", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [uri, allowed] : cases) EXPECT_EQ(IsExternalLinkAllowed(uri), allowed) << uri;
}

// Only the exact host localhost with no port counts, including when wrapped in a blob: URL. A
// port, a longer host such as "localhost.evil", another host, another scheme, and nullptr are all
// rejected.
TEST(PageOrigin, WhatBelongsToThePage) {
  const std::pair<const char*, bool> cases[] = {
      {"ombrix://localhost/index.html", true},
      {"ombrix://localhost/", true},
      {"ombrix://localhost/assets/index.js?v=1#x", true},
      {"blob:ombrix://localhost/5f0c6b3e-0000-4000-8000-000000000000", true},
      {"ombrix://localhost:8080/index.html", false},
      {"ombrix://localhost.evil/index.html", false},
      {"ombrix://other/index.html", false},
      {"http://ombrix.localhost/index.html", false},
      {"blob:https://example.invalid/5f0c6b3e", false},
      {"https://localhost/", false},
      {"about:blank", false},
      {"data:text/html,x", false},
      {"", false},
  };
  for (const auto& [uri, owned] : cases) EXPECT_EQ(IsPageOwnedUri(uri), owned) << uri;
  EXPECT_FALSE(IsPageOwnedUri(nullptr));
}

// A free name is kept as suggested. A taken one gets " (1)", then " (2)", inserted before the
// extension.
TEST(Downloads, NeverOverwriteAndStayInTheFolder) {
  const fs::path dir = fs::temp_directory_path() / ("ombrix-downloads-" + std::to_string(getpid()));
  // Clearing first removes leftovers from an earlier run that had the same process id.
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_EQ(UniqueDownloadPath(dir, "export.json"), (dir / "export.json").string());
  std::ofstream(dir / "export.json") << "1";
  EXPECT_EQ(UniqueDownloadPath(dir, "export.json"), (dir / "export (1).json").string());
  std::ofstream(dir / "export (1).json") << "2";
  EXPECT_EQ(UniqueDownloadPath(dir, "export.json"), (dir / "export (2).json").string());
  // A suggested name is only a name, never a path out of the folder.
  EXPECT_EQ(UniqueDownloadPath(dir, "../../etc/passwd"), (dir / "passwd").string());
  // An empty suggestion and ".." both fall back to the name "download".
  EXPECT_EQ(UniqueDownloadPath(dir, ""), (dir / "download").string());
  EXPECT_EQ(UniqueDownloadPath(dir, ".."), (dir / "download").string());
  fs::remove_all(dir);
}

// A collection's name becomes the file's: one longer than the file system takes (bytes, not
// characters) is cut to fit, at a character boundary, keeping its extension and the counter.
TEST(Downloads, LongNamesAreCutToWhatTheFileSystemTakes) {
  const fs::path dir = fs::temp_directory_path() / ("ombrix-long-names-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // pathconf reports the longest file name, in bytes, that the file system under this folder
  // accepts.
  const size_t maxBytes = static_cast<size_t>(::pathconf(dir.c_str(), _PC_NAME_MAX));
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "\u6587";  // three bytes each
  struct Case {
    const char* what;
    std::string suggested, ext;
  } cases[] = {
      {"300 ASCII characters", std::string(300, 'n') + ".md", ".md"},
      {"100 characters of three bytes", cjk + ".md", ".md"},
      {"two-byte characters that do not divide the room",
       std::string(60, 'a') +
           [] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += "\u00e9";
             return s;
           }() +
           ".html",
       ".html"},
      {"an extension too long to keep", "x." + std::string(300, 'e'), ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs twice. The first round creates the file, so the second must add " (1)" and
    // still fit within maxBytes.
    for (int round = 0; round < 2; ++round) {
      std::string path;
      ASSERT_NO_THROW(path = UniqueDownloadPath(dir, c.suggested));
      const std::string name = fs::path(path).filename().string();
      EXPECT_LE(name.size(), maxBytes);
      // A valid UTF-8 result shows the cut never split a multi-byte character. This matters for
      // the case of 200 two-byte characters after 60 ASCII ones.
      EXPECT_TRUE(g_utf8_validate(name.c_str(), static_cast<gssize>(name.size()), nullptr)) << name;
      // The expected ending is the kept extension, preceded by " (1)" in the second round. The
      // case with a 300-byte extension keeps none.
      EXPECT_TRUE(name.ends_with((round ? std::string(" (1)") : std::string()) + c.ext)) << name;
      EXPECT_EQ(fs::path(path).parent_path(), dir);
      // It can be made, and the next one finds it taken.
      std::ofstream out(path);
      EXPECT_TRUE(out.good()) << path;
    }
  }
  fs::remove_all(dir);
}

// The name holds a quote-and-parenthesis sequence, a U+2028 line separator and an accented letter.
// Each must end up escaped inside a JSON string.
TEST(DownloadEndScript, CarriesTheNamesAsDataOnly) {
  // What the page is told must stay one event whatever the names hold.
  const std::string script = DownloadEndScript("a\"); alert(1); (\"\u2028é.json", "x.json", false);
  // rfind with position 0 is a starts-with test: the script must begin with exactly one
  // dispatchEvent call.
  EXPECT_EQ(script.rfind("window.dispatchEvent(new CustomEvent(\"ombrix-download\", { detail: ", 0), 0u);
  EXPECT_NE(script.find(R"("name":"a\"); alert(1); (\"\u2028\u00e9.json")"), std::string::npos) << script;
  EXPECT_NE(script.find(R"("ok":false)"), std::string::npos);
  EXPECT_NE(script.find(R"("saved":"x.json")"), std::string::npos);
  // Every byte is below 0x80: all non-ASCII text is written as escapes.
  for (unsigned char c : script) EXPECT_LT(c, 0x80) << script;
  // A name that is not UTF-8 still makes a script.
  EXPECT_NE(DownloadEndScript(std::string("bad\xff"), "", true).find(R"("ok":true)"), std::string::npos);
}

}  // namespace
}  // namespace ombrix::shell
