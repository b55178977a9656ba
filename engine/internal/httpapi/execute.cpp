#include <boost/algorithm/string/trim.hpp>

#include "httpapi/router.hpp"
#include "runner/cookie.hpp"

namespace ombrix::httpapi {

namespace {

std::string trimmedQuery(const Request& req, std::string_view key) {
  std::string v = req.Query(key).value_or("");
  boost::algorithm::trim(v);
  return v;
}

Response jsonText(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.Set("Content-Type", "application/json; charset=utf-8");
  return r;
}

constexpr std::string_view kHeaderBreakers{"\r\n\0", 3};

}  // namespace

Response Router::executeRequest(Request& req) {
  auto parsed = runner::ReadExecutionRequest(req.Body());
  if (!parsed) return BadBody(parsed.error().message);
  auto res = runner->Execute(*parsed);
  if (!res) return Response::Error(502, "Execution error: " + res.error().message);
  return jsonText(200, runner::ExecutionResponseJson(*res));
}

Response Router::getCookies(Request& req) {
  auto& jar = runner->Jar();
  if (std::string domain = trimmedQuery(req, "domain"); !domain.empty()) {
    util::Json list = util::Json::array();
    for (auto& c : jar.GetByDomain(domain)) list.push_back(runner::StoredCookieJson(c));
    return Response::Json(200, list);
  }
  if (std::string url = trimmedQuery(req, "url"); !url.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto& c : runner->GetCookies(url)) list.push_back(runner::ResponseCookieJson(*c));
    return jsonText(200, list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
  util::Json domains = util::Json::array();
  util::Json cookies = util::Json::object();
  for (auto& [domain, list] : jar.GetAll()) {
    domains.push_back(domain);
    util::Json items = util::Json::array();
    for (auto& c : list) items.push_back(runner::StoredCookieJson(c));
    cookies[domain] = std::move(items);
  }
  return Response::Json(200, {{"domains", domains}, {"cookies", cookies}});
}

Response Router::addOrUpdateCookie(Request& req) {
  auto cookie = runner::ReadStoredCookie(req.Body());
  if (!cookie) return BadBody("Invalid cookie payload: " + cookie.error().message);
  std::string name = boost::algorithm::trim_copy(cookie->name);
  std::string domain = boost::algorithm::trim_copy(cookie->domain);
  if (name.empty() || domain.empty()) return BadBody("Cookie name and domain are required");
  // They go into the Cookie header of every later send to the domain, which refuses such bytes.
  if (cookie->name.find_first_of(kHeaderBreakers) != std::string::npos ||
      cookie->value.find_first_of(kHeaderBreakers) != std::string::npos) {
    return BadBody("Cookie name and value must not contain CR, LF or NUL");
  }
  runner->Jar().AddOrUpdateCookie(*cookie);
  return Response::Json(200, {{"status", "saved"}, {"cookie", runner::StoredCookieJson(*cookie)}});
}

Response Router::deleteCookie(Request& req) {
  auto& jar = runner->Jar();
  bool clearAll = req.Query("clear_all").value_or("") == "true";
  std::string domain = trimmedQuery(req, "domain");
  std::string name = trimmedQuery(req, "name");
  std::string path = trimmedQuery(req, "path");
  if (clearAll || (domain.empty() && name.empty())) {
    jar.ClearAll();
    return Response::Json(200, {{"status", "cleared_all"}});
  }
  if (!name.empty()) {
    jar.DeleteCookie(domain, name, path);
    return Response::Json(200, {{"status", "deleted_cookie"}, {"domain", domain}, {"name", name}});
  }
  jar.ClearDomain(domain);
  return Response::Json(200, {{"status", "cleared_domain"}, {"domain", domain}});
}

}  // namespace ombrix::httpapi
