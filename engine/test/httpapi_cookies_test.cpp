// The cookie routes through the real engine binary.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <thread>

#include "support/engine_test.hpp"
#include "support/fixture_http.hpp"
#include "support/http_client.hpp"

using namespace ombrix::testing;
using nlohmann::json;

namespace {

// Each helper targets /api/cookies on the engine's port with POST, GET or DELETE. The query text q
// is appended as given, so callers write the leading "?" and any percent-encoding themselves.
class httpapiCookies : public EngineTest {
 protected:
  HttpResponse add(const json& c) { return HttpPost(engine_->Port(), "/api/cookies", c); }
  // With no query the answer is the whole jar as {"domains": [...], "cookies": {domain: [...]}}.
  // With domain or url it is a flat array of cookies.
  HttpResponse get(const std::string& q = "") { return HttpGet(engine_->Port(), "/api/cookies" + q); }
  HttpResponse del(const std::string& q = "") { return HttpDo(engine_->Port(), "DELETE", "/api/cookies" + q); }
};

}  // namespace

TEST_F(httpapiCookies, AddListAndValidate) {
  auto empty = get();
  ASSERT_EQ(empty.status, 200);
  // A fresh engine starts with an empty jar in exactly this shape: an empty domains array and an
  // empty cookies object.
  EXPECT_EQ(empty.Json(), json({{"domains", json::array()}, {"cookies", json::object()}}));

  // One cookie that tests several cases at once: a padded, mixed-case domain with a leading dot
  // and a port, an empty path, both max_age and an expires with fractional seconds and an offset,
  // and a client-sent raw_expires.
  json c = {{"name", "sid"},
            {"value", "v1"},
            {"domain", " .Shop.Test:8443"},
            {"path", ""},
            {"secure", true},
            {"http_only", true},
            {"max_age", 60},
            {"expires", "2037-01-02T03:04:05.5+01:00"},
            {"same_site", "Strict"},
            {"raw_expires", "whatever"}};
  auto res = add(c);
  ASSERT_EQ(res.status, 200) << res.body;
  auto j = res.Json();
  EXPECT_EQ(j["status"], "saved");
  // The save answer echoes the posted fields, while the listing below shows what was stored.
  EXPECT_EQ(j["cookie"]["domain"], " .Shop.Test:8443");  // as read, not normalised
  EXPECT_EQ(j["cookie"]["expires"], "2037-01-02T03:04:05.5+01:00");
  EXPECT_EQ(j["cookie"]["same_site"], "Strict");
  EXPECT_EQ(j["cookie"]["raw_expires"], "whatever");

  // The domain filter is percent-decoded, trimmed and case-blind. " SHOP.test " finds the cookie
  // stored as "shop.test": lower-cased, with the dot and ":8443" dropped. The empty path became
  // "/". raw_expires is rebuilt from expires without the fraction, ".5+01:00" becoming "+01:00",
  // and the posted "whatever" is not kept.
  auto listed = get("?domain=%20SHOP.test%20").Json();
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["domain"], "shop.test");
  EXPECT_EQ(listed[0]["path"], "/");
  EXPECT_EQ(listed[0]["same_site"], "Strict");  // kept, so an edit posted back keeps it
  EXPECT_EQ(listed[0]["raw_expires"], "2037-01-02T03:04:05+01:00");
  EXPECT_EQ(listed[0]["max_age"], 60);

  // same_site is matched case-blind after trimming: "lax" becomes Lax and " NONE " becomes None.
  // An empty or unknown value is stored as Default rather than rejected.
  for (auto [posted, kept] : {std::pair{"lax", "Lax"}, {" NONE ", "None"}, {"", "Default"}, {"odd", "Default"}}) {
    json d = {{"name", "ss"}, {"value", "1"}, {"domain", "modes.test"}, {"same_site", posted}};
    ASSERT_EQ(add(d).status, 200);
    EXPECT_EQ(get("?domain=modes.test").Json()[0]["same_site"], kept) << posted;
  }

  auto all = get().Json();
  // Two domains at this point: shop.test and modes.test.
  EXPECT_EQ(all["domains"].size(), 2u);  // in no fixed order
  EXPECT_EQ(all["cookies"]["shop.test"].size(), 1u);

  // By URL: what a request would send, in the record form.
  auto byUrl = get("?url=https://a.shop.test/x").Json();
  // Only sid comes back: a shop.test cookie added by hand applies to the subdomain a.shop.test,
  // and https meets its secure flag. These records use capitalised keys such as Name and Raw, not
  // the listing's lower-case ones.
  ASSERT_EQ(byUrl.size(), 1u);
  EXPECT_EQ(byUrl[0]["Name"], "sid");
  EXPECT_EQ(byUrl[0]["Raw"], "");
  // The same host over plain http gets nothing because sid is secure. A text that does not parse
  // as a URL also gives an empty array, not an error.
  EXPECT_EQ(get("?url=http://a.shop.test/x").Json(), json::array());  // secure cookie, plain http
  EXPECT_EQ(get("?url=%3Anot-a-url").Json(), json::array());
  // When both domain and url are given, the domain filter decides: other.test would match nothing,
  // yet the shop.test cookie is returned.
  EXPECT_EQ(get("?domain=shop.test&url=http://other.test/").Json().size(), 1u);
  EXPECT_EQ(get("?domain=unknown.test").Json(), json::array());

  // Wrong JSON types, and a body that is not JSON at all, answer "Invalid cookie payload: "
  // followed by a detail, so only the prefix is compared. A name or domain that is blank after
  // trimming gets the "required" message instead.
  struct Bad {
    std::string body;
    std::string error;
  } bad[] = {
      {R"({"name":"a","domain":"d.test","expires":"tomorrow"})", "Invalid cookie payload: "},
      {R"({"name":"a","domain":"d.test","secure":"yes"})", "Invalid cookie payload: "},
      {R"({"name":"a","domain":"d.test","max_age":1.5})", "Invalid cookie payload: "},
      {"", "Invalid cookie payload: "},
      {R"({"name":"  ","domain":"d.test"})", "Cookie name and domain are required"},
      {R"({"name":"a","domain":" "})", "Cookie name and domain are required"},
  };
  for (auto& b : bad) {
    // Posted as raw text with an explicit Content-Type rather than through add(), so that the
    // empty body can be sent as it is.
    auto r = HttpDo(engine_->Port(), "POST", "/api/cookies", b.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 400) << b.body;
    EXPECT_TRUE(r.Json().value("error", "").starts_with(b.error)) << b.body << " -> " << r.body;
  }
  // Expired cookies are kept out of listings.
  ASSERT_EQ(add({{"name", "old"}, {"domain", "old.test"}, {"expires", "2001-01-01T00:00:00Z"}}).status, 200);
  // An already expired cookie is still accepted with 200. It just never appears, neither under its
  // own domain nor as a key of the full listing.
  EXPECT_EQ(get("?domain=old.test").Json(), json::array());
  EXPECT_FALSE(get().Json()["cookies"].contains("old.test"));
}

TEST_F(httpapiCookies, DeleteForms) {
  // Two cookies named "a" on one.test differ only by path, so deletes by name with and without a
  // path can be told apart.
  for (auto [name, domain, path] : {std::tuple{"a", "one.test", "/"},
                                    {"a", "one.test", "/p"},
                                    {"b", "one.test", "/"},
                                    {"c", "two.test", "/"},
                                    {"d", "three.test", "/"}}) {
    ASSERT_EQ(add({{"name", name}, {"domain", domain}, {"path", path}, {"value", "v"}}).status, 200);
  }
  // Returns name+path strings, for example "a/p", in a multiset so that a duplicate left behind
  // would show up.
  auto names = [&](const std::string& domain) {
    std::multiset<std::string> out;
    for (auto& c : get("?domain=" + domain).Json())
      out.insert(c["name"].get<std::string>() + c["path"].get<std::string>());
    return out;
  };
  // With a path only the cookie at that path goes.
  auto r = del("?domain=%20one.test%20&name=a&path=/p");
  // The domain parameter is trimmed before use and before it is echoed. With a path, only "a" at
  // /p goes and "a" at / stays.
  EXPECT_EQ(r.Json(), json({{"status", "deleted_cookie"}, {"domain", "one.test"}, {"name", "a"}}));
  EXPECT_EQ(names("one.test"), (std::multiset<std::string>{"a/", "b/"}));
  // Without one every path of the name goes.
  ASSERT_EQ(add({{"name", "a"}, {"domain", "one.test"}, {"path", "/p"}, {"value", "v"}}).status, 200);
  // /p is added back first, so this delete without a path has two "a" cookies to remove.
  r = del("?domain=one.test&name=a");
  EXPECT_EQ(r.Json(), json({{"status", "deleted_cookie"}, {"domain", "one.test"}, {"name", "a"}}));
  EXPECT_EQ(names("one.test"), (std::multiset<std::string>{"b/"}));

  // Without a domain the answer echoes an empty domain, and the one.test cookie "b" is still
  // listed afterwards.
  r = del("?name=b");
  EXPECT_EQ(r.Json(), json({{"status", "deleted_cookie"}, {"domain", ""}, {"name", "b"}}));
  EXPECT_EQ(get("?domain=one.test").Json().size(), 1u);

  // clear_all here is "TRUE" with a domain, and the answer is cleared_domain. Only two.test goes,
  // leaving one.test and three.test.
  r = del("?clear_all=TRUE&domain=two.test");
  EXPECT_EQ(r.Json(), json({{"status", "cleared_domain"}, {"domain", "two.test"}}));
  EXPECT_EQ(get().Json()["domains"].size(), 2u);

  // With clear_all exactly "true" the answer is cleared_all and every domain goes, even though one
  // was named.
  r = del("?clear_all=true&domain=one.test");
  EXPECT_EQ(r.Json(), json({{"status", "cleared_all"}}));
  EXPECT_EQ(get().Json()["domains"], json::array());

  ASSERT_EQ(add({{"name", "z"}, {"domain", "z.test"}}).status, 200);
  // A DELETE with no parameters at all also empties the whole jar.
  r = del();
  EXPECT_EQ(r.Json(), json({{"status", "cleared_all"}}));
  EXPECT_EQ(get().Json()["domains"], json::array());
}

TEST_F(httpapiCookies, HandAddedCookiesAreSentAndAnswersFillTheJar) {
  auto srv = FixtureServer::Start([](const RecordedRequest& r, FixtureConn& c) {
    // The fixture sets one cookie and answers with the request's own Cookie header as its body, so
    // the execute result shows exactly what the engine sent.
    c.Respond(200, "OK", {{"Set-Cookie", "from=server; Max-Age=3600; HttpOnly"}}, r.Header("Cookie").value_or(""));
  });
  ASSERT_EQ(add({{"name", "manual"}, {"value", "has space"}, {"domain", "127.0.0.1"}}).status, 200);
  auto res = HttpPost(engine_->Port(), "/api/requests/execute", {{"url", srv->Url("/")}});
  ASSERT_EQ(res.status, 200) << res.body;
  // A value containing a space is sent wrapped in double quotes.
  EXPECT_EQ(res.Json()["body"], "manual=\"has space\"");
  auto listed = get("?domain=127.0.0.1").Json();
  std::set<std::string> names;
  for (auto& c : listed) names.insert(c["name"]);
  // Running the request filled the jar: the server's cookie is listed beside the hand-added one
  // under the host 127.0.0.1.
  EXPECT_EQ(names, (std::set<std::string>{"manual", "from"}));
  for (auto& c : listed) {
    if (c["name"] == "from") {
      EXPECT_EQ(c["http_only"], true);
      EXPECT_EQ(c["max_age"], 3600);
      // Max-Age=3600 was turned into a real expiry time, not the zero time value.
      EXPECT_NE(c["expires"], "0001-01-01T00:00:00Z");
    }
  }
}

// Unix seconds of an RFC 3339 text in UTC with whole seconds, as the listing writes it.
int64_t unixOf(const std::string& t) {
  // Accepts only the "YYYY-MM-DDTHH:MM:SSZ" form and returns -1 for anything else. timegm reads
  // the fields as UTC, so the local time zone does not affect the result.
  std::tm tm{};
  if (!strptime(t.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) return -1;
  return timegm(&tm);
}

int64_t nowSeconds() {
  // Whole seconds since the Unix epoch from the system clock, to compare with unixOf results.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(httpapiCookies, MaxAgeCountsFromTheAnswerAndWinsOverExpires) {
  auto srv = FixtureServer::Start([](const RecordedRequest& r, FixtureConn& c) {
    if (r.Path() == "/set") {
      // "two" has Max-Age only. "past" pairs Max-Age=120 with an Expires long gone. "short" pairs
      // Max-Age=1 with a far-future Expires. "gone" pairs Max-Age=0 with a far-future Expires. In
      // each pair, Max-Age decides.
      c.Respond(200, "OK",
                {{"Set-Cookie", "two=m; Max-Age=120"},
                 {"Set-Cookie", "past=p; Max-Age=120; Expires=Thu, 01 Jan 2015 00:00:00 GMT"},
                 {"Set-Cookie", "short=s; Max-Age=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT"},
                 {"Set-Cookie", "gone=g; Max-Age=0; Expires=Fri, 01 Jan 2100 00:00:00 GMT"}},
                "set");
    } else {
      // Every other path echoes the Cookie header it received.
      c.Respond(200, "OK", {}, r.Header("Cookie").value_or(""));
    }
  });
  // Added by hand first, so that the Max-Age=0 answer has a stored cookie to remove.
  ASSERT_EQ(add({{"name", "gone"}, {"value", "old"}, {"domain", "127.0.0.1"}}).status, 200);
  // Bracketing the request with two clock reads bounds the computed expiry. For Max-Age=120 it
  // must fall between before+120 and after+120, whatever second the engine read.
  const int64_t before = nowSeconds();
  auto res = HttpPost(engine_->Port(), "/api/requests/execute", {{"url", srv->Url("/set")}});
  const int64_t after = nowSeconds();
  ASSERT_EQ(res.status, 200) << res.body;

  std::map<std::string, json> byName;
  for (auto& c : get("?domain=127.0.0.1").Json()) byName[c["name"]] = c;
  ASSERT_EQ(byName.size(), 3u) << get("?domain=127.0.0.1").body;  // Max-Age=0 removed "gone"
  for (const char* name : {"two", "past"}) {
    SCOPED_TRACE(name);
    int64_t at = unixOf(byName[name]["raw_expires"]);
    EXPECT_GE(at, before + 120);
    EXPECT_LE(at, after + 120);
    EXPECT_EQ(byName[name]["max_age"], 120);
  }
  // At most after+1, so the far-future Expires was ignored in favour of Max-Age=1.
  int64_t shortAt = unixOf(byName["short"]["raw_expires"]);
  EXPECT_LE(shortAt, after + 1);

  // Once the one-second cookie's time has passed, it is neither sent nor listed.
  while (nowSeconds() <= shortAt) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait above loops until the clock is past shortAt in whole seconds, so by this request the
  // cookie has expired.
  res = HttpPost(engine_->Port(), "/api/requests/execute", {{"url", srv->Url("/echo")}});
  ASSERT_EQ(res.status, 200) << res.body;
  std::string sent = res.Json()["body"];
  EXPECT_EQ(sent.find("short="), std::string::npos) << sent;
  EXPECT_NE(sent.find("two=m"), std::string::npos) << sent;
  EXPECT_NE(sent.find("past=p"), std::string::npos) << sent;
  for (auto& c : get("?domain=127.0.0.1").Json()) EXPECT_NE(c["name"], "short");
}

namespace {
// Splits a Cookie header on ";" and drops leading spaces, so "a=1; b=2" gives {"a=1", "b=2"}. A
// set ignores order. A missing header gives an empty set, and empty pieces are skipped.
std::set<std::string> cookiePairs(const std::optional<std::string>& header) {
  std::set<std::string> out;
  std::string h = header.value_or("");
  for (size_t at = 0; at < h.size();) {
    size_t semi = h.find(';', at);
    std::string pair = h.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
    while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
    if (!pair.empty()) out.insert(pair);
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  return out;
}
}  // namespace

// A cookie set without Domain goes back to the host that set it and to no subdomain; one with
// Domain goes to the subdomains too. curl, fed the same answers, sends the same.
TEST_F(httpapiCookies, HostOnlyCookiesStayWithTheirHostAsCurlDoes) {
  // Only /set answers with cookies: "host" without Domain and "dom" with Domain=a.localhost. Any
  // other path answers empty, and the cookies it got are read from the server's recorded requests.
  auto srv = FixtureServer::Start([](const RecordedRequest& r, FixtureConn& c) {
    if (r.Path() == "/set") {
      c.Respond(200, "OK", {{"Set-Cookie", "host=1; Path=/"}, {"Set-Cookie", "dom=1; Domain=a.localhost; Path=/"}});
    } else {
      c.Respond(200, "OK");
    }
  });
  const std::string port = std::to_string(srv->Port());
  // All hosts share the fixture's port, so every request reaches the same server while the client
  // sees a different host name.
  auto url = [&](const std::string& host, const std::string& path) { return "http://" + host + ":" + port + path; };
  auto sentTo = [&](const std::string& host) {
    auto res = HttpPost(engine_->Port(), "/api/requests/execute", {{"url", url(host, "/echo")}});
    EXPECT_EQ(res.status, 200) << res.body;
    // Reads the last recorded request, which is the one just made, so calls must not overlap.
    return cookiePairs(srv->Requests().back().Header("Cookie"));
  };
  // The engine's jar is filled from a.localhost before any of the cases run.
  ASSERT_EQ(HttpPost(engine_->Port(), "/api/requests/execute", {{"url", url("a.localhost", "/set")}}).status, 200);

  TempDir tmp;
  const std::string jar = tmp.File("curl-jar");
  // curl reads its cookies from the jar file with -b; the -c run below writes that file from the
  // same /set answer.
  auto curlSentTo = [&](const std::string& host) {
    std::string cmd = "curl -s -o /dev/null -b '" + jar + "' '" + url(host, "/echo") + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return cookiePairs(srv->Requests().back().Header("Cookie"));
  };
  ASSERT_EQ(std::system(("curl -s -o /dev/null -c '" + jar + "' '" + url("a.localhost", "/set") + "'").c_str()), 0);

  struct Case {
    const char* host;
    std::set<std::string> want;
  } cases[] = {
      {"a.localhost", {"host=1", "dom=1"}},
      {"sub.a.localhost", {"dom=1"}},
      {"deep.sub.a.localhost", {"dom=1"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto got = sentTo(c.host);
    EXPECT_EQ(got, c.want);
    // curlSentTo runs after sentTo, so each side reads back its own last request.
    EXPECT_EQ(got, curlSentTo(c.host)) << "differs from curl";
  }

  // Edited in the cookie manager, a host-only cookie stays host-only; a cookie added there is for
  // the domain and its subdomains, as before.
  ASSERT_EQ(add({{"name", "host"}, {"value", "2"}, {"domain", "a.localhost"}, {"path", "/"}}).status, 200);
  // The "host" cookie saved just above over the host-only one, and the new "hand" cookie, are both
  // compared here. "host" stays host-only, so it does not reach sub.a.localhost, while "hand"
  // does.
  ASSERT_EQ(add({{"name", "hand"}, {"value", "3"}, {"domain", "a.localhost"}, {"path", "/"}}).status, 200);
  EXPECT_EQ(sentTo("a.localhost"), (std::set<std::string>{"host=2", "dom=1", "hand=3"}));
  EXPECT_EQ(sentTo("sub.a.localhost"), (std::set<std::string>{"dom=1", "hand=3"}));
}
