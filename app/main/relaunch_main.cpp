// vantora-relaunch <pid> <wait-ms> <delay-ms> <program>: started by the
// program that is about to exit. Waits until process <pid> has ended (at
// most <wait-ms>), pauses <delay-ms> so its windows and devices are let go,
// then starts <program> with no arguments. No shell is involved: the path
// goes to exec as one argument, whatever characters it holds.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool parse_ms(const char* text, long long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && out >= 0;
}

void pause_ms(long long ms) {
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// True once the process is gone; false when the time ran out first.
bool wait_for_exit(pid_t pid, long long wait_ms) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    if (errno == ESRCH) return true;
    // No process descriptors here: ask every 50 ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (kill(pid, 0) == 0 || errno == EPERM) {
      if (std::chrono::steady_clock::now() >= until) return false;
      pause_ms(50);
    }
    return true;
  }
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = poll(&p, 1, static_cast<int>(std::min<long long>(wait_ms, 2'147'483'647)));
  } while (rc < 0 && errno == EINTR);
  close(fd);
  return rc > 0;
}

}  // namespace

int main(int argc, char** argv) {
  long long pid = 0, wait_ms = 0, delay_ms = 0;
  if (argc != 5 || !parse_ms(argv[1], pid) || pid <= 0 || !parse_ms(argv[2], wait_ms) || !parse_ms(argv[3], delay_ms)) {
    std::fprintf(stderr, "usage: vantora-relaunch <pid> <wait-ms> <delay-ms> <program>\n");
    return 2;
  }
  wait_for_exit(static_cast<pid_t>(pid), wait_ms);
  pause_ms(delay_ms);
  char* args[] = {argv[4], nullptr};
  execv(argv[4], args);
  std::fprintf(stderr, "vantora-relaunch: cannot start %s: %s\n", argv[4], std::strerror(errno));
  return 1;
}
