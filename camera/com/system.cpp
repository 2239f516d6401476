/*
 * Gives the process its clock, sleep and timers through one shared pointer: system() hands out the
 * installed services, or the Linux ones while the pointer is null. The real services read kernel
 * clocks and wrap a timer descriptor, while the virtual timer only moves its system's counter, so
 * a wait returns at once with the time already advanced. Counter values and due times are in units
 * of 100 ns, ten million to the second.
 */
#include "camera/com/system.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vantora::com {

namespace {

class TimerFd final : public WaitableTimer {
 public:
  explicit TimerFd(int fd) : fd_(fd) {}
  ~TimerFd() override { ::close(fd_); }
  bool set_relative(int64_t due_100ns) override {
    if (due_100ns < 1) due_100ns = 1;  // zero would disarm it
    struct itimerspec spec{};
    // Split so that tv_nsec stays below one second, as the kernel demands: 25'000'000 units give 2
    // s and 5'000'000 * 100 = 500'000'000 ns.
    spec.it_value.tv_sec = due_100ns / 10'000'000;
    spec.it_value.tv_nsec = (due_100ns % 10'000'000) * 100;
    return ::timerfd_settime(fd_, 0, &spec, nullptr) == 0;
  }
  bool wait(uint32_t timeout_ms) override {
    struct pollfd p{fd_, POLLIN, 0};
    int n;
    do {
      // Timeouts that do not fit an int, such as 0xFFFFFFFF, become -1, which poll takes as no
      // limit.
      n = ::poll(&p, 1, timeout_ms > 0x7FFFFFFFu ? -1 : static_cast<int>(timeout_ms));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    uint64_t expirations = 0;
    // Reading the count clears the descriptor's readiness; otherwise the next poll would report
    // the same expiry again.
    return ::read(fd_, &expirations, sizeof expirations) == sizeof expirations;
  }

 private:
  int fd_;
};

class RealSystem final : public SystemServices {
 public:
  int64_t performance_counter() override {
    struct timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 10'000'000 + ts.tv_nsec / 100;
  }
  int64_t performance_frequency() override { return 10'000'000; }
  // Unlike the monotonic counter above, CLOCK_BOOTTIME also counts time spent suspended.
  uint64_t tick_count_ms() override {
    struct timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
  }
  void sleep_ms(uint32_t ms) override {
    struct timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    // nanosleep writes the time still left back into ts, so a sleep broken by a signal resumes
    // with the remainder.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  std::unique_ptr<WaitableTimer> create_timer(bool) override {
    int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<TimerFd>(fd);
  }
};

std::atomic<SystemServices*> installed{nullptr};

}  // namespace

std::string SystemServices::registry_hive(std::string_view hive) {
  std::string config;
  // As the program finds it: only absolute folders count.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') config = x;
  else if (const char* h = std::getenv("HOME"); h && *h == '/') config = std::string(h) + "/.config";
  else config = "/nonexistent";
  return config + "/app.vantora.desktop/registry/" + std::string(hive);
}

SystemServices& real_system() {
  static RealSystem s;
  return s;
}

SystemServices& system() {
  // Pairs with the release store in install_system: a thread that sees the pointer also sees what
  // was written to the object before it was installed.
  SystemServices* s = installed.load(std::memory_order_acquire);
  return s ? *s : real_system();
}

void install_system(SystemServices* services) { installed.store(services, std::memory_order_release); }

FaultKnobs& fault_knobs() {
  static FaultKnobs k;
  return k;
}

class VirtualTimer final : public WaitableTimer {
 public:
  explicit VirtualTimer(VirtualSystem& s) : s_(s) {}
  bool set_relative(int64_t due_100ns) override {
    due_ = s_.now_.load() + (due_100ns < 1 ? 1 : due_100ns);
    armed_ = true;
    return true;
  }
  bool wait(uint32_t timeout_ms) override {
    s_.timer_waits_++;
    const int64_t now = s_.now_.load();
    const int64_t limit = now + int64_t{timeout_ms} * 10'000;
    // The whole timeout passes on the virtual clock and the timer stays armed: at time 0, due at
    // 50'000 with a 3 ms timeout, the clock moves to 30'000.
    if (!armed_ || due_ > limit) {
      s_.now_.store(limit);
      return false;
    }
    // A due time already passed fires without turning the clock back.
    if (due_ > now) s_.now_.store(due_);
    armed_ = false;
    return true;
  }

 private:
  VirtualSystem& s_;
  int64_t due_ = 0;
  bool armed_ = false;
};

std::unique_ptr<WaitableTimer> VirtualSystem::create_timer(bool) {
  if (!timers_.load()) return nullptr;
  return std::make_unique<VirtualTimer>(*this);
}

}  // namespace vantora::com
