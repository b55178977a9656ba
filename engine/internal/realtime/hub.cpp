/*
 * Connects to the server's realtime WebSocket and passes each message it receives on to the page's
 * local "/ws" sessions. Run loops on its own thread and reads the config from the provider each
 * round. When CanRelay allows it, relay builds the URL, parseWSURL splits it, proxyFor picks a
 * proxy from the environment, and a Dialer performs the whole handshake on a private io_context.
 * relayOver then reads messages on a second thread while the calling thread watches for a stop, a
 * dropped connection or a config change; Stop, sleep and relayOver share stopMu_, stopCv_ and
 * stop_. Page sessions enter through HandleLocalWebSocket and serveClient, run on sessionsIoc_,
 * and stay in sessions_ under mu_ until they end.
 */
#include "realtime/hub.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <expected>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <optional>
#include <thread>

#include "util/error.hpp"
#include "util/log.hpp"
#include "util/codec.hpp"
#include "util/text.hpp"

namespace ombrix::realtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using namespace std::chrono_literals;

// ---- URLs ----

std::string ToWSURL(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  if (url.starts_with("https://")) return "wss://" + std::string(url.substr(8));
  if (url.starts_with("http://")) return "ws://" + std::string(url.substr(7));
  return std::string(url);
}

namespace {

// Limit on one incoming message from the server, 100 MiB, set as read_message_max in Run.
constexpr size_t kMaxMessageBytes = 100u * 1024u * 1024u;
// Bounds the whole dial, from resolving to the end of the upgrade, not each step on its own.
constexpr auto kHandshakeTimeout = 45s;

// The parts of a ws or wss URL that a dial needs, as filled in by parseWSURL.
struct WSTarget {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  // The authority as written, port and IPv6 brackets included, with any user information removed;
  // it is sent as the upgrade's Host header.
  std::string hostHeader;
  std::string target;  // path and query
};

util::Result<WSTarget> parseWSURL(std::string_view url) {
  WSTarget t;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    t.tls = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return util::Fail("malformed ws or wss URL");
  }
  // The authority ends at the first "/", "?" or "#"; when none is present, the whole rest is the
  // authority and the tail is empty.
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // User information is dropped, up to the last "@".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return util::Fail("malformed ws or wss URL: no host");
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return util::Fail("malformed ws or wss URL: bad IPv6 host");
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (after.starts_with(':')) port = after.substr(1);
    else if (!after.empty()) return util::Fail("malformed ws or wss URL: bad port");
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    // Without brackets, the last ":" separates the port, so "h:" yields an empty port, which then
    // takes the default.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // Only digits are accepted; an empty port passes, and the numeric range is not checked here.
  for (char c : port) {
    if (c < '0' || c > '9') return util::Fail(fmt::format("malformed ws or wss URL: invalid port \"{}\"", port));
  }
  t.host = std::string(host);
  t.port = port.empty() ? (t.tls ? "443" : "80") : std::string(port);
  t.hostHeader = std::string(authority);
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  t.target = tail.starts_with('/') ? std::string(tail) : "/" + std::string(tail);
  return t;
}

// Returns the upper-case variable when it is set and non-empty, otherwise the lower-case one,
// which may be empty.
std::string envFirst(const char* upper, const char* lowerName) {
  const char* v = std::getenv(upper);
  if (v && *v) return v;
  v = std::getenv(lowerName);
  return v ? v : "";
}

// One NO_PROXY entry: "*", an address, an address range (CIDR), or a domain (with its
// subdomains; a leading "." for subdomains only), each optionally with ":port".
bool noProxyEntryMatches(std::string entry, const std::string& host, const std::string& port) {
  if (entry == "*") return true;
  error_code ec;
  // An entry with "/" is only ever an address range: a host that is not an address of the range's
  // family never matches, and a range that parses as neither family matches nothing.
  if (entry.find('/') != std::string::npos) {
    auto net4 = asio::ip::make_network_v4(entry, ec);
    if (!ec) {
      auto a = asio::ip::make_address_v4(host, ec);
      return !ec && (a.to_uint() & net4.netmask().to_uint()) == net4.network().to_uint();
    }
    auto net6 = asio::ip::make_network_v6(entry, ec);
    if (ec) return false;
    auto a = asio::ip::make_address_v6(host, ec);
    // Both sides are reduced to their first prefix_length bits before they are compared.
    return !ec && asio::ip::network_v6(a, net6.prefix_length()).canonical() == net6.canonical();
  }
  std::string entryPort;
  if (entry.starts_with('[')) {
    auto close = entry.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < entry.size() && entry[close + 1] == ':') entryPort = entry.substr(close + 2);
    entry = entry.substr(1, close - 1);
  } else if (auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon) {
    // The port is split off only when the entry has exactly one ":", so a bare IPv6 address stays
    // whole.
    entryPort = entry.substr(colon + 1);
    entry = entry.substr(0, colon);
  }
  // An entry's port must equal the target's port; an entry without a port matches any port.
  if (!entryPort.empty() && entryPort != port) return false;
  if (entry.starts_with('.')) return host.ends_with(entry);
  if (entry.starts_with("*.")) return host.ends_with(entry.substr(1));
  // A plain entry matches the host itself and its subdomains: "example.com" matches
  // "api.example.com" but not "badexample.com".
  return host == entry || host.ends_with("." + entry);
}

struct Proxy {
  std::string host;
  std::string port;
  std::string authorization;  // "Basic ..." for user information in the proxy URL
};

// The proxy for a connection as the environment names it: HTTPS_PROXY for wss, HTTP_PROXY for
// ws, none for loopback hosts or hosts NO_PROXY lists.
util::Result<std::optional<Proxy>> proxyFor(const WSTarget& t) {
  // The host is lowered here and each NO_PROXY entry below, so matching ignores case.
  const std::string host = util::ToLower(t.host);
  error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  // Loopback hosts are never sent through a proxy, whatever the environment says.
  if (host == "localhost" || host.ends_with(".localhost") || (!ec && ip.is_loopback())) return std::nullopt;
  std::string raw = t.tls ? envFirst("HTTPS_PROXY", "https_proxy") : envFirst("HTTP_PROXY", "http_proxy");
  if (raw.empty()) return std::nullopt;
  std::string noProxy = envFirst("NO_PROXY", "no_proxy");
  // Comma-separated scan; the "<=" bound lets an entry after a trailing comma be read, and empty
  // entries are skipped.
  for (size_t start = 0; start <= noProxy.size();) {
    size_t comma = noProxy.find(',', start);
    std::string entry = util::ToLower(util::Trim(
        std::string_view(noProxy).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (!entry.empty() && noProxyEntryMatches(entry, host, t.port)) return std::nullopt;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::string_view url = raw;
  // Only the http scheme, or a URL with no scheme, is accepted, so the link to the proxy itself is
  // plain TCP.
  if (auto sep = url.find("://"); sep != std::string_view::npos) {
    if (util::ToLower(url.substr(0, sep)) != "http") {
      return util::Fail(fmt::format("proxy scheme \"{}\" not supported", url.substr(0, sep)));
    }
    url.remove_prefix(sep + 3);
  }
  // Any path, query or fragment of the proxy URL is ignored.
  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  Proxy p;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    // The user information becomes a Basic Proxy-Authorization value and is removed from the
    // authority.
    p.authorization = "Basic " + util::EncodeBase64(util::PercentDecode(authority.substr(0, at), false));
    authority = authority.substr(at + 1);
  }
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return util::Fail("malformed proxy URL");
    p.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') p.port = std::string(authority.substr(close + 2));
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    p.host = std::string(authority.substr(0, colon));
    p.port = std::string(authority.substr(colon + 1));
  } else {
    p.host = std::string(authority);
  }
  if (p.host.empty()) return util::Fail("malformed proxy URL");
  // A proxy URL without a port, bracketed or not, uses 80.
  if (p.port.empty()) p.port = "80";
  return p;
}

// The CONNECT request that opens a tunnel to the target through the proxy.
http::request<http::empty_body> tunnelRequest(const WSTarget& t, const Proxy& proxy) {
  // A host containing ":" is an IPv6 address and is bracketed again; for example host "::1" and
  // port "443" give "[::1]:443", which serves as both the request target and the Host header.
  const std::string authority = (t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host) + ":" + t.port;
  http::request<http::empty_body> req(http::verb::connect, authority, 11);
  req.set(http::field::host, authority);
  if (!proxy.authorization.empty()) req.set(http::field::proxy_authorization, proxy.authorization);
  return req;
}

// Why a dial failed, as the log line says it; nullopt when it did not.
std::optional<std::string> dialFailure(bool timedOut, const std::string& proxyFailure, error_code result,
                                       const websocket::response_type& res) {
  // A timeout is reported first because the deadline closes the socket, which makes the pending
  // step fail with an error of its own.
  if (timedOut) return std::string("i/o timeout");
  // A proxy refusal reports its status text rather than the error code the refusal finishes with.
  if (!proxyFailure.empty()) return proxyFailure;
  if (!result) return std::nullopt;
  // A declined upgrade with a received response reports the server's status, for example
  // "websocket: bad handshake (status 401)".
  if (result == websocket::error::upgrade_declined && res.result_int() != 0) {
    return fmt::format("websocket: bad handshake (status {})", res.result_int());
  }
  return result.message();
}

// One outgoing handshake, bounded as a whole: resolve, connect, the proxy's CONNECT tunnel when
// there is one, TLS (peer and host name verified, SNI set) and the WebSocket upgrade with the
// token. Each step starts the next from its completion; all run on the one thread running `ioc`.
template <class WS>
class Dialer {
 public:
  // Keeps references to ws, t, token and proxy, so these must outlive Run; dial holds them for
  // that span.
  Dialer(asio::io_context& ioc, WS& ws, const WSTarget& t, const std::string& token, const std::optional<Proxy>& proxy)
      : ioc_(ioc), ws_(ws), t_(t), token_(token), proxy_(proxy), resolver_(ioc), deadline_(ioc) {}

  // Runs `ioc` on the calling thread until the handshake ended; why it failed, nullopt when it did not.
  std::optional<std::string> Run() {
    // The answer to CONNECT has no body, so the parser is told not to expect one.
    if (proxy_) {
      connectReq_ = tunnelRequest(t_, *proxy_);
      connectRes_.skip(true);
    }
    startDeadline();
    // The decorator adds the bearer token to the upgrade request's Authorization header.
    ws_.set_option(websocket::stream_base::decorator([token = token_](websocket::request_type& req) {
      req.set(beast::http::field::authorization, "Bearer " + token);
    }));
    ws_.read_message_max(kMaxMessageBytes);
    resolve();
    // run returns once no work is left: each step's handler starts the next, and the deadline
    // timer stays pending until finish cancels it.
    ioc_.run();
    // restart lets relayOver's reader thread run the same io_context afterwards.
    ioc_.restart();
    return dialFailure(timedOut_, proxyFailure_, result_, res_);
  }

 private:
  // TLS is assumed for every stream whose next layer is not a bare TCP socket.
  static constexpr bool kTLS = !std::is_same_v<typename WS::next_layer_type, tcp::socket>;

  // The one end of the chain: every step lands here on failure, and the upgrade lands here on
  // success too.
  void finish(error_code ec) {
    done_ = true;
    result_ = ec;
    deadline_.cancel();
  }

  void startDeadline() {
    deadline_.expires_after(kHandshakeTimeout);
    deadline_.async_wait([this](error_code ec) {
      // done_ covers a timer that had already expired when finish cancelled it.
      if (ec || done_) return;
      timedOut_ = true;
      // Cancelling the resolver and closing the socket makes whichever step is pending fail, so
      // its handler calls finish.
      resolver_.cancel();
      error_code ignored;
      beast::get_lowest_layer(ws_).close(ignored);
    });
  }

  void resolve() {
    // With a proxy, resolving and the TCP connect go to the proxy, and the target is reached only
    // through the tunnel.
    const std::string& host = proxy_ ? proxy_->host : t_.host;
    const std::string& port = proxy_ ? proxy_->port : t_.port;
    resolver_.async_resolve(host, port, [this](error_code ec, tcp::resolver::results_type results) {
      if (ec) return finish(ec);
      connect(results);
    });
  }

  void connect(const tcp::resolver::results_type& results) {
    // Tries each resolved endpoint in turn until one connects.
    asio::async_connect(beast::get_lowest_layer(ws_), results, [this](error_code ec, const tcp::endpoint&) {
      if (ec) return finish(ec);
      if (!proxy_) return secure();
      openTunnel();
    });
  }

  // Through the proxy: one CONNECT tunnel, then the same handshakes inside it.
  void openTunnel() {
    // Writes and reads on the TCP layer directly, beneath TLS and WebSocket.
    http::async_write(beast::get_lowest_layer(ws_), connectReq_, [this](error_code ec, size_t) {
      if (ec) return finish(ec);
      readTunnelAnswer();
    });
  }

  void readTunnelAnswer() {
    http::async_read_header(beast::get_lowest_layer(ws_), proxyBuf_, connectRes_, [this](error_code ec, size_t) {
      if (ec) return finish(ec);
      // Only the status line and headers are read; any status other than 200 counts as a refusal.
      if (connectRes_.get().result_int() != 200) {
        proxyFailure_ = fmt::format("proxy refused the tunnel with status {}", connectRes_.get().result_int());
        return finish(asio::error::connection_refused);
      }
      secure();
    });
  }

  void secure() {
    if constexpr (kTLS) {
      auto& tls = ws_.next_layer();
      // SNI carries names only, never an address literal.
      error_code notIP;
      (void)asio::ip::make_address(t_.host, notIP);
      // A failure to set the name ends the dial, with OpenSSL's queued error as the result.
      if (notIP && !SSL_set_tlsext_host_name(tls.native_handle(), t_.host.c_str())) {
        return finish(error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
      }
      tls.set_verify_mode(ssl::verify_peer);
      // The certificate must verify and match the target's host name, not the proxy's.
      tls.set_verify_callback(ssl::host_name_verification(t_.host));
      tls.async_handshake(ssl::stream_base::client, [this](error_code ec) {
        if (ec) return finish(ec);
        upgrade();
      });
    } else {
      upgrade();
    }
  }

  void upgrade() {
    // The upgrade's response lands in res_ so that dialFailure can report a declined status.
    ws_.async_handshake(res_, t_.hostHeader, t_.target, [this](error_code ec) { finish(ec); });
  }

  asio::io_context& ioc_;
  WS& ws_;
  const WSTarget& t_;
  const std::string& token_;
  const std::optional<Proxy>& proxy_;
  tcp::resolver resolver_;
  asio::steady_timer deadline_;
  beast::flat_buffer proxyBuf_;
  http::request<http::empty_body> connectReq_;
  http::response_parser<http::empty_body> connectRes_;
  websocket::response_type res_;
  // These flags are touched only by handlers on the thread running ioc_.
  bool done_ = false, timedOut_ = false;
  error_code result_;
  std::string proxyFailure_;
};

template <class WS>
std::optional<std::string> dial(asio::io_context& ioc, WS& ws, const WSTarget& t, const std::string& token) {
  // A bad proxy setting fails the dial with its message, which relay logs before Run tries again.
  auto proxy = proxyFor(t);
  if (!proxy) return proxy.error().message;
  return Dialer<WS>(ioc, ws, t, token, *proxy).Run();
}

}  // namespace

bool CanRelay(const Config& c) {
  // A mode of "local" never relays, and every other field must be non-empty.
  return !c.mode.empty() && c.mode != "local" && !c.serverUrl.empty() && !c.authToken.empty() && !c.workspaceId.empty();
}

// ---- Hub ----

Hub::Hub(Provider provider, OriginCheck checkOrigin)
    : provider_(std::move(provider)),
      checkOrigin_(std::move(checkOrigin)),
      sessionsWork_(asio::make_work_guard(sessionsIoc_)),
      sessionsThread_([this] { sessionsIoc_.run(); }) {}

// Stop ends any relay loop; dropping the work guard and stopping sessionsIoc_ lets the sessions
// thread return, so join completes.
Hub::~Hub() {
  Stop();
  sessionsWork_.reset();
  sessionsIoc_.stop();
  sessionsThread_.join();
}

// The flag is set under stopMu_ before the notify, so a waiter in sleep or relayOver cannot miss
// it.
void Hub::Stop() {
  {
    std::lock_guard lock(stopMu_);
    stop_ = true;
  }
  stopCv_.notify_all();
}

bool Hub::stopped() {
  std::lock_guard lock(stopMu_);
  return stop_;
}

// Returns true when the full duration passed and false as soon as stop_ is set; the predicate also
// catches a stop set before the wait began.
bool Hub::sleep(std::chrono::milliseconds d) {
  std::unique_lock lock(stopMu_);
  return !stopCv_.wait_for(lock, d, [&] { return stop_; });
}

void Hub::Run() {
  for (;;) {
    if (stopped()) return;
    // The config is read afresh each round, so a change takes effect on the next attempt.
    Config cfg = provider_();
    if (CanRelay(cfg)) {
      bool goOn = true;
      try {
        goOn = relay(cfg);
      } catch (const std::exception& e) {
        // No thread for the resolver or the reader, no memory: try again later, as after a
        // failed dial; the engine keeps serving meanwhile.
        util::Log(fmt::format("[realtime] upstream relay failed: {}", e.what()));
      }
      // relay returns false only after a stop; a failed dial or a dropped connection returns true
      // and is retried after 2 seconds, while a config that cannot relay is polled every 3.
      if (!goOn) return;
      if (!sleep(2s)) return;
    } else if (!sleep(3s)) {
      return;
    }
  }
}

namespace {

// Relays over an upgraded stream until a stop, the end of the reader, or a config change; a second
// thread runs ioc for the read chain while this thread waits on stopCv.
template <class WS>
bool relayOver(asio::io_context& ioc, WS& ws, const Config& cfg, const Provider& provider,
               const std::function<void(const Message&)>& broadcast, std::mutex& stopMu,
               std::condition_variable& stopCv, const bool& stop) {
  util::Log(fmt::format("[realtime] connected to upstream {}", util::RedactUserInfo(cfg.serverUrl)));

  bool readerEnded = false;  // guarded by stopMu, so the wait below wakes on it
  beast::flat_buffer buf;
  std::function<void()> readNext = [&] {
    // Each message arrives on the reader thread, and its bytes are copied once into a shared
    // string that every session's queue then shares.
    ws.async_read(buf, [&](error_code ec, size_t) {
      // Any read error, including the one from the close posted below, marks the reader ended and
      // wakes the wait.
      if (ec) {
        {
          std::lock_guard lock(stopMu);
          readerEnded = true;
        }
        stopCv.notify_all();
        return;
      }
      broadcast(std::make_shared<const std::string>(beast::buffers_to_string(buf.data())));
      buf.consume(buf.size());
      readNext();
    });
  };
  readNext();
  // The reader thread runs ioc until the read chain ends and nothing else is queued.
  std::thread reader([&] { ioc.run(); });

  bool goOn = true;
  // Ticks every 2 seconds from a fixed start, so the config check keeps its cadence however long
  // each check takes.
  auto nextTick = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    bool timedOut = false;
    {
      std::unique_lock lock(stopMu);
      // wait_until returns false only on a timeout with neither stop nor readerEnded set.
      timedOut = !stopCv.wait_until(lock, nextTick, [&] { return stop || readerEnded; });
      if (!timedOut) {
        // A reader that ended without a stop gives true, so Run dials again.
        goOn = !stop;
        break;
      }
    }
    nextTick += 2s;
    // A changed config ends this connection, and Run then dials with the new one.
    if (!(provider() == cfg)) break;
  }

  // Close without a close frame; the pending read then ends and the reader with it.
  asio::post(ioc, [&] {
    // The close runs on the reader thread, the only thread that touches the stream while ioc runs.
    error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
  });
  // When the reader had already ended, ioc is out of work and the posted close never runs, so the
  // stream is closed again below from this thread.
  reader.join();
  error_code ignored;
  beast::get_lowest_layer(ws).close(ignored);
  return goOn;
}

}  // namespace

bool Hub::relay(const Config& cfg) {
  // The workspace id is query-escaped and appended to the server's WebSocket form plus the fixed
  // path.
  const std::string url = ToWSURL(cfg.serverUrl) + "/api/v1/ws?workspace_id=" + util::QueryEscape(cfg.workspaceId);
  // Returns true so that Run logs the failure and dials again after its pause.
  auto fail = [](std::string_view why) {
    util::Log(fmt::format("[realtime] upstream dial failed: {}", why));
    return true;
  };
  auto target = parseWSURL(url);
  if (!target) return fail(target.error().message);
  // A token with a line break would add handshake headers of its own choosing.
  if (util::HasLineBreakOrNul(cfg.authToken)) return fail("the auth token holds a line break or NUL");

  auto bcast = [this](const Message& m) { broadcast(m); };
  asio::io_context ioc;
  if (target->tls) {
    // A fresh context per connection, loaded with the system's default trust paths.
    ssl::context ctx(ssl::context::tls_client);
    error_code ec;
    ctx.set_default_verify_paths(ec);
    ctx.set_verify_mode(ssl::verify_peer);
    // The stream and context live in this scope and outlive both dial and relayOver.
    websocket::stream<beast::ssl_stream<tcp::socket>> ws(ioc, ctx);
    if (auto err = dial(ioc, ws, *target, cfg.authToken)) return fail(*err);
    return relayOver(ioc, ws, cfg, provider_, bcast, stopMu_, stopCv_, stop_);
  }
  websocket::stream<tcp::socket> ws(ioc);
  if (auto err = dial(ioc, ws, *target, cfg.authToken)) return fail(*err);
  return relayOver(ioc, ws, cfg, provider_, bcast, stopMu_, stopCv_, stop_);
}

// Runs on the relay's reader thread; Deliver only posts to each session's strand, so the shared
// lock is held briefly, and a session being added or erased waits for it.
void Hub::broadcast(const Message& m) {
  std::shared_lock lock(mu_);
  for (const auto& s : sessions_) s->Deliver(m);
}

// A request without an Origin header is checked as the empty string.
bool Hub::isLocalOrigin(const web::Request& req) const { return checkOrigin_(req.Header("Origin").value_or("")); }

namespace {
// A handshake key is the base64 form of 16 bytes: 22 characters, the last of them carrying
// only four bits, then "==".
bool validSecKey(std::string_view key) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (key.size() != 24 || !key.ends_with("==")) return false;
  for (size_t i = 0; i < 22; ++i) {
    if (kAlphabet.find(key[i]) == std::string_view::npos) return false;
  }
  // "A", "Q", "g" and "w" are the alphabet's values 0, 16, 32 and 48, the only ones whose low four
  // bits, which fall past the 16 bytes, are zero.
  return std::string_view("AQgw").find(key[21]) != std::string_view::npos;
}
}  // namespace

web::Response Hub::HandleLocalWebSocket(web::Request& req) {
  // Refuses anything but a WebSocket upgrade, then a request with no, several or malformed
  // Sec-WebSocket-Key headers, and then, with 403, an origin the check rejects.
  if (!websocket::is_upgrade(req.raw)) return web::Response::Text(400, "Bad Request\n");
  auto key = req.raw.find(http::field::sec_websocket_key);
  if (key == req.raw.end() || req.raw.count(http::field::sec_websocket_key) != 1 || !validSecKey(key->value())) {
    return web::Response::Text(400, "Bad Request\n");
  }
  if (!isLocalOrigin(req)) return web::Response::Text(403, "Forbidden\n");
  web::Response res;
  res.status = 101;
  // The Session writes the handshake response itself in Accept, adding the response headers the
  // web layer supplies.
  res.upgrade = [this](web::UpgradeContext& ctx) { serveClient(ctx); };
  return res;
}

void Hub::serveClient(web::UpgradeContext& ctx) {
  // The session takes the socket over and runs on the hub's io_context; the connection's thread
  // returns at once.
  auto session = Session::Adopt(sessionsIoc_, ctx.socket, [this](const std::shared_ptr<Session>& s) {
    // Runs on the session's strand when it ends; removal takes the exclusive lock, which excludes
    // broadcast.
    std::unique_lock lock(mu_);
    sessions_.erase(s);
  });
  // A connection whose descriptor could not be taken over is dropped without a session.
  if (!session) return;
  {
    std::unique_lock lock(mu_);
    // Inserted before Accept, so the session is listed before anything on its strand can end it
    // and run the erase.
    sessions_.insert(session);
  }
  // Bytes the web layer had already read behind the request go on as the session's early bytes.
  session->Accept(ctx.request, beast::buffers_to_string(ctx.buffer.data()), ctx.response.headers);
}

}  // namespace ombrix::realtime
