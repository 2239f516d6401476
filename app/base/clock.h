#pragma once
// Injectable clocks so that timers, holds and expiries are tested in virtual time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace vantora::base {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds since an arbitrary start.
  virtual int64_t monotonic_ms() const = 0;
  // Wall-clock Unix time in milliseconds.
  virtual int64_t unix_ms() const = 0;
  // Wall-clock Unix time in nanoseconds (defaults to unix_ms * 1e6).
  virtual int64_t unix_ns() const { return unix_ms() * 1'000'000; }

  // Clocks that jump instead of running (ManualClock) answer true and call
  // their listeners after each jump, so a timer service waiting in virtual
  // time looks again. Real clocks never call them.
  virtual bool is_virtual() const { return false; }
  virtual uint64_t add_jump_listener(std::function<void()>) { return 0; }
  virtual void remove_jump_listener(uint64_t) {}
};

class SystemClock final : public Clock {
 public:
  int64_t monotonic_ms() const override;
  int64_t unix_ms() const override;
  int64_t unix_ns() const override;
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t monotonic_ms = 0, int64_t unix_ms = 1'700'000'000'000)
      : mono_(monotonic_ms), unix_(unix_ms) {}
  int64_t monotonic_ms() const override { return mono_.load(); }
  int64_t unix_ms() const override { return unix_.load(); }
  void advance_ms(int64_t ms) {
    mono_ += ms;
    unix_ += ms;
    notify_jump();
  }
  void set_unix_ms(int64_t ms) {
    unix_ = ms;
    notify_jump();
  }

  bool is_virtual() const override { return true; }
  uint64_t add_jump_listener(std::function<void()> fn) override {
    std::lock_guard<std::mutex> l(listeners_m_);
    listeners_.emplace(++next_listener_, std::move(fn));
    return next_listener_;
  }
  void remove_jump_listener(uint64_t id) override {
    std::lock_guard<std::mutex> l(listeners_m_);
    listeners_.erase(id);
  }

 private:
  void notify_jump() {
    std::lock_guard<std::mutex> l(listeners_m_);
    for (auto& [id, fn] : listeners_) fn();
  }
  std::atomic<int64_t> mono_;
  std::atomic<int64_t> unix_;
  std::mutex listeners_m_;
  std::map<uint64_t, std::function<void()>> listeners_;
  uint64_t next_listener_ = 0;
};

// The process's real clock.
std::shared_ptr<Clock> system_clock();

}  // namespace vantora::base
