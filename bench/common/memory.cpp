#include "bench/common/memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

namespace vantora::bench {
namespace {

// kB of a line of /proc/self/status ("VmHWM", "VmRSS").
long status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return 0;
}

// Resets the high-water mark to the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

double peak_extra_mb_in_child(const std::function<bool()>& turn) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    reset_peak();
    const long base_kb = status_kb("VmRSS");
    const bool ok = turn();
    const double mb = ok ? static_cast<double>(status_kb("VmHWM") - base_kb) / 1024.0 : -1;
    (void)!write(fds[1], &mb, sizeof mb);
    _exit(0);
  }
  close(fds[1]);
  double mb = -1;
  if (read(fds[0], &mb, sizeof mb) != sizeof mb) mb = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return mb;
}

void write_incompressible_file(const std::filesystem::path& p, uint64_t bytes, uint64_t seed) {
  std::ofstream out(p, std::ios::binary);
  std::string block(8u << 20, '\0');
  uint64_t x = seed | 1;
  for (uint64_t left = bytes; left > 0;) {
    for (size_t i = 0; i + 8 <= block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&block[i], &x, 8);
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

}  // namespace vantora::bench
