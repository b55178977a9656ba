/*
 * Serves the mock-server API: handlers that list, create, update and delete mock servers and their
 * routes, generate routes from a collection and list call logs, plus the catch-all handler that
 * answers calls made to a mock. Management handlers parse the body with web::BodyReader, read the
 * fields through readServer or readRoute, check the reader's collected error, validate the fields
 * and then pass the record to the mock service in mockSvc_. handleMockRequest resolves server and
 * route in one service call, waits out the delay, builds the answer from the stored status,
 * headers and body, and records a call log entry. Service failures all go through ErrorResponse,
 * so their statuses come from StatusFor.
 */
#include <fmt/format.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>
#include <thread>

#include "httpapi/router.hpp"
#include "util/ids.hpp"
#include "web/bind.hpp"
#include "util/text.hpp"

namespace ombrix::httpapi {

using mockserver::MockRoute;
using mockserver::MockServer;

namespace {

// A header the route may set: a token name, a value that cannot split the answer, and none of
// the framing headers that the server itself writes.
bool safeHeader(std::string_view name, std::string_view value) {
  // Checked in order: a token name, then a value with no line break or NUL, then the framing names
  // compared without case, so "content-length" is refused as well.
  if (!util::IsToken(name)) return false;
  if (util::HasLineBreakOrNul(value)) return false;
  for (auto framing : {"Content-Length", "Transfer-Encoding", "Connection"}) {
    if (util::EqualsIgnoreCase(name, framing)) return false;
  }
  return true;
}

void removeHeader(Response& res, std::string_view name) {
  // Removes every entry whose name matches without regard to case, not only the first one.
  std::erase_if(res.headers, [&](const auto& h) { return util::EqualsIgnoreCase(h.first, name); });
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The route's headers text when it is a JSON object of texts; nullopt for anything else.
std::optional<HeaderList> parseRouteHeaders(const std::string& text) {
  // Empty text gives nullopt without calling the parser. A single non-text value rejects the whole
  // object: {"X-A":"1","X-B":2} gives nullopt, not one header.
  if (text.empty()) return std::nullopt;
  auto parsed = util::ParseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const util::Json& j = *parsed;
  HeaderList out;
  for (auto& [k, v] : j.items()) {
    if (!v.is_string()) return std::nullopt;
    out.emplace_back(k, v.get<std::string>());
  }
  return out;
}

// Applies the route's headers; headers text that does not read as an object of texts is ignored.
void applyRouteHeaders(Response& res, const std::string& text) {
  // Calls on one connection mostly hit one route: keep its parsed headers for the next call.
  thread_local std::string lastText;
  // Both are per thread, so no lock is needed. They start as empty text and nullopt, which is also
  // what empty text parses to.
  thread_local std::optional<HeaderList> lastParsed;
  // Empty text is reparsed each time and gives nullopt, so an empty string never reuses headers
  // cached from an earlier route.
  if (text != lastText || text.empty()) {
    lastParsed = parseRouteHeaders(text);
    lastText = text;
  }
  if (!lastParsed) return;
  for (const auto& [name, value] : *lastParsed) {
    // Unsafe pairs are skipped one at a time and the rest still apply. An empty value removes the
    // header instead of setting it to empty.
    if (!safeHeader(name, value)) continue;
    if (value.empty()) {
      removeHeader(res, name);
    } else {
      res.Set(name, value);
    }
  }
}

// Log ids need no fresh entropy each: a per-thread generator seeded once from the system's.
std::string newLogID() {
  // Each thread seeds its own generator once, on first use, and never shares it. Each call yields
  // the UUID as 36 characters with hyphens.
  thread_local boost::uuids::random_generator_mt19937 gen;
  return boost::uuids::to_string(gen());
}

// The fields of a MockServer body; type errors are left in the reader.
MockServer readServer(web::BodyReader& b) {
  // Absent fields become empty text or 0. A server created without is_active therefore starts
  // inactive, and handleMockRequest answers its calls with 503.
  MockServer s;
  s.id = b.Text("id").value_or("");
  s.workspaceId = b.Text("workspace_id").value_or("");
  s.collectionId = b.Text("collection_id").value_or("");
  s.name = b.Text("name").value_or("");
  s.delayMs = b.Int("delay_ms").value_or(0);
  s.isActive = b.Int("is_active").value_or(0);
  s.createdAt = b.Int("created_at").value_or(0);
  s.updatedAt = b.Int("updated_at").value_or(0);
  return s;
}

// Same defaults as readServer. headers stays raw JSON text: upsertMockRoute checks it, and
// handleMockRequest parses it again when answering.
MockRoute readRoute(web::BodyReader& b) {
  MockRoute r;
  r.id = b.Text("id").value_or("");
  r.mockId = b.Text("mock_id").value_or("");
  r.method = b.Text("method").value_or("");
  r.path = b.Text("path").value_or("");
  r.statusCode = b.Int("status_code").value_or(0);
  r.headers = b.Text("headers").value_or("");
  r.body = b.Text("body").value_or("");
  r.delayMs = b.Int("delay_ms").value_or(0);
  r.createdAt = b.Int("created_at").value_or(0);
  r.updatedAt = b.Int("updated_at").value_or(0);
  return r;
}

// Formatted once at static initialization. The lower bound is the negated kMaxDelayMs.
const std::string kDelayRange = fmt::format("delay_ms must be a whole number of milliseconds from {} to {}",
                                            -mockserver::kMaxDelayMs, mockserver::kMaxDelayMs);

}  // namespace

Response Api::listMockServers(Request& req) {
  // A service failure becomes an ErrorResponse. Otherwise each server is turned into JSON by
  // mockserver::ToJson, giving an empty array when there are none.
  auto servers = mockSvc_->ListServers(QueryWorkspace(req));
  if (!servers) return ErrorResponse(servers.error());
  util::Json out = util::Json::array();
  for (const auto& s : *servers) out.push_back(mockserver::ToJson(s));
  return Response::Json(200, out);
}

Response Api::createMockServer(Request& req) {
  constexpr std::string_view prefix = "Invalid mock server payload: ";
  auto body = web::BodyReader::Parse(req.Body());
  if (!body) return ErrorResponse(body.error().Wrap(prefix));
  MockServer s = readServer(*body);
  // A body that does not parse and a field of the wrong type found by readServer both answer with
  // the same prefix before the cause.
  if (auto e = body->Error()) return ErrorResponse(e->Wrap(prefix));
  // A blank name is checked before the delay, so a body with both faults reports only the name.
  if (util::IsBlank(s.name)) return BadBody("Mock server name is required");
  if (!mockserver::SaneDelay(s.delayMs)) return BadBody(kDelayRange);
  // The same local-default fallback that BodyWorkspace applies.
  if (s.workspaceId.empty()) s.workspaceId = "local-default";
  if (auto st = mockSvc_->CreateServer(s); !st) return ErrorResponse(st.error());
  return Response::Json(201, mockserver::ToJson(s));
}

Response Api::updateMockServer(Request& req) {
  constexpr std::string_view prefix = "Invalid payload: ";
  auto body = web::BodyReader::Parse(req.Body());
  if (!body) return ErrorResponse(body.error().Wrap(prefix));
  MockServer s = readServer(*body);
  // Each field stays nullopt when its key is absent, so UpdateServer receives only the fields the
  // body sent.
  mockserver::ServerUpdate u{body->Text("name"), body->Text("collection_id"), body->Int("delay_ms"),
                             body->Int("is_active")};
  if (auto e = body->Error()) return ErrorResponse(e->Wrap(prefix));
  // The delay is range-checked only when the body sends one.
  if (u.delayMs && !mockserver::SaneDelay(*u.delayMs)) return BadBody(kDelayRange);
  // The id in the path replaces any id given in the body.
  s.id = req.Param("id");
  auto at = mockSvc_->UpdateServer(s.id, u);
  if (!at) return ErrorResponse(at.error());
  // The answer is built from the body fields plus the returned update time, not read back from
  // storage. Fields absent from the body therefore show as empty or 0 in it.
  s.updatedAt = *at;
  return Response::Json(200, mockserver::ToJson(s));
}

Response Api::deleteMockServer(Request& req) {
  std::string id = req.Param("id");
  if (auto st = mockSvc_->DeleteServer(id); !st) return ErrorResponse(st.error());
  return Response::Json(200, {{"status", "deleted"}, {"id", id}});
}

Response Api::listMockRoutes(Request& req) {
  auto routes = mockSvc_->ListRoutes(req.Param("id"));
  if (!routes) return ErrorResponse(routes.error());
  util::Json out = util::Json::array();
  for (const auto& r : *routes) out.push_back(mockserver::ToJson(r));
  return Response::Json(200, out);
}

Response Api::upsertMockRoute(Request& req) {
  constexpr std::string_view prefix = "Invalid mock route payload: ";
  auto body = web::BodyReader::Parse(req.Body());
  if (!body) return ErrorResponse(body.error().Wrap(prefix));
  MockRoute r = readRoute(*body);
  if (auto e = body->Error()) return ErrorResponse(e->Wrap(prefix));
  // The route always belongs to the mock named in the path, whatever mock_id the body gave.
  r.mockId = req.Param("id");
  if (util::IsBlank(r.method) || util::IsBlank(r.path)) return BadBody("Route method and path are required");
  if (!mockserver::SaneDelay(r.delayMs)) return BadBody(kDelayRange);
  // Headers that do not read would be stored and then dropped without a word on every call.
  if (!util::IsBlank(r.headers) && !parseRouteHeaders(r.headers)) {
    return BadBody("Route headers must be a JSON object of header names to text values");
  }
  if (auto st = mockSvc_->UpsertRoute(r); !st) return ErrorResponse(st.error());
  return Response::Json(200, mockserver::ToJson(r));
}

Response Api::deleteMockRoute(Request& req) {
  std::string routeID = req.Param("routeId");
  if (auto st = mockSvc_->DeleteRoute(routeID); !st) return ErrorResponse(st.error());
  return Response::Json(200, {{"status", "deleted"}, {"route_id", routeID}});
}

Response Api::generateMockRoutesFromCollection(Request& req) {
  auto body = web::BodyReader::Parse(req.Body());
  // A body that does not parse, a field of the wrong type and an empty collection_id all get this
  // same 400 message.
  if (!body) return BadBody("collection_id is required");
  std::string collectionID = body->Text("collection_id").value_or("");
  std::optional<std::string> workspace = body->Text("workspace_id");
  if (body->Error() || collectionID.empty()) return BadBody("collection_id is required");
  // The workspace falls back to local-default when absent or empty. The mock id comes from the
  // path, and the answer reports the count the service returns.
  auto made = mockSvc_->GenerateFromCollection(BodyWorkspace(workspace), collectionID, req.Param("id"));
  if (!made) return ErrorResponse(made.error());
  return Response::Json(200, {{"status", "generated"}, {"generated_count", *made}});
}

Response Api::getMockLogs(Request& req) {
  util::Json out = util::Json::array();
  // GetLogs returns a plain list rather than a result, so this handler has no error answer.
  for (const auto& l : mockSvc_->GetLogs(req.Param("id"))) out.push_back(mockserver::ToJson(l));
  return Response::Json(200, out);
}

Response Api::handleMockRequest(Request& req) {
  // Taken first so that durationMs in the log covers resolving, the delay and building the answer.
  auto arrived = std::chrono::steady_clock::now();
  const std::string id = req.Param("id");
  std::string path = req.Param("path");
  // A call to /mock/<id> with nothing after it is matched as the root path.
  if (path.empty()) path = "/";

  // The server and its route come from one copy, read at one moment.
  auto call = mockSvc_->Resolve(id, req.method, path);
  // None of the early answers here (404, 503, or 404 with a hint) is recorded in the call log.
  if (!call || !call->server) return Response::Json(404, {{"error", "Mock server not found"}, {"mock_id", id}});
  const MockServer& server = *call->server;
  // Only 0 counts as inactive; any other stored number lets the call through.
  if (server.isActive == 0) return Response::Json(503, {{"error", "Mock server is inactive"}, {"mock_id", id}});

  if (!call->route) {
    return Response::Json(404, {{"error", "No mock route matched"},
                                {"mock_id", id},
                                {"method", req.method},
                                {"path", path},
                                {"hint", "Configure a route matching this method & path in Mock Server settings."}});
  }
  const MockRoute& route = *call->route;

  // Waits on this connection's own thread only; other calls are served meanwhile.
  int64_t delay = mockserver::WaitedDelay(route.delayMs != 0 ? route.delayMs : server.delayMs);
  // A route delay of 0 means the server's delay is used: route 0 with server 250 gives 250, while
  // route 100 gives 100. Only a positive result from WaitedDelay waits at all.
  if (delay > 0) {
    switch (req.WaitForCaller(std::chrono::milliseconds(delay))) {
      case Request::Wait::Done:
        break;
      case Request::Wait::CallerGone:
        // Nobody reads the answer; the thread is free at once instead of at the delay's end.
        return Response::Empty(499);
      // When the wait cannot be taken, the call answers 503 rather than answering without its
      // delay.
      case Request::Wait::NoRoom:
        return Response::Json(503, {{"error", "Too many mock calls are waiting out a delay"}, {"mock_id", id}});
    }
  }

  Response res;
  // Only a sendable status uses the stored headers and body. Headers that do not parse or are
  // unsafe are dropped without an error.
  if (mockserver::SendableStatus(route.statusCode)) {
    res.status = static_cast<int>(route.statusCode);
    applyRouteHeaders(res, route.headers);
    res.body = route.body;
  } else {
    // Saved before statuses were checked, or written to the file by hand.
    res = Response::Json(
        500, {{"error", fmt::format("Mock route status {} cannot be sent", route.statusCode)}, {"mock_id", id}});
  }
  // Set after the route's headers, so the marker always ends up "true". Content-Type is filled in
  // only when neither the route nor the error answer set one.
  res.Set("X-Ombrix-Mock", "true");
  if (!res.Get("Content-Type")) res.Set("Content-Type", "text/plain; charset=utf-8");

  mockserver::MockCallLog entry;
  entry.id = newLogID();
  entry.mockId = id;
  entry.method = req.method;
  entry.path = path;
  // Logs the status actually sent, so a route whose status is refused is logged as 500.
  entry.statusCode = res.status;
  // steady_clock is unaffected by wall-clock changes, and the duration includes the delay waited.
  // The timestamp uses wall time separately.
  entry.durationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - arrived).count();
  entry.clientIp = req.ClientIP();
  entry.timestamp = util::NowMillis();
  // Only calls that reached a route and finished their wait get here; the 499 and 503 wait answers
  // return before this.
  mockSvc_->RecordCall(std::move(entry));
  return res;
}

}  // namespace ombrix::httpapi
