#pragma once
#include <string>

namespace ombrix::syncer {

// The sync configuration the page sends, kept in memory only; mode "local" turns sync and the
// relay off. The syncer holds it; the relay reads it.
struct Config {
  std::string mode = "local";
  std::string serverUrl;
  std::string authToken;
  std::string workspaceId;

  bool operator==(const Config&) const = default;
};

}  // namespace ombrix::syncer
