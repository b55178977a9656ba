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

constexpr const char* kHistoryColumns =
    "SELECT id, workspace_id, request_id, name, method, url, headers, params, body_type, body, auth, "
    "pre_request_script, test_script, status_code, duration_ms, response_size_bytes, response_headers, "
    "response_body, executed_at FROM request_history ";

}  // namespace

Response Router::listHistory(Request& req) {
  const std::string ws = QueryWorkspace(req);
  const std::string search(util::Trim(req.Query("search").value_or("")));
  const int64_t limit = historyLimit(req.Query("limit"));
  std::string sql = kHistoryColumns;
  sqlite::Params params;
  if (search.empty()) {
    sql += "WHERE workspace_id = ? ORDER BY executed_at DESC LIMIT ?";
    params = {ws, limit};
  } else {
    std::string pattern = "%" + search + "%";
    sql +=
        "WHERE workspace_id = ? AND (url LIKE ? OR method LIKE ? OR name LIKE ?) "
        "ORDER BY executed_at DESC LIMIT ?";
    params = {ws, pattern, pattern, pattern, limit};
  }
  // Rows go from the statement straight into the answer: a Json tree of a few hundred rows with
  // their bodies cost many times the query itself.
  std::string body;
  util::JsonWriter w(body);
  w.BeginArray();
  int64_t written = 0;
  auto st = db->QueryEach(sql, params, [&](const sqlite::RowView& row) {
    const auto mark = w.Here();
    RowWriter r(row, w);
    w.BeginObject();
    w.Key("auth"), r.OptText(10);
    w.Key("body"), r.OptText(9);
    w.Key("body_type"), r.OptText(8);
    w.Key("duration_ms"), r.Int(14);
    w.Key("executed_at"), r.Int(18);
    w.Key("headers"), r.OptText(6);
    w.Key("id"), r.Text(0);
    w.Key("method"), r.Text(4);
    w.Key("name"), r.OptText(3);
    w.Key("params"), r.OptText(7);
    w.Key("pre_request_script"), r.OptText(11);
    w.Key("request_id"), r.OptText(2);
    w.Key("response_body"), r.OptText(17);
    w.Key("response_headers"), r.OptText(16);
    w.Key("response_size_bytes"), r.Int(15);
    w.Key("status_code"), r.Int(13);
    w.Key("test_script"), r.OptText(12);
    w.Key("url"), r.Text(5);
    w.Key("workspace_id"), r.Text(1);
    w.EndObject();
    if (!r.Ok()) {
      w.Rewind(mark);
      return;
    }
    // Rows are alike in size: make room for the rest at once instead of growing step by step.
    if (++written == 1) body.reserve(std::min<size_t>(body.size() * static_cast<size_t>(limit) * 5 / 4, 64u << 20));
  });
  if (!st) return ErrorResponse(st.error());
  w.EndArray();
  return Response::JsonText(200, std::move(body));
}

Response Router::deleteHistoryItem(Request& req) {
  const std::string id = req.Param("id");
  auto r = db->Exec("DELETE FROM request_history WHERE id = ?", {id});
  if (!r) return ErrorResponse(r.error());
  return Response::Json(200, {{"id", id}, {"status", "deleted"}});
}

Response Router::clearHistory(Request& req) {
  const std::string ws = QueryWorkspace(req);
  auto r = db->Exec("DELETE FROM request_history WHERE workspace_id = ?", {ws});
  if (!r) return ErrorResponse(r.error());
  return Response::Json(200, {{"status", "cleared"}, {"workspace_id", ws}});
}

}  // namespace ombrix::httpapi
