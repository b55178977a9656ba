#pragma once
#include <memory>
#include <shared_mutex>
#include <string>

#include "sqlite/local_db.hpp"

namespace ombrix::syncer {

// The sync configuration, kept in memory only; mode "local" turns sync and the relay off.
struct Config {
  std::string mode = "local";
  std::string server_url;
  std::string auth_token;
  std::string workspace_id;
};

class Syncer {
 public:
  Syncer(std::shared_ptr<sqlite::LocalDB> db, Config initial) : db_(std::move(db)), config_(std::move(initial)) {}

  // A copy taken under the read lock.
  Config GetConfig() const {
    std::shared_lock lock(mu_);
    return config_;
  }

 private:
  std::shared_ptr<sqlite::LocalDB> db_;
  mutable std::shared_mutex mu_;
  Config config_;
};

}  // namespace ombrix::syncer
