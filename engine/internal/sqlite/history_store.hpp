#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sqlite/history_writer.hpp"
#include "sqlite/local_db.hpp"

namespace ombrix::sqlite {

// One sent request and what came back, as the history keeps it.
struct HistoryEntry {
  std::string id, workspaceId, requestId, name, method, url, headers, params, bodyType, body, auth, preRequestScript,
      testScript;
  int64_t statusCode = 0, durationMs = 0, responseSizeBytes = 0;
  std::string responseHeaders, responseBody;
  int64_t executedAt = 0;
};

struct HistoryQuery {
  std::string workspace;
  std::string search;  // matched inside url, method and name; empty for all
  int64_t limit = 100;
  std::optional<std::string> id = std::nullopt;  // set: only the row with this id (search and limit unused)
  bool summary = false;                          // leave out the bodies, the scripts and the answer's headers
};

// Where each column of a listed row stands, found by name once per list; -1 for a column a
// summary does not read.
struct HistoryColumns {
  int id, workspaceId, requestId, name, method, url, headers, params, bodyType, body, auth, preRequestScript,
      testScript, statusCode, durationMs, responseSizeBytes, responseHeaders, responseBody, executedAt;
};

using HistoryRowFn = std::function<void(const RowView&, const HistoryColumns&)>;

class HistoryStore {
 public:
  explicit HistoryStore(std::shared_ptr<LocalDB> db, HistoryWriterOptions writer = {})
      : db_(db), writer_(HistoryWriter::For(db, writer)) {}
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Newest first, each row handed over in place: a list of a few hundred rows with their bodies
  // is written straight into the answer instead of being copied first.
  Status Each(const HistoryQuery& q, const HistoryRowFn& fn);
  Status Delete(const std::string& id);
  // In batches between the sends, which never wait behind the whole clear.
  Status Clear(const std::string& workspace);

  // Adds a row through the one history writer and returns once it is committed, or with the
  // reason it could not be; safe for concurrent calls.
  Status Append(const HistoryEntry& e) { return writer_->Append(e); }
  // Returns once the search index holds every row committed before the call.
  Status IndexNow() { return writer_->IndexNow(); }

 private:
  bool fewMatches(const std::string& workspace, const std::string& pattern, int64_t limit);
  std::shared_ptr<LocalDB> db_;
  std::shared_ptr<HistoryWriter> writer_;  // shared by every store of the file
};

}  // namespace ombrix::sqlite
