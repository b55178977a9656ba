#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sqlite/local_db.hpp"

namespace ombrix::sqlite {

struct WorkspaceRecord {
  std::string id, name;
  std::optional<std::string> description;
  std::string type, ownerId;
  int64_t createdAt = 0, updatedAt = 0;
};

class WorkspaceStore {
 public:
  explicit WorkspaceStore(std::shared_ptr<LocalDB> db) : db_(std::move(db)) {}

  // Live workspaces, oldest first; unreadable rows are left out.
  Result<std::vector<WorkspaceRecord>> List();

 private:
  std::shared_ptr<LocalDB> db_;
};

}  // namespace ombrix::sqlite
