/*
 * Reads processor time out of /proc, for one process or for a whole tree. Both figures come from
 * the same stat line reader, as clock ticks divided by the kernel's tick rate. For the tree, one
 * snapshot of the readable processes is taken first; then each is followed up through its parent
 * ids, and its ticks count only if that climb reaches this process.
 */
#include "bench/common/process_tree.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace vantora::bench {
namespace {

struct Stat {
  long ppid = 0;
  unsigned long long ticks = 0;  // utime + stime
  std::string name;
};

bool read_stat(long pid, Stat& out) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return false;
  // The name sits in parentheses and may itself hold spaces or ')'.
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  if (fields.size() < 13) return false;
  // Counting starts after the name, so index 0 is the state, 1 the parent pid, and 11 and 12 are
  // utime and stime (fields 4, 14 and 15 of the whole line).
  out.ppid = std::stol(fields[1]);
  out.ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
  return true;
}

}  // namespace

double process_cpu_seconds(long pid) {
  Stat s;
  if (!read_stat(pid, s)) return -1;
  return double(s.ticks) / double(sysconf(_SC_CLK_TCK));
}

double tree_cpu_seconds(const std::vector<std::string>& leave_out) {
  std::map<long, Stat> all;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const long pid = std::strtol(e->d_name, nullptr, 10);
      Stat s;
      // Names such as "meminfo" parse to 0 and are passed over; a process that ended since readdir
      // fails to read and is left out.
      if (pid > 0 && read_stat(pid, s)) all[pid] = std::move(s);
    }
    closedir(d);
  }
  const long self = getpid();
  auto left_out = [&](const Stat& s) { return std::find(leave_out.begin(), leave_out.end(), s.name) != leave_out.end(); };
  unsigned long long total = 0;
  for (const auto& [pid, rec] : all) {
    long p = pid;
    for (int depth = 0; depth < 16 && p > 1; ++depth) {
      auto it = all.find(p);
      // A left-out name on the way up ends the climb before this process is reached, which drops
      // everything below it too.
      if (it == all.end() || left_out(it->second)) break;
      if (p == self) {
        total += rec.ticks;
        break;
      }
      p = it->second.ppid;
    }
  }
  return double(total) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace vantora::bench
