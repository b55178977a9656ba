#include "runner/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <new>
#include <set>

#include "runner/body.hpp"
#include "runner/decode.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/codec.hpp"
#include "util/text.hpp"

namespace ombrix::runner {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "ombrix-desktop-engine/1.0";
constexpr int kMaxRequests = 10;
// A redirect answer's body is drained up to this much so the connection can be reused.
constexpr size_t kRedirectDrain = 64 * 1024;

struct CurlInit {
  CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
void ensureCurl() { static CurlInit once; }

// A header value as received: blanks before, blanks and the line end after.
std::string_view headerValue(std::string_view s) {
  return util::TrimRight(util::TrimLeft(s, util::kBlank), util::kLineSpace);
}

const std::string* findHeader(const HeaderList& h, std::string_view name) {
  for (auto& [k, v] : h) {
    if (util::EqualsIgnoreCase(k, name)) return &v;
  }
  return nullptr;
}

// An answer's body as it arrives. It grows in place up to what the announced length reserved,
// or up to a small size; past that it goes into blocks mapped one by one and is joined once at
// the end, each block released as soon as it is copied. Growing a single text would copy it
// whole every time it doubles, holding the body twice for that moment.
class BodyBuffer {
 public:
  BodyBuffer() = default;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  ~BodyBuffer() {
    for (auto& b : blocks_) release(b);
  }

  void Reserve(size_t n) { head_.reserve(n); }
  size_t Size() const { return size_; }

  void Append(const char* p, size_t n) {
    if (blocks_.empty() && (head_.size() + n <= head_.capacity() || head_.size() + n <= kInPlace)) {
      head_.append(p, n);
      size_ += n;
      return;
    }
    while (n > 0) {
      if (blocks_.empty() || blocks_.back().used == kBlock) blocks_.push_back(map());
      Block& b = blocks_.back();
      size_t k = std::min(n, kBlock - b.used);
      std::memcpy(b.data + b.used, p, k);
      b.used += k;
      p += k;
      n -= k;
      size_ += k;
    }
  }

  std::string Take() {
    if (blocks_.empty()) return std::move(head_);
    std::string out;
    out.reserve(size_);
    out += head_;
    std::string().swap(head_);
    for (auto& b : blocks_) {
      out.append(b.data, b.used);
      release(b);
    }
    blocks_.clear();
    size_ = 0;
    return out;
  }

 private:
  static constexpr size_t kInPlace = 1 << 20;
  static constexpr size_t kBlock = 4 << 20;
  struct Block {
    char* data = nullptr;
    size_t used = 0;
  };
  static Block map() {
    void* p = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return {static_cast<char*>(p), 0};
  }
  static void release(Block& b) {
    if (b.data) ::munmap(b.data, kBlock);
    b.data = nullptr;
  }

  std::string head_;
  std::vector<Block> blocks_;
  size_t size_ = 0;
};

// State of one hop: the answer's head, and where its body goes.
struct Hop {
  const ClientOptions* opts = nullptr;
  bool willFollow = false;  // set from the head: this answer is a redirect we take
  bool askedGzip = false;

  int status = 0;
  std::string reason;
  HeaderList headers;
  bool headDone = false;
  Clock::time_point headAt;
  int64_t executedAt = 0;

  BodyBuffer body;
  bool limitHit = false;
  bool drained = false;
  size_t drainedBytes = 0;

  std::unique_ptr<ContentDecoder> decoder;  // the answer's Content-Encoding, undone as it arrives
  bool decodeFailed = false;
  std::string readErr;

  bool isRedirectStatus() const {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  }

  void onHeadDone() {
    headDone = true;
    headAt = Clock::now();
    executedAt = util::NowMillis();
    const std::string* loc = findHeader(headers, "Location");
    willFollow = isRedirectStatus() && opts->redirects != RedirectRule::None && loc && !loc->empty();
    // Only a coding the client asked for on its own is undone: a request that wrote its own
    // Accept-Encoding gets the body as sent, which is what its headers and size describe.
    const std::string* ce = findHeader(headers, "Content-Encoding");
    if (!willFollow && ce && askedGzip) decoder = ContentDecoder::For(*ce);
    if (!willFollow && !decoder) {
      if (const std::string* cl = findHeader(headers, "Content-Length")) {
        char* end = nullptr;
        long long n = std::strtoll(cl->c_str(), &end, 10);
        // Reserve what the server announces, within the limit and a sane bound.
        long long cap = std::min<long long>(opts->maxBodyBytes, 256ll << 20);
        if (end && *end == '\0' && n > 0) body.Reserve(static_cast<size_t>(std::min<long long>(n, cap)));
      }
    }
  }

  // Appends what fits under the limit; false once the limit cuts the answer.
  bool keep(const char* p, size_t n) {
    size_t room = static_cast<size_t>(opts->maxBodyBytes) - body.Size();
    if (n <= room) {
      body.Append(p, n);
      return true;
    }
    body.Append(p, room);
    limitHit = true;
    return false;
  }

  size_t decodeChunk(const char* p, size_t n) {
    if (decoder->Feed(p, n, [this](const char* q, size_t m) { return keep(q, m); })) return n;
    if (!limitHit) {
      decodeFailed = true;
      readErr = decodeError();
    }
    return 0;
  }

  std::string decodeError() const {
    return fmt::format("the answer's body does not decode as its Content-Encoding \"{}\" says: {}", decoder->Codings(),
                       decoder->Error().empty() ? "unexpected end of data" : decoder->Error());
  }
};

size_t onHeaderLine(char* buf, size_t size, size_t nitems, void* ud) {
  auto* h = static_cast<Hop*>(ud);
  size_t n = size * nitems;
  std::string_view line(buf, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    h->headers.clear();
    h->headDone = false;
    h->status = 0;
    h->reason.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      int code = 0;
      size_t i = 0;
      while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9') code = code * 10 + (rest[i++] - '0');
      h->status = code;
      if (i < rest.size() && rest[i] == ' ') h->reason = std::string(rest.substr(i + 1));
    }
    return n;
  }
  if (h->headDone) return n;  // trailers
  if (line.empty()) {
    if (h->status >= 100 && h->status < 200 && h->status != 101) return n;  // interim answer
    h->onHeadDone();
    return n;
  }
  if ((line[0] == ' ' || line[0] == '\t') && !h->headers.empty()) {
    auto& v = h->headers.back().second;
    v += ' ';
    v += headerValue(line);
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  h->headers.emplace_back(CanonicalHeaderKey(line.substr(0, colon)), std::string(headerValue(line.substr(colon + 1))));
  return n;
}

size_t onBody(char* p, size_t size, size_t nitems, void* ud) {
  auto* h = static_cast<Hop*>(ud);
  size_t n = size * nitems;
  if (h->willFollow) {
    h->drainedBytes += n;
    if (h->drainedBytes > kRedirectDrain) {
      h->drained = true;
      return 0;
    }
    return n;
  }
  if (h->decoder) return h->decodeChunk(p, n);
  return h->keep(p, n) ? n : 0;
}

// No exception may cross libcurl's C frames; a failure ends the transfer with a cause.
size_t onHeader(char* buf, size_t size, size_t nitems, void* ud) {
  try {
    return onHeaderLine(buf, size, nitems, ud);
  } catch (const std::exception& e) {
    static_cast<Hop*>(ud)->readErr = std::string("reading the answer: ") + e.what();
    return 0;
  }
}

size_t onWrite(char* p, size_t size, size_t nitems, void* ud) {
  try {
    return onBody(p, size, nitems, ud);
  } catch (const std::exception& e) {
    static_cast<Hop*>(ud)->readErr = std::string("reading the answer: ") + e.what();
    return 0;
  }
}

std::string opName(const std::string& method) {
  if (method.empty()) return method;
  std::string out = method;
  for (size_t i = 1; i < out.size(); ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

bool isEventStream(const HeaderList& h) {
  const std::string* ct = findHeader(h, "Content-Type");
  if (!ct) return false;
  std::string_view v = util::Trim(std::string_view(*ct).substr(0, ct->find(';')), util::kBlank);
  return util::EqualsIgnoreCase(v, "text/event-stream");
}

bool isDomainOrSubdomain(const std::string& sub, const std::string& parent) {
  if (sub == parent) return true;
  if (sub.find(':') != std::string::npos) return false;  // IPv6 literal
  return sub.size() > parent.size() && sub.ends_with(parent) && sub[sub.size() - parent.size() - 1] == '.';
}

// A cookie pair for the Cookie header; invalid bytes of the value are dropped, and a value
// with a blank or comma is quoted.
std::string cookiePair(const Cookie& c) {
  std::string v;
  for (unsigned char b : c.value) {
    if (b >= 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\') v += static_cast<char>(b);
  }
  if (!v.empty() && (c.quoted || v.find_first_of(" ,") != std::string::npos)) v = "\"" + v + "\"";
  return c.name + "=" + v;
}

struct SlistGuard {
  curl_slist* list = nullptr;
  ~SlistGuard() {
    if (list) curl_slist_free_all(list);
  }
  void add(const std::string& line) {
    if (auto* n = curl_slist_append(list, line.c_str())) list = n;
  }
};

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  if (!util::IsToken(name)) return out;
  bool upper = true;
  for (auto& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

struct ShareLocks {
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* ud) {
    static_cast<HttpClient*>(ud)->locks_[static_cast<size_t>(data) % 8].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* ud) {
    static_cast<HttpClient*>(ud)->locks_[static_cast<size_t>(data) % 8].unlock();
  }
};

HttpClient::HttpClient(bool shared) {
  ensureCurl();
  if (!shared) return;
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ShareLocks::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ShareLocks::unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient::~HttpClient() {
  for (CURL* h : idle_) curl_easy_cleanup(h);
  if (share_) curl_share_cleanup(share_);
}

CURL* HttpClient::acquire() {
  if (share_) {
    std::lock_guard lock(poolMu_);
    if (!idle_.empty()) {
      CURL* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void HttpClient::release(CURL* h) {
  if (share_) {
    curl_easy_reset(h);
    std::lock_guard lock(poolMu_);
    if (idle_.size() < 64) {
      idle_.push_back(h);
      return;
    }
  }
  curl_easy_cleanup(h);
}

namespace {

// The headers of one hop: the request's own less the credentials left behind, the first
// request's Authorization and auth header again where the rule keeps them, the URL's user,
// and the jar's cookies.
util::Result<HeaderList> hopHeaders(const OutgoingRequest& req, const std::set<std::string>& dropped, int hop,
                                    const ClientOptions& opts, const Url& url) {
  HeaderList hs;
  for (auto& [k, v] : req.headers) {
    if (dropped.count(k)) continue;
    hs.emplace_back(k, v);
  }
  // Where the settings keep Authorization on every hop, the auth settings' own header goes too.
  if (hop > 0 && opts.redirects == RedirectRule::StandardWithAuth) {
    std::vector<std::string> kept = req.credentialHeaders;
    kept.push_back("Authorization");
    for (auto& name : kept) {
      const std::string* first = findHeader(req.headers, name);
      if (!first || !dropped.count(name)) continue;
      hs.emplace_back(name, *first);
    }
  }
  if (url.user && !findHeader(hs, "Authorization")) {
    auto [user, pass] = url.Credentials();
    hs.emplace_back("Authorization", "Basic " + util::EncodeBase64(user + ":" + pass));
  }
  if (!opts.jar) return hs;
  auto cookies = opts.jar->Cookies(url);
  std::sort(cookies.begin(), cookies.end(), [](const CookiePtr& a, const CookiePtr& b) {
    return a->path.size() != b->path.size() ? a->path.size() > b->path.size() : a->name < b->name;
  });
  for (auto& c : cookies) {
    if (util::HasLineBreakOrNul(c->name) || util::HasLineBreakOrNul(c->value)) {
      return util::Fail(fmt::format("invalid cookie {:?} for this URL", util::Excerpt(c->name)));
    }
    std::string pair = cookiePair(*c);
    auto it = std::find_if(hs.begin(), hs.end(), [](auto& kv) { return kv.first == "Cookie"; });
    if (it == hs.end()) hs.emplace_back("Cookie", pair);
    else if (it->second.empty()) it->second = pair;
    else it->second += "; " + pair;
  }
  return hs;
}

// The header lines libcurl sends, checked, with its own additions kept out.
util::Status headerLines(const HeaderList& hs, const std::string& method, SlistGuard& list, Hop& state) {
  for (auto& [k, v] : hs) {
    if (!util::IsToken(k)) return util::Fail(fmt::format("net/http: invalid header field name {:?}", util::Excerpt(k)));
    if (util::HasLineBreakOrNul(v))
      return util::Fail(fmt::format("net/http: invalid header field value for {:?}", util::Excerpt(k)));
    // libcurl leaves out a header whose value is only blanks; send it empty instead.
    std::string_view tv = headerValue(v);
    list.add(tv.empty() ? k + ";" : k + ": " + std::string(tv));
  }
  // Keep libcurl's own additions out: the request carries what the user wrote.
  if (!findHeader(hs, "Accept")) list.add("Accept:");
  if (!findHeader(hs, "Expect")) list.add("Expect:");
  if (!findHeader(hs, "Content-Type")) list.add("Content-Type:");
  if (!findHeader(hs, "Accept-Encoding") && !findHeader(hs, "Range") && method != "HEAD") {
    list.add("Accept-Encoding: gzip");
    state.askedGzip = true;
  }
  return {};
}

struct HopSetup {
  const std::string& wire;
  const std::string& method;
  const std::optional<std::string>& body;
  bool userAgentGiven;
  long remainingMs;
};

void setHopOptions(CURL* h, CURLSH* share, const ClientOptions& opts, const HopSetup& hop, SlistGuard& list, Hop& state,
                   char* errbuf) {
  curl_easy_setopt(h, CURLOPT_URL, hop.wire.c_str());
  if (share) {
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    // The cache is shared by every send at once, and libcurl's default of 5 makes each send
    // beyond the fifth close a kept-alive connection and the next one open a new one.
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 256L);
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, opts.verifyTls ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, opts.verifyTls ? 2L : 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, hop.remainingMs);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, hop.remainingMs);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.list);
  if (!hop.userAgentGiven) curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  if (hop.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (hop.method == "GET" && !hop.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // Every other method states its length, 0 included.
    static const std::string kEmpty;
    const std::string& b = hop.body ? *hop.body : kEmpty;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, b.data());
    if (hop.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
}

// An answer's cookies count once its head has arrived, even when its body then fails. What the
// jar stored is added to `stored`: the cookies this exchange set.
void keepCookies(const ClientOptions& opts, const Url& url, const Hop& state, std::vector<CookiePtr>& stored) {
  if (!opts.jar || !state.headDone) return;
  std::vector<Cookie> set;
  for (auto& [k, v] : state.headers) {
    if (k == "Set-Cookie") {
      if (auto c = ParseSetCookie(v)) set.push_back(std::move(*c));
    }
  }
  opts.jar->SetCookies(url, set, &stored);
}

// The port a URL connects to, without leading zeros: written, or the scheme's own.
std::string effectivePort(const Url& u) {
  std::string port = u.Port();
  if (port.empty()) return util::EqualsIgnoreCase(u.scheme, "https") ? "443" : "80";
  size_t digits = port.find_first_not_of('0');
  return digits == std::string::npos ? "0" : port.substr(digits);
}

IncomingResponse finalAnswer(Hop& state, Clock::time_point start, bool cutByTimeout, std::vector<CookiePtr> stored) {
  IncomingResponse out;
  out.setCookies = std::move(stored);
  out.status = state.status;
  out.reason = std::move(state.reason);
  out.headers = std::move(state.headers);
  // Headers as sent, except where the client asked for gzip on its own and undid it.
  if (state.decoder) {
    std::erase_if(out.headers, [](auto& kv) { return kv.first == "Content-Encoding" || kv.first == "Content-Length"; });
  }
  out.body = state.body.Take();
  out.truncated = state.limitHit || cutByTimeout;
  // The time shown is the whole answer's: the last byte of the body, not its head.
  out.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  out.executedAt = state.executedAt;
  return out;
}

}  // namespace

util::Result<IncomingResponse> HttpClient::Do(const OutgoingRequest& req, const ClientOptions& opts) {
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(opts.timeoutMs);
  std::string method = req.method.empty() ? "GET" : req.method;
  Url url = req.url;
  std::optional<std::string> body = req.body;
  // Credential headers go only to the first request's host and its subdomains on its port, and
  // never from https to plain http; once a hop leaves them behind, they stay behind for the rest of the
  // exchange.
  const std::string firstHost = util::ToLower(req.url.Hostname());
  // Another port is another origin, whatever the host.
  const std::string firstPort = effectivePort(req.url);
  std::set<std::string> droppedCreds;
  std::vector<CookiePtr> storedCookies;
  auto dropCredentials = [&] {
    for (const char* cred : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) droppedCreds.insert(cred);
    for (auto& name : req.credentialHeaders) droppedCreds.insert(name);
  };

  CURL* h = acquire();
  if (!h) return util::Fail("cannot start an HTTP exchange", util::ErrorKind::Upstream);
  struct Release {
    HttpClient* c;
    CURL* h;
    ~Release() { c->release(h); }
  } releaseGuard{this, h};

  auto fail = [&](const std::string& cause) {
    return util::Fail(
        fmt::format("{} \"{}\": {}", opName(method), util::Excerpt(util::RedactUserInfo(url.String())), cause),
        util::ErrorKind::Upstream);
  };

  for (int hop = 0;; ++hop) {
    if (url.scheme.empty() || !IsHttpScheme(url.scheme)) {
      return fail(fmt::format("unsupported protocol scheme \"{}\"", url.scheme));
    }
    if (url.host.empty()) return fail("http: no Host in request URL");
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining <= 0) return fail("context deadline exceeded (Client.Timeout exceeded while awaiting headers)");

    auto hs = hopHeaders(req, droppedCreds, hop, opts, url);
    if (!hs) return fail(hs.error().message);
    Hop state;
    state.opts = &opts;
    SlistGuard list;
    if (auto st = headerLines(*hs, method, list, state); !st) return fail(st.error().message);
    char errbuf[CURL_ERROR_SIZE] = {0};
    const std::string wire = url.WireString();
    setHopOptions(h, share_, opts,
                  HopSetup{wire, method, body, findHeader(*hs, "User-Agent") != nullptr, static_cast<long>(remaining)},
                  list, state, errbuf);

    CURLcode rc = curl_easy_perform(h);
    curl_easy_reset(h);
    keepCookies(opts, url, state, storedCookies);
    bool cut = rc == CURLE_WRITE_ERROR && (state.limitHit || state.drained);
    // An event stream need not end: when the time-out ends one that has sent something, what
    // arrived is the answer, marked cut.
    bool streamCut = rc == CURLE_OPERATION_TIMEDOUT && state.headDone && !state.willFollow && !state.decodeFailed &&
                     state.body.Size() > 0 && isEventStream(state.headers);
    if (rc != CURLE_OK && !cut && !streamCut) {
      if (!state.readErr.empty()) return fail(state.readErr);
      return fail(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    }
    if (!state.headDone) return fail("malformed HTTP response");
    if (state.decoder && !state.limitHit && !streamCut && !state.decoder->Complete()) return fail(state.decodeError());
    if (!state.willFollow) return finalAnswer(state, start, streamCut, std::move(storedCookies));

    // A redirect: the next hop's URL, method and body, and which credentials stay behind.
    if (hop + 1 >= kMaxRequests) return fail("stopped after 10 redirects");
    const std::string& loc = *findHeader(state.headers, "Location");
    auto next = ResolveReference(url, loc);
    if (!next)
      return fail(fmt::format("failed to parse Location header {:?}: {}", util::Excerpt(loc), next.error().message));
    if ((state.status == 301 || state.status == 302 || state.status == 303) && !opts.keepMethodOnRedirect) {
      if (method != "GET" && method != "HEAD") method = "GET";
      body.reset();
    }
    bool leavesHost = !isDomainOrSubdomain(util::ToLower(next->Hostname()), firstHost);
    bool leavesTls = util::EqualsIgnoreCase(url.scheme, "https") && util::EqualsIgnoreCase(next->scheme, "http");
    bool leavesPort = effectivePort(*next) != firstPort;
    if (leavesHost || leavesPort || (leavesTls && opts.redirects != RedirectRule::StandardWithAuth)) dropCredentials();
    url = std::move(*next);
  }
}

}  // namespace ombrix::runner
