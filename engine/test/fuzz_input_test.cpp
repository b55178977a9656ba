// A short, seeded fuzz run of the body reader and of the HTTP server's request parser: mutated
// and generated inputs in a bounded loop. Run in the sanitizer build, any memory fault or
// undefined behaviour on the way ends the test; the checks below catch wrong answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_process.hpp"
#include "support/http_client.hpp"
#include "util/json.hpp"
#include "web/bind.hpp"
#include "web/middleware.hpp"
#include "web/router.hpp"
#include "web/server.hpp"

using namespace ombrix;
using namespace ombrix::testing;

namespace {

// One fixed seed: a failure is reproduced by running the test again.
constexpr uint32_t kSeed = 20261216;

// Every random choice comes from one mt19937 seeded in the constructor. The same seed and the same
// order of calls give the same inputs on every run.
class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}
  // For n == 0 it returns 0, because the range (0, n - 1) would wrap to the largest size_t. Empty
  // strings and vectors therefore still get a valid index.
  size_t Below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool OneIn(size_t n) { return Below(n) == 0; }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    // Requires a non-empty vector. With an empty one, Below gives 0 and v[0] is out of range.
    return v[Below(v.size())];
  }

  // A few byte-level changes: flip, insert, delete, duplicate a stretch, or drop the tail.
  std::string Mutate(std::string s, const std::vector<std::string>& tokens) {
    // Applies one to four mutations, one after another, to the same string.
    const size_t steps = 1 + Below(4);
    for (size_t i = 0; i < steps; ++i) {
      // at can equal the size, so inserts and duplicates can happen at the very end. The cases
      // that index clamp it to the last byte.
      const size_t at = Below(s.size() + 1);
      switch (Below(6)) {
        case 0:
          // Puts any byte value, 0 to 255, at one place. When at equals the size, the last byte is
          // replaced.
          if (!s.empty()) s[std::min(at, s.size() - 1)] = static_cast<char>(Below(256));
          break;
        case 1:
          s.insert(at, Pick(tokens));
          break;
        case 2:
          // Removes up to seven bytes. erase cuts the count to what remains after at.
          s.erase(at, Below(8));
          break;
        case 3: {
          // Repeats a stretch of at most 64 bytes, zero to three times. For a size of 10 and at =
          // 4, six bytes remain, so len is 0 to 6.
          const size_t len = Below(std::min<size_t>(s.size() - std::min(at, s.size()), 64) + 1);
          std::string part = s.substr(std::min(at, s.size()), len);
          for (size_t k = Below(4); k > 0; --k) s.insert(at, part);
          break;
        }
        case 4:
          // at is never more than the size, so this only cuts the string and never pads it.
          s.resize(at);
          break;
        default:
          // Inserts one to three copies of a single byte in 0 to 127, control bytes included.
          s.insert(at, std::string(1 + Below(3), static_cast<char>(Below(128))));
      }
    }
    return s;
  }

 private:
  std::mt19937 rng_;
};

// A random JSON value, sometimes nested past the reader's bound.
std::string randomJson(Gen& g, int depth) {
  // Nesting stops at depth 7. Before that, one call in three also ends in a leaf: an edge-case
  // number, keyword or string.
  if (depth > 6 || g.OneIn(3)) {
    static const std::vector<std::string> leaves = {"0",
                                                    "-1",
                                                    "1e308",
                                                    "1e999",
                                                    "-0.0",
                                                    "18446744073709551615",
                                                    "9223372036854775808",
                                                    "true",
                                                    "false",
                                                    "null",
                                                    "\"\"",
                                                    "\"a\\u00e9\"",
                                                    "\"\\ud83d\\ude00\"",
                                                    "\"\\ud800\"",
                                                    "\"x\\\"y\\\\\"",
                                                    "\"\xc3\xa9\"",
                                                    "\"\xff\"",
                                                    "123456789012345678901234567890"};
    return g.Pick(leaves);
  }
  if (g.OneIn(12)) {
    // Half the time the nesting is from kMaxJsonDepth - 2 to kMaxJsonDepth + 1, so both sides of
    // the bound are reached. Otherwise it is 1000 to 3999 levels deep.
    const size_t n = g.OneIn(2) ? util::kMaxJsonDepth - 2 + g.Below(4) : 1000 + g.Below(3000);
    return std::string(n, '[') + std::string(n, ']');
  }
  std::string out;
  // Zero to three children, so empty arrays and empty objects occur too.
  const size_t n = g.Below(4);
  if (g.OneIn(2)) {
    out = "[";
    for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + randomJson(g, depth + 1);
    return out + "]";
  }
  out = "{";
  // Includes an empty key and "name" twice, so objects with empty and repeated keys are produced.
  static const std::vector<std::string> keys = {"name", "id", "headers", "a", "", "name"};
  for (size_t i = 0; i < n; ++i) out += (i ? ",\"" : "\"") + g.Pick(keys) + "\":" + randomJson(g, depth + 1);
  return out + "}";
}

// 4000 inputs, half of them mutated. Each goes through ParseJsonText and through
// util::Json::parse, whose result counts as the reference. Anything accepted must be within the
// depth bound and equal to the reference when dumped. A TooDeep refusal must agree with
// JsonDeeperThan. Any other refusal must be one the reference also refuses, or a too-deep input.
TEST(fuzzInput, TheBodyReaderAgreesWithTheJsonParser) {
  Gen g(kSeed);
  const std::vector<std::string> tokens = {"{",
                                           "}",
                                           "[",
                                           "]",
                                           ",",
                                           ":",
                                           "\"",
                                           "\\",
                                           "\\u",
                                           "null",
                                           "1",
                                           "-",
                                           ".",
                                           "e",
                                           " ",
                                           "\n",
                                           std::string(1, '\0'),
                                           "\xc3",
                                           "\"k\":"};
  size_t parsed = 0, refusedDeep = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = randomJson(g, 0);
    if (g.OneIn(2)) text = g.Mutate(text, tokens);
    // Exceptions are off here, so a refusal comes back as a discarded value instead of throwing.
    const util::Json reference = util::Json::parse(text, nullptr, false);
    auto [mine, why] = util::ParseJsonText(text);
    // An independent depth check that both the accept and refuse branches are compared against.
    const bool tooDeep = util::JsonDeeperThan(text, util::kMaxJsonDepth);
    if (mine) {
      ++parsed;
      ASSERT_FALSE(tooDeep) << "read past the bound: " << text.substr(0, 200);
      // Wrapping the text in util::Json and dumping it prints control and odd bytes as escapes in
      // the failure message.
      ASSERT_FALSE(reference.is_discarded()) << "read what the parser refuses: " << util::Json(text).dump();
      ASSERT_EQ(util::DumpJson(*mine), util::DumpJson(reference)) << util::Json(text).dump();
    } else if (why == util::JsonFailure::TooDeep) {
      ++refusedDeep;
      ASSERT_TRUE(tooDeep) << "refused as too deep: " << text.substr(0, 200);
    } else {
      ASSERT_TRUE(reference.is_discarded() || tooDeep) << "refused what the parser reads: " << util::Json(text).dump();
    }
    // The reader's typed calls on whatever came out.
    std::string body = "{\"name\":" + text + ",\"headers\":" + text + "}";
    // The text appears under both keys, and each typed getter is called with a mismatched type as
    // well. This drives BodyReader's failure paths under the sanitizers. The results themselves
    // are ignored.
    if (auto r = web::BodyReader::Parse(body)) {
      (void)r->Text("name");
      (void)r->Object("headers");
      (void)r->Array("name");
      (void)r->Int("headers");
      (void)r->TakeText("name");
      (void)r->Error();
    } else {
      // A body that cannot be parsed must still carry an error message, because /echo sends that
      // message back.
      ASSERT_FALSE(r.error().message.empty());
    }
  }
  // The generator reached both sides of the bound and valid values.
  EXPECT_GT(parsed, 500u);
  // Guards against a generator change that never produces over-deep inputs, which would leave the
  // TooDeep branch unchecked.
  EXPECT_GT(refusedDeep, 20u);
}

// Long strings are read in runs, not a character at a time: escapes, multi-byte characters and
// faults at every place in a long run still read as the library's parser reads them.
TEST(fuzzInput, LongStringsReadAsTheJsonParserReadsThem) {
  // Each piece is placed at the start of a 300,000-character run, at its end, between two runs
  // inside an object, and before a missing closing quote. The reader must accept exactly what the
  // reference accepts, and read the same value.
  const std::string run(300'000, 'a');
  const std::vector<std::string> pieces = {"\\\"", "\\\\", "\\u00e9", "\\ud83d\\ude00", "\xc3\xa9", "\xf0\x9f\x98\x80",
                                           "\\n", "\\/",
                                           // refused ones
                                           "\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\\ud800", "\\udc00",
                                           "\\x", "\t", std::string(1, '\0'), "\\u12"};
  for (const auto& piece : pieces) {
    for (const std::string& text : {"\"" + piece + run + "\"", "\"" + run + piece + "\"",
                                    "{\"k\":\"" + run + piece + run + "\",\"n\":[1,2.5,-0,1e3]}", "\"" + run + piece}) {
      // The replace handler keeps the invalid UTF-8 pieces from throwing while they are printed as
      // the trace label.
      SCOPED_TRACE(util::Json(piece).dump(-1, ' ', false, util::Json::error_handler_t::replace));
      const util::Json reference = util::Json::parse(text, nullptr, false);
      auto [mine, why] = util::ParseJsonText(text);
      ASSERT_EQ(mine.has_value(), !reference.is_discarded());
      if (mine) {
        ASSERT_EQ(*mine, reference);
      }
    }
  }
}

// A server of its own in this process, so that the sanitizers watch its parser.
int fuzzServerPort() {
  // The static lambda runs once for the whole process. The router and servers are heap-allocated
  // because the detached serving thread uses them for the rest of the run. Only an empty Origin
  // passes both origin checks. Up to five ports are tried, each polled on /hello for about two
  // seconds. If none answers, it throws.
  static int port = [] {
    auto* router = new web::Router();
    router->UseBeforeRouting(web::LoopbackHostOnly());
    router->UseBeforeBody(web::RefuseForeignOrigin([](std::string_view o) { return o.empty(); }));
    router->Use(web::Cors({.allowOrigin = [](std::string_view o) { return o.empty(); },
                           .allowMethods = {"GET", "POST"},
                           .allowHeaders = {"Content-Type"}}));
    router->Get("/hello", [](web::Request&) { return web::Response::Text(200, "hello"); });
    router->Post("/echo", [](web::Request& req) {
      auto body = web::BodyReader::Parse(req.Body());
      // A body that cannot be parsed, or a missing or mistyped "name", ends as a 400. The status
      // check in the generated-request test relies on this.
      if (!body) return web::Response::Error(400, body.error().message);
      auto name = body->Text("name");
      if (auto e = body->Error()) return web::Response::Error(400, e->message);
      return web::Response::Json(200, {{"name", name.value_or("")}});
    });
    for (int attempt = 0; attempt < 5; ++attempt) {
      int p = FreePort();
      auto* server = new web::Server(*router, web::ServerLimits{});
      std::thread([server, p] { (void)server->ListenAndServe("127.0.0.1", std::to_string(p)); }).detach();
      for (int i = 0; i < 200; ++i) {
        if (HttpGet(p, "/hello").status == 200) return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    throw std::runtime_error("fuzz server did not start");
  }();
  return port;
}

// Sends the bytes in a few pieces, ends the sending side, and reads until the server closes.
std::string exchange(int port, const std::string& bytes, Gen& g) {
  // If connect fails, nothing is sent and an empty string is returned, which the caller treats as
  // a closed connection.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // A guard against a hang only: the server ends each of these on the sender's end of stream.
    timeval tv{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    while (sent < bytes.size()) {
      // Each piece is 1 to size bytes, so requests are split at random places. This tests the
      // parser across separate reads.
      size_t n = std::min(bytes.size() - sent, 1 + g.Below(bytes.size()));
      // MSG_NOSIGNAL turns a write to a connection the server already closed into an error return,
      // instead of a SIGPIPE that would end the test process.
      if (::send(fd, bytes.data() + sent, n, MSG_NOSIGNAL) <= 0) break;
      sent += n;
    }
    ::shutdown(fd, SHUT_WR);
    char buf[8192];
    // Reads until the server closes, an error occurs, or the 60-second receive timeout expires.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return got;
}

// 600 mutated seed requests. A reply is either nothing, meaning closed, or a status line whose
// code is 100 to 499, so no generated input may cause a 5xx. "HTTP/1.1 400 Bad Request" gives
// substr(9, 3) = "400". After every 100 inputs, /hello must still answer 200.
TEST(fuzzInput, TheServerAnswersOrClosesOnGeneratedRequests) {
  const int port = fuzzServerPort();
  // Offset from kSeed so this test uses a different stream of choices from the body-reader test.
  Gen g(kSeed + 1);
  const std::vector<std::string> seeds = {
      "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "GET /hello HTTP/1.0\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n"
      "{\"name\":\"abc\"}",
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\n{\"nam\r\n9\r\ne\":\"chunk\r\n2\r\n\"}\r\n0\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n{}",
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\nContent-Length: 2\r\n\r\n{}",
      "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
  };
  const std::vector<std::string> tokens = {"\r\n",
                                           "\r\n\r\n",
                                           ":",
                                           " ",
                                           "Content-Length: 5\r\n",
                                           "Transfer-Encoding: chunked\r\n",
                                           "Transfer-Encoding: gzip\r\n",
                                           "Expect: 100-continue\r\n",
                                           "Host: evil\r\n",
                                           "ffffffffffffffff\r\n",
                                           std::string(1, '\0'),
                                           "\x7f",
                                           "HTTP/1.1",
                                           "0\r\n\r\n",
                                           "{\"name\":"};
  for (int i = 0; i < 600; ++i) {
    std::string req = g.Mutate(g.Pick(seeds), tokens);
    std::string res = exchange(port, req, g);
    if (!res.empty()) {
      // At least 12 bytes are required, so that substr(9, 3) below covers the whole three-digit
      // code.
      ASSERT_TRUE(res.starts_with("HTTP/1.1 ") || res.starts_with("HTTP/1.0 ")) << util::Json(req).dump();
      ASSERT_GE(res.size(), 12u) << util::Json(req).dump();
      const int status = std::stoi(res.substr(9, 3));
      ASSERT_TRUE(status >= 100 && status < 500) << status << " for " << util::Json(req).dump();
    }
    if (i % 100 == 99) ASSERT_EQ(HttpGet(port, "/hello").status, 200) << "after input " << i;
  }
  EXPECT_EQ(HttpGet(port, "/hello").status, 200);
}

}  // namespace
