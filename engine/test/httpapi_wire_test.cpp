// Black-box tests of the local API's conventions on the wire: the loopback Host check on every
// route, the cross-origin rule with preflights byte for byte, redirects and 404s, the access
// line, bad bodies on every write route, and large bodies through the engine.
#include <gtest/gtest.h>

#include <boost/algorithm/string/trim.hpp>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_test.hpp"
#include "support/http_client.hpp"

using namespace ombrix::testing;
using J = nlohmann::json;

namespace {

// host() builds the loopback Host value for the suite engine's port. raw() sends literal request
// text and returns the whole reply, so tests can compare the status line and headers byte for
// byte.
class httpapiWire : public SuiteEngineTest {
 protected:
  static std::string host() { return "127.0.0.1:" + std::to_string(port()); }
  static std::string raw(const std::string& head) { return RawExchange(port(), head, 3000); }
};

TEST_F(httpapiWire, HealthAnswersExactly) {
  std::string res = raw("GET /health HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  // The one part that is not fixed: the id of this start of the engine.
  auto idAt = res.find("{\"instance_id\":\"");
  ASSERT_NE(idAt, std::string::npos) << res;
  std::string id = res.substr(idAt + 16, 36);
  // The version 4 UUID layout in lowercase hex, with the variant digit one of 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  const std::string body =
      "{\"instance_id\":\"" + id + "\",\"service\":\"ombrix-desktop-engine\",\"status\":\"healthy\"}";
  // The whole reply is exact: header order, no other headers, and a Content-Length equal to the
  // body size.
  EXPECT_EQ(res,
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Connection: close\r\n"
            "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
  // An admitted origin is echoed back with a single Vary: Origin, and no Allow-Credentials header
  // is ever sent.
  auto allowed = HttpGet(port(), "/health", {{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.body, body) << "the id holds for the life of the process";
  EXPECT_EQ(allowed.Header("Access-Control-Allow-Origin").value_or(""), "http://localhost:5173");
  EXPECT_EQ(allowed.HeaderValues("Vary"), std::vector<std::string>{"Origin"});
  EXPECT_FALSE(allowed.Header("Access-Control-Allow-Credentials").has_value());

  // Another start of the engine, on the same database file, answers another id.
  auto again = EngineProcess::Start(EngineOptions{.dbPath = engine_->DbPath()});
  auto other = HttpGet(again->Port(), "/health").Json();
  EXPECT_EQ(other["service"], "ombrix-desktop-engine");
  EXPECT_EQ(other["status"], "healthy");
  ASSERT_TRUE(other["instance_id"].is_string());
  EXPECT_NE(other["instance_id"], id);
}

TEST_F(httpapiWire, PreflightsAnswerByteForByte) {
  // Any path, registered or not, and every origin the rule admits.
  for (const std::string path : {"/api/history", "/api/requests/r1", "/nowhere/at/all", "/mock/m1/x", "/health"}) {
    for (const std::string origin : {"http://localhost:5173", "http://127.0.0.1:1420", "ombrix://localhost",
                                     "http://ombrix.localhost", "https://ombrix.localhost", "https://localhost"}) {
      SCOPED_TRACE(path + " from " + origin);
      std::string res = raw("OPTIONS " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin +
                            "\r\nAccess-Control-Request-Method: DELETE\r\n"
                            "Access-Control-Request-Headers: content-type\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(res,
                "HTTP/1.1 204 No Content\r\n"
                "Access-Control-Allow-Headers: Origin,Content-Type,Accept,Authorization\r\n"
                "Access-Control-Allow-Methods: GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS\r\n"
                "Access-Control-Allow-Origin: " +
                    origin +
                    "\r\n"
                    "Vary: Origin\r\n"
                    "Vary: Access-Control-Request-Method\r\n"
                    "Vary: Access-Control-Request-Headers\r\n"
                    "Connection: close\r\n\r\n");
    }
  }
}

TEST_F(httpapiWire, RefusedOriginsGet403WithAnEmptyBody) {
  // These origins differ from admitted ones in host, port, case, scheme or suffix. The LOCALHOST
  // case shows the comparison is case-sensitive. GET and OPTIONS both get the same empty 403.
  for (const std::string origin :
       {"http://127.0.0.2", "http://localhost.evil.example", "http://LOCALHOST:5173", "http://ombrix.localhost:8080",
        "https://ombrix.localhost.evil.example", "ombrix://localhost.evil", "null", "http://[::1]:5173",
        "http://evil.example", "file://", "http://localhost:abc"}) {
    for (const std::string method : {"GET", "OPTIONS"}) {
      SCOPED_TRACE(method + " from " + origin);
      std::string res = raw(method + " /api/collections HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin +
                            "\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(res, "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    }
  }
  // A refused write does nothing.
  auto r = HttpPost(port(), "/api/collections", {{"name", "from a foreign page"}}, {{"Origin", "http://evil.example"}});
  EXPECT_EQ(r.status, 403);
  auto list = HttpGet(port(), "/api/collections").Json();
  for (auto& c : list) EXPECT_NE(c["name"], "from a foreign page");
}

TEST_F(httpapiWire, SameOriginPassesWithoutCrossOriginHeaders) {
  // [::1] is not an origin the rule admits, but a page served from the engine's own address is.
  const std::string v6Host = "[::1]:" + std::to_string(port());
  for (const auto& [h, origin] : std::vector<std::pair<std::string, std::string>>{
           {v6Host, "http://" + v6Host}, {v6Host, "https://" + v6Host}, {host(), "http://" + host()}}) {
    auto r = HttpGet(port(), "/api/workspaces", {{"Host", h}, {"Origin", origin}});
    EXPECT_EQ(r.status, 200) << origin;
    EXPECT_FALSE(r.Header("Access-Control-Allow-Origin").has_value()) << origin;
    EXPECT_FALSE(r.Header("Vary").has_value()) << origin;
  }
  // The same origin but another port is a cross-origin call, refused for [::1].
  EXPECT_EQ(HttpGet(port(), "/api/workspaces", {{"Host", v6Host}, {"Origin", "http://[::1]:1"}}).status, 403);
}

TEST_F(httpapiWire, ForeignHostIsRefusedOnEveryRoute) {
  // The routes cover health, the websocket, mock, reads, writes, a redirect path, an unknown path
  // and a preflight. Each gets the same 403, so the Host check comes before routing, redirects and
  // CORS.
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/health"},
      {"GET", "/ws"},
      {"GET", "/mock/m1/anything"},
      {"POST", "/mock/m1/anything"},
      {"GET", "/api/workspaces"},
      {"GET", "/api/collections"},
      {"POST", "/api/collections"},
      {"DELETE", "/api/history"},
      {"POST", "/api/requests/execute"},
      {"GET", "/api/environments/"},  // a redirect path: refused before the redirect
      {"GET", "/mock/m1"},
      {"GET", "/no/such/route"},
      {"OPTIONS", "/api/history"},
  };
  for (const std::string& badHost : std::vector<std::string>{
           "attacker.example", "attacker.example:4040", "localhost.attacker.example", "127.0.0.1.attacker.example",
           "127.0.0.2:" + std::to_string(port()), "0.0.0.0:" + std::to_string(port())}) {
    for (const auto& [method, path] : routes) {
      SCOPED_TRACE(method + " " + path + " Host " + badHost);
      std::string res = raw(method + " " + path + " HTTP/1.1\r\nHost: " + badHost +
                            "\r\nOrigin: http://localhost:5173\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
      EXPECT_EQ(res, "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    }
  }
  // No Host at all (HTTP/1.0) is refused too; the loopback names pass.
  EXPECT_TRUE(raw("GET /health HTTP/1.0\r\n\r\n").starts_with("HTTP/1.0 403 Forbidden\r\n"));
  // The loopback names pass with or without a port.
  for (const std::string& goodHost :
       std::vector<std::string>{"localhost:" + std::to_string(port()), "[::1]:" + std::to_string(port()),
                                std::string("127.0.0.1"), std::string("localhost")}) {
    EXPECT_EQ(HttpGet(port(), "/health", {{"Host", goodHost}}).status, 200) << goodHost;
  }
  // A refused write changes nothing.
  auto before = HttpGet(port(), "/api/collections").body;
  raw("POST /api/collections HTTP/1.1\r\nHost: attacker.example\r\nContent-Type: application/json\r\n"
      "Content-Length: 15\r\nConnection: close\r\n\r\n{\"name\":\"evil\"}");
  EXPECT_EQ(HttpGet(port(), "/api/collections").body, before);
}

TEST_F(httpapiWire, RedirectsAnd404s) {
  // A GET with a trailing slash gets a 301 to the slashless path and no CORS headers, even from an
  // admitted origin.
  auto r = HttpGet(port(), "/api/environments/", {{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.Header("Location").value_or(""), "/api/environments");
  EXPECT_FALSE(r.Header("Access-Control-Allow-Origin").has_value());
  // A POST gets a 307 instead, which keeps the method and the body.
  r = HttpDo(port(), "POST", "/api/collections/", "{\"name\":\"x\"}");
  EXPECT_EQ(r.status, 307);
  EXPECT_EQ(r.Header("Location").value_or(""), "/api/collections");
  // Mock paths redirect the other way, adding the slash and keeping the query.
  r = HttpGet(port(), "/mock/abc?x=1");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.Header("Location").value_or(""), "/mock/abc/?x=1");
  // A decoded line break in the path must not split the answer.
  std::string split = raw("GET /mock/abc%0D%0AX-Injected:%20yes%0D%0A%0D%0A%3Cscript%3E HTTP/1.1\r\nHost: " + host() +
                          "\r\nConnection: close\r\n\r\n");
  // Location repeats the path with its escapes as sent, so the reply holds no raw CR or LF and no
  // literal script tag.
  EXPECT_TRUE(split.starts_with("HTTP/1.1 301 Moved Permanently\r\n")) << split;
  EXPECT_NE(split.find("\r\nLocation: /mock/abc%0D%0AX-Injected:%20yes%0D%0A%0D%0A%3Cscript%3E/\r\n"),
            std::string::npos)
      << split;
  EXPECT_EQ(split.find("\nX-Injected"), std::string::npos) << split;
  EXPECT_EQ(split.find("<script>"), std::string::npos) << split;

  // None of these method and path pairs has a handler. Each gets a text/plain 404 with the fixed
  // text, and HEAD gets no body. OPTIONS without an Origin is not a preflight, so it is a 404 too.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{{"HEAD", "/api/collections"},
                                                                                     {"OPTIONS", "/api/history"},
                                                                                     {"GET", "/api/nope"},
                                                                                     {"PUT", "/api/requests"},
                                                                                     {"GET", "/api/collections/c1"},
                                                                                     {"POST", "/health"},
                                                                                     {"DELETE", "/api/collections"}}) {
    auto res = HttpDo(port(), method, path);
    EXPECT_EQ(res.status, 404) << method << " " << path;
    EXPECT_EQ(res.Header("Content-Type").value_or(""), "text/plain") << method << " " << path;
    if (method != "HEAD") {
      EXPECT_EQ(res.body, "404 page not found") << method << " " << path;
    }
  }
  // The layers run on unmatched paths: an allowed origin gets its headers on a 404 too.
  r = HttpGet(port(), "/api/nope", {{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin").value_or(""), "http://localhost:5173");
}

TEST_F(httpapiWire, AccessLineLeavesTheQueryOut) {
  // The query holds values that must never reach the output.
  auto r = HttpGet(port(), "/api/history?search=secret-api-key-123&limit=5&workspace_id=local-default");
  ASSERT_EQ(r.status, 200);
  HttpGet(port(), "/api/environments/?token=another-secret-456");
  std::string out;
  // Stdout is polled up to 100 times, 10 ms apart, until the /api/history line appears, because
  // the log line may come after the reply.
  for (int i = 0; i < 100; ++i) {
    out = engine_->Stdout();
    if (out.find("\"/api/history\"") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The method is padded with spaces and followed by the quoted path.
  EXPECT_NE(out.find("GET     \"/api/history\""), std::string::npos) << out;
  EXPECT_NE(out.find("| 200 |"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret-api-key-123"), std::string::npos) << out;
  EXPECT_EQ(out.find("another-secret-456"), std::string::npos) << out;
  // No '?' appears anywhere, so neither request's query is logged.
  EXPECT_EQ(out.find('?'), std::string::npos) << out;
  EXPECT_EQ(engine_->Stderr().find("secret-api-key-123"), std::string::npos);
}

TEST_F(httpapiWire, AccessLineNamesThePeerAndOnlyAForwardedAddressThatIsOne) {
  struct Case {
    Headers headers;
    std::string client;  // the access line's client column
  };
  // The client column is the peer address. " for X" is added only when the first trimmed
  // X-Forwarded-For entry or X-Real-IP is a bare IPv4 or IPv6 address. Ports, extra parts, names
  // and text containing log separators add nothing, and neither does a forwarded 127.0.0.1.
  const std::vector<Case> cases = {
      {{}, "127.0.0.1"},
      {{{"X-Forwarded-For", "10.1.2.3"}}, "127.0.0.1 for 10.1.2.3"},
      {{{"X-Forwarded-For", " 10.1.2.3 , 10.0.0.1"}}, "127.0.0.1 for 10.1.2.3"},
      {{{"X-Forwarded-For", "::1"}}, "127.0.0.1 for ::1"},
      {{{"X-Real-IP", "192.168.0.9"}}, "127.0.0.1 for 192.168.0.9"},
      {{{"X-Forwarded-For", "not-an-ip | 200 | forged"}}, "127.0.0.1"},
      {{{"X-Forwarded-For", "1.2.3.4.5"}}, "127.0.0.1"},
      {{{"X-Forwarded-For", "10.1.2.3:8080"}}, "127.0.0.1"},
      {{{"X-Real-IP", "evil.example"}}, "127.0.0.1"},
      {{{"X-Forwarded-For", "127.0.0.1"}}, "127.0.0.1"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case uses its own unknown path /api/peer-i, so its line can be found, and every case
    // answers 404.
    EXPECT_EQ(HttpGet(port(), "/api/peer-" + std::to_string(i), cases[i].headers).status, 404);
  }
  std::string out;
  // Polls until the last case's line has arrived, which the test takes to mean all earlier lines
  // are there too.
  for (int i = 0; i < 100; ++i) {
    out = engine_->Stdout();
    if (out.find("\"/api/peer-" + std::to_string(cases.size() - 1) + "\"") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each line is found by its quoted path followed by a newline. It is then cut from the
    // previous newline up to just before the path, so the last column holds only the method.
    auto at = out.find("\"/api/peer-" + std::to_string(i) + "\"\n");
    ASSERT_NE(at, std::string::npos) << i << ": " << out;
    std::string line = out.substr(out.rfind('\n', at) + 1, at - out.rfind('\n', at) - 1);
    // "[http] time | status | duration | client | method path"
    std::vector<std::string> cols;
    // Splits on " | " and keeps the tail once no separator remains. A well-formed line gives
    // exactly five pieces, and a separator smuggled into the client column would make more.
    for (size_t from = 0;;) {
      auto bar = line.find(" | ", from);
      cols.push_back(line.substr(from, bar - from));
      if (bar == std::string::npos) break;
      from = bar + 3;
    }
    ASSERT_EQ(cols.size(), 5u) << line;
    // The client column is trimmed of surrounding spaces before it is compared.
    EXPECT_EQ(boost::algorithm::trim_copy(cols[3]), cases[i].client) << line;
  }
}

TEST_F(httpapiWire, AccessLineCannotBeForgedThroughThePath) {
  // Percent escapes are decoded before routing; the log must not take a decoded line break,
  // quote or terminal escape from the caller verbatim.
  auto r = HttpGet(port(), "/api/x%0A%5Bhttp%5D%20forged%20%7C%20200%22%1B%5B31m%5Cend");
  EXPECT_EQ(r.status, 404);
  std::string out;
  for (int i = 0; i < 100; ++i) {
    out = engine_->Stdout();
    // Waits until the tail of the forged path has been logged.
    if (out.find("end") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(out.find("\n[http] forged"), std::string::npos);
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no raw escape byte reaches the terminal";
  // Inside the quoted path the newline is written as \n, the quote and backslash are escaped, and
  // the escape byte appears as \x1b.
  EXPECT_NE(out.find("\"/api/x\\n[http] forged | 200\\\"\\x1b[31m\\\\end\"\n"), std::string::npos) << out;
  // Every line is an access line.
  size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    // Each line must begin with "[http] ". A trailing newline leaves start equal to size, which
    // ends the loop.
    EXPECT_TRUE(out.compare(start, 7, "[http] ") == 0) << out.substr(start, end - start);
    start = end + 1;
  }
}

TEST_F(httpapiWire, BadBodiesOnEveryWriteRouteAnswer400AndChangeNothing) {
  // Known rows to aim the id routes at.
  ASSERT_EQ(HttpPost(port(), "/api/requests", {{"id", "r1"}, {"name", "kept"}}).status, 200);
  auto created = HttpPost(port(), "/api/collections", {{"name", "kept"}});
  ASSERT_EQ(created.status, 201);
  const std::string c = created.Json()["id"];
  // Joins four list bodies, so any change to collections, requests, environments or the access of
  // c shows up as a different string.
  auto snapshot = [&] {
    return HttpGet(port(), "/api/collections").body + HttpGet(port(), "/api/requests").body +
           HttpGet(port(), "/api/environments").body + HttpGet(port(), "/api/collections/" + c + "/access").body;
  };
  const std::string before = snapshot();
  // Every route that reads a JSON body, including both rename routes for requests and the
  // collection routes by id.
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"POST", "/api/collections"},
      {"PUT", "/api/collections/" + c},
      {"PATCH", "/api/collections/" + c},
      {"PATCH", "/api/collections/" + c + "/rename"},
      {"PUT", "/api/collections/" + c + "/access"},
      {"POST", "/api/requests"},
      {"PATCH", "/api/requests/r1/rename"},
      {"PUT", "/api/requests/r1/rename"},
      {"PATCH", "/api/requests/r1"},
      {"POST", "/api/environments"},
  };
  // The bodies are empty, not JSON, truncated, an array, a bare string, a number, wrong field
  // types, 20000 levels of nested arrays, and two objects back to back. Each must get a 400 with a
  // non-empty error string.
  const std::vector<std::string> bodies = {
      "",
      "not json",
      "{\"name\":",
      "[]",
      "[{\"name\":\"x\"}]",
      "\"name\"",
      "17",
      "{\"name\":5,\"visibility\":5,\"description\":5}",
      "{\"name\":[\"x\"],\"visibility\":{\"a\":1},\"description\":true}",
      "{\"name\":" + std::string(20000, '[') + std::string(20000, ']') + "}",
      "{\"name\":\"x\"} {\"name\":\"y\"}",
  };
  for (const auto& [method, path] : routes) {
    for (const auto& body : bodies) {
      SCOPED_TRACE(method + " " + path + " body " + body.substr(0, 60));
      auto r = HttpDo(port(), method, path, body, {{"Content-Type", "application/json"}});
      EXPECT_EQ(r.status, 400) << r.body.substr(0, 200);
      auto j = r.Json();
      ASSERT_TRUE(j.is_object());
      EXPECT_TRUE(j["error"].is_string());
      EXPECT_FALSE(j["error"].get<std::string>().empty());
    }
  }
  // No route and body pair changed anything.
  EXPECT_EQ(snapshot(), before);
  // The empty body's message comes from the reader.
  EXPECT_EQ(HttpDo(port(), "POST", "/api/collections", "").Json()["error"], "EOF");
  EXPECT_EQ(HttpPost(port(), "/api/collections", {{"name", ""}}).Json()["error"],
            "Key: 'Name' Error:Field validation for 'Name' failed on the 'required' tag");
  // Health still answers after the deeply nested bodies, so the engine process is still serving.
  EXPECT_EQ(HttpGet(port(), "/health").status, 200);
}

TEST_F(httpapiWire, LargeBodiesAreSavedAndExpectContinueIsHonoured) {
  // A saved request carrying a file well past the usual 1 MiB default limit. The server's own
  // limit (256 MiB and more) is tested directly in the server suite: parsing a body that size
  // through the engine takes minutes in a Debug or sanitizer build.
  const size_t size = 12ull * 1024 * 1024;
  std::string big = R"({"id":"big","name":"upload","body_type":"binary","body":")";
  big.append(size, 'A');
  big += "\"}";
  auto r = HttpDo(port(), "POST", "/api/requests", big);
  // Clearing and shrinking releases the 12 MiB copy for the rest of the test.
  big.clear();
  big.shrink_to_fit();
  ASSERT_EQ(r.status, 200) << r.error << r.body.substr(0, 200);
  EXPECT_EQ(r.Json()["status"], "saved");
  {
    // Opens the engine's file read-only and asks SQLite for length(body) instead of fetching the
    // text.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(engine_->DbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT length(body) FROM requests WHERE id = 'big'", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(static_cast<size_t>(sqlite3_column_int64(st, 0)), size);
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
  }
  ASSERT_EQ(HttpDo(port(), "DELETE", "/api/requests/big").status, 200);

  // A client that waits for 100 Continue before it sends the body.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A 5-second receive timeout keeps the recv calls below from blocking forever if no reply comes.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string body = R"({"id":"cont","name":"after continue"})";
  std::string head = "POST /api/requests HTTP/1.1\r\nHost: " + host() +
                     "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nConnection: close\r\n"
                     "Content-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  char buf[4096];
  // The first read must be exactly the interim 100 Continue line and the blank line, arriving
  // before any body byte has been sent.
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(::send(fd, body.data(), body.size(), MSG_NOSIGNAL), static_cast<ssize_t>(body.size()));
  std::string rest;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) rest.append(buf, static_cast<size_t>(n));
  ::close(fd);
  EXPECT_TRUE(rest.starts_with("HTTP/1.1 200 OK\r\n")) << rest;
  EXPECT_NE(rest.find("\"status\":\"saved\""), std::string::npos) << rest;
  bool listed = false;
  for (auto& j : HttpGet(port(), "/api/requests").Json()) listed = listed || j["id"] == "cont";
  EXPECT_TRUE(listed);
}

TEST_F(httpapiWire, ConcurrentClientsAreServedSideBySide) {
  // A connection that never finishes its request must not hold anyone else up.
  int idle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The header promises 100 body bytes but only one is sent, so this request stays unfinished on
  // the idle socket.
  const std::string partial = "POST /api/requests HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{";
  ::send(idle, partial.data(), partial.size(), MSG_NOSIGNAL);

  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // 16 threads each make 10 save and list pairs. All 160 pairs must succeed while the idle
  // connection is still open.
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto r = HttpPost(port(), "/api/environments", {{"id", "env-" + std::to_string(t)}, {"name", "n"}});
        auto l = HttpGet(port(), "/api/history?limit=3");
        if (r.status == 200 && l.status == 200) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  ::close(idle);
  EXPECT_EQ(ok.load(), 160);
}

}  // namespace
