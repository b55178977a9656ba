/*
 * Starts and supervises the engine binary as a child process for tests. spawn forks, points the
 * child's standard streams at log files, applies resource limits and an optional user switch, then
 * execs EngineBinary. EngineProcess::Start retries on fresh ports until a child answers /health
 * and its own log shows that call. Kill and WaitExit reap the child through waitFor, which polls
 * instead of blocking. RunEngine runs a one-shot child to completion and collects both outputs.
 */
#include "support/engine_process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/http_client.hpp"

// The process environment, which buildEnv copies for the child.
extern char** environ;

namespace ombrix::testing {

std::string EngineBinary() {
  // A non-empty OMBRIX_ENGINE_BIN variable wins over the path built in through the macro of the
  // same name.
  if (const char* p = std::getenv("OMBRIX_ENGINE_BIN"); p && *p) return p;
  return OMBRIX_ENGINE_BIN;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ombrix-test-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so tmpl then holds the name of the folder it
  // created.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose any free port, and getsockname then reads back which one. The
  // socket closes before the number is returned, which is why Start checks that the answering
  // engine is its own.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

// Parent variables come first and entries from extra overwrite them by name. The map drops
// duplicates and sorts by name, and entries without '=' are skipped.
std::vector<std::string> buildEnv(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> out;
  for (auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

struct ChildSetup {
  std::vector<std::pair<int, unsigned long>> rlimits;
  int runAsUid = -1;
};

pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const std::string& outPath, const std::string& errPath, const ChildSetup& setup = {}) {
  std::vector<std::string> envs = buildEnv(env);
  std::vector<char*> argv, envp;
  std::string bin = EngineBinary();
  // argv and envp point into bin, args and envs, which stay alive in this frame until the child
  // calls execve.
  argv.push_back(bin.data());
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Runs only in the child: logs are truncated and readable by the owner only, and stdin reads
    // /dev/null.
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (auto [resource, value] : setup.rlimits) {
      // Soft and hard limits get the same value, so the engine cannot raise them again.
      rlimit rl{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (setrlimit(resource, &rl) != 0) _exit(126);
    }
    if (setup.runAsUid >= 0) {
      auto id = static_cast<uid_t>(setup.runAsUid);
      // Groups are dropped and the gid is set before the uid, because after setuid the process no
      // longer has the privilege to change them. Exit 126 marks a failed limit or identity change.
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails.
    _exit(127);
  }
  return pid;
}

int waitFor(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    // A normal exit gives its code and a signal gives 128 plus the signal number, so SIGKILL reads
    // as 137. Polling every 10 ms until the deadline gives -1 while the child still runs.
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace

std::unique_ptr<EngineProcess> EngineProcess::Start(EngineOptions opts) {
  std::unique_ptr<EngineProcess> p(new EngineProcess());
  p->dbPath_ = opts.dbPath.empty() ? p->dir_.File("engine.db") : opts.dbPath;
  // Handing the folder to that uid lets the engine, once switched to that user, create its
  // database there.
  if (opts.runAsUid >= 0 &&
      ::chown(p->dir_.Path().c_str(), static_cast<uid_t>(opts.runAsUid), static_cast<gid_t>(opts.runAsUid)) != 0) {
    throw std::runtime_error("cannot hand the engine's folder to uid " + std::to_string(opts.runAsUid));
  }
  std::vector<std::string> args;
  for (int attempt = 0; attempt < 5; ++attempt) {
    p->port_ = FreePort();
    args.clear();
    // -port and -db go before opts.args, and the whole list is rebuilt for each attempt's new
    // port.
    if (opts.passPort) args.insert(args.end(), {"-port", std::to_string(p->port_)});
    if (opts.passDb) args.insert(args.end(), {"-db", p->dbPath_});
    args.insert(args.end(), opts.args.begin(), opts.args.end());
    p->pid_ = spawn(args, opts.env, p->dir_.File("stdout.log"), p->dir_.File("stderr.log"),
                    ChildSetup{opts.rlimits, opts.runAsUid});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      // The child ended before answering, so pid_ is cleared and Kill will not signal it. The next
      // attempt picks a new port.
      if (waitpid(p->pid_, &st, WNOHANG) == p->pid_) {
        p->pid_ = -1;
        break;  // it ended (port taken by a racer?): try another port
      }
      // Another test's engine may have taken the port between FreePort and the listen: its
      // answer is not ours, and ours then ends on the taken port. Ours logs the call it answered.
      auto r = HttpGet(p->port_, "/health");
      // On success the child keeps running and belongs to the returned object.
      if (r.status == 200 && p->Stdout().find("/health") != std::string::npos) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child still silent after 20 s is killed before the next port is tried.
    if (p->pid_ > 0) p->Kill();
  }
  // Reached after five failed attempts. Each spawn truncates the logs, so this shows only the last
  // child's error output.
  throw std::runtime_error("engine did not start: " + p->Stderr());
}

EngineProcess::~EngineProcess() { Kill(); }

void EngineProcess::Kill() {
  // SIGKILL, then up to 10 s to reap. Clearing pid_ makes later calls and the destructor do
  // nothing.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitFor(pid_, std::chrono::seconds(10));
    pid_ = -1;
  }
}

int EngineProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  int st = waitFor(pid_, timeout);
  // Only a reaped child clears pid_. After a time-out it is still tracked, so Kill can stop it.
  if (st >= 0) pid_ = -1;
  return st;
}

std::string EngineProcess::Stdout() const { return ReadFile(dir_.File("stdout.log")); }
std::string EngineProcess::Stderr() const { return ReadFile(dir_.File("stderr.log")); }

RunResult RunEngine(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                    const std::map<std::string, std::string>& env) {
  TempDir dir;
  RunResult r;
  pid_t pid = spawn(args, env, dir.File("out"), dir.File("err"));
  r.status = waitFor(pid, timeout);
  // A time-out leaves status at -1, kills and reaps the child, and still reads whatever it wrote.
  if (r.status < 0) {
    ::kill(pid, SIGKILL);
    waitFor(pid, std::chrono::seconds(10));
  }
  r.out = ReadFile(dir.File("out"));
  r.err = ReadFile(dir.File("err"));
  return r;
}

bool EngineProcess::WaitForStderr(const std::string& needle, size_t n, std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string log = Stderr();
    size_t count = 0;
    // Searching again from at+1 counts overlapping matches, so "aa" in "aaa" counts twice. The
    // whole log is reread every 50 ms.
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
    if (count >= n) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace ombrix::testing
