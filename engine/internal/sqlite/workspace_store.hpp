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
  std::string type, owner_id;
  int64_t created_at = 0, updated_at = 0;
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
