// The execute endpoint driven through the real engine binary against in-process fixture servers.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include <unistd.h>

#include "sqlite/local_db.hpp"
#include "util/codec.hpp"
#include "support/deflate.hpp"
#include "support/engine_test.hpp"
#include "support/fixture_http.hpp"
#include "support/http_client.hpp"

using namespace ombrix::testing;
using nlohmann::json;

namespace {

class runnerExecute : public SuiteEngineTest {
 protected:
  static HttpResponse exec(const json& body, EngineProcess* e = nullptr) {
    return HttpPost((e ? e : engine_)->Port(), "/api/requests/execute", body);
  }

  struct HistoryRow {
    std::string name, method, url, headers, params, body, auth, responseHeaders, responseBody, requestId, workspace;
    int64_t status = 0, size = 0;
  };
  static std::vector<HistoryRow> history(EngineProcess* e = nullptr) {
    auto db = ombrix::sqlite::LocalDB::Connect((e ? e : engine_)->DbPath());
    EXPECT_TRUE(db);
    auto rows = (*db)->Query(
        "SELECT name, method, url, headers, params, body, auth, response_headers, response_body, request_id, "
        "workspace_id, status_code, response_size_bytes FROM request_history ORDER BY executed_at, rowid");
    EXPECT_TRUE(rows);
    std::vector<HistoryRow> out;
    for (auto& r : *rows) {
      out.push_back({r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Text(5), r.Text(6), r.Text(7), r.Text(8),
                     r.Text(9), r.Text(10), r.Int(11), r.Int(12)});
    }
    return out;
  }
};

// Bytes as the JSON answer carries them: sequences that are not UTF-8 replaced.
json asText(const std::string& bytes) {
  return json::parse(json(bytes).dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string gzipOf(const std::string& s) { return DeflateOf(s, 31); }

// What the brotli tool makes of the bytes.
std::string brotliOf(const std::string& s) {
  char path[] = "/tmp/ombrix-br-XXXXXX";
  int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  ::close(fd);
  std::string out;
  if (FILE* f = ::popen(("brotli -c " + std::string(path)).c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    EXPECT_EQ(::pclose(f), 0);
  }
  ::unlink(path);
  EXPECT_FALSE(out.empty());
  return out;
}

int64_t peakRssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
  }
  return -1;
}

}  // namespace

TEST_F(runnerExecute, SendsTheRequestAsBuilt) {
  auto srv = FixtureServer::Start([](const RecordedRequest&, FixtureConn& c) {
    c.Respond(201, "Created Fine", {{"X-Multi", "a"}, {"x-multi", "b"}}, "done");
  });
  json req = {
      {"method", "PATCH"},
      {"url", srv->Url("/items/{{id}}/a b?z=9&b=2&bare&drop;me=1")},
      {"params", {{"a", "{{id}}"}, {"z", "new value"}, {"", "ignored"}, {"tag", {"x", "{{id}}"}}}},
      {"headers",
       {{"x-custom-header", "{{id}}"},
        {"X-CUSTOM-header", "{{id}}"},
        {"Content-Type", "application/json"},
        {"X-Empty", ""}}},
      {"body_type", "json"},
      {"body", "{\"id\": \"{{id}}\", // why\n \"n\": {{$randomInt}}}"},
      {"auth", {{"type", "bearer"}, {"token", "tok-{{id}}"}}},
      {"variables", {{"id", "42"}}},
      {"name", "  "},
      {"request_id", "req-1"},
  };
  auto res = exec(req);
  ASSERT_EQ(res.status, 200) << res.body;
  auto j = res.Json();
  EXPECT_EQ(j["status_code"], 201);
  EXPECT_EQ(j["status_text"], "Created Fine");
  EXPECT_EQ(j["body"], "done");
  EXPECT_EQ(j["response_size_bytes"], 4);
  EXPECT_EQ(j["headers"]["X-Multi"], json({"a", "b"}));
  EXPECT_FALSE(j.contains("cookies"));
  EXPECT_FALSE(j.contains("body_truncated"));
  EXPECT_GE(j["duration_ms"].get<int64_t>(), 0);
  EXPECT_GT(j["executed_at"].get<int64_t>(), 1700000000000);

  auto reqs = srv->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto& r = reqs[0];
  EXPECT_EQ(r.method, "PATCH");
  // The URL's pairs as written, a param of a name it holds in that name's place, new ones after.
  EXPECT_EQ(r.target, "/items/42/a%20b?z=new+value&b=2&bare&drop;me=1&a=42&tag=x&tag=42");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.HeaderValues("X-Custom-Header"), std::vector<std::string>{"42"});
  EXPECT_EQ(r.raw.find("X-Custom-Header: 42\r\n") != std::string::npos, true) << r.raw;
  EXPECT_EQ(r.Header("Authorization"), "Bearer tok-42");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("X-Empty"), "");
  EXPECT_EQ(r.Header("Accept-Encoding"), "gzip");
  EXPECT_TRUE(r.Header("User-Agent").has_value());
  EXPECT_FALSE(r.Header("Accept").has_value());
  EXPECT_FALSE(r.Header("Expect").has_value());
  EXPECT_TRUE(r.body.starts_with("{\"id\": \"42\", \n \"n\": ")) << r.body;
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));

  auto rows = history();
  ASSERT_FALSE(rows.empty());
  auto& h = rows.back();
  EXPECT_EQ(h.name, srv->Url("/items/42/a b?z=9&b=2&bare&drop;me=1"));
  EXPECT_EQ(h.url, req["url"]);
  EXPECT_EQ(h.method, "PATCH");
  EXPECT_EQ(h.requestId, "req-1");
  EXPECT_EQ(h.workspace, "local-default");
  EXPECT_EQ(json::parse(h.headers), req["headers"]);
  EXPECT_EQ(json::parse(h.params), req["params"]);
  EXPECT_EQ(h.body, req["body"]);
  EXPECT_EQ(json::parse(h.auth), json({{"type", "bearer"}, {"token", "tok-{{id}}"}}));
  EXPECT_EQ(json::parse(h.responseHeaders)["X-Multi"], json({"a", "b"}));
  EXPECT_EQ(h.status, 201);
}

TEST_F(runnerExecute, QueryGoesOutAsWritten) {
  auto srv = FixtureServer::Start(RespondWith(200, "ok"));
  const std::string url = srv->Url("/q?z=1&a=2&filter=a;b&flag&sig=x%2By");
  // Bodies as raw text: the order of the params object is the order the page wrote.
  struct Case {
    const char* label;
    std::string body, query;
  } cases[] = {
      {"no params", R"({"url":")" + url + R"("})", "z=1&a=2&filter=a;b&flag&sig=x%2By"},
      {"params after the URL's pairs, in their posted order",
       R"({"url":")" + url + R"(","params":{"zeta":"1","alpha":"a b","mid":"x"}})",
       "z=1&a=2&filter=a;b&flag&sig=x%2By&zeta=1&alpha=a+b&mid=x"},
      {"two params, the later name sorting first",
       R"({"url":")" + srv->Url("/q") + R"(","params":{"zz":"1","aa":"2"}})", "zz=1&aa=2"},
      {"a param the URL holds takes its first place",
       R"({"url":")" + srv->Url("/q?a=1&b=2&a=3") + R"(","params":{"c":"4","a":"9"}})", "a=9&b=2&c=4"},
      {"a param that says what the URL says keeps the URL's escapes",
       R"({"url":")" + url + R"(","params":{"sig":"x+y","flag":"","filter":"a;b"}})",
       "z=1&a=2&filter=a;b&flag&sig=x%2By"},
      {"substituted names and values are form-encoded",
       R"({"url":")" + url + R"(","params":{"{{n}}":"{{v}}","":"ignored"},"variables":{"n":"na me","v":"a&b=c"}})",
       "z=1&a=2&filter=a;b&flag&sig=x%2By&na+me=a%26b%3Dc"},
      {"a repeated name goes out as repeated pairs, in its first place",
       R"({"url":")" + srv->Url("/q?tag=old&b=2&tag=x") +
           R"(","params":{"tag":["a","{{v}}"],"one":["only"]},"variables":{"v":"b c"}})",
       "tag=a&tag=b+c&b=2&one=only"},
      {"repeated names the URL lacks come after its pairs; null items are empty values",
       R"({"url":")" + url + R"(","params":{"tag":["a",null,"a"],"empty":[]}})",
       "z=1&a=2&filter=a;b&flag&sig=x%2By&tag=a&tag=&tag=a"},
      {"an API key for the query replaces its pair in place",
       R"({"url":")" + srv->Url("/q?z=1&k=old&b=2") +
           R"(","auth":{"type":"apikey","key":"k","value":"new one","add_to":"query"}})",
       "z=1&k=new+one&b=2"},
      {"an API key the query lacks comes after the params",
       R"({"url":")" + url +
           R"(","params":{"p":"1"},"auth":{"type":"apikey","key":"key","value":"v","add_to":"query"}})",
       "z=1&a=2&filter=a;b&flag&sig=x%2By&p=1&key=v"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    size_t before = srv->RequestCount();
    auto res = HttpDo(engine_->Port(), "POST", "/api/requests/execute", c.body);
    ASSERT_EQ(res.status, 200) << res.body;
    ASSERT_EQ(srv->RequestCount(), before + 1);
    EXPECT_EQ(srv->Requests().back().Query(), c.query);
  }
}

TEST_F(runnerExecute, NameGivenInTwoLetterCasesSendsTheFirstRowPosted) {
  auto srv = FixtureServer::Start(RespondWith(200, "ok"));
  // Bodies as raw text: the order of the headers object is the order of the page's rows.
  struct Case {
    const char* label;
    std::string headers, contentType, accept;
  } cases[] = {
      {"lower case first", R"({"content-type":"text/xml","Content-Type":"application/json"})", "text/xml", ""},
      {"capitalised first", R"({"Content-Type":"application/json","content-type":"text/xml"})", "application/json", ""},
      {"three spellings, the middle one first among them",
       R"({"Accept":"a/1","CONTENT-TYPE":"text/csv","content-type":"text/xml","accept":"a/2","Content-Type":"x/y"})",
       "text/csv", "a/1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    size_t before = srv->RequestCount();
    auto res = HttpDo(engine_->Port(), "POST", "/api/requests/execute",
                      R"({"method":"POST","url":")" + srv->Url("/h") +
                          R"(","body_type":"raw","body":"<a/>","headers":)" + c.headers + "}");
    ASSERT_EQ(res.status, 200) << res.body;
    ASSERT_EQ(srv->RequestCount(), before + 1);
    auto got = srv->Requests().back();
    EXPECT_EQ(got.Header("Content-Type"), c.contentType);
    if (!c.accept.empty()) EXPECT_EQ(got.Header("Accept"), c.accept);
    EXPECT_EQ(got.HeaderValues("Content-Type").size(), 1u);
  }
}

TEST_F(runnerExecute, GraphqlVariablesKeptAsTextGoOutAsTheirObject) {
  auto srv = FixtureServer::Start(RespondWith(200, "ok"));
  struct Case {
    const char* label;
    json body;
    std::string sent;
  } cases[] = {
      {"an unquoted reference, numbers as typed",
       json::object({{"query", "query($n: Int) { a(n: $n) }"},
                     {"variables", "{\"n\": {{n_val}}, \"id\": 12345678901234567890, \"p\": 1.10}"}}),
       R"({"query":"query($n: Int) { a(n: $n) }","variables":{"n": 42, "id": 12345678901234567890, "p": 1.10}})"},
      {"a text that is still no object once substituted stays a text",
       json::object({{"query", "{a}"}, {"variables", "{\"n\": {{missing}}}"}}),
       R"({"query":"{a}","variables":"{\"n\": {{missing}}}"})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    size_t before = srv->RequestCount();
    json req = {{"method", "POST"},
                {"url", srv->Url("/gql")},
                {"body_type", "GraphQL"},
                {"body", c.body.dump()},
                {"variables", {{"n_val", "42"}}}};
    auto res = exec(req);
    ASSERT_EQ(res.status, 200) << res.body;
    ASSERT_EQ(srv->RequestCount(), before + 1);
    EXPECT_EQ(srv->Requests().back().body, c.sent);
    EXPECT_EQ(srv->Requests().back().Header("Content-Type"), "application/json");
  }
}

TEST_F(runnerExecute, MethodsBodiesAndAuthKinds) {
  auto srv = FixtureServer::Start([](const RecordedRequest& r, FixtureConn& c) {
    if (r.Path() == "/reason-less") {
      c.Write("HTTP/1.1 204\r\n\r\n");
      return;
    }
    c.Respond(r.Path() == "/fail" ? 500 : 200, "OK", {}, "x");
  });
  struct Case {
    json req;
    std::function<void(const RecordedRequest&, const json&)> check;
  } cases[] = {
      {{{"method", "GET"}, {"url", srv->Url("/g")}, {"body_type", "json"}, {"body", "{\"a\":1}"}},
       [](auto& r, auto&) {
         EXPECT_EQ(r.body, "");
         EXPECT_FALSE(r.Header("Content-Length"));
         EXPECT_FALSE(r.Header("Content-Type"));
       }},
      {{{"url", srv->Url("/empty-method")}}, [](auto& r, auto&) { EXPECT_EQ(r.method, "GET"); }},
      {{{"method", "get"}, {"url", srv->Url("/lower")}, {"body_type", "raw"}, {"body", "text"}},
       [](auto& r, auto&) {
         EXPECT_EQ(r.method, "get");
         EXPECT_EQ(r.body, "text");
       }},
      // A raw body without a written type goes out without one: no type of the client's own.
      {{{"method", "POST"}, {"url", srv->Url("/raw-post")}, {"body_type", "raw"}, {"body", "a=1&b=2"}},
       [](auto& r, auto&) {
         EXPECT_EQ(r.body, "a=1&b=2");
         EXPECT_FALSE(r.Header("Content-Type")) << r.raw;
       }},
      {{{"method", "PUT"}, {"url", srv->Url("/raw-put")}, {"body_type", "text"}, {"body", "plain words"}},
       [](auto& r, auto&) {
         EXPECT_EQ(r.body, "plain words");
         EXPECT_FALSE(r.Header("Content-Type")) << r.raw;
       }},
      {{{"method", "DELETE"}, {"url", srv->Url("/d")}},
       [](auto& r, auto&) { EXPECT_EQ(r.Header("Content-Length"), "0"); }},
      {{{"method", "POST"},
        {"url", srv->Url("/basic")},
        {"headers", {{"Authorization", "Bearer user-written"}}},
        {"auth", {{"type", "basic"}, {"username", "{{u}}"}, {"password", "p:w"}}},
        {"variables", {{"u", "alice"}}}},
       [](auto& r, auto&) { EXPECT_EQ(r.Header("Authorization"), "Basic YWxpY2U6cDp3"); }},
      {{{"url", srv->Url("/key?zzz=1&aaa=2")},
        {"auth", {{"type", "apikey"}, {"key", "mmm"}, {"value", "k v"}, {"add_to", "query"}}}},
       [](auto& r, auto&) { EXPECT_EQ(r.Query(), "zzz=1&aaa=2&mmm=k+v"); }},
      {{{"url", srv->Url("/keyh")},
        {"auth", {{"type", "apikey"}, {"key", "x-api-key"}, {"value", "{{$randomInt}}"}, {"add_to", "header"}}}},
       [](auto& r, auto&) {
         ASSERT_TRUE(r.Header("X-Api-Key"));
         EXPECT_FALSE(r.Header("X-Api-Key")->empty());
       }},
      {{{"url", srv->Url("/blankkey")}, {"auth", {{"type", "apikey"}, {"key", "X-Blank"}, {"value", "  "}}}},
       [](auto& r, auto&) { EXPECT_EQ(r.Header("X-Blank"), ""); }},
      {{{"url", srv->Url("/nobearer")}, {"auth", {{"type", "bearer"}, {"token", ""}}}},
       [](auto& r, auto&) { EXPECT_FALSE(r.Header("Authorization")); }},
      {{{"url", srv->Url("/otherauth")}, {"auth", {{"type", "Basic"}, {"username", "u"}}}},
       [](auto& r, auto&) { EXPECT_FALSE(r.Header("Authorization")); }},
      {{{"method", "PUT"},
        {"url", srv->Url("/bin")},
        {"body_type", "binary"},
        {"body", R"({"name":"p.png","type":"image/png","data":"data:image/png;base64,iVBORw0KGgo="})"}},
       [](auto& r, auto&) {
         EXPECT_EQ(r.body, std::string("\x89PNG\r\n\x1a\n", 8));
         EXPECT_EQ(r.Header("Content-Type"), "image/png");
       }},
      {{{"method", "POST"},
        {"url", srv->Url("/form")},
        {"body_type", "x-www-form-urlencoded"},
        {"headers", {{"content-type", "text/plain"}}},
        {"body",
         R"([{"key":"b","value":"1","enabled":true},{"key":"a","value":"é&","enabled":true},{"key":"b","value":"2","enabled":true}])"}},
       [](auto& r, auto&) {
         EXPECT_EQ(r.body, "a=%C3%A9%26&b=1&b=2");
         EXPECT_EQ(r.Header("Content-Type"), "text/plain");  // the user's header wins
       }},
      {{{"method", "POST"}, {"url", srv->Url("/gql")}, {"body_type", "GraphQL"}, {"body", "{\"query\":\"{a} //x\"}"}},
       [](auto& r, auto&) {
         EXPECT_EQ(r.body, "{\"query\":\"{a} //x\"}");
         EXPECT_EQ(r.Header("Content-Type"), "application/json");
       }},
      {{{"method", "POST"}, {"url", srv->Url("/none")}, {"body_type", "none"}, {"body", "zzz"}},
       [](auto& r, auto&) {
         EXPECT_EQ(r.body, "");
         EXPECT_EQ(r.Header("Content-Length"), "0");
       }},
      {{{"url", srv->Url("/fail")}}, [](auto&, auto& j) { EXPECT_EQ(j["status_code"], 500); }},
      {{{"url", srv->Url("/reason-less")}},
       [](auto&, auto& j) {
         EXPECT_EQ(j["status_code"], 204);
         EXPECT_EQ(j["status_text"], "");
       }},
      {{{"method", "HEAD"}, {"url", srv->Url("/head")}},
       [](auto& r, auto& j) {
         EXPECT_EQ(r.method, "HEAD");
         EXPECT_FALSE(r.Header("Accept-Encoding"));
         EXPECT_EQ(j["body"], "");
       }},
      {{{"url", "http://user%40x:s%3Acret@127.0.0.1:" + std::to_string(srv->Port()) + "/userinfo"}},
       [](auto& r, auto&) { EXPECT_EQ(r.Header("Authorization"), "Basic dXNlckB4OnM6Y3JldA=="); }},
  };
  for (auto& c : cases) {
    size_t before = srv->RequestCount();
    auto res = exec(c.req);
    ASSERT_EQ(res.status, 200) << c.req.dump() << " -> " << res.body;
    auto reqs = srv->Requests();
    ASSERT_EQ(reqs.size(), before + 1) << c.req.dump();
    SCOPED_TRACE(c.req.dump());
    c.check(reqs.back(), res.Json());
  }
  auto rows = history();
  bool found = false;
  for (auto& h : rows) {
    if (h.url == srv->Url("/g")) {
      found = true;
      EXPECT_EQ(h.body, "{\"a\":1}");  // kept as posted though not sent
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(runnerExecute, MultipartReachesTheServerWhole) {
  auto srv = FixtureServer::Start(RespondWith(200, "ok"));
  json items = json::array({
      {{"key", "note"}, {"value", "hello {{who}}"}, {"enabled", true}},
      {{"key", "upload"}, {"type", "file"}, {"filename", "r\"e\\p.bin"}, {"file_data", "3q2+7w=="}, {"enabled", true}},
      {{"key", "off"}, {"value", "x"}, {"enabled", false}},
  });
  auto res = exec({{"method", "POST"},
                   {"url", srv->Url("/upload")},
                   {"body_type", "form-data"},
                   {"body", items.dump()},
                   {"variables", {{"who", "you"}}}});
  ASSERT_EQ(res.status, 200) << res.body;
  auto r = srv->Requests().at(0);
  auto ct = r.Header("Content-Type").value_or("");
  ASSERT_TRUE(ct.starts_with("multipart/form-data; boundary=")) << ct;
  std::string b = ct.substr(ct.find('=') + 1);
  ASSERT_EQ(b.size(), 60u);
  std::string want =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello you\r\n--" + b +
      "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"r\\\"e\\\\p.bin\"\r\nContent-Type: "
      "application/octet-stream\r\n\r\n" +
      std::string("\xde\xad\xbe\xef", 4) + "\r\n--" + b + "--\r\n";
  EXPECT_EQ(r.body, want);
}

TEST_F(runnerExecute, UserWrittenMultipartTypeCarriesTheBodysBoundary) {
  auto srv = FixtureServer::Start(RespondWith(200, "ok"));
  json items = json::array({{{"key", "note"}, {"value", "hi"}, {"enabled", true}}});
  auto res = exec({{"method", "POST"},
                   {"url", srv->Url("/upload")},
                   {"headers", {{"content-type", "multipart/form-data"}}},
                   {"body_type", "form-data"},
                   {"body", items.dump()}});
  ASSERT_EQ(res.status, 200) << res.body;
  auto r = srv->Requests().at(0);
  auto ct = r.Header("Content-Type").value_or("");
  ASSERT_TRUE(ct.starts_with("multipart/form-data; boundary=")) << ct;
  std::string b = ct.substr(ct.find('=') + 1);
  EXPECT_EQ(r.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n--" + b + "--\r\n");

  // A type of another kind written by the user still replaces the automatic one.
  res = exec({{"method", "POST"},
              {"url", srv->Url("/upload")},
              {"headers", {{"Content-Type", "text/plain"}}},
              {"body_type", "form-data"},
              {"body", items.dump()}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(srv->Requests().at(1).Header("Content-Type").value_or(""), "text/plain");
}

TEST_F(runnerExecute, BadBodiesAndFailuresAnswerWithoutHistory) {
  auto srv = FixtureServer::Start(RespondWith(200, "ok"));
  size_t rowsBefore = history().size();
  struct Case {
    std::string body;
    int status;
    std::string prefix;
  } cases[] = {
      {"", 400, ""},
      {"not json", 400, ""},
      {R"({"variables": {"a": 1}})", 400, "json: cannot unmarshal number"},
      {R"({"headers": {"a": 2}})", 400, "json: cannot unmarshal number"},
      {R"({"params": {"a": [1]}})", 400, "json: cannot unmarshal number"},
      {R"({"params": {"a": {"b": "c"}}})", 400, "json: cannot unmarshal object"},
      {R"({"url": 5})", 400, "json: cannot unmarshal number"},
      {R"({"settings": "fast"})", 400, "json: cannot unmarshal string"},
      {R"({"url": "http://127.0.0.1:1/nothing"})", 502, "Execution error: "},
      {R"({"url": "127.0.0.1:1/x"})", 502, "Execution error: "},
      {R"({"url": "/relative"})", 502, "Execution error: "},
      {R"({"url": "file:///etc/passwd"})", 502, "Execution error: "},
      {R"({"url": "ftp://127.0.0.1/"})", 502, "Execution error: "},
      {R"({"url": "http://x/%zz"})", 502, "Execution error: "},
      {R"({"url": "http://127.0.0.1:1/", "method": "GE T"})", 502, "Execution error: "},
  };
  for (auto& c : cases) {
    auto res = HttpDo(engine_->Port(), "POST", "/api/requests/execute", c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(res.status, c.status) << c.body << " -> " << res.body;
    std::string err = res.Json().value("error", "");
    EXPECT_TRUE(err.starts_with(c.prefix)) << c.body << " -> " << err;
    EXPECT_FALSE(err.empty()) << c.body;
  }
  EXPECT_EQ(history().size(), rowsBefore);
  EXPECT_EQ(srv->RequestCount(), 0u);
}

TEST_F(runnerExecute, HeaderInjectionIsRefusedBeforeSending) {
  auto srv = FixtureServer::Start(RespondWith(200, "ok"));
  std::string url = srv->Url("/inj");
  json vars = {{"crlf", "a\r\nX-Injected: 1"}, {"lf", "a\nb"}, {"nul", std::string("a\0b", 3)}};
  json cases[] = {
      {{"url", url}, {"headers", {{"X-A", "{{crlf}}"}}}},
      {{"url", url}, {"headers", {{"X-A", "{{lf}}"}}}},
      {{"url", url}, {"headers", {{"X-A", "{{nul}}"}}}},
      {{"url", url}, {"headers", {{"X Bad", "v"}}}},
      {{"url", url}, {"headers", {{"{{crlf}}", "v"}}}},
      {{"url", url}, {"headers", {{"X-Ok:", "v"}}}},
      {{"url", url}, {"auth", {{"type", "apikey"}, {"key", "X-K{{lf}}"}, {"value", "v"}}}},
      {{"url", url}, {"auth", {{"type", "apikey"}, {"key", "X-K"}, {"value", "{{crlf}}"}}}},
      {{"url", url}, {"auth", {{"type", "apikey"}, {"key", ""}, {"value", "v"}}}},
      {{"url", url}, {"auth", {{"type", "apikey"}, {"key", "k{{crlf}}"}, {"value", "v"}, {"add_to", "query"}}}},
      {{"url", url}, {"auth", {{"type", "apikey"}, {"key", "k{{nul}}"}, {"value", "v"}, {"add_to", "query"}}}},
      {{"url", url}, {"auth", {{"type", "bearer"}, {"token", "t{{crlf}}"}}}},
  };
  for (auto& c : cases) {
    c["variables"] = vars;
    auto res = exec(c);
    EXPECT_EQ(res.status, 502) << c.dump() << " -> " << res.body;
  }
  EXPECT_EQ(srv->RequestCount(), 0u);
  // A cookie added by hand with a line break in it is refused there, so later sends to its
  // domain neither carry it nor fail over it.
  auto add = HttpPost(engine_->Port(), "/api/cookies",
                      {{"name", "evil"}, {"value", "x\r\nX-Injected: 1"}, {"domain", "127.0.0.1"}});
  EXPECT_EQ(add.status, 400) << add.body;
  auto res = exec({{"url", url}});
  EXPECT_EQ(res.status, 200) << res.body;
  ASSERT_EQ(srv->RequestCount(), 1u);
  EXPECT_FALSE(srv->Requests().back().Header("X-Injected"));
  EXPECT_FALSE(srv->Requests().back().Header("Cookie"));
  // Basic credentials are encoded, so line breaks in them are harmless.
  res = exec({{"url", url}, {"auth", {{"type", "basic"}, {"username", "a\r\nb"}, {"password", "c"}}}});
  EXPECT_EQ(res.status, 200) << res.body;
  // So is a line break in an API key value that goes into the query.
  res = exec({{"url", url}, {"auth", {{"type", "apikey"}, {"key", "k"}, {"value", "a\r\nb"}, {"add_to", "query"}}}});
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(srv->Requests().back().Query(), "k=a%0D%0Ab");
}

TEST_F(runnerExecute, RedirectsFollowTheStandardRule) {
  std::unique_ptr<FixtureServer> other;  // a second host name: localhost instead of 127.0.0.1
  std::atomic<int> srvPort{0};
  auto srv = FixtureServer::Start([&](const RecordedRequest& r, FixtureConn& c) {
    std::string p = r.Path();
    if (p == "/302") {
      c.Respond(302, "Found", {{"Location", "/final"}, {"Set-Cookie", "hop=one; Path=/"}});
    } else if (p == "/307") {
      c.Respond(307, "Temporary Redirect", {{"Location", "/final?from=307"}});
    } else if (p == "/303head") {
      c.Respond(303, "See Other", {{"Location", "/final"}});
    } else if (p.starts_with("/loop/")) {
      int n = std::stoi(p.substr(6));
      c.Respond(301, "Moved", {{"Location", "/loop/" + std::to_string(n + 1)}});
    } else if (p == "/cross") {
      c.Respond(302, "Found", {{"Location", other->Url("/landing").replace(7, 9, "localhost")}});
    } else if (p == "/sub") {
      c.Respond(302, "Found", {{"Location", "/final"}});
    } else if (p == "/to-subdomain") {
      c.Respond(302, "Found", {{"Location", "http://api.localhost:" + std::to_string(srvPort) + "/back-to-parent"}});
    } else if (p == "/leave") {
      c.Respond(302, "Found", {{"Location", "http://localhost:" + std::to_string(srvPort) + "/return"}});
    } else if (p == "/return") {
      c.Respond(302, "Found", {{"Location", "http://127.0.0.1:" + std::to_string(srvPort) + "/final"}});
    } else if (p == "/back-to-parent") {
      c.Respond(302, "Found", {{"Location", "http://localhost:" + std::to_string(srvPort) + "/final"}});
    } else if (p == "/tofile") {
      c.Respond(302, "Found", {{"Location", "file:///etc/passwd"}});
    } else if (p == "/cookie-then-ftp") {
      c.Respond(302, "Found", {{"Location", "ftp://127.0.0.1/x"}, {"Set-Cookie", "kept=1; Path=/"}});
    } else if (p == "/noloc") {
      c.Respond(302, "Found", {}, "no location");
    } else if (p == "/bigredirect") {
      c.Respond(302, "Found", {{"Location", "/final"}}, std::string(300000, 'r'));
    } else {
      c.Respond(200, "OK", {}, "final:" + r.method + ":" + r.body);
    }
  });
  other = FixtureServer::Start(RespondWith(200, "landed"));
  srvPort = srv->Port();
  HttpDo(engine_->Port(), "DELETE", "/api/cookies");

  // 302 after POST: a GET without body, and the hop's cookie comes back on the next hop.
  auto res = exec({{"method", "POST"}, {"url", srv->Url("/302")}, {"body_type", "raw"}, {"body", "payload"}});
  ASSERT_EQ(res.status, 200) << res.body;
  auto j = res.Json();
  EXPECT_EQ(j["status_code"], 200);
  EXPECT_EQ(j["body"], "final:GET:");
  ASSERT_TRUE(j.contains("cookies"));
  EXPECT_EQ(j["cookies"][0]["Name"], "hop");
  EXPECT_EQ(j["cookies"][0]["Domain"], "127.0.0.1");
  auto reqs = srv->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].Header("Cookie"), "hop=one");
  EXPECT_FALSE(reqs[1].Header("Content-Length"));
  EXPECT_FALSE(reqs[0].Header("Cookie"));

  // 307 resends method and body.
  res = exec({{"method", "PUT"}, {"url", srv->Url("/307")}, {"body_type", "raw"}, {"body", "again"}});
  EXPECT_EQ(res.Json()["body"], "final:PUT:again");
  EXPECT_EQ(srv->Requests().back().target, "/final?from=307");

  // A redirect answer with a large body is still followed.
  res = exec({{"url", srv->Url("/bigredirect")}});
  EXPECT_EQ(res.Json()["body"], "final:GET:");

  // Ten requests at most.
  size_t before = srv->RequestCount();
  res = exec({{"url", srv->Url("/loop/1")}});
  EXPECT_EQ(res.status, 502);
  EXPECT_NE(res.Json()["error"].get<std::string>().find("stopped after 10 redirects"), std::string::npos) << res.body;
  EXPECT_EQ(srv->RequestCount() - before, 10u);
  res = exec({{"url", srv->Url("/loop/2")}});  // nine redirects then still a redirect: fails too
  EXPECT_EQ(res.status, 502);
  res = exec({{"url", srv->Url("/loop/1")}, {"settings", {{"follow_redirects", false}}}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.Json()["status_code"], 301);
  EXPECT_EQ(res.Json()["headers"]["Location"], json({"/loop/2"}));

  // Credentials stay with the host unless the settings say otherwise.
  json creds = {{"url", srv->Url("/cross")},
                {"headers", {{"Authorization", "Secret one"}, {"Cookie", "mine=1"}, {"X-Trace", "t"}}}};
  res = exec(creds);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["body"], "landed");
  auto landed = other->Requests().back();
  EXPECT_FALSE(landed.Header("Authorization"));
  EXPECT_FALSE(landed.Header("Cookie"));
  EXPECT_EQ(landed.Header("X-Trace"), "t");
  creds["settings"] = {{"follow_auth_header", true}};
  res = exec(creds);
  landed = other->Requests().back();
  EXPECT_EQ(landed.Header("Authorization"), "Secret one");
  EXPECT_FALSE(landed.Header("Cookie"));
  res = exec({{"url", srv->Url("/sub")}, {"headers", {{"Authorization", "Same host"}}}});
  EXPECT_EQ(srv->Requests().back().Header("Authorization"), "Same host");
  // Through a subdomain and back to the first host: the credentials go along all the way.
  before = srv->RequestCount();
  std::string start = srv->Url("/to-subdomain").replace(7, 9, "localhost");
  res = exec({{"url", start}, {"headers", {{"Authorization", "Family"}}}});
  ASSERT_EQ(res.status, 200) << res.body;
  auto chain = srv->Requests();
  ASSERT_EQ(chain.size() - before, 3u);
  EXPECT_TRUE(chain[before + 1].Header("Host").value_or("").starts_with("api.localhost:"));
  EXPECT_EQ(chain[before + 1].Header("Authorization"), "Family");
  EXPECT_TRUE(chain[before + 2].Header("Host").value_or("").starts_with("localhost:"));
  EXPECT_EQ(chain[before + 2].Header("Authorization"), "Family");
  // Once a hop has left the host, the credentials stay behind, also when a later hop returns.
  before = srv->RequestCount();
  res = exec({{"url", srv->Url("/leave")}, {"headers", {{"Authorization", "Mine"}, {"X-Trace", "t"}}}});
  ASSERT_EQ(res.status, 200) << res.body;
  chain = srv->Requests();
  ASSERT_EQ(chain.size() - before, 3u);
  EXPECT_FALSE(chain[before + 1].Header("Authorization"));
  EXPECT_FALSE(chain[before + 2].Header("Authorization"));
  EXPECT_EQ(chain[before + 2].Header("X-Trace"), "t");

  // Only http and https, on every hop; a 3xx without Location is the answer.
  res = exec({{"url", srv->Url("/tofile")}});
  EXPECT_EQ(res.status, 502) << res.body;
  // A cookie that a redirect answer set stays in the jar when a later hop fails.
  before = srv->RequestCount();
  res = exec({{"url", srv->Url("/cookie-then-ftp")}});
  EXPECT_EQ(res.status, 502) << res.body;
  EXPECT_NE(res.Json().value("error", "").find("unsupported protocol scheme \"ftp\""), std::string::npos) << res.body;
  EXPECT_EQ(srv->RequestCount() - before, 1u);
  bool kept = false;
  for (auto& c : HttpGet(engine_->Port(), "/api/cookies?domain=127.0.0.1").Json()) kept = kept || c["name"] == "kept";
  EXPECT_TRUE(kept);
  res = exec({{"url", srv->Url("/noloc")}});
  EXPECT_EQ(res.Json()["status_code"], 302);
  EXPECT_EQ(res.Json()["body"], "no location");

  // HEAD stays HEAD after 303.
  res = exec({{"method", "HEAD"}, {"url", srv->Url("/303head")}});
  EXPECT_EQ(srv->Requests().back().method, "HEAD");
}

// Which credentials reach a redirect's target: those written as headers and those the auth
// settings made stay behind when the host changes (a look-alike name is another host) and when
// the exchange leaves https for plain http, unless the settings keep Authorization.
TEST_F(runnerExecute, CredentialsStayWithTheirHost) {
  // "/r?to=URL" redirects there; everything else answers.
  FixtureHandler handler = [](const RecordedRequest& r, FixtureConn& c) {
    if (r.Path() == "/r") c.Respond(302, "Found", {{"Location", r.Query().substr(3)}});
    else c.Respond(200, "OK", {}, "landed");
  };
  auto plain = FixtureServer::Start(handler);
  auto tls = FixtureServer::Start(handler, true);
  auto at = [](const FixtureServer& s, const std::string& scheme, const std::string& host, const std::string& path) {
    return scheme + "://" + host + ":" + std::to_string(s.Port()) + path;
  };
  const json apiKey = {{"type", "apikey"}, {"key", "x-api-key"}, {"value", "SECRET-KEY"}, {"add_to", "header"}};
  const json basic = {{"type", "basic"}, {"username", "u"}, {"password", "p"}};
  const json written = {{"Cookie", "sid=SECRET"}, {"X-Trace", "t"}};
  const std::string basicValue = "Basic dTpw";
  using Want = std::map<std::string, std::optional<std::string>>;
  struct Case {
    const char* label;
    std::string start, target;
    FixtureServer* landing;
    json auth, headers, settings;
    Want want;
  } cases[] = {
      {"an API key header stays behind on another host",
       at(*plain, "http", "127.0.0.1", "/r"),
       at(*plain, "http", "localhost", "/echo"),
       plain.get(),
       apiKey,
       written,
       json::object(),
       {{"X-Api-Key", std::nullopt}, {"Cookie", std::nullopt}, {"X-Trace", "t"}}},
      {"an API key header goes along where the settings keep Authorization",
       at(*plain, "http", "127.0.0.1", "/r"),
       at(*plain, "http", "localhost", "/echo"),
       plain.get(),
       apiKey,
       written,
       {{"follow_auth_header", true}},
       {{"X-Api-Key", "SECRET-KEY"}, {"Cookie", std::nullopt}}},
      {"an API key header goes to the same host",
       at(*plain, "http", "localhost", "/r"),
       at(*plain, "http", "api.localhost", "/echo"),
       plain.get(),
       apiKey,
       written,
       json::object(),
       {{"X-Api-Key", "SECRET-KEY"}, {"Cookie", "sid=SECRET"}}},
      {"a look-alike name is not a subdomain",
       at(*plain, "http", "a.localhost", "/r"),
       at(*plain, "http", "evila.localhost", "/echo"),
       plain.get(),
       basic,
       written,
       json::object(),
       {{"Authorization", std::nullopt}, {"Cookie", std::nullopt}, {"X-Trace", "t"}}},
      {"the look-alike does not get the API key either",
       at(*plain, "http", "a.localhost", "/r"),
       at(*plain, "http", "evila.localhost", "/echo"),
       plain.get(),
       apiKey,
       json::object(),
       json::object(),
       {{"X-Api-Key", std::nullopt}}},
      {"https to http on the same host drops every credential",
       at(*tls, "https", "127.0.0.1", "/r"),
       at(*plain, "http", "127.0.0.1", "/echo"),
       plain.get(),
       basic,
       written,
       json::object(),
       {{"Authorization", std::nullopt}, {"Cookie", std::nullopt}, {"X-Trace", "t"}}},
      {"https to http drops the API key header",
       at(*tls, "https", "localhost", "/r"),
       at(*plain, "http", "localhost", "/echo"),
       plain.get(),
       apiKey,
       written,
       json::object(),
       {{"X-Api-Key", std::nullopt}, {"Cookie", std::nullopt}}},
      {"https to http keeps Authorization where the settings say so; the written Cookie stays with its port",
       at(*tls, "https", "127.0.0.1", "/r"),
       at(*plain, "http", "127.0.0.1", "/echo"),
       plain.get(),
       basic,
       written,
       {{"follow_auth_header", true}},
       {{"Authorization", basicValue}, {"Cookie", std::nullopt}}},
      {"https to https on the same host keeps them",
       at(*tls, "https", "127.0.0.1", "/r"),
       at(*tls, "https", "127.0.0.1", "/echo"),
       tls.get(),
       basic,
       written,
       json::object(),
       {{"Authorization", basicValue}, {"Cookie", "sid=SECRET"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    json settings = c.settings;
    settings["ssl_verification"] = false;
    settings["disable_cookie_jar"] = true;  // only the written Cookie header counts here
    size_t before = c.landing->RequestCount();
    auto res =
        exec({{"url", c.start + "?to=" + c.target}, {"auth", c.auth}, {"headers", c.headers}, {"settings", settings}});
    ASSERT_EQ(res.status, 200) << res.body;
    ASSERT_EQ(res.Json()["body"], "landed") << res.body;
    ASSERT_GT(c.landing->RequestCount(), before);
    auto landed = c.landing->Requests().back();
    ASSERT_EQ(landed.Path(), "/echo");
    for (auto& [name, value] : c.want) EXPECT_EQ(landed.Header(name), value) << name;
  }
}

// Another port is another origin: a redirect there leaves the credentials behind as a redirect
// to another host does, and curl, given the same credentials, sends the same.
TEST_F(runnerExecute, CredentialsStayWithTheirPortAsCurlDoes) {
  FixtureHandler handler = [](const RecordedRequest& r, FixtureConn& c) {
    if (r.Path() == "/r") c.Respond(302, "Found", {{"Location", r.Query().substr(3)}});
    else c.Respond(200, "OK", {}, "landed");
  };
  auto first = FixtureServer::Start(handler);
  auto other = FixtureServer::Start(handler);
  auto at = [](const FixtureServer& s, const std::string& host, const std::string& path) {
    return "http://" + host + ":" + std::to_string(s.Port()) + path;
  };
  const std::string basicValue = "Basic dTpw";
  using Want = std::map<std::string, std::optional<std::string>>;
  struct Case {
    const char* label;
    std::string start, target;
    FixtureServer* landing;
    Want want;
  } cases[] = {
      {"the same host on another port",
       at(*first, "127.0.0.1", "/r"),
       at(*other, "127.0.0.1", "/echo"),
       other.get(),
       {{"Authorization", std::nullopt}, {"Cookie", std::nullopt}}},
      {"the same host and port",
       at(*first, "127.0.0.1", "/r"),
       at(*first, "127.0.0.1", "/echo"),
       first.get(),
       {{"Authorization", basicValue}, {"Cookie", "sid=SECRET"}}},
      {"a subdomain on another port",
       at(*first, "localhost", "/r"),
       at(*other, "api.localhost", "/echo"),
       other.get(),
       {{"Authorization", std::nullopt}, {"Cookie", std::nullopt}}},
  };
  auto landedVia = [](FixtureServer& landing, const std::function<void()>& send) -> std::optional<RecordedRequest> {
    size_t before = landing.RequestCount();
    send();
    if (landing.RequestCount() <= before) return std::nullopt;
    return landing.Requests().back();
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string url = c.start + "?to=" + c.target;
    auto engineGot = landedVia(*c.landing, [&] {
      auto res = exec({{"url", url},
                       {"auth", {{"type", "basic"}, {"username", "u"}, {"password", "p"}}},
                       {"headers", {{"Cookie", "sid=SECRET"}}},
                       {"settings", {{"disable_cookie_jar", true}}}});
      EXPECT_EQ(res.status, 200) << res.body;
    });
    auto curlGot = landedVia(*c.landing, [&] {
      std::string cmd = "curl -s -o /dev/null -L -u u:p -H 'Cookie: sid=SECRET' '" + url + "'";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    });
    ASSERT_TRUE(engineGot && curlGot);
    ASSERT_EQ(engineGot->Path(), "/echo");
    for (auto& [name, value] : c.want) {
      EXPECT_EQ(engineGot->Header(name), value) << name;
      EXPECT_EQ(engineGot->Header(name), curlGot->Header(name)) << name << " differs from curl's";
    }
  }
  // The auth settings' own API key header goes the same way.
  auto res = exec({{"url", at(*first, "127.0.0.1", "/r") + "?to=" + at(*other, "127.0.0.1", "/echo")},
                   {"auth", {{"type", "apikey"}, {"key", "x-api-key"}, {"value", "K"}, {"add_to", "header"}}},
                   {"settings", json::object()}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(other->Requests().back().Header("X-Api-Key"), std::nullopt);
}

// Values that expand into each other would build a text of gigabytes: substitution stops at its
// bound, the call fails with a short text that names the variable, and nothing is sent.
TEST_F(runnerExecute, SubstitutionThatWouldExplodeFailsShortAndNamesTheVariable) {
  auto srv = FixtureServer::Start([](const RecordedRequest&, FixtureConn& c) { c.Respond(200, "OK", {}, "sent"); });
  // v00 holds two references to v01, and so on: 2^25 copies of the last value in the end.
  json vars = json::object();
  for (int i = 0; i < 25; ++i) {
    char name[8], next[8];
    std::snprintf(name, sizeof name, "v%02d", i);
    std::snprintf(next, sizeof next, "v%02d", i + 1);
    vars[name] = std::string("{{") + next + "}}{{" + next + "}}";
  }
  vars["v25"] = "0123456789";
  struct Case {
    const char* where;
    json body;
  } cases[] = {
      {"the URL", {{"url", srv->Url("/q") + "?q={{v00}}"}}},
      {"a header", {{"url", srv->Url("/h")}, {"headers", {{"X-Big", "{{v00}}"}}}}},
      {"a param", {{"url", srv->Url("/p")}, {"params", {{"q", "{{v00}}"}}}}},
      {"the body", {{"method", "POST"}, {"url", srv->Url("/b")}, {"body_type", "raw"}, {"body", "{{v00}}"}}},
      {"a bearer token", {{"url", srv->Url("/t")}, {"auth", {{"type", "bearer"}, {"token", "{{v00}}"}}}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.where);
    json body = c.body;
    body["variables"] = vars;
    size_t before = srv->RequestCount();
    auto res = exec(body);
    EXPECT_EQ(res.status, 502);
    EXPECT_LT(res.body.size(), 1024u) << res.body.substr(0, 2048);
    const std::string err = res.Json().value("error", "");
    EXPECT_NE(err.find("{{v"), std::string::npos) << err;
    EXPECT_NE(err.find("64 MiB"), std::string::npos) << err;
    EXPECT_EQ(srv->RequestCount(), before) << "a request was sent";
  }
  // A huge URL that fails for its own reason is not echoed back whole either.
  auto res = exec({{"url", "http://127.0.0.1:1/" + std::string(4u << 20, 'x') + "%zz"}});
  EXPECT_EQ(res.status, 502);
  EXPECT_LT(res.body.size(), 1024u);
  // Real use stays well inside the bound: a value of a mebibyte used in four places.
  json big = {{"chunk", std::string(1u << 20, 'c')}};
  auto ok = exec({{"method", "POST"},
                  {"url", srv->Url("/ok")},
                  {"body_type", "raw"},
                  {"body", "{{chunk}}{{chunk}}{{chunk}}{{chunk}}"},
                  {"variables", big}});
  ASSERT_EQ(ok.status, 200) << ok.body.substr(0, 500);
  EXPECT_EQ(srv->Requests().back().body.size(), 4u << 20);
}

// A list param whose first value the URL already holds still sends every value of the list,
// and one equal single value is left as written.
TEST_F(runnerExecute, ListParamsReplaceWhatTheUrlHolds) {
  auto srv = FixtureServer::Start([](const RecordedRequest&, FixtureConn& c) { c.Respond(200, "OK"); });
  struct Case {
    const char* what;
    std::string query;
    json params;
    std::string sent;
  } cases[] = {
      {"the first value already there", "?a=1", {{"a", {"1", "2"}}}, "a=1&a=2"},
      {"another value there", "?a=9", {{"a", {"1", "2"}}}, "a=1&a=2"},
      {"the same list there", "?a=1&a=2", {{"a", {"1", "2"}}}, "a=1&a=2"},
      {"a single equal value kept as written", "?a=%31", {{"a", "1"}}, "a=%31"},
      {"repeated pairs made one list", "?a=1&b=x&a=3", {{"a", {"1", "2"}}}, "a=1&a=2&b=x"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = exec({{"url", srv->Url("/l") + c.query}, {"params", c.params}, {"variables", {{"n", "k"}}}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(srv->Requests().back().Query(), c.sent);
  }
}

// After 301, 302 and 303 a POST becomes a GET without its body, as curl does; with
// "follow_original_method" it keeps both, as curl's --post301 --post302 --post303 do. 307 and
// 308 always keep them.
TEST_F(runnerExecute, RedirectMethodFollowsTheSettingAsCurlDoes) {
  auto srv = FixtureServer::Start([](const RecordedRequest& r, FixtureConn& c) {
    if (r.Path().starts_with("/s/")) {
      int code = std::stoi(r.Path().substr(3));
      c.Respond(code, "Redirect", {{"Location", "/echo"}});
    } else {
      c.Respond(200, "OK", {}, r.method + ":" + r.body + ":" + r.Header("Content-Length").value_or("-"));
    }
  });
  auto curl = [&](const std::string& url, bool keep) {
    std::string cmd = "curl -s -L --data-binary payload " + std::string(keep ? "--post301 --post302 --post303 " : "") +
                      "-H 'Content-Type:' '" + url + "'";
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
      char buf[256];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      ::pclose(f);
    }
    return out;
  };
  struct Case {
    int code;
    bool keep;
    std::string want;
  } cases[] = {
      {301, false, "GET::-"},         {302, false, "GET::-"},         {303, false, "GET::-"},
      {307, false, "POST:payload:7"}, {308, false, "POST:payload:7"}, {301, true, "POST:payload:7"},
      {302, true, "POST:payload:7"},  {303, true, "POST:payload:7"},  {307, true, "POST:payload:7"},
      {308, true, "POST:payload:7"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.keep ? " keeping the method" : ""));
    std::string url = srv->Url("/s/" + std::to_string(c.code));
    auto res = exec({{"method", "POST"},
                     {"url", url},
                     {"body_type", "raw"},
                     {"body", "payload"},
                     {"settings", {{"follow_original_method", c.keep}}}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.Json()["body"], c.want);
    EXPECT_EQ(curl(url, c.keep), c.want);
  }
  // A setting that is not true/false counts as absent.
  auto res = exec({{"method", "POST"},
                   {"url", srv->Url("/s/302")},
                   {"body_type", "raw"},
                   {"body", "payload"},
                   {"settings", {{"follow_original_method", "true"}}}});
  EXPECT_EQ(res.Json()["body"], "GET::-");
}

TEST_F(runnerExecute, CookiesBetweenCallsAndTheJarSetting) {
  HttpDo(engine_->Port(), "DELETE", "/api/cookies");
  auto srv = FixtureServer::Start([](const RecordedRequest& r, FixtureConn& c) {
    if (r.Path() == "/set") {
      // Under /deep: z, p and b tie on the path's length and come in an order that is not the names'.
      c.Write(
          "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: s=2; Secure\r\nSet-Cookie: z=4; Path=/deep\r\n"
          "Set-Cookie: p=3; Path=/deep\r\nSet-Cookie: q=6; Path=/deep/x\r\nSet-Cookie: b=5; Path=/deep\r\n"
          "Content-Length: 0\r\n\r\n");
    } else {
      c.Respond(200, "OK", {}, r.Header("Cookie").value_or("<none>"));
    }
  });
  auto res = exec({{"url", srv->Url("/set")}, {"settings", {{"disable_cookie_jar", true}}}});
  ASSERT_EQ(res.status, 200);
  EXPECT_FALSE(res.Json().contains("cookies"));
  res = exec({{"url", srv->Url("/set")}});
  ASSERT_EQ(res.status, 200);
  // The answer lists what it set, in the order set, also the cookies that do not go back to /set.
  auto cookies = res.Json()["cookies"];
  std::vector<std::string> names;
  for (auto& c : cookies) names.push_back(c["Name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "s", "z", "p", "q", "b"})) << res.body;
  EXPECT_EQ(cookies[0]["Raw"], "a=1; Path=/");
  EXPECT_EQ(cookies[0]["Unparsed"], nullptr);
  EXPECT_EQ(cookies[0]["Expires"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(cookies[1]["Secure"], true);
  EXPECT_EQ(cookies[2]["Path"], "/deep");

  // Longest path first; equal lengths by name.
  res = exec({{"url", srv->Url("/deep/x")}});
  EXPECT_EQ(res.Json()["body"], "q=6; b=5; p=3; z=4; a=1");
  res = exec({{"url", srv->Url("/deep/y")}});
  EXPECT_EQ(res.Json()["body"], "b=5; p=3; z=4; a=1");
  res = exec({{"url", srv->Url("/echo")}, {"headers", {{"Cookie", "mine=0"}}}});
  EXPECT_EQ(res.Json()["body"], "mine=0; a=1");
  // An answer that sets nothing lists nothing, though the jar holds cookies for its URL and
  // sent them; without the jar nothing is sent and nothing is listed.
  EXPECT_FALSE(res.Json().contains("cookies")) << res.body;
  res = exec({{"url", srv->Url("/echo")}, {"settings", {{"disable_cookie_jar", true}}}});
  EXPECT_EQ(res.Json()["body"], "<none>");
  EXPECT_FALSE(res.Json().contains("cookies")) << res.body;
  res = exec({{"url", srv->Url("/set")}, {"settings", {{"disable_cookie_jar", true}}}});
  EXPECT_FALSE(res.Json().contains("cookies")) << res.body;
  HttpDo(engine_->Port(), "DELETE", "/api/cookies");
}

TEST_F(runnerExecute, AnswerListsTheCookiesItsHopsLeftInTheJar) {
  HttpDo(engine_->Port(), "DELETE", "/api/cookies");
  auto srv = FixtureServer::Start([](const RecordedRequest& r, FixtureConn& c) {
    if (r.Path() == "/login") {
      c.Respond(302, "Found",
                {{"Location", "/home"}, {"Set-Cookie", "sid=1; Path=/"}, {"Set-Cookie", "tmp=1; Path=/"}});
    } else if (r.Path() == "/home") {
      // The second hop takes one cookie back, replaces the other and sets one for its own path.
      c.Write(
          "HTTP/1.1 200 OK\r\nSet-Cookie: tmp=; Max-Age=0; Path=/\r\nSet-Cookie: sid=2; Path=/\r\n"
          "Set-Cookie: area=h; Path=/home\r\nSet-Cookie: elsewhere=1; Domain=other.test\r\nContent-Length: 2\r\n\r\nok");
    } else {
      c.Respond(200, "OK", {}, r.Header("Cookie").value_or("<none>"));
    }
  });
  auto res = exec({{"url", srv->Url("/login")}});
  ASSERT_EQ(res.status, 200) << res.body;
  // What the exchange left: the replaced sid, and area, which a request to /login would not send.
  auto cookies = res.Json()["cookies"];
  ASSERT_EQ(cookies.size(), 2u) << res.body;
  EXPECT_EQ(cookies[0]["Name"], "sid");
  EXPECT_EQ(cookies[0]["Value"], "2");
  EXPECT_EQ(cookies[1]["Name"], "area");
  EXPECT_EQ(cookies[1]["Path"], "/home");
  EXPECT_EQ(exec({{"url", srv->Url("/echo")}}).Json()["body"], "sid=2");
  HttpDo(engine_->Port(), "DELETE", "/api/cookies");
}

TEST_F(runnerExecute, DurationRunsToTheLastByteOfTheBody) {
  constexpr int kHeldMs = 700;
  auto srv = FixtureServer::Start([](const RecordedRequest& r, FixtureConn& c) {
    if (r.Path() == "/slowbody") {
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
      c.Sleep(kHeldMs);
      c.Write("done");
    } else {
      // Chunked: the head, one chunk, then the rest after a pause.
      c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\none\r\n");
      c.Sleep(kHeldMs);
      c.Write("3\r\ntwo\r\n0\r\n\r\n");
    }
  });
  for (const char* path : {"/slowbody", "/chunks"}) {
    for (bool settings : {false, true}) {
      json body{{"url", srv->Url(path)}, {"name", std::string("timed ") + path}};
      if (settings) body["settings"] = json::object();
      auto res = exec(body);
      ASSERT_EQ(res.status, 200) << res.body;
      auto j = res.Json();
      EXPECT_GE(j["duration_ms"].get<int64_t>(), kHeldMs) << path << " settings=" << settings;
      auto db = ombrix::sqlite::LocalDB::Connect(engine_->DbPath());
      ASSERT_TRUE(db);
      auto rows = (*db)->Query("SELECT duration_ms FROM request_history WHERE executed_at = ?",
                               {j["executed_at"].get<int64_t>()});
      ASSERT_TRUE(rows);
      ASSERT_FALSE(rows->empty());
      EXPECT_EQ(rows->back().Int(0), j["duration_ms"].get<int64_t>()) << path;
    }
  }
}

TEST_F(runnerExecute, SizeLimitHistoryCapAndGzip) {
  std::string big(1000000, 'x');
  std::string text300k(300000, 'y');
  std::string plain = "compressible " + std::string(5000, 'z');
  auto srv = FixtureServer::Start([&](const RecordedRequest& r, FixtureConn& c) {
    if (r.Path() == "/big") {
      c.Respond(200, "OK", {}, big);
    } else if (r.Path() == "/300k") {
      c.Respond(200, "OK", {}, text300k);
    } else if (r.Path() == "/gzip") {
      bool asked = r.Header("Accept-Encoding").value_or("").find("gzip") != std::string::npos;
      c.Respond(200, "OK", {{"Content-Encoding", "gzip"}, {"X-Asked", asked ? "yes" : "no"}}, gzipOf(plain));
    } else if (r.Path() == "/badgzip") {
      c.Respond(200, "OK", {{"Content-Encoding", "gzip"}}, "definitely not gzip");
    } else if (r.Path() == "/binary") {
      c.Respond(200, "OK", {{"Content-Type", "application/octet-stream"}}, std::string("\xff\xfe\x00ok", 5));
    }
  });
  auto res = exec({{"url", srv->Url("/big")}, {"settings", {{"max_response_size_mb", 0.5}}}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["response_size_bytes"], 524288);
  EXPECT_EQ(res.Json()["body"].get<std::string>().size(), 524288u);
  EXPECT_EQ(res.Json()["body_truncated"], true);
  res = exec({{"url", srv->Url("/big")}, {"settings", {{"max_response_size_mb", 1e300}}}});
  EXPECT_EQ(res.Json()["response_size_bytes"], 1000000);
  EXPECT_FALSE(res.Json().contains("body_truncated"));
  // A limit of exactly the answer's size reads it whole: nothing was cut.
  res = exec({{"url", srv->Url("/big")}, {"settings", {{"max_response_size_mb", 1000000.0 / 1048576}}}});
  EXPECT_EQ(res.Json()["response_size_bytes"], 1000000);
  EXPECT_FALSE(res.Json().contains("body_truncated"));

  res = exec({{"url", srv->Url("/300k")}, {"name", "big one"}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.Json()["response_size_bytes"], 300000);
  auto rows = history();
  ASSERT_EQ(rows.back().name, "big one");
  EXPECT_EQ(rows.back().responseBody, std::string(262144, 'y') + "\n...[Response truncated for history snapshot]");
  EXPECT_EQ(rows.back().size, 300000);

  res = exec({{"url", srv->Url("/gzip")}});
  auto j = res.Json();
  EXPECT_EQ(j["body"], plain);
  EXPECT_EQ(j["response_size_bytes"], plain.size());
  EXPECT_FALSE(j["headers"].contains("Content-Encoding"));
  EXPECT_FALSE(j["headers"].contains("Content-Length"));
  EXPECT_EQ(j["headers"]["X-Asked"], json({"yes"}));
  // A request that asks for gzip itself gets the answer as sent: its headers, its size and its
  // bytes say the same.
  res = exec({{"url", srv->Url("/gzip")}, {"headers", {{"Accept-Encoding", "gzip"}}}});
  j = res.Json();
  EXPECT_EQ(j["headers"]["Content-Encoding"], json({"gzip"}));
  EXPECT_EQ(j["headers"]["Content-Length"], json({std::to_string(gzipOf(plain).size())}));
  EXPECT_EQ(j["response_size_bytes"], gzipOf(plain).size());
  ASSERT_TRUE(j.contains("body_base64")) << res.body.substr(0, 200);
  EXPECT_TRUE(ombrix::util::DecodeBase64(j["body_base64"].get<std::string>()) == gzipOf(plain));
  res = exec({{"url", srv->Url("/badgzip")}});
  EXPECT_EQ(res.status, 502) << res.body;
  EXPECT_NE(res.Json().value("error", "").find("does not decode as its Content-Encoding \"gzip\" says"),
            std::string::npos)
      << res.body;

  res = exec({{"url", srv->Url("/binary")}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["body"], std::string("\xEF\xBF\xBD\xEF\xBF\xBD\0ok", 9));
  EXPECT_EQ(res.Json()["body_base64"], "//4Ab2s=");
  EXPECT_EQ(res.Json()["response_size_bytes"], 5);
}

// An answer in a coding the client asked for on its own comes back decoded (codings in the
// order applied, whatever came), without the headers of the coding it undid; one that does not
// decode fails with a cause that says so. A request that wrote its own Accept-Encoding gets the
// answer as sent, so that its body, its size and its headers say the same.
TEST_F(runnerExecute, AnswersAreDecodedWhereTheClientAskedItself) {
  std::string plain;
  for (int i = 0; plain.size() < 200000; ++i) plain += "line " + std::to_string(i) + " café\n";
  const std::string gz = DeflateOf(plain, 31), br = brotliOf(plain);
  std::map<std::string, std::pair<std::string, std::string>> answers = {
      {"/gzip", {"gzip", gz}},
      {"/x-gzip", {"x-gzip", gz}},
      {"/deflate", {"deflate", DeflateOf(plain, 15)}},
      {"/raw-deflate", {"deflate", DeflateOf(plain, -15)}},
      {"/br", {"br", br}},
      {"/gzip-then-br", {"gzip, br", brotliOf(gz)}},
      {"/identity", {"identity", plain}},
      {"/unknown", {"zstd", "as sent"}},
      {"/bad-br", {"br", "not brotli at all, just text"}},
      {"/cut-br", {"br", br.substr(0, br.size() / 2)}},
      {"/cut-gzip", {"gzip", gz.substr(0, gz.size() / 2)}},
  };
  auto srv = FixtureServer::Start([&](const RecordedRequest& r, FixtureConn& c) {
    auto& [coding, bytes] = answers.at(r.Path());
    c.Respond(200, "OK", {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Encoding", coding}}, bytes);
  });
  // The answer's bytes, from `body_base64` where they are not text.
  auto bytesOf = [](const json& j) {
    if (!j.contains("body_base64")) return j["body"].get<std::string>();
    return ombrix::util::DecodeBase64(j["body_base64"].get<std::string>()).value_or("<not base64>");
  };
  const json browser = {{"Accept-Encoding", "gzip, deflate, br"}};
  for (auto path : {"/gzip", "/x-gzip", "/deflate", "/raw-deflate", "/br", "/gzip-then-br", "/identity", "/unknown",
                    "/bad-br", "/cut-br", "/cut-gzip"}) {
    SCOPED_TRACE(path);
    auto& [coding, bytes] = answers.at(path);
    auto res = exec({{"url", srv->Url(path)}, {"headers", browser}});
    ASSERT_EQ(res.status, 200) << res.body.substr(0, 300);
    auto j = res.Json();
    EXPECT_EQ(srv->Requests().back().Header("Accept-Encoding"), "gzip, deflate, br");
    EXPECT_TRUE(bytesOf(j) == bytes) << bytesOf(j).substr(0, 40);
    EXPECT_EQ(j["response_size_bytes"], bytes.size());
    EXPECT_EQ(j["headers"]["Content-Encoding"], json({coding}));
    EXPECT_EQ(j["headers"]["Content-Length"], json({std::to_string(bytes.size())}));
  }
  for (auto path : {"/gzip", "/x-gzip", "/deflate", "/raw-deflate", "/br", "/gzip-then-br"}) {
    SCOPED_TRACE(path);
    auto res = exec({{"url", srv->Url(path)}});
    ASSERT_EQ(res.status, 200) << res.body.substr(0, 300);
    auto j = res.Json();
    EXPECT_EQ(srv->Requests().back().Header("Accept-Encoding"), "gzip");
    EXPECT_TRUE(j["body"] == plain) << j["body"].get<std::string>().substr(0, 40);
    EXPECT_FALSE(j.contains("body_base64"));
    EXPECT_EQ(j["response_size_bytes"], plain.size());
    EXPECT_FALSE(j["headers"].contains("Content-Encoding"));
    EXPECT_FALSE(j["headers"].contains("Content-Length"));
  }
  // The size limit counts decoded bytes.
  auto res = exec({{"url", srv->Url("/br")}, {"settings", {{"max_response_size_mb", 0.05}}}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.Json()["response_size_bytes"], 52428);
  EXPECT_EQ(res.Json()["body_truncated"], true);
  EXPECT_TRUE(plain.starts_with(res.Json()["body"].get<std::string>()));
  // A coding nobody knows is handed on as it came, with its header.
  res = exec({{"url", srv->Url("/unknown")}});
  EXPECT_EQ(res.Json()["body"], "as sent");
  EXPECT_EQ(res.Json()["headers"]["Content-Encoding"], json({"zstd"}));
  for (auto [path, coding] : {std::pair{"/bad-br", "br"}, {"/cut-br", "br"}, {"/cut-gzip", "gzip"}}) {
    res = exec({{"url", srv->Url(path)}});
    EXPECT_EQ(res.status, 502) << path << " " << res.body.substr(0, 200);
    EXPECT_NE(res.Json()
                  .value("error", "")
                  .find("does not decode as its Content-Encoding \"" + std::string(coding) + "\" says"),
              std::string::npos)
        << res.body.substr(0, 300);
  }
  // curl, asked to decode, reads the same bytes from the same answers.
  for (auto path : {"/br", "/gzip-then-br", "/raw-deflate"}) {
    std::string out;
    if (FILE* f = ::popen(("curl -s --compressed '" + srv->Url(path) + "'").c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      ::pclose(f);
    }
    EXPECT_TRUE(out == plain) << path << ": curl read " << out.size() << " bytes";
  }
}

// Text in a declared charset arrives as UTF-8, in the answer and its history row; a charset
// nobody knows leaves the bytes as before.
TEST_F(runnerExecute, DeclaredCharsetsArriveAsUtf8) {
  struct Case {
    std::string contentType, bytes, want;
  } cases[] = {
      {"text/plain; charset=iso-8859-1",
       "Caf\xE9 na\xEFve \xA3"
       "5",
       "Café naïve £5"},
      {"text/html; charset=\"ISO-8859-1\"", "<p>\xE9</p>", "<p>é</p>"},
      {"text/plain;charset=Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA", "日本語"},
      {"application/json; charset=windows-1252", "{\"q\":\"\x93hi\x94\"}", "{\"q\":\"“hi”\"}"},
      {"text/plain; charset=utf-16",
       std::string("\xFF\xFE"
                   "A\0\xE9\0",
                   6),
       "Aé"},
      {"text/plain; charset=shift_jis", "ok \x93", "ok \xEF\xBF\xBD"},  // a character cut at the end
      {"text/plain; charset=utf-8", "caf\xC3\xA9 \xFF", "café \xEF\xBF\xBD"},
      {"text/plain; charset=x-no-such-charset", "Caf\xE9", "Caf\xEF\xBF\xBD"},
  };
  size_t next = 0;
  auto srv = FixtureServer::Start([&](const RecordedRequest&, FixtureConn& c) {
    auto& k = cases[next];
    c.Respond(200, "OK", {{"Content-Type", k.contentType}}, k.bytes);
  });
  for (next = 0; next < std::size(cases); ++next) {
    auto& c = cases[next];
    SCOPED_TRACE(c.contentType);
    auto res = exec({{"url", srv->Url("/text")}, {"name", "charset " + std::to_string(next)}});
    ASSERT_EQ(res.status, 200) << res.body;
    auto j = res.Json();
    EXPECT_EQ(j["body"], c.want);
    EXPECT_EQ(j["response_size_bytes"], c.bytes.size());
    EXPECT_FALSE(j.contains("body_base64"));
    auto rows = history();
    ASSERT_EQ(rows.back().name, "charset " + std::to_string(next));
    EXPECT_EQ(asText(rows.back().responseBody), asText(c.want));
  }
}

// An answer that is not text keeps its bytes in `body_base64` (text answers have no such key);
// its history row says what it was instead of holding garbage.
TEST_F(runnerExecute, BinaryAnswersKeepTheirBytes) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\x00\x80", 20);
  std::string large;
  for (int i = 0; large.size() < 3 * 1024 * 1024 + 1; ++i)
    large += static_cast<char>((static_cast<unsigned>(i) * 7919u) % 256u);
  struct Case {
    std::string path, contentType, bytes;
    bool binary;
  } cases[] = {
      {"/png", "image/png", png, true},
      {"/pdf-unnamed", "", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", true},
      {"/large", "application/octet-stream", large, true},
      {"/nul-in-text", "text/plain", std::string("a\0b", 3), false},
      {"/broken-json", "application/json", "{\"a\":\"\xFF\"}", false},
      {"/svg", "image/svg+xml", "<svg/>", false},
      {"/ascii-bytes", "application/octet-stream", "just ascii", false},
      {"/zero-bytes", "application/octet-stream", std::string("\0\0", 2), true},
  };
  auto srv = FixtureServer::Start([&](const RecordedRequest& r, FixtureConn& c) {
    for (auto& k : cases) {
      if (k.path != r.Path()) continue;
      Headers h;
      if (!k.contentType.empty()) h.emplace_back("Content-Type", k.contentType);
      c.Respond(200, "OK", h, k.bytes);
    }
  });
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = exec({{"url", srv->Url(c.path)}, {"name", "binary " + c.path}});
    ASSERT_EQ(res.status, 200) << res.body.substr(0, 200);
    auto j = res.Json();
    EXPECT_EQ(j["response_size_bytes"], c.bytes.size());
    // `body` is as it always was: the bytes as text, invalid sequences replaced.
    EXPECT_TRUE(j["body"] == asText(c.bytes));
    auto rows = history();
    ASSERT_EQ(rows.back().name, "binary " + c.path);
    if (c.binary) {
      ASSERT_TRUE(j.contains("body_base64"));
      auto bytes = ombrix::util::DecodeBase64(j["body_base64"].get<std::string>());
      ASSERT_TRUE(bytes);
      EXPECT_TRUE(*bytes == c.bytes);
      std::string type = c.contentType.empty() ? "unknown type" : c.contentType;
      EXPECT_EQ(rows.back().responseBody,
                "[Binary answer: " + type + ", " + std::to_string(c.bytes.size()) + " bytes]");
    } else {
      EXPECT_FALSE(j.contains("body_base64"));
      EXPECT_EQ(res.body.find("body_base64"), std::string::npos);
      EXPECT_TRUE(asText(rows.back().responseBody) == j["body"]);
    }
  }
}

// A body of several blocks with escapes, multi-byte and broken UTF-8 across the block edges
// reaches the page whole, with the answer's headers as for any other JSON answer.
// The history keeps at most 262,144 bytes of what was sent, as of what came back; the server
// still gets the whole body.
TEST_F(runnerExecute, HistoryKeepsABoundedCopyOfTheRequestBody) {
  std::atomic<size_t> received{0};
  auto srv = FixtureServer::Start([&](const RecordedRequest& r, FixtureConn& c) {
    received = r.body.size();
    c.Respond(200, "OK", {}, "ok");
  });
  const std::string marker = "\n...[Request truncated for history snapshot]";
  struct Case {
    size_t size;
    std::string kept;
  } cases[] = {
      {262144, std::string(262144, 'u')},
      {262145, std::string(262144, 'u') + marker},
      {3u << 20, std::string(262144, 'u') + marker},
  };
  for (const auto& c : cases) {
    auto res = exec({{"method", "POST"},
                     {"url", srv->Url("/upload")},
                     {"body_type", "text"},
                     {"body", std::string(c.size, 'u')},
                     {"name", "upload " + std::to_string(c.size)}});
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(received.load(), c.size);
    auto rows = history();
    ASSERT_EQ(rows.back().name, "upload " + std::to_string(c.size));
    EXPECT_EQ(rows.back().body.size(), c.kept.size()) << c.size;
    EXPECT_TRUE(rows.back().body == c.kept) << c.size;
  }
}

TEST_F(runnerExecute, LargeAnswerArrivesWholeWithItsHeaders) {
  using namespace std::string_literals;
  std::string body;
  for (int i = 0; body.size() < 3 * 1024 * 1024; ++i) {
    body += "row " + std::to_string(i) + " \"q\" \\ \t\0"s + "\xE2\x82\xAC\xF0\x9F\x98\x80" + (i % 7 ? "" : "\xC3") +
            (i % 11 ? "" : "\xFF") + std::string(static_cast<size_t>(i % 300), 'p') + "\n";
  }
  auto srv = FixtureServer::Start([&](const RecordedRequest&, FixtureConn& c) {
    c.Respond(200, "OK", {{"Content-Type", "application/octet-stream"}}, body);
  });
  auto res = HttpDo(engine_->Port(), "POST", "/api/requests/execute", json({{"url", srv->Url("/large")}}).dump(),
                    {{"Origin", "http://localhost:5173"}});
  ASSERT_EQ(res.status, 200) << res.body.substr(0, 200);
  EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.Header("Content-Length"), std::to_string(res.body.size()));
  EXPECT_EQ(res.Header("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_FALSE(res.Header("Transfer-Encoding").has_value());
  auto j = res.Json();
  // What nlohmann makes of the same bytes: invalid sequences replaced, everything else kept.
  EXPECT_EQ(j["body"], json::parse(json(body).dump(-1, ' ', false, json::error_handler_t::replace)));
  EXPECT_EQ(j["response_size_bytes"], body.size());
  EXPECT_TRUE(res.body.starts_with("{\"body\":\"row 0 \\\"q\\\" ")) << res.body.substr(0, 40);
}

// An answer without a length grows past its first megabyte into blocks joined at the end: the
// bytes come back in order, whole or cut at the limit inside a block.
TEST_F(runnerExecute, AnswerOfUnknownLengthComesBackInOrder) {
  std::string body;
  for (int i = 0; body.size() < 9 * 1024 * 1024 + 3; ++i) body += std::to_string(i) + ",";
  auto srv = FixtureServer::Start([&](const RecordedRequest&, FixtureConn& c) {
    c.Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (size_t at = 0; at < body.size(); at += 100000) {
      std::string piece = body.substr(at, 100000);
      char len[16];
      std::snprintf(len, sizeof len, "%zx\r\n", piece.size());
      if (!c.Write(len) || !c.Write(piece) || !c.Write("\r\n")) return;
    }
    c.Write("0\r\n\r\n");
  });
  auto res = exec({{"url", srv->Url("/chunked")}});
  ASSERT_EQ(res.status, 200) << res.body.substr(0, 200);
  auto j = res.Json();
  EXPECT_EQ(j["response_size_bytes"], body.size());
  EXPECT_TRUE(j["body"] == body);
  res = exec({{"url", srv->Url("/chunked")}, {"settings", {{"max_response_size_mb", 6.5}}}});
  ASSERT_EQ(res.status, 200);
  j = res.Json();
  EXPECT_EQ(j["response_size_bytes"], 6815744);
  EXPECT_TRUE(j["body"] == body.substr(0, 6815744));
  EXPECT_EQ(j["body_truncated"], true);
}

TEST_F(runnerExecute, GzipBombStopsAtTheLimitWithBoundedMemory) {
  std::atomic<int64_t> fedBytes{0};
  auto srv = FixtureServer::Start([&](const RecordedRequest&, FixtureConn& c) {
    if (!c.Write("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n")) return;
    z_stream zs{};
    deflateInit2(&zs, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string zeros(1 << 20, '\0');
    std::string out(1 << 16, '\0');
    for (int mb = 0; mb < 1024; ++mb) {  // 1 GiB of zeros, deflated as it is sent
      zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
      zs.avail_in = static_cast<uInt>(zeros.size());
      fedBytes += static_cast<int64_t>(zeros.size());
      bool ok = true;
      while (zs.avail_in > 0 && ok) {
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, Z_SYNC_FLUSH);  // hand each MiB on at once
        size_t n = out.size() - zs.avail_out;
        if (n) ok = c.Write(std::string_view(out.data(), n));
      }
      if (!ok) break;
    }
    deflateEnd(&zs);
    c.CloseAfter();
  });
  // A fresh engine, so its peak memory is this exchange's.
  auto fresh = EngineProcess::Start();
  auto res = exec({{"url", srv->Url("/bomb")}, {"settings", {{"max_response_size_mb", 8}}}}, fresh.get());
  ASSERT_EQ(res.status, 200) << res.body.substr(0, 300);
  // 8 MiB of NUL bytes come back as 48 MiB of JSON escapes and, being no text, their Base64;
  // look for the size without a full parse.
  EXPECT_NE(res.body.find("\"response_size_bytes\":8388608,"), std::string::npos);
  const size_t base64 = 8u * 1048576 / 3 * 4 + 4;
  EXPECT_GT(res.body.size(), 8u * 1048576 * 6 + base64);
  EXPECT_LT(res.body.size(), 8u * 1048576 * 6 + base64 + 4096);
  EXPECT_LT(fedBytes.load(), int64_t(1) << 30);  // the engine hung up long before the end
  std::cout << "[ fed " << (fedBytes.load() >> 20) << " MiB ]\n";
  int64_t peak = peakRssKb(fresh->Pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 400 * 1024) << "peak resident memory in KiB";
  std::cout << "[ engine peak RSS " << peak / 1024 << " MiB ]\n";
}

// Holds a fixture's answer until the test lets it go.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST_F(runnerExecute, TimeoutsCoverTheWholeExchange) {
  Gate gate;
  std::atomic<bool> slowAnswered{false};
  auto srv = FixtureServer::Start([&](const RecordedRequest& r, FixtureConn& c) {
    std::string p = r.Path();
    if (p == "/slow") {
      gate.Wait();
      c.Respond(200, "OK", {}, "late");
      slowAnswered = true;
    } else if (p == "/sse-closing") {
      c.Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
      for (int i = 0; i < 5 && c.Sleep(60); ++i)
        c.Write("id: " + std::to_string(i) + "\ndata: event " + std::to_string(i) + "\n\n");
      c.CloseAfter();
    } else if (p == "/sse-open") {
      c.Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
      while (c.Sleep(100) && c.Write("data: tick\n\n")) {
      }
      c.CloseAfter();
    } else if (p == "/sse-silent") {
      c.Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
      while (c.Sleep(100)) {
      }
      c.CloseAfter();
    } else if (p == "/text-open") {
      c.Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
      while (c.Sleep(100) && c.Write("tick\n")) {
      }
      c.CloseAfter();
    } else if (p.starts_with("/hop/")) {
      int n = std::stoi(p.substr(5));
      if (c.Sleep(400)) c.Respond(302, "Found", {{"Location", "/hop/" + std::to_string(n + 1)}});
    }
  });
  struct OpenAtEnd {
    Gate& g;
    ~OpenAtEnd() { g.Open(); }
  } openAtEnd{gate};  // before the server goes, so its handler is never left waiting

  // The time-out answer comes while the server still holds its answer back.
  auto t0 = std::chrono::steady_clock::now();
  auto res = exec({{"url", srv->Url("/slow")}, {"settings", {{"timeout_ms", 1500.9}}}});
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(res.status, 502) << res.body;
  EXPECT_GT(secs, 1.3);
  EXPECT_FALSE(slowAnswered);
  gate.Open();

  res = exec({{"url", srv->Url("/sse-closing")}, {"settings", {{"timeout_ms", 5000}}}});
  ASSERT_EQ(res.status, 200) << res.body;
  std::string body = res.Json()["body"];
  EXPECT_TRUE(body.starts_with("id: 0\ndata: event 0\n\n")) << body;
  EXPECT_TRUE(body.ends_with("id: 4\ndata: event 4\n\n")) << body;

  // A stream that never ends: the time-out answers what arrived, marked cut. A stream or any
  // other answer that has sent nothing by then is a failure.
  res = exec({{"url", srv->Url("/sse-open")}, {"settings", {{"timeout_ms", 800}}}});
  ASSERT_EQ(res.status, 200) << res.body;
  body = res.Json()["body"];
  EXPECT_TRUE(body.starts_with("data: tick\n\ndata: tick\n\n")) << body;
  EXPECT_EQ(res.Json()["body_truncated"], true);
  EXPECT_EQ(res.Json()["response_size_bytes"], body.size());
  for (const char* silent : {"/sse-silent", "/text-open"}) {
    res = exec({{"url", srv->Url(silent)}, {"settings", {{"timeout_ms", 800}}}});
    EXPECT_EQ(res.status, 502) << silent << " " << res.body;
    EXPECT_TRUE(res.Json().value("error", "").starts_with("Execution error: ")) << res.body;
  }

  // Each hop is quick enough alone, the chain is not: the time-out ends it long before the
  // ten-redirect cap would.
  size_t before = srv->RequestCount();
  res = exec({{"url", srv->Url("/hop/1")}, {"settings", {{"timeout_ms", 1000}}}});
  EXPECT_EQ(res.status, 502) << res.body;
  EXPECT_EQ(res.Json()["error"].get<std::string>().find("redirect"), std::string::npos) << res.body;
  size_t hops = srv->RequestCount() - before;
  EXPECT_GE(hops, 1u);
  EXPECT_LT(hops, 5u) << "400 ms hops under a 1000 ms budget";

  // Zero, negative, text and huge time-outs fall back or clamp instead of failing at once.
  for (json t : {json(0), json(-5), json("1000"), json(1e30)}) {
    res = exec({{"url", srv->Url("/sse-closing")}, {"settings", {{"timeout_ms", t}}}});
    EXPECT_EQ(res.status, 200) << t.dump() << " " << res.body;
  }
}

TEST_F(runnerExecute, CertificateChecks) {
  auto tls = FixtureServer::Start(RespondWith(200, "secure"), true);
  auto res = exec({{"url", tls->Url("/")}});
  EXPECT_EQ(res.status, 502) << res.body;
  res = exec({{"url", tls->Url("/")}, {"settings", {{"ssl_verification", false}}}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["body"], "secure");
  res = exec({{"url", tls->Url("/")}, {"settings", json::object()}});
  EXPECT_EQ(res.status, 502) << res.body;

  for (const char* value : {"1", "TRUE"}) {
    EngineOptions o;
    o.env = {{"OMBRIX_ALLOW_INSECURE_TLS", value}};
    auto insecure = EngineProcess::Start(o);
    res = exec({{"url", tls->Url("/")}}, insecure.get());
    EXPECT_EQ(res.status, 200) << value << " " << res.body;
    res = exec({{"url", tls->Url("/")}, {"settings", {{"ssl_verification", true}}}}, insecure.get());
    EXPECT_EQ(res.status, 502) << value << " " << res.body;
  }
  EngineOptions strictOpts;
  strictOpts.env = {{"OMBRIX_ALLOW_INSECURE_TLS", "False"}};
  auto strict = EngineProcess::Start(strictOpts);
  res = exec({{"url", tls->Url("/")}}, strict.get());
  EXPECT_EQ(res.status, 502) << res.body;
}

TEST_F(runnerExecute, ConcurrentCallsAndConnectionReuse) {
  auto srv = FixtureServer::Start([](const RecordedRequest& r, FixtureConn& c) {
    c.Sleep(30);
    c.Respond(200, "OK", {}, r.Query());
  });
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::string q = "t=" + std::to_string(t) + "&i=" + std::to_string(i);
        auto res = exec({{"url", srv->Url("/c?" + q)}, {"name", q}});
        if (res.status == 200 && res.Json()["body"] == q) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 80);
  EXPECT_EQ(srv->RequestCount(), 80u);
  // The shared client keeps connections open between calls: never more than one per call in
  // flight, and one caller after another reuses them.
  EXPECT_LE(srv->Connections(), 16);
  const auto before = srv->Connections();
  for (int i = 0; i < 10; ++i) {
    auto res = exec({{"url", srv->Url("/seq?i=" + std::to_string(i))}});
    EXPECT_EQ(res.status, 200) << res.body;
  }
  EXPECT_LT(srv->Connections() - before, 10);
}

TEST_F(runnerExecute, PerCallClientsCloseTheirConnections) {
  auto srv = FixtureServer::Start([](const RecordedRequest& r, FixtureConn& c) {
    if (r.Path() == "/r") c.Respond(302, "Found", {{"Location", "/done"}});
    else c.Respond(200, "OK", {}, "ok");
  });
  for (int i = 0; i < 20; ++i) {
    auto res = exec({{"url", srv->Url("/r")}, {"settings", json::object()}});
    ASSERT_EQ(res.status, 200) << res.body;
  }
  // Both hops of one call share a connection; nothing stays open after the call.
  EXPECT_EQ(srv->RequestCount(), 40u);
  EXPECT_EQ(srv->Connections(), 20);
  // The closes reach the server's threads some time later; a loaded machine may take seconds.
  for (int i = 0; i < 6000 && srv->ActiveConnections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(srv->ActiveConnections(), 0);
}
