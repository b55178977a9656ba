#include "mockserver/service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace ombrix::mockserver {

namespace {

// Stored for a route saved with empty headers.
constexpr const char* kDefaultRouteHeaders = R"({"Content-Type":"application/json"})";

// A spin-wait hint on x86, a yield elsewhere; used while waiting for a call-log slot's lock.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// The prefix followed by the first eight characters of a new UUID.
std::string shortID(std::string_view prefix) { return std::string(prefix) + util::NewUUID().substr(0, 8); }

// serverFromRow reads columns 0 to 3 as text and 4 to 7 as integers, so this order must stay.
// COALESCE reads a NULL collection_id as "", which ToJson then leaves out.
constexpr const char* kServerColumns =
    "id, workspace_id, COALESCE(collection_id, ''), name, delay_ms, is_active, created_at, updated_at";
// routeFromRow reads integers at 4, 7, 8 and 9 (status_code, delay_ms, created_at, updated_at) and
// text elsewhere.
constexpr const char* kRouteColumns =
    "id, mock_id, method, path, status_code, headers, body, delay_ms, created_at, updated_at";

// A number that cannot be read fails the whole read with the scan error: no list is answered
// with zeros standing in for what the file holds.
Result<MockServer> serverFromRow(const sqlite::Row& r) {
  int64_t n[4];
  for (size_t i = 0; i < 4; ++i) {
    auto v = r.StrictInt(4 + i);
    if (!v) return std::unexpected(v.error());
    n[i] = *v;
  }
  return MockServer{r.Text(0), r.Text(1), r.Text(2), r.Text(3), n[0], n[1], n[2], n[3]};
}

Result<MockRoute> routeFromRow(const sqlite::Row& r) {
  int64_t n[4];
  size_t at = 0;
  for (size_t i : {4, 7, 8, 9}) {
    auto v = r.StrictInt(i);
    if (!v) return std::unexpected(v.error());
    n[at++] = *v;
  }
  return MockRoute{r.Text(0), r.Text(1), r.Text(2), r.Text(3), n[0], r.Text(5), r.Text(6), n[1], n[2], n[3]};
}

}  // namespace

util::Json ToJson(const MockServer& s) {
  util::Json j{{"id", s.id},
               {"workspace_id", s.workspaceId},
               {"name", s.name},
               {"delay_ms", s.delayMs},
               {"is_active", s.isActive},
               {"created_at", s.createdAt},
               {"updated_at", s.updatedAt}};
  if (!s.collectionId.empty()) j["collection_id"] = s.collectionId;
  return j;
}

util::Json ToJson(const MockRoute& r) {
  return util::Json{{"id", r.id},
                    {"mock_id", r.mockId},
                    {"method", r.method},
                    {"path", r.path},
                    {"status_code", r.statusCode},
                    {"headers", r.headers},
                    {"body", r.body},
                    {"delay_ms", r.delayMs},
                    {"created_at", r.createdAt},
                    {"updated_at", r.updatedAt}};
}

util::Json ToJson(const MockCallLog& l) {
  return util::Json{{"id", l.id},
                    {"mock_id", l.mockId},
                    {"method", l.method},
                    {"path", l.path},
                    {"status_code", l.statusCode},
                    {"duration_ms", l.durationMs},
                    {"client_ip", l.clientIp},
                    {"timestamp", l.timestamp}};
}

// instance_ comes from a counter shared by all services and starting at 1, so a per-thread cache
// still holding the default 0 never matches, and a thread's cache filled for one service is never
// used by another. lookEvery_ is kept in steady clock ticks so lookOutside compares raw counts.
Service::Service(std::shared_ptr<sqlite::LocalDB> db, std::chrono::milliseconds lookEvery)
    : db_(std::move(db)),
      instance_([] {
        static std::atomic<uint64_t> next{1};
        return next.fetch_add(1);
      }()),
      lookEvery_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(lookEvery).count()) {}

// ---- servers ----

Result<std::vector<MockServer>> Service::ListServers(const std::string& workspaceID) {
  // The listing reads the store, not a snapshot; any row with an unreadable number fails the whole
  // list.
  auto rows = db_->Query(std::string("SELECT ") + kServerColumns +
                             " FROM mock_servers WHERE workspace_id = ? ORDER BY created_at DESC",
                         {workspaceID});
  if (!rows) return std::unexpected(rows.error());
  std::vector<MockServer> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) {
    auto s = serverFromRow(r);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// Goes through the snapshot, so it answers from the same copy the mock endpoint uses.
Result<std::optional<MockServer>> Service::GetServer(const std::string& id) {
  auto snap = snapshot(id);
  if (!snap) return std::unexpected(snap.error());
  return (*snap)->server;
}

Result<std::optional<MockServer>> Service::readServer(const std::string& id) {
  auto row = db_->QueryRow(std::string("SELECT ") + kServerColumns + " FROM mock_servers WHERE id = ?", {id});
  if (!row) return std::unexpected(row.error());
  // No row is an empty optional, not an error.
  if (!*row) return std::optional<MockServer>();
  auto s = serverFromRow(**row);
  if (!s) return std::unexpected(s.error());
  return std::optional<MockServer>(std::move(*s));
}

Status Service::CreateServer(MockServer& s) {
  int64_t now = util::NowMillis();
  if (s.id.empty()) s.id = shortID("mock_");
  s.createdAt = now;
  s.updatedAt = now;
  // A server is never created stopped: 0 becomes 1.
  if (s.isActive == 0) s.isActive = 1;
  auto r = db_->Exec(
      "INSERT INTO mock_servers (id, workspace_id, collection_id, name, delay_ms, is_active, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {s.id, s.workspaceId, s.collectionId, s.name, s.delayMs, s.isActive, s.createdAt, s.updatedAt});
  // The version is bumped before the result is looked at, so even a failed write drops the cached
  // copies; at worst they are read again.
  changed();
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<int64_t> Service::UpdateServer(const std::string& id, const ServerUpdate& u) {
  int64_t now = util::NowMillis();
  // Column names are fixed here; only the values come from the caller.
  std::string sql = "UPDATE mock_servers SET updated_at = ?";
  // updated_at is always set, so an empty update still touches the row and bumps the version. The
  // new time is answered even when no row has that id.
  sqlite::Params params{now};
  if (u.name) {
    sql += ", name = ?";
    params.emplace_back(*u.name);
  }
  if (u.collectionId) {
    sql += ", collection_id = ?";
    params.emplace_back(*u.collectionId);
  }
  if (u.delayMs) {
    sql += ", delay_ms = ?";
    params.emplace_back(*u.delayMs);
  }
  if (u.isActive) {
    sql += ", is_active = ?";
    params.emplace_back(*u.isActive);
  }
  sql += " WHERE id = ?";
  params.emplace_back(id);
  auto r = db_->Exec(sql, params);
  changed();
  if (!r) return std::unexpected(r.error());
  return now;
}

Status Service::DeleteServer(const std::string& id) {
  // The lambda lets changed() and the log removal run whatever the transaction returned.
  auto result = [&]() -> Status {
    // Routes and row go together, so a failure never leaves routes without their server.
    auto tx = db_->Begin();
    if (!tx) return std::unexpected(tx.error());
    if (auto r = tx->Exec("DELETE FROM mock_routes WHERE mock_id = ?", {id}); !r) return std::unexpected(r.error());
    if (auto r = tx->Exec("DELETE FROM mock_servers WHERE id = ?", {id}); !r) return std::unexpected(r.error());
    return tx->Commit();
  }();
  changed();
  {
    // Bumping the epoch under mu_ makes every thread's cached ring pointer stale, so later calls
    // find or make a fresh ring rather than writing to the removed one.
    std::unique_lock lock(mu_);
    logs_.erase(id);
    logsEpoch_.fetch_add(1, std::memory_order_acq_rel);
  }
  return result;
}

// ---- routes ----

Result<std::vector<MockRoute>> Service::ListRoutes(const std::string& mockID) { return readRoutes(mockID, false); }

Result<std::vector<MockRoute>> Service::readRoutes(const std::string& mockID, bool skipUnreadable) {
  // Path then method ascending: Snapshot::Match tries patterns in this order, so the first
  // matching route here wins.
  auto rows = db_->Query(std::string("SELECT ") + kRouteColumns +
                             " FROM mock_routes WHERE mock_id = ? ORDER BY path ASC, method ASC",
                         {mockID});
  if (!rows) return std::unexpected(rows.error());
  std::vector<MockRoute> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) {
    auto route = routeFromRow(r);
    if (!route && skipUnreadable) {
      // One damaged row must not take the server's sound routes down with it.
      util::Log(fmt::format("[warning] mock route {} of mock server {} skipped: {}", util::Excerpt(r.Text(0), 80),
                            util::Excerpt(mockID, 80), route.error().message));
      continue;
    }
    if (!route) return std::unexpected(route.error());
    out.push_back(std::move(*route));
  }
  return out;
}

Status Service::UpsertRoute(MockRoute& r) {
  int64_t now = util::NowMillis();
  if (r.id.empty()) r.id = shortID("route_");
  // 0 is saved as 200 before the range check, so an unset status passes.
  if (r.statusCode == 0) r.statusCode = 200;
  if (!SendableStatus(r.statusCode)) {
    return util::Fail("Route status_code must be between 100 and 999", util::ErrorKind::BadInput);
  }
  if (r.headers.empty()) r.headers = kDefaultRouteHeaders;
  // "users" becomes "/users" and "" becomes "/".
  if (r.path.empty() || r.path.front() != '/') r.path = "/" + r.path;
  // " get " becomes "GET", the form Snapshot::Index also uses for matching.
  r.method = util::ToUpper(util::Trim(r.method));
  r.updatedAt = now;
  // On conflict mock_id and created_at keep their stored values; created_at is set from now only
  // on insert, and r.createdAt is not written.
  auto res = db_->Exec(
      "INSERT INTO mock_routes (id, mock_id, method, path, status_code, headers, body, delay_ms, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET method = excluded.method, path = excluded.path, "
      "status_code = excluded.status_code, headers = excluded.headers, body = excluded.body, "
      "delay_ms = excluded.delay_ms, updated_at = excluded.updated_at",
      {r.id, r.mockId, r.method, r.path, r.statusCode, r.headers, r.body, r.delayMs, now, now});
  changed();
  if (!res) return std::unexpected(res.error());
  return {};
}

Status Service::DeleteRoute(const std::string& routeID) {
  auto r = db_->Exec("DELETE FROM mock_routes WHERE id = ?", {routeID});
  changed();
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<int> Service::GenerateFromCollection(const std::string& workspaceID, const std::string& collectionID,
                                            const std::string& mockID) {
  // Only the collection's own live requests, not those of its sub-collections.
  auto rows = db_->Query(
      "SELECT name, method, url, body_type, body FROM requests "
      "WHERE workspace_id = ? AND collection_id = ? AND deleted_at IS NULL",
      {workspaceID, collectionID});
  if (!rows) return std::unexpected(rows.error());
  // Counts only routes saved; a failed upsert is skipped and the loop goes on.
  int made = 0;
  for (const auto& row : *rows) {
    std::string name = row.Text(0), method = row.Text(1), url = row.Text(2), bodyType = row.Text(3), body = row.Text(4);
    MockRoute route;
    route.mockId = mockID;
    route.method = method;
    route.path = ExtractPath(url);
    // POST routes answer 201, every other method 200; UpsertRoute capitalises the stored method.
    route.statusCode = util::ToUpper(method) == "POST" ? 201 : 200;
    route.body = generatedBody(method, name, bodyType, body);
    if (UpsertRoute(route)) ++made;
  }
  return made;
}

Result<std::optional<MockRoute>> Service::MatchRoute(const std::string& mockID, std::string_view method,
                                                     std::string_view path) {
  // The route is copied out, so the result outlives the snapshot's hold.
  auto call = Resolve(mockID, method, path);
  if (!call) return std::unexpected(call.error());
  if (!call->route) return std::optional<MockRoute>();
  return std::optional<MockRoute>(*call->route);
}

Result<MockCall> Service::Resolve(const std::string& mockID, std::string_view method, std::string_view path) {
  auto snap = snapshot(mockID);
  if (!snap) return std::unexpected(snap.error());
  MockCall call;
  if ((*snap)->server) {
    // Pointers into the snapshot are taken before the shared_ptr moves into hold; moving the
    // pointer does not move the Snapshot, so they stay valid as long as hold lives.
    call.server = &*(*snap)->server;
    call.route = (*snap)->Match(method, path);
  }
  call.hold = std::move(*snap);
  return call;
}

void Service::Snapshot::Index() {
  methods.clear();
  patterns.clear();
  exact.clear();
  methods.reserve(routes.size());
  patterns.reserve(routes.size());
  for (size_t i = 0; i < routes.size(); ++i) {
    // Rows written by hand may hold a method in lower case.
    methods.push_back(util::ToUpper(routes[i].method));
    patterns.emplace_back(routes[i].path);
    // The keys are views into routes[i].path, so routes must not grow or be reassigned after
    // Index; indices go in route order, so the first route with the method wins below.
    exact[routes[i].path].push_back(i);
  }
}

const MockRoute* Service::Snapshot::Match(std::string_view method, std::string_view path) const {
  std::string_view p = util::Trim(path);
  std::string withSlash;
  // Gives call paths the leading slash UpsertRoute gives route paths: "users" is looked up as
  // "/users". withSlash lives until return, so p stays valid.
  if (p.empty() || p.front() != '/') {
    withSlash.reserve(p.size() + 1);
    withSlash.push_back('/');
    withSlash.append(p);
    p = withSlash;
  }
  const std::string m = util::ToUpper(util::Trim(method));
  // An exact route wins over every pattern, wherever it sorts.
  if (auto it = exact.find(p); it != exact.end()) {
    for (size_t i : it->second) {
      if (methods[i] == m) return &routes[i];
    }
  }
  // One buffer per thread, reused across calls; its views point into p and are refilled before
  // each use. The path is split only once a route with the method is met.
  thread_local std::vector<std::string_view> segments;
  bool split = false;
  for (size_t i = 0; i < routes.size(); ++i) {
    if (methods[i] != m) continue;
    if (!split) {
      SplitPath(p, segments);
      split = true;
    }
    if (patterns[i].Matches(p, segments)) return &routes[i];
  }
  return nullptr;
}

Result<std::shared_ptr<const Service::Snapshot>> Service::snapshot(const std::string& mockID) {
  // Looks outside first, so outside_ is as fresh as the period allows before copies are compared.
  lookOutside();
  auto current = [&](const std::shared_ptr<const Snapshot>& s) {
    return s && s->version == version_.load(std::memory_order_acquire);
  };
  auto usable = [&](const std::shared_ptr<const Snapshot>& s) {
    return current(s) && s->outside == outside_.load(std::memory_order_acquire);
  };
  // A keep-alive connection mostly calls one server: its thread keeps the last copy and then
  // takes no lock at all.
  struct Slot {
    uint64_t service = 0;
    std::string id;
    std::shared_ptr<const Snapshot> snap;
  };
  thread_local Slot slot;
  // The fast path: same service, same id, and a copy still usable.
  if (slot.service == instance_ && slot.id == mockID && usable(slot.snap)) return slot.snap;
  auto remember = [&](std::shared_ptr<const Snapshot> s) {
    slot.service = instance_;
    slot.id = mockID;
    slot.snap = s;
    return s;
  };
  auto lookup = [&]() -> std::pair<std::shared_ptr<const Snapshot>, std::shared_ptr<std::mutex>> {
    {
      std::shared_lock lock(snapMu_);
      if (auto it = snapshots_.find(mockID); it != snapshots_.end()) return {it->second.snap, it->second.rebuild};
    }
    std::unique_lock lock(snapMu_);
    // Unknown ids are kept too (a caller may repeat them); bound the map all the same.
    if (snapshots_.size() >= 1024) snapshots_.clear();
    auto& e = snapshots_[mockID];
    if (!e.rebuild) e.rebuild = std::make_shared<std::mutex>();
    return {e.snap, e.rebuild};
  };
  auto [old, gate] = lookup();
  if (usable(old)) return remember(old);

  // One thread reads the store for a server at a time. When only a change from outside made the
  // copy old, the others keep answering from it meanwhile; after a write they wait for the new one.
  std::unique_lock rebuilding(*gate, std::defer_lock);
  if (current(old)) {
    if (!rebuilding.try_lock()) return remember(old);
  } else {
    rebuilding.lock();
  }
  // Another thread may have rebuilt the copy while this one waited for the gate.
  if (auto again = lookup().first; usable(again)) return remember(again);
  auto fresh = std::make_shared<Snapshot>();
  // Read before the rows: a change that lands while they are read makes the next call read again.
  fresh->version = version_.load(std::memory_order_acquire);
  fresh->outside = outside_.load(std::memory_order_acquire);
  // Counted before reading, so failed reads count too.
  loads_.fetch_add(1, std::memory_order_relaxed);
  auto server = readServer(mockID);
  // An error is returned without storing a copy; the gate is released and the next call reads
  // again.
  if (!server) return std::unexpected(server.error());
  fresh->server = std::move(*server);
  // A missing server is cached too, with no routes, so repeated unknown ids do not query the store
  // each call.
  if (fresh->server) {
    auto routes = readRoutes(mockID, true);
    if (!routes) return std::unexpected(routes.error());
    fresh->routes = std::move(*routes);
    fresh->Index();
  }
  {
    std::unique_lock lock(snapMu_);
    auto& e = snapshots_[mockID];
    e.snap = fresh;
    // If the map was cleared meanwhile, the new entry takes this gate.
    if (!e.rebuild) e.rebuild = gate;
  }
  return remember(std::move(fresh));
}

void Service::lookOutside() {
  const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  if (now < nextLook_.load(std::memory_order_relaxed)) return;
  std::unique_lock lock(watchMu_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another caller is looking right now
  // Checked again under the lock: another caller may have just finished a look.
  if (now < nextLook_.load(std::memory_order_relaxed)) return;
  // The next look is scheduled before querying, so a failed connection or query also waits a full
  // period.
  nextLook_.store(now + lookEvery_, std::memory_order_relaxed);
  if (!watch_) {
    // A connection of its own, as data_version only changes for commits made by other connections;
    // when none can be had, the next period tries again.
    auto conn = db_->Acquire();
    if (!conn) return;
    watch_.emplace(std::move(*conn));
  }
  auto row = watch_->QueryRow("PRAGMA data_version");
  if (!row || !*row) return;
  const int64_t v = (*row)->Int(0);
  if (v == dataVersion_) return;
  // The first look counts as a change too: a copy may have been read before it.
  dataVersion_ = v;
  outside_.fetch_add(1, std::memory_order_acq_rel);
}

// ---- call log ----

std::shared_ptr<Service::CallRing> Service::findRing(const std::string& mockID) const {
  // A shared lock: RecordCall takes mu_ exclusively only when a server has no ring yet.
  std::shared_lock lock(mu_);
  auto it = logs_.find(mockID);
  return it == logs_.end() ? nullptr : it->second;
}

void Service::RecordCall(MockCallLog entry) {
  if (entry.mockId.empty()) return;
  if (entry.id.empty()) entry.id = util::NewUUID();
  if (entry.timestamp == 0) entry.timestamp = util::NowMillis();
  // A connection mostly calls one server: its thread keeps that server's ring until one is removed.
  struct Cached {
    uint64_t service = 0;
    uint64_t epoch = 0;
    std::string id;
    std::shared_ptr<CallRing> ring;
  };
  thread_local Cached cached;
  const uint64_t epoch = logsEpoch_.load(std::memory_order_acquire);
  // The cached ring is used only for the same service, epoch and server.
  if (cached.service != instance_ || cached.epoch != epoch || cached.id != entry.mockId || !cached.ring) {
    cached.ring = findRing(entry.mockId);
    if (!cached.ring) {
      // Another thread may have made the ring between findRing and this lock; operator[] and the
      // null check keep exactly one.
      std::unique_lock lock(mu_);
      auto& made = logs_[entry.mockId];
      if (!made) made = std::make_shared<CallRing>();
      cached.ring = made;
    }
    cached.service = instance_;
    cached.epoch = epoch;
    cached.id = entry.mockId;
  }
  CallRing& r = *cached.ring;
  // Tickets start at 1, leaving 0 for never written. Ticket 1 fills slot 0, ticket 101 fills slot
  // 0 again.
  const uint64_t ticket = r.tickets.fetch_add(1, std::memory_order_relaxed) + 1;
  auto& slot = r.slots[(ticket - 1) % kMaxLogEntries];
  // The slot's lock is held for a swap only: spin briefly before sleeping on it.
  std::unique_lock lock(slot.mu, std::defer_lock);
  for (int i = 0; i < 64 && !lock.try_lock(); ++i) cpuRelax();
  if (!lock.owns_lock()) lock.lock();
  // A call a whole ring later may have filled the slot first; it is the newer one.
  if (slot.ticket > ticket) return;
  slot.ticket = ticket;
  // The entry pushed out is freed after the lock is let go.
  std::swap(slot.entry, entry);
}

std::vector<MockCallLog> Service::GetLogs(const std::string& mockID) const {
  auto r = findRing(mockID);
  if (!r) return {};
  std::vector<std::pair<uint64_t, MockCallLog>> taken;
  taken.reserve(kMaxLogEntries);
  for (auto& slot : r->slots) {
    // Each slot is locked on its own, so the copy is not of one moment: a slot read early may be
    // overwritten while later ones are read.
    std::lock_guard lock(slot.mu);
    if (slot.ticket != 0) taken.emplace_back(slot.ticket, slot.entry);
  }
  // Newest first: in the order in which the calls took their tickets.
  std::sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<MockCallLog> out;
  out.reserve(taken.size());
  for (auto& [_, e] : taken) out.push_back(std::move(e));
  return out;
}

}  // namespace ombrix::mockserver
