// A page session over a real loopback socket: it takes the upgraded socket over, relays what it
// is handed in order, drops beyond its queue of 32 while the page does not read, and keeps
// working for the page afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "realtime/session.hpp"
#include "support/fake_remote.hpp"

using namespace ombrix;
using namespace ombrix::testing;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Accepts one connection, reads its upgrade request the way the HTTP layer does and hands the
// socket to a session on `ioc`.
class OnePageServer {
 public:
  explicit OnePageServer(asio::io_context& sessions) : acceptor_(accepting_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, &sessions] {
      tcp::socket sock(accepting_);
      boost::system::error_code ec;
      acceptor_.accept(sock, ec);
      if (ec) return;
      boost::beast::flat_buffer buf;
      http::request<http::string_body> req;
      http::read(sock, buf, req, ec);
      if (ec) return;
      auto s = realtime::Session::Adopt(sessions, sock,
                                        [this](const std::shared_ptr<realtime::Session>&) { closed = true; });
      if (!s) return;
      session = s;
      s->Accept(std::move(req), boost::beast::buffers_to_string(buf.data()), {{"X-Session", "yes"}});
      ready = true;
    });
  }
  ~OnePageServer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  int Port() const { return acceptor_.local_endpoint().port(); }

  std::atomic<bool> ready{false}, closed{false};
  std::shared_ptr<realtime::Session> session;

 private:
  asio::io_context accepting_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

bool waitFor(const std::function<bool()>& cond) {
  for (int i = 0; i < 6000 && !cond(); ++i) std::this_thread::sleep_for(10ms);
  return cond();
}

std::string numbered(int i, size_t padding) {
  char head[16];
  std::snprintf(head, sizeof head, "%06d:", i);
  return std::string(head) + std::string(padding, 'x');
}

class realtimeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    work_.reset();
    ioc_.stop();
    loop_.join();
  }
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
  std::thread loop_;
};

TEST_F(realtimeSession, RelaysInOrderAndOwnsItsSocket) {
  OnePageServer server(ioc_);
  int status = 0;
  std::string err;
  auto page = WSClient::Connect(server.Port(), "/ws", {}, &status, &err);
  ASSERT_TRUE(page) << status << ": " << err;
  ASSERT_TRUE(waitFor([&] { return server.ready.load(); }));
  // The accepting thread has long returned; the socket lives on in the session.
  for (int i = 0; i < 10; ++i) server.session->Deliver(std::make_shared<const std::string>(numbered(i, 10)));
  for (int i = 0; i < 10; ++i) {
    auto m = page->Next(5s);
    ASSERT_TRUE(m) << "message " << i;
    EXPECT_EQ(m->data, numbered(i, 10));
  }
  EXPECT_EQ(server.session->Dropped(), 0u);
  EXPECT_FALSE(server.closed);

  // The server side closing reaches the page.
  server.session->Close();
  EXPECT_TRUE(waitFor([&] { return server.closed.load(); }));
  EXPECT_FALSE(page->Next(5s));
}

TEST_F(realtimeSession, ASlowPageLosesWhatDoesNotFitAndThenGetsTheRest) {
  OnePageServer server(ioc_);
  int status = 0;
  std::string err;
  // A tiny receive buffer: the page falls behind at once while it does not read.
  auto page = WSClient::Connect(server.Port(), "/ws", {}, &status, &err, 4 * 1024);
  ASSERT_TRUE(page) << status << ": " << err;
  ASSERT_TRUE(waitFor([&] { return server.ready.load(); }));

  constexpr int kCount = 400;
  constexpr size_t kPadding = 16 * 1024;
  for (int i = 0; i < kCount; ++i) server.session->Deliver(std::make_shared<const std::string>(numbered(i, kPadding)));
  ASSERT_TRUE(waitFor([&] { return server.session->Dropped() > 0; }));

  // What arrives is in order and without gaps until the first drop; the page got at least a
  // full queue and not everything.
  int got = 0, last = -1;
  while (auto m = page->Next(2s)) {
    ASSERT_EQ(m->data.size(), 7 + kPadding);
    int n = std::stoi(m->data.substr(0, 6));
    ASSERT_GT(n, last) << "out of order";
    last = n;
    ++got;
  }
  EXPECT_GE(got, static_cast<int>(realtime::MessageQueue::kCapacity));
  EXPECT_LT(got, kCount);
  EXPECT_EQ(static_cast<size_t>(got) + server.session->Dropped(), static_cast<size_t>(kCount));
  EXPECT_FALSE(server.closed) << "dropping messages must not end the session";

  // Once the page reads again, new messages reach it.
  server.session->Deliver(std::make_shared<const std::string>("after the drops"));
  auto m = page->Next(5s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data, "after the drops");
}

}  // namespace
