#pragma once
// Injectable clocks so that timers, holds and expiries are tested in virtual time.
#include <atomic>
#include <cstdint>
#include <memory>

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
  }
  void set_unix_ms(int64_t ms) { unix_ = ms; }

 private:
  std::atomic<int64_t> mono_;
  std::atomic<int64_t> unix_;
};

// The process's real clock.
std::shared_ptr<Clock> system_clock();

}  // namespace vantora::base
