// The engine's calls to a remote server over TLS verify the certificate and the host name.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/engine_process.hpp"
#include "support/fake_remote.hpp"
#include "support/http_client.hpp"

using namespace ombrix::testing;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Posts cloud sync settings to the engine's config endpoint. ASSERT_EQ inside a void helper only
// returns from this helper, so a non-200 reply is reported but the calling test keeps running.
void configure(EngineProcess& e, const std::string& url) {
  auto r = HttpPost(
      e.Port(), "/api/config/sync",
      json{{"mode", "cloud"}, {"server_url", url}, {"auth_token", "tls-tok"}, {"workspace_id", "local-default"}});
  ASSERT_EQ(r.status, 200);
}

// Counts matches by restarting the search one byte past each hit, so overlapping matches count:
// "aa" occurs twice in "aaa". An empty needle matches at every position, giving text.size() + 1.
size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The engine starts without trust for the fake remote's certificate, so sync now, the remote
// status and the realtime relay must all fail the TLS check.
TEST(syncerTLS, AnUntrustedCertificateIsRefusedBySyncProbeAndRelay) {
  TLSFakeRemote remote;
  auto engine = EngineProcess::Start();
  ASSERT_TRUE(engine);
  configure(*engine, "https://localhost:" + std::to_string(remote.Port()));

  auto s = HttpPost(engine->Port(), "/api/sync/now", json::object());
  EXPECT_EQ(s.status, 500);
  // On failure, the whole reply body is printed to show which error came back instead.
  EXPECT_NE(s.Json().value("error", "").find("certificate"), std::string::npos) << s.body;
  // Status reports no updates and carries the same certificate error, instead of failing the
  // request itself.
  auto st = HttpGet(engine->Port(), "/api/remote/status");
  EXPECT_EQ(st.Json()["has_updates"], false);
  EXPECT_NE(st.Json().value("error", "").find("certificate"), std::string::npos) << st.body;

  // The relay dials on its own after configure. This waits up to 60 s for the first logged dial
  // failure before reading the log.
  ASSERT_TRUE(engine->WaitForStderr("[realtime] upstream dial failed: ", 1, 60s)) << engine->Stderr();
  std::string log = engine->Stderr();
  EXPECT_NE(log.find("certificate verify failed"), std::string::npos) << log;
  // The fake remote accepted no connection and recorded no request, so no request reached it
  // before the certificate check failed.
  EXPECT_EQ(remote.Accepted(), 0u);
  EXPECT_TRUE(remote.Requests().empty()) << "nothing is sent before the peer is verified";
}

// With the fake remote's certificate trusted, the relay connects and sends the URL's host name in
// the TLS handshake. Sync calls use the same trust. An address URL then fails because the
// certificate names only "localhost".
TEST(syncerTLS, WssChecksTheHostNameAndSendsIt) {
  TLSFakeRemote remote;
  TempDir dir;
  const std::string ca = dir.File("ca.pem");
  // The temporary ofstream is flushed and closed at the end of this statement, so the file is
  // complete before the engine starts.
  std::ofstream(ca) << remote.CertificatePEM();
  // Trust our certificate for this engine only (OpenSSL reads this for its default paths).
  EngineOptions opts;
  // Set only in the child's environment, so the test process and other engines keep their usual
  // trust.
  opts.env["SSL_CERT_FILE"] = ca;
  auto engine = EngineProcess::Start(opts);
  ASSERT_TRUE(engine);

  // The trailing "/" stays out of the relay target (see the expected target below) but is kept in
  // the pull path, which starts with "//".
  configure(*engine, "https://localhost:" + std::to_string(remote.Port()) + "/");
  ASSERT_TRUE(remote.WaitForAccepted(1, 60s)) << engine->Stderr();
  auto names = remote.ServerNames();
  ASSERT_FALSE(names.empty());
  // The last server name seen is the one from this dial, which must equal the URL's host.
  EXPECT_EQ(names.back(), "localhost");
  auto hs = remote.Requests().back();
  EXPECT_EQ(hs.target, "/api/v1/ws?workspace_id=local-default");
  EXPECT_EQ(hs.Header("Authorization").value_or(""), "Bearer tls-tok");

  // The sync calls trust the same certificates as the relay.
  auto s = HttpPost(engine->Port(), "/api/sync/now", json::object());
  EXPECT_EQ(s.status, 200) << s.body;
  auto st = HttpGet(engine->Port(), "/api/remote/status");
  // An exact match: on success the status carries no error field.
  EXPECT_EQ(st.Json(), (json{{"has_updates", false}})) << st.body;
  size_t pulls = 0;
  // The test expects the sync-now and status calls to make two pull requests between them.
  for (const auto& r : remote.Requests()) pulls += r.path == "//api/v1/sync/pull" ? 1 : 0;
  EXPECT_EQ(pulls, 2u);

  // The certificate names "localhost", not the address: refused.
  size_t failedBefore = countOf(engine->Stderr(), "[realtime] upstream dial failed: ");
  configure(*engine, "https://127.0.0.1:" + std::to_string(remote.Port()));
  ASSERT_TRUE(engine->WaitForStderr("[realtime] upstream dial failed: ", failedBefore + 1, 60s)) << engine->Stderr();
  // The address attempt adds no accepted connection; the count stays at the one from the trusted
  // dial.
  EXPECT_EQ(remote.Accepted(), 1u);
  std::string log = engine->Stderr();
  // The auth token must not appear anywhere in stderr.
  EXPECT_EQ(log.find("tls-tok"), std::string::npos);
}

}  // namespace
