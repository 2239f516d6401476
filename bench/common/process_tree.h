#pragma once
// Processor time of a whole process tree: this process and every process
// below it (WebKit's web and network processes, a peer it started), read
// from /proc.
#include <string>
#include <vector>

namespace vantora::bench {

// Processor seconds used so far by this process and its descendants, less
// any process whose command name is in `leave_out` and everything below it
// (the private X server and its window manager are not the program).
double tree_cpu_seconds(const std::vector<std::string>& leave_out = {});

// Processor seconds one process (all its threads) has used so far, or -1
// when it cannot be read.
double process_cpu_seconds(long pid);

}  // namespace vantora::bench
