// Stands in for the engine in the companion-start tests: reports how it was
// started into the file named by OMBRIX_FAKE_REPORT, optionally after
// flooding its output pipes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool isFifo(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char**) {
  const char* report = std::getenv("OMBRIX_FAKE_REPORT");
  if (report == nullptr) return 3;

  std::string lines;
  lines += "argc=" + std::to_string(argc) + "\n";
  char cwd[4096];
  lines += std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  const char* tls = std::getenv("OMBRIX_ALLOW_INSECURE_TLS");
  lines += std::string("tls=") + (tls ? tls : "<unset>") + "\n";
  lines += std::string("pipes=") + (isFifo(0) && isFifo(1) && isFifo(2) ? "yes" : "no") + "\n";
  lines += std::string("session-leader=") + (getsid(0) == getpid() ? "yes" : "no") + "\n";

  // The starter drops its handle at once, so standard input ends.
  char c;
  ssize_t got;
  while ((got = read(0, &c, 1)) > 0) {
  }
  lines += std::string("stdin=") + (got == 0 ? "eof" : "error") + "\n";

  if (const char* mb = std::getenv("OMBRIX_FAKE_FLOOD_MB")) {
    std::vector<char> chunk(1 << 20, 'e');
    const long n = std::atol(mb);
    bool ok = true;
    for (long i = 0; i < n && ok; ++i) {
      ok = writeAll(2, chunk.data(), chunk.size());
      // A little on standard output too, interleaved, as a real log would be.
      if (ok && i % 8 == 0) ok = writeAll(1, chunk.data(), 4096);
    }
    lines += std::string("flood=") + (ok ? "done" : "failed") + "\n";
  }

  const std::string tmp = std::string(report) + ".tmp";
  {
    std::ofstream out(tmp);
    out << lines;
  }
  std::rename(tmp.c_str(), report);
  return 0;
}
