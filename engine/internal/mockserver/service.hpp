#pragma once
#include <algorithm>
#include <array>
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
#include <unordered_map>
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

// Delays a server or route may be saved with: an hour either way. A negative route delay means
// no wait, as 0 on a server does.
inline constexpr int64_t kMaxDelayMs = 3'600'000;
inline bool SaneDelay(int64_t ms) { return ms >= -kMaxDelayMs && ms <= kMaxDelayMs; }
// A stored delay as it is waited out; one saved before delays were checked is held to the bound.
inline int64_t WaitedDelay(int64_t ms) { return std::clamp<int64_t>(ms, 0, kMaxDelayMs); }

// A route's path pattern split into its segments once, to be tried against many call paths.
class PathPattern {
 public:
  explicit PathPattern(std::string_view pattern);
  // `segments` are the path's own, as SplitPath gives them.
  bool Matches(std::string_view path, const std::vector<std::string_view>& segments) const;

 private:
  std::string text_;
  bool any_ = false;  // "/*" or "*"
  std::vector<std::string> segments_;
};

// A path's segments as patterns see them: without the slashes at its ends, split at "/" (an
// empty path is one empty segment). The views point into `path`.
void SplitPath(std::string_view path, std::vector<std::string_view>& out);

// What a call to the mock endpoint is answered from: its server and the route it matched, read
// at one moment and kept alive by `hold`.
struct MockCall {
  std::shared_ptr<const void> hold;
  const MockServer* server = nullptr;  // null: no server has that id
  const MockRoute* route = nullptr;    // null: no route matched (or no server)
};

// Mock servers and routes in the store, route matching, generation and the in-memory call logs.
class Service {
 public:
  static constexpr size_t kMaxLogEntries = 100;
  // Mock calls answer from an in-memory copy of a server and its routes. Writes through the
  // service drop it at once; a commit by any other connection or program (a hand edit of the
  // file) is seen by the first call after at most this long.
  static constexpr std::chrono::milliseconds kOutsideLookEvery{50};

  explicit Service(std::shared_ptr<sqlite::LocalDB> db, std::chrono::milliseconds lookEvery = kOutsideLookEvery);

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
  // GetServer and MatchRoute together from one copy, without copying the server or the route.
  Result<MockCall> Resolve(const std::string& mockID, std::string_view method, std::string_view path);

  // How many times a server and its routes were read from the store for the mock endpoint.
  uint64_t SnapshotLoads() const { return loads_.load(std::memory_order_relaxed); }

  void RecordCall(MockCallLog entry);
  std::vector<MockCallLog> GetLogs(const std::string& mockID) const;

 private:
  // A server (or its absence) and its routes in ListRoutes order, as read at one moment, with
  // what matching needs made once: methods in capitals, patterns split, exact paths indexed.
  struct Snapshot {
    Snapshot() = default;
    Snapshot(const Snapshot&) = delete;  // `exact` points into `routes`
    std::optional<MockServer> server;
    std::vector<MockRoute> routes;
    std::vector<std::string> methods;                                 // per route
    std::vector<PathPattern> patterns;                                // per route
    std::unordered_map<std::string_view, std::vector<size_t>> exact;  // path to routes, in order
    uint64_t version = 0;
    uint64_t outside = 0;
    void Index();
    const MockRoute* Match(std::string_view method, std::string_view path) const;
  };
  Result<std::shared_ptr<const Snapshot>> snapshot(const std::string& mockID);
  Result<std::optional<MockServer>> readServer(const std::string& id);
  // A row that cannot be read fails the list, or is logged and left out with skipUnreadable.
  Result<std::vector<MockRoute>> readRoutes(const std::string& mockID, bool skipUnreadable);
  void changed() { version_.fetch_add(1, std::memory_order_acq_rel); }
  // Bumps outside_ when a commit from elsewhere reached the file since the last look.
  void lookOutside();

  std::shared_ptr<sqlite::LocalDB> db_;
  const uint64_t instance_;  // tells services apart in the per-thread copy
  const int64_t lookEvery_;  // steady clock ticks
  // A server's last calls. A call takes the next ticket and fills the slot of that ticket under
  // the slot's own lock, so that the calls to one server do not queue on one lock.
  struct CallRing {
    struct Slot {
      std::mutex mu;
      uint64_t ticket = 0;  // 0: never written
      MockCallLog entry;
    };
    std::atomic<uint64_t> tickets{0};
    std::array<Slot, kMaxLogEntries> slots;
  };
  std::shared_ptr<CallRing> findRing(const std::string& mockID) const;
  mutable std::shared_mutex mu_;  // guards logs_ only
  std::map<std::string, std::shared_ptr<CallRing>, std::less<>> logs_;
  // Bumped when a ring is removed, so that no thread keeps writing to its own copy of the pointer.
  std::atomic<uint64_t> logsEpoch_{0};

  // Mock calls are read-heavy: every call would otherwise cost two queries. Any write through the
  // service bumps the version, so a copy older than the last write is never used.
  std::atomic<uint64_t> version_{1};
  // Commits by other connections, seen through one connection kept for that: SQLite changes its
  // data_version whenever another connection commits. Looked at by one caller at a time, at
  // most every kOutsideLookEvery; a change lets the old copy serve until the new one is read.
  std::atomic<uint64_t> outside_{0};
  std::atomic<int64_t> nextLook_{0};  // steady clock ticks
  std::mutex watchMu_;                // guards watch_ and dataVersion_
  std::optional<sqlite::Conn> watch_;
  int64_t dataVersion_ = -1;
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
