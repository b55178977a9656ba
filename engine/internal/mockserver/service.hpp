#pragma once
#include <memory>

#include "sqlite/local_db.hpp"

namespace ombrix::mockserver {

// Mock servers, their routes and the in-memory call logs.
class Service {
 public:
  explicit Service(std::shared_ptr<sqlite::LocalDB> db) : db_(std::move(db)) {}

 private:
  std::shared_ptr<sqlite::LocalDB> db_;
};

}  // namespace ombrix::mockserver
