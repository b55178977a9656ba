// A mock called through the engine's own runner: execute endpoint -> runner -> loopback -> mock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/engine_process.hpp"
#include "support/http_client.hpp"

using namespace ombrix::testing;
using nlohmann::json;

// Starts a fresh engine, creates a mock server and one route through the HTTP API, then sends a
// request through the execute endpoint, so the runner reaches the mock over loopback on the
// engine's own port and the call lands in the mock's log.
TEST(mockserverThroughRunner, ExecuteReachesTheMockAndIsLogged) {
  auto engine = EngineProcess::Start();
  ASSERT_TRUE(engine);
  const int port = engine->Port();
  auto srv = HttpPost(port, "/api/mock-servers", {{"name", "Through the runner"}});
  ASSERT_EQ(srv.status, 201) << srv.body;
  const std::string id = srv.Json()["id"];
  auto route = HttpPost(port, "/api/mock-servers/" + id + "/routes",
                        {{"method", "POST"},
                         {"path", "/orders/:id"},
                         {"status_code", 201},
                         {"headers", R"({"Content-Type":"application/json","X-Order":"made"})"},
                         {"body", R"({"order":"ok"})"}});
  ASSERT_EQ(route.status, 200) << route.body;

  // The URL holds the placeholders {{host}} and {{oid}}, which the variables fill in. With oid 42,
  // the mock sees /orders/42, which matches the pattern /orders/:id, and the query ?draft=1 stays
  // out of the logged path.
  json exec = {{"method", "POST"},
               {"url", "{{host}}/mock/" + id + "/orders/{{oid}}?draft=1"},
               {"headers", {{"X-Forwarded-For", "192.0.2.7"}}},
               {"body_type", "json"},
               {"body", R"({"item":"book"})"},
               {"variables", {{"host", "http://127.0.0.1:" + std::to_string(port)}, {"oid", "42"}}}};
  auto r = HttpPost(port, "/api/requests/execute", exec);
  ASSERT_EQ(r.status, 200) << r.body;
  auto res = r.Json();
  EXPECT_EQ(res["status_code"], 201);
  EXPECT_EQ(res["body"], R"({"order":"ok"})");
  // Each header's values come back as an array of strings. X-Ombrix-Mock is present even though
  // the route's own headers did not set it.
  EXPECT_EQ(res["headers"]["X-Ombrix-Mock"], json::array({"true"}));
  EXPECT_EQ(res["headers"]["X-Order"], json::array({"made"}));
  EXPECT_EQ(res["headers"]["Content-Type"], json::array({"application/json"}));

  // Exactly one entry is expected, so the single execute call above was logged once.
  auto logs = HttpGet(port, "/api/mock-servers/" + id + "/logs").Json();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["method"], "POST");
  EXPECT_EQ(logs[0]["path"], "/orders/42");
  EXPECT_EQ(logs[0]["status_code"], 201);
  EXPECT_EQ(logs[0]["client_ip"], "192.0.2.7");

  // The mock's own refusals come back as answers, not as execution errors.
  ASSERT_EQ(HttpDo(port, "PATCH", "/api/mock-servers/" + id, R"({"is_active":0})").status, 200);
  // With the server set inactive, the execute endpoint still answers 200, and the mock's 503
  // refusal is carried inside status_code and body.
  auto stopped =
      HttpPost(port, "/api/requests/execute",
               {{"method", "POST"}, {"url", "http://127.0.0.1:" + std::to_string(port) + "/mock/" + id + "/orders/1"}});
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_EQ(stopped.Json()["status_code"], 503);
  EXPECT_EQ(json::parse(stopped.Json()["body"].get<std::string>()),
            json({{"error", "Mock server is inactive"}, {"mock_id", id}}));
}

// A route with a 2000 ms delay must not hold up another send made while it waits.
TEST(mockserverThroughRunner, DelayedMockDoesNotStallOtherSends) {
  auto engine = EngineProcess::Start();
  ASSERT_TRUE(engine);
  const int port = engine->Port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string id = HttpPost(port, "/api/mock-servers", {{"name", "Slow"}}).Json()["id"];
  HttpPost(port, "/api/mock-servers/" + id + "/routes", {{"method", "GET"}, {"path", "/slow"}, {"delay_ms", 2000}});
  HttpPost(port, "/api/mock-servers/" + id + "/routes", {{"method", "GET"}, {"path", "/fast"}, {"body", "fast"}});

  // A first /fast send must succeed before timing starts.
  auto probe = HttpPost(port, "/api/requests/execute", {{"method", "GET"}, {"url", base + "/mock/" + id + "/fast"}});
  ASSERT_EQ(probe.status, 200) << probe.body;

  auto slow = std::async(std::launch::async, [&] {
    return HttpPost(port, "/api/requests/execute", {{"method", "GET"}, {"url", base + "/mock/" + id + "/slow"}});
  });
  // The 100 ms pause lets the slow send reach the mock and begin its delay before the fast one
  // goes out.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto fast = HttpPost(port, "/api/requests/execute", {{"method", "GET"}, {"url", base + "/mock/" + id + "/fast"}});
  EXPECT_EQ(fast.Json()["body"], "fast");
  // The fast send came back while the slow one still waits for its delay.
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  auto late = slow.get();
  EXPECT_EQ(late.Json()["status_code"], 200);
  // Checking for at least 1900 rather than 2000 leaves a margin for how the duration is measured.
  EXPECT_GE(late.Json()["duration_ms"].get<int64_t>(), 1900);
}
