/*
 * Turns the argument list into Flags, taking each flag's value either after '=' or from the next
 * argument, and reports help or errors on standard error before exiting with 0 or 2.
 */
#include "cmd/main/flags.hpp"

#include <unistd.h>

#include <cstdlib>

namespace ombrix::engine {

namespace {
void writeErr(const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  // A write may take only part of the buffer, so this loops until everything is written. An error
  // or a zero-length write ends it silently, since there is nowhere left to report it.
  while (left > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w <= 0) return;
    p += w;
    left -= static_cast<size_t>(w);
  }
}
[[noreturn]] void failUsage(const std::string& msg, const std::string& program) {
  writeErr(msg + "\n" + Usage(program));
  std::exit(2);
}
}  // namespace

std::string Usage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -db string\n"
         "    \tPath to SQLite database\n"
         "  -port string\n"
         "    \tPort to run the desktop engine (default \"4040\")\n"
         "  -schema string\n"
         "    \tPath to schema.sql\n";
}

Flags ParseFlags(const std::vector<std::string>& args, const std::string& program) {
  Flags f;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" or any argument without a dash stops parsing, and the arguments after it are left
    // unread.
    if (a.size() < 2 || a[0] != '-') break;
    // One or two dashes are stripped, so "--port" and "-port" name the same flag.
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--" ends the flags
    std::string name = a.substr(dashes);
    // Rejects forms such as "---x" and "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') failUsage("bad flag syntax: " + a, program);
    std::string value;
    bool hasValue = false;
    // Only the first '=' splits, so "-db=a=b" gives the value "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      writeErr(Usage(program));
      std::exit(0);
    }
    std::string* target = nullptr;
    if (name == "port") target = &f.port;
    else if (name == "db") target = &f.db;
    else if (name == "schema") target = &f.schema;
    else failUsage("flag provided but not defined: -" + name, program);
    // Without '=', the next argument becomes the value even when it starts with a dash, and i
    // steps past it.
    if (!hasValue) {
      if (i + 1 >= args.size()) failUsage("flag needs an argument: -" + name, program);
      value = args[++i];
    }
    *target = value;
  }
  return f;
}

}  // namespace ombrix::engine
