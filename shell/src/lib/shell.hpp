#pragma once

#include <expected>
#include <functional>
#include <string>

#include "app_context.hpp"

namespace ombrix::shell {

// Builds the context on a thread with an 8 MiB stack and waits for it. Exits
// with 101 when building fails and stops when the thread cannot be made.
AppContext BuildContextOnThread(const std::function<std::expected<AppContext, std::string>()>& build);

[[noreturn]] void run_desktop_shell();

}  // namespace ombrix::shell
