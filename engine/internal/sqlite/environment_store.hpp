#pragma once
#include <memory>
#include <string>
#include <vector>

#include "sqlite/local_db.hpp"

namespace ombrix::sqlite {

struct EnvironmentRecord {
  std::string id, workspaceId, name, variables;
  int64_t isActive = 0;
  int64_t createdAt = 0, updatedAt = 0;
};

class EnvironmentStore {
 public:
  explicit EnvironmentStore(std::shared_ptr<LocalDB> db) : db_(std::move(db)) {}

  // A workspace's live environments by name, capitals before small letters.
  Result<std::vector<EnvironmentRecord>> List(const std::string& workspace);
  // Inserts, or updates name, variables, activity and time of an existing id (its workspace stays).
  Status Upsert(const EnvironmentRecord& env, int64_t now);
  Status Delete(const std::string& id, int64_t now);
  // The one active environment of the workspace, in one transaction: a failure never leaves two
  // active ones, or none.
  Status Activate(const std::string& id, const std::string& workspace, int64_t now);

 private:
  std::shared_ptr<LocalDB> db_;
};

}  // namespace ombrix::sqlite
