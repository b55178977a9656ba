// Unit tables for the HTTP layer: router precedence and redirects, the loopback Host rule,
// the JSON body reader and the JSON writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json.hpp"
#include "web/bind.hpp"
#include "web/http.hpp"
#include "web/middleware.hpp"
#include "web/router.hpp"

using namespace ombrix;
using namespace std::string_literals;

namespace {

// Returns the reader's collected error message, or an empty string when there is none. Whenever an
// error exists it also checks that the error is classed as BadInput, so every test that reads
// messages through this helper checks the kind as well.
std::string errorText(const web::BodyReader& r) {
  auto e = r.Error();
  if (e) {
    EXPECT_EQ(e->kind, util::ErrorKind::BadInput);
  }
  return e ? e->message : "";
}

// Builds a request the way the router receives one: raw method and target, with a loopback Host so
// that LoopbackHostOnly passes unless a test overwrites it. The path is percent-decoded with '+'
// kept literal, and the query is kept raw. Without a '?', find returns npos, so substr(0, npos)
// takes the whole target and rawQuery stays empty.
web::Request makeRequest(const std::string& method, const std::string& target) {
  web::Request req;
  req.raw.method_string(method);
  req.raw.target(target);
  req.raw.set(boost::beast::http::field::host, "127.0.0.1:4040");
  req.method = method;
  auto q = target.find('?');
  req.path = web::PercentDecode(target.substr(0, q), false);
  if (q != std::string::npos) req.rawQuery = target.substr(q + 1);
  return req;
}

// The handler answers with its name followed by " key=value" for each captured parameter. A body
// such as "deleteMockRoute id=m1 routeId=x9" therefore proves both which route won and what it
// captured. Expected bodies with two parameters depend on the iteration order of req.params.
web::Handler named(std::string name) {
  return [name](web::Request& req) {
    std::string out = name;
    for (auto& [k, v] : req.params) out += " " + k + "=" + v;
    return web::Response::Text(200, out);
  };
}

// The engine's own route shapes, including the competing literal/parameter/catch-all places.
web::Router& engineShapedRouter() {
  // Built once in a function-local static and never freed, so every test here shares one instance.
  // "/api/requests/execute" is registered after the ":id" routes, so the case where the literal
  // wins shows that precedence does not come from registration order.
  static web::Router* r = [] {
    auto* r = new web::Router();
    r->Get("/health", named("health"));
    r->Get("/api/requests", named("listRequests"));
    r->Post("/api/requests", named("upsertRequest"));
    r->Patch("/api/requests/:id/rename", named("renameRequest"));
    r->Patch("/api/requests/:id", named("renameRequest"));
    r->Delete("/api/requests/:id", named("deleteRequest"));
    r->Post("/api/requests/:id/clone", named("cloneRequest"));
    r->Post("/api/requests/execute", named("executeRequest"));
    r->Get("/api/environments", named("listEnvironments"));
    r->Delete("/api/history/:id", named("deleteHistoryItem"));
    r->Delete("/api/history", named("clearHistory"));
    r->Delete("/api/mock-servers/:id/routes/:routeId", named("deleteMockRoute"));
    // Any registers the catch-all for every method, which the TRACE, CONNECT, HEAD and OPTIONS
    // cases rely on. "*path" keeps the leading slash: "/mock/m1/a/b" yields path=/a/b.
    r->Any("/mock/:id/*path", named("mock"));
    // A layer that marks every answer that went through the layers.
    r->Use([](web::Request& req, const web::Next& next) {
      // Calls next first and tags the result afterwards, so the header lands on whatever the inner
      // chain returned, including the 404 for unmatched paths.
      auto res = next(req);
      res.Set("X-Layered", "1");
      return res;
    });
    return r;
  }();
  return *r;
}

// The body is compared only for 200 and 404, and the location only for 301 and 307, so whichever
// field a row does not use stays empty.
struct RouteCase {
  std::string method, target;
  int status;
  std::string body;      // expected body (for 200 and 404)
  std::string location;  // expected Location (redirects)
};

TEST(webRouter, PrecedenceParamsRedirectsAndNotFound) {
  // A wrong method gives 404 rather than 405, and HEAD or OPTIONS never fall back to GET. "DELETE
  // /api/history/" redirects with 307 because DELETE /api/history exists. "DELETE /api/requests/"
  // is a 404 because /api/requests has no DELETE route.
  const std::vector<RouteCase> cases = {
      {"GET", "/api/requests", 200, "listRequests", ""},
      {"POST", "/api/requests", 200, "upsertRequest", ""},
      // The literal wins over the parameter at the same place.
      {"POST", "/api/requests/execute", 200, "executeRequest", ""},
      {"POST", "/api/requests/abc/clone", 200, "cloneRequest id=abc", ""},
      // A literal that leads nowhere falls back to the parameter.
      {"POST", "/api/requests/execute/clone", 200, "cloneRequest id=execute", ""},
      {"PATCH", "/api/requests/r1", 200, "renameRequest id=r1", ""},
      {"PATCH", "/api/requests/r1/rename", 200, "renameRequest id=r1", ""},
      {"DELETE", "/api/requests/a b", 200, "deleteRequest id=a b", ""},
      {"DELETE", "/api/history", 200, "clearHistory", ""},
      {"DELETE", "/api/history/h1", 200, "deleteHistoryItem id=h1", ""},
      {"DELETE", "/api/mock-servers/m1/routes/x9", 200, "deleteMockRoute id=m1 routeId=x9", ""},
      {"GET", "/mock/m1/", 200, "mock id=m1 path=/", ""},
      {"GET", "/mock/m1/a/b", 200, "mock id=m1 path=/a/b", ""},
      {"TRACE", "/mock/m1/a", 200, "mock id=m1 path=/a", ""},
      {"CONNECT", "/mock/m1/a", 200, "mock id=m1 path=/a", ""},
      {"HEAD", "/mock/m1/x", 200, "mock id=m1 path=/x", ""},
      {"OPTIONS", "/mock/m1/x", 200, "mock id=m1 path=/x", ""},
      // Trailing-slash twins: 301 for GET, 307 otherwise, query kept.
      {"GET", "/api/environments/", 301, "", "/api/environments"},
      {"GET", "/api/environments/?workspace_id=w", 301, "", "/api/environments?workspace_id=w"},
      {"POST", "/api/requests/", 307, "", "/api/requests"},
      {"DELETE", "/api/history/", 307, "", "/api/history"},
      {"GET", "/mock/m1", 301, "", "/mock/m1/"},
      {"POST", "/mock/m1", 307, "", "/mock/m1/"},
      // Unknown paths and wrong methods are both a plain 404.
      {"HEAD", "/api/requests", 404, "404 page not found", ""},
      {"OPTIONS", "/api/history", 404, "404 page not found", ""},
      {"PUT", "/api/requests", 404, "404 page not found", ""},
      {"GET", "/api/requests/r1", 404, "404 page not found", ""},
      {"GET", "/nope", 404, "404 page not found", ""},
      {"GET", "/", 404, "404 page not found", ""},
      {"DELETE", "/api/requests/", 404, "404 page not found", ""},
  };
  auto& r = engineShapedRouter();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto req = makeRequest(c.method, c.target);
    auto res = r.Serve(req);
    EXPECT_EQ(res.status, c.status);
    // A 404 body is compared too, so the unmatched answer must be exactly the plain text "404 page
    // not found".
    if (c.status == 200 || c.status == 404) {
      EXPECT_EQ(res.body, c.body);
    }
    if (c.status == 404) {
      EXPECT_EQ(res.Get("Content-Type").value_or(""), "text/plain");
    }
    if (c.status == 301 || c.status == 307) {
      EXPECT_EQ(res.Get("Location").value_or(""), c.location);
      // Redirects are answered before any layer runs.
      EXPECT_FALSE(res.Get("X-Layered").has_value());
    } else {
      // Reached for 404 as well as 200, so the layer has to wrap the not-found answer, unlike
      // redirects.
      EXPECT_EQ(res.Get("X-Layered").value_or(""), "1") << "layers run on routed and unmatched paths";
    }
  }
}

TEST(webRouter, RedirectsNeverCarryDecodedBytesIntoHeadersOrHtml) {
  // The path is percent-decoded before routing; the redirect must encode it again, or a
  // link could split the answer (CR LF) or inject markup into the redirect page.
  auto& r = engineShapedRouter();
  struct Case {
    std::string target, location;
  };
  // Each target is decoded before routing, so "%0D%0A" becomes CR LF and must come back as
  // "%0D%0A" in Location. Unreserved and sub-delimiter characters in the fifth row stay unencoded.
  // The query is copied as sent, even with raw quotes and angle brackets, and goes after the added
  // slash.
  const std::vector<Case> cases = {
      {"/mock/abc%0D%0AX-Injected:%20yes", "/mock/abc%0D%0AX-Injected:%20yes/"},
      {"/mock/%3Cimg%20src=x%20onerror=alert(1)%3E", "/mock/%3Cimg%20src=x%20onerror=alert(1)%3E/"},
      {"/mock/100%25%22q", "/mock/100%25%22q/"},
      {"/mock/caf%C3%A9", "/mock/caf%C3%A9/"},
      {"/mock/a-b_c.d~e!$&'()*+,;=:@", "/mock/a-b_c.d~e!$&'()*+,;=:@/"},
      {"/mock/x?q=%22%3E%3Cscript%3E", "/mock/x/?q=%22%3E%3Cscript%3E"},
      {"/mock/x?q=\"><b>", "/mock/x/?q=\"><b>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto req = makeRequest("GET", c.target);
    auto res = r.Serve(req);
    ASSERT_EQ(res.status, 301);
    EXPECT_EQ(res.Get("Location").value_or(""), c.location);
    // Checks every header, not just Location, for a raw CR or LF.
    for (auto& [k, v] : res.headers) {
      EXPECT_EQ(v.find_first_of("\r\n"), std::string::npos) << k;
    }
    // The body is expected to start with the anchor tag at position 0. Any '<' from the path would
    // appear before the closing tag, so the first '<' after position 0 must be "</a>" itself.
    EXPECT_EQ(res.body.find('<', 1), res.body.find("</a>")) << res.body;
    // A quote followed by "><" would close an attribute and open a new tag.
    EXPECT_EQ(res.body.find("\"><"), std::string::npos) << res.body;
  }
}

// A lookup with a wrong method on a path that does exist returns neither a handler nor parameters
// left over from the partial match. A path without a leading slash never matches.
TEST(webRouter, FindReportsNoHandlerAndNoParamsOnMiss) {
  auto& r = engineShapedRouter();
  auto m = r.Find("GET", "/api/requests/abc/clone");
  EXPECT_EQ(m.handler, nullptr);
  EXPECT_TRUE(m.params.empty());
  auto hit = r.Find("POST", "/api/requests/abc/clone");
  ASSERT_NE(hit.handler, nullptr);
  EXPECT_EQ(hit.params.at("id"), "abc");
  EXPECT_EQ(r.Find("GET", "no-leading-slash").handler, nullptr);
}

// A catch-all that is not the final segment is rejected when it is registered, by throwing
// logic_error, rather than when a request is served.
TEST(webRouter, CatchAllMustEndThePattern) {
  web::Router r;
  EXPECT_THROW(r.Get("/x/*rest/more", named("bad")), std::logic_error);
}

// With a loopback Host this target would get a 301, as in the routing table. A filter added with
// UseBeforeRouting runs first, so a foreign Host gets an empty 403 and no Location.
TEST(webRouter, BeforeRoutingFilterRunsAheadOfRedirects) {
  web::Router r;
  r.Get("/api/environments", named("list"));
  r.UseBeforeRouting(web::LoopbackHostOnly());
  auto req = makeRequest("GET", "/api/environments/");
  req.raw.set(boost::beast::http::field::host, "evil.example:4040");
  auto res = r.Serve(req);
  EXPECT_EQ(res.status, 403);
  EXPECT_TRUE(res.body.empty());
  EXPECT_FALSE(res.Get("Location").has_value());
}

TEST(webHostRule, LoopbackNamesOnly) {
  struct Case {
    std::string host;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},
      {"127.0.0.1:4040", true},
      {"127.0.0.1:1", true},
      {"localhost", true},
      {"localhost:5173", true},
      {"LOCALHOST:4040", true},  // host names are case-blind
      {"[::1]", true},
      {"[::1]:4040", true},
      {"", false},
      {"evil.example", false},
      {"evil.example:4040", false},
      {"localhost.evil.example", false},
      {"localhost.evil.example:4040", false},
      {"127.0.0.1.nip.io", false},
      {"127.0.0.2", false},
      {"127.1", false},
      {"0.0.0.0:4040", false},
      {"2130706433", false},
      {"localhost.", false},
      {"localhost:abc", false},
      {"127.0.0.1:80:80", false},
      {"::1", false},
      {"[::2]:4040", false},
      {"[::1]x", false},
      {"[::ffff:127.0.0.1]", false},
      {"[::1", false},
      {"evil@localhost", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web::IsLoopbackHost(c.host), c.ok) << "Host: " << c.host;
  }
}

// The foreign request targets "/nope" and still gets 403, not 404, which shows the Host filter
// answers before any route lookup.
TEST(webHostRule, MiddlewareRefusesMissingAndForeignHost) {
  web::Router r;
  r.Get("/health", named("health"));
  r.UseBeforeRouting(web::LoopbackHostOnly());
  auto ok = makeRequest("GET", "/health");
  EXPECT_EQ(r.Serve(ok).status, 200);
  auto none = makeRequest("GET", "/health");
  none.raw.erase(boost::beast::http::field::host);
  EXPECT_EQ(r.Serve(none).status, 403);
  auto foreign = makeRequest("GET", "/nope");
  foreign.raw.set(boost::beast::http::field::host, "rebound.example");
  auto res = r.Serve(foreign);
  EXPECT_EQ(res.status, 403);
  EXPECT_TRUE(res.body.empty());
}

// Covers both a std::exception and a thrown int; each becomes an empty-bodied 500. The exception's
// message and the method and path must reach stderr. The final request shows that a handler
// throwing earlier does not break later requests.
TEST(webMiddleware, RecoveryAnswers500WithAnEmptyBodyAndLogs) {
  web::Router r;
  r.Use(web::Recovery());
  r.Get("/throws", [](web::Request&) -> web::Response { throw std::runtime_error("handler blew up"); });
  r.Get("/throws-other", [](web::Request&) -> web::Response { throw 42; });
  r.Get("/fine", named("fine"));
  ::testing::internal::CaptureStderr();
  auto req = makeRequest("GET", "/throws");
  auto res = r.Serve(req);
  auto other = makeRequest("GET", "/throws-other");
  auto res2 = r.Serve(other);
  // The capture spans both Serve calls, so the log checks below can find text from either failure.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(res.body.empty());
  EXPECT_EQ(res2.status, 500);
  EXPECT_NE(err.find("handler blew up"), std::string::npos) << err;
  EXPECT_NE(err.find("GET /throws"), std::string::npos) << err;
  auto ok = makeRequest("GET", "/fine");
  EXPECT_EQ(r.Serve(ok).status, 200);
}

TEST(webMiddleware, CrossOriginLayerDecisions) {
  web::Router r;
  // The predicate alone decides which cross-origin origins are allowed. The method and header
  // lists come back joined by commas in preflight answers, for example "GET,POST".
  r.Use(web::Cors({.allowOrigin = [](std::string_view o) { return o == "http://allowed.test"; },
                   .allowMethods = {"GET", "POST"},
                   .allowHeaders = {"Content-Type"}}));
  r.Get("/x", named("x"));
  struct Case {
    std::string origin;  // empty: no Origin header
    std::string host;
    std::string method;
    int status;
    std::string allowOrigin;  // expected Access-Control-Allow-Origin, empty for none
  };
  const std::vector<Case> cases = {
      {"", "127.0.0.1:4040", "GET", 200, ""},
      {"http://allowed.test", "127.0.0.1:4040", "GET", 200, "http://allowed.test"},
      {"http://allowed.test", "127.0.0.1:4040", "OPTIONS", 204, "http://allowed.test"},
      {"http://allowed.test", "127.0.0.1:4040", "OPTIONS /nowhere", 204, "http://allowed.test"},
      {"http://refused.test", "127.0.0.1:4040", "GET", 403, ""},
      {"http://refused.test", "127.0.0.1:4040", "OPTIONS", 403, ""},
      // Same origin as the Host: passes untouched even though the predicate refuses it.
      {"http://127.0.0.1:4040", "127.0.0.1:4040", "GET", 200, ""},
      {"https://127.0.0.1:4040", "127.0.0.1:4040", "GET", 200, ""},
      {"http://127.0.0.1:4041", "127.0.0.1:4040", "GET", 403, ""},
      {"", "127.0.0.1:4040", "OPTIONS", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " origin=" + c.origin);
    // The method field may carry " path" to aim at another target: "OPTIONS /nowhere" splits into
    // "OPTIONS" and "/nowhere". Without a space the path is "/x".
    std::string method = c.method.substr(0, c.method.find(' '));
    std::string path = c.method.find(' ') == std::string::npos ? "/x" : c.method.substr(c.method.find(' ') + 1);
    auto req = makeRequest(method, path);
    req.raw.set(boost::beast::http::field::host, c.host);
    if (!c.origin.empty()) req.raw.set(boost::beast::http::field::origin, c.origin);
    auto res = r.Serve(req);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.Get("Access-Control-Allow-Origin").value_or(""), c.allowOrigin);
    // Preflight answers list only methods and headers, with no credentials or max-age header and
    // no body.
    if (c.status == 204) {
      EXPECT_EQ(res.Get("Access-Control-Allow-Methods").value_or(""), "GET,POST");
      EXPECT_EQ(res.Get("Access-Control-Allow-Headers").value_or(""), "Content-Type");
      EXPECT_FALSE(res.Get("Access-Control-Allow-Credentials").has_value());
      EXPECT_FALSE(res.Get("Access-Control-Max-Age").has_value());
      EXPECT_TRUE(res.body.empty());
    }
    if (c.status == 403) {
      EXPECT_TRUE(res.body.empty());
    }
  }
}

// ---- BodyReader ----

TEST(webBodyReader, ParseFailuresAndAcceptedShapes) {
  struct Case {
    std::string body;
    bool ok;
    std::string error;  // expected message prefix when it fails
  };
  // An empty or blank body reports "EOF". Arrays, strings, numbers and booleans are refused with
  // their JSON type named in the message, while null is accepted like an empty object. Only space,
  // CR, LF and tab may trail the value, so a vertical tab or a non-breaking space fails.
  const std::vector<Case> cases = {
      {"", false, "EOF"},
      {"  \n\t", false, "EOF"},
      {"{", false, "invalid JSON"},
      {"{\"name\": }", false, "invalid JSON"},
      {"{} trailing", false, "invalid JSON"},
      {"[]", false, "json: cannot unmarshal array"},
      {"\"text\"", false, "json: cannot unmarshal string"},
      {"42", false, "json: cannot unmarshal number"},
      {"true", false, "json: cannot unmarshal bool"},
      {"{}", true, ""},
      {"null", true, ""},
      {" {\"a\":1} ", true, ""},
      // Only white space may follow the value; the parser alone stops at a NUL byte.
      {"{\"a\":1} \r\n\t", true, ""},
      {"{\"a\":1}\0"s, false, "invalid JSON"},
      {"{\"a\":1}\0 not json"s, false, "invalid JSON"},
      {"{\"a\":1} \0"s, false, "invalid JSON"},
      {"\0{\"a\":1}"s, false, "invalid JSON"},
      {"{\"a\":\"x\0y\"}"s, false, "invalid JSON"},
      {"{\"a\":1}{}", false, "invalid JSON"},
      {"{\"a\":1},", false, "invalid JSON"},
      {"{\"a\":1} x", false, "invalid JSON"},
      {"{\"a\":1}\x0b", false, "invalid JSON"},
      {"{\"a\":1}\xc2\xa0", false, "invalid JSON"},
  };
  for (const auto& c : cases) {
    auto r = web::BodyReader::Parse(c.body);
    EXPECT_EQ(r.has_value(), c.ok) << "body: " << c.body;
    // Only the start of the message is compared, so any detail after the expected text may change.
    if (!c.ok && !r) {
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.body << " -> " << r.error().message;
      EXPECT_EQ(r.error().kind, util::ErrorKind::BadInput);
    }
  }
}

TEST(webBodyReader, TypedFieldsNullAndTypeErrors) {
  // "big" is the largest unsigned 64-bit value and "f1" is a number written with a fraction. The
  // bad table expects both to fail as int, as "f" does.
  auto r = web::BodyReader::Parse(
      R"({"s":"x","e":"","n":3,"big":18446744073709551615,"f":1.5,"f1":1.0,"neg":-7,"b":true,
          "z":null,"o":{"k":1},"a":[1,2],"unknown":"ignored"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Text("s").value(), "x");
  EXPECT_EQ(r->Text("e").value(), "");
  EXPECT_EQ(r->Int("n").value(), 3);
  EXPECT_EQ(r->Int("neg").value(), -7);
  EXPECT_EQ(r->Bool("b").value(), true);
  // A JSON null answers as missing to both the typed getter and Has, so callers cannot tell null
  // from absence.
  EXPECT_FALSE(r->Text("z").has_value());  // null counts as absent
  EXPECT_FALSE(r->Has("z"));
  EXPECT_FALSE(r->Text("missing").has_value());
  EXPECT_EQ(r->Object("o").value().at("k"), 1);
  EXPECT_EQ(r->Array("a").value().size(), 2u);
  EXPECT_EQ(r->Number("f").value(), 1.5);
  EXPECT_FALSE(r->Error().has_value());

  struct Bad {
    std::string key, kind, message;
  };
  const std::vector<Bad> bad = {
      {"n", "text", "json: cannot unmarshal number into field n of type string"},
      {"s", "int", "json: cannot unmarshal string into field s of type int"},
      {"f", "int", "json: cannot unmarshal number into field f of type int"},
      {"f1", "int", "json: cannot unmarshal number into field f1 of type int"},
      {"big", "int", "json: cannot unmarshal number into field big of type int"},
      {"b", "int", "json: cannot unmarshal bool into field b of type int"},
      {"s", "bool", "json: cannot unmarshal string into field s of type bool"},
      {"a", "object", "json: cannot unmarshal array into field a of type object"},
      {"o", "array", "json: cannot unmarshal object into field o of type array"},
      {"s", "number", "json: cannot unmarshal string into field s of type number"},
  };
  // Each row reparses the dumped body into a fresh reader. Errors accumulate on a reader, as
  // RequiredFieldMessages shows, so reusing one would append to the previous message.
  for (const auto& c : bad) {
    auto fresh = web::BodyReader::Parse(r->Json().dump());
    ASSERT_TRUE(fresh);
    bool got = true;
    if (c.kind == "text") got = fresh->Text(c.key).has_value();
    if (c.kind == "int") got = fresh->Int(c.key).has_value();
    if (c.kind == "bool") got = fresh->Bool(c.key).has_value();
    if (c.kind == "object") got = fresh->Object(c.key).has_value();
    if (c.kind == "array") got = fresh->Array(c.key).has_value();
    if (c.kind == "number") got = fresh->Number(c.key).has_value();
    EXPECT_FALSE(got) << c.key << " as " << c.kind;
    EXPECT_EQ(errorText(*fresh), c.message);
  }
}

TEST(webBodyReader, RequiredFieldMessages) {
  // The empty name and the null visibility both fail as required. RequireText still returns an
  // empty string, so callers must check Error rather than the return value.
  auto r = web::BodyReader::Parse(R"({"name":"","visibility":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->RequireText("name", "Name"), "");
  r->RequireText("visibility", "Visibility");
  // Required takes the field name, whether it is present, and the key label. The message uses the
  // label after "Key:" and the bare name after "for", and messages are joined with newlines in
  // call order.
  r->Required("UserID", false, "Members[1].UserID");
  EXPECT_EQ(errorText(*r),
            "Key: 'Name' Error:Field validation for 'Name' failed on the 'required' tag\n"
            "Key: 'Visibility' Error:Field validation for 'Visibility' failed on the 'required' tag\n"
            "Key: 'Members[1].UserID' Error:Field validation for 'UserID' failed on the 'required' tag");

  auto ok = web::BodyReader::Parse(R"({"name":"n"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->RequireText("name", "Name"), "n");
  EXPECT_FALSE(ok->Error().has_value());

  // A type error is reported ahead of missing fields.
  auto both = web::BodyReader::Parse(R"({"name":5})");
  ASSERT_TRUE(both);
  // With a type error present, the message holds only that error, and the required-field failure
  // is left out.
  both->RequireText("name", "Name");
  EXPECT_EQ(errorText(*both), "json: cannot unmarshal number into field name of type string");
}

TEST(webBodyReader, NestedReaderFoldsIntoParent) {
  auto r = web::BodyReader::Parse(R"({"members":[{"user_id":"u1"},{"role":3}]})");
  ASSERT_TRUE(r);
  auto members = r->Array("members").value();
  // The second argument is the prefix for field names. Absorb copies the child's error into the
  // parent, so the first reader, which succeeded, leaves the parent clean.
  web::BodyReader first(members[0], "members[0]");
  first.RequireText("user_id", "UserID");
  r->Absorb(first);
  EXPECT_FALSE(r->Error().has_value());
  web::BodyReader second(members[1], "members[1]");
  second.Text("role");
  r->Absorb(second);
  // The failing field is reported as the prefix plus the key, "members[1].role".
  EXPECT_EQ(errorText(*r), "json: cannot unmarshal number into field members[1].role of type string");
}

TEST(webBodyReader, DeeplyNestedBodyDoesNotCrash) {
  // A hostile body nested far deeper than any real one is refused as a whole, never walked.
  const std::string tooDeep = "invalid JSON in request body: nested deeper than 512 levels";
  struct Case {
    std::string what, body;
    bool ok;
  };
  // The enclosing object counts as one level. With 511 brackets the depth is 512 and the body is
  // accepted, while 512 brackets reach 513 and are refused. The truncated case gets the depth
  // message, not a syntax error, so depth is judged while scanning. Brackets inside a string do
  // not count.
  const std::vector<Case> cases = {
      {"200,000 lists", "{\"name\":" + std::string(200000, '[') + std::string(200000, ']') + "}", false},
      {"one past the bound", "{\"name\":" + std::string(512, '[') + std::string(512, ']') + "}", false},
      {"at the bound", "{\"name\":" + std::string(511, '[') + std::string(511, ']') + "}", true},
      {"deep and cut short", "{\"name\":" + std::string(200000, '['), false},
      {"brackets inside a text do not count", "{\"name\":\"" + std::string(2000, '[') + "\"}", true},
  };
  for (const auto& c : cases) {
    auto r = web::BodyReader::Parse(c.body);
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    if (c.ok) {
      // An accepted body must dump exactly as the same text parsed directly by util::Json, so the
      // depth check leaves the value unchanged.
      EXPECT_EQ(util::DumpJson(r->Json()), util::DumpJson(util::Json::parse(c.body))) << c.what;
    } else {
      EXPECT_EQ(r.error().message, tooDeep) << c.what;
    }
  }
}

// ---- JSON writer and small helpers ----

TEST(webJson, InvalidUtf8IsReplacedAndKeysAreSorted) {
  util::Json j = {{"z", "cut \xE2\x82"}, {"a", "bin\xFF\xFEz"}, {"m", "ok \xC3\xA9"}};
  // Keys come out sorted a, m, z, although they were inserted as z, a, m. The truncated sequence
  // becomes one replacement, each stray byte gets its own, and the valid two-byte sequence is
  // kept.
  EXPECT_EQ(util::DumpJson(j),
            "{\"a\":\"bin\xEF\xBF\xBD\xEF\xBF\xBDz\",\"m\":\"ok \xC3\xA9\",\"z\":\"cut \xEF\xBF\xBD\"}");
  auto res = web::Response::Json(200, j);
  EXPECT_EQ(res.Get("Content-Type").value_or(""), "application/json; charset=utf-8");
  // Error wraps its message as {"error": ...} and applies the same byte replacement.
  EXPECT_EQ(web::Response::Error(400, "bad \xFF").body, "{\"error\":\"bad \xEF\xBF\xBD\"}");
}

TEST(webHttp, QueryAndPercentDecoding) {
  // '+' becomes a space only when the second argument is true. Truncated or non-hex escapes stay
  // as written, and a later valid escape still decodes: "%zz%41" gives "%zzA".
  EXPECT_EQ(web::PercentDecode("a%20b%2Fc", false), "a b/c");
  EXPECT_EQ(web::PercentDecode("a+b", false), "a+b");
  EXPECT_EQ(web::PercentDecode("a+b", true), "a b");
  EXPECT_EQ(web::PercentDecode("100%", false), "100%");
  EXPECT_EQ(web::PercentDecode("%4", false), "%4");
  EXPECT_EQ(web::PercentDecode("%zz%41", false), "%zzA");
  EXPECT_EQ(web::PercentDecode("%41", false), "A");

  // Query values decode with '+' as a space, so "%20get+x" becomes " get x". A key with no '='
  // yields an empty value, and an absent key yields no value.
  auto req = makeRequest("GET", "/api/history?search=%20get+x&limit=5&search=second&empty=&flag");
  EXPECT_EQ(req.Query("search").value(), " get x");  // first value wins
  EXPECT_EQ(req.Query("limit").value(), "5");
  EXPECT_EQ(req.Query("empty").value(), "");
  EXPECT_EQ(req.Query("flag").value(), "");
  EXPECT_FALSE(req.Query("workspace_id").has_value());
}

// ClientIP takes the first X-Forwarded-For entry, then X-Real-IP, then the socket address. Both
// header values are trimmed of surrounding spaces.
TEST(webHttp, ClientIpPrefersForwardedHeaders) {
  auto req = makeRequest("GET", "/");
  req.remoteIp = "127.0.0.1";
  EXPECT_EQ(req.ClientIP(), "127.0.0.1");
  req.raw.set("X-Real-IP", " 10.0.0.2 ");
  EXPECT_EQ(req.ClientIP(), "10.0.0.2");
  req.raw.set("X-Forwarded-For", " 10.0.0.9 , 10.0.0.8");
  EXPECT_EQ(req.ClientIP(), "10.0.0.9");
}

// Codes with no known phrase give an empty string, even inside the 2xx range.
TEST(webHttp, ReasonPhrases) {
  EXPECT_EQ(web::ReasonPhrase(200), "OK");
  EXPECT_EQ(web::ReasonPhrase(404), "Not Found");
  EXPECT_EQ(web::ReasonPhrase(299), "");
  EXPECT_EQ(web::ReasonPhrase(42), "");
}

}  // namespace
