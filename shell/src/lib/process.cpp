/*
 * Finds and starts companion programs. ProcessPlugin::Sidecar derives a program's path from the
 * running executable's location. Command::Spawn starts that program through posix_spawn with its
 * three standard streams on pipes, and keeps the write end of its stdin in a Child. Both output
 * pipes go to a detached thread that discards what it reads and reaps the process, so Child owns
 * only the stdin descriptor.
 */
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace ombrix::shell {

namespace fs = std::filesystem;

fs::path CompanionFolder(const fs::path& executable) {
  fs::path folder = executable.parent_path();
  // "/opt/app/deps/shell" gives "/opt/app", while "/opt/app/shell" gives "/opt/app".
  if (folder.filename() == "deps") folder = folder.parent_path();
  return folder;
}

std::expected<fs::path, std::string> CurrentExecutable() {
  std::error_code ec;
  // /proc/self/exe is Linux's link to the running program, so this fails where /proc is not
  // mounted.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot determine the current executable: " + ec.message());
  return exe;
}

// The moved-from Child is left with -1, so only one destructor closes the descriptor.
Child::Child(Child&& other) noexcept : pid_(other.pid_), stdinFd_(other.stdinFd_) { other.stdinFd_ = -1; }

Child::~Child() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
}

namespace {

// For err 2 on Linux this reads "No such file or directory (os error 2)".
std::string systemError(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

struct Pipe {
  int read = -1;
  int write = -1;
};

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads both output pipes to their end so the program never blocks on a
// full pipe, then reaps it.
void drainAndReap(pid_t pid, int out_fd, int err_fd) {
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<char, 65536> buf;
  int open_count = 2;
  while (open_count > 0) {
    // Waits without a timeout; a poll error other than EINTR stops reading and goes on to close
    // and reap.
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (auto& p : fds) {
      if (p.fd < 0 || p.revents == 0) continue;
      ssize_t got = ::read(p.fd, buf.data(), buf.size());
      // Data read is thrown away; only end of file or a real read error closes a pipe and lowers
      // open_count.
      if (got > 0) continue;
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      ::close(p.fd);
      p.fd = -1;
      --open_count;
    }
  }
  for (auto& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int status = 0;
  // Retrying on EINTR makes sure the child is reaped and does not linger as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<Child, std::string> Command::Spawn() const {
  std::array<Pipe, 3> pipes;
  auto closeAll = [&] {
    for (auto& p : pipes) {
      closeFd(p.read);
      closeFd(p.write);
    }
  };
  for (auto& p : pipes) {
    int fds[2];
    // O_CLOEXEC keeps these ends out of any other program this process starts, while dup2 onto 0,
    // 1 and 2 clears the flag on the child's copies.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      int err = errno;
      closeAll();
      return std::unexpected(systemError(err));
    }
    p.read = fds[0];
    p.write = fds[1];
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, pipes[0].read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes[1].write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes[2].write, STDERR_FILENO);
  // Keep descriptors that a toolkit opened without close-on-exec out of the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with default signal handling, an empty mask and a session
  // of its own, so no terminal the shell was started from can stop it.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

  const std::string path = program_.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number itself instead of setting errno, so rc goes to
  // systemError.
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    closeAll();
    return std::unexpected(systemError(rc));
  }

  // The parent drops the child's ends so that output pipes reach end of file when the child exits,
  // and the child's stdin closes when the Child is dropped.
  closeFd(pipes[0].read);
  closeFd(pipes[1].write);
  closeFd(pipes[2].write);
  int out_fd = std::exchange(pipes[1].read, -1);
  int err_fd = std::exchange(pipes[2].read, -1);
  int in_fd = std::exchange(pipes[0].write, -1);

  try {
    std::thread(drainAndReap, pid, out_fd, err_fd).detach();
  } catch (const std::system_error&) {
    // Without a reader the program would stall on its first full pipe; with
    // the pipes closed its writes fail instead.
    ::close(out_fd);
    ::close(err_fd);
  }
  return Child(pid, in_fd);
}

std::expected<Command, std::string> ProcessPlugin::Sidecar(std::string_view program) const {
  auto exe = locate_();
  if (!exe) return std::unexpected(exe.error());
  // A bare file name has no parent, so no companion folder can be derived from it.
  if (exe->parent_path().empty()) return std::unexpected("the current executable has no parent folder");
  return Command(CompanionFolder(*exe) / std::string(program));
}

}  // namespace ombrix::shell
