#pragma once
#include <any>
#include <expected>
#include <string>
#include <string_view>

namespace ombrix::util {

// What a caller needs to tell failures apart; httpapi maps each kind to its status in one place.
enum class ErrorKind {
  Internal,     // a fault of ours
  BadInput,     // the caller sent something we cannot use
  NotFound,     // the record asked for does not exist
  Conflict,     // the team server refused a change that others made first
  Storage,      // the database failed
  Upstream,     // the exchange the user asked us to make failed
  Remote,       // the team server failed or answered something unreadable
  Unavailable,  // the thing asked for is switched off
};

// Every failure of the engine: its kind, the cause as the API shows it, what was being done when
// it happened (for the log), and for some kinds a payload (the conflict list of a refused push).
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Internal;
  std::string context;
  std::any payload;

  // "context: cause" in the message itself, keeping kind, context and payload.
  [[nodiscard]] Error Wrap(std::string_view what) const {
    Error e = *this;
    e.message = std::string(what) + ": " + message;
    return e;
  }
  // Records what was being done without touching the message the API shows.
  [[nodiscard]] Error In(std::string_view what) const {
    Error e = *this;
    e.context = context.empty() ? std::string(what) : std::string(what) + ": " + context;
    return e;
  }
  [[nodiscard]] Error As(ErrorKind k) const {
    Error e = *this;
    e.kind = k;
    return e;
  }
  // The whole story for a log line: "list history: no such table: request_history".
  std::string Text() const { return context.empty() ? message : context + ": " + message; }
};

inline Error MakeError(std::string message, ErrorKind kind = ErrorKind::Internal) {
  return Error{std::move(message), kind, {}, {}};
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::Internal) {
  return std::unexpected(MakeError(std::move(message), kind));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace ombrix::util
