#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/client.hpp"
#include "runner/cookie.hpp"
#include "runner/substitute.hpp"
#include "sqlite/history_store.hpp"
#include "sqlite/local_db.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace ombrix::runner {

using TextMap = std::map<std::string, std::string>;

// A query parameter's values: one text, or a list of texts for a name given more than once,
// each of which goes out as its own pair.
struct ParamValue {
  std::vector<std::string> values;
  bool list = false;
};
using ParamMap = std::map<std::string, ParamValue>;

struct AuthConfig {
  std::string type, token, username, password, key, value, addTo;
};
// type always, the other members only when not empty.
util::Json AuthJson(const AuthConfig& a);

// The execute endpoint's body; absent members stay empty (or nullopt where absence matters).
struct ExecutionRequest {
  std::string workspaceId, requestId, name, method, url;
  std::optional<TextMap> headers;
  std::optional<ParamMap> params;
  std::vector<std::string> paramOrder;   // the names of `params` in the order posted
  std::vector<std::string> headerOrder;  // the names of `headers` in the order posted
  std::string bodyType, body;
  AuthConfig auth;
  std::string preRequestScript, testScript;
  std::optional<util::Json> settings;  // an object when present
  std::optional<Variables> variables;
};

// Reads the JSON body; the error text is the reader's message (a 400).
util::Result<ExecutionRequest> ReadExecutionRequest(std::string_view body);

struct ExecutionResponse {
  int statusCode = 0;
  std::string statusText;
  int64_t durationMs = 0;
  int64_t responseSizeBytes = 0;
  std::map<std::string, std::vector<std::string>> headers;
  std::string body;
  // The body is not text (IsBinaryAnswer): `body_base64` carries its bytes as well.
  bool binary = false;
  bool bodyTruncated = false;  // the size limit, or the time-out of an event stream, cut the body
  int64_t executedAt = 0;
  std::vector<CookiePtr> cookies;
  // False when the history row could not be written; the page is told instead of the row
  // going missing unseen.
  bool historyRecorded = true;
};

// The answer's JSON text, keys sorted, `cookies` left out when empty, `body_base64` only for a
// binary answer, `body_truncated` only written (true) when the body was cut and
// `history_recorded` only written (false) when the row is missing.
std::string ExecutionResponseJson(const ExecutionResponse& r);

// The same text in pieces, for sending. A body up to kOnePassBytes is escaped once, into blocks
// kept for the send; a larger one is measured first and then escaped a block at a time into one
// reused buffer as it is sent, so a large body is never held a second time in escaped form.
class ExecutionAnswer {
 public:
  static constexpr size_t kBlockBytes = 256 * 1024;
  static constexpr size_t kOnePassBytes = 16u << 20;

  explicit ExecutionAnswer(ExecutionResponse r);
  // Bytes WriteTo hands on in all.
  size_t Size() const { return size_; }
  // Hands the text to put in order, about blockBytes of the body at a time; stops and answers
  // false when put does.
  bool WriteTo(const std::function<bool(std::string_view)>& put, size_t blockBytes = kBlockBytes) const;

 private:
  bool writeEscaping(const std::function<bool(std::string_view)>& put, size_t blockBytes) const;

  ExecutionResponse res_;
  std::string tail_;  // everything after the body's closing quote
  size_t size_ = 0;
  std::vector<std::string> blocks_;  // the whole text, for a body escaped in one pass
};

// What the history keeps of a binary answer: its type and size.
std::string BinaryAnswerNote(const ExecutionResponse& r);
// The history copy of a body: at most 262,144 bytes, then a marker.
std::string HistorySnapshot(const std::string& body);
// The same for the request's own body, whose marker says so.
std::string RequestHistorySnapshot(const std::string& body);

// Reads the settings the engine honours; other keys and wrongly typed values are ignored.
struct CallSettings {
  std::optional<bool> sslVerification;
  int64_t timeoutMs = 60000;
  bool disableCookieJar = false;
  bool followRedirects = true;
  bool followAuthHeader = false;
  bool followOriginalMethod = false;
  int64_t maxResponseBytes = 104857600;
};
CallSettings ReadSettings(const util::Json& settings);

// Executes one request for the page and records it in the history. Safe for concurrent calls.
class Runner {
 public:
  explicit Runner(std::shared_ptr<sqlite::LocalDB> db);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  util::Result<ExecutionResponse> Execute(const ExecutionRequest& req);
  // What a request to this URL would send from the shared jar; empty for an unparsable URL.
  std::vector<CookiePtr> GetCookies(std::string_view url) const;
  DomainCookieJar& Jar() { return jar_; }

 private:
  util::Result<IncomingResponse> send(const OutgoingRequest& out, const std::optional<util::Json>& settings);
  bool writeHistory(const ExecutionRequest& req, const std::string& substitutedUrl, const ExecutionResponse& res);

  HttpClient client_;
  DomainCookieJar jar_;
  sqlite::HistoryStore history_;
  bool envVerifyTls_ = true;
};

}  // namespace ombrix::runner
