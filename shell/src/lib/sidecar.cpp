#include "sidecar.hpp"

#include <cstdio>
#include <iostream>

#include "process.hpp"

namespace ombrix::shell {

void StartEngineWith(const ProcessPlugin& process) {
  auto command = process.Sidecar(kEngineProgram);
  if (!command) {
    std::cerr << "[desktop-error] Sidecar " << kEngineProgram << " not found: " << command.error() << std::endl;
    return;
  }
  auto child = command->Spawn();
  if (!child) {
    std::cerr << "[desktop-error] Failed to spawn " << kEngineProgram << " sidecar: " << child.error() << std::endl;
    return;
  }
  std::cout << "[desktop] " << kEngineProgram << " sidecar spawned successfully" << std::endl;
  // The handle goes out of scope here: the engine's standard input closes and
  // it runs on by itself.
}

std::expected<void, std::string> start_engine_sidecar(App& app) {
  if (const auto* process = app.GetPlugin<ProcessPlugin>()) {
    StartEngineWith(*process);
  } else {
    std::cerr << "[desktop-error] Sidecar " << kEngineProgram
              << " not found: the start-a-program facility is not registered" << std::endl;
  }
  return {};
}

}  // namespace ombrix::shell
