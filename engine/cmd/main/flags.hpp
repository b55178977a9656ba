#pragma once
#include <string>
#include <vector>

namespace ombrix::engine {

struct Flags {
  std::string port = "4040";
  std::string db;
  std::string schema;
};

// Parses the command line the way the engine has always taken it: "-port 1", "-port=1",
// "--port=1"; "-h"/"-help" prints the usage and exits 0; an unknown flag or a missing value
// prints the error and the usage on standard error and exits 2. Parsing stops at the first
// argument that is not a flag, or after "--".
Flags ParseFlags(const std::vector<std::string>& args, const std::string& program);

// The usage text, as printed.
std::string Usage(const std::string& program);

}  // namespace ombrix::engine
