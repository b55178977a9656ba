// The engine's start-up as a process: flags and exit statuses, the start and fatal lines, the
// default database location and its permissions, the schema file, seeding across restarts,
// and the cross-origin rule as a table.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cmd/main/origin.hpp"
#include "support/engine_process.hpp"
#include "support/http_client.hpp"

// Declared here so that posix_spawn in TheLongFormPortServes can hand the engine this test
// process's own environment.
extern char** environ;

using namespace ombrix;
using namespace ombrix::testing;
using J = nlohmann::json;

namespace {

using namespace std::chrono_literals;

// A listening socket that holds a loopback port for the length of a test.
class PortHolder {
 public:
  // Binds with sin_port left at zero from the value-initialised address, so the kernel picks a
  // free loopback port. listen() then keeps that port taken, so an engine told to use it fails at
  // its own listen step. Any failure to bind or listen throws, and the test stops there.
  PortHolder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0) {
      throw std::runtime_error("cannot hold a port");
    }
    // bind was given port 0, so getsockname is the only way to learn which port the kernel chose.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // Closing the socket frees the port only when the holder leaves scope, so every engine run
  // inside the test finds it taken.
  ~PortHolder() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  // Stays -1 until the constructor's socket() call sets it.
  int fd_ = -1;
  int port_ = 0;
};

// Masks st_mode with 0777 so the result is the plain permission bits, comparable to 0700 or 0600.
// If stat fails, for example because the file does not exist, it returns -1, which matches no
// expected mode, so a missing file fails the check.
int mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

// Opens its own read-only connection, so it sees only what the engine has committed. Columns of a
// row are joined with "|", and SQL NULL becomes the text NULL: a row ('a', NULL) reads "a|NULL".
// If the open or the prepare fails, the result is an empty vector, so a test expecting rows fails
// on the comparison instead of crashing.
std::vector<std::string> queryColumn(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c) row += "|";
        auto* t = sqlite3_column_text(st, c);
        row += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      out.push_back(row);
    }
  }
  // Runs even when prepare failed: finalize on a null statement does nothing, and the handle still
  // has to be closed.
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
  return out;
}

// Gathers extra flags and a database path into EngineOptions for EngineProcess::Start. The path is
// passed through exactly as given.
EngineOptions withArgs(std::vector<std::string> args, std::string dbPath = "") {
  EngineOptions o;
  o.args = std::move(args);
  o.dbPath = std::move(dbPath);
  return o;
}

// Binary mode writes the bytes unchanged, and any existing file is truncated first.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// ---- flags and exit statuses ----

// These runs end by themselves; the limit only stops a hung engine, and is far beyond what a
// slow start on a busy machine (the sanitizers, a load of 40) takes.
constexpr auto kEndsByItself = std::chrono::seconds(300);

// Help flags exit with status 0 and usage errors with status 2. Both print the full usage text to
// standard error and nothing to standard output. "-port 1 -h" shows that help still wins after a
// valid flag. "--verbose=1" is reported as "-verbose": the dashes are cut to one and the value is
// dropped. The error line is checked as a prefix, so it must come before the usage text.
TEST(engineFlags, HelpAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errPart;  // expected in standard error
  };
  const std::vector<Case> cases = {
      {{"-h"}, 0, ""},
      {{"-help"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-port", "1", "-h"}, 0, ""},
      {{"-nope"}, 2, "flag provided but not defined: -nope\n"},
      {{"--verbose=1"}, 2, "flag provided but not defined: -verbose\n"},
      {{"-port"}, 2, "flag needs an argument: -port\n"},
      {{"-db"}, 2, "flag needs an argument: -db\n"},
      {{"-db", "/tmp/x.db", "-schema"}, 2, "flag needs an argument: -schema\n"},
      {{"---port=1"}, 2, "bad flag syntax: ---port=1\n"},
      {{"-=x"}, 2, "bad flag syntax: -=x\n"},
  };
  for (const auto& c : cases) {
    std::string joined;
    // The joined flags, each followed by a space, serve only as the trace label for a failing
    // case.
    for (auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    auto r = RunEngine(c.args, kEndsByItself);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    // The help cases leave errPart empty, so for them only the usage text is checked.
    if (!c.errPart.empty()) {
      EXPECT_TRUE(r.err.starts_with(c.errPart)) << r.err;
    }
    // Every flag with its usage text, and the port's default.
    EXPECT_NE(r.err.find("Usage of "), std::string::npos) << r.err;
    // The spacing, tab and newlines are matched exactly, so any change to the usage layout breaks
    // this test.
    EXPECT_NE(r.err.find("  -db string\n    \tPath to SQLite database\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  -port string\n    \tPort to run the desktop engine (default \"4040\")\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("  -schema string\n    \tPath to schema.sql\n"), std::string::npos) << r.err;
    // Nothing was opened or started.
    EXPECT_EQ(r.err.find("[sqlite]"), std::string::npos) << r.err;
  }
}

// The held port makes every run fail at the listen step with status 1. Each run uses its own file
// (e0.db, e1.db, ...) so runs do not share a database. The database file exists afterwards, and
// the start line comes before the fatal line. Both show that the database is opened and the start
// line printed before listening begins.
TEST(engineFlags, EveryPortFormReachesTheListener) {
  TempDir dir;
  PortHolder held;  // the engine cannot listen here, so each run ends at the listen step
  const std::string p = std::to_string(held.Port());
  const std::vector<std::vector<std::string>> forms = {{"-port=" + p}, {"--port=" + p}, {"-port", p}, {"--port", p}};
  int i = 0;
  for (const auto& form : forms) {
    SCOPED_TRACE(form[0]);
    std::vector<std::string> args = form;
    const std::string db = dir.File("e" + std::to_string(i++) + ".db");
    // Uses the "-db=path" form, so the equals-sign form of -db is covered alongside the four port
    // forms.
    args.insert(args.end(), {"-db=" + db});
    auto r = RunEngine(args, kEndsByItself);
    EXPECT_EQ(r.status, 1);
    const std::string start = "[desktop-engine] Ombrix Desktop Engine running on http://127.0.0.1:" + p + "\n";
    const std::string fatal = "[fatal] Desktop engine exited: ";
    auto s = r.err.find(start);
    auto f = r.err.find(fatal);
    ASSERT_NE(s, std::string::npos) << r.err;
    ASSERT_NE(f, std::string::npos) << r.err;
    EXPECT_LT(s, f) << "the start line comes before the fatal line";
    // The search begins at the fatal line, so it finds the port in the failure's cause, not in the
    // earlier start line.
    EXPECT_NE(r.err.find(p, f), std::string::npos) << "the cause names the address: " << r.err;
    EXPECT_TRUE(std::filesystem::exists(db)) << "-db=path is taken as given";
  }
}

// The second engine fails only at listening. It still prints its start line first, and the check
// on /health afterwards shows the first engine was not disturbed.
TEST(engineFlags, ASecondEngineOnATakenPortExitsWithStatus1) {
  auto first = EngineProcess::Start();
  TempDir dir;
  auto second = RunEngine({"-port", std::to_string(first->Port()), "-db", dir.File("second.db")}, kEndsByItself);
  EXPECT_EQ(second.status, 1);
  auto s = second.err.find("Ombrix Desktop Engine running on http://127.0.0.1:" + std::to_string(first->Port()));
  auto f = second.err.find("[fatal] Desktop engine exited: ");
  ASSERT_NE(s, std::string::npos) << second.err;
  ASSERT_NE(f, std::string::npos) << second.err;
  EXPECT_LT(s, f);
  // The first one goes on serving.
  EXPECT_EQ(HttpGet(first->Port(), "/health").status, 200);
}

// Port text is not checked before the listen attempt. The start line echoes it raw, so "" gives
// "...127.0.0.1:" followed by a newline, and "70000" is printed as is. Every form then fails at
// listen with status 1.
TEST(engineFlags, UnusablePortsEndAtTheListenStep) {
  TempDir dir;
  for (const std::string port : {"abc", "", "70000", "-1"}) {
    SCOPED_TRACE("port '" + port + "'");
    auto r = RunEngine({"-port", port, "-db", dir.File("p.db")}, kEndsByItself);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Ombrix Desktop Engine running on http://127.0.0.1:" + port + "\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[fatal] Desktop engine exited: "), std::string::npos) << r.err;
  }
}

// The SQLite failure comes before listening, so there is no start line. The message carries the
// "ping sqlite db: " cause. For a given path, parent folders are not created, unlike the default
// location under HOME.
TEST(engineFlags, ADatabaseInAMissingFolderIsFatalBeforeListening) {
  TempDir dir;
  const std::string db = dir.File("no/such/folder/engine.db");
  auto r = RunEngine({"-port", std::to_string(FreePort()), "-db", db}, kEndsByItself);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[fatal] Failed to initialize SQLite: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ping sqlite db: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("running on"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("no"))) << "a given path's folder is not created";
}

// The file is read back and compared byte for byte, so any header rewrite or truncation by the
// engine would be caught.
TEST(engineFlags, AFileThatIsNotADatabaseIsFatalAndLeftAlone) {
  TempDir dir;
  const std::string path = dir.File("notes.txt");
  const std::string text = std::string("These are my notes, not a database.\n") + std::string(5000, 'n');
  writeFile(path, text);
  auto r = RunEngine({"-port", std::to_string(FreePort()), "-db", path}, kEndsByItself);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[fatal] Failed to initialize SQLite: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("running on"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(path), text) << "the file must not be touched";
}

// Standard output and error go to /dev/null, because nothing reads them here. The engine is polled
// on /health for up to 3000 tries 20 ms apart, about a minute, until it answers 200. It is then
// killed with SIGKILL and reaped with waitpid, so no zombie is left behind.
TEST(engineFlags, TheLongFormPortServes) {
  // The harness passes "-port N"; here the engine is started by hand with "--port=N".
  TempDir dir;
  const int port = FreePort();
  std::string bin = EngineBinary();
  std::string portArg = "--port=" + std::to_string(port);
  std::string dbArg = "--db=" + dir.File("long.db");
  std::vector<char*> argv = {bin.data(), portArg.data(), dbArg.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Opens /dev/null on descriptors 1 and 2 in the child, before the engine runs.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  // The loop stops at the first 200. Any other status, including a refused connection while the
  // engine is still starting, means wait and try again.
  for (int i = 0; i < 3000 && status != 200; ++i) {
    status = HttpGet(port, "/health").status;
    if (status != 200) std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // Checked only after the kill and the reap, so a failing check cannot leave the engine running.
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(std::filesystem::exists(dir.File("long.db")));
}

// ---- log lines, default location, schema file, seeding ----

TEST(engineRun, LogsItsLinesInOrder) {
  // The required order is: a "[sqlite] " line, then the migration line, then the start line with
  // this engine's port. The first line must name the database file and must not show a "?_pragma"
  // query string. No "[warning]" line may appear on a clean start.
  auto e = EngineProcess::Start();
  const std::string err = e->Stderr();
  const auto connected = err.find("[sqlite] ");
  const auto migrated = err.find("[sqlite] Schema migration completed successfully\n");
  const auto started = err.find(
      "[desktop-engine] Ombrix Desktop Engine running on http://127.0.0.1:" + std::to_string(e->Port()) + "\n");
  ASSERT_NE(connected, std::string::npos) << err;
  ASSERT_NE(migrated, std::string::npos) << err;
  ASSERT_NE(started, std::string::npos) << err;
  EXPECT_LT(connected, migrated);
  EXPECT_LT(migrated, started);
  EXPECT_NE(err.find(e->DbPath()), std::string::npos) << "the connection line names the file";
  EXPECT_EQ(err.find("?_pragma"), std::string::npos);
  EXPECT_EQ(err.find("[warning]"), std::string::npos) << err;
  // Each line starts with the local date and time.
  const std::string first = err.substr(0, err.find('\n'));
  // At least 20 characters are needed so that indices 0 to 19 below are inside the line.
  ASSERT_GE(first.size(), 20u);
  // Digits at these places and separators at 4, 7, 10, 13, 16 and 19 give the shape "dddd/dd/dd
  // dd:dd:dd ". The six separators, joined, are the string "// :: " compared below.
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u}) {
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(first[i]))) << first;
  }
  EXPECT_EQ(first.substr(4, 1) + first.substr(7, 1) + first.substr(10, 1) + first.substr(13, 1) + first.substr(16, 1) +
                first.substr(19, 1),
            "// :: ");
}

// HOME points at a folder that does not exist yet, and no -db is passed, so the engine must create
// .ombrix and every missing parent. The folder must be 0700 and the file 0600. Afterwards the log
// names the file, exactly one seeded workspace, "local-default", is listed, and a second
// connection reads the collection just written.
TEST(engineRun, DefaultDatabaseIsOwnerOnlyUnderHome) {
  TempDir home;
  const std::string nested = home.File("user/home");  // missing parents are created too
  EngineOptions opts;
  opts.env = {{"HOME", nested}};
  opts.passDb = false;
  auto e = EngineProcess::Start(opts);
  const std::string dir = nested + "/.ombrix";
  const std::string file = dir + "/ombrix.db";
  EXPECT_EQ(mode(dir), 0700);
  EXPECT_EQ(mode(file), 0600);
  // The journal files carry the same data: no access for group or others either.
  HttpPost(e->Port(), "/api/collections", {{"name", "touch the journal"}});
  // The -wal and -shm files may not exist, depending on the journal mode, so only files that are
  // present are checked. Group and other bits must be clear.
  for (const std::string& side : std::vector<std::string>{file + "-wal", file + "-shm"}) {
    if (std::filesystem::exists(side)) {
      EXPECT_EQ(mode(side) & 077, 0) << side;
    }
  }
  EXPECT_NE(e->Stderr().find("[sqlite] Connected to local database at " + file), std::string::npos) << e->Stderr();
  auto ws = HttpGet(e->Port(), "/api/workspaces").Json();
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(ws[0]["id"], "local-default");
  EXPECT_EQ(queryColumn(file, "SELECT name FROM collections"), std::vector<std::string>{"touch the journal"});
}

// In the default place, both the folder and the file are tightened to 0700 and 0600, even from
// 0777 and 0666. For a -db path, only the file is tightened and the folder keeps its mode. The
// last check shows that after tightening the engine still accepts writes (201).
TEST(engineRun, LooserModesOfAnExistingDatabaseAreTightened) {
  struct Case {
    const char* what;
    bool defaultPlace;  // ~/.ombrix/ombrix.db, else a -db path
    int dirBefore, fileBefore, dirAfter, fileAfter;
  };
  const std::vector<Case> cases = {
      {"default place, open to all", true, 0777, 0666, 0700, 0600},
      {"default place, group and others may read", true, 0755, 0644, 0700, 0600},
      {"default place, already owner-only", true, 0700, 0600, 0700, 0600},
      // A given path's folder is the user's own (it may be /tmp): only the file is ours.
      {"given path", false, 0755, 0644, 0755, 0600},
      {"given path in an open folder", false, 0777, 0660, 0777, 0600},
  };
  for (const auto& c : cases) {
    TempDir home;
    const std::string dir = c.defaultPlace ? home.File(".ombrix") : home.File("data");
    const std::string file = dir + (c.defaultPlace ? "/ombrix.db" : "/mine.db");
    std::filesystem::create_directory(dir);
    // Creates a zero-length file, which SQLite opens as an empty database, so the engine reuses an
    // existing file instead of making its own.
    std::ofstream{file};  // an empty file is an empty database
    // chmod is not affected by the umask, so these exact modes are the starting point.
    ASSERT_EQ(::chmod(dir.c_str(), static_cast<mode_t>(c.dirBefore)), 0);
    ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.fileBefore)), 0);
    EngineOptions opts;
    opts.env = {{"HOME", home.Path()}};
    if (c.defaultPlace) {
      opts.passDb = false;
    } else {
      opts.dbPath = file;
    }
    auto e = EngineProcess::Start(opts);
    EXPECT_EQ(mode(dir), c.dirAfter) << c.what;
    EXPECT_EQ(mode(file), c.fileAfter) << c.what;
    for (const std::string& side : {file + "-wal", file + "-shm"}) {
      if (std::filesystem::exists(side)) EXPECT_EQ(mode(side) & 077, 0) << c.what << ": " << side;
    }
    EXPECT_EQ(HttpPost(e->Port(), "/api/collections", {{"name", "still works"}}).status, 201) << c.what;
  }
}

// A schema file that cannot be read is skipped silently. A file that fails partway stops at the
// first failing statement: extra_one exists, extra_two does not, and the SQLite error text is
// logged as a non-fatal warning. Migration and seeding still run afterwards, so one environment
// exists.
TEST(engineRun, SchemaFileRunsFirstAndItsFailureIsNotFatal) {
  TempDir dir;
  {
    // A file that cannot be read is skipped without a word.
    auto e = EngineProcess::Start(withArgs({"-schema", dir.File("missing.sql")}));
    EXPECT_EQ(e->Stderr().find("schema file"), std::string::npos) << e->Stderr();
    EXPECT_NE(e->Stderr().find("Schema migration completed successfully"), std::string::npos);
  }
  {
    const std::string sql = dir.File("partial.sql");
    writeFile(sql,
              "CREATE TABLE extra_one (x TEXT); INSERT INTO no_such_table VALUES (1); CREATE TABLE extra_two (y);");
    auto e = EngineProcess::Start(withArgs({"-schema", sql}));
    EXPECT_NE(e->Stderr().find("[sqlite] Warning: schema file apply error (non-fatal): no such table: no_such_table\n"),
              std::string::npos)
        << e->Stderr();
    EXPECT_NE(e->Stderr().find("Schema migration completed successfully"), std::string::npos);
    EXPECT_EQ(queryColumn(e->DbPath(), "SELECT name FROM sqlite_master WHERE name LIKE 'extra_%'"),
              std::vector<std::string>{"extra_one"});
    EXPECT_EQ(HttpGet(e->Port(), "/api/environments").Json().size(), 1u);
  }
}

TEST(engineRun, ASchemaFileThatLeavesATransactionOpenLosesNothing) {
  // A file that fails inside BEGIN ... COMMIT, and one that never commits: the engine must not
  // go on serving from a connection whose work is never committed.
  TempDir dir;
  // The first file stops at the failing INSERT after BEGIN and CREATE. The second has no COMMIT.
  // Either way, the schema file leaves the connection inside an open transaction.
  const std::vector<std::string> files = {"BEGIN; CREATE TABLE extra_one (a); INSERT INTO nope VALUES (1); COMMIT;",
                                          "BEGIN; CREATE TABLE extra_one (a);"};
  int n = 0;
  for (const auto& text : files) {
    SCOPED_TRACE(text);
    const std::string sql = dir.File("open" + std::to_string(n) + ".sql");
    const std::string db = dir.File("open" + std::to_string(n++) + ".db");
    writeFile(sql, text);
    {
      // Each file gets its own database (open0.db, open1.db), so the second case does not start
      // from the first case's tables.
      auto e = EngineProcess::Start(withArgs({"-schema", sql}, db));
      ASSERT_EQ(HttpPost(e->Port(), "/api/collections", {{"name", "must survive"}}).status, 201);
      // Another connection sees the schema and the row at once.
      EXPECT_EQ(queryColumn(db, "SELECT name FROM collections"), std::vector<std::string>{"must survive"});
    }  // the engine is killed here
    EXPECT_EQ(queryColumn(db, "SELECT name FROM collections"), std::vector<std::string>{"must survive"});
    // A count of 9 includes extra_one, so the schema file's own table also survives the kill,
    // along with the posted row and the seeded Localhost environment.
    EXPECT_EQ(queryColumn(db,
                          "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                          "'request_history_search%'"),
              std::vector<std::string>{"9"});  // the eight tables and the file's own (the search index aside)
    EXPECT_EQ(queryColumn(db, "SELECT name FROM environments"), std::vector<std::string>{"Localhost"});
  }
}

// An older request_history without executed_at is made first. The schema file then sets query_only
// on the engine's connection. The embedded base schema fails with a warning and no completion
// line, so the upgrade step never adds executed_at and collection_members is never created.
// /health still answers 200.
TEST(engineRun, FailingBaseSchemaIsAWarningAndRunsNoUpgrade) {
  TempDir dir;
  const std::string db = dir.File("old.db");
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           "CREATE TABLE request_history (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, "
                           "method TEXT NOT NULL, url TEXT NOT NULL)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
  }
  // The schema file leaves its connection unable to write, so the base schema fails.
  const std::string sql = dir.File("readonly.sql");
  writeFile(sql, "PRAGMA query_only = 1;");
  auto e = EngineProcess::Start(withArgs({"-schema", sql}, db));
  const std::string err = e->Stderr();
  EXPECT_NE(err.find("[warning] Schema migration error: execute embedded base schema: "), std::string::npos) << err;
  EXPECT_EQ(err.find("Schema migration completed successfully"), std::string::npos) << err;
  // No upgrade and no further table followed the failure.
  EXPECT_EQ(queryColumn(db, "SELECT name FROM pragma_table_info('request_history') WHERE name = 'executed_at'").size(),
            0u);
  EXPECT_EQ(queryColumn(db, "SELECT name FROM sqlite_master WHERE name = 'collection_members'").size(), 0u);
  // The engine still serves.
  EXPECT_EQ(HttpGet(e->Port(), "/health").status, 200);
}

// Four starts on one file. The first seeds exactly two rows: a workspace and an active "Localhost"
// environment. The second must leave every column of both rows unchanged, timestamps included. The
// environment is then deleted, and the third start lists none while the row still counts as 1, so
// the seed is not added again. Finally a workspace row edited by hand keeps its edits through a
// restart.
TEST(engineRun, RestartsChangeNoRowAndDeletedEnvironmentsStillCount) {
  TempDir dir;
  const std::string db = dir.File("keep.db");
  // UNION ALL of every workspace column and every environment column, so queryColumn returns both
  // seeded rows in full for a whole-row comparison across starts.
  const std::string seedSql =
      "SELECT id, name, description, type, owner_id, created_at, updated_at, deleted_at FROM workspaces "
      "UNION ALL SELECT id, workspace_id, name, variables, is_active, created_at, updated_at, deleted_at "
      "FROM environments";
  std::vector<std::string> firstRows;
  std::string envId;
  {
    auto e = EngineProcess::Start(withArgs({}, db));
    firstRows = queryColumn(db, seedSql);
    ASSERT_EQ(firstRows.size(), 2u);
    auto envs = HttpGet(e->Port(), "/api/environments").Json();
    ASSERT_EQ(envs.size(), 1u);
    EXPECT_EQ(envs[0]["name"], "Localhost");
    EXPECT_EQ(envs[0]["is_active"], 1);
    envId = envs[0]["id"];
  }
  // Separates the two starts in time, so a timestamp written again by the second start would show
  // up as a changed row.
  std::this_thread::sleep_for(5ms);
  {
    auto e = EngineProcess::Start(withArgs({}, db));
    EXPECT_EQ(queryColumn(db, seedSql), firstRows) << "a second start changes no row";
    ASSERT_EQ(HttpDo(e->Port(), "DELETE", "/api/environments/" + envId).status, 200);
  }
  {
    auto e = EngineProcess::Start(withArgs({}, db));
    EXPECT_EQ(HttpGet(e->Port(), "/api/environments").body, "[]");
    EXPECT_EQ(queryColumn(db, "SELECT COUNT(*) FROM environments"), std::vector<std::string>{"1"});
  }
  // An existing workspace row is never changed, even a deleted one.
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    // Sets deleted_at on the workspace, so the API lists none afterwards. Seeding still must not
    // revive or overwrite the row.
    sqlite3_exec(h, "UPDATE workspaces SET name = 'Renamed', deleted_at = 5", nullptr, nullptr, nullptr);
    sqlite3_close(h);
  }
  {
    auto e = EngineProcess::Start(withArgs({}, db));
    EXPECT_EQ(queryColumn(db, "SELECT name || '|' || deleted_at FROM workspaces"),
              std::vector<std::string>{"Renamed|5"});
    EXPECT_EQ(HttpGet(e->Port(), "/api/workspaces").body, "[]");
  }
}

// ---- the cross-origin rule ----

TEST(engineOrigin, AllowedLocalOriginTable) {
  struct Case {
    std::string origin;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"", true},
      // The shell's three page origins, in full.
      {"ombrix://localhost", true},
      {"http://ombrix.localhost", true},
      {"https://ombrix.localhost", true},
      // Any scheme and port on localhost or 127.0.0.1.
      {"http://localhost", true},
      {"http://localhost:5173", true},
      {"https://localhost:1", true},
      {"http://127.0.0.1:1420", true},
      {"http://127.0.0.1", true},
      {"ws://localhost:4040", true},
      {"ombrix://localhost:8080", true},
      {"HTTP://localhost", true},
      {"http://localhost:", true},
      {"http://localhost/some/path", true},
      // Everything else.
      {"http://127.0.0.2", false},
      {"http://127.0.0.1.nip.io", false},
      {"http://localhost.evil.example", false},
      {"http://localhost.localdomain", false},
      {"http://LOCALHOST", false},
      {"http://LocalHost:5173", false},
      {"http://ombrix.localhost:8080", false},
      {"https://ombrix.localhost:443", false},
      {"http://ombrix.localhost.evil.example", false},
      {"ombrix://localhost.evil", false},
      {"ombrix://LOCALHOST", false},
      {"http://[::1]:5173", false},
      {"http://[::1", false},
      {"http://0.0.0.0:4040", false},
      {"http://evil.example", false},
      {"http://localhost@evil.example", false},
      {"http://localhost:abc", false},
      {"http://local host", false},
      {"null", false},
      {"localhost:3000", false},
      {"file://", false},
      {"file:///etc/passwd", false},
      {"http://", false},
      {"1http://localhost", false},
      {"http://localhost\n", false},
      // Parsed strictly: no userinfo, backslash or byte that no browser puts into an origin.
      {"http://user@localhost:3000", false},
      {"http://user:pw@localhost", false},
      {"http://@localhost", false},
      {"http://evil.example\\@localhost", false},
      {"http://evil.example\\@127.0.0.1:4040", false},
      {"http://localhost\\@evil.example", false},
      {"http://localhost\\", false},
      {"http://loc%61lhost", false},
      {"http://localhost%2F", false},
      {"http://localhost:80:80", false},
      {"http://localhost\t", false},
      {std::string("http://localhost\0", 17), false},
      {"http://localhost\x7f", false},
      {"http://localhost\xc2\xa0", false},
      {"http://l\xd0\xbe"
       "calhost",
       false},
      {" http://localhost", false},
      {"http://localhost ", false},
      {"http://local|host", false},
      {"http://localhost\"", false},
      {"http://[::1]x", false},
      {"http://[localhost]", false},
      {"http://localhost?q=1", true},
  };
  // Each case is checked separately, and the origin is printed with a failure.
  for (const auto& c : cases) {
    EXPECT_EQ(engine::AllowedLocalOrigin(c.origin), c.ok) << "Origin: " << c.origin;
  }
}

}  // namespace

// The engine first creates and seeds the file and is killed. Then 300 request rows with 2000-byte
// bodies fill many pages, and 8 KiB in the middle is overwritten. On restart, the log and /health
// must name the path as damaged. Each write must fail with 500 and the same words, while workspace
// reads still succeed. The file must stay byte-for-byte unchanged, with no WAL content.
TEST(engineStartup, ADamagedFileIsNamedRefusesWritesAndKeepsServingWhatReads) {
  TempDir files;
  const std::string path = files.File("damaged.db");
  {
    // The engine makes the file; 300 requests are written beside it.
    EngineOptions first;
    first.dbPath = path;
    // Start returns once the engine is up, so the schema and seed rows already exist when it is
    // killed.
    EngineProcess::Start(first)->Kill();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                     "INSERT INTO requests (id, workspace_id, name, url, body, created_at, updated_at) "
                     "SELECT 'r' || i, 'local-default', 'req ' || i, 'http://x/' || i, printf('%.2000c', 'b'), i, i "
                     "FROM n;",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    // A successful close means every row is in the main file before its bytes are overwritten.
    ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
  }
  // 8 KiB of noise in the middle of the file, among the requests' pages.
  const auto size = std::filesystem::file_size(path);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // Rounds half the size down to a multiple of 4096. For a 1,000,000-byte file: 500,000 / 4096 =
    // 122, and 122 × 4096 = 499,712.
    f.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
    // A fixed start and linear-congruential step, keeping the top byte each time, make the same
    // 8192 noise bytes on every run.
    uint32_t x = 0x9e3779b9u;
    for (int i = 0; i < 8192; ++i) {
      x = x * 1664525u + 1013904223u;
      f.put(static_cast<char>(x >> 24));
    }
  }
  auto readAll = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Snapshot of the damaged bytes, compared at the end to show the engine wrote nothing to the
  // main file.
  const std::string damaged = readAll();

  EngineOptions opts;
  opts.dbPath = path;
  auto e = EngineProcess::Start(opts);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->WaitForStderr("is damaged", 1, 20s)) << e->Stderr();
  EXPECT_NE(e->Stderr().find(path), std::string::npos) << e->Stderr();

  auto health = HttpGet(e->Port(), "/health");
  ASSERT_EQ(health.status, 200);
  // Falls back to an empty string when the field is absent, so the find checks below fail instead
  // of throwing.
  const std::string said = health.Json().value("database_error", "");
  EXPECT_NE(said.find(path), std::string::npos) << health.body;
  EXPECT_NE(said.find("damaged"), std::string::npos) << health.body;

  // Every write is refused with the same words; none reaches the file.
  struct Write {
    const char* method;
    const char* route;
    J body;
  };
  // Four different write routes. Each must give the same error naming the path, which shows the
  // refusal does not depend on the route.
  for (const Write& w : {Write{"POST", "/api/requests", J{{"name", "new"}}},
                         Write{"PATCH", "/api/requests/r1/rename", J{{"name", "renamed"}}},
                         Write{"POST", "/api/collections", J{{"name", "folder"}}},
                         Write{"POST", "/api/environments", J{{"name", "env"}}}}) {
    SCOPED_TRACE(w.route);
    auto r = HttpDo(e->Port(), w.method, w.route, w.body.dump());
    EXPECT_EQ(r.status, 500) << r.body;
    const std::string err = r.Json().value("error", "");
    EXPECT_NE(err.find(path), std::string::npos) << r.body;
    EXPECT_NE(err.find("damaged"), std::string::npos) << r.body;
  }
  // What can still be read is served.
  auto ws = HttpGet(e->Port(), "/api/workspaces");
  EXPECT_EQ(ws.status, 200) << ws.body;
  EXPECT_NE(ws.body.find("local-default"), std::string::npos) << ws.body;
  e->Kill();
  EXPECT_TRUE(readAll() == damaged) << "the damaged file was written to";
  // Passes if the WAL is absent or empty, so no write was even staged beside the main file.
  EXPECT_TRUE(!std::filesystem::exists(path + "-wal") || std::filesystem::file_size(path + "-wal") == 0);
}
