#pragma once
// The system services the drivers lean on: the performance counter, the
// millisecond tick, sleeping, waitable timers and the namespace of named
// objects. One set serves the whole process (this library is shared by the
// drivers and their host), so a host can put every driver it loads on
// virtual time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantora::com {

// A one-shot timer (a waitable timer set with a relative due time).
class WaitableTimer {
 public:
  virtual ~WaitableTimer() = default;
  // Fires `due_100ns` from now; false when the system refused.
  virtual bool set_relative(int64_t due_100ns) = 0;
  // True when it fired within `timeout_ms`.
  virtual bool wait(uint32_t timeout_ms) = 0;
};

class SystemServices {
 public:
  virtual ~SystemServices() = default;
  // The performance counter and its frequency (counts per second).
  virtual int64_t performance_counter() = 0;
  virtual int64_t performance_frequency() = 0;
  // Milliseconds since the system started (GetTickCount64).
  virtual uint64_t tick_count_ms() = 0;
  virtual void sleep_ms(uint32_t ms) = 0;
  // Null when the system has no timer of that kind.
  virtual std::unique_ptr<WaitableTimer> create_timer(bool high_resolution) = 0;
  // The name under which a named object (a shared section) is found.
  virtual std::string object_name(std::string_view name) { return std::string(name); }
  // The folder of one registry hive ("HKEY_LOCAL_MACHINE", ...) of the
  // registry stand-in the program and the drivers share:
  // "<XDG_CONFIG_HOME or ~/.config>/app.vantora.desktop/registry/<hive>".
  virtual std::string registry_hive(std::string_view hive);
};

// Linux: CLOCK_MONOTONIC counted at 10 MHz, CLOCK_BOOTTIME milliseconds (the
// clock the program's frame writer stamps with), timerfd timers.
SystemServices& real_system();
// The services in use: the installed ones, else the real ones.
SystemServices& system();
// Null puts the real ones back. The caller keeps `services` alive while it is
// installed.
void install_system(SystemServices* services);

// Faults a host injects into the drivers' renderers (the drivers never set
// them).
struct FaultKnobs {
  // Every renderer initialisation fails with E_FAIL while set.
  std::atomic<bool> renderer_init_fails{false};
  // The next this many ends of drawing fail.
  std::atomic<int> end_draw_failures{0};
};
FaultKnobs& fault_knobs();

// Virtual time: the counter stands still until a sleep or a timer wait moves
// it, so pacing runs as fast as the code does and every stamp is exact.
class VirtualSystem final : public SystemServices {
 public:
  explicit VirtualSystem(uint64_t boot_tick_ms = 1'000'000) : tick_base_ms_(boot_tick_ms) {}
  int64_t performance_counter() override { return now_.load(); }
  int64_t performance_frequency() override { return 10'000'000; }
  uint64_t tick_count_ms() override { return tick_base_ms_.load() + static_cast<uint64_t>(now_.load() / 10'000); }
  void sleep_ms(uint32_t ms) override {
    now_ += int64_t{ms} * 10'000;
    sleeps_++;
  }
  std::unique_ptr<WaitableTimer> create_timer(bool high_resolution) override;
  // With a prefix, "/Name" is found as "<prefix>.Name" (one leading slash).
  std::string object_name(std::string_view name) override {
    if (prefix_.empty()) return std::string(name);
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    return prefix_ + "." + std::string(name);
  }

  // Moves time on, as a thread held up elsewhere would see it.
  void advance_100ns(int64_t d) { now_ += d; }
  int64_t now_100ns() const { return now_.load(); }
  // Sets the tick directly (the reader's tests).
  void set_tick_ms(uint64_t t) { tick_base_ms_ = t - static_cast<uint64_t>(now_.load() / 10'000); }
  void set_object_prefix(std::string p) { prefix_ = std::move(p); }
  std::string registry_hive(std::string_view hive) override {
    return registry_root_.empty() ? SystemServices::registry_hive(hive) : registry_root_ + "/" + std::string(hive);
  }
  // The registry stand-in's folder for this host (one folder per hive).
  void set_registry_root(std::string root) { registry_root_ = std::move(root); }
  void set_timers_available(bool on) { timers_ = on; }
  int sleeps() const { return sleeps_.load(); }
  int timer_waits() const { return timer_waits_.load(); }

 private:
  friend class VirtualTimer;
  std::atomic<int64_t> now_{0};
  std::atomic<uint64_t> tick_base_ms_;
  std::atomic<int> sleeps_{0};
  std::atomic<int> timer_waits_{0};
  std::atomic<bool> timers_{true};
  std::string prefix_;
  std::string registry_root_;
};

// Another system's services with every named object found under one name
// of the caller's (a host that gives the frame area a name of its own).
class RenamedSystem final : public SystemServices {
 public:
  RenamedSystem(SystemServices& base, std::string name) : base_(base), name_(std::move(name)) {}
  int64_t performance_counter() override { return base_.performance_counter(); }
  int64_t performance_frequency() override { return base_.performance_frequency(); }
  uint64_t tick_count_ms() override { return base_.tick_count_ms(); }
  void sleep_ms(uint32_t ms) override { base_.sleep_ms(ms); }
  std::unique_ptr<WaitableTimer> create_timer(bool high) override { return base_.create_timer(high); }
  std::string object_name(std::string_view name) override { return name_.empty() ? std::string(name) : name_; }
  std::string registry_hive(std::string_view hive) override { return base_.registry_hive(hive); }

 private:
  SystemServices& base_;
  std::string name_;
};

// Installs `s` for the life of the guard.
class SystemGuard {
 public:
  explicit SystemGuard(SystemServices& s) { install_system(&s); }
  ~SystemGuard() { install_system(nullptr); }
  SystemGuard(const SystemGuard&) = delete;
  SystemGuard& operator=(const SystemGuard&) = delete;
};

}  // namespace vantora::com
