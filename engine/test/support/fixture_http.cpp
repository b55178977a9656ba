/*
 * Runs a small HTTP/1.1 test server on a kernel-chosen loopback port, optionally over TLS with a
 * self-signed identity that is built once per process. Start binds and listens, then starts an
 * accept thread, and each accepted connection gets its own thread running serve. serve reads
 * request heads and bodies through Io's read-ahead buffer, records each request under mu_, and
 * passes it to the handler with a FixtureConn that writes through the same Io. The destructor sets
 * stop_ first, so writes and sleeps fail, and it joins every thread before any connection fd is
 * closed.
 */
#include "support/fixture_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/string.hpp>
#include <chrono>
#include <csignal>
#include <stdexcept>

namespace ombrix::testing {

namespace {

bool ieq(const std::string& a, const std::string& b) { return boost::beast::iequals(a, b); }

// The returned string copies the bytes that p points into before the memory BIO that owns them is
// freed.
std::string pemOf(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* p;
  long n = BIO_get_mem_data(b, &p);
  std::string out(p, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

std::string pemOf(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  // The private key is written without a cipher, so the PEM is unencrypted.
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* p;
  long n = BIO_get_mem_data(b, &p);
  std::string out(p, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

}  // namespace

const TlsIdentity& TestIdentity() {
  // This function-local static is built on the first call only, and C++ makes that initialisation
  // thread-safe.
  static const TlsIdentity id = [] {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // The version is zero-based, so 2 means X.509 v3, which the subjectAltName extension requires.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // The certificate is valid from one hour before creation to one day after it.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // The issuer equals the subject and the certificate is signed with its own key below, so it is
    // self-signed.
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    // The SAN covers both the IP and localhost, so a client that checks either name against the
    // certificate finds a match.
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(x, key, EVP_sha256());
    TlsIdentity out{pemOf(x), pemOf(key)};
    X509_free(x);
    EVP_PKEY_free(key);
    return out;
  }();
  return id;
}

struct FixtureConn::Io {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string buf;  // read ahead

  // EOF and errors both become -1, so callers treat any non-positive result as the end of the
  // stream.
  long readSome(char* p, size_t n) {
    if (ssl) {
      int r = SSL_read(ssl, p, static_cast<int>(n));
      return r > 0 ? r : -1;
    }
    ssize_t r = ::recv(fd, p, n, 0);
    return r > 0 ? r : -1;
  }
  bool writeAll(std::string_view s) {
    while (!s.empty()) {
      long w;
      if (ssl) {
        // SSL_write takes an int length, so each call writes at most 1 MiB.
        int r = SSL_write(ssl, s.data(), static_cast<int>(std::min<size_t>(s.size(), 1 << 20)));
        w = r > 0 ? r : -1;
      } else {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
        w = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      }
      if (w <= 0) return false;
      s.remove_prefix(static_cast<size_t>(w));
    }
    return true;
  }
  // Fills buf until it holds at least n bytes.
  bool need(size_t n) {
    // One read can bring more than n bytes, and the surplus stays in buf for the next request.
    char tmp[65536];
    while (buf.size() < n) {
      long r = readSome(tmp, sizeof tmp);
      if (r <= 0) return false;
      buf.append(tmp, static_cast<size_t>(r));
    }
    return true;
  }
  // Reads up to and including the delimiter.
  std::optional<std::string> until(std::string_view delim, size_t max = 1 << 20) {
    char tmp[65536];
    for (;;) {
      auto at = buf.find(delim);
      if (at != std::string::npos) {
        std::string out = buf.substr(0, at + delim.size());
        buf.erase(0, at + delim.size());
        return out;
      }
      // The limit is checked only after a failed search, so buf can pass max by up to one 64 KiB
      // read before the call gives up.
      if (buf.size() > max) return std::nullopt;
      long r = readSome(tmp, sizeof tmp);
      if (r <= 0) return std::nullopt;
      buf.append(tmp, static_cast<size_t>(r));
    }
  }
  // The caller must have called need(n) first, or fewer than n bytes come back.
  std::string take(size_t n) {
    std::string out = buf.substr(0, n);
    buf.erase(0, n);
    return out;
  }
};

bool FixtureConn::Write(std::string_view bytes) {
  // Writes are refused once the server is stopping, so a streaming handler ends promptly.
  if (server_->Stopping()) return false;
  return io_->writeAll(bytes);
}

bool FixtureConn::Respond(int status, const std::string& reason, const Headers& headers, const std::string& body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + (reason.empty() ? "" : " " + reason) + "\r\n";
  bool hasLength = false;
  for (auto& [k, v] : headers) {
    out += k + ": " + v + "\r\n";
    if (ieq(k, "Content-Length") || ieq(k, "Transfer-Encoding")) hasLength = true;
  }
  // Content-Length is added only when the handler gave neither length nor Transfer-Encoding, so a
  // chunked body must already be framed by the handler.
  if (!hasLength) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return Write(out);
}

bool FixtureConn::Sleep(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The loop polls every 5 ms, so a long handler sleep never holds up the destructor, and stopping
  // makes the call return false.
  while (std::chrono::steady_clock::now() < until) {
    if (server_->Stopping()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !server_->Stopping();
}

bool FixtureConn::Stopping() const { return server_->Stopping(); }

std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
  for (auto& [k, v] : headers) {
    if (ieq(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::HeaderValues(const std::string& name) const {
  std::vector<std::string> out;
  for (auto& [k, v] : headers) {
    if (ieq(k, name)) out.push_back(v);
  }
  return out;
}

// With no '?', find returns npos and substr(0, npos) gives the whole target.
std::string RecordedRequest::Path() const { return target.substr(0, target.find('?')); }
std::string RecordedRequest::Query() const {
  auto q = target.find('?');
  return q == std::string::npos ? "" : target.substr(q + 1);
}

std::unique_ptr<FixtureServer> FixtureServer::Start(FixtureHandler handler, bool tls) {
  // SIGPIPE is ignored process-wide because SSL_write cannot pass MSG_NOSIGNAL.
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<FixtureServer> s(new FixtureServer());
  s->handler_ = std::move(handler);
  s->tls_ = tls;
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    const auto& id = TestIdentity();
    BIO* cb = BIO_new_mem_buf(id.certPem.data(), static_cast<int>(id.certPem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO* kb = BIO_new_mem_buf(id.keyPem.data(), static_cast<int>(id.keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    // The raw pointer lets the accept thread reach the server, and the destructor joins that
    // thread before the object dies.
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cb);
    BIO_free(kb);
    s->sslCtx_ = ctx;
  }
  s->listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(s->listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back.
  addr.sin_port = 0;
  if (::bind(s->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s->listenFd_, 128) != 0) {
    throw std::runtime_error("fixture server: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(s->listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  s->port_ = ntohs(addr.sin_port);
  s->acceptThread_ = std::thread([p = s.get()] { p->acceptLoop(); });
  return s;
}

FixtureServer::~FixtureServer() {
  stop_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    for (int fd : connFds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(connThreads_);
  }
  for (auto& t : threads) t.join();
  // Fds are closed only after every serve thread has joined, so no thread reads from a closed or
  // reused descriptor, and serve itself only shuts its socket down.
  for (int fd : connFds_) ::close(fd);
  if (sslCtx_) SSL_CTX_free(static_cast<SSL_CTX*>(sslCtx_));
}

std::string FixtureServer::Url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> FixtureServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t FixtureServer::RequestCount() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

void FixtureServer::acceptLoop() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms timeout makes the loop recheck stop_ even when nothing connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Connection numbers start at 1 and follow accept order.
    int no = ++accepted_;
    ++active_;
    std::lock_guard lock(mu_);
    connFds_.push_back(fd);
    connThreads_.emplace_back([this, fd, no] { serve(fd, no); });
  }
}

void FixtureServer::serve(int fd, int connNo) {
  FixtureConn::Io io;
  io.fd = fd;
  if (tls_) {
    io.ssl = SSL_new(static_cast<SSL_CTX*>(sslCtx_));
    SSL_set_fd(io.ssl, fd);
    if (SSL_accept(io.ssl) <= 0) {
      SSL_free(io.ssl);
      io.ssl = nullptr;
      --active_;
      return;  // the fd is closed with the others when the server stops
    }
  }
  while (!stop_) {
    // Each iteration handles one request on a keep-alive connection.
    auto head = io.until("\r\n\r\n");
    if (!head) break;
    RecordedRequest r;
    r.connection = connNo;
    r.raw = *head;
    std::string_view h = *head;
    auto eol = h.find("\r\n");
    std::string_view line = h.substr(0, eol);
    // The request line is split at its first and last space, so "GET /a?b=1 HTTP/1.1" gives GET,
    // /a?b=1 and HTTP/1.1.
    auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    r.version = std::string(line.substr(sp2 + 1));
    // Each header value starts after the first colon with leading spaces stripped, and duplicate
    // headers are kept in order.
    for (size_t pos = eol + 2; pos < h.size();) {
      auto e = h.find("\r\n", pos);
      std::string_view l = h.substr(pos, e - pos);
      pos = e + 2;
      if (l.empty()) break;
      auto colon = l.find(':');
      std::string_view v = colon == std::string_view::npos ? "" : l.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      r.headers.emplace_back(std::string(l.substr(0, colon)), std::string(v));
    }
    bool ok = true;
    // When both headers are present, chunked framing wins over Content-Length.
    if (auto te = r.Header("Transfer-Encoding"); te && ieq(*te, "chunked")) {
      for (;;) {
        auto sizeLine = io.until("\r\n");
        if (!sizeLine) {
          ok = false;
          break;
        }
        r.raw += *sizeLine;
        // stoul parses hex and stops at the first non-hex character, so "1a\r\n" gives 26 and the
        // next read takes 28 bytes including the chunk's CRLF. raw keeps this framing, while body
        // keeps only the data.
        size_t n = std::stoul(*sizeLine, nullptr, 16);
        if (!io.need(n + 2)) {
          ok = false;
          break;
        }
        std::string chunk = io.take(n + 2);
        r.raw += chunk;
        // After the zero-size chunk only its CRLF is consumed, so trailer headers are not read
        // here.
        if (n == 0) break;
        r.body += chunk.substr(0, n);
      }
    } else if (auto cl = r.Header("Content-Length")) {
      size_t n = std::stoul(*cl);
      if (!io.need(n)) ok = false;
      else r.body = io.take(n);
      r.raw += r.body;
    }
    if (!ok) break;
    {
      std::lock_guard lock(mu_);
      // Each request is recorded before the handler runs, so a test can see it even while the
      // handler blocks.
      requests_.push_back(r);
    }
    // The FixtureConn borrows the stack Io, so it is valid only during the handler call.
    FixtureConn conn;
    conn.io_ = &io;
    conn.server_ = this;
    handler_(r, conn);
    auto connection = r.Header("Connection");
    // The connection ends when the handler asks to close it or the client sent Connection: close.
    if (conn.close_ || (connection && ieq(*connection, "close"))) break;
  }
  if (io.ssl) {
    SSL_shutdown(io.ssl);
    SSL_free(io.ssl);
  }
  ::shutdown(fd, SHUT_RDWR);
  --active_;
}

}  // namespace ombrix::testing
