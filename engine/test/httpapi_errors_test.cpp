// The one map from failure kind to status, and the answers it writes.
#include <gtest/gtest.h>

#include "httpapi/router.hpp"
#include "syncer/syncer.hpp"

using namespace ombrix;
using util::ErrorKind;

namespace {

TEST(httpapiErrors, EachKindAnswersItsStatus) {
  struct Case {
    ErrorKind kind;
    int status;
  };
  const Case cases[] = {
      {ErrorKind::BadInput, 400},    {ErrorKind::NotFound, 404}, {ErrorKind::Conflict, 409}, {ErrorKind::Upstream, 502},
      {ErrorKind::Unavailable, 503}, {ErrorKind::Storage, 500},  {ErrorKind::Remote, 500},   {ErrorKind::Internal, 500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(httpapi::StatusFor(c.kind), c.status) << static_cast<int>(c.kind);
    // The context stays in the log; the answer carries the cause only.
    auto res = httpapi::ErrorResponse(util::MakeError("the cause", c.kind).In("list history"));
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(util::Json::parse(res.body), (util::Json{{"error", "the cause"}})) << res.body;
    EXPECT_EQ(res.Get("Content-Type").value_or(""), "application/json; charset=utf-8");
  }
}

TEST(httpapiErrors, ARefusedPushAnswersItsConflicts) {
  syncer::ConflictError refused{std::vector<syncer::Conflict>{{"request", "r1", "A", 1, 3}}};
  auto res = httpapi::ErrorResponse(syncer::ConflictFailure(refused).Wrap("sync"));
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(
      util::Json::parse(res.body),
      (util::Json{{"error", "conflict"},
                  {"conflicts",
                   {{{"kind", "request"}, {"id", "r1"}, {"name", "A"}, {"base_version", 1}, {"server_version", 3}}}}}))
      << res.body;

  // An answer without a readable list still says conflict, with a null list.
  res = httpapi::ErrorResponse(syncer::ConflictFailure(syncer::ConflictError{}));
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(util::Json::parse(res.body), (util::Json{{"error", "conflict"}, {"conflicts", nullptr}})) << res.body;

  // The execute route's wrapping keeps the kind and prefixes the cause.
  res =
      httpapi::ErrorResponse(util::MakeError("Get \"http://x\": refused", ErrorKind::Upstream).Wrap("Execution error"));
  EXPECT_EQ(res.status, 502);
  EXPECT_EQ(util::Json::parse(res.body)["error"], "Execution error: Get \"http://x\": refused");
  EXPECT_EQ(httpapi::BadBody("name or description is required").status, 400);
}

}  // namespace
