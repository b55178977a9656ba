#pragma once
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ombrix::testing {

// A folder under /tmp removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A loopback port that was free a moment ago.
int FreePort();

struct EngineOptions {
  std::vector<std::string> args;           // besides -port and -db
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  std::string dbPath;                      // empty: a fresh file in the engine's temp folder
  bool passPort = true;
  bool passDb = true;
  // Resource limits set in the child before it starts the engine (RLIMIT_NOFILE, RLIMIT_NPROC).
  std::vector<std::pair<int, unsigned long>> rlimits;
  // Run the engine as this user and group (only root can); its temp folder is handed over.
  int runAsUid = -1;
};

// The real engine binary, started on a free port with a temporary database; killed when the
// object goes. Standard output and error go to files that tests can read.
class EngineProcess {
 public:
  static std::unique_ptr<EngineProcess> Start(EngineOptions opts = {});
  ~EngineProcess();

  int Port() const { return port_; }
  const std::string& DbPath() const { return dbPath_; }
  const std::string& Dir() const { return dir_.Path(); }
  std::string Stdout() const;
  std::string Stderr() const;
  pid_t Pid() const { return pid_; }
  // Waits until the process ends; answers its exit status, or -1 on time-out.
  int WaitExit(std::chrono::milliseconds timeout);
  // Waits until standard error holds `needle` at least n times; false on time-out.
  bool WaitForStderr(const std::string& needle, size_t n, std::chrono::milliseconds timeout) const;
  void Kill();

 private:
  EngineProcess() = default;
  TempDir dir_;
  int port_ = 0;
  std::string dbPath_;
  pid_t pid_ = -1;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when it did not end in time
  std::string out;
  std::string err;
};
// Runs the engine binary with these arguments until it exits (killed after the time-out).
RunResult RunEngine(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                    const std::map<std::string, std::string>& env = {});

std::string ReadFile(const std::string& path);
std::string EngineBinary();

}  // namespace ombrix::testing
