#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace ombrix::util {

// What a caller needs to tell failures apart; the API maps these to status codes in one place.
enum class ErrorKind { Internal, BadInput, NotFound, Conflict, Storage, Upstream, Unavailable };

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Internal;

  // "context: cause", keeping the cause's kind.
  [[nodiscard]] Error Wrap(std::string_view context) const {
    return Error{std::string(context) + ": " + message, kind};
  }
};

inline Error MakeError(std::string message, ErrorKind kind = ErrorKind::Internal) {
  return Error{std::move(message), kind};
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::Internal) {
  return std::unexpected(Error{std::move(message), kind});
}

}  // namespace ombrix::util
