#include "support/fake_remote.hpp"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "web/http.hpp"

namespace ombrix::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using nlohmann::json;

namespace {

bool iequal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // ASCII case folding for header names; the unsigned char cast keeps tolower defined for bytes
    // above 127.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

const std::map<std::string, std::string>& kindOfList() {
  // Maps each list key of a push or pull body to the singular kind used in replies. The std::map
  // walks them alphabetically: collections, environments, requests.
  static const std::map<std::string, std::string> m = {
      {"collections", "collection"}, {"requests", "request"}, {"environments", "environment"}};
  return m;
}

int64_t intOr0(const json& j, const char* key) {
  auto it = j.find(key);
  // A missing key and a non-integer value both read as 0.
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// A request as the tests read it back.
RemoteRequest recordOf(const http::request<http::string_body>& req) {
  RemoteRequest rec;
  rec.method = std::string(req.method_string());
  rec.target = std::string(req.target());
  auto q = rec.target.find('?');
  // With no '?', substr(0, npos) keeps the whole target and query stays empty. Otherwise query is
  // everything after the first '?'.
  rec.path = rec.target.substr(0, q);
  if (q != std::string::npos) rec.query = rec.target.substr(q + 1);
  // Headers keep their arrival order, duplicates included.
  for (const auto& f : req) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  rec.body = req.body();
  return rec;
}

// A listening socket on a free loopback port.
int listenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    throw std::runtime_error("fake remote: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

std::optional<std::string> RemoteRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    // The first case-insensitive match wins, so later duplicates are never returned.
    if (iequal(k, name)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> RemoteRequest::QueryValue(const std::string& key) const {
  for (const auto& [k, v] : web::ParseQuery(query)) {
    // The first pair with exactly this key wins.
    if (k == key) return v;
  }
  return std::nullopt;
}

// Parsing without exceptions turns an invalid body into a discarded json value instead of
// throwing.
json RemoteRequest::Json() const { return json::parse(body, nullptr, false); }

// One accepted WebSocket session: the test thread queues frames, the session's thread writes them.
struct FakeRemote::Session {
  // Drop ends the session's write loop. ended is set by the session thread once it stops, so send
  // queues nothing more for it.
  enum class Cmd { Text, Binary, Drop };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<Cmd, std::string>> cmds;
  bool ended = false;
};

FakeRemote::FakeRemote() {
  // Listening begins before the acceptor starts, so port_ is valid and early connections wait in
  // the backlog.
  listenFd_ = listenLoopback(port_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeRemote::~FakeRemote() {
  {
    std::lock_guard lock(mu_);
    // stopping_ is set under the same lock the acceptor checks. Shutting down each connection
    // makes blocked reads fail, and a queued Drop wakes each session waiting for frames.
    stopping_ = true;
    for (int fd : connFds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& s : sessions_) {
      std::lock_guard sl(s->mu);
      s->cmds.emplace_back(Session::Cmd::Drop, "");
      s->cv.notify_all();
    }
  }
  cv_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  // The acceptor is joined first so no new connection thread can appear while the list is taken.
  acceptor_.join();
  ::close(listenFd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(connThreads_);
  }
  // Joined outside mu_, since serving threads take mu_ in forget before they end.
  for (auto& t : threads) t.join();
}

void FakeRemote::acceptLoop() {
  for (;;) {
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      // Interrupted or aborted accepts are retried; any other failure ends accepting.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mu_);
    // Checking stopping_ under the lock that also guards connFds_ means the destructor's shutdown
    // pass sees every descriptor added before it.
    if (stopping_) {
      ::close(fd);
      return;
    }
    connFds_.push_back(fd);
    connThreads_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeRemote::serve(int fd) {
  // Forgets the descriptor before whatever owns it closes it, so the destructor never shuts
  // down a number the process has reused meanwhile.
  auto forget = [this, fd] {
    std::lock_guard lock(mu_);
    std::erase(connFds_, fd);
  };
  asio::io_context ioc;
  error_code ec;
  tcp::socket sock(ioc);
  // On success the socket owns fd; on failure it is closed here.
  sock.assign(tcp::v4(), fd, ec);
  if (ec) {
    forget();
    ::close(fd);
    return;
  }
  beast::flat_buffer buf;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // Beast's default body limit is raised to 512 MiB so large pushes still parse.
    parser.body_limit(512u * 1024u * 1024u);
    // buf outlives each request, so bytes read past one request stay for the next one or for the
    // tunnel.
    http::read(sock, buf, parser, ec);
    if (ec) break;
    auto req = parser.release();
    RemoteRequest rec = recordOf(req);
    // The refusal setting is read under the same lock that records the request.
    int refuse = 0;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(rec);
      refuse = refuseStatus_;
    }
    cv_.notify_all();

    if (rec.method == "CONNECT") {
      // The tunnel takes the connection over; sock closes when it goes out of scope.
      tunnel(sock, buf, rec.target);
      forget();
      return;
    }

    // An upgrade is accepted only while no refusal status is set; otherwise the request falls
    // through to a script or the refusal answer.
    if (rec.path == "/api/v1/ws" && websocket::is_upgrade(req) && refuse == 0) {
      websocket::stream<tcp::socket> ws(std::move(sock));
      ws.accept(req, ec);
      if (ec) {
        forget();
        return;
      }
      auto session = std::make_shared<Session>();
      {
        std::lock_guard lock(mu_);
        sessions_.push_back(session);
        ++accepted_;
      }
      cv_.notify_all();
      for (;;) {
        std::unique_lock sl(session->mu);
        // Frames go out in queue order. unsent_ drops for every write, even a failed one, so
        // WaitForSent is not held by it.
        session->cv.wait(sl, [&] { return !session->cmds.empty(); });
        auto [cmd, data] = std::move(session->cmds.front());
        session->cmds.pop_front();
        sl.unlock();
        if (cmd == Session::Cmd::Drop) break;
        ws.binary(cmd == Session::Cmd::Binary);
        ws.write(asio::buffer(data), ec);
        {
          std::lock_guard lock(mu_);
          --unsent_;
        }
        cv_.notify_all();
        if (ec) break;
      }
      size_t dropped = 0;
      {
        std::lock_guard sl(session->mu);
        session->ended = true;
        // Frames still queued when the session ends are counted and taken off unsent_, so
        // WaitForSent does not wait for frames that will never go. Setting ended under the
        // session's lock before clearing stops send from adding more.
        for (const auto& c : session->cmds) dropped += c.first == Session::Cmd::Drop ? 0 : 1;
        session->cmds.clear();
      }
      {
        std::lock_guard lock(mu_);
        unsent_ -= dropped;
      }
      cv_.notify_all();
      forget();
      ws.next_layer().close(ec);  // no close frame: a dropped connection
      return;
    }

    CannedAnswer ans{404, R"({"error":"not found"})"};
    bool scripted = false;
    {
      std::lock_guard lock(mu_);
      auto it = scripts_.find(rec.path);
      // Scripts are used front-first, one per request, and take precedence over the websocket,
      // push and pull handling; an empty queue falls through.
      if (it != scripts_.end() && !it->second.empty()) {
        ans = it->second.front();
        it->second.pop_front();
        scripted = true;
      }
    }
    if (scripted) {
      if (ans.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ans.delayMs));
    } else if (rec.path == "/api/v1/ws") {
      // A /api/v1/ws request that was not upgraded gets the refusal status, or 400 when no refusal
      // is set.
      ans = {refuse != 0 ? refuse : 400, R"({"error":"handshake refused"})"};
    } else if (rec.method == "POST" && rec.path == "/api/v1/sync/push") {
      ans = push(rec.body);
    } else if (rec.method == "GET" && rec.path == "/api/v1/sync/pull") {
      ans = pull(rec);
    }

    // The reply mirrors the request's HTTP version and keep-alive, and the connection ends after
    // answering a request that did not ask for keep-alive.
    http::response<http::string_body> res{static_cast<http::status>(ans.status), req.version()};
    res.set(http::field::content_type, ans.contentType);
    res.body() = std::move(ans.body);
    res.prepare_payload();
    res.keep_alive(req.keep_alive());
    http::write(sock, res, ec);
    if (ec || !req.keep_alive()) break;
  }
  sock.shutdown(tcp::socket::shutdown_both, ec);
  forget();
}

// As a proxy: every CONNECT goes to the same port on 127.0.0.1, whatever host it names.
void FakeRemote::tunnel(tcp::socket& client, beast::flat_buffer& pending, const std::string& authority) {
  error_code ec;
  auto colon = authority.rfind(':');
  int port = colon == std::string::npos ? 80 : std::atoi(authority.c_str() + colon + 1);
  tcp::socket upstream(client.get_executor());
  upstream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  if (ec) {
    asio::write(client, asio::buffer(std::string("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")), ec);
    return;
  }
  asio::write(client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
  // Bytes already buffered beyond the CONNECT request are forwarded first so none are lost.
  if (pending.size() > 0) asio::write(upstream, pending.data(), ec);
  const int clientFd = client.native_handle();
  const int upstreamFd = upstream.native_handle();
  // Each pump copies one direction until EOF or an error, then shuts down both sockets, which
  // makes the other direction's recv return too.
  auto pump = [](int from, int to) {
    char chunk[16384];
    for (;;) {
      ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      if (::send(to, chunk, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(from, SHUT_RDWR);
    ::shutdown(to, SHUT_RDWR);
  };
  // back uses this frame's descriptors and is joined before return; the sockets are only shut down
  // here and close when their objects go.
  std::thread back([&] { pump(upstreamFd, clientFd); });
  pump(clientFd, upstreamFd);
  back.join();
}

// Checks every item before storing any. A stale base_version rejects the whole push with 409 and
// changes nothing. Otherwise each item is stored one version up: stored version 3 with base 3
// becomes 4, while base 2 gives a conflict naming server_version 3. A new id starts at 1 whatever
// its base.
CannedAnswer FakeRemote::push(const std::string& raw) {
  json body = json::parse(raw, nullptr, false);
  std::lock_guard lock(mu_);
  json conflicts = json::array();
  std::vector<std::pair<std::string, json>> accepted;
  for (const auto& [list, kind] : kindOfList()) {
    // A body that is not an object, and lists that are missing or not arrays, are skipped, so such
    // a push answers 200 with no versions.
    if (!body.is_object() || !body.contains(list) || !body[list].is_array()) continue;
    for (const auto& item : body[list]) {
      std::string id = item.value("id", "");
      int64_t base = intOr0(item, "base_version");
      auto& table = records_[list];
      auto found = table.find(id);
      if (found != table.end() && intOr0(found->second, "version") != base) {
        conflicts.push_back({{"kind", kind},
                             {"id", id},
                             {"name", item.value("name", "")},
                             {"base_version", base},
                             {"server_version", intOr0(found->second, "version")}});
      } else {
        accepted.emplace_back(list, item);
      }
    }
  }
  if (!conflicts.empty()) return {409, json{{"conflicts", conflicts}}.dump()};
  json versions = json::array();
  for (auto& [list, item] : accepted) {
    auto& table = records_[list];
    std::string id = item.value("id", "");
    int64_t next = table.contains(id) ? intOr0(table[id], "version") + 1 : 1;
    // base_version is not stored; the assigned version replaces it.
    item.erase("base_version");
    item["version"] = next;
    table[id] = item;
    versions.push_back({{"kind", kindOfList().at(list)}, {"id", id}, {"version", next}});
  }
  return {200, json{{"versions", versions}}.dump()};
}

CannedAnswer FakeRemote::pull(const RemoteRequest& rec) {
  int64_t since = 0;
  if (auto s = rec.QueryValue("since")) since = std::stoll(*s);
  json out = json::object();
  std::lock_guard lock(mu_);
  for (const auto& [list, kind] : kindOfList()) {
    json items = json::array();
    for (const auto& [id, item] : records_[list]) {
      // An item is returned when it was updated or deleted after since. All three lists are always
      // present, possibly empty.
      if (intOr0(item, "updated_at") > since || intOr0(item, "deleted_at") > since) items.push_back(item);
    }
    out[list] = items;
  }
  return {200, out.dump()};
}

void FakeRemote::Put(const std::string& list, json item) {
  std::lock_guard lock(mu_);
  std::string id = item.value("id", "");
  // Replaces the item as given, so later pushes compare their base against its own version field,
  // or 0 when it has none.
  records_[list][id] = std::move(item);
}

std::optional<json> FakeRemote::Get(const std::string& list, const std::string& id) const {
  std::lock_guard lock(mu_);
  auto t = records_.find(list);
  if (t == records_.end()) return std::nullopt;
  auto it = t->second.find(id);
  if (it == t->second.end()) return std::nullopt;
  return it->second;
}

void FakeRemote::Script(const std::string& path, CannedAnswer answer) {
  std::lock_guard lock(mu_);
  // Answers for one path queue up and are used in the order scripted.
  scripts_[path].push_back(std::move(answer));
}

std::vector<RemoteRequest> FakeRemote::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RemoteRequest> FakeRemote::Requests(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<RemoteRequest> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

size_t FakeRemote::Count(const std::string& path) const { return Requests(path).size(); }

bool FakeRemote::WaitForCount(const std::string& path, size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The count is recomputed under mu_ each time cv_ wakes.
  return cv_.wait_for(lock, timeout, [&] {
    size_t c = 0;
    for (const auto& r : requests_) c += r.path == path ? 1 : 0;
    return c >= n;
  });
}

void FakeRemote::RefuseHandshakes(int status) {
  std::lock_guard lock(mu_);
  // A nonzero status refuses later upgrades with it; 0 accepts them again.
  refuseStatus_ = status;
}

size_t FakeRemote::Accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

bool FakeRemote::WaitForAccepted(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return accepted_ >= n; });
}

void FakeRemote::send(const std::string& msg, bool binary) {
  std::lock_guard lock(mu_);
  for (auto& s : sessions_) {
    std::lock_guard sl(s->mu);
    if (s->ended) continue;
    // Each live session gets its own copy and each copy adds one to unsent_, so WaitForSent waits
    // until every session has written it.
    s->cmds.emplace_back(binary ? Session::Cmd::Binary : Session::Cmd::Text, msg);
    ++unsent_;
    s->cv.notify_all();
  }
}

bool FakeRemote::WaitForSent(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return unsent_ == 0; });
}

void FakeRemote::SendText(const std::string& msg) { send(msg, false); }
void FakeRemote::SendBinary(const std::string& msg) { send(msg, true); }

void FakeRemote::DropAll() {
  std::lock_guard lock(mu_);
  for (auto& s : sessions_) {
    std::lock_guard sl(s->mu);
    // A Drop lands behind frames already queued, so those are written first, and it does not count
    // toward unsent_.
    s->cmds.emplace_back(Session::Cmd::Drop, "");
    s->cv.notify_all();
  }
}

// ---- WSClient ----

struct WSClient::Impl {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  std::thread reader;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<WSMessage> msgs;
  bool started = false;
  bool closed = false;

  // Starts the reader once. The reader queues each frame with its text flag and sets closed on the
  // first read error.
  void start() {
    if (started) return;
    started = true;
    reader = std::thread([this] {
      for (;;) {
        beast::flat_buffer b;
        error_code ec;
        ws.read(b, ec);
        std::lock_guard lock(mu);
        if (ec) {
          closed = true;
          cv.notify_all();
          return;
        }
        msgs.push_back(WSMessage{ws.got_text(), beast::buffers_to_string(b.data())});
        cv.notify_all();
      }
    });
  }
};

std::unique_ptr<WSClient> WSClient::Connect(int port, const std::string& target, const Headers& headers, int* status,
                                            std::string* error, int receiveBuffer) {
  auto c = std::unique_ptr<WSClient>(new WSClient());
  c->impl_ = std::make_unique<Impl>();
  auto& impl = *c->impl_;
  auto& ws = impl.ws;
  error_code ec;
  auto& sock = beast::get_lowest_layer(ws);
  sock.open(tcp::v4(), ec);
  // The receive buffer is sized before connecting, so the kernel can use it for the connection's
  // window.
  if (!ec && receiveBuffer > 0) sock.set_option(asio::socket_base::receive_buffer_size(receiveBuffer), ec);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  if (!ec) sock.connect(ep, ec);
  if (status) *status = 0;
  if (!ec) {
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [k, v] : headers) req.set(k, v);
    }));
    // The asynchronous handshake hands back the answer also when the upgrade is declined.
    websocket::response_type res;
    // The handshake's handler runs inside ioc.run. restart resets the stopped io_context
    // afterwards.
    ws.async_handshake(res, "127.0.0.1:" + std::to_string(port), target, [&](error_code e) { ec = e; });
    impl.ioc.run();
    impl.ioc.restart();
    // Holds the HTTP status even when the upgrade is declined, and stays 0 when the connection
    // itself failed.
    if (status) *status = static_cast<int>(res.result_int());
  }
  if (ec) {
    if (error) *error = ec.message();
    return nullptr;
  }
  return c;
}

WSClient::~WSClient() {
  if (!impl_) return;
  ::shutdown(impl_->ws.next_layer().native_handle(), SHUT_RDWR);
  if (impl_->reader.joinable()) impl_->reader.join();
}

bool WSClient::Send(const std::string& text) {
  // Sends text frames only, and answers false once Next or Closed has started the reader.
  if (impl_->started) return false;
  error_code ec;
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text), ec);
  return !ec;
}

std::optional<WSMessage> WSClient::Next(std::chrono::milliseconds timeout) {
  impl_->start();
  std::unique_lock lock(impl_->mu);
  // Messages queued before the close are still returned. nullopt means a time-out, or a closed
  // connection with nothing left.
  impl_->cv.wait_for(lock, timeout, [&] { return impl_->closed || !impl_->msgs.empty(); });
  if (impl_->msgs.empty()) return std::nullopt;
  WSMessage m = std::move(impl_->msgs.front());
  impl_->msgs.pop_front();
  return m;
}

bool WSClient::Closed() {
  impl_->start();
  std::lock_guard lock(impl_->mu);
  // True only after the reader has ended and every received message has been taken.
  return impl_->closed && impl_->msgs.empty();
}

// ---- TLSFakeRemote ----

namespace {

namespace ssl = asio::ssl;

// A self-signed certificate for "localhost" that may also act as its own authority.
std::pair<std::string, std::string> selfSignedLocalhost() {
  // A P-256 key and a version 3 certificate (field value 2) with serial 1, valid from an hour ago
  // to a day ahead. The subject is its own issuer, so it is self-signed. SAN localhost, CA:TRUE
  // and keyCertSign let a client use it directly as its trust anchor.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  for (auto [nid, value] :
       {std::pair{NID_subject_alt_name, "DNS:localhost"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"},
        std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(x, key, EVP_sha256());
  // Writes PEM into a memory BIO and copies it out before freeing the BIO.
  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
  };
  std::string cert = pem([&](BIO* b) { PEM_write_bio_X509(b, x); });
  std::string priv = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(x);
  EVP_PKEY_free(key);
  return {cert, priv};
}

}  // namespace

struct TLSFakeRemote::Impl {
  ssl::context ctx{ssl::context::tls_server};
  int listenFd = -1;
  std::thread acceptor;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  std::vector<RemoteRequest> requests;
  std::vector<std::string> names;
  size_t accepted = 0;
  std::vector<int> fds;
  std::vector<std::thread> threads;

  void forget(int fd) {
    std::lock_guard lock(mu);
    std::erase(fds, fd);
  }

  void serve(int fd) {
    asio::io_context ioc;
    websocket::stream<beast::ssl_stream<tcp::socket>> ws(ioc, ctx);
    error_code ec;
    auto& sock = beast::get_lowest_layer(ws);
    sock.assign(tcp::v4(), fd, ec);
    if (ec) {
      forget(fd);
      ::close(fd);
      return;
    }
    ws.next_layer().handshake(ssl::stream_base::server, ec);
    if (!ec) {
      // The SNI name is recorded, or an empty string when the client sent none.
      const char* sni = SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
      {
        std::lock_guard lock(mu);
        names.push_back(sni ? sni : "");
      }
      beast::flat_buffer buf;
      http::request<http::string_body> req;
      http::read(ws.next_layer(), buf, req, ec);
      if (!ec) {
        RemoteRequest rec = recordOf(req);
        {
          std::lock_guard lock(mu);
          requests.push_back(rec);
        }
        cv.notify_all();
        // An upgraded socket only reads and discards frames until an error; any other request gets
        // one fixed answer and the connection closes.
        if (websocket::is_upgrade(req)) {
          ws.accept(req, ec);
          if (!ec) {
            {
              std::lock_guard lock(mu);
              ++accepted;
            }
            cv.notify_all();
            beast::flat_buffer in;
            while (!ec) ws.read(in, ec);  // until the client goes or the server stops
          }
        } else {
          http::response<http::string_body> res{http::status::ok, req.version()};
          res.set(http::field::content_type, "application/json");
          // Paths ending in /push get an empty version list; everything else gets three empty pull
          // lists.
          res.body() = rec.path.ends_with("/push") ? R"({"versions":[]})"
                                                   : R"({"collections":[],"requests":[],"environments":[]})";
          res.prepare_payload();
          res.keep_alive(false);
          http::write(ws.next_layer(), res, ec);
        }
      }
    }
    forget(fd);
    sock.close(ec);
  }
};

TLSFakeRemote::TLSFakeRemote() : impl_(std::make_unique<Impl>()) {
  auto [cert, key] = selfSignedLocalhost();
  certPem_ = cert;
  // The certificate is the whole chain; certPem_ keeps it so tests can trust it.
  impl_->ctx.use_certificate_chain(asio::buffer(cert));
  impl_->ctx.use_private_key(asio::buffer(key), ssl::context::pem);
  impl_->listenFd = listenLoopback(port_);
  // The raw Impl pointer stays valid because the destructor joins this thread before impl_ is
  // destroyed.
  impl_->acceptor = std::thread([impl = impl_.get()] {
    for (;;) {
      int fd = ::accept(impl->listenFd, nullptr, nullptr);
      std::lock_guard lock(impl->mu);
      // stopping is checked before the accept result, so once the destructor has set it, any
      // return from accept ends the loop.
      if (impl->stopping) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      impl->fds.push_back(fd);
      impl->threads.emplace_back([impl, fd] { impl->serve(fd); });
    }
  });
}

TLSFakeRemote::~TLSFakeRemote() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    // Same shutdown order as FakeRemote: stop flag and connection shutdowns under the lock, then
    // the listener, the acceptor join, and the connection threads joined outside the lock.
    for (int fd : impl_->fds) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(impl_->listenFd, SHUT_RDWR);
  impl_->acceptor.join();
  ::close(impl_->listenFd);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    threads.swap(impl_->threads);
  }
  for (auto& t : threads) t.join();
}

std::vector<RemoteRequest> TLSFakeRemote::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::vector<std::string> TLSFakeRemote::ServerNames() const {
  std::lock_guard lock(impl_->mu);
  return impl_->names;
}

size_t TLSFakeRemote::Accepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

bool TLSFakeRemote::WaitForAccepted(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->accepted >= n; });
}

}  // namespace ombrix::testing
