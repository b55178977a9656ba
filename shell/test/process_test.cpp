/*
 * Tests how the shell starts its engine companion. Each CompanionStart test copies the fake engine
 * into a temporary folder for that test and points a ProcessPlugin at a pretend shell path there.
 * It then calls StartEngineWith while capturing standard output and error, and parses the
 * key=value report the fake writes. SetUp sets, and TearDown clears, the environment variables the
 * fake reads, and the child inherits them. Other tests cover the folder rule of CompanionFolder,
 * the system's error text for programs that cannot start, the not-found line when the shell's own
 * path is unknown, and a child that floods its pipes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "process.hpp"
#include "sidecar.hpp"

namespace ombrix::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The exact standard output of a successful start, ending with the newline std::endl writes.
const char* const kSuccessLine = "[desktop] ombrix-desktop-engine sidecar spawned successfully\n";

class CompanionStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name in the folder keep parallel runs and separate tests from
    // sharing files.
    root_ = fs::temp_directory_path() / ("ombrix-shell-test-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    report_ = root_ / "report.txt";
    setenv("OMBRIX_FAKE_REPORT", report_.c_str(), 1);
    // Set to "1" so the report can show the child received the shell's environment unchanged.
    setenv("OMBRIX_ALLOW_INSECURE_TLS", "1", 1);
    // Cleared so that only the flood test makes the fake write its pipe flood.
    unsetenv("OMBRIX_FAKE_FLOOD_MB");
  }
  void TearDown() override {
    unsetenv("OMBRIX_FAKE_REPORT");
    unsetenv("OMBRIX_ALLOW_INSECURE_TLS");
    unsetenv("OMBRIX_FAKE_FLOOD_MB");
    fs::remove_all(root_);
  }

  void placeFakeEngine(const fs::path& folder) {
    fs::create_directories(folder);
    // OMBRIX_FAKE_ENGINE is the build's path to the fake program. It is copied under the engine's
    // program name, overwriting any copy from an earlier case.
    fs::copy_file(OMBRIX_FAKE_ENGINE, folder / kEngineProgram, fs::copy_options::overwrite_existing);
  }

  // The plugin takes a function that reports the shell's own executable. Returning a fixed path
  // makes it search for the engine relative to that path.
  static ProcessPlugin pluginAt(const fs::path& shell_exe) {
    return ProcessPlugin([shell_exe]() -> std::expected<fs::path, std::string> { return shell_exe; });
  }

  struct Output {
    std::string out, err;
  };
  // Both streams are captured around exactly one start, so the strings hold only what
  // StartEngineWith printed.
  static Output start(const ProcessPlugin& plugin) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    StartEngineWith(plugin);
    Output o;
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = ::testing::internal::GetCapturedStderr();
    return o;
  }

  // The fake writes its report once it has finished; generous, it is no timing check.
  std::map<std::string, std::string> waitForReport(std::chrono::seconds limit = 30s) {
    // Polls every 20 ms until the report exists or the limit passes. The fake writes a ".tmp" file
    // and renames it, so an existing report is already complete. Lines without '=' are skipped,
    // and a missing report gives an empty map.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(report_) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    std::map<std::string, std::string> kv;
    std::ifstream in(report_);
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
  }

  fs::path root_;
  fs::path report_;
};

// The child must get no arguments, the test's working directory and environment, pipes on its
// three standard streams, end of input on stdin, and a new session of its own.
TEST_F(CompanionStart, StartsTheEngineBesideTheShellAsItself) {
  placeFakeEngine(root_ / "app");
  Output o = start(pluginAt(root_ / "app" / "ombrix"));
  EXPECT_EQ(o.out, kSuccessLine);
  EXPECT_EQ(o.err, "");

  auto r = waitForReport();
  ASSERT_FALSE(r.empty()) << "the fake engine never ran";
  EXPECT_EQ(r["argc"], "1");  // no arguments
  EXPECT_EQ(r["cwd"], fs::current_path().string());
  EXPECT_EQ(r["tls"], "1");  // the shell's environment, unchanged
  EXPECT_EQ(r["pipes"], "yes");
  EXPECT_EQ(r["stdin"], "eof");  // the dropped handle closed its input
  EXPECT_EQ(r["session-leader"], "yes");
}

TEST_F(CompanionStart, LooksAboveAFolderNamedDeps) {
  // The engine sits in root_, one level above a folder named deps that stands for the shell's own
  // folder.
  placeFakeEngine(root_);
  fs::create_directories(root_ / "deps");
  Output o = start(pluginAt(root_ / "deps" / "ombrix"));
  EXPECT_EQ(o.out, kSuccessLine);
  EXPECT_EQ(waitForReport()["argc"], "1");
}

TEST_F(CompanionStart, OnlyTheFolderNamedExactlyDepsCounts) {
  // The engine lies above, but the shell's folder is not "deps": nothing starts.
  placeFakeEngine(root_);
  fs::create_directories(root_ / "deps2");
  Output o = start(pluginAt(root_ / "deps2" / "ombrix"));
  // Nothing reaches standard output, and the error line carries the system's text and number.
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "[desktop-error] Failed to spawn ombrix-desktop-engine sidecar: No such file or directory (os error 2)\n");
}

// Only a direct folder named exactly "deps" is skipped. A "deps" higher up stays in the result,
// "Deps" is kept because the match is case-sensitive, and "/deps/ombrix" gives "/".
TEST(CompanionFolderRule, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/ombrix/ombrix", "/opt/ombrix"},
      {"/opt/ombrix/deps/ombrix", "/opt/ombrix"},
      {"/opt/deps/ombrix/ombrix", "/opt/deps/ombrix"},
      {"/opt/Deps/ombrix", "/opt/Deps"},
      {"/deps/ombrix", "/"},
  };
  for (const auto& [exe, folder] : cases) EXPECT_EQ(CompanionFolder(exe), fs::path(folder)) << exe;
}

// Each case expects the operating system's message and errno in the "(os error N)" form.
TEST_F(CompanionStart, ProgramsThatCannotStartGiveTheSystemsError) {
  const fs::path app = root_ / "app";
  fs::create_directories(app);
  struct Case {
    const char* what;
    const char* content;  // nullptr: no file at all
    fs::perms perms;
    const char* error;
  } cases[] = {
      {"missing", nullptr, fs::perms::none, "No such file or directory (os error 2)"},
      {"not executable", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write,
       "Permission denied (os error 13)"},
      {"not a program", "\x01\x02garbage", fs::perms::owner_all, "Exec format error (os error 8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's file, so a case without content really has no file.
    fs::remove(app / kEngineProgram);
    if (c.content != nullptr) {
      std::ofstream(app / kEngineProgram) << c.content;
      // Owner read and write only leaves the script without execute permission.
      fs::permissions(app / kEngineProgram, c.perms);
    }
    Output o = start(pluginAt(app / "ombrix"));
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, std::string("[desktop-error] Failed to spawn ombrix-desktop-engine sidecar: ") + c.error + "\n");
  }
}

// Failing to learn the shell's own path gives the "not found" line, not the spawn-failure line.
TEST_F(CompanionStart, AnUnknownOwnPathIsTheNotFoundLine) {
  ProcessPlugin plugin([]() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("cannot determine the current executable: no such file"));
  });
  Output o = start(plugin);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "[desktop-error] Sidecar ombrix-desktop-engine not found: cannot determine the current executable: no "
            "such file\n");
}

// A missing /proc entry means the process is gone. The state letter sits two characters after the
// last ')', because the command name inside the parentheses may itself contain ')'. Only 'X'
// counts as reaped, and a zombie shows 'Z'.
bool reaped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // A zombie is an ended program that nobody waited for.
  auto close = line.rfind(')');
  // The length check keeps the index inside a truncated line.
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'X';
}

TEST_F(CompanionStart, AProgramFloodingItsOutputNeverStallsAndIsReaped) {
  placeFakeEngine(root_ / "app");
  // 300 chunks of 1 MiB go to standard error, with 4 KiB more to standard output on every eighth
  // chunk.
  setenv("OMBRIX_FAKE_FLOOD_MB", "300", 1);
  auto command = pluginAt(root_ / "app" / "ombrix").Sidecar(kEngineProgram);
  ASSERT_TRUE(command) << command.error();
  pid_t pid = 0;
  {
    auto child = command->Spawn();
    ASSERT_TRUE(child) << child.error();
    // The pid is read while the handle is still alive, before the block ends.
    pid = child->Pid();
  }  // handle dropped, as the shell does
  // Without a reader the fake would block after 64 KiB and never report.
  auto r = waitForReport(180s);
  EXPECT_EQ(r["flood"], "done");
  // Reaping may lag the report, so the test polls for up to 30 seconds.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!reaped(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(reaped(pid)) << "pid " << pid << " left as a zombie";
}

}  // namespace
}  // namespace ombrix::shell
