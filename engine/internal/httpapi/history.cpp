#include <boost/algorithm/string/trim.hpp>
#include <charconv>

#include "httpapi/router.hpp"
#include "httpapi/rows.hpp"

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
  std::string search = req.Query("search").value_or("");
  boost::algorithm::trim(search);
  const int64_t limit = historyLimit(req.Query("limit"));
  util::Result<std::vector<sqlite::Row>> rows;
  if (search.empty()) {
    rows = db->Query(std::string(kHistoryColumns) + "WHERE workspace_id = ? ORDER BY executed_at DESC LIMIT ?",
                     {ws, limit});
  } else {
    std::string pattern = "%" + search + "%";
    rows = db->Query(std::string(kHistoryColumns) +
                         "WHERE workspace_id = ? AND (url LIKE ? OR method LIKE ? OR name LIKE ?) "
                         "ORDER BY executed_at DESC LIMIT ?",
                     {ws, pattern, pattern, pattern, limit});
  }
  if (!rows) return StorageError(rows.error());
  Json out = Json::array();
  for (const auto& row : *rows) {
    RowReader r(row);
    Json j;
    j["id"] = r.Text();
    j["workspace_id"] = r.Text();
    j["request_id"] = util::OrNull(r.OptText());
    j["name"] = util::OrNull(r.OptText());
    j["method"] = r.Text();
    j["url"] = r.Text();
    for (const char* f : {"headers", "params", "body_type", "body", "auth", "pre_request_script", "test_script"}) {
      j[f] = util::OrNull(r.OptText());
    }
    j["status_code"] = r.Int();
    j["duration_ms"] = r.Int();
    j["response_size_bytes"] = r.Int();
    j["response_headers"] = util::OrNull(r.OptText());
    j["response_body"] = util::OrNull(r.OptText());
    j["executed_at"] = r.Int();
    if (r.Ok()) out.push_back(std::move(j));
  }
  return Response::Json(200, out);
}

Response Router::deleteHistoryItem(Request& req) {
  const std::string id = req.Param("id");
  auto r = db->Exec("DELETE FROM request_history WHERE id = ?", {id});
  if (!r) return StorageError(r.error());
  return Response::Json(200, {{"id", id}, {"status", "deleted"}});
}

Response Router::clearHistory(Request& req) {
  const std::string ws = QueryWorkspace(req);
  auto r = db->Exec("DELETE FROM request_history WHERE workspace_id = ?", {ws});
  if (!r) return StorageError(r.error());
  return Response::Json(200, {{"status", "cleared"}, {"workspace_id", ws}});
}

}  // namespace ombrix::httpapi
