// Hostile and malformed input against the real engine binary: each case must get its refusal
// (or its sound answer), and the engine must go on serving /health afterwards.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/engine_test.hpp"
#include "support/fixture_http.hpp"
#include "support/http_client.hpp"

using namespace ombrix::testing;
using nlohmann::json;
using namespace std::string_literals;

namespace {

// An array nested `depth` levels deep as JSON text; depth 0 gives an empty string.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Everything before the first CRLF, or the whole text when there is none, so an empty or cut-off
// reply fails the comparison with a readable value instead of throwing.
std::string statusLine(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

// {"a":{"a":...1...}} nested `depth` objects deep.
std::string nestedObject(size_t depth) {
  // Each level adds five characters to open and one to close, so depth 3 reserves 19 bytes for
  // `{"a":{"a":{"a":1}}}`.
  std::string out;
  out.reserve(depth * 6 + 1);
  for (size_t i = 0; i < depth; ++i) out += "{\"a\":";
  out += "1";
  out.append(depth, '}');
  return out;
}

// The engine is shared by the suite, so a test that leaves it unable to answer /health fails here,
// and the message carries its stderr.
class engineHostile : public SuiteEngineTest {
 protected:
  void TearDown() override {
    auto h = HttpGet(port(), "/health");
    EXPECT_EQ(h.status, 200) << "the engine stopped serving: " << h.error << "\n" << engine_->Stderr();
  }
  // Short quiet limit, for exchanges whose answer comes at once.
  static std::string raw(const std::string& bytes) { return RawExchange(port(), bytes, 3000); }
  // For exchanges the engine ends by closing: the long quiet limit only guards against a hang.
  static std::string rawUntilClosed(const std::string& bytes) { return RawExchange(port(), bytes, 30'000); }
  // "Connection: close" makes the engine shut its sending side after the answer, so the raw read
  // ends as soon as the answer is whole.
  static std::string get(const std::string& target, const std::string& extraHeaders = "") {
    return raw("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "Connection: close\r\n\r\n");
  }
  // An empty id is returned when creation fails, so the calls that follow fail on an unknown
  // server instead of crashing the test.
  static std::string newMockServer() {
    auto r = HttpPost(port(), "/api/mock-servers", {{"name", "hostile"}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json().value("id", "");
  }
};

TEST_F(engineHostile, OversizedRequestHeadersAre431) {
  struct Case {
    const char* what;
    std::string headers;
  };
  // 1,200 fields of at least 914 bytes each make at least 1,096,800 bytes, past the 1 MiB block
  // limit of 1,048,576, while every single field stays far below 64 KiB, so only the block limit
  // is hit.
  std::string many;
  for (int i = 0; i < 1200; ++i) many += "X-Filler-" + std::to_string(i) + ": " + std::string(900, 'f') + "\r\n";
  const std::vector<Case> cases = {
      {"one value of 70,000 bytes", "X-Big: " + std::string(70'000, 'a') + "\r\n"},
      {"one value just past 64 KiB", "X-Big: " + std::string(65'534, 'a') + "\r\n"},
      {"one name of 70,000 bytes", std::string(70'000, 'N') + ": v\r\n"},
      {"a header block beyond 1 MiB", many},
  };
  // The single-field cases overflow the parser's per-field store and the last one overflows the
  // whole block; all must come back as 431, and /health right after shows the refused connection
  // cost the engine nothing.
  for (const auto& c : cases) {
    std::string res = get("/health", c.headers);
    EXPECT_EQ(statusLine(res), "HTTP/1.1 431 Request Header Fields Too Large") << c.what;
    EXPECT_EQ(HttpGet(port(), "/health").status, 200) << "after " << c.what;
  }
  // A large header that fits is served as usual.
  EXPECT_EQ(statusLine(get("/health", "X-Big: " + std::string(60'000, 'a') + "\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(engineHostile, TrailingSlashRedirectOfAHugeQueryIs414) {
  // Any web page can make this call: the redirect runs before the origin rule.
  const std::string query(70'000, 'q');
  // Once without and once with a foreign Origin: the 414 must come before any origin check, and no
  // Location header may echo the 70,000-byte query.
  for (const char* origin : {"", "Origin: http://evil.example\r\n"}) {
    std::string res = get("/api/environments/?" + query, origin);
    EXPECT_EQ(statusLine(res), "HTTP/1.1 414 URI Too Long") << origin;
    EXPECT_EQ(res.find("Location:"), std::string::npos);
  }
  std::string post = raw("POST /api/collections/?" + query +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusLine(post), "HTTP/1.1 414 URI Too Long");
  // A query of a sane length is still redirected with it.
  std::string ok = get("/api/environments/?workspace_id=" + std::string(2000, 'w'));
  EXPECT_EQ(statusLine(ok), "HTTP/1.1 301 Moved Permanently");
  EXPECT_NE(ok.find("Location: /api/environments?workspace_id=" + std::string(2000, 'w') + "\r\n"), std::string::npos);
}

TEST_F(engineHostile, AMockRouteWhoseHeaderCannotBeSentAnswers500) {
  const std::string id = newMockServer();
  // A header value of 70,000 bytes cannot be held by the response Beast builds, so the engine
  // replaces the whole answer with a JSON 500 whose body names the reason.
  const json headers = {{"Content-Type", "text/plain"}, {"X-Huge", std::string(70'000, 'h')}};
  auto saved = HttpPost(port(), "/api/mock-servers/" + id + "/routes",
                        {{"method", "GET"}, {"path", "/huge"}, {"headers", headers.dump()}, {"body", "hi"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  for (int call = 0; call < 2; ++call) {  // the second call takes the route's cached headers
    auto r = HttpGet(port(), "/mock/" + id + "/huge");
    EXPECT_EQ(r.status, 500) << r.error;
    EXPECT_EQ(r.Json(), json({{"error", "response header too large"}})) << r.body.substr(0, 200);
    EXPECT_FALSE(r.Header("X-Huge").has_value());
  }
  // The same server's other routes are untouched.
  HttpPost(port(), "/api/mock-servers/" + id + "/routes", {{"method", "GET"}, {"path", "/fine"}, {"body", "ok"}});
  auto fine = HttpGet(port(), "/mock/" + id + "/fine");
  EXPECT_EQ(fine.status, 200);
  EXPECT_EQ(fine.body, "ok");
}

TEST_F(engineHostile, MockRoutesFromDeeplyNestedBodies) {
  // A saved request's body is text, so saving it is fine; generating a mock route from it must
  // not recurse through 50,000 levels, and must not lose the body either.
  auto col = HttpPost(port(), "/api/collections", {{"name", "deep"}});
  ASSERT_EQ(col.status, 201) << col.body;
  const std::string colId = col.Json()["id"];
  const std::string deep = nested(50'000);
  const std::string moderate = nested(100);
  for (const auto& [name, body] : {std::pair{"deep", deep}, std::pair{"moderate", moderate}}) {
    auto saved = HttpPost(port(), "/api/requests",
                          {{"name", name},
                           {"collection_id", colId},
                           {"method", "POST"},
                           {"url", "http://x/d"},
                           {"body_type", "json"},
                           {"body", body}});
    ASSERT_EQ(saved.status, 200) << saved.body.substr(0, 200);
  }
  const std::string id = newMockServer();
  auto gen = HttpPost(port(), "/api/mock-servers/" + id + "/generate", {{"collection_id", colId}});
  ASSERT_EQ(gen.status, 200) << gen.body;
  EXPECT_EQ(gen.Json()["generated_count"], 2);
  auto routes = HttpGet(port(), "/api/mock-servers/" + id + "/routes").Json();
  ASSERT_EQ(routes.size(), 2u);
  // Keyed by the saved request's name, read from each generated route's body, so the check does
  // not rely on the order the routes come back in.
  std::map<std::string, json> echoes;
  for (auto& r : routes) {
    auto body = json::parse(r["body"].get<std::string>(), nullptr, false);
    ASSERT_FALSE(body.is_discarded());
    echoes[body["data"]["name"]] = body["echo_request"];
  }
  // Past the depth bound the body is echoed as its text; within it, as the parsed value.
  EXPECT_EQ(echoes["deep"], deep);
  EXPECT_EQ(echoes["moderate"], json::parse(moderate));
}

TEST_F(engineHostile, BytesAfterTheJsonValueAre400AndChangeNothing) {
  // The `s` suffix makes std::string literals, so the NUL byte and whatever follows it stay in the
  // body; a plain literal would end at the NUL.
  const std::vector<std::string> bodies = {
      "{\"name\":\"nul-tail\"}\0 not json"s,
      "{\"name\":\"nul-tail\"}\0"s,
      "{\"name\":\"nul-tail\"} x",
      "{\"name\":\"nul-tail\"}{}",
  };
  for (const auto& b : bodies) {
    auto r = HttpDo(port(), "POST", "/api/collections", b);
    EXPECT_EQ(r.status, 400) << json(b).dump() << " -> " << r.body;
  }
  // None of the refused bodies may have created a collection.
  EXPECT_EQ(HttpGet(port(), "/api/collections").body.find("nul-tail"), std::string::npos);
  // White space after the value is fine.
  EXPECT_EQ(HttpDo(port(), "POST", "/api/collections", "{\"name\":\"spaced\"} \r\n\t ").status, 201);
}

// None of these origins has a local host where the host belongs; each carries a local name only
// inside user information or after a backslash.
TEST_F(engineHostile, OriginsThatOnlyLookLocalAre403) {
  for (const char* origin : {"http://evil.com\\@localhost", "http://evil.com\\@127.0.0.1:4040", "http://u@localhost",
                             "http://localhost\\@evil.com"}) {
    std::string res = get("/api/collections", std::string("Origin: ") + origin + "\r\n");
    EXPECT_EQ(statusLine(res), "HTTP/1.1 403 Forbidden") << origin;
    // Without Access-Control-Allow-Origin a browser hands the refused body to no page.
    EXPECT_EQ(res.find("Access-Control-Allow-Origin"), std::string::npos) << origin;
  }
  // A real local origin with a port is still let through.
  EXPECT_EQ(statusLine(get("/api/collections", "Origin: http://localhost:5173\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(engineHostile, CookiesThatCannotBeSentAreRefused) {
  // A fixture that records every request it gets, so the Cookie header the engine sends can be
  // read back.
  auto srv = FixtureServer::Start([](const RecordedRequest&, FixtureConn& c) { c.Respond(200, "OK", {}, "fine"); });
  struct Case {
    std::string name, value;
  };
  // Every case puts CR, LF or NUL into the name or the value; the `s` literals keep their NUL
  // bytes.
  const std::vector<Case> cases = {
      {"sid", "a\r\nX-Injected: 1"},
      {"sid", "a\nb"},
      {"sid", "a\rb"},
      {"sid", "a\0b"s},
      {"s\r\nid", "v"},
      {"s\0id"s, "v"},
  };
  for (const auto& c : cases) {
    auto r = HttpPost(port(), "/api/cookies", {{"name", c.name}, {"value", c.value}, {"domain", "127.0.0.1"}});
    EXPECT_EQ(r.status, 400) << json(c.name).dump() << "=" << json(c.value).dump();
    EXPECT_EQ(r.Json(), json({{"error", "Cookie name and value must not contain CR, LF or NUL"}}));
  }
  // Nothing was stored, so sends to the domain go on working.
  auto send = HttpPost(port(), "/api/requests/execute", {{"method", "GET"}, {"url", srv->Url("/")}});
  ASSERT_EQ(send.status, 200) << send.body;
  EXPECT_EQ(send.Json()["body"], "fine");
  // back() is the send just made; no Cookie header shows that no refused cookie was stored for the
  // domain.
  EXPECT_EQ(srv->Requests().back().Header("Cookie"), std::nullopt);
  // A plain cookie is still taken and sent.
  ASSERT_EQ(HttpPost(port(), "/api/cookies", {{"name", "sid"}, {"value", "ok"}, {"domain", "127.0.0.1"}}).status, 200);
  ASSERT_EQ(HttpPost(port(), "/api/requests/execute", {{"method", "GET"}, {"url", srv->Url("/")}}).status, 200);
  // The accepted cookie is sent as plain name=value.
  EXPECT_EQ(srv->Requests().back().Header("Cookie"), "sid=ok");
}

TEST_F(engineHostile, MalformedRequestsAre400) {
  // Two different Content-Lengths, a chunk size that is not hex, a control byte in the target, a
  // header line with no colon, and a NUL in a header value: each must make the engine answer 400.
  const std::vector<std::string> requests = {
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef",
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET /\x01 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "GET / HTTP/1.1\r\nBad Header\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: a\0b\r\n\r\n"s,
  };
  for (const auto& r : requests) {
    std::string res = raw(r);
    EXPECT_TRUE(res.starts_with("HTTP/1.1 400 ")) << json(r).dump() << " -> " << statusLine(res);
  }
}

TEST_F(engineHostile, DeeplyNestedBodiesAre400Everywhere) {
  const std::string deepObject = nestedObject(60'000);
  const std::string deepList = nested(60'000);
  struct Case {
    std::string what, method, target, body;
  };
  // Builds an execute body whose one field holds the deep value, with a URL the engine never
  // reaches, since the body is refused before it is used.
  auto execute = [&](const std::string& field, const std::string& value) {
    return R"({"method":"GET","url":"http://127.0.0.1:9/x",")" + field + "\":" + value + "}";
  };
  std::vector<Case> cases;
  for (const char* field : {"headers", "params", "variables", "auth", "settings"}) {
    cases.push_back({std::string("execute ") + field, "POST", "/api/requests/execute", execute(field, deepObject)});
  }
  cases.push_back({"execute headers as a list", "POST", "/api/requests/execute", execute("headers", deepList)});
  // An unknown collection id: the nesting must be refused before the lookup could answer 404.
  cases.push_back({"access members of an unknown collection", "PUT", "/api/collections/no-such-id/access",
                   R"({"visibility":"team","members":[)" + deepObject + "]}"});
  cases.push_back({"collection name", "POST", "/api/collections", R"({"name":)" + deepList + "}"});
  cases.push_back({"saved request", "POST", "/api/requests", R"({"name":"n","x":)" + deepObject + "}"});
  for (const auto& c : cases) {
    auto r = HttpDo(port(), c.method, c.target, c.body);
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.error;
    EXPECT_EQ(r.Json().value("error", ""), "invalid JSON in request body: nested deeper than 512 levels") << c.what;
    // ASSERT: once the engine stops serving, every later case would fail for the same reason.
    ASSERT_EQ(HttpGet(port(), "/health").status, 200) << "after " << c.what << "\n" << engine_->Stderr();
  }
  // Nesting within the bound is read as before.
  auto fine = HttpPost(port(), "/api/collections", json::parse(R"({"name":"shallow","x":)" + nested(500) + "}"));
  EXPECT_EQ(fine.status, 201) << fine.body;
}

TEST_F(engineHostile, ATransferEncodingThatDoesNotEndInChunkedIs400AndCloses) {
  // A complete request of its own, sent as the bytes after the header; if the engine read it as
  // the next request, a collection named smuggled-te would appear.
  const std::string hidden =
      "POST /api/collections HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 22\r\n\r\n{\"name\":\"smuggled-te\"}";
  // Codings whose last one is not chunked, a sole identity coding, and a second Transfer-Encoding
  // field that lists gzip after chunked.
  for (const char* te : {"gzip", "chunked, gzip", "identity", "chunked\r\nTransfer-Encoding: gzip"}) {
    SCOPED_TRACE(te);
    std::string res =
        rawUntilClosed("POST /api/collections HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: " + std::string(te) +
                       "\r\nContent-Type: application/json\r\n\r\n" + hidden);
    EXPECT_EQ(statusLine(res), "HTTP/1.1 400 Bad Request");
    // One answer only: the bytes after the header were not run as a request of their own.
    EXPECT_EQ(res.find("HTTP/1.1", 1), std::string::npos) << res;
  }
  for (auto& c : HttpGet(port(), "/api/collections").Json()) EXPECT_NE(c["name"], "smuggled-te");
  // A chunked body is read as its chunks.
  std::string ok = rawUntilClosed(
      "POST /api/collections HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n"
      "Content-Type: application/json\r\n\r\nf\r\n{\"name\":\"chunke\r\n4\r\nd-ok\r\n2\r\n\"}\r\n0\r\n\r\n");
  EXPECT_EQ(statusLine(ok), "HTTP/1.1 201 Created") << ok;
}

TEST_F(engineHostile, RefusalsComeBeforeTheBodyAndBefore100Continue) {
  // Announced bodies that never come: a refusal must not wait for them, nor invite them.
  const std::string big = "Content-Length: 400000000\r\nContent-Type: application/json\r\n";
  struct Case {
    std::string what, headers;
  };
  const std::vector<Case> cases = {
      {"foreign origin, continue", "Host: 127.0.0.1\r\nOrigin: http://evil.example\r\nExpect: 100-continue\r\n" + big},
      {"foreign origin", "Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n" + big},
      {"foreign host, continue", "Host: evil.example\r\nExpect: 100-continue\r\n" + big},
      {"foreign host", "Host: evil.example\r\n" + big},
  };
  for (const auto& c : cases) {
    // The body never comes: only a refusal sent before the body is read ends this within the 20 s
    // limit. The engine then drains input for at most 2 s before it closes.
    std::string res = RawExchange(port(), "POST /api/requests HTTP/1.1\r\n" + c.headers + "\r\n", 20'000);
    // The exact bytes: a 403 with nothing else, and above all no "100 Continue" before it.
    EXPECT_EQ(res, "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n") << c.what;
  }
  // An admitted request is still invited to send its body, and served.
  const std::string invited = R"({"name":"invited"})";
  std::string cont = RawExchange(port(),
                                 "POST /api/collections HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                                 "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                     std::to_string(invited.size()) + "\r\n\r\n" + invited,
                                 20'000);
  // The 100 Continue is written first, so it leads the reply, before the 201.
  EXPECT_TRUE(cont.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n")) << cont;
}

TEST_F(engineHostile, ABodyBeyondTheLimitIs413WithItsReason) {
  for (const char* expect : {"", "Expect: 100-continue\r\n"}) {
    std::string res =
        rawUntilClosed("POST /api/requests HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                       std::string(expect) + "Content-Length: " + std::to_string((512ull << 20) + 1) + "\r\n\r\n");
    EXPECT_EQ(statusLine(res), "HTTP/1.1 413 Request Entity Too Large") << expect;
    auto end = res.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << res;
    EXPECT_NE(res.find("Content-Type: application/json"), std::string::npos) << res;
    EXPECT_EQ(json::parse(res.substr(end + 4), nullptr, false), json({{"error", "request body too large"}})) << res;
    EXPECT_EQ(res.find("100 Continue"), std::string::npos);
  }
}

TEST_F(engineHostile, TheLocalSocketRefusesMalformedHandshakeKeys) {
  // "close" beside "Upgrade": a refused handshake ends its connection, so each answer is whole at once.
  const std::string upgrade =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade, close\r\n"
      "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
  // Each key differs from a well-formed one in length, padding or alphabet, or holds two keys run
  // together; all must be refused with 400.
  for (const std::string key :
       {"", "x", "dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZQ===",
        "dGhlIHNhbXBsZSBub25jZR==", "dGhlIHNhbXBsZSBub25j*Q==", "dGhlIHNhbXBsZSBub25jZQ==dGhlIHNhbXBsZSBub25jZQ=="}) {
    SCOPED_TRACE("key " + key);
    std::string res = rawUntilClosed(upgrade + "Sec-WebSocket-Key: " + key + "\r\n\r\n");
    EXPECT_EQ(statusLine(res), "HTTP/1.1 400 Bad Request");
  }
  // Two Sec-WebSocket-Key fields are refused even when both hold the same valid key.
  std::string twice = rawUntilClosed(upgrade +
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Key: "
                                     "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  EXPECT_EQ(statusLine(twice), "HTTP/1.1 400 Bad Request");
  // The key of RFC 6455's own example is taken.
  // A masked close frame right behind the handshake: the session answers it and ends.
  std::string ok = rawUntilClosed(upgrade.substr(0, upgrade.find("Connection:")) +
                                  "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" +
                                  std::string("\x88\x80\0\0\0\0", 6));
  EXPECT_EQ(statusLine(ok), "HTTP/1.1 101 Switching Protocols") << ok;
  EXPECT_NE(ok.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << ok;
}

}  // namespace
