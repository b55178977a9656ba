/*
 * Turns a posted execution request into an HTTP call, and the reply into the page's JSON answer
 * plus a history row. ReadExecutionRequest reads the body, then recovers the written order of the
 * params and headers objects with a separate SAX pass. Runner::Execute builds the target URL,
 * body, user headers and authentication through one Substitution, whose budget failure is reported
 * in place of any later check. It then sends through the shared client or a per-call one made from
 * the settings, converts the reply and writes the row. ExecutionAnswer serialises the reply either
 * at once into blocks or, for large bodies, by escaping while it writes.
 */
#include "runner/runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "runner/answer_text.hpp"
#include "runner/body.hpp"
#include "runner/url.hpp"
#include "util/codec.hpp"
#include "util/ids.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"
#include "web/bind.hpp"

namespace ombrix::runner {

namespace {

// History rows keep at most this many bytes of a request or answer body; longer ones are cut and
// marked.
constexpr size_t kHistoryBodyLimit = 262144;
constexpr int64_t kMaxTimeoutMs = 2147483647;        // about 24.8 days
constexpr int64_t kMaxBodyLimit = int64_t(1) << 50;  // far beyond any memory

// An object of texts; null members read as empty texts.
std::optional<TextMap> readTextMap(web::BodyReader& r, const char* key, std::optional<std::string>& err) {
  auto obj = r.Object(key);
  if (!obj) return std::nullopt;
  TextMap out;
  for (auto& [k, v] : obj->items()) {
    if (v.is_null()) {
      out[k] = "";
    } else if (v.is_string()) {
      out[k] = v.get<std::string>();
    } else if (!err) {
      err = fmt::format("json: cannot unmarshal {} into field {} of type string", web::JsonTypeName(v), key);
    }
  }
  return out;
}

// An object of texts or lists of texts; null members and null items read as empty texts.
std::optional<ParamMap> readParamMap(web::BodyReader& r, const char* key, std::optional<std::string>& err) {
  auto obj = r.Object(key);
  if (!obj) return std::nullopt;
  ParamMap out;
  auto refuse = [&](const util::Json& v) {
    if (!err) err = fmt::format("json: cannot unmarshal {} into field {} of type string", web::JsonTypeName(v), key);
  };
  for (auto& [k, v] : obj->items()) {
    if (v.is_null()) {
      out[k] = {{""}, false};
    } else if (v.is_string()) {
      out[k] = {{v.get<std::string>()}, false};
    } else if (v.is_array()) {
      ParamValue pv{{}, true};
      for (auto& item : v) {
        if (item.is_null()) pv.values.emplace_back();
        else if (item.is_string()) pv.values.push_back(item.get<std::string>());
        else refuse(item);
      }
      out[k] = std::move(pv);
    } else {
      refuse(v);
    }
  }
  return out;
}

// Replaces the value of the first row whose name matches exactly, keeping its place, or appends a
// row. The match is case-sensitive, so callers pass canonical names.
void setHeader(HeaderList& h, const std::string& name, std::string value) {
  for (auto& [k, v] : h) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  h.emplace_back(name, std::move(value));
}

// Header names the client computes itself; a user value for them is not sent.
bool clientOwned(const std::string& canonical) {
  return canonical == "Host" || canonical == "Content-Length" || canonical == "Transfer-Encoding" ||
         canonical == "Trailer";
}

// The name must be a token and the value free of line breaks and NUL; a refusal is an Upstream
// error quoting a shortened name.
util::Status checkHeader(const std::string& name, const std::string& value) {
  if (!util::IsToken(name)) {
    return util::Fail(fmt::format("net/http: invalid header field name {:?}", util::Excerpt(name)),
                      util::ErrorKind::Upstream);
  }
  if (util::HasLineBreakOrNul(value)) {
    return util::Fail(fmt::format("net/http: invalid header field value for {:?}", util::Excerpt(name)),
                      util::ErrorKind::Upstream);
  }
  return {};
}

// Records the key order of one top-level object and stops reading right after it.
class KeyOrderReader : public nlohmann::json_sax<util::Json> {
 public:
  explicit KeyOrderReader(std::string_view member) : member_(member) {}
  std::vector<std::string> keys;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    if (depth_ == 1 && atMember_) inMember_ = true;
    atMember_ = false;
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) atMember_ = k == member_;
    else if (depth_ == 2 && inMember_ && seen_.insert(k).second) keys.push_back(k);
    return true;
  }
  bool end_object() override {
    --depth_;
    return !(depth_ == 1 && inMember_);  // done: the rest of the body is not read
  }
  bool start_array(std::size_t) override {
    atMember_ = false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  // Invalid JSON ends the pass with whatever keys were found so far.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value() {
    if (depth_ == 1) atMember_ = false;
    return true;
  }
  std::string_view member_;
  std::unordered_set<std::string> seen_;
  int depth_ = 0;
  bool atMember_ = false, inMember_ = false;
};

// The names of a top-level member object in the order written; the JSON reader sorts them.
std::vector<std::string> objectKeyOrder(std::string_view body, std::string_view member) {
  KeyOrderReader reader(member);
  util::Json::sax_parse(body.begin(), body.end(), &reader);
  return std::move(reader.keys);
}

}  // namespace

// Only type is always written; empty fields are left out of the stored JSON.
util::Json AuthJson(const AuthConfig& a) {
  util::Json j = {{"type", a.type}};
  auto put = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  put("token", a.token);
  put("username", a.username);
  put("password", a.password);
  put("key", a.key);
  put("value", a.value);
  put("add_to", a.addTo);
  return j;
}

// Missing text members read as empty. The auth object gets its own reader, whose errors Absorb
// folds into r. The reader's error is returned ahead of a wrong-typed map member, which is
// BadInput. Key order is only recovered for maps of two or more entries, the only case where order
// can matter.
util::Result<ExecutionRequest> ReadExecutionRequest(std::string_view body) {
  auto parsed = web::BodyReader::Parse(body);
  if (!parsed) return util::Fail(parsed.error());
  auto& r = *parsed;
  ExecutionRequest q;
  std::optional<std::string> err;
  q.workspaceId = r.Text("workspace_id").value_or("");
  q.requestId = r.Text("request_id").value_or("");
  q.name = r.Text("name").value_or("");
  q.method = r.Text("method").value_or("");
  q.url = r.Text("url").value_or("");
  q.headers = readTextMap(r, "headers", err);
  q.params = readParamMap(r, "params", err);
  q.bodyType = r.Text("body_type").value_or("");
  q.body = r.Text("body").value_or("");
  q.preRequestScript = r.Text("pre_request_script").value_or("");
  q.testScript = r.Text("test_script").value_or("");
  if (auto v = readTextMap(r, "variables", err)) q.variables = Variables(v->begin(), v->end());
  if (auto a = r.Object("auth")) {
    web::BodyReader ar(*a, "auth");
    q.auth.type = ar.Text("type").value_or("");
    q.auth.token = ar.Text("token").value_or("");
    q.auth.username = ar.Text("username").value_or("");
    q.auth.password = ar.Text("password").value_or("");
    q.auth.key = ar.Text("key").value_or("");
    q.auth.value = ar.Text("value").value_or("");
    q.auth.addTo = ar.Text("add_to").value_or("");
    r.Absorb(ar);
  }
  // Settings stay raw JSON; send reads them per call with ReadSettings, and their mere presence
  // selects a per-call client.
  q.settings = r.Object("settings");
  if (auto e = r.Error()) return util::Fail(*e);
  if (err) return util::Fail(*err, util::ErrorKind::BadInput);
  if (q.params && q.params->size() > 1) q.paramOrder = objectKeyOrder(body, "params");
  if (q.headers && q.headers->size() > 1) q.headerOrder = objectKeyOrder(body, "headers");
  return q;
}

// Missing or wrongly typed members keep the defaults: redirects followed and the other flags off.
// For example, timeout_ms 1500.7 becomes 1500, and max_response_size_mb 1.5 gives 1572864 bytes.
// Values at or above each maximum are clamped to it.
CallSettings ReadSettings(const util::Json& s) {
  CallSettings out;
  auto flag = [&](const char* k) -> std::optional<bool> {
    auto it = s.find(k);
    if (it == s.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  auto number = [&](const char* k) -> std::optional<double> {
    auto it = s.find(k);
    if (it == s.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  out.sslVerification = flag("ssl_verification");
  if (auto t = number("timeout_ms"); t && *t > 0) {
    // Whole milliseconds; a value under one millisecond would mean no time-out at all.
    double ms = std::trunc(*t);
    if (ms >= 1) out.timeoutMs = ms >= double(kMaxTimeoutMs) ? kMaxTimeoutMs : static_cast<int64_t>(ms);
  }
  out.disableCookieJar = flag("disable_cookie_jar").value_or(false);
  out.followRedirects = flag("follow_redirects").value_or(true);
  out.followAuthHeader = flag("follow_auth_header").value_or(false);
  out.followOriginalMethod = flag("follow_original_method").value_or(false);
  if (auto mb = number("max_response_size_mb"); mb && *mb > 0) {
    double bytes = std::trunc(*mb * 1048576.0);
    out.maxResponseBytes = bytes >= double(kMaxBodyLimit) ? kMaxBodyLimit : static_cast<int64_t>(bytes);
  }
  return out;
}

namespace {

constexpr std::string_view kAnswerHead = "{\"body\":";
constexpr std::string_view kBase64Key = ",\"body_base64\":\"";
// Base64 goes out in pieces of whole 3-byte groups.
constexpr size_t kBase64Block = 3 * 64 * 1024;

// Padded base64 length: 4 bytes give (4+2)/3*4 = 8 characters, and a full 196608-byte piece gives
// 262144.
size_t base64Size(size_t n) { return (n + 2) / 3 * 4; }

// The answer's members after `body`, in key order.
std::string answerTail(const ExecutionResponse& r) {
  std::string out;
  // Members at their usual value are left out: body_truncated appears only when true, cookies only
  // when some were set, and history_recorded only when false. Invalid UTF-8 in cookies is replaced
  // rather than thrown on.
  if (r.bodyTruncated) out += ",\"body_truncated\":true";
  if (!r.cookies.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto& c : r.cookies) list.push_back(ResponseCookieJson(*c));
    out += ",\"cookies\":";
    out += list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  out += fmt::format(",\"duration_ms\":{},\"executed_at\":{},\"headers\":", r.durationMs, r.executedAt);
  out += util::DumpJson(util::Json(r.headers));
  if (!r.historyRecorded) out += ",\"history_recorded\":false";
  out +=
      fmt::format(",\"response_size_bytes\":{},\"status_code\":{},\"status_text\":", r.responseSizeBytes, r.statusCode);
  util::AppendJsonString(out, r.statusText);
  out += '}';
  return out;
}

}  // namespace

std::string ExecutionResponseJson(const ExecutionResponse& r) {
  std::string out;
  // Reserves room for the body, plus a sixteenth for escapes and about 1 KiB for the other
  // members.
  out.reserve(r.body.size() + r.body.size() / 16 + 1024);
  out += kAnswerHead;
  util::AppendJsonString(out, r.body);
  // A binary answer carries its bytes twice: once as an escaped JSON string and once as base64.
  if (r.binary) {
    out += kBase64Key;
    out += util::EncodeBase64(r.body);
    out += '"';
  }
  out += answerTail(r);
  return out;
}

// tail_ is built once and used by both forms. A body of at most kOnePassBytes is serialised here
// into blocks and its text then freed. A larger body is kept and only measured, so size_ is known
// before WriteTo escapes it.
ExecutionAnswer::ExecutionAnswer(ExecutionResponse r) : res_(std::move(r)), tail_(answerTail(res_)) {
  if (res_.body.size() <= kOnePassBytes) {
    util::JsonBlocks text;
    text.Tail() += kAnswerHead;
    util::AppendJsonString(text, res_.body);
    if (res_.binary) {
      text.Tail() += kBase64Key;
      std::string_view bytes = res_.body;
      for (size_t at = 0; at < bytes.size(); at += kBase64Block) {
        text.Tail() += util::EncodeBase64(bytes.substr(at, kBase64Block));
        text.Cut();
      }
      text.Tail() += '"';
    }
    text.Tail() += tail_;
    size_ = text.Size();
    blocks_ = text.Take();
    // Swapping with an empty string releases the body's memory, which clear would keep.
    std::string().swap(res_.body);
    return;
  }
  size_ = kAnswerHead.size() + util::JsonStringSize(res_.body) + tail_.size();
  // Adds the key, padded base64 length and closing quote for binary answers; for a 10-byte binary
  // body the base64 part is 16 characters.
  if (res_.binary) size_ += kBase64Key.size() + base64Size(res_.body.size()) + 1;
}

// blocks_ is only filled in the one-pass form; a put returning false stops the writing and is
// passed back.
bool ExecutionAnswer::WriteTo(const std::function<bool(std::string_view)>& put, size_t blockBytes) const {
  if (!blocks_.empty()) {
    for (const auto& b : blocks_) {
      if (!put(b)) return false;
    }
    return true;
  }
  return writeEscaping(put, blockBytes);
}

// Writes pieces of about blockBytes each. The first pieces hold the opening text and the escaped
// body as JsonStringBlocks yields it. Base64 follows, flushed whenever the buffer reaches
// blockBytes, and the tail goes in the last put.
bool ExecutionAnswer::writeEscaping(const std::function<bool(std::string_view)>& put, size_t blockBytes) const {
  std::string buf;
  buf.reserve(std::min(res_.body.size(), blockBytes) + blockBytes / 8 + tail_.size() + 16);
  buf += kAnswerHead;
  buf += '"';
  util::JsonStringBlocks blocks(res_.body);
  while (blocks.Next(buf, blockBytes)) {
    if (!put(buf)) return false;
    buf.clear();
  }
  buf += '"';
  if (res_.binary) {
    buf += kBase64Key;
    std::string_view bytes = res_.body;
    for (size_t at = 0; at < bytes.size(); at += kBase64Block) {
      buf += util::EncodeBase64(bytes.substr(at, kBase64Block));
      if (buf.size() >= blockBytes) {
        if (!put(buf)) return false;
        buf.clear();
      }
    }
    buf += '"';
  }
  buf += tail_;
  return put(buf);
}

// Uses the first Content-Type value, trimmed, or unknown type when it is missing or blank; for
// example [Binary answer: image/png, 2048 bytes].
std::string BinaryAnswerNote(const ExecutionResponse& r) {
  std::string type = "unknown type";
  if (auto it = r.headers.find("Content-Type");
      it != r.headers.end() && !it->second.empty() && !util::IsBlank(it->second.front())) {
    type = std::string(util::Trim(it->second.front(), util::kBlank));
  }
  return fmt::format("[Binary answer: {}, {} bytes]", type, r.body.size());
}

// A body over 262144 bytes keeps its first 262144 bytes plus a marker line; shorter ones are
// copied whole.
std::string HistorySnapshot(const std::string& body) {
  if (body.size() <= kHistoryBodyLimit) return body;
  return body.substr(0, kHistoryBodyLimit) + "\n...[Response truncated for history snapshot]";
}

std::string RequestHistorySnapshot(const std::string& body) {
  if (body.size() <= kHistoryBodyLimit) return body;
  return body.substr(0, kHistoryBodyLimit) + "\n...[Request truncated for history snapshot]";
}

// client_ is the shared client for calls without settings. TLS is verified when the variable is
// unset, empty, or false in any letter case. Any other value, such as 1, turns verification off
// unless the settings say otherwise.
Runner::Runner(std::shared_ptr<sqlite::LocalDB> db) : client_(true), history_(std::move(db)) {
  const char* env = std::getenv("OMBRIX_ALLOW_INSECURE_TLS");
  std::string v = util::ToLower(env ? env : "");
  envVerifyTls_ = v.empty() || v == "false";
}

// Empty or unparsable text gives no cookies rather than an error.
std::vector<CookiePtr> Runner::GetCookies(std::string_view text) const {
  if (text.empty()) return {};
  auto u = ParseUrl(text);
  if (!u) return {};
  return jar_.Cookies(*u);
}

namespace {

// The URL to send to: the substituted text, parsed, with the posted query parameters merged
// after the pairs the URL itself holds.
struct Target {
  // The URL text after substitution, kept as the history row's fallback name.
  std::string substituted;
  Url url;
};

util::Result<Target> buildTarget(const ExecutionRequest& req, Substitution& sub) {
  Target t;
  t.substituted = sub(req.url);
  auto parsed = ParseUrl(t.substituted);
  if (!parsed) return util::Fail(parsed.error().message, util::ErrorKind::Upstream);
  t.url = std::move(*parsed);
  if (!req.params) return t;
  // The posted order first; names it did not give (it is only read for two or more) after.
  std::vector<const std::string*> names;
  names.reserve(req.params->size());
  std::unordered_set<std::string_view> ordered;
  for (auto& k : req.paramOrder) {
    auto it = req.params->find(k);
    if (it != req.params->end() && ordered.insert(it->first).second) names.push_back(&it->first);
  }
  for (auto& [k, v] : *req.params) {
    if (!ordered.contains(k)) names.push_back(&k);
  }
  QueryValues set;
  for (auto* k : names) {
    // The name is tested before substitution, so only a name posted empty is skipped.
    if (k->empty()) continue;
    std::vector<std::string> values;
    for (auto& v : req.params->at(*k).values) values.push_back(sub(v));
    if (!values.empty()) set.emplace_back(sub(*k), std::move(values));
  }
  if (!set.empty()) t.url.rawQuery = MergeQuery(t.url.rawQuery, set);
  return t;
}

// The body's automatic content type, then the user's headers, substituted and checked. A name
// given twice in other letter cases is one header: the first row posted is the one sent, as the
// page marks the others.
util::Result<HeaderList> userHeaders(const TextMap& posted, const std::vector<std::string>& order,
                                     const BuiltBody& body, Substitution& sub) {
  // Rows are walked in posted order, then any rows the order lacks. Each name and trimmed value is
  // substituted and checked before the duplicate test, so a duplicate that is later dropped can
  // still fail the call. For example, "x-id" and "X-ID" both become X-Id and only the first is
  // kept. A user Content-Type replaces the automatic one in place and gets the form boundary.
  HeaderList headers;
  if (body.contentType) headers.emplace_back("Content-Type", *body.contentType);
  std::vector<const std::string*> names;
  std::unordered_set<std::string_view> listed;
  for (auto& k : order) {
    if (auto it = posted.find(k); it != posted.end() && listed.insert(it->first).second) names.push_back(&it->first);
  }
  for (auto& [k, v] : posted) {
    if (!listed.contains(k)) names.push_back(&k);
  }
  std::unordered_set<std::string> given;
  for (auto* k : names) {
    if (k->empty()) continue;
    std::string name = sub(*k), value = std::string(util::Trim(sub(posted.at(*k)), util::kBlank));
    if (auto st = checkHeader(name, value); !st) return std::unexpected(st.error());
    std::string key = CanonicalHeaderKey(name);
    if (!given.insert(key).second) continue;
    if (key == "Content-Type") value = WithFormBoundary(std::move(value), body);
    setHeader(headers, key, std::move(value));
  }
  return headers;
}

// Authentication replaces what the user headers set; an API key may go into the query instead.
util::Status applyAuth(const AuthConfig& auth, Substitution& sub, HeaderList& headers, Target& t,
                       std::vector<std::string>& credentials) {
  // basic sends the base64 of user:password. apikey checks only the key for line breaks when it
  // goes into the query; as a header the pair gets the full check, and its canonical name is
  // listed in credentials. bearer with an empty token sets nothing, and any other type adds no
  // authentication.
  if (auth.type == "basic") {
    setHeader(headers, "Authorization", "Basic " + util::EncodeBase64(sub(auth.username) + ":" + sub(auth.password)));
  } else if (auth.type == "apikey") {
    std::string key = sub(auth.key), value = sub(auth.value);
    if (util::HasLineBreakOrNul(key)) {
      return util::Fail(fmt::format("invalid API key name {:?}", util::Excerpt(key)), util::ErrorKind::Upstream);
    }
    if (auth.addTo == "query") {
      t.url.rawQuery = MergeQuery(t.url.rawQuery, {{key, value}});
    } else {
      if (auto st = checkHeader(key, value); !st) return std::unexpected(st.error());
      setHeader(headers, CanonicalHeaderKey(key), value);
      credentials.push_back(CanonicalHeaderKey(key));
    }
  } else if (auth.type == "bearer") {
    std::string token = sub(auth.token);
    if (!token.empty()) {
      if (util::HasLineBreakOrNul(token)) {
        return util::Fail("net/http: invalid header field value for \"Authorization\"", util::ErrorKind::Upstream);
      }
      setHeader(headers, "Authorization", "Bearer " + token);
    }
  }
  return {};
}

// Repeated header lines are grouped under their name in arrival order. responseSizeBytes is taken
// before any charset conversion, so it counts the body as the client returned it.
ExecutionResponse toExecutionResponse(IncomingResponse got) {
  ExecutionResponse res;
  res.statusCode = got.status;
  res.statusText = std::move(got.reason);
  res.durationMs = got.durationMs;
  res.executedAt = got.executedAt;
  for (auto& [k, v] : got.headers) res.headers[k].push_back(std::move(v));
  res.body = std::move(got.body);
  res.bodyTruncated = got.truncated;
  res.responseSizeBytes = static_cast<int64_t>(res.body.size());
  // Text in a declared charset reaches the page as UTF-8; what is not text keeps its bytes.
  std::string_view contentType;
  if (auto it = res.headers.find("Content-Type"); it != res.headers.end() && !it->second.empty()) {
    contentType = it->second.front();
  }
  // A coding left in place (the request asked for it itself) is bytes, whatever the type says.
  bool encoded = false;
  if (auto it = res.headers.find("Content-Encoding"); it != res.headers.end()) {
    for (auto& v : it->second) encoded = encoded || (!v.empty() && !util::EqualsIgnoreCase(v, "identity"));
  }
  // An empty encoded body is not marked binary.
  if (encoded) {
    res.binary = !res.body.empty();
    return res;
  }
  if (auto utf8 = ConvertToUtf8(res.body, contentType)) res.body = std::move(*utf8);
  res.binary = IsBinaryAnswer(res.body, contentType);
  return res;
}

}  // namespace

// Without settings, the shared client and the jar are used with the environment's TLS choice. With
// settings, a new client is made for this call, even if every setting is at its default.
util::Result<IncomingResponse> Runner::send(const OutgoingRequest& out, const std::optional<util::Json>& settings) {
  // The shared client without settings, else one built for this call.
  ClientOptions opts;
  if (!settings) {
    opts.verifyTls = envVerifyTls_;
    opts.jar = &jar_;
    return client_.Do(out, opts);
  }
  CallSettings s = ReadSettings(*settings);
  opts.verifyTls = s.sslVerification.value_or(envVerifyTls_);
  opts.timeoutMs = s.timeoutMs;
  opts.jar = s.disableCookieJar ? nullptr : &jar_;
  // There is no following when follow_redirects is false; otherwise follow_auth_header chooses
  // whether authorization goes along.
  opts.redirects = !s.followRedirects   ? RedirectRule::None
                   : s.followAuthHeader ? RedirectRule::StandardWithAuth
                                        : RedirectRule::Standard;
  opts.keepMethodOnRedirect = s.followOriginalMethod;
  opts.maxBodyBytes = s.maxResponseBytes;
  HttpClient perCall(false);
  return perCall.Do(out, opts);
}

util::Result<ExecutionResponse> Runner::Execute(const ExecutionRequest& req) {
  static const Variables kNone;
  // Static empty maps let a missing member be read like an empty one without copying.
  const Variables& vars = req.variables ? *req.variables : kNone;
  static const TextMap kNoHeaders;
  const TextMap& postedHeaders = req.headers ? *req.headers : kNoHeaders;

  Substitution sub(vars);
  // A text left as written by a substitution that went past its budget may fail a later check;
  // the budget is then the cause to report.
  auto failed = [&](const util::Error& e) {
    return sub.Failure() ? util::Fail(*sub.Failure(), util::ErrorKind::Upstream) : std::unexpected(e);
  };
  auto target = buildTarget(req, sub);
  if (!target) return failed(target.error());
  BuiltBody body;
  // GET and HEAD never carry a body, whatever was posted.
  if (req.method != "GET" && req.method != "HEAD") body = BuildBody(req.bodyType, req.body, postedHeaders, sub);

  OutgoingRequest out;
  out.method = req.method.empty() ? "GET" : req.method;
  // An empty method is sent as GET; any other method must be a token.
  if (!util::IsToken(out.method)) {
    return util::Fail(fmt::format("net/http: invalid method {:?}", util::Excerpt(out.method)),
                      util::ErrorKind::Upstream);
  }
  auto headers = userHeaders(postedHeaders, req.headerOrder, body, sub);
  if (!headers) return failed(headers.error());
  if (auto st = applyAuth(req.auth, sub, *headers, *target, out.credentialHeaders); !st) return failed(st.error());
  // A budget failure with no check failing still stops the call before sending.
  if (sub.Failure()) return util::Fail(*sub.Failure(), util::ErrorKind::Upstream);
  // Removal comes after authentication, so an API key header named Host or Content-Length is
  // dropped as well.
  std::erase_if(*headers, [](auto& kv) { return clientOwned(kv.first); });
  // Pairs sort by name and then value, so the headers go out in a fixed order.
  std::sort(headers->begin(), headers->end());
  out.headers = std::move(*headers);
  out.url = std::move(target->url);
  out.body = std::move(body.bytes);

  auto got = send(out, req.settings);
  if (!got) return std::unexpected(got.error());
  // The cookies this answer set (every hop's), not all the jar holds for the URL: a call
  // without the jar sets none.
  std::vector<CookiePtr> setCookies = std::move(got->setCookies);
  ExecutionResponse res = toExecutionResponse(std::move(*got));
  res.cookies = std::move(setCookies);
  // The row is written only after a successful send, using the substituted URL as a fallback name.
  res.historyRecorded = writeHistory(req, target->substituted, res);
  return res;
}

Runner::~Runner() = default;

// Stores the URL as posted, not substituted. A blank name falls back to the substituted URL, and
// an empty workspace to local-default. Params are written back in their posted shape, list or
// single text, and absent maps are stored as null.
bool Runner::writeHistory(const ExecutionRequest& req, const std::string& substitutedUrl,
                          const ExecutionResponse& res) {
  auto mapJson = [](const std::optional<TextMap>& m) {
    return m ? util::DumpJson(util::Json(*m)) : std::string("null");
  };
  sqlite::HistoryEntry e;
  e.id = util::NewUUID();
  e.workspaceId = req.workspaceId.empty() ? std::string("local-default") : req.workspaceId;
  e.requestId = req.requestId;
  e.name = !util::IsBlank(req.name) ? req.name : substitutedUrl;
  e.method = req.method;
  e.url = req.url;
  e.headers = mapJson(req.headers);
  if (req.params) {
    util::Json p = util::Json::object();
    for (auto& [k, v] : *req.params)
      p[k] = v.list ? util::Json(v.values) : util::Json(v.values.empty() ? std::string() : v.values.front());
    e.params = util::DumpJson(p);
  } else {
    e.params = "null";
  }
  e.bodyType = req.bodyType;
  // Bounded like the answer's copy: a list of a hundred rows must not carry a hundred large uploads.
  e.body = RequestHistorySnapshot(req.body);
  e.auth = util::DumpJson(AuthJson(req.auth));
  e.preRequestScript = req.preRequestScript;
  e.testScript = req.testScript;
  e.statusCode = res.statusCode;
  e.durationMs = res.durationMs;
  e.responseSizeBytes = res.responseSizeBytes;
  e.responseHeaders = util::DumpJson(util::Json(res.headers));
  // A binary answer's bytes would be garbage as text: the row says what it was instead.
  e.responseBody = res.binary ? BinaryAnswerNote(res) : HistorySnapshot(res.body);
  e.executedAt = res.executedAt;
  // The answer still goes back to the page, which is told the row is missing (the store logs why).
  return history_.Append(e).has_value();
}

}  // namespace ombrix::runner
