/*
 * Routes requests through one tree of path segments per method and runs the chosen handler inside
 * middleware. Handle builds a tree; Find walks it depth-first and backtracks. Serve nests the
 * pre-routing filters outermost, then the trailing-slash redirect, then the layers around the
 * handler or a 404. Admit runs the same filter chain before the body is read, so a gate's refusal
 * passes through the layers as a served answer would.
 */
#include "web/router.hpp"

#include <cctype>
#include <stdexcept>

namespace ombrix::web {

// Literal children use a transparent comparator so lookups take string_view; each node has at most
// one parameter child, named by the first pattern that created it.
struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literal;
  std::unique_ptr<Node> param;
  std::string paramName;
  std::string catchAllName;  // set when a "*name" route ends here
  std::unique_ptr<Handler> catchAll;
  std::unique_ptr<Handler> handler;
};

namespace {

std::vector<std::string_view> splitPath(std::string_view path) {
  // "/a/b/" -> ["a", "b", ""]; "/" -> [""]
  std::vector<std::string_view> out;
  // The leading slash is dropped; the empty string also splits to [""].
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The decoded path in percent-encoded form again, for a Location header: a decoded CR LF,
// quote or angle bracket must never reach the answer as it is.
std::string escapePath(std::string_view path) {
  // Letters, digits and these marks stay; every other byte, '%' and non-ASCII included, is
  // encoded: a space becomes "%20" and '%' becomes "%25".
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kKeep = "-._~!$&'()*+,;=:@/";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || kKeep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The query as sent, with any byte a header value cannot hold encoded.
std::string escapeQuery(std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : query) {
    // Control bytes, space, DEL and higher bytes are encoded; '%' stays, so escapes already in the
    // query are kept as sent.
    if (c <= 0x20 || c >= 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Router::Router() = default;
Router::~Router() = default;

void Router::Handle(std::string_view method, std::string_view pattern, Handler handler) {
  // A method's tree is created on its first route.
  auto& root = trees_[std::string(method)];
  if (!root) root = std::make_unique<Node>();
  Node* n = root.get();
  auto segs = splitPath(pattern);
  for (size_t i = 0; i < segs.size(); ++i) {
    auto seg = segs[i];
    if (!seg.empty() && seg.front() == '*') {
      if (i + 1 != segs.size()) throw std::logic_error("catch-all must end the pattern");
      n->catchAllName = std::string(seg.substr(1));
      n->catchAll = std::make_unique<Handler>(std::move(handler));
      return;
    }
    if (!seg.empty() && seg.front() == ':') {
      // A later pattern with a different name at the same position shares this node and binds
      // under the first name: after "/u/:id", "/u/:name/x" fills params["id"].
      if (!n->param) {
        n->param = std::make_unique<Node>();
        n->paramName = std::string(seg.substr(1));
      }
      n = n->param.get();
      continue;
    }
    // A trailing slash adds an empty literal segment, so "/a/" and "/a" are distinct routes.
    auto& child = n->literal[std::string(seg)];
    if (!child) child = std::make_unique<Node>();
    n = child.get();
  }
  // Registering the same pattern again replaces the earlier handler.
  n->handler = std::make_unique<Handler>(std::move(handler));
}

void Router::Any(std::string_view pattern, const Handler& h) {
  // Each of the nine methods gets its own copy of the handler.
  for (auto m : {"GET", "POST", "PUT", "PATCH", "HEAD", "OPTIONS", "DELETE", "CONNECT", "TRACE"}) Handle(m, pattern, h);
}

namespace {

// Depth-first with backtracking, in precedence order: literal, parameter, catch-all.
template <class NodeT>
const Handler* findIn(const NodeT* n, const std::vector<std::string_view>& segs, size_t i,
                      std::map<std::string, std::string>& params) {
  if (i == segs.size()) return n->handler.get();
  auto seg = segs[i];
  if (auto it = n->literal.find(seg); it != n->literal.end()) {
    if (auto* h = findIn(it->second.get(), segs, i + 1, params)) return h;
  }
  // An empty segment never binds a parameter, so "/u/" does not match "/u/:id".
  if (n->param && !seg.empty()) {
    params[n->paramName] = std::string(seg);
    if (auto* h = findIn(n->param.get(), segs, i + 1, params)) return h;
    // The binding is removed when this branch fails, so a later branch sees no stale parameter.
    params.erase(n->paramName);
  }
  if (n->catchAll) {
    std::string rest;
    for (size_t j = i; j < segs.size(); ++j) {
      rest += '/';
      rest += segs[j];
    }
    params[n->catchAllName] = rest;
    return n->catchAll.get();
  }
  return nullptr;
}

}  // namespace

Router::Match Router::Find(std::string_view method, std::string_view path) const {
  Match m;
  auto it = trees_.find(method);
  // A path that does not begin with '/' never matches.
  if (it == trees_.end() || path.empty() || path.front() != '/') return m;
  m.handler = findIn(it->second.get(), splitPath(path), 0, m.params);
  // Clears any bindings left behind, so a failed match always carries no parameters.
  if (!m.handler) m.params.clear();
  return m;
}

bool Router::redirects(const Request& r) const {
  if (Find(r.method, r.path).handler || r.path.size() <= 1) return false;
  std::string alt = r.path.back() == '/' ? r.path.substr(0, r.path.size() - 1) : r.path + "/";
  return Find(r.method, alt).handler != nullptr;
}

std::optional<Response> Router::Admit(Request& header) const {
  std::optional<Response> refused;
  bool passed = false;
  // Stands where routing would be in the filter chain; passed records that every filter called
  // through to it.
  Next decide = [&](Request& r) -> Response {
    passed = true;
    // A redirect is answered before any layer, so no gate applies to it.
    if (redirects(r)) return {};
    for (const auto& gate : gates_) {
      // The first gate that refuses decides; later gates are not asked.
      if ((refused = gate(r))) break;
    }
    if (!refused) return {};
    Response answer = *refused;
    Next inner = [&answer](Request&) { return answer; };
    // Wrapped in reverse so the first added layer is outermost, as in Serve.
    for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
      inner = [mw = &*layer, next = std::move(inner)](Request& rr) { return (*mw)(rr, next); };
    }
    // The layered result replaces the bare refusal, so layers such as the cross-origin headers and
    // the access log apply to it.
    refused = inner(r);
    return {};
  };
  for (auto f = before_.rbegin(); f != before_.rend(); ++f) {
    decide = [mw = &*f, next = std::move(decide)](Request& rr) { return (*mw)(rr, next); };
  }
  Response filtered = decide(header);
  // A filter that answered without calling through, such as a 403 for a foreign Host, supplies the
  // refusal.
  if (!passed) return filtered;  // a pre-routing filter answered itself
  return refused;
}

Response Router::Serve(Request& req) const {
  // Pre-routing filters wrap the whole serving.
  Next routed = [this](Request& r) -> Response {
    auto match = Find(r.method, r.path);
    if (!match.handler && r.path.size() > 1) {
      // Toggles one trailing slash: "/a/" tries "/a" and "/a" tries "/a/".
      std::string alt = r.path.back() == '/' ? r.path.substr(0, r.path.size() - 1) : r.path + "/";
      if (Find(r.method, alt).handler) {
        std::string loc = escapePath(alt);
        if (!r.rawQuery.empty()) loc += "?" + escapeQuery(r.rawQuery);
        // No page needs a longer address, and an answer header must stay small.
        if (loc.size() > kMaxRedirectLength) return Response::Empty(414);
        // 307 keeps the method and body for non-GET requests; only GET also gets a short HTML
        // body.
        Response red = Response::Empty(r.method == "GET" ? 301 : 307);
        red.Set("Location", loc);
        if (r.method == "GET") {
          red.Set("Content-Type", "text/html; charset=utf-8");
          red.body = "<a href=\"" + htmlEscape(loc) + "\">Moved Permanently</a>.\n\n";
        }
        return red;
      }
    }
    // Parameters are copied into the request before the layers run, so they see them too.
    r.params = match.params;
    const Handler* handler = match.handler;
    Next inner = [handler](Request& rr) -> Response {
      // The 404 is produced inside the layers, so unmatched requests, wrong methods included, are
      // still logged and recovered.
      if (!handler) return Response::Text(404, "404 page not found", "text/plain");
      return (*handler)(rr);
    };
    for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
      inner = [mw = &*layer, next = std::move(inner)](Request& rr) { return (*mw)(rr, next); };
    }
    return inner(r);
  };
  for (auto f = before_.rbegin(); f != before_.rend(); ++f) {
    // Each filter wraps the chain built so far, leaving the first added filter outermost.
    routed = [mw = &*f, next = std::move(routed)](Request& rr) { return (*mw)(rr, next); };
  }
  return routed(req);
}

}  // namespace ombrix::web
