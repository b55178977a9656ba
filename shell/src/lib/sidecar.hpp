#pragma once

#include <expected>
#include <string>

#include "app.hpp"

namespace ombrix::shell {

inline constexpr const char* kEngineProgram = "ombrix-desktop-engine";

// The setup hook: starts the engine beside the shell once, writes one line and
// keeps no handle. Never fails, so the shell goes on without an engine.
std::expected<void, std::string> start_engine_sidecar(App& app);

class ProcessPlugin;
void StartEngineWith(const ProcessPlugin& process);

}  // namespace ombrix::shell
