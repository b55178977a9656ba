/*
 * Runs the sync with the remote team server under one reader-writer lock. SyncNow and Resolve hold
 * it for writing while they call the push and pull helpers. GetConfig and GetConflicts copy state
 * under the read lock. HasRemoteUpdates copies the configuration and since-time under the read
 * lock, then probes over HTTP without holding it. SyncNow and the "server" resolve move
 * lastSyncedAt_ only after their exchanges succeed, to a watermark read before they start. The
 * file also holds the conflict JSON and error helpers, the quoting used in messages and log lines,
 * and the pull URL builder.
 */
#include "syncer/syncer.hpp"

#include <fmt/format.h>

#include <mutex>

#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/codec.hpp"
#include "util/text.hpp"

namespace ombrix::syncer {

util::Json ConflictJson(const Conflict& c) {
  return util::Json{{"kind", c.kind},
                    {"id", c.id},
                    {"name", c.name},
                    {"base_version", c.baseVersion},
                    {"server_version", c.serverVersion}};
}

// An empty list gives an empty JSON array, not null.
util::Json ConflictsJson(const std::vector<Conflict>& list) {
  util::Json out = util::Json::array();
  for (const auto& c : list) out.push_back(ConflictJson(c));
  return out;
}

std::string ConflictError::Text() const {
  // A ConflictError whose list could not be read counts as zero, giving "0 sync conflict(s)
  // detected".
  return fmt::format("{} sync conflict(s) detected", conflicts ? conflicts->size() : 0);
}

util::Error ConflictFailure(ConflictError conflict) {
  util::Error e = util::MakeError(conflict.Text(), util::ErrorKind::Conflict);
  // The payload travels inside the Error, and Wrap, In and As each copy the whole Error, so the
  // conflict list survives any amount of wrapping.
  e.payload = std::move(conflict);
  return e;
}

// The pointer form of any_cast answers nullptr when the payload is empty or holds another type, so
// a non-conflict error gives nullptr rather than throwing.
const ConflictError* FindConflict(const util::Error& err) { return std::any_cast<ConflictError>(&err.payload); }

std::string QuoteText(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    // Control bytes with no named escape, and DEL, become two hex digits: byte 0x01 gives \x01.
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // Keep well-formed UTF-8 sequences; escape stray bytes.
    size_t len = util::Utf8SequenceLength(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
    // A byte at or above 0x80 that does not start a well-formed sequence is escaped on its own, so
    // a lone 0xff gives \xff.
    if (len == 0) {
      out += fmt::format("\\x{:02x}", c);
      continue;
    }
    out += s.substr(i, len);
    // Only len - 1 is added because the loop's ++i steps past the sequence's last byte.
    i += len - 1;
  }
  out += '"';
  return out;
}

std::string PullURL(const Config& c, int64_t since) {
  // since is written in decimal and the server URL as stored; workspace "a b/c" with since 0 gives
  // ...?workspace_id=a+b%2Fc&since=0.
  return c.serverUrl + "/api/v1/sync/pull?workspace_id=" + util::QueryEscape(c.workspaceId) +
         "&since=" + std::to_string(since);
}

namespace {

// The server URL as a log line shows it: without user information, also when the text has no
// scheme (then "user:pass@host" would otherwise be logged as typed).
std::string loggableURL(const std::string& url) {
  if (url.find("://") != std::string::npos) return util::RedactUserInfo(url);
  const auto hostEnd = url.find_first_of("/?#");
  // The search for '@' stops at the first '/', '?' or '#'. "user:pass@host/p" becomes "host/p",
  // while "host/a@b" has no '@' before its '/' and is kept whole.
  const auto at = url.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
  if (at == std::string::npos || (hostEnd != std::string::npos && at > hostEnd)) return url;
  return url.substr(at + 1);
}

// A text as the log line shows it: as typed, or quoted with escapes when it holds a control
// byte (a line break would start a forged line of its own).
std::string loggable(std::string_view s) {
  for (unsigned char c : s) {
    // A single control byte anywhere is enough to quote the whole text.
    if (c < 0x20 || c == 0x7f) return QuoteText(s);
  }
  return std::string(s);
}

}  // namespace

Syncer::Syncer(std::shared_ptr<sqlite::LocalDB> db, Config initial) : db_(std::move(db)), config_(std::move(initial)) {}

void Syncer::SetConfig(std::string mode, std::string serverURL, std::string token, std::string workspaceID) {
  std::unique_lock lock(mu_);
  // All four fields are replaced together under the write lock. The log line reads them while the
  // lock is still held, and it leaves the token out.
  config_ = Config{std::move(mode), std::move(serverURL), std::move(token), std::move(workspaceID)};
  util::Log(fmt::format("[syncer] Config updated: Mode={}, ServerURL={}, Workspace={}", loggable(config_.mode),
                        loggable(loggableURL(config_.serverUrl)), loggable(config_.workspaceId)));
}

Config Syncer::GetConfig() const {
  std::shared_lock lock(mu_);
  return config_;
}

std::vector<Conflict> Syncer::GetConflicts() const {
  std::shared_lock lock(mu_);
  return conflicts_;
}

bool Syncer::gated(const Config& c) { return c.mode == "local" || c.serverUrl.empty() || c.workspaceId.empty(); }

// The time the next push counts from is read before this push selects its rows, one
// millisecond early: a row saved while the sync runs (even within the same millisecond as the
// select) is then still newer than it and goes out with the next push.
static int64_t pushWatermark() { return util::NowMillis() - 1; }

SyncStatus Syncer::SyncNow() {
  // The write lock stays held through the whole push and pull, so a concurrent SetConfig, Resolve
  // or SyncNow waits for these exchanges to end.
  std::unique_lock lock(mu_);
  if (gated(config_)) return {};
  const int64_t startedAt = pushWatermark();
  if (auto st = pushChanges(); !st) return st;
  // The pull counts from the old lastSyncedAt_, and both failures return before it moves, so a
  // failed sync is retried from the same point next time.
  if (auto st = pullChanges(lastSyncedAt_, false, {}); !st) return std::unexpected(st.error().Wrap("pull changes"));
  lastSyncedAt_ = startedAt;
  return {};
}

SyncStatus Syncer::Resolve(const std::string& strategy) {
  std::unique_lock lock(mu_);
  if (gated(config_)) return {};
  if (strategy == "mine") {
    // Each conflicting id's server version goes into ackVersions_ before the push. When one id
    // appears twice, the later entry wins.
    for (const auto& c : conflicts_) ackVersions_[c.id] = c.serverVersion;
    conflicts_.clear();
    if (auto st = pushChanges(); !st) return st;
    return pullChanges(lastSyncedAt_, false, {});
  }
  if (strategy == "server") {
    std::set<std::string> ids;
    for (const auto& c : conflicts_) ids.insert(c.id);
    conflicts_.clear();
    const int64_t startedAt = pushWatermark();
    // The pull runs from time 0 with force set, limited to the ids that were in conflict.
    if (auto st = pullChanges(0, true, ids); !st) return st;
    lastSyncedAt_ = startedAt;
    return {};
  }
  // The strategy is quoted so that a control byte cannot break the message. This failure takes
  // Fail's default Internal kind.
  return util::Fail("unknown resolve strategy " + QuoteText(strategy));
}

namespace {

// Reads a pull answer's three lists without looking at their elements.
util::Result<bool> anyListNonEmpty(const std::string& body) {
  auto read = util::ReadJson(body, util::ErrorKind::Remote);
  if (!read) return util::Fail(read.error());
  const util::Json& j = *read;
  // A body of literal null counts as no updates. Any other value that is not an object is an
  // error.
  if (j.is_null()) return false;
  if (!j.is_object())
    return util::Fail("json: cannot unmarshal the pull answer: not an object", util::ErrorKind::Remote);
  bool any = false;
  for (const char* key : {"collections", "requests", "environments"}) {
    auto it = j.find(key);
    // A missing or null list counts as empty, and only a present non-array fails.
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_array()) {
      return util::Fail(fmt::format("json: cannot unmarshal the pull answer: {} is not a list", key),
                        util::ErrorKind::Remote);
    }
    if (!it->empty()) any = true;
  }
  return any;
}

}  // namespace

util::Result<bool> Syncer::HasRemoteUpdates() {
  Config cfg;
  int64_t since = 0;
  {
    // The lock covers only these two copies. The HTTP exchange, up to 30 seconds, runs without it
    // so that it never blocks SetConfig or a sync.
    std::shared_lock lock(mu_);
    cfg = config_;
    since = lastSyncedAt_;
  }
  if (gated(cfg)) return false;
  auto ans = client_.Do("GET", PullURL(cfg, since), cfg.authToken);
  if (!ans) return util::Fail(ans.error().As(util::ErrorKind::Remote));
  // Only a status of 400 or more fails. Any lower status has its body read as a pull answer.
  if (ans->status >= 400) {
    return util::Fail(fmt::format("remote status check failed with status {}", ans->status), util::ErrorKind::Remote);
  }
  auto any = anyListNonEmpty(ans->body);
  if (!any) return util::Fail(any.error());
  return *any;
}

}  // namespace ombrix::syncer
