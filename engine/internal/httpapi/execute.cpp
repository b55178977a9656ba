/*
 * Handlers for running a request and for the runner's cookie jar. executeRequest parses the body,
 * has the runner send it and streams the result. The cookie handlers read, add and delete jar
 * entries, choosing the action by which trimmed query values are present.
 */
#include "httpapi/router.hpp"
#include "runner/cookie.hpp"
#include "util/text.hpp"

namespace ombrix::httpapi {

namespace {

// Absent and blank values both come back empty, so callers treat them alike.
std::string trimmedQuery(const Request& req, std::string_view key) {
  return std::string(util::Trim(req.Query(key).value_or("")));
}

}  // namespace

Response Api::executeRequest(Request& req) {
  auto parsed = runner::ReadExecutionRequest(req.Body());
  if (!parsed) return ErrorResponse(parsed.error());
  auto res = runner_->Execute(*parsed);
  // Failures are answered with the runner's error wrapped in "Execution error".
  if (!res) return ErrorResponse(res.error().Wrap("Execution error"));
  // Escaped and sent a block at a time: a large body is not held a second time.
  auto answer = std::make_shared<runner::ExecutionAnswer>(std::move(*res));
  // The shared pointer keeps the answer alive for as long as the stream callback may run, and Size
  // gives the length before any block is written.
  return Response::JsonStream(
      200, {answer->Size(), [answer](const web::BodyStream::Put& put) { return answer->WriteTo(put); }});
}

Response Api::getCookies(Request& req) {
  auto& jar = runner_->Jar();
  // domain takes precedence over url when both are given. With neither, every domain is listed
  // together with its cookies.
  if (std::string domain = trimmedQuery(req, "domain"); !domain.empty()) {
    util::Json list = util::Json::array();
    for (auto& c : jar.GetByDomain(domain)) list.push_back(runner::StoredCookieJson(c));
    return Response::Json(200, list);
  }
  if (std::string url = trimmedQuery(req, "url"); !url.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto& c : runner_->GetCookies(url)) list.push_back(runner::ResponseCookieJson(*c));
    // ordered_json keeps each cookie's key order, and invalid UTF-8 is replaced during dump
    // instead of throwing.
    return Response::JsonText(200, list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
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

Response Api::addOrUpdateCookie(Request& req) {
  auto cookie = runner::ReadStoredCookie(req.Body());
  if (!cookie) return ErrorResponse(cookie.error().Wrap("Invalid cookie payload"));
  std::string name = std::string(util::Trim(cookie->name));
  std::string domain = std::string(util::Trim(cookie->domain));
  // This check runs on the trimmed text, so a name of only spaces is refused, yet the untrimmed
  // cookie is what gets stored.
  if (name.empty() || domain.empty()) return BadBody("Cookie name and domain are required");
  // They go into the Cookie header of every later send to the domain, which refuses such bytes.
  if (util::HasLineBreakOrNul(cookie->name) || util::HasLineBreakOrNul(cookie->value)) {
    return BadBody("Cookie name and value must not contain CR, LF or NUL");
  }
  runner_->Jar().AddOrUpdateCookie(*cookie);
  return Response::Json(200, {{"status", "saved"}, {"cookie", runner::StoredCookieJson(*cookie)}});
}

Response Api::deleteCookie(Request& req) {
  auto& jar = runner_->Jar();
  bool clearAll = req.Query("clear_all").value_or("") == "true";
  std::string domain = trimmedQuery(req, "domain");
  std::string name = trimmedQuery(req, "name");
  std::string path = trimmedQuery(req, "path");
  // clear_all=true, or neither domain nor name, wipes the whole jar; a bare DELETE therefore
  // clears everything.
  if (clearAll || (domain.empty() && name.empty())) {
    jar.ClearAll();
    return Response::Json(200, {{"status", "cleared_all"}});
  }
  // A name removes one cookie, even when domain or path is empty.
  if (!name.empty()) {
    jar.DeleteCookie(domain, name, path);
    return Response::Json(200, {{"status", "deleted_cookie"}, {"domain", domain}, {"name", name}});
  }
  // A domain alone clears every cookie of that domain.
  jar.ClearDomain(domain);
  return Response::Json(200, {{"status", "cleared_domain"}, {"domain", domain}});
}

}  // namespace ombrix::httpapi
