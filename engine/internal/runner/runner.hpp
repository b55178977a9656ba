#pragma once
#include <memory>

#include "sqlite/local_db.hpp"

namespace ombrix::runner {

// Executes one request for the page and records it in the history.
class Runner {
 public:
  explicit Runner(std::shared_ptr<sqlite::LocalDB> db) : db_(std::move(db)) {}

 private:
  std::shared_ptr<sqlite::LocalDB> db_;
};

inline std::shared_ptr<Runner> NewRunner(std::shared_ptr<sqlite::LocalDB> db) {
  return std::make_shared<Runner>(std::move(db));
}

}  // namespace ombrix::runner
