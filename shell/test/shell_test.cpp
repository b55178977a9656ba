/*
 * Tests BuildContextOnThread and the shell binary as a whole. The context must be built on another
 * thread whose stack is at least 8 MiB, and a failing build must exit with code 101 and print its
 * message. The real shell binary, run without any display, must report that, exit with 1 and never
 * start the engine.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "shell.hpp"

namespace ombrix::shell {
namespace {

TEST(ContextThread, BuildsOnAnotherThreadWithAnEightMiBStack) {
  const pthread_t main_thread = pthread_self();
  size_t stack = 0;
  bool other_thread = false;
  AppContext ctx = BuildContextOnThread([&]() -> std::expected<AppContext, std::string> {
    // pthread_getattr_np reports the attributes of the running thread, including the stack size
    // actually in use.
    other_thread = !pthread_equal(pthread_self(), main_thread);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    auto built = build_app_context();
    return built;
  });
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(ctx.identifier, "com.ombrix.desktop");
}

TEST(ContextThreadDeathTest, AFailedContextExits101) {
  // The "threadsafe" style re-runs the test binary for the death test instead of only forking,
  // because the code under test starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(BuildContextOnThread([]() -> std::expected<AppContext, std::string> {
                return std::unexpected(std::string("broken table"));
              }),
              ::testing::ExitedWithCode(101), "generated application context failed during creation: broken table");
}

struct ShellRun {
  int status = -1;
  std::string output;
};

ShellRun runShell(const std::string& env) {
  ShellRun r;
  // env with "-u" removes the named variables before the shell starts, and "2>&1" merges its error
  // output into the captured text.
  const std::string cmd = "env " + env + " '" OMBRIX_SHELL_BINARY "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
  // pclose returns a wait status, so the test reads it with WIFEXITED and WEXITSTATUS.
  r.status = pclose(p);
  return r;
}

TEST(ShellWithoutDisplay, SaysSoAndStartsNoEngine) {
  ShellRun r = runShell("-u DISPLAY -u WAYLAND_DISPLAY");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  EXPECT_NE(r.output.find("error while running ombrix application: no display"), std::string::npos) << r.output;
  // The engine starts only after the window exists.
  EXPECT_EQ(r.output.find("sidecar"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace ombrix::shell
