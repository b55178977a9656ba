#include "sqlite/history_store.hpp"

#include <sqlite3.h>

namespace ombrix::sqlite {

namespace {

constexpr const char* kHistoryColumns =
    "SELECT id, workspace_id, request_id, name, method, url, headers, params, body_type, body, auth, "
    "pre_request_script, test_script, status_code, duration_ms, response_size_bytes, response_headers, "
    "response_body, executed_at FROM request_history ";

HistoryColumns findColumns(const RowView& row) {
  return HistoryColumns{
      row.Find("id"),          row.Find("workspace_id"),        row.Find("request_id"),
      row.Find("name"),        row.Find("method"),              row.Find("url"),
      row.Find("headers"),     row.Find("params"),              row.Find("body_type"),
      row.Find("body"),        row.Find("auth"),                row.Find("pre_request_script"),
      row.Find("test_script"), row.Find("status_code"),         row.Find("duration_ms"),
      row.Find("response_size_bytes"), row.Find("response_headers"), row.Find("response_body"),
      row.Find("executed_at"),
  };
}

}  // namespace

HistoryStore::~HistoryStore() {
  std::lock_guard lock(writerMu_);
  closeWriter();
}

Status HistoryStore::Each(const HistoryQuery& q, const HistoryRowFn& fn) {
  std::string sql = kHistoryColumns;
  Params params;
  if (q.search.empty()) {
    sql += "WHERE workspace_id = ? ORDER BY executed_at DESC LIMIT ?";
    params = {q.workspace, q.limit};
  } else {
    std::string pattern = "%" + q.search + "%";
    sql +=
        "WHERE workspace_id = ? AND (url LIKE ? OR method LIKE ? OR name LIKE ?) "
        "ORDER BY executed_at DESC LIMIT ?";
    params = {q.workspace, pattern, pattern, pattern, q.limit};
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
  auto r = db_->Exec("DELETE FROM request_history WHERE workspace_id = ?", {workspace});
  if (!r) return std::unexpected(r.error().In("clear history"));
  return {};
}

void HistoryStore::closeWriter() {
  if (insert_) sqlite3_finalize(insert_);
  insert_ = nullptr;
  writerConn_.reset();
}

Status HistoryStore::openWriter() {
  if (insert_) return {};
  auto conn = db_->Acquire();
  if (!conn) return std::unexpected(conn.error());
  writerConn_.emplace(std::move(*conn));
  // Committed (and visible) before the send is answered, but without waiting for the disk: in
  // WAL mode an OS crash can lose the last rows, never corrupt the file, and an fsync per send
  // would cost more than the send itself. Only this connection is set so.
  (void)writerConn_->Exec("PRAGMA synchronous=NORMAL");
  static constexpr char kInsert[] =
      "INSERT INTO request_history (id, workspace_id, request_id, name, method, url, headers, params, body_type, "
      "body, auth, pre_request_script, test_script, status_code, duration_ms, response_size_bytes, "
      "response_headers, response_body, executed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  if (sqlite3_prepare_v3(writerConn_->Handle(), kInsert, -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr) !=
      SQLITE_OK) {
    std::string why = sqlite3_errmsg(writerConn_->Handle());
    closeWriter();
    return util::Fail(util::MakeError(why, util::ErrorKind::Storage).In("prepare history insert"));
  }
  return {};
}

Status HistoryStore::Append(const HistoryEntry& e) {
  std::lock_guard lock(writerMu_);
  if (auto st = openWriter(); !st) return std::unexpected(st.error().In("append history"));
  sqlite3_stmt* st = insert_;
  int i = 1;
  for (const std::string* t : {&e.id, &e.workspaceId, &e.requestId, &e.name, &e.method, &e.url, &e.headers,
                               &e.params, &e.bodyType, &e.body, &e.auth, &e.preRequestScript, &e.testScript}) {
    sqlite3_bind_text64(st, i++, t->data(), t->size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  for (int64_t n : {e.statusCode, e.durationMs, e.responseSizeBytes}) sqlite3_bind_int64(st, i++, n);
  sqlite3_bind_text64(st, i++, e.responseHeaders.data(), e.responseHeaders.size(), SQLITE_STATIC, SQLITE_UTF8);
  sqlite3_bind_text64(st, i++, e.responseBody.data(), e.responseBody.size(), SQLITE_STATIC, SQLITE_UTF8);
  sqlite3_bind_int64(st, i++, e.executedAt);
  int rc = sqlite3_step(st);
  std::string why = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(writerConn_->Handle());
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  if (rc == SQLITE_DONE) return {};
  // A broken connection is dropped; the next row opens a fresh one.
  if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) closeWriter();
  return util::Fail(util::MakeError(why, util::ErrorKind::Storage).In("append history"));
}

}  // namespace ombrix::sqlite
