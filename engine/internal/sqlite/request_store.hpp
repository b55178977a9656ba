#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sqlite/local_db.hpp"

namespace ombrix::sqlite {

struct RequestRecord {
  std::string id, workspaceId;
  std::optional<std::string> collectionId;
  std::string name, method;
  std::string url, headers, params, bodyType, body, auth, preRequestScript, testScript, settings;
  bool isFavorite = false;
  int64_t sortOrder = 0, createdAt = 0, updatedAt = 0;
};

// The saved texts of a request by column name, in the order the API lists them.
inline constexpr std::pair<const char*, std::string RequestRecord::*> kRequestTexts[] = {
    {"url", &RequestRecord::url},
    {"headers", &RequestRecord::headers},
    {"params", &RequestRecord::params},
    {"body_type", &RequestRecord::bodyType},
    {"body", &RequestRecord::body},
    {"auth", &RequestRecord::auth},
    {"pre_request_script", &RequestRecord::preRequestScript},
    {"test_script", &RequestRecord::testScript},
    {"settings", &RequestRecord::settings},
};

struct RequestQuery {
  std::string workspace;
  std::optional<std::string> id;  // set: only the live request with this id
  bool summary = false;           // leave out the body and the scripts
};

// Where each column of a listed row stands, found by name once per list; -1 for a column a
// summary does not read.
struct RequestColumns {
  int id, workspaceId, collectionId, name, method, url, headers, params, bodyType, body, auth, preRequestScript,
      testScript, settings, isFavorite, sortOrder, createdAt, updatedAt;
};

using RequestRowFn = std::function<void(const RowView&, const RequestColumns&)>;

class RequestStore {
 public:
  explicit RequestStore(std::shared_ptr<LocalDB> db) : db_(std::move(db)) {}

  // A workspace's live requests in their order; unreadable rows are left out.
  Result<std::vector<RequestRecord>> List(const std::string& workspace);
  // The same rows, each handed over in place for the list to be written as it is read.
  Status Each(const RequestQuery& q, const RequestRowFn& fn);
  // Inserts, or updates an existing id; its favourite mark and collection change only when asked.
  // Takes the record: its texts go to the statement without a copy (a body can be hundreds of MiB).
  Status Upsert(RequestRecord r, bool setFavorite, bool setCollection, int64_t now);
  Status Rename(const std::string& id, const std::string& name, int64_t now);
  // Flips the mark and answers the mark now stored (false when the request does not exist).
  Result<bool> ToggleFavorite(const std::string& id, int64_t now);
  Status Delete(const std::string& id, int64_t now);
  // A copy named "<name> (Copy)" under copyId; nullopt when the source is missing or deleted.
  Result<std::optional<RequestRecord>> Clone(const std::string& id, const std::string& copyId, int64_t now);

 private:
  std::shared_ptr<LocalDB> db_;
};

}  // namespace ombrix::sqlite
