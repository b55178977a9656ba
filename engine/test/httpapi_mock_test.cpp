// Mock servers through the real engine binary: management routes, the mock endpoint, delays,
// the call log and generation from a collection.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "sqlite/local_db.hpp"
#include "support/engine_test.hpp"
#include "support/http_client.hpp"

using namespace ombrix;
using namespace ombrix::testing;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

class httpapiMock : public EngineTest {
 protected:
  // Posts the body, expects 201 and returns the new id, or an empty string when the answer holds
  // none. The default name "Test API" is what a later check reads back from the server list after
  // a stop.
  std::string createServer(const json& body = {{"name", "Test API"}}) {
    auto r = HttpPost(port_, "/api/mock-servers", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json().value("id", "");
  }

  // Route saves answer 200, not the 201 of server creation. The whole saved route is returned so
  // callers can read the generated id and the normalised method and path.
  json saveRoute(const std::string& mockID, const json& route) {
    auto r = HttpPost(port_, "/api/mock-servers/" + mockID + "/routes", route);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Json();
  }

  // Neither helper checks the status. For an unknown mock id both lists come back as an empty JSON
  // array, which several checks compare against directly.
  json routes(const std::string& mockID) { return HttpGet(port_, "/api/mock-servers/" + mockID + "/routes").Json(); }
  json logs(const std::string& mockID) { return HttpGet(port_, "/api/mock-servers/" + mockID + "/logs").Json(); }

  // Opens the engine's file beside it, for rows the API does not write.
  std::shared_ptr<sqlite::LocalDB> db() {
    // Connects a second handle to the engine's own SQLite file. Rows written through it reach the
    // engine only when it next reads the file, which is why several checks poll after such a
    // write.
    auto d = sqlite::LocalDB::Connect(engine_->DbPath());
    EXPECT_TRUE(d);
    return d ? *d : nullptr;
  }
};

// Uses the steady clock, so changes to the wall clock cannot shorten or lengthen a measured delay;
// the duration is truncated to whole milliseconds.
int64_t millisSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

}  // namespace

// Walks one server through create, list, partial update and delete, checking which fields the
// store keeps and which the answer merely echoes.
TEST_F(httpapiMock, ServerCreateListUpdateDelete) {
  // Created stopped is stored active; 5 is kept and counts as active.
  auto a = HttpPost(port_, "/api/mock-servers", {{"name", " Orders "}, {"is_active", 0}, {"delay_ms", 40}});
  ASSERT_EQ(a.status, 201) << a.body;
  auto aj = a.Json();
  std::string aid = aj["id"];
  // A generated id is "mock_" followed by 8 lowercase hex digits: 5 + 8 = 13 characters, with
  // every character from index 5 a hex digit.
  EXPECT_EQ(aid.size(), 13u);
  EXPECT_TRUE(aid.starts_with("mock_"));
  EXPECT_EQ(aid.find_first_not_of("0123456789abcdef", 5), std::string::npos) << aid;
  // An is_active of 0 at creation is stored as 1, so a new server always starts running.
  EXPECT_EQ(aj["is_active"], 1);
  EXPECT_EQ(aj["name"], " Orders ");  // kept as sent
  EXPECT_EQ(aj["workspace_id"], "local-default");
  EXPECT_FALSE(aj.contains("collection_id"));  // left out when empty
  // Both stamps are taken from one clock read at creation, so they are equal.
  EXPECT_EQ(aj["created_at"], aj["updated_at"]);

  // The 5 ms pause gives the second server a later created_at, so "newest first" puts mock_fixed01
  // at index 0 in a fixed order. It also guarantees the later PATCH gets an updated_at past the
  // first server's.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto b = HttpPost(port_, "/api/mock-servers",
                    {{"id", "mock_fixed01"}, {"name", "Five"}, {"is_active", 5}, {"collection_id", "col-1"}});
  ASSERT_EQ(b.status, 201) << b.body;
  EXPECT_EQ(b.Json()["id"], "mock_fixed01");
  // Any non-zero is_active is stored unchanged and treated as running; the ping route answering
  // below confirms that 5 serves calls.
  EXPECT_EQ(b.Json()["is_active"], 5);
  saveRoute("mock_fixed01", {{"method", "GET"}, {"path", "/ping"}, {"body", "pong"}});
  EXPECT_EQ(HttpGet(port_, "/mock/mock_fixed01/ping").body, "pong");

  // A taken id fails in the store.
  auto dup = HttpPost(port_, "/api/mock-servers", {{"id", "mock_fixed01"}, {"name", "Again"}});
  // A taken id is a store failure. It maps to 500, not to the 409 that conflicts get.
  EXPECT_EQ(dup.status, 500);
  EXPECT_FALSE(dup.Json().value("error", "").empty());

  // Newest first; an empty workspace key matches nothing; another workspace is separate.
  auto list = HttpGet(port_, "/api/mock-servers").Json();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "mock_fixed01");
  EXPECT_EQ(list[0]["collection_id"], "col-1");
  EXPECT_EQ(list[1]["id"], aid);
  // An empty workspace_id in the query is used as a filter value, not replaced by the default
  // workspace.
  EXPECT_EQ(HttpGet(port_, "/api/mock-servers?workspace_id=").body, "[]");
  EXPECT_EQ(HttpGet(port_, "/api/mock-servers?workspace_id=other").body, "[]");

  // An update holding only is_active changes that and updated_at, nothing else.
  auto up = HttpDo(port_, "PATCH", "/api/mock-servers/" + aid, R"({"is_active":0,"id":"ignored"})");
  ASSERT_EQ(up.status, 200) << up.body;
  auto uj = up.Json();
  // The id in the PATCH body is ignored; the path's id decides which row changes.
  EXPECT_EQ(uj["id"], aid);
  EXPECT_EQ(uj["is_active"], 0);
  EXPECT_EQ(uj["name"], "");  // members the body did not hold
  EXPECT_EQ(uj["delay_ms"], 0);
  EXPECT_GT(uj["updated_at"].get<int64_t>(), aj["updated_at"].get<int64_t>());
  // After the update this server is the older of the two, so it sits at index 1 in the
  // newest-first list.
  auto stored = HttpGet(port_, "/api/mock-servers").Json()[1];
  EXPECT_EQ(stored["name"], " Orders ");
  EXPECT_EQ(stored["delay_ms"], 40);
  EXPECT_EQ(stored["is_active"], 0);
  EXPECT_EQ(stored["created_at"], aj["created_at"]);
  EXPECT_EQ(stored["updated_at"], uj["updated_at"]);

  // Every updatable member at once, including delay_ms 0 and a collection_id, to show that
  // explicit zero values are written and not skipped.
  auto up2 = HttpDo(port_, "PATCH", "/api/mock-servers/" + aid,
                    R"({"name":"Renamed","collection_id":"col-9","delay_ms":0,"is_active":1})");
  ASSERT_EQ(up2.status, 200);
  stored = HttpGet(port_, "/api/mock-servers").Json()[1];
  EXPECT_EQ(stored["name"], "Renamed");
  EXPECT_EQ(stored["collection_id"], "col-9");
  EXPECT_EQ(stored["delay_ms"], 0);
  EXPECT_EQ(stored["is_active"], 1);
  // Patching an id that has no row still answers 200.
  EXPECT_EQ(HttpDo(port_, "PATCH", "/api/mock-servers/mock_nothing", R"({"name":"x"})").status, 200);

  // Delete: answered for unknown ids too; the routes go with the row.
  auto del = HttpDo(port_, "DELETE", "/api/mock-servers/mock_fixed01");
  ASSERT_EQ(del.status, 200);
  EXPECT_EQ(del.Json(), json({{"status", "deleted"}, {"id", "mock_fixed01"}}));
  // The routes list is empty for a deleted server, and a call to its former route answers 404 like
  // an unknown server.
  EXPECT_EQ(routes("mock_fixed01"), json::array());
  EXPECT_EQ(HttpGet(port_, "/mock/mock_fixed01/ping").status, 404);
  EXPECT_EQ(HttpDo(port_, "DELETE", "/api/mock-servers/mock_unknown").status, 200);
  // Reads the file directly, so the check proves the route rows are removed and not merely hidden
  // by the API. The outer test is for a query that ran, the inner one for a row that came back.
  auto left = db()->QueryRow("SELECT COUNT(*) FROM mock_routes WHERE mock_id = ?", {"mock_fixed01"});
  ASSERT_TRUE(left && *left);
  EXPECT_EQ((**left).Int(0), 0);
}

TEST_F(httpapiMock, BadBodiesAnswerTheirTexts) {
  std::string id = createServer();
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    std::string want;  // the error text, or its prefix when it ends in ": "
  };
  const std::string srv = "/api/mock-servers", rts = "/api/mock-servers/" + id + "/routes",
                    gen = "/api/mock-servers/" + id + "/generate";
  const std::string kHeadersRefused = "Route headers must be a JSON object of header names to text values";
  // Type mismatches fail at decoding with a parser detail after the prefix: delay_ms as a string,
  // is_active as a bool, status_code as a string, headers as an object rather than a string.
  // Missing or blank required values fail afterwards with fixed texts. A non-string collection_id
  // counts as missing.
  const Case cases[] = {
      {"POST", srv, "", "Invalid mock server payload: "},
      {"POST", srv, "[1]", "Invalid mock server payload: "},
      {"POST", srv, R"({"name":"x","delay_ms":"5"})", "Invalid mock server payload: "},
      {"POST", srv, R"({"name":"x","is_active":true})", "Invalid mock server payload: "},
      {"POST", srv, R"({"name":"   "})", "Mock server name is required"},
      {"POST", srv, R"({"delay_ms":5})", "Mock server name is required"},
      {"PATCH", srv + "/" + id, "nope", "Invalid payload: "},
      {"PATCH", srv + "/" + id, R"({"is_active":"1"})", "Invalid payload: "},
      {"POST", rts, "", "Invalid mock route payload: "},
      {"POST", rts, R"({"method":"GET","path":"/x","status_code":"200"})", "Invalid mock route payload: "},
      {"POST", rts, R"({"method":"GET","path":"/x","headers":{"A":"b"}})", "Invalid mock route payload: "},
      {"POST", rts, R"({"method":"","path":"/x"})", "Route method and path are required"},
      {"POST", rts, R"({"method":" ","path":"/x"})", "Route method and path are required"},
      {"POST", rts, R"({"method":"GET","path":"  "})", "Route method and path are required"},
      {"POST", rts, R"({"method":"GET"})", "Route method and path are required"},
      {"POST", rts, R"({"method":"GET","path":"/x","status_code":1000})",
       "Route status_code must be between 100 and 999"},
      {"POST", rts, R"({"method":"GET","path":"/x","status_code":99})",
       "Route status_code must be between 100 and 999"},
      {"POST", rts, R"({"method":"GET","path":"/x","status_code":-200})",
       "Route status_code must be between 100 and 999"},
      {"POST", rts, R"({"method":"GET","path":"/x","headers":"{not json"})", kHeadersRefused},
      {"POST", rts, R"({"method":"GET","path":"/x","headers":"[\"A\"]"})", kHeadersRefused},
      {"POST", rts, R"({"method":"GET","path":"/x","headers":"{\"A\":1}"})", kHeadersRefused},
      {"POST", gen, "", "collection_id is required"},
      {"POST", gen, "{}", "collection_id is required"},
      {"POST", gen, R"({"collection_id":""})", "collection_id is required"},
      {"POST", gen, R"({"collection_id":7})", "collection_id is required"},
  };
  // Each refused body must answer 400. The error must equal the fixed text, or start with the
  // prefix and carry more text after it.
  for (const auto& c : cases) {
    auto r = HttpDo(port_, c.method, c.target, c.body);
    EXPECT_EQ(r.status, 400) << c.method << " " << c.target << " " << c.body << " -> " << r.body;
    std::string err = r.Json().value("error", "");
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(err.starts_with(c.want) && err.size() > c.want.size()) << c.body << " -> " << err;
    } else {
      EXPECT_EQ(err, c.want) << c.body;
    }
  }
  // Nothing refused was stored.
  EXPECT_EQ(routes(id), json::array());
  // The only server is the one made by createServer; no refused POST created a second.
  EXPECT_EQ(HttpGet(port_, "/api/mock-servers").Json().size(), 1u);
}

TEST_F(httpapiMock, RouteUpsertNormalisesAndUpdatesInPlace) {
  // Two servers are needed: the route is later re-saved through the path of server b to show it
  // still stays with server a.
  std::string a = createServer(), b = createServer({{"name", "Other"}});
  // Method "  get " becomes "GET" and path "users" becomes "/users". The body's mock_id is
  // replaced by the server in the path.
  auto saved = saveRoute(a, {{"method", "  get "}, {"path", "users"}, {"mock_id", "mock_elsewhere"}});
  std::string rid = saved["id"];
  EXPECT_TRUE(rid.starts_with("route_"));
  // "route_" (6 characters) plus 8 hex digits gives 14.
  EXPECT_EQ(rid.size(), 14u);
  EXPECT_EQ(saved["method"], "GET");
  EXPECT_EQ(saved["path"], "/users");
  EXPECT_EQ(saved["mock_id"], a);
  EXPECT_EQ(saved["status_code"], 200);
  // A route saved without headers gets a JSON Content-Type by default.
  EXPECT_EQ(saved["headers"], R"({"Content-Type":"application/json"})");
  EXPECT_EQ(saved["created_at"], 0);  // as the body held it
  EXPECT_GT(saved["updated_at"].get<int64_t>(), 0);

  auto listed = routes(a);
  ASSERT_EQ(listed.size(), 1u);
  int64_t created = listed[0]["created_at"];
  // The stored created_at is the save time, which equals the updated_at of the first save's
  // answer, not the 0 that answer echoed.
  EXPECT_EQ(created, saved["updated_at"]);

  // Saving again under its id, even through another server's path, changes it in place.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The route id decides which row is written, whatever server the path names.
  auto again = saveRoute(b, {{"id", rid},
                             {"method", "post"},
                             {"path", "/users/:id"},
                             {"status_code", 201},
                             {"headers", "{}"},
                             {"body", "x"},
                             {"delay_ms", 7}});
  EXPECT_EQ(again["mock_id"], b);  // the answer echoes the path's server
  listed = routes(a);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], rid);
  EXPECT_EQ(listed[0]["mock_id"], a);  // it stays with its own server
  EXPECT_EQ(listed[0]["method"], "POST");
  EXPECT_EQ(listed[0]["path"], "/users/:id");
  EXPECT_EQ(listed[0]["status_code"], 201);
  EXPECT_EQ(listed[0]["headers"], "{}");
  EXPECT_EQ(listed[0]["body"], "x");
  EXPECT_EQ(listed[0]["delay_ms"], 7);
  EXPECT_EQ(listed[0]["created_at"], created);
  EXPECT_GT(listed[0]["updated_at"].get<int64_t>(), created);
  // Server b gained no route from the save through its path.
  EXPECT_EQ(routes(b), json::array());

  // Listed by path, then method, bytewise.
  saveRoute(a, {{"method", "GET"}, {"path", "/users/:id"}});
  saveRoute(a, {{"method", "GET"}, {"path", "/users/*"}});
  saveRoute(a, {{"method", "DELETE"}, {"path", "/a"}});
  std::vector<std::string> order;
  for (auto& r : routes(a)) order.push_back(r["path"].get<std::string>() + " " + r["method"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"/a DELETE", "/users/* GET", "/users/:id GET", "/users/:id POST"}));

  // Deleting a route uses only its id; the server segment of the path is not checked.
  auto del = HttpDo(port_, "DELETE", "/api/mock-servers/whatever/routes/" + rid);
  ASSERT_EQ(del.status, 200);
  EXPECT_EQ(del.Json(), json({{"status", "deleted"}, {"route_id", rid}}));
  EXPECT_EQ(routes(a).size(), 3u);
}

TEST_F(httpapiMock, RoutePrecedence) {
  std::string id = createServer();
  struct Def {
    const char* method;
    const char* path;
    const char* body;
  };
  // Exact, parameter and star patterns share prefixes so the cases below can show which one wins
  // for each call.
  const Def table[] = {
      {"GET", "/users/:id", "param"},
      {"GET", "/users/*", "star"},
      {"GET", "/users/7", "exact"},
      {"POST", "/users/:id", "post-param"},
      {"GET", "/files/:name/raw", "raw"},
      {"GET", "/a/:x/*", "a-star"},
      {"GET", "/", "root"},
      {"PUT", "/things/*", "things"},
  };
  for (const auto& d : table) saveRoute(id, {{"method", d.method}, {"path", d.path}, {"body", d.body}});

  struct Call {
    const char* method;
    const char* path;
    const char* want;  // the body, or nullptr for "No mock route matched"
  };
  // An exact path wins over any pattern. Among patterns, the first in the bytewise listing order
  // that fits is taken. A trailing "*" fits the bare prefix and any number of further segments.
  // When the segment counts differ, ":x" is compared as literal text, so "/a/1/2/3" misses while
  // "/a/:x/2/3" fits.
  const Call calls[] = {
      {"GET", "/users/7", "exact"},        // exact before any pattern
      {"GET", "/users/8", "star"},         // "/users/*" sorts before "/users/:id"
      {"GET", "/users", "star"},           // trailing "*" with nothing after it
      {"GET", "/users/8/orders", "star"},  // trailing "*" takes the rest
      {"POST", "/users/8", "post-param"}, {"POST", "/users/8/x", nullptr},
      {"PUT", "/users/8", nullptr},                                      // method mismatch
      {"DELETE", "/users/7", nullptr},    {"GET", "/Users/8", nullptr},  // letter case counts
      {"GET", "/files/a.txt/raw", "raw"}, {"GET", "/files/a.txt", nullptr},
      {"GET", "/a/1/2", "a-star"},        {"GET", "/a/1/2/3", nullptr},  // counts differ: ":x" is plain text
      {"GET", "/a/:x/2/3", "a-star"},     {"GET", "/", "root"},
      {"PUT", "/things", "things"},       {"PUT", "/things/1/2", "things"},
      {"PATCH", "/things/1", nullptr},
  };
  // Every call goes to the engine's /mock/<id> prefix, followed by the path from the table.
  for (const auto& c : calls) {
    auto r = HttpDo(port_, c.method, std::string("/mock/") + id + c.path);
    if (c.want) {
      EXPECT_EQ(r.status, 200) << c.method << " " << c.path << " -> " << r.body;
      EXPECT_EQ(r.body, c.want) << c.method << " " << c.path;
      // Every answer served from a route carries this marker header.
      EXPECT_EQ(r.Header("X-Ombrix-Mock").value_or(""), "true");
    } else {
      // An unmatched call answers 404 with a JSON body naming the server, the method and the path
      // as called, plus a fixed hint.
      EXPECT_EQ(r.status, 404) << c.method << " " << c.path << " -> " << r.body;
      auto j = r.Json();
      EXPECT_EQ(j["error"], "No mock route matched") << c.path;
      EXPECT_EQ(j["mock_id"], id);
      EXPECT_EQ(j["method"], c.method);
      EXPECT_EQ(j["path"], c.path);
      EXPECT_EQ(j["hint"], "Configure a route matching this method & path in Mock Server settings.");
    }
  }
  // A query is not part of the path.
  EXPECT_EQ(HttpGet(port_, "/mock/" + id + "/users/7?x=1").body, "exact");
  // Only answered calls are logged.
  int answered = 0;
  // The table has 11 answered calls; adding the query-string call gives 12 log entries, so
  // unmatched calls leave no entry.
  for (const auto& c : calls) answered += c.want ? 1 : 0;
  EXPECT_EQ(logs(id).size(), static_cast<size_t>(answered + 1));
}

TEST_F(httpapiMock, RedirectsUnknownAndInactive) {
  std::string id = createServer();
  saveRoute(id, {{"method", "GET"}, {"path", "/"}, {"body", "root"}});
  saveRoute(id, {{"method", "POST"}, {"path", "/"}, {"body", "root-post"}});

  // Without a trailing slash, GET is redirected with 301 and the query is kept.
  auto get = HttpGet(port_, "/mock/" + id + "?a=1");
  EXPECT_EQ(get.status, 301);
  EXPECT_EQ(get.Header("Location").value_or(""), "/mock/" + id + "/?a=1");
  auto post = HttpDo(port_, "POST", "/mock/" + id, "{}");
  // POST gets 307, which keeps the method and body on the retry.
  EXPECT_EQ(post.status, 307);
  EXPECT_EQ(post.Header("Location").value_or(""), "/mock/" + id + "/");
  EXPECT_EQ(HttpGet(port_, "/mock/" + id + "/").body, "root");
  EXPECT_EQ(HttpDo(port_, "POST", "/mock/" + id + "/", "{}").body, "root-post");

  // A method outside the nine never reaches the handler.
  std::string raw =
      RawExchange(port_, "FOO /mock/" + id + "/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // A method outside the set the router registers is refused with a plain-text 404 before the mock
  // handler runs. A raw socket is used to send a method the HTTP client would not send.
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 404")) << raw;
  EXPECT_NE(raw.find("404 page not found"), std::string::npos);

  // An unknown server answers 404 with its own text, distinct from "No mock route matched".
  auto unknown = HttpGet(port_, "/mock/mock_nope/x");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.Json(), json({{"error", "Mock server not found"}, {"mock_id", "mock_nope"}}));

  // Stopping keeps name and delay, and calls answer 503 until it runs again.
  ASSERT_EQ(HttpDo(port_, "PATCH", "/api/mock-servers/" + id, R"({"is_active":0})").status, 200);
  // A stopped server answers 503. Only the log count afterwards shows that neither this call nor
  // the redirects were logged: just the two route answers before the stop and the one after it.
  auto stopped = HttpGet(port_, "/mock/" + id + "/");
  EXPECT_EQ(stopped.status, 503);
  EXPECT_EQ(stopped.Json(), json({{"error", "Mock server is inactive"}, {"mock_id", id}}));
  EXPECT_EQ(HttpGet(port_, "/api/mock-servers").Json()[0]["name"], "Test API");
  ASSERT_EQ(HttpDo(port_, "PATCH", "/api/mock-servers/" + id, R"({"is_active":1})").status, 200);
  EXPECT_EQ(HttpGet(port_, "/mock/" + id + "/").body, "root");
  // Unknown and stopped calls were not logged.
  EXPECT_EQ(logs(id).size(), 3u);
}

TEST_F(httpapiMock, AnswerHeadersStatusAndBody) {
  std::string id = createServer();
  saveRoute(id, {{"method", "POST"},
                 {"path", "/orders"},
                 {"status_code", 201},
                 {"headers", R"({"Content-Type":"application/json","X-Trace":"abc"})"},
                 {"body", R"({"id":1})"}});
  // The request body is ignored; the stored body is what comes back.
  auto r = HttpDo(port_, "POST", "/mock/" + id + "/orders", "ignored body");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"id":1})");
  // Stored headers are sent as given, alongside the engine's own marker.
  EXPECT_EQ(r.Header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(r.Header("X-Trace").value_or(""), "abc");
  EXPECT_EQ(r.Header("X-Ombrix-Mock").value_or(""), "true");
  // The log is newest first, and this is the only call so far.
  auto first = logs(id).at(0);
  EXPECT_EQ(first["method"], "POST");
  EXPECT_EQ(first["path"], "/orders");
  EXPECT_EQ(first["status_code"], 201);

  struct Case {
    const char* path;
    const char* headers;
    const char* wantType;
  };
  // Headers that are not a JSON object, or an object holding a non-string value, are dropped whole
  // and the answer falls back to text/plain. An empty Content-Type also falls back. A lower-case
  // content-type key is honoured.
  const Case types[] = {
      {"/not-json", "not json", "text/plain; charset=utf-8"},
      {"/array", "[1,2]", "text/plain; charset=utf-8"},
      {"/number-value", R"({"Content-Type":"application/xml","X-N":5})", "text/plain; charset=utf-8"},
      {"/removed", R"({"Content-Type":""})", "text/plain; charset=utf-8"},
      {"/xml", R"({"content-type":"application/xml"})", "application/xml"},
  };
  for (const auto& c : types) {
    // The route refuses headers that do not read; rows stored before (or by other paths) may hold them.
    auto saved = saveRoute(id, {{"method", "GET"}, {"path", c.path}, {"headers", "{}"}, {"body", "b"}});
    // The row is overwritten through the file because the route endpoint refuses these header
    // texts.
    ASSERT_TRUE(db()->Exec("UPDATE mock_routes SET headers = ? WHERE id = ?",
                           {std::string(c.headers), saved["id"].get<std::string>()}));
    auto res = HttpGet(port_, "/mock/" + id + c.path);
    EXPECT_EQ(res.status, 200) << c.path;
    EXPECT_EQ(res.Header("Content-Type").value_or(""), c.wantType) << c.path;
    // Exactly one Content-Type value is sent, never the stored one next to a fallback.
    EXPECT_EQ(res.HeaderValues("Content-Type").size(), 1u) << c.path;
  }
  // The number-valued header was dropped together with the rest of that object.
  EXPECT_FALSE(HttpGet(port_, "/mock/" + id + "/number-value").Header("X-N"));

  // A route with empty headers after saving holds the JSON content type.
  saveRoute(id, {{"method", "GET"}, {"path", "/defaults"}, {"body", "[]"}});
  // Saved with no headers, the route gets the JSON default even though its body is plain "[]".
  EXPECT_EQ(HttpGet(port_, "/mock/" + id + "/defaults").Header("Content-Type").value_or(""), "application/json");

  // The route cannot switch the marker off.
  saveRoute(id, {{"method", "GET"}, {"path", "/marker"}, {"headers", R"({"X-Ombrix-Mock":"false"})"}});
  // A stored X-Ombrix-Mock is not sent; the single value present is the engine's "true".
  auto marker = HttpGet(port_, "/mock/" + id + "/marker");
  EXPECT_EQ(marker.HeaderValues("X-Ombrix-Mock"), std::vector<std::string>{"true"});

  // 204 and 304 answer without a body; 999 is sendable.
  saveRoute(id, {{"method", "DELETE"}, {"path", "/orders/:id"}, {"status_code", 204}, {"body", "should not appear"}});
  // Raw bytes are read so that any body sent after a 204 would show up in the text.
  std::string raw =
      RawExchange(port_, "DELETE /mock/" + id + "/orders/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 204")) << raw;
  EXPECT_EQ(raw.find("should not appear"), std::string::npos) << raw;
  // 999 is the top of the accepted range and is sent unchanged.
  saveRoute(id, {{"method", "GET"}, {"path", "/odd"}, {"status_code", 999}, {"body", "odd"}});
  auto odd = HttpGet(port_, "/mock/" + id + "/odd");
  EXPECT_EQ(odd.status, 999);
  EXPECT_EQ(odd.body, "odd");

  // HEAD is answered from a HEAD route, without a body.
  saveRoute(id, {{"method", "HEAD"}, {"path", "/h"}, {"body", "12345"}});
  // A HEAD route answers with its status and headers but an empty body.
  auto head = HttpDo(port_, "HEAD", "/mock/" + id + "/h");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.Header("X-Ombrix-Mock").value_or(""), "true");
}

TEST_F(httpapiMock, RouteHeadersAreWrittenSafely) {
  std::string id = createServer();
  // Invalid names (a space, a colon, empty), values holding CR, LF or NUL, and the framing headers
  // Content-Length, Transfer-Encoding and Connection must all stay out of the answer. One ordinary
  // header is there to show sending still happens.
  json headers = {{"X-Good", "yes"},
                  {"Bad Name", "x"},
                  {"X-Bad:Colon", "x"},
                  {"", "x"},
                  {"X-Inject", "a\r\nSet-Cookie: evil=1"},
                  {"X-Lf", "a\nb"},
                  {"X-Nul", std::string("a\0b", 3)},
                  {"Content-Length", "1"},
                  {"transfer-encoding", "chunked"},
                  {"Connection", "close"},
                  {"Content-Type", "application/json"}};
  // Headers are stored as the JSON text of the object, as the route endpoint requires.
  saveRoute(id, {{"method", "GET"}, {"path", "/h"}, {"headers", headers.dump()}, {"body", R"({"ok":true})"}});

  // Two calls on one keep-alive connection: the framing stays ours.
  std::string req = "GET /mock/" + id + "/h HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // The body is 11 bytes, so the engine's own Content-Length must read 11.
  const std::string body = R"({"ok":true})";
  // Both requests go out in one write on one connection. Reading stops once the body has appeared
  // twice, so the second answer has fully arrived.
  std::string raw = RawExchangeUntil(port_, req + req, [&](const std::string& got) {
    const size_t first = got.find(body);
    return first != std::string::npos && got.find(body, first + body.size()) != std::string::npos;
  });
  // Only the first answer's head, up to the blank line, is searched for headers.
  auto head = raw.substr(0, raw.find("\r\n\r\n"));
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200")) << raw;
  EXPECT_NE(head.find("X-Good: yes"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Length: 11"), std::string::npos) << head;
  // "ransfer-" catches Transfer-Encoding in either letter case. "Content-Length: 1\r" tells the
  // stored value apart from the engine's 11.
  for (const char* gone : {"Bad Name", "X-Bad", "X-Inject", "Set-Cookie", "X-Lf", "X-Nul", "Content-Length: 1\r",
                           "ransfer-", "Connection: close"}) {
    EXPECT_EQ(head.find(gone), std::string::npos) << gone << " in " << head;
  }
  // Both answers arrived whole on the same connection.
  size_t second = raw.find("HTTP/1.1 200", 1);
  // A second status line proves the connection stayed open for the second request.
  ASSERT_NE(second, std::string::npos) << raw;
  EXPECT_TRUE(raw.ends_with(R"({"ok":true})")) << raw;
  // The two answers are identical, so the first must end exactly halfway through the read; stray
  // bytes between them would break the equality.
  EXPECT_EQ(raw.substr(0, second).size() * 2, raw.size()) << raw;
}

TEST_F(httpapiMock, StoredStatusThatCannotBeSent) {
  // The route endpoint refuses these statuses, so each is planted directly in the file after an
  // ordinary save.
  std::string id = createServer();
  // Written by hand into the file, past the check of the route endpoint, before any call.
  const int64_t statuses[] = {42, 1000, -1};
  for (int64_t status : statuses) {
    auto saved = saveRoute(id, {{"method", "GET"}, {"path", "/bad/" + std::to_string(status)}, {"body", "never"}});
    ASSERT_TRUE(
        db()->Exec("UPDATE mock_routes SET status_code = ? WHERE id = ?", {status, saved["id"].get<std::string>()}));
  }
  // Each unsendable status answers 500 with a JSON error naming it; the stored body is never sent.
  for (int64_t status : statuses) {
    auto r = HttpGet(port_, "/mock/" + id + "/bad/" + std::to_string(status));
    EXPECT_EQ(r.status, 500) << status;
    auto j = r.Json();
    ASSERT_TRUE(j.is_object()) << r.body;
    EXPECT_EQ(j["error"], "Mock route status " + std::to_string(status) + " cannot be sent");
    EXPECT_EQ(j["mock_id"], id);
    EXPECT_EQ(r.body.find("never"), std::string::npos);
  }
  // The engine keeps serving.
  EXPECT_EQ(HttpGet(port_, "/health").status, 200);
}

TEST_F(httpapiMock, InvalidUtf8NeverBreaksJson) {
  std::string id = createServer();
  saveRoute(id, {{"method", "GET"}, {"path", "/*"}, {"body", "any"}});
  auto r = HttpGet(port_, "/mock/" + id + "/caf%C3/%FF%FE");
  EXPECT_EQ(r.status, 200);
  auto unmatched = HttpDo(port_, "PUT", "/mock/" + id + "/%FF");
  EXPECT_EQ(unmatched.status, 404);
  auto uj = unmatched.Json();
  ASSERT_FALSE(uj.is_discarded()) << unmatched.body;
  // In JSON answers each invalid byte run becomes the UTF-8 replacement character, one for the
  // lone %FF here.
  EXPECT_EQ(uj["path"], "/\xEF\xBF\xBD");

  auto l = HttpGet(port_, "/api/mock-servers/" + id + "/logs");
  EXPECT_EQ(l.status, 200);
  auto lj = l.Json();
  ASSERT_FALSE(lj.is_discarded()) << l.body;
  // Only the matched GET was logged; the unmatched PUT was not.
  ASSERT_EQ(lj.size(), 1u);
  // The log shows one replacement for the truncated %C3 and one each for %FF and %FE.
  EXPECT_EQ(lj[0]["path"], "/caf\xEF\xBF\xBD/\xEF\xBF\xBD\xEF\xBF\xBD");

  // A body stored with invalid bytes is sent as it is and listed with replacements.
  std::string other = createServer({{"name", "Bytes"}});
  saveRoute(other, {{"method", "GET"}, {"path", "/*"}});
  // Built with an explicit length, so the NUL byte stays inside the 4-byte string.
  std::string bytes("\xFF\x00ok", 4);
  // CAST AS BLOB stores the bytes unchanged rather than as text.
  ASSERT_TRUE(db()->Exec("UPDATE mock_routes SET body = CAST(? AS BLOB) WHERE mock_id = ?", {bytes, other}));
  auto again = HttpGet(port_, "/mock/" + other + "/x");
  // The call answers the stored bytes exactly, with no replacement.
  EXPECT_EQ(again.body, bytes);
  auto listed = HttpGet(port_, "/api/mock-servers/" + other + "/routes");
  EXPECT_EQ(listed.status, 200);
  // The routes list still parses as JSON despite the invalid bytes.
  EXPECT_FALSE(listed.Json().is_discarded()) << listed.body;
}

TEST_F(httpapiMock, DelaysAreLooseAndNeverHoldUpOthers) {
  // The server delay of 250 applies to routes that set none. A route's own delay replaces it, and
  // a negative one means no wait at all.
  std::string id = createServer({{"name", "Slow"}, {"delay_ms", 250}});
  saveRoute(id, {{"method", "GET"}, {"path", "/server-delay"}});
  saveRoute(id, {{"method", "GET"}, {"path", "/own-delay"}, {"delay_ms", 400}});
  saveRoute(id, {{"method", "GET"}, {"path", "/no-delay"}, {"delay_ms", -1}});

  auto t = Clock::now();
  EXPECT_EQ(HttpGet(port_, "/mock/" + id + "/server-delay").status, 200);
  // The route has no delay of its own, so the server's 250 ms applies.
  EXPECT_GE(millisSince(t), 250);
  // The logged duration includes the wait.
  EXPECT_GE(logs(id)[0]["duration_ms"].get<int64_t>(), 250);

  t = Clock::now();
  HttpGet(port_, "/mock/" + id + "/own-delay");
  EXPECT_GE(millisSince(t), 400);
  EXPECT_GE(logs(id)[0]["duration_ms"].get<int64_t>(), 400);

  // "Came back while the delayed call still waited" is conclusive only when the delay had not run
  // out by then: on a machine too slow for that, the same is tried with twice the delay.
  auto whileDelayed = [&](const std::function<bool(int64_t)>& attempt) {
    // Tries 3000, 6000, 12000, 24000 and then 48000 ms. If the 48000 attempt is also inconclusive,
    // the assertion fails and ends the lambda.
    for (int64_t delay = 3000;; delay *= 2) {
      if (attempt(delay)) return;
      ASSERT_LT(delay, 48000) << "the machine never ran the other calls within the delay";
    }
  };

  // A negative route delay waits for nothing, not even the server's: it comes back while a
  // call that waits the server's delay, sent first, is still waiting.
  whileDelayed([&](int64_t delay) -> bool {
    // The server delay is raised to the trial value, so the first call waits that long.
    EXPECT_EQ(HttpDo(port_, "PATCH", "/api/mock-servers/" + id, R"({"delay_ms":)" + std::to_string(delay) + "}").status,
              200);
    auto sent = Clock::now();
    auto serverDelayed =
        std::async(std::launch::async, [&] { return HttpGet(port_, "/mock/" + id + "/server-delay"); });
    // The head start lets the delayed call reach its wait before the quick call is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(HttpGet(port_, "/mock/" + id + "/no-delay").status, 200);
    // Sampled before get(), which blocks until the delayed call ends.
    const bool waiting = serverDelayed.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout;
    // If the whole exchange took longer than the delay, the delayed call may have ended on its
    // own, so this attempt proves nothing.
    const bool conclusive = millisSince(sent) < delay;
    // get() blocks for the full delay, so each attempt takes at least that long.
    EXPECT_EQ(serverDelayed.get().status, 200);
    if (!conclusive) return false;
    EXPECT_TRUE(waiting);
    return true;
  });

  // While one call waits, the same server and the rest of the API answer before it.
  whileDelayed([&](int64_t delay) -> bool {
    const std::string path = "/long-" + std::to_string(delay);
    // A path per delay, so routes saved by earlier attempts do not take these calls.
    saveRoute(id, {{"method", "GET"}, {"path", path}, {"delay_ms", delay}, {"body", "late"}});
    auto slowStart = Clock::now();
    auto slow = std::async(std::launch::async, [&] { return HttpGet(port_, "/mock/" + id + path); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(HttpGet(port_, "/mock/" + id + "/no-delay").status, 200);
    EXPECT_EQ(HttpGet(port_, "/health").status, 200);
    EXPECT_EQ(HttpGet(port_, "/api/mock-servers").status, 200);
    const bool waiting = slow.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout;
    const bool conclusive = millisSince(slowStart) < delay;
    auto late = slow.get();
    EXPECT_EQ(late.body, "late");
    // The slow call itself still waited its full route delay.
    EXPECT_GE(millisSince(slowStart), delay);
    if (!conclusive) return false;
    EXPECT_TRUE(waiting);
    return true;
  });
}

TEST_F(httpapiMock, CallLogKeepsTheLastHundredNewestFirst) {
  std::string id = createServer(), other = createServer({{"name", "Other"}});
  saveRoute(id, {{"method", "GET"}, {"path", "/n/:i"}});
  saveRoute(other, {{"method", "GET"}, {"path", "/*"}});
  // 105 calls against a log that keeps 100: /n/0 to /n/4 fall out and /n/104 down to /n/5 remain.
  for (int i = 0; i < 105; ++i) ASSERT_EQ(HttpGet(port_, "/mock/" + id + "/n/" + std::to_string(i)).status, 200);
  HttpGet(port_, "/mock/" + other + "/x");

  auto l = logs(id);
  ASSERT_EQ(l.size(), 100u);
  EXPECT_EQ(l[0]["path"], "/n/104");
  EXPECT_EQ(l[99]["path"], "/n/5");
  std::set<std::string> ids;
  for (size_t i = 0; i < l.size(); ++i) {
    EXPECT_EQ(l[i]["path"], "/n/" + std::to_string(104 - i));
    EXPECT_EQ(l[i]["mock_id"], id);
    EXPECT_EQ(l[i]["method"], "GET");
    EXPECT_EQ(l[i]["status_code"], 200);
    EXPECT_EQ(l[i]["client_ip"], "127.0.0.1");
    // Timestamps never increase down the newest-first list.
    if (i > 0) EXPECT_LE(l[i]["timestamp"].get<int64_t>(), l[i - 1]["timestamp"].get<int64_t>());
    ids.insert(l[i]["id"].get<std::string>());
  }
  // 100 distinct ids: no entry was duplicated.
  EXPECT_EQ(ids.size(), 100u);
  // The other server's call went to its own log.
  EXPECT_EQ(logs(other).size(), 1u);
  EXPECT_EQ(logs("mock_unknown"), json::array());

  // The caller's address: leftmost X-Forwarded-For, then X-Real-IP, then the peer.
  HttpGet(port_, "/mock/" + id + "/n/a", {{"X-Forwarded-For", " 203.0.113.9 , 10.0.0.1"}, {"X-Real-IP", "10.9.9.9"}});
  HttpGet(port_, "/mock/" + id + "/n/b", {{"X-Real-IP", "198.51.100.4"}});
  l = logs(id);
  // The later call, with only X-Real-IP, is now the newest.
  EXPECT_EQ(l[0]["client_ip"], "198.51.100.4");
  EXPECT_EQ(l[1]["client_ip"], "203.0.113.9");

  // Concurrent calls all land, and the log never grows past 100.
  std::vector<std::thread> callers;
  // 8 threads × 20 calls = 160 entries, well past 100, so only "/n/c" paths can remain.
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) HttpGet(port_, "/mock/" + id + "/n/c" + std::to_string(t));
    });
  }
  for (auto& c : callers) c.join();
  l = logs(id);
  ASSERT_EQ(l.size(), 100u);
  for (auto& e : l) EXPECT_TRUE(e["path"].get<std::string>().starts_with("/n/c")) << e.dump();

  // Deleting the server drops its log.
  ASSERT_EQ(HttpDo(port_, "DELETE", "/api/mock-servers/" + id).status, 200);
  EXPECT_EQ(logs(id), json::array());
}

TEST_F(httpapiMock, RestartKeepsRoutesButNotLogs) {
  TempDir dir;
  const std::string dbPath = dir.File("kept.db");
  // A named file in a temporary folder replaces the fixture's engine, so the restarted process
  // opens the same data.
  engine_ = EngineProcess::Start({.dbPath = dbPath});
  ASSERT_TRUE(engine_);
  port_ = engine_->Port();
  std::string id = createServer();
  saveRoute(id, {{"method", "GET"}, {"path", "/*"}, {"body", "kept"}});
  HttpGet(port_, "/mock/" + id + "/x");
  ASSERT_EQ(logs(id).size(), 1u);

  // Resetting stops the process before a new one starts on the same file.
  engine_.reset();
  engine_ = EngineProcess::Start({.dbPath = dbPath});
  ASSERT_TRUE(engine_);
  port_ = engine_->Port();
  // The call log does not survive a restart, while the route stays stored and still answers.
  EXPECT_EQ(logs(id), json::array());
  EXPECT_EQ(routes(id).size(), 1u);
  EXPECT_EQ(HttpGet(port_, "/mock/" + id + "/y").body, "kept");
  engine_.reset();  // before its folder goes
}

TEST_F(httpapiMock, GenerateFromCollection) {
  // A collection and a sub-collection under it; requests in the sub-collection are not generated
  // from the parent.
  auto col = HttpPost(port_, "/api/collections", {{"name", "Shop"}});
  ASSERT_EQ(col.status, 201) << col.body;
  std::string colID = col.Json()["id"];
  auto sub = HttpPost(port_, "/api/collections", {{"name", "Admin"}, {"parent_id", colID}});
  ASSERT_EQ(sub.status, 201) << sub.body;
  std::string subID = sub.Json()["id"];

  auto saveReq = [&](const json& r) {
    auto res = HttpPost(port_, "/api/requests", r);
    EXPECT_EQ(res.status, 200) << res.body;
    return res.Json().value("id", "");
  };
  // The request URL becomes a route path. The leading {{base_url}} and the query are dropped,
  // giving "/orders". A JSON body is echoed back.
  saveReq({{"collection_id", colID},
           {"name", "Create <order>"},
           {"method", "post"},
           {"url", "{{base_url}}/orders?draft=1"},
           {"body_type", "json"},
           {"body", R"({"item":"book","qty":2})"}});
  saveReq({{"collection_id", colID},
           {"name", "Get user"},
           {"method", "GET"},
           {"url", "https://api.example.com/users/{{id}}"}});
  // A relative "items" becomes "/items". Its text body, though JSON-shaped, is not echoed.
  saveReq({{"collection_id", colID},
           {"name", "List items"},
           {"method", "GET"},
           {"url", "items"},
           {"body_type", "text"},
           {"body", R"({"a":1})"}});
  // Deleted requests are not generated.
  std::string gone = saveReq({{"collection_id", colID}, {"name", "Deleted"}, {"method", "GET"}, {"url", "/deleted"}});
  ASSERT_EQ(HttpDo(port_, "DELETE", "/api/requests/" + gone).status, 200);
  saveReq({{"collection_id", subID}, {"name", "In sub-folder"}, {"method", "GET"}, {"url", "/admin"}});
  // A request in another workspace is skipped unless that workspace is asked for.
  saveReq({{"collection_id", colID}, {"workspace_id", "other-ws"}, {"name", "Elsewhere"}, {"url", "/elsewhere"}});

  std::string id = createServer({{"name", "Shop mock"}, {"collection_id", colID}});
  auto gen = HttpPost(port_, "/api/mock-servers/" + id + "/generate", {{"collection_id", colID}});
  ASSERT_EQ(gen.status, 200) << gen.body;
  // Three routes: the deleted, sub-collection and other-workspace requests are left out.
  EXPECT_EQ(gen.Json(), json({{"status", "generated"}, {"generated_count", 3}}));

  auto rs = routes(id);
  ASSERT_EQ(rs.size(), 3u);
  std::map<std::string, json> byPath;
  for (auto& r : rs) byPath[r["path"]] = r;
  ASSERT_EQ(byPath.count("/orders"), 1u);
  // The path of an absolute URL is kept, with its placeholder unreplaced.
  ASSERT_EQ(byPath.count("/users/{{id}}"), 1u);
  ASSERT_EQ(byPath.count("/items"), 1u);

  auto order = byPath["/orders"];
  EXPECT_EQ(order["method"], "POST");
  // A POST request yields a 201 route; the others yield 200.
  EXPECT_EQ(order["status_code"], 201);
  EXPECT_EQ(order["headers"], R"({"Content-Type":"application/json"})");
  EXPECT_EQ(order["delay_ms"], 0);
  std::string body = order["body"];
  auto bj = json::parse(body);
  // The JSON request body is parsed and placed under echo_request.
  EXPECT_EQ(bj["echo_request"], json({{"item", "book"}, {"qty", 2}}));
  EXPECT_EQ(bj["message"], "Mock response for post Create <order>");  // the method as stored
  EXPECT_EQ(bj["data"]["id"], "mock_123");
  EXPECT_EQ(bj["data"]["name"], "Create <order>");
  EXPECT_EQ(bj["mock"], true);
  EXPECT_EQ(bj["status"], "success");
  EXPECT_NE(body.find("\"name\": \"Create \\u003corder\\u003e\""), std::string::npos) << body;
  // The body is pretty-printed with two-space indent, with "data" as the first key.
  EXPECT_TRUE(body.starts_with("{\n  \"data\": {\n")) << body;

  EXPECT_EQ(byPath["/users/{{id}}"]["status_code"], 200);
  EXPECT_FALSE(json::parse(byPath["/items"]["body"].get<std::string>()).contains("echo_request"));

  // The generated route answers.
  auto call = HttpDo(port_, "POST", "/mock/" + id + "/orders", "{}");
  EXPECT_EQ(call.status, 201);
  EXPECT_EQ(call.Header("Content-Type").value_or(""), "application/json");
  // Calling the generated route returns exactly the stored generated text.
  EXPECT_EQ(call.body, body);

  // Every run makes new routes; an explicit workspace is honoured.
  gen = HttpPost(port_, "/api/mock-servers/" + id + "/generate", {{"collection_id", colID}, {"workspace_id", ""}});
  // Generating again adds three new routes beside the old ones rather than replacing them; an
  // empty workspace_id gives the same three.
  EXPECT_EQ(gen.Json()["generated_count"], 3);
  EXPECT_EQ(routes(id).size(), 6u);
  gen = HttpPost(port_, "/api/mock-servers/" + id + "/generate",
                 {{"collection_id", colID}, {"workspace_id", "other-ws"}});
  // Only the "Elsewhere" request lies in other-ws.
  EXPECT_EQ(gen.Json()["generated_count"], 1);
  gen = HttpPost(port_, "/api/mock-servers/" + id + "/generate", {{"collection_id", "no-such-collection"}});
  EXPECT_EQ(gen.Json(), json({{"status", "generated"}, {"generated_count", 0}}));
  // An unknown collection still answers "generated" with 0. The total is 3 + 3 + 1 = 7.
  EXPECT_EQ(routes(id).size(), 7u);
}

TEST_F(httpapiMock, ChangesShowOnTheNextCall) {
  // A fixed id so the server can be deleted and re-created under the same id further down.
  std::string id = createServer({{"id", "mock_cached01"}, {"name", "Cached"}});
  auto route = saveRoute(id, {{"method", "GET"}, {"path", "/v"}, {"body", "one"}});
  EXPECT_EQ(HttpGet(port_, "/mock/" + id + "/v").body, "one");

  // Saving under the existing route id replaces the body, and the next call sees it.
  saveRoute(id, {{"id", route["id"]}, {"method", "GET"}, {"path", "/v"}, {"body", "two"}});
  EXPECT_EQ(HttpGet(port_, "/mock/" + id + "/v").body, "two");

  saveRoute(id, {{"method", "GET"}, {"path", "/w"}, {"body", "new"}});
  EXPECT_EQ(HttpGet(port_, "/mock/" + id + "/w").body, "new");

  ASSERT_EQ(HttpDo(port_, "DELETE", "/api/mock-servers/" + id + "/routes/" + route["id"].get<std::string>()).status,
            200);
  // The deleted route stops matching at once.
  EXPECT_EQ(HttpGet(port_, "/mock/" + id + "/v").Json()["error"], "No mock route matched");

  ASSERT_EQ(HttpDo(port_, "PATCH", "/api/mock-servers/" + id, R"({"delay_ms":300})").status, 200);
  auto t = Clock::now();
  HttpGet(port_, "/mock/" + id + "/w");
  // The changed server delay applies to the very next call.
  EXPECT_GE(millisSince(t), 300);

  ASSERT_EQ(HttpDo(port_, "DELETE", "/api/mock-servers/" + id).status, 200);
  EXPECT_EQ(HttpGet(port_, "/mock/" + id + "/w").Json()["error"], "Mock server not found");
  createServer({{"id", "mock_cached01"}, {"name", "Again"}});
  // The re-created server starts with no routes: the old ones went with the delete.
  EXPECT_EQ(HttpGet(port_, "/mock/" + id + "/w").Json()["error"], "No mock route matched");

  // Edits that another program commits to the file (this test process here) are served soon,
  // with no call through the engine's API: a changed row, then a new row with its method in
  // lower case, then a removed one.
  saveRoute(id, {{"method", "GET"}, {"path", "/hand"}, {"body", "before"}});
  EXPECT_EQ(HttpGet(port_, "/mock/" + id + "/hand").body, "before");
  // Whether the call answers `status` and `body` within a time far beyond what it should take.
  auto servedSoon = [&](const std::string& path, int status, const std::string& body) {
    // Polls every 10 ms for up to 10 seconds. A failure records the last answer seen.
    const auto until = Clock::now() + std::chrono::seconds(10);
    HttpResponse last;
    while (Clock::now() < until) {
      last = HttpGet(port_, "/mock/" + id + path);
      if (last.status == status && last.body == body) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << path << " still answers " << last.status << " " << last.body;
    return false;
  };
  auto outside = db();
  ASSERT_TRUE(outside);
  // The body is changed in the file directly, outside the engine's API.
  ASSERT_TRUE(outside->Exec("UPDATE mock_routes SET body = 'after' WHERE mock_id = ?", {id}));
  EXPECT_TRUE(servedSoon("/hand", 200, "after"));
  // The method is stored in lower case and headers as an empty string; the row is still served as
  // GET.
  ASSERT_TRUE(
      outside->Exec("INSERT INTO mock_routes (id, mock_id, method, path, status_code, headers, body, delay_ms, "
                    "created_at, updated_at) VALUES ('route_byhand', ?, 'get', '/items/:n', 200, '', "
                    "'by hand', 0, 0, 0)",
                    {id}));
  EXPECT_TRUE(servedSoon("/items/3", 200, "by hand"));
  ASSERT_TRUE(outside->Exec("DELETE FROM mock_routes WHERE id = 'route_byhand'"));
  const json unmatched = {{"error", "No mock route matched"},
                          {"mock_id", id},
                          {"method", "GET"},
                          {"path", "/items/3"},
                          {"hint", "Configure a route matching this method & path in Mock Server settings."}};
  // Compared as text, so the engine's 404 must match nlohmann's compact dump of this object, with
  // its keys in alphabetical order.
  EXPECT_TRUE(servedSoon("/items/3", 404, unmatched.dump()));
}

TEST_F(httpapiMock, AStoredNumberThatIsNotANumberFailsTheListWithTheError) {
  const std::string id = createServer();
  saveRoute(id, {{"method", "GET"}, {"path", "/a"}, {"body", "x"}});
  ASSERT_EQ(HttpGet(port_, "/api/mock-servers").status, 200);
  auto d = db();
  ASSERT_TRUE(d);
  struct Case {
    const char* plant;
    const char* path;
    const char* column;
  };
  for (const Case& c :
       {Case{"UPDATE mock_servers SET delay_ms = 'abc'", "/api/mock-servers", "delay_ms"},
        Case{"UPDATE mock_servers SET delay_ms = '12abc'", "/api/mock-servers", "delay_ms"},
        Case{"UPDATE mock_routes SET status_code = '2O0'", "/api/mock-servers/{}/routes", "status_code"}}) {
    SCOPED_TRACE(c.plant);
    // Both columns are reset before each case, so the planted value is the only bad one.
    ASSERT_TRUE(d->Exec("UPDATE mock_servers SET delay_ms = 0"));
    ASSERT_TRUE(d->Exec("UPDATE mock_routes SET status_code = 200"));
    // '12abc' begins with digits but is still refused; '2O0' holds a letter O.
    ASSERT_TRUE(d->Exec(c.plant));
    std::string path = c.path;
    // "{}" in the route-list path is replaced with the server id.
    if (auto at = path.find("{}"); at != std::string::npos) path.replace(at, 2, id);
    // The engine notices a change made beside it on its next look at the file.
    HttpResponse r;
    // Polls up to 100 × 50 ms until the engine reads the changed file and stops answering 200.
    for (int i = 0; i < 100; ++i) {
      r = HttpGet(port_, path);
      if (r.status != 200) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(r.status, 500) << r.body;
    const std::string err = r.Json().value("error", "");
    EXPECT_NE(err.find(c.column), std::string::npos) << err;
    // The error names the bad column and reports invalid syntax.
    EXPECT_NE(err.find("invalid syntax"), std::string::npos) << err;
  }
}

// Delays are bounded where they are saved (servers and routes, created and changed); the bound
// itself and the route's "no wait" below zero stay sendable.
TEST_F(httpapiMock, DelaysOutsideTheBoundAreRefused) {
  const std::string id = createServer();
  // 3600000 ms is one hour. Both bounds are inclusive, and the same text is given for servers and
  // routes, on create and on change.
  const std::string text = "delay_ms must be a whole number of milliseconds from -3600000 to 3600000";
  struct Case {
    const char* what;
    std::string method, path;
    json body;
    int status;
  } cases[] = {
      {"a new server past the bound",
       "POST",
       "/api/mock-servers",
       {{"name", "n"}, {"delay_ms", 9223372036854775807LL}},
       400},
      {"a new server one past", "POST", "/api/mock-servers", {{"name", "n"}, {"delay_ms", 3600001}}, 400},
      {"a new server at the bound", "POST", "/api/mock-servers", {{"name", "n"}, {"delay_ms", 3600000}}, 201},
      {"a changed server past the bound", "PATCH", "/api/mock-servers/" + id, {{"delay_ms", 3600001}}, 400},
      {"a changed server far below", "PATCH", "/api/mock-servers/" + id, {{"delay_ms", -9223372036854775807LL}}, 400},
      {"a changed server in range", "PATCH", "/api/mock-servers/" + id, {{"delay_ms", 1500}}, 200},
      {"a route past the bound",
       "POST",
       "/api/mock-servers/" + id + "/routes",
       {{"method", "GET"}, {"path", "/a"}, {"delay_ms", 9223372036854775807LL}},
       400},
      {"a route below the bound",
       "POST",
       "/api/mock-servers/" + id + "/routes",
       {{"method", "GET"}, {"path", "/a"}, {"delay_ms", -3600001}},
       400},
      {"a route that does not wait",
       "POST",
       "/api/mock-servers/" + id + "/routes",
       {{"method", "GET"}, {"path", "/a"}, {"delay_ms", -1}},
       200},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each body is sent as its JSON text through the generic request helper, so the method can
    // vary per case.
    auto r = HttpDo(port_, c.method, c.path, c.body.dump());
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status == 400) {
      EXPECT_EQ(r.Json().value("error", ""), text);
    }
  }
  // What was refused was not stored.
  auto servers = HttpGet(port_, "/api/mock-servers").Json();
  // No refused value reached a stored server.
  for (auto& s : servers) EXPECT_LE(s["delay_ms"].get<int64_t>(), 3600000) << s.dump();
  // The only stored route is the -1 one; both out-of-bound routes were refused.
  for (auto& r : routes(id)) EXPECT_EQ(r["delay_ms"], -1) << r.dump();
}

// A delay written to the file before delays were checked is waited out (held to the bound), not
// overflowed into no wait at all; the engine stays up.
TEST_F(httpapiMock, AStoredHugeDelayIsHeldNotSkipped) {
  const std::string id = createServer();
  saveRoute(id, {{"method", "GET"}, {"path", "/huge"}, {"body", "late"}});
  saveRoute(id, {{"method", "GET"}, {"path", "/quick"}, {"delay_ms", -1}, {"body", "quick"}});
  auto d = db();
  ASSERT_TRUE(d);
  // Planted directly, past the bound the endpoints enforce.
  ASSERT_TRUE(d->Exec("UPDATE mock_routes SET delay_ms = 9223372036854775807 WHERE path = '/huge'"));
  // The engine notices the change made beside it on a later look at the file.
  for (int i = 0; i < 100 && routes(id)[0]["delay_ms"] != 9223372036854775807LL; ++i) {
    // The list is sorted by path, so "/huge" is at index 0. Polling waits until the engine has
    // read the planted value.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(routes(id)[0]["delay_ms"], 9223372036854775807LL);
  // Runs in the background, since a held delay blocks this call until the engine stops.
  auto huge = std::async(std::launch::async, [&] { return HttpGet(port_, "/mock/" + id + "/huge"); });
  // Calls answered after the huge one was sent: it is still waiting when they are done.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(HttpGet(port_, "/mock/" + id + "/quick").body, "quick");
  // Twenty quick calls later, the huge-delay call has still not returned.
  EXPECT_EQ(huge.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "a stored delay of 2^63-1 ms answered at once";
  // The engine's standard error output is printed if it stopped answering.
  EXPECT_EQ(HttpGet(port_, "/health").status, 200) << engine_->Stderr();
  engine_.reset();  // ends the waiting call with the engine
  // Waits for the background call to end before id and port_, which it captured by reference, go
  // out of scope.
  huge.wait();
}

// One route row that cannot be read (a number that is not one) is left out of the server's
// calls and logged; the server's sound routes still answer.
TEST_F(httpapiMock, AnUnreadableRouteRowLeavesTheOthersServed) {
  const std::string id = createServer();
  saveRoute(id, {{"method", "GET"}, {"path", "/sound"}, {"body", "sound"}});
  saveRoute(id, {{"method", "GET"}, {"path", "/damaged"}, {"body", "damaged"}});
  // Served before the damage, so a 404 afterwards comes from the bad row.
  ASSERT_EQ(HttpGet(port_, "/mock/" + id + "/damaged").body, "damaged");
  auto d = db();
  ASSERT_TRUE(d);
  // A text that cannot be read as a number is planted in the route's status column.
  ASSERT_TRUE(d->Exec("UPDATE mock_routes SET status_code = 'abc' WHERE path = '/damaged'"));
  HttpResponse damaged;
  // Polls until the engine reads the changed file and stops serving the damaged route.
  for (int i = 0; i < 100; ++i) {
    damaged = HttpGet(port_, "/mock/" + id + "/damaged");
    if (damaged.body != "damaged") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The unreadable row is treated as absent and answers like an unmatched path.
  EXPECT_EQ(damaged.status, 404) << damaged.body;
  EXPECT_EQ(damaged.Json().value("error", ""), "No mock route matched") << damaged.body;
  auto sound = HttpGet(port_, "/mock/" + id + "/sound");
  EXPECT_EQ(sound.status, 200) << sound.body;
  EXPECT_EQ(sound.body, "sound");
  // The engine writes a warning naming the route and the bad column to standard error.
  EXPECT_TRUE(engine_->WaitForStderr("[warning] mock route", 1, std::chrono::seconds(10))) << engine_->Stderr();
  EXPECT_NE(engine_->Stderr().find("status_code"), std::string::npos) << engine_->Stderr();
}
