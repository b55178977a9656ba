#pragma once
#include <memory>

#include "sqlite/local_db.hpp"

namespace ombrix::engine {

// The address the seeded "Localhost" environment's base_url points at.
inline constexpr const char* kDefaultEchoServiceURL = "https://httpbin.org";

// Seeds the workspace "local-default" and, when it has no environment row at all (deleted ones
// count), the active environment "Localhost". Failures are ignored.
void InitDefaultWorkspace(sqlite::LocalDB& db);

}  // namespace ombrix::engine
