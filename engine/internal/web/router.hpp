#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http.hpp"

namespace ombrix::web {

// Path router: literal segments win over ":param", which wins over "*catchall" (the rest of the
// path with its leading "/"). A path that matches only with one trailing "/" added or removed is
// redirected (301 for GET, 307 otherwise) before any layer runs, or answered 414 when that
// address is too long; anything else unmatched, a wrong method included, is 404
// "404 page not found" after the layers.
class Router {
 public:
  Router();
  ~Router();

  void Handle(std::string_view method, std::string_view pattern, Handler handler);
  void Get(std::string_view pattern, Handler h) { Handle("GET", pattern, std::move(h)); }
  void Post(std::string_view pattern, Handler h) { Handle("POST", pattern, std::move(h)); }
  void Put(std::string_view pattern, Handler h) { Handle("PUT", pattern, std::move(h)); }
  void Patch(std::string_view pattern, Handler h) { Handle("PATCH", pattern, std::move(h)); }
  void Delete(std::string_view pattern, Handler h) { Handle("DELETE", pattern, std::move(h)); }
  // GET, POST, PUT, PATCH, HEAD, OPTIONS, DELETE, CONNECT and TRACE.
  void Any(std::string_view pattern, const Handler& h);

  // Runs before routing and redirects (the loopback Host check).
  void UseBeforeRouting(Middleware m) { before_.push_back(std::move(m)); }
  // Layers around every routed or unmatched request, in the order added.
  void Use(Middleware m) { layers_.push_back(std::move(m)); }
  // A check that needs only the request's header and refuses what the layers would refuse
  // anyway (a foreign Origin), so that the server can answer before it reads a body.
  void UseBeforeBody(Gate g) { gates_.push_back(std::move(g)); }

  // The answer to a request whose body has not been read when it is to be refused: the
  // pre-routing filters and the gates decide, and a gate's refusal passes the layers as any
  // answer does. nullopt when the body is to be read and the request served.
  std::optional<Response> Admit(Request& header) const;

  struct Match {
    const Handler* handler = nullptr;
    std::map<std::string, std::string> params;
  };
  // Finds the handler for a method and a decoded path.
  Match Find(std::string_view method, std::string_view path) const;

  // Longest Location the trailing-slash redirect writes; a longer one is answered 414.
  static constexpr size_t kMaxRedirectLength = 8192;

  // Serves one request through the layers.
  Response Serve(Request& req) const;

 private:
  bool redirects(const Request& r) const;
  struct Node;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> trees_;
  std::vector<Middleware> before_;
  std::vector<Middleware> layers_;
  std::vector<Gate> gates_;
};

}  // namespace ombrix::web
