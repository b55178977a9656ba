// The syncer's pure pieces: the pull URL, quoting and the conflict record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "syncer/syncer.hpp"

using namespace ombrix::syncer;

// Config's fields are given in order: mode, server URL, token, workspace. The space in "team a" is
// written as "+", and the since value is passed through unchanged.
TEST(syncerUnit, PullURL) {
  Config c{"cloud", "http://srv:1/", "t", "team a"};
  // The stored URL is used as it is, so a trailing "/" doubles.
  EXPECT_EQ(PullURL(c, 1700000000123), "http://srv:1//api/v1/sync/pull?workspace_id=team+a&since=1700000000123");
}

// Quote and backslash get a backslash, tab and newline get short escapes, and other control bytes,
// 0x7f among them, become \xNN. Valid UTF-8 is kept as it is, while the stray 0xff byte becomes
// \xff.
TEST(syncerUnit, QuoteTextLikeAGoQuote) {
  EXPECT_EQ(QuoteText("Mine"), "\"Mine\"");
  EXPECT_EQ(QuoteText("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(QuoteText("tab\there\nnl"), "\"tab\\there\\nnl\"");
  EXPECT_EQ(QuoteText(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  EXPECT_EQ(QuoteText("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(QuoteText("bad\xff"), "\"bad\\xff\"");
}

TEST(syncerUnit, ConflictErrorTextAndJson) {
  // A default ConflictError holds no conflicts and still gives a text with the count 0.
  EXPECT_EQ(ConflictError{}.Text(), "0 sync conflict(s) detected");
  ConflictError two{std::vector<Conflict>{{"request", "r1", "A", 1, 3}, {"collection", "c1", "B", 0, 2}}};
  EXPECT_EQ(two.Text(), "2 sync conflict(s) detected");
  // A conflict's JSON gives its kind, id, name and both versions, in the order they are listed in
  // the initializer.
  EXPECT_EQ(ConflictJson(two.conflicts->at(0)),
            (ombrix::util::Json{
                {"kind", "request"}, {"id", "r1"}, {"name", "A"}, {"base_version", 1}, {"server_version", 3}}));
  EXPECT_EQ(ConflictsJson({}).dump(), "[]");
  // Wrapping keeps the conflict, so callers still recognise it.
  auto e = ConflictFailure(two);
  EXPECT_EQ(e.kind, ombrix::util::ErrorKind::Conflict);
  auto wrapped = e.Wrap("context").In("sync now");
  EXPECT_EQ(wrapped.message, "context: 2 sync conflict(s) detected");
  ASSERT_TRUE(FindConflict(wrapped));
  EXPECT_EQ(FindConflict(wrapped)->conflicts->size(), 2u);
  // An error built by hand with the same text and kind is not recognised, so FindConflict needs
  // the conflict data that ConflictFailure attaches.
  EXPECT_FALSE(FindConflict(ombrix::util::MakeError("2 sync conflict(s) detected", ombrix::util::ErrorKind::Conflict)));
}

// Each value the user sets must stay on one log line. Any value with a control byte is quoted and
// escaped, and the URL's user and password part is dropped.
TEST(syncerUnit, ConfigLogLineCannotBeForged) {
  struct Case {
    std::string what, mode, url, workspace;
    std::string shown;  // what follows "Config updated: " on the one line
  };
  const std::vector<Case> cases = {
      {"plain values as typed", "cloud", "https://u:p@srv/x", "team",
       "Mode=cloud, ServerURL=https://srv/x, Workspace=team"},
      {"a line break in the mode", "cloud\n2026/01/01 00:00:00 [fatal] forged", "http://s", "w",
       "Mode=\"cloud\\n2026/01/01 00:00:00 [fatal] forged\", ServerURL=http://s, Workspace=w"},
      {"a carriage return and an escape", std::string("a\rb\x1b[2J", 7), "http://s", "w",
       "Mode=\"a\\rb\\x1b[2J\", ServerURL=http://s, Workspace=w"},
      {"a line break in the URL and the workspace", "cloud", "http://s/\nx", "w\r\n",
       "Mode=cloud, ServerURL=\"http://s/\\nx\", Workspace=\"w\\r\\n\""},
  };
  for (const auto& c : cases) {
    // A fresh Syncer for each case, so every capture holds only that case's log line.
    Syncer s(nullptr, Config{});
    ::testing::internal::CaptureStderr();
    s.SetConfig(c.mode, c.url, "token", c.workspace);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Exactly one newline, so a value cannot start a second, forged line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << c.what;
    const std::string marker = "[syncer] Config updated: ";
    auto at = err.find(marker);
    ASSERT_NE(at, std::string::npos) << err;
    // The log line must end right after the workspace, with its single newline.
    EXPECT_EQ(err.substr(at + marker.size()), c.shown + "\n") << c.what;
  }
}
