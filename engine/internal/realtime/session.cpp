/*
 * Serves one page's upgraded "/ws" connection. Adopt moves the socket's descriptor onto a strand
 * of the hub's io_context, and Accept completes the WebSocket handshake there. From then on a read
 * chain discards what the page sends, while a write chain drains a MessageQueue. Deliver and Close
 * may come from any thread; they post to the strand, so queue_, open_, writing_ and ended_ are
 * touched only there, and end runs once, closes the socket and calls the owner's callback.
 */
#include "realtime/session.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <algorithm>
#include <sstream>

#include <fmt/format.h>

#include <unistd.h>

#include "util/log.hpp"

namespace ombrix::realtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;

// ---- MessageQueue ----

MessageQueue::Offered MessageQueue::Offer(Message m) {
  // A closed queue, or one holding 32 messages, drops the offer without ending the session.
  if (closed_ || items_.size() >= kCapacity) return Offered::Dropped;
  // The byte limit applies only when something already waits, so a lone message of any size is
  // queued, and min keeps the subtraction from wrapping when bytes_ already exceeds 16 MiB.
  // Example: with 15 MiB waiting and 2 MiB offered, 2 is greater than 1, so the result is
  // TooFarBehind.
  if (!items_.empty() && m->size() > kMaxBytes - std::min(bytes_, kMaxBytes)) return Offered::TooFarBehind;
  bytes_ += m->size();
  items_.push_back(std::move(m));
  return Offered::Queued;
}

Message MessageQueue::Front() const { return items_.empty() ? nullptr : items_.front(); }

// Pop on an empty queue does nothing; otherwise the byte count falls by the size of the message
// removed.
void MessageQueue::Pop() {
  if (items_.empty()) return;
  bytes_ -= items_.front()->size();
  items_.pop_front();
}

void MessageQueue::Close() {
  closed_ = true;
  items_.clear();
  bytes_ = 0;
}

// ---- Session ----

Session::Session(asio::io_context& ioc, Socket::native_handle_type fd, Socket::protocol_type proto, OnClosed closed)
    : strand_(asio::make_strand(ioc)), ws_(Socket(strand_)), closed_(std::move(closed)) {
  error_code ec;
  // The socket was built on the strand, so its handlers run there; on failure the descriptor is
  // closed, and the socket stays closed for Adopt to see.
  ws_.next_layer().assign(proto, fd, ec);
  if (ec) ::close(fd);
}

std::shared_ptr<Session> Session::Adopt(asio::io_context& ioc, Socket& upgraded, OnClosed closed) {
  error_code ec;
  // The protocol, IPv4 or IPv6, is needed to assign the descriptor to a new socket.
  auto proto = upgraded.local_endpoint(ec).protocol();
  if (ec) return nullptr;
  // The connection's thread lets go of the descriptor; from here on only the strand touches it.
  auto fd = upgraded.release(ec);
  if (ec) return nullptr;
  auto s = std::make_shared<Session>(ioc, fd, proto, std::move(closed));
  // A failed assign in the constructor leaves the socket closed, and the session is then
  // discarded.
  if (!s->ws_.next_layer().is_open()) return nullptr;
  return s;
}

void Session::Accept(Request request, std::string early, Headers headers) {
  // dispatch runs accept at once when already on the strand, and otherwise queues it there.
  asio::dispatch(strand_, [self = shared_from_this(), request = std::move(request), early = std::move(early),
                           headers = std::move(headers)]() mutable {
    self->accept(std::move(request), std::move(early), std::move(headers));
  });
}

void Session::accept(Request request, std::string early, Headers headers) {
  // The decorator adds the given headers to the handshake response.
  ws_.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::response_type& r) {
    for (const auto& [k, v] : headers) r.insert(k, v);
  }));
  ws_.write_buffer_bytes(1024);
  // Every message is sent as a text frame.
  ws_.text(true);
  if (early.empty()) {
    ws_.async_accept(request, [self = shared_from_this()](error_code ec) { self->onAccepted(ec); });
    return;
  }
  // Bytes the page sent right behind its handshake belong to the WebSocket stream.
  std::ostringstream os;
  os << request;
  // The request is serialized again and the early bytes appended; handshake_ keeps that buffer
  // alive through the accept.
  handshake_ = os.str() + early;
  ws_.async_accept(asio::buffer(handshake_),
                   [self = shared_from_this(), request = std::move(request)](error_code ec) mutable {
                     // When the combined bytes overflow the stream's buffer, the accept is redone
                     // from the parsed request alone.
                     if (ec == websocket::error::buffer_overflow) {
                       self->ws_.async_accept(request, [self](error_code ec) { self->onAccepted(ec); });
                       return;
                     }
                     self->onAccepted(ec);
                   });
}

void Session::onAccepted(error_code ec) {
  handshake_.clear();
  if (ec) return end();
  // Messages delivered during the handshake waited in the queue and are written now.
  open_ = true;
  readNext();
  if (!queue_.Empty()) writeNext();
}

void Session::readNext() {
  // A read is always pending, so the stream handles the page's control frames, and a page that
  // closes ends the session.
  ws_.async_read(readBuf_, [self = shared_from_this()](error_code ec, size_t) {
    if (ec) return self->end();
    self->readBuf_.consume(self->readBuf_.size());  // the page has nothing to tell the server
    self->readNext();
  });
}

void Session::Deliver(Message m) {
  asio::post(strand_, [self = shared_from_this(), m = std::move(m)]() mutable {
    if (self->ended_) return;
    // The size is taken before the move, for the log line below.
    const size_t size = m->size();
    switch (self->queue_.Offer(std::move(m))) {
      case MessageQueue::Offered::Queued:
        break;
      case MessageQueue::Offered::Dropped:
        ++self->dropped_;
        return;
      case MessageQueue::Offered::TooFarBehind:
        util::Log(fmt::format("[realtime] closed a page that fell behind: {} bytes waiting, {} more arrived",
                              self->queue_.Bytes(), size));
        return self->end();
    }
    // A write chain that is already running picks the message up itself, so a new one starts only
    // when none runs.
    if (self->open_ && !self->writing_) self->writeNext();
  });
}

void Session::writeNext() {
  Message m = queue_.Front();
  if (!m) {
    writing_ = false;
    return;
  }
  // writing_ keeps writes to one async_write at a time; the message is popped only after its write
  // completes, so its bytes count toward the limit while they are written.
  writing_ = true;
  // The handler holds the message: ending the session empties the queue under a pending write.
  ws_.async_write(asio::buffer(*m), [self = shared_from_this(), m](error_code ec, size_t) {
    if (ec) return self->end();
    self->queue_.Pop();
    self->writeNext();
  });
}

void Session::Close() {
  asio::post(strand_, [self = shared_from_this()] { self->end(); });
}

void Session::end() {
  // Repeated calls, such as from handlers that fail after the close, do nothing.
  if (ended_) return;
  ended_ = true;
  queue_.Close();
  // Closing the socket ends the pending read and write; their handlers find the session ended.
  error_code ignored;
  ws_.next_layer().shutdown(Socket::shutdown_both, ignored);
  ws_.next_layer().close(ignored);
  if (closed_) {
    // Moved out so the callback runs once; shared_from_this keeps the session alive while the hub
    // erases it.
    auto closed = std::move(closed_);
    closed(shared_from_this());
  }
}

}  // namespace ombrix::realtime
