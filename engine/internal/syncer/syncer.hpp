#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite/local_db.hpp"
#include "syncer/config.hpp"
#include "syncer/remote_client.hpp"
#include "util/json.hpp"

namespace ombrix::syncer {

// One change the remote server refused, kept exactly as its 409 answer gave it.
struct Conflict {
  std::string kind;
  std::string id;
  std::string name;
  int64_t baseVersion = 0;
  int64_t serverVersion = 0;
};
util::Json ConflictJson(const Conflict& c);
util::Json ConflictsJson(const std::vector<Conflict>& list);

// A push the server refused with 409. `conflicts` is nullopt when its answer held no readable list.
struct ConflictError {
  std::optional<std::vector<Conflict>> conflicts;
  std::string Text() const;
};

// A push the server refused fails with kind Conflict and its ConflictError as the payload, which
// wrapping keeps, so callers recognise it by FindConflict, never by the text.
util::Error ConflictFailure(ConflictError conflict);
const ConflictError* FindConflict(const util::Error& err);

using SyncStatus = util::Status;

// The version the server now holds for one record, from an accepted push.
struct ServerVersion {
  std::string kind;
  std::string id;
  int64_t version = 0;
};

// Holds the sync configuration the page sends, runs push-then-pull against the remote team
// server, keeps and settles its conflicts, and probes for remote changes.
class Syncer {
 public:
  Syncer(std::shared_ptr<sqlite::LocalDB> db, Config initial);

  void SetConfig(std::string mode, std::string serverURL, std::string token, std::string workspaceID);
  // A copy taken under the read lock.
  Config GetConfig() const;
  // A copy of the stored conflicts; empty (never absent) when there are none.
  std::vector<Conflict> GetConflicts() const;

  SyncStatus SyncNow();
  SyncStatus Resolve(const std::string& strategy);
  util::Result<bool> HasRemoteUpdates();

 private:
  // Sync is off for mode "local" or a missing server or workspace; the token is not looked at.
  static bool gated(const Config& c);

  // These run with mu_ held for writing by their caller.
  SyncStatus pushChanges();
  // The push body of every row changed since the last sync; nullopt when nothing changed.
  util::Result<std::optional<util::Json>> collectChanges();
  void applyServerVersions(const std::vector<ServerVersion>& versions);
  SyncStatus pullChanges(int64_t since, bool force, const std::set<std::string>& ids);

  std::shared_ptr<sqlite::LocalDB> db_;
  RemoteClient client_;
  mutable std::shared_mutex mu_;
  Config config_;
  int64_t lastSyncedAt_ = 0;
  std::vector<Conflict> conflicts_;
  std::map<std::string, int64_t> ackVersions_;
};

// The pull (and probe) URL for a configuration and a since-time; the workspace id is escaped.
std::string PullURL(const Config& c, int64_t since);

// Go-style %q of a text: double quotes, with backslash escapes for quotes and control bytes.
std::string QuoteText(std::string_view s);

}  // namespace ombrix::syncer
