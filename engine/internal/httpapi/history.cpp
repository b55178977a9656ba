#include <algorithm>
#include <charconv>

#include "httpapi/router.hpp"
#include "httpapi/rows.hpp"
#include "util/text.hpp"

namespace ombrix::httpapi {

using util::Json;

namespace {

// A decimal whole number from 1 to 500; anything else gives 100.
int64_t historyLimit(const std::optional<std::string>& raw) {
  if (!raw || raw->empty()) return 100;
  std::string_view s = *raw;
  if (s.front() == '+') s.remove_prefix(1);
  int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return 100;
  if (n < 1 || n > 500) return 100;
  return n;
}

// The runner keeps this much of a body in a history row and appends its marker when it cut.
constexpr size_t kSnapshotBytes = 262144;
constexpr std::string_view kRequestCut = "\n...[Request truncated for history snapshot]";
constexpr std::string_view kResponseCut = "\n...[Response truncated for history snapshot]";

// Whether a stored body is a cut snapshot: exactly the kept bytes followed by the marker.
bool cutSnapshot(const sqlite::RowView& row, int i, std::string_view marker) {
  if (row.TypeOf(i) != sqlite::RowView::Type::Text) return false;
  std::string_view s = row.TextView(i);
  return s.size() == kSnapshotBytes + marker.size() && s.ends_with(marker);
}

}  // namespace

Response Api::listHistory(Request& req) {
  sqlite::HistoryQuery query{QueryWorkspace(req), std::string(util::Trim(req.Query("search").value_or(""))),
                             historyLimit(req.Query("limit"))};
  // A list without the large texts, and one row read in full when it is opened.
  query.id = req.Query("id");
  if (query.id) query.limit = 1;
  query.summary = req.Query("summary") == "true";
  const bool full = !query.summary;
  // Rows go from the statement straight into the answer: a Json tree of a few hundred rows with
  // their bodies cost many times the query itself.
  std::string body;
  util::JsonWriter w(body);
  w.BeginArray();
  int64_t written = 0;
  auto st = history_.Each(query, [&](const sqlite::RowView& row, const sqlite::HistoryColumns& c) {
    const auto mark = w.Here();
    RowWriter r(row, w);
    w.BeginObject();
    w.Key("auth"), r.OptText(c.auth);
    if (full) w.Key("body"), r.OptText(c.body);
    // Present only for a cut body, so other rows read as before.
    if (full && cutSnapshot(row, c.body, kRequestCut)) w.Key("body_truncated"), w.Bool(true);
    w.Key("body_type"), r.OptText(c.bodyType);
    w.Key("duration_ms"), r.Int(c.durationMs);
    w.Key("executed_at"), r.Int(c.executedAt);
    w.Key("headers"), r.OptText(c.headers);
    w.Key("id"), r.Text(c.id);
    w.Key("method"), r.Text(c.method);
    w.Key("name"), r.OptText(c.name);
    w.Key("params"), r.OptText(c.params);
    if (full) w.Key("pre_request_script"), r.OptText(c.preRequestScript);
    w.Key("request_id"), r.OptText(c.requestId);
    if (full) w.Key("response_body"), r.OptText(c.responseBody);
    if (full && cutSnapshot(row, c.responseBody, kResponseCut)) w.Key("response_body_truncated"), w.Bool(true);
    if (full) w.Key("response_headers"), r.OptText(c.responseHeaders);
    w.Key("response_size_bytes"), r.Int(c.responseSizeBytes);
    w.Key("status_code"), r.Int(c.statusCode);
    if (full) w.Key("test_script"), r.OptText(c.testScript);
    w.Key("url"), r.Text(c.url);
    w.Key("workspace_id"), r.Text(c.workspaceId);
    w.EndObject();
    if (!r.Ok()) {
      w.Rewind(mark);
      return;
    }
    // Rows are alike in size: make room for the rest at once instead of growing step by step.
    if (++written == 1) {
      body.reserve(std::min<size_t>(body.size() * static_cast<size_t>(query.limit) * 5 / 4, 64u << 20));
    }
  });
  if (!st) return ErrorResponse(st.error());
  w.EndArray();
  return Response::JsonText(200, std::move(body));
}

Response Api::deleteHistoryItem(Request& req) {
  const std::string id = req.Param("id");
  if (auto st = history_.Delete(id); !st) return ErrorResponse(st.error());
  return Response::Json(200, {{"id", id}, {"status", "deleted"}});
}

Response Api::clearHistory(Request& req) {
  const std::string ws = QueryWorkspace(req);
  if (auto st = history_.Clear(ws); !st) return ErrorResponse(st.error());
  return Response::Json(200, {{"status", "cleared"}, {"workspace_id", ws}});
}

}  // namespace ombrix::httpapi
