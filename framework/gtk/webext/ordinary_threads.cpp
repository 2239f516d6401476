// WebKit raises some of a web process's threads (the audio worklet's, the
// receivers of its messages) to round-robin real-time priority wherever it
// may. On a busy two-processor computer that stopped a page for about a
// second in most minutes: the worklet's thread, spinning for a lock of the
// engine's memory allocator, kept the ordinary thread that held the lock off
// its processor, and the page's main thread, waiting for the same lock, drew
// nothing meanwhile. The program's sound is cushioned and needs no real-time
// thread, so a watcher puts every thread that was raised back among the
// ordinary ones, soon after it was raised.
#include "framework/gtk/webext/extension.h"

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vantora::webext {

namespace {

// How often the watcher looks: far below the moments a picture is late by.
constexpr auto LOOK_EVERY = std::chrono::milliseconds(20);

// The threads of this process put back to the ordinary policy in one look.
int lower_raised_threads() {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  int lowered = 0;
  while (const dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long tid = std::strtol(e->d_name, &end, 10);
    if (tid <= 0 || *end) continue;
    const int policy = sched_getscheduler(static_cast<pid_t>(tid));
    if (policy < 0) continue;  // gone meanwhile
    if ((policy & ~SCHED_RESET_ON_FORK) != SCHED_RR && (policy & ~SCHED_RESET_ON_FORK) != SCHED_FIFO) continue;
    const sched_param ordinary{};
    if (sched_setscheduler(static_cast<pid_t>(tid), SCHED_OTHER, &ordinary) == 0) ++lowered;
  }
  closedir(dir);
  return lowered;
}

}  // namespace

void keep_threads_ordinary() {
  std::thread([] {
    bool told = false;
    for (;;) {
      if (lower_raised_threads() > 0 && !told) {
        // Once, for the support log: the rest of the process's life alike.
        std::fprintf(stderr, "vantora: web process %d keeps its threads at ordinary priority\n", static_cast<int>(getpid()));
        told = true;
      }
      std::this_thread::sleep_for(LOOK_EVERY);
    }
  }).detach();
}

}  // namespace vantora::webext
