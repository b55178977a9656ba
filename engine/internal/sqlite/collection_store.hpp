#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sqlite/local_db.hpp"

namespace ombrix::sqlite {

struct CollectionRecord {
  std::string id, workspaceId;
  std::optional<std::string> parentId;
  std::string name;
  std::optional<std::string> description;
  int64_t sortOrder = 0;
  bool isFavorite = false;
  std::string createdBy, visibility;
  int64_t createdAt = 0, updatedAt = 0;
};

struct CollectionMember {
  std::string userId, role;
  int64_t createdAt = 0;
};

struct CollectionAccess {
  std::string visibility, createdBy;
  std::vector<CollectionMember> members;
};

class CollectionStore {
 public:
  explicit CollectionStore(std::shared_ptr<LocalDB> db) : db_(std::move(db)) {}

  // A workspace's live folders in their order. A user other than the local one sees the team
  // folders, their own and those they are a member of.
  Result<std::vector<CollectionRecord>> List(const std::string& workspace, const std::string& user);
  Status Create(const CollectionRecord& c);
  // Changes the name, the description or both, and answers both as now stored (nullopt when the
  // folder does not exist).
  struct Naming {
    std::string name;
    std::optional<std::string> description;
  };
  Result<std::optional<Naming>> Update(const std::string& id, const std::optional<std::string>& name,
                                       const std::optional<std::string>& description, int64_t now);
  // Flips the mark and answers the mark now stored (false when the folder does not exist).
  Result<bool> ToggleFavorite(const std::string& id, int64_t now);
  // Visibility, creator and members read in one read transaction, so the members belong to the
  // visibility answered even while an update runs; nullopt for a missing or deleted folder.
  Result<std::optional<CollectionAccess>> Access(const std::string& id);
  // Replaces visibility and members in one transaction; false when the folder does not exist.
  // Members count only for "restricted"; a repeated user keeps its first entry.
  Result<bool> SetAccess(const std::string& id, const std::string& visibility,
                         const std::vector<CollectionMember>& members, int64_t now);
  // Marks the folder, its sub-folders and all their requests deleted, in one transaction.
  Status DeleteTree(const std::string& id, int64_t now);
  // Copies the folder with everything in it under copyId, in one transaction; answers the copy,
  // or nullopt when the source is missing or deleted.
  Result<std::optional<CollectionRecord>> Clone(const std::string& id, const std::string& copyId, int64_t now);

 private:
  std::shared_ptr<LocalDB> db_;
};

}  // namespace ombrix::sqlite
