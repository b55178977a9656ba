// The JSON writer against nlohmann's own output (strings with every kind of awkward byte,
// structure, taking a row back out), and the history list it writes, compared with the
// expected text, over rows with tricky texts in a real engine file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sqlite/local_db.hpp"
#include "support/engine_process.hpp"
#include "support/http_client.hpp"
#include "util/json.hpp"
#include "util/json_writer.hpp"

using namespace ombrix;
using namespace ombrix::testing;
using util::Json;

namespace {

// Appends the writer's escaped form, with the surrounding quotes, so it can be compared directly
// with a dumped JSON string.
std::string viaWriter(std::string_view s) {
  std::string out;
  util::AppendJsonString(out, s);
  return out;
}

// The reference form: nlohmann's dump of the same bytes, using the writer's DumpJson settings.
std::string viaNlohmann(std::string_view s) { return util::DumpJson(Json(std::string(s))); }

// Texts with every kind of awkward byte: escapes, NULs, valid, cut and invalid UTF-8.
std::vector<std::string> awkwardTexts() {
  using namespace std::string_literals;
  // NUL-containing entries use the s suffix, because a plain literal would stop at the first NUL.
  // Literals are split, as in "\xEF\xBB\xBF" "bom", so a following hex-digit letter is not read as
  // part of the \x escape.
  return {
      "",
      "plain ascii long enough to take the eight-byte steps",
      "quote \" backslash \\ slash / done",
      "\b\f\n\r\t\x01\x1f\x7f",
      "\0nul inside\0"s,
      std::string(1, '\0'),
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD\xE6\x96\x87",
      "\xEF\xBF\xBD already a replacement",
      "\xEF\xBB\xBF"
      "bom",
      "lone continuation \x80 here",
      "\x80",
      "\xFF\xFE",
      "cut at the end \xE2\x82",
      "cut at the end \xF0\x9F\x98",
      "\xC3",
      "overlong \xC0\xAF and \xE0\x80\xAF and \xF0\x80\x80\xAF",
      "surrogate \xED\xA0\x80 \xED\xBF\xBF",
      "past the top \xF4\x90\x80\x80 \xF5\x80\x80\x80",
      "max \xF4\x8F\xBF\xBF and \xED\x9F\xBF",
      "a\xE2\x28\xA1"
      "b",
      "bad lead then quote \xC3\"",
      "bad lead then control \xE2\x0A",
      "\xC3\xA9\x80\xC3\xA9",
      std::string(5000, 'x') + "\xE2\x82",
  };
}

TEST(utilJsonWriter, StringsMatchNlohmann) {
  using namespace std::string_literals;
  const auto cases = awkwardTexts();
  for (const auto& s : cases)
    EXPECT_EQ(viaWriter(s), viaNlohmann(s)) << Json(s).dump(-1, ' ', true, Json::error_handler_t::replace);

  std::string longUtf8;
  // Each 11-byte unit mixes 3-, 4- and 2-byte sequences with a plain letter and a quote, repeated
  // to 33000 bytes.
  for (int i = 0; i < 3000; ++i) longUtf8 += "\xE4\xB8\xAD\xF0\x9F\x98\x80\xC3\xA9z\"";
  EXPECT_EQ(viaWriter(longUtf8), viaNlohmann(longUtf8));

  // Random texts over the bytes that matter, with a fixed seed so a failure repeats.
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           "0",
                                           " ",
                                           "\"",
                                           "\\",
                                           "/",
                                           "\x00"s,
                                           "\x01",
                                           "\x1f",
                                           "\x7f",
                                           "\n",
                                           "\t",
                                           "\x80",
                                           "\xBF",
                                           "\xC0",
                                           "\xC1",
                                           "\xC2",
                                           "\xDF",
                                           "\xE0",
                                           "\xED",
                                           "\xEF",
                                           "\xF0",
                                           "\xF4",
                                           "\xF5",
                                           "\xFF",
                                           "\xA0",
                                           "\x9F",
                                           "\x8F",
                                           "\x90",
                                           "\xC3\xA9",
                                           "\xE2\x82\xAC",
                                           "\xF0\x9F\x98\x80",
                                           "abcdefgh"};
  // A fixed seed gives the same 20000 texts on each run of the same build.
  std::mt19937 rng(20261216);
  // Each text joins 0 to 24 pieces, so lone lead and continuation bytes meet at random and form
  // valid, overlong, surrogate, cut and invalid sequences.
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1), len(0, 24);
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    for (size_t k = len(rng); k > 0; --k) s += pieces[pick(rng)];
    // ASSERT stops at the first mismatch, so one fault does not print thousands of failures.
    ASSERT_EQ(viaWriter(s), viaNlohmann(s)) << Json(s).dump(-1, ' ', true, Json::error_handler_t::replace);
  }
}

// The text escaped a block at a time joins to exactly the whole-string form, wherever the
// blocks end: inside runs, on escapes, inside and between multi-byte and invalid sequences.
TEST(utilJsonWriter, BlocksJoinToTheWholeString) {
  using namespace std::string_literals;
  auto texts = awkwardTexts();
  std::string mixed;
  for (int i = 0; i < 500; ++i) {
    // Each round ends with two cut sequences and a bad byte, followed by i % 37 padding bytes, so
    // the later escapes fall at shifting offsets.
    mixed += "run of plain text " + std::to_string(i) + " \"q\" \\ \n\x01\0"s + "\xE2\x82\xAC\xF0\x9F\x98\x80" +
             "\xE2\x82" + "\xC3" + "\xFF" + std::string(static_cast<size_t>(i % 37), 'p');
  }
  texts.push_back(mixed);
  // A 100000-byte run ending in a cut 4-byte sequence, so the last block must close an incomplete
  // sequence.
  texts.push_back(std::string(100000, 'a') + "\xF0\x9F\x98");
  std::mt19937 rng(17);
  const std::vector<std::string> pieces = {"a",
                                           "\"",
                                           "\\",
                                           "\x00"s,
                                           "\x1f",
                                           "\x80",
                                           "\xC3",
                                           "\xE2\x82",
                                           "\xE2\x82\xAC",
                                           "\xF0\x9F\x98\x80",
                                           "\xF0\x9F",
                                           "\xED\xA0\x80",
                                           "abcdefghijklmnopq"};
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1), len(0, 200);
  for (int n = 0; n < 300; ++n) {
    std::string s;
    for (size_t k = len(rng); k > 0; --k) s += pieces[pick(rng)];
    texts.push_back(s);
  }
  for (const auto& s : texts) {
    const std::string whole = viaWriter(s);
    ASSERT_EQ(whole, viaNlohmann(s));
    // JsonStringSize must predict the escaped length, quotes included, without writing it.
    EXPECT_EQ(util::JsonStringSize(s), whole.size());
    // Block size 0 must still make progress. The larger sizes place block ends before, on and
    // after the 16-byte mark.
    for (size_t block : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(7), size_t(15), size_t(16), size_t(17),
                         size_t(64), size_t(4096)}) {
      // Next appends only the escaped body; the quotes are added around it here.
      util::JsonStringBlocks blocks(s);
      std::string joined = "\"";
      size_t calls = 0;
      // calls is raised after each check, so at most s.size() + 1 calls are allowed. An empty text
      // must return false on its first call.
      for (bool more = true; more; ++calls) {
        size_t before = joined.size();
        more = blocks.Next(joined, block);
        // Each block moves on, and the last one is the one that answers false.
        if (more) ASSERT_GT(joined.size(), before);
        ASSERT_LE(calls, s.size());
      }
      // Closing quote, matching the whole-string form.
      joined += '"';
      ASSERT_EQ(joined, whole) << "block " << block << ": "
                               << Json(s).dump(-1, ' ', true, Json::error_handler_t::replace);
    }
  }
}

TEST(utilJsonWriter, StructureMatchesNlohmann) {
  std::string out;
  util::JsonWriter w(out);
  w.BeginArray();
  w.BeginObject();
  // The comma operator runs Key and then the value in order. The writer adds the commas between
  // siblings itself.
  w.Key("a"), w.Int(INT64_MIN);
  w.Key("b"), w.Int(INT64_MAX);
  w.Key("c"), w.Null();
  w.Key("d"), w.Bool(true);
  w.Key("e"), w.Bool(false);
  w.Key("f"), w.BeginArray(), w.EndArray();
  w.Key("g"), w.BeginObject(), w.EndObject();
  // Values passed as nlohmann JSON must be written exactly as DumpJson writes them, including the
  // numbers 0.1 and 1.5e300.
  w.Key("h"), w.Value(Json(0.1));
  // The invalid byte in String must come out exactly as nlohmann's dump writes it.
  w.Key("i"), w.BeginArray(), w.Int(0), w.String("\x80"), w.Value(Json::parse(R"({"y":[1.5e300],"x":null})")),
      w.EndArray();
  w.EndObject();
  w.BeginArray(), w.EndArray();
  w.Int(-1);
  w.EndArray();
  Json expected = Json::array();
  expected.push_back({{"a", INT64_MIN},
                      {"b", INT64_MAX},
                      {"c", nullptr},
                      {"d", true},
                      {"e", false},
                      {"f", Json::array()},
                      {"g", Json::object()},
                      {"h", 0.1},
                      {"i", Json::array({0, "\x80", Json::parse(R"({"y":[1.5e300],"x":null})")})}});
  expected.push_back(Json::array());
  expected.push_back(-1);
  EXPECT_EQ(out, util::DumpJson(expected));
}

TEST(utilJsonWriter, RewindTakesOutWhatFollowedTheMark) {
  std::string out;
  util::JsonWriter w(out);
  w.BeginArray();
  // The mark is taken right after "[", so rewinding also resets the comma state: the next object
  // gets no leading comma.
  auto first = w.Here();
  w.BeginObject(), w.Key("x"), w.Int(1);  // taken out half-written
  w.Rewind(first);
  w.BeginObject(), w.Key("a"), w.Int(1), w.EndObject();
  // This mark follows a written element, so after the rewind the next object still gets its comma.
  auto second = w.Here();
  w.BeginObject(), w.Key("b"), w.Int(2), w.EndObject();
  w.Rewind(second);
  w.BeginObject(), w.Key("c"), w.Int(3), w.EndObject();
  w.EndArray();
  EXPECT_EQ(out, R"([{"a":1},{"c":3}])");

  std::string all;
  util::JsonWriter w2(all);
  w2.BeginArray();
  // Rewinding the only element leaves an empty array with no stray comma.
  auto m = w2.Here();
  w2.String("gone");
  w2.Rewind(m);
  w2.EndArray();
  EXPECT_EQ(all, "[]");
}

// Written through blocks, long texts come out as nlohmann writes them, no block grows far past
// its size (a text is not held whole beside its escaped form), and a row taken back out after
// blocks were cut inside it leaves no trace.
TEST(utilJsonWriter, BlocksHoldLongTextsAsTheWholeTextWould) {
  using namespace std::string_literals;
  constexpr size_t kB = util::JsonBlocks::kBlock;
  // Quote, backslash, newline, 0x01 and NUL, followed by valid, cut and invalid UTF-8. The s
  // suffix keeps the NUL.
  const std::string edgy = "\"\\\n\x01\0"s + "\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82\xC3\xFF";
  std::string mixed;
  while (mixed.size() < 8 * kB) mixed += "plain " + edgy;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"plain, several blocks", std::string(8 * kB + 17, 'a')},
      {"escapes throughout", mixed},
      {"quote on the block edge", std::string(kB - 9, 'x') + "\"\"\"" + std::string(kB, 'y')},
      {"sequence across the edge", std::string(kB - 11, 'x') + "\xF0\x9F\x98\x80" + std::string(kB, 'y')},
      {"cut sequence at the end", std::string(2 * kB, 'x') + "\xF0\x9F\x98"},
      {"every byte escaped", std::string(kB + 5, '\x01')},
      {"just under a block", std::string(kB - 40, 'z')},
  };
  for (const auto& [what, text] : cases) {
    Json expected = Json::array();
    // Rows 1 and 2 as written; row 2 is swapped below for row 3, because it is rewound.
    expected.push_back({{"a", "short"}, {"b", text}, {"c", 1}});
    expected.push_back({{"a", text}, {"b", text}, {"c", 2}});

    util::JsonBlocks blocks;
    // The writer's output goes into blocks rather than one string.
    util::JsonWriter w(blocks);
    w.BeginArray();
    for (int row = 1; row <= 3; ++row) {
      const auto mark = w.Here();
      w.BeginObject();
      w.Key("a"), w.String(row == 1 ? "short" : text);
      w.Key("b"), w.String(text);
      w.Key("c"), w.Int(row);
      w.EndObject();
      // Row 2's texts already run past a block, so Rewind must remove text across blocks that were
      // cut inside the row.
      if (row == 2) w.Rewind(mark);  // taken out after blocks were cut inside it
      // Cut closes the current block after each row; the parts count checked below relies on it.
      blocks.Cut();
    }
    w.EndArray();
    // Size is read before Take, which leaves the blocks empty (checked at the end).
    const size_t size = blocks.Size();
    auto parts = blocks.Take();
    std::string joined;
    size_t largest = 0;
    // Joins the parts and records the largest one.
    for (const auto& p : parts) joined += p, largest = std::max(largest, p.size());
    expected.erase(expected.begin() + 1);
    expected.push_back({{"a", text}, {"b", text}, {"c", 3}});
    const std::string want = util::DumpJson(expected);
    EXPECT_EQ(size, want.size()) << what;
    EXPECT_TRUE(joined == want) << what << ": first difference at byte "
                                << std::mismatch(want.begin(), want.end(), joined.begin()).first - want.begin();
    EXPECT_GT(parts.size(), 2u) << what;
    // A piece holds the escapes of at most about a block of input (six bytes for each byte).
    EXPECT_LE(largest, 7 * kB) << what;
    EXPECT_EQ(blocks.Size(), 0u) << what;
  }
}

// An object's text from its keys and their JSON values, keys in ascending order as the API writes them.
std::string object(const std::map<std::string, std::string>& fields) {
  std::string out = "{";
  // Values are already JSON text and go in raw. A comma is added once out holds more than the
  // opening "{". The map gives ascending keys.
  for (const auto& [k, v] : fields) out += (out.size() > 1 ? ",\"" : "\"") + k + "\":" + v;
  return out + "}";
}

// One history row of the listing, every text column holding the same JSON value `t`.
std::map<std::string, std::string> listedRow(const std::string& id, const std::string& t, int status, int64_t at) {
  // The fixed numbers test a negative duration and the largest int64 size.
  std::map<std::string, std::string> row = {{"id", id},
                                            {"workspace_id", "\"local-default\""},
                                            {"status_code", std::to_string(status)},
                                            {"duration_ms", "-5"},
                                            {"response_size_bytes", "9223372036854775807"},
                                            {"executed_at", std::to_string(at)}};
  for (const char* k : {"request_id", "name", "method", "url", "headers", "params", "body_type", "body", "auth",
                        "pre_request_script", "test_script", "response_headers", "response_body"}) {
    row[k] = t;
  }
  return row;
}

// Rows are written straight into the running engine's database file, and /api/history must list
// them as the expected text, newest first.
TEST(utilJsonWriter, HistoryListIsWrittenAsExpected) {
  using namespace std::string_literals;
  auto engine = EngineProcess::Start();
  auto db = sqlite::LocalDB::Connect(engine->DbPath());
  // The engine is not checked before use here, so a failed start shows up at Connect.
  ASSERT_TRUE(db.has_value());
  auto& d = **db;

  const std::string unit = "\xE4\xB8\xAD\xF0\x9F\x98\x80 \"q\" \\ ";
  // Only the quote and backslash are escaped; the multi-byte characters are kept as raw UTF-8.
  const std::string unitJson = "\xE4\xB8\xAD\xF0\x9F\x98\x80 \\\"q\\\" \\\\ ";
  std::string longUtf8, longJson;
  for (int i = 0; i < 2000; ++i) longUtf8 += unit, longJson += unitJson;
  const std::string rep = "\xEF\xBF\xBD";  // U+FFFD
  // Each stored text, and the JSON string the listing must carry for it.
  const std::vector<std::pair<sqlite::Value, std::string>> texts = {
      {std::string("quotes \" and \\ backslashes \\\" mixed"), R"("quotes \" and \\ backslashes \\\" mixed")"},
      {std::string("controls \b\f\n\r\t\x01\x1f\x7f end"), "\"controls \\b\\f\\n\\r\\t\\u0001\\u001f\x7f end\""},
      {"nul \0 inside"s, R"("nul \u0000 inside")"},
      {std::string("invalid \x80 \xC3 \xE2\x82 \xED\xA0\x80 \xF5 \xFF end \xF0\x9F"),
       "\"invalid " + rep + " " + rep + " " + rep + " " + rep + rep + rep + " " + rep + " " + rep + " end " + rep +
           "\""},
      {longUtf8, "\"" + longJson + "\""},
      {std::string(""), R"("")"},
      {nullptr, "null"},
  };
  // executed_at rises by one for each row, which fixes the newest-first order of the listing.
  int64_t at = 1'000;
  // An ASSERT here returns only from the lambda; the test goes on after a failed insert.
  auto insert = [&](const sqlite::Params& p) {
    auto r = d.Exec(
        "INSERT INTO request_history (id, workspace_id, request_id, name, method, url, headers, params, body_type, "
        "body, auth, pre_request_script, test_script, status_code, duration_ms, response_size_bytes, "
        "response_headers, response_body, executed_at) VALUES (?, 'local-default', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?)",
        p);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  };
  std::vector<std::string> rows;  // newest first
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto& [t, json] = texts[i];
    // Ids carry the row's own text; the null row's id is just "row-6", its index.
    const std::string id = "row-" + std::to_string(i) + (t.IsNull() ? "" : t.Text());
    // json.substr(1) drops the text's opening quote, so "row-i" joins the same JSON string; index
    // 0 gives "\"row-0quotes ...\"".
    const std::string idJson = t.IsNull() ? "\"row-6\"" : "\"row-" + std::to_string(i) + json.substr(1);
    insert({id, t, t, t.IsNull() ? sqlite::Value("GET") : t, t.IsNull() ? sqlite::Value("http://x") : t, t, t, t, t, t,
            t, t, 200 + static_cast<int64_t>(i), -5, INT64_MAX, t, t, at});
    auto row = listedRow(idJson, json, 200 + static_cast<int>(i), at++);
    if (t.IsNull()) row["method"] = "\"GET\"", row["url"] = "\"http://x\"";
    // Each newer row goes to the front, matching the listing's order.
    rows.insert(rows.begin(), object(row));
  }
  // Numbers given as text are read as numbers; rows whose cells do not fit are left out.
  insert({"numbers-as-text", nullptr, 42, "GET", "http://x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          nullptr, "201", "7", "-9", nullptr, nullptr, at++});
  rows.insert(rows.begin(), object({{"id", "\"numbers-as-text\""},
                                    {"workspace_id", "\"local-default\""},
                                    {"request_id", "null"},
                                    {"name", "\"42\""},
                                    {"method", "\"GET\""},
                                    {"url", "\"http://x\""},
                                    {"headers", "null"},
                                    {"params", "null"},
                                    {"body_type", "null"},
                                    {"body", "null"},
                                    {"auth", "null"},
                                    {"pre_request_script", "null"},
                                    {"test_script", "null"},
                                    {"status_code", "201"},
                                    {"duration_ms", "7"},
                                    {"response_size_bytes", "-9"},
                                    {"response_headers", "null"},
                                    {"response_body", "null"},
                                    {"executed_at", std::to_string(at - 1)}}));
  // A non-numeric status, a fractional duration and a null id each keep their row out of the
  // listing; none of them is added to rows.
  insert({"bad-status", nullptr, nullptr, "GET", "http://x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          nullptr, "abc", 1, 1, nullptr, nullptr, at++});
  insert({"real-duration", nullptr, nullptr, "GET", "http://x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          nullptr, 200, 1.5, 1, nullptr, nullptr, at++});
  insert({nullptr, nullptr, nullptr, "GET", "http://x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          200, 1, 1, nullptr, nullptr, at++});
  // Text columns stored as blobs, bytes that are not UTF-8 among them.
  ASSERT_TRUE(d.Exec("INSERT INTO request_history (id, workspace_id, name, method, url, body, executed_at) VALUES "
                     "('blobs', 'local-default', X'C3A9FF22', 'GET', X'687474703A2F2F5C', X'00FF0A', ?)",
                     {at})
                  .has_value());
  // Unset columns come with the table's defaults.
  rows.insert(rows.begin(), object({{"id", "\"blobs\""},
                                    {"workspace_id", "\"local-default\""},
                                    {"request_id", "null"},
                                    {"name", "\"\xC3\xA9" + rep + "\\\"\""},
                                    {"method", "\"GET\""},
                                    {"url", R"("http://\\")"},
                                    {"headers", "null"},
                                    {"params", "null"},
                                    {"body_type", "null"},
                                    {"body", "\"\\u0000" + rep + "\\n\""},
                                    {"auth", "null"},
                                    {"pre_request_script", "\"\""},
                                    {"test_script", "\"\""},
                                    {"status_code", "0"},
                                    {"duration_ms", "0"},
                                    {"response_size_bytes", "0"},
                                    {"response_headers", "null"},
                                    {"response_body", "null"},
                                    {"executed_at", std::to_string(at)}}));
  // Joins rows from index from, at most n of them, stopping at the end of rows.
  auto list = [&](size_t from, size_t n) {
    std::string out = "[";
    for (size_t i = from; i < from + n && i < rows.size(); ++i) out += (i > from ? "," : "") + rows[i];
    return out + "]";
  };

  // The rows' texts are long: on a mismatch, show where it starts.
  auto same = [](const std::string& got, const std::string& want) {
    // The four-iterator mismatch stops at the shorter string, so different lengths are handled;
    // the message shows up to 200 bytes starting 80 before the difference.
    size_t at = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "first difference at " << at << ": got \""
                                         << got.substr(at > 80 ? at - 80 : 0, 200) << "\"\nwant \""
                                         << want.substr(at > 80 ? at - 80 : 0, 200) << "\"";
  };
  EXPECT_TRUE(same(HttpGet(engine->Port(), "/api/history").body, list(0, rows.size())));
  // The limit counts rows read: of the three newest, only the blobs row can be listed.
  EXPECT_TRUE(same(HttpGet(engine->Port(), "/api/history?limit=3").body, list(0, 1)));
  EXPECT_TRUE(same(HttpGet(engine->Port(), "/api/history?limit=6").body, list(0, 3)));
  // A backslash is searched for as itself, not as an escape: the long row and the quotes row.
  const std::string searched = HttpGet(engine->Port(), "/api/history?search=%5C").body;
  EXPECT_TRUE(same(searched, "[" + rows[4] + "," + rows[8] + "]"));
  // An unknown workspace lists as an empty array.
  EXPECT_EQ(HttpGet(engine->Port(), "/api/history?workspace_id=nobody").body, "[]");
}

}  // namespace
