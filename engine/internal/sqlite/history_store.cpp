#include "sqlite/history_store.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>

#include <algorithm>

namespace ombrix::sqlite {

namespace {

// SQLite's compiled-in bound on a LIKE pattern's bytes (SQLITE_MAX_LIKE_PATTERN_LENGTH).
constexpr size_t kMaxLikePattern = 50'000;

constexpr const char* kHistoryColumns =
    "SELECT id, workspace_id, request_id, name, method, url, headers, params, body_type, body, auth, "
    "pre_request_script, test_script, status_code, duration_ms, response_size_bytes, response_headers, "
    "response_body, executed_at FROM request_history ";
// The same without the large texts, which are then not even read from the file.
constexpr const char* kHistorySummaryColumns =
    "SELECT id, workspace_id, request_id, name, method, url, headers, params, body_type, auth, "
    "status_code, duration_ms, response_size_bytes, executed_at FROM request_history ";

// The search index answers a LIKE from its trigrams only when the pattern has a run of three
// characters between its wildcards; a shorter text is looked for row by row, as before.
bool indexable(std::string_view text) {
  size_t run = 0;
  for (unsigned char c : text) {
    if (c == '%' || c == '_') {
      run = 0;
      continue;
    }
    if ((c & 0xC0) != 0x80 && ++run >= 3) return true;  // counts characters, not bytes
  }
  return false;
}

// Rows of the search index whose URL, method or name holds the pattern, and the newest rows that
// the index does not hold yet; each candidate is checked again with the LIKE of the table itself,
// which keeps its meaning exactly (the index folds more than ASCII letters).
constexpr const char* kSearchCandidates =
    "FROM (SELECT rowid AS r FROM request_history_search WHERE url LIKE ?2 "
    "UNION SELECT rowid FROM request_history_search WHERE method LIKE ?2 "
    "UNION SELECT rowid FROM request_history_search WHERE name LIKE ?2 "
    "UNION SELECT rowid FROM request_history WHERE rowid > (SELECT indexed_upto FROM request_history_search_state)) "
    "AS found CROSS JOIN request_history ON request_history.rowid = found.r ";

// Rows past the index beyond which a search walks the table instead (the index is being built).
constexpr int64_t kMostUnindexed = 5000;

}  // namespace

// The index pays off when the text is rare: a common one is found at once by walking the rows
// newest first, while reading all its candidates from the index and sorting them takes long.
// The walk is tried for a bounded amount of work (counted in SQLite's steps, not in time, so the
// choice is the same on a busy machine): when it finds the page (or the end) within it, it is
// the way; otherwise the index is.
bool HistoryStore::fewMatches(const std::string& workspace, const std::string& pattern, int64_t limit) {
  auto conn = db_->Acquire();
  if (!conn) return false;
  sqlite3* h = conn->Handle();
  // Rows another program wrote stand past the index's mark: the writer adds them after the next
  // pause, and the index helps only once it holds (nearly) every row.
  auto behind = conn->QueryRow(
      "SELECT COUNT(*) FROM (SELECT 1 FROM request_history WHERE rowid > (SELECT indexed_upto FROM "
      "request_history_search_state) LIMIT ?)",
      {kMostUnindexed + 1});
  if (!behind || !*behind) return false;
  if ((**behind).Int(0) > 0) writer_->IndexSoon();
  if ((**behind).Int(0) > kMostUnindexed) return false;
  // 300,000 steps: about 25,000 rows, 5 to 15 ms of walking on a desktop machine.
  struct Budget {
    int left = 300;
  } b;
  sqlite3_progress_handler(
      h, 1000, [](void* p) { return --static_cast<Budget*>(p)->left < 0 ? 1 : 0; }, &b);
  auto found = conn->QueryRow(
      "SELECT COUNT(*) FROM (SELECT 1 FROM request_history WHERE workspace_id = ?1 AND (url LIKE ?2 OR method LIKE ?2 "
      "OR name LIKE ?2) ORDER BY executed_at DESC LIMIT ?3)",
      {workspace, pattern, limit});
  sqlite3_progress_handler(h, 0, nullptr, nullptr);
  return b.left < 0 || !found;
}

namespace {

HistoryColumns findColumns(const RowView& row) {
  return HistoryColumns{
      row.Find("id"),
      row.Find("workspace_id"),
      row.Find("request_id"),
      row.Find("name"),
      row.Find("method"),
      row.Find("url"),
      row.Find("headers"),
      row.Find("params"),
      row.Find("body_type"),
      row.Find("body"),
      row.Find("auth"),
      row.Find("pre_request_script"),
      row.Find("test_script"),
      row.Find("status_code"),
      row.Find("duration_ms"),
      row.Find("response_size_bytes"),
      row.Find("response_headers"),
      row.Find("response_body"),
      row.Find("executed_at"),
  };
}

}  // namespace

Status HistoryStore::Each(const HistoryQuery& q, const HistoryRowFn& fn) {
  std::string sql = q.summary ? kHistorySummaryColumns : kHistoryColumns;
  Params params;
  if (q.id) {
    sql += "WHERE workspace_id = ? AND id = ?";
    params = {q.workspace, *q.id};
  } else if (q.search.empty()) {
    sql += "WHERE workspace_id = ? ORDER BY executed_at DESC LIMIT ?";
    params = {q.workspace, q.limit};
  } else {
    std::string pattern = "%" + q.search + "%";
    // SQLite refuses a longer LIKE pattern ("LIKE or GLOB pattern too complex"): that is the
    // caller's text, not a fault of the store.
    if (pattern.size() > kMaxLikePattern) {
      return util::Fail(fmt::format("search text too long: at most {} bytes", kMaxLikePattern - 2),
                        util::ErrorKind::BadInput);
    }
    // A very long text makes a long trigram query: such a text is rare and its scan is no slower.
    if (q.search.size() <= 256 && indexable(q.search) && db_->HasHistorySearch() &&
        fewMatches(q.workspace, pattern, q.limit)) {
      sql.replace(sql.find("FROM request_history "), std::string_view("FROM request_history ").size(),
                  kSearchCandidates);
      sql +=
          "WHERE workspace_id = ?1 AND (url LIKE ?2 OR method LIKE ?2 OR name LIKE ?2) "
          "ORDER BY executed_at DESC LIMIT ?3";
      params = {q.workspace, pattern, q.limit};
    } else {
      sql +=
          "WHERE workspace_id = ? AND (url LIKE ? OR method LIKE ? OR name LIKE ?) "
          "ORDER BY executed_at DESC LIMIT ?";
      params = {q.workspace, pattern, pattern, pattern, q.limit};
    }
  }
  std::optional<HistoryColumns> cols;
  auto st = db_->QueryEach(sql, params, [&](const RowView& row) {
    if (!cols) cols = findColumns(row);
    fn(row, *cols);
  });
  if (!st) return std::unexpected(st.error().In("list history"));
  return {};
}

Status HistoryStore::Delete(const std::string& id) {
  auto r = db_->Exec("DELETE FROM request_history WHERE id = ?", {id});
  if (!r) return std::unexpected(r.error().In("delete history entry"));
  return {};
}

Status HistoryStore::Clear(const std::string& workspace) {
  auto r = writer_->Clear(workspace);
  if (!r) return std::unexpected(r.error().In("clear history"));
  return {};
}

}  // namespace ombrix::sqlite
