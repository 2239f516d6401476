#pragma once
// Process-wide values: Lazy<T> is created on first use (other threads wait);
// OnceValue<T> is filled once and keeps its first value.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace vantora::base {

template <class T>
class Lazy {
 public:
  explicit Lazy(std::function<T()> init) : init_(std::move(init)) {}
  Lazy(const Lazy&) = delete;
  Lazy& operator=(const Lazy&) = delete;

  // An initialiser that throws leaves the value empty; the next get() runs
  // it again.
  T& get() {
    std::call_once(once_, [this] {
      value_.emplace(init_());
      ready_.store(true, std::memory_order_release);
    });
    return *value_;
  }
  T& operator*() { return get(); }
  T* operator->() { return &get(); }
  // Safe from any thread while another initialises.
  bool is_initialised() const { return ready_.load(std::memory_order_acquire); }

 private:
  std::function<T()> init_;
  std::once_flag once_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

template <class T>
class OnceValue {
 public:
  OnceValue() = default;
  OnceValue(const OnceValue&) = delete;
  OnceValue& operator=(const OnceValue&) = delete;

  // Answers true when this call filled the value; false leaves the first one.
  bool set(T value) {
    std::lock_guard<std::mutex> l(m_);
    if (filled_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    filled_.store(true, std::memory_order_release);
    return true;
  }
  // Null until filled; the value never changes once filled.
  const T* get() const {
    if (!filled_.load(std::memory_order_acquire)) return nullptr;
    return &*value_;
  }
  bool is_set() const { return filled_.load(std::memory_order_acquire); }

 private:
  std::mutex m_;
  std::atomic<bool> filled_{false};
  std::optional<T> value_;
};

}  // namespace vantora::base
