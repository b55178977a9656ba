#pragma once
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace ombrix::realtime {

// One message from the server, shared read-only by every session's queue.
using Message = std::shared_ptr<const std::string>;

// The messages waiting for one page, at most 32: an offer never waits, and a full queue drops
// the message, so a page that reads slowly loses messages instead of holding up the others.
// The bytes waiting are bounded too (the one being written counts): a page that falls that far
// behind is closed, since each message may be large. A message on an empty queue is always taken.
// Not locked: a session touches it on its strand only.
class MessageQueue {
 public:
  static constexpr size_t kCapacity = 32;
  static constexpr size_t kMaxBytes = size_t(16) << 20;
  enum class Offered { Queued, Dropped, TooFarBehind };
  Offered Offer(Message m);
  size_t Bytes() const { return bytes_; }
  // The oldest message, or nullptr when there is none.
  Message Front() const;
  void Pop();
  bool Empty() const { return items_.empty(); }
  // Drops what waits and refuses everything later.
  void Close();

 private:
  std::deque<Message> items_;
  size_t bytes_ = 0;
  bool closed_ = false;
};

// A page's "/ws" connection after the upgrade. It owns its socket, runs on a strand of the
// hub's io_context, and relays each delivered message; what the page sends is read and dropped.
class Session : public std::enable_shared_from_this<Session> {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Headers = std::vector<std::pair<std::string, std::string>>;
  using OnClosed = std::function<void(const std::shared_ptr<Session>&)>;

  // Takes the upgraded connection over: the socket's descriptor moves onto a strand of `ioc`
  // (nullptr when it cannot). `closed` runs once, on the strand, when the session ends.
  static std::shared_ptr<Session> Adopt(boost::asio::io_context& ioc, Socket& upgraded, OnClosed closed);
  // Answers the upgrade request (with `headers` added) and starts relaying; `early` are the
  // bytes the page sent right behind its request.
  void Accept(Request request, std::string early, Headers headers);

  // From any thread: queues the message for this page, drops it when 32 are waiting, or ends the
  // session when the page has fallen too many bytes behind.
  void Deliver(Message m);
  // From any thread: ends the session.
  void Close();
  // Messages dropped so far because the page did not keep up.
  size_t Dropped() const { return dropped_.load(); }

  Session(boost::asio::io_context& ioc, Socket::native_handle_type fd, Socket::protocol_type proto, OnClosed closed);

 private:
  void accept(Request request, std::string early, Headers headers);
  void onAccepted(boost::system::error_code ec);
  void readNext();
  void writeNext();
  void end();

  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::beast::websocket::stream<Socket> ws_;
  boost::beast::flat_buffer readBuf_;
  std::string handshake_;  // the request and early bytes while the handshake reads them
  MessageQueue queue_;
  bool open_ = false, writing_ = false, ended_ = false;
  OnClosed closed_;
  std::atomic<size_t> dropped_{0};
};

}  // namespace ombrix::realtime
