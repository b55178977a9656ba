#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite/local_db.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace ombrix::mockserver {

using util::Result;
using util::Status;

struct MockServer {
  std::string id;
  std::string workspaceId;
  std::string collectionId;  // "" when not linked; left out of the JSON form then
  std::string name;
  int64_t delayMs = 0;
  int64_t isActive = 0;  // 0 is stopped, anything else active
  int64_t createdAt = 0;
  int64_t updatedAt = 0;
};

struct MockRoute {
  std::string id;
  std::string mockId;
  std::string method;
  std::string path;
  int64_t statusCode = 0;
  std::string headers;  // JSON text of an object, name to text
  std::string body;
  int64_t delayMs = 0;  // 0: the server's delay applies
  int64_t createdAt = 0;
  int64_t updatedAt = 0;
};

struct MockCallLog {
  std::string id;
  std::string mockId;
  std::string method;
  std::string path;
  int64_t statusCode = 0;
  int64_t durationMs = 0;
  std::string clientIp;
  int64_t timestamp = 0;
};

// The fields of a server update; only those present change.
struct ServerUpdate {
  std::optional<std::string> name;
  std::optional<std::string> collectionId;
  std::optional<int64_t> delayMs;
  std::optional<int64_t> isActive;
};

util::Json ToJson(const MockServer& s);
util::Json ToJson(const MockRoute& r);
util::Json ToJson(const MockCallLog& l);

// Statuses a route may hold: a three-digit code (0 is saved as 200).
inline bool SendableStatus(int64_t status) { return status >= 100 && status <= 999; }

// Mock servers and routes in the store, route matching, generation and the in-memory call logs.
class Service {
 public:
  static constexpr size_t kMaxLogEntries = 100;

  explicit Service(std::shared_ptr<sqlite::LocalDB> db);

  // How long a mock call may answer from the in-memory copy of a server and its routes. Writes
  // through the service drop the copy at once; this only bounds edits made to the file by hand.
  static constexpr std::chrono::milliseconds kSnapshotTTL{1000};

  Result<std::vector<MockServer>> ListServers(const std::string& workspaceID);
  Result<std::optional<MockServer>> GetServer(const std::string& id);
  // Fills in id, times and activity; `s` holds the stored values afterwards.
  Status CreateServer(MockServer& s);
  // GetServer and MatchRoute serve the mock endpoint from a snapshot; the listings read the store.
  // Answers the new updated_at.
  Result<int64_t> UpdateServer(const std::string& id, const ServerUpdate& u);
  // Removes the routes and the row together, then the call log.
  Status DeleteServer(const std::string& id);

  Result<std::vector<MockRoute>> ListRoutes(const std::string& mockID);
  // Normalises `r` in place, then inserts it or updates the route with its id.
  Status UpsertRoute(MockRoute& r);
  Status DeleteRoute(const std::string& routeID);
  Result<int> GenerateFromCollection(const std::string& workspaceID, const std::string& collectionID,
                                     const std::string& mockID);
  Result<std::optional<MockRoute>> MatchRoute(const std::string& mockID, std::string_view method,
                                              std::string_view path);

  // How many times a server and its routes were read from the store for the mock endpoint.
  uint64_t SnapshotLoads() const { return loads_.load(std::memory_order_relaxed); }

  void RecordCall(MockCallLog entry);
  std::vector<MockCallLog> GetLogs(const std::string& mockID) const;

 private:
  // A server (or its absence) and its routes in ListRoutes order, as read at one moment.
  struct Snapshot {
    std::optional<MockServer> server;
    std::vector<MockRoute> routes;
    uint64_t version = 0;
    std::chrono::steady_clock::time_point loadedAt;
  };
  Result<std::shared_ptr<const Snapshot>> snapshot(const std::string& mockID);
  Result<std::optional<MockServer>> readServer(const std::string& id);
  void changed() { version_.fetch_add(1, std::memory_order_acq_rel); }

  std::shared_ptr<sqlite::LocalDB> db_;
  const uint64_t instance_;  // tells services apart in the per-thread copy
  // A server's last calls in a ring of at most kMaxLogEntries; `next` is the slot written next.
  struct CallRing {
    std::vector<MockCallLog> entries;
    size_t next = 0;
  };
  mutable std::shared_mutex mu_;  // guards logs_ only
  std::map<std::string, CallRing, std::less<>> logs_;

  // Mock calls are read-heavy: every call would otherwise cost two queries. Any write through the
  // service bumps the version, so a copy older than the last write is never used.
  std::atomic<uint64_t> version_{1};
  // A server's copy and the lock its rebuild runs under, so that one thread rebuilds it.
  struct SnapshotEntry {
    std::shared_ptr<const Snapshot> snap;
    std::shared_ptr<std::mutex> rebuild;
  };
  std::shared_mutex snapMu_;  // guards snapshots_ only; never held with mu_
  std::map<std::string, SnapshotEntry, std::less<>> snapshots_;
  std::atomic<uint64_t> loads_{0};
};

inline std::shared_ptr<Service> NewService(std::shared_ptr<sqlite::LocalDB> db) {
  return std::make_shared<Service>(std::move(db));
}

// A request URL as saved to a route path ("{{base}}/orders?x=1" -> "/orders").
std::string ExtractPath(std::string_view url);
// Whether a route pattern (":param", "*" segments, a trailing "*") matches a call path.
bool PathMatches(std::string_view pattern, std::string_view path);
// The answer body generated for a saved request.
std::string generatedBody(const std::string& method, const std::string& name, const std::string& bodyType,
                          const std::string& body);

}  // namespace ombrix::mockserver
