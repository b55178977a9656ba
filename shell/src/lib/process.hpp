#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app.hpp"

namespace ombrix::shell {

// Folder that holds companion programs: the executable's own folder, or its
// parent when that folder is named "deps".
std::filesystem::path CompanionFolder(const std::filesystem::path& executable);

std::expected<std::filesystem::path, std::string> CurrentExecutable();

// A started companion program as its starter sees it. Dropping it closes the
// program's standard input and nothing else: the program keeps running.
class Child {
 public:
  Child(pid_t pid, int stdinFd) : pid_(pid), stdinFd_(stdinFd) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();

  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_;
  int stdinFd_;
};

class Command {
 public:
  explicit Command(std::filesystem::path program) : program_(std::move(program)) {}
  const std::filesystem::path& Program() const { return program_; }

  // Starts the program with no arguments, this process's environment and
  // working folder, and three pipes. Its output is read and discarded on a
  // thread of its own until both pipes close, and the process is reaped.
  std::expected<Child, std::string> Spawn() const;

 private:
  std::filesystem::path program_;
};

// The start-a-program facility.
class ProcessPlugin : public Plugin {
 public:
  using ExecutableLocator = std::function<std::expected<std::filesystem::path, std::string>()>;

  ProcessPlugin() : ProcessPlugin(CurrentExecutable) {}
  explicit ProcessPlugin(ExecutableLocator locate) : locate_(std::move(locate)) {}

  std::string_view Name() const override { return "process"; }

  // Works out where a companion program lies; does not check that it exists.
  std::expected<Command, std::string> Sidecar(std::string_view program) const;

 private:
  ExecutableLocator locate_;
};

}  // namespace ombrix::shell
