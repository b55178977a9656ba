// The JSON writer against nlohmann's own output (strings with every kind of awkward byte,
// structure, taking a row back out), and the history list it writes against the same list
// built as a Json tree, over rows with tricky texts in a real engine file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "httpapi/rows.hpp"
#include "sqlite/local_db.hpp"
#include "sqlite/row_reader.hpp"
#include "support/engine_process.hpp"
#include "support/http_client.hpp"
#include "util/json.hpp"
#include "util/json_writer.hpp"

using namespace ombrix;
using namespace ombrix::testing;
using util::Json;

namespace {

std::string viaWriter(std::string_view s) {
  std::string out;
  util::AppendJsonString(out, s);
  return out;
}

std::string viaNlohmann(std::string_view s) { return util::DumpJson(Json(std::string(s))); }

TEST(utilJsonWriter, StringsMatchNlohmann) {
  using namespace std::string_literals;
  const std::vector<std::string> cases = {
      "",
      "plain ascii long enough to take the eight-byte steps",
      "quote \" backslash \\ slash / done",
      "\b\f\n\r\t\x01\x1f\x7f",
      "\0nul inside\0"s,
      std::string(1, '\0'),
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD\xE6\x96\x87",
      "\xEF\xBF\xBD already a replacement",
      "\xEF\xBB\xBF" "bom",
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
      "a\xE2\x28\xA1" "b",
      "bad lead then quote \xC3\"",
      "bad lead then control \xE2\x0A",
      "\xC3\xA9\x80\xC3\xA9",
      std::string(5000, 'x') + "\xE2\x82",
  };
  for (const auto& s : cases) EXPECT_EQ(viaWriter(s), viaNlohmann(s)) << Json(s).dump(-1, ' ', true, Json::error_handler_t::replace);

  std::string longUtf8;
  for (int i = 0; i < 3000; ++i) longUtf8 += "\xE4\xB8\xAD\xF0\x9F\x98\x80\xC3\xA9z\"";
  EXPECT_EQ(viaWriter(longUtf8), viaNlohmann(longUtf8));

  // Random texts over the bytes that matter, with a fixed seed so a failure repeats.
  const std::vector<std::string> pieces = {
      "a", "Z", "0", " ", "\"", "\\", "/", "\x00"s, "\x01", "\x1f", "\x7f", "\n", "\t", "\x80", "\xBF", "\xC0",
      "\xC1", "\xC2", "\xDF", "\xE0", "\xED", "\xEF", "\xF0", "\xF4", "\xF5", "\xFF", "\xA0", "\x9F", "\x8F",
      "\x90", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "abcdefgh"};
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1), len(0, 24);
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    for (size_t k = len(rng); k > 0; --k) s += pieces[pick(rng)];
    ASSERT_EQ(viaWriter(s), viaNlohmann(s)) << Json(s).dump(-1, ' ', true, Json::error_handler_t::replace);
  }
}

TEST(utilJsonWriter, StructureMatchesNlohmann) {
  std::string out;
  util::JsonWriter w(out);
  w.BeginArray();
  w.BeginObject();
  w.Key("a"), w.Int(INT64_MIN);
  w.Key("b"), w.Int(INT64_MAX);
  w.Key("c"), w.Null();
  w.Key("d"), w.Bool(true);
  w.Key("e"), w.Bool(false);
  w.Key("f"), w.BeginArray(), w.EndArray();
  w.Key("g"), w.BeginObject(), w.EndObject();
  w.Key("h"), w.Value(Json(0.1));
  w.Key("i"), w.BeginArray(), w.Int(0), w.String("\x80"), w.Value(Json::parse(R"({"y":[1.5e300],"x":null})")),
      w.EndArray();
  w.EndObject();
  w.BeginArray(), w.EndArray();
  w.Int(-1);
  w.EndArray();
  Json expected = Json::array();
  expected.push_back({{"a", INT64_MIN}, {"b", INT64_MAX}, {"c", nullptr}, {"d", true}, {"e", false},
                      {"f", Json::array()}, {"g", Json::object()}, {"h", 0.1},
                      {"i", Json::array({0, "\x80", Json::parse(R"({"y":[1.5e300],"x":null})")})}});
  expected.push_back(Json::array());
  expected.push_back(-1);
  EXPECT_EQ(out, util::DumpJson(expected));
}

TEST(utilJsonWriter, RewindTakesOutWhatFollowedTheMark) {
  std::string out;
  util::JsonWriter w(out);
  w.BeginArray();
  auto first = w.Here();
  w.BeginObject(), w.Key("x"), w.Int(1);  // taken out half-written
  w.Rewind(first);
  w.BeginObject(), w.Key("a"), w.Int(1), w.EndObject();
  auto second = w.Here();
  w.BeginObject(), w.Key("b"), w.Int(2), w.EndObject();
  w.Rewind(second);
  w.BeginObject(), w.Key("c"), w.Int(3), w.EndObject();
  w.EndArray();
  EXPECT_EQ(out, R"([{"a":1},{"c":3}])");

  std::string all;
  util::JsonWriter w2(all);
  w2.BeginArray();
  auto m = w2.Here();
  w2.String("gone");
  w2.Rewind(m);
  w2.EndArray();
  EXPECT_EQ(all, "[]");
}

// The history list as it was built before the writer: rows materialised, a Json tree, DumpJson.
std::string historyAsTree(sqlite::LocalDB& db, const std::string& where, const sqlite::Params& params) {
  auto rows = db.Query(
      "SELECT id, workspace_id, request_id, name, method, url, headers, params, body_type, body, auth, "
      "pre_request_script, test_script, status_code, duration_ms, response_size_bytes, response_headers, "
      "response_body, executed_at FROM request_history " +
          where,
      params);
  EXPECT_TRUE(rows.has_value());
  Json out = Json::array();
  for (const auto& row : *rows) {
    sqlite::RowReader r(row);
    Json j;
    for (const char* f : {"id", "workspace_id", "method", "url"}) j[f] = r.Text(f);
    for (const char* f : {"request_id", "name", "headers", "params", "body_type", "body", "auth", "pre_request_script",
                          "test_script", "response_headers", "response_body"}) {
      j[f] = util::OrNull(r.OptText(f));
    }
    for (const char* f : {"status_code", "duration_ms", "response_size_bytes", "executed_at"}) j[f] = r.Int(f);
    if (r.Ok()) out.push_back(std::move(j));
  }
  return util::DumpJson(out);
}

TEST(utilJsonWriter, HistoryListMatchesTheJsonTree) {
  using namespace std::string_literals;
  auto engine = EngineProcess::Start();
  auto db = sqlite::LocalDB::Connect(engine->DbPath());
  ASSERT_TRUE(db.has_value());
  auto& d = **db;

  std::string longUtf8;
  for (int i = 0; i < 2000; ++i) longUtf8 += "\xE4\xB8\xAD\xF0\x9F\x98\x80 \"q\" \\ ";
  const std::vector<sqlite::Value> texts = {
      std::string("quotes \" and \\ backslashes \\\" mixed"),
      std::string("controls \b\f\n\r\t\x01\x1f\x7f end"),
      "nul \0 inside"s,
      std::string("invalid \x80 \xC3 \xE2\x82 \xED\xA0\x80 \xF5 \xFF end \xF0\x9F"),
      longUtf8,
      std::string(""),
      nullptr,
  };
  int64_t at = 1'000;
  auto insert = [&](const sqlite::Params& p) {
    auto r = d.Exec(
        "INSERT INTO request_history (id, workspace_id, request_id, name, method, url, headers, params, body_type, "
        "body, auth, pre_request_script, test_script, status_code, duration_ms, response_size_bytes, "
        "response_headers, response_body, executed_at) VALUES (?, 'local-default', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?)",
        p);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto& t = texts[i];
    const std::string id = "row-" + std::to_string(i) + (t.IsNull() ? "" : t.Text());
    insert({id, t, t, t.IsNull() ? sqlite::Value("GET") : t, t.IsNull() ? sqlite::Value("http://x") : t, t, t, t, t,
            t, t, t, 200 + static_cast<int64_t>(i), -5, INT64_MAX, t, t, at++});
  }
  // Numbers given as text are read as numbers; rows whose cells do not fit are left out.
  insert({"numbers-as-text", nullptr, 42, "GET", "http://x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          nullptr, "201", "7", "-9", nullptr, nullptr, at++});
  insert({"bad-status", nullptr, nullptr, "GET", "http://x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          nullptr, "abc", 1, 1, nullptr, nullptr, at++});
  insert({"real-duration", nullptr, nullptr, "GET", "http://x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          nullptr, 200, 1.5, 1, nullptr, nullptr, at++});
  insert({nullptr, nullptr, nullptr, "GET", "http://x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
          200, 1, 1, nullptr, nullptr, at++});
  ASSERT_TRUE(d.Exec("INSERT INTO request_history (id, workspace_id, name, method, url, body, executed_at) VALUES "
                     "('blobs', 'local-default', X'C3A9FF22', 'GET', X'687474703A2F2F5C', X'00FF0A', ?)",
                     {at++})
                  .has_value());

  struct Case {
    std::string target, where;
    sqlite::Params params;
  };
  const std::vector<Case> cases = {
      {"/api/history", "WHERE workspace_id = ? ORDER BY executed_at DESC LIMIT ?", {"local-default", 100}},
      {"/api/history?limit=3", "WHERE workspace_id = ? ORDER BY executed_at DESC LIMIT ?", {"local-default", 3}},
      {"/api/history?search=%5C", "WHERE workspace_id = ? AND (url LIKE ? OR method LIKE ? OR name LIKE ?) "
                                  "ORDER BY executed_at DESC LIMIT ?",
       {"local-default", "%\\%", "%\\%", "%\\%", 100}},
      {"/api/history?workspace_id=nobody", "WHERE workspace_id = ? ORDER BY executed_at DESC LIMIT ?",
       {"nobody", 100}},
  };
  for (const auto& c : cases) {
    auto r = HttpGet(engine->Port(), c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.body, historyAsTree(d, c.where, c.params)) << c.target;
  }
  // The case table really holds the awkward rows, and leaves out the unreadable ones.
  auto all = Json::parse(HttpGet(engine->Port(), "/api/history").body);
  EXPECT_EQ(all.size(), texts.size() + 2);
  EXPECT_EQ(all[1]["id"], "numbers-as-text");
  EXPECT_EQ(all[1]["status_code"], 201);
  EXPECT_EQ(all[1]["name"], "42");
}

}  // namespace
