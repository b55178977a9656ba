#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace ombrix::syncer {

struct RemoteAnswer {
  int status = 0;
  std::string body;
};

// The syncer's HTTP client for the remote team server: libcurl, one easy handle per exchange,
// http and https only, peer and host name verified, 30 s for the whole exchange, answers read
// up to kMaxAnswerBytes.
class RemoteClient {
 public:
  static constexpr std::size_t kMaxAnswerBytes = 100u * 1024u * 1024u;
  static constexpr long kTimeoutMs = 30000;

  // Sends `Authorization: Bearer <token>` (an empty token too); a non-empty body goes as JSON.
  util::Result<RemoteAnswer> Do(std::string_view method, const std::string& url, const std::string& token,
                                const std::string& jsonBody = "") const;
};

}  // namespace ombrix::syncer
