#pragma once
// Unbounded multi-producer channel with close, and a newest-value Slot.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vantora::base {

template <class T>
class Channel {
 public:
  // False when the channel was closed (the item is dropped).
  bool send(T item) {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard<std::mutex> l(m_);
      if (closed_) return false;
      q_.push_back(std::move(item));
      ready.swap(ready_);
    }
    cv_.notify_one();
    for (auto& fn : ready) fn();
    return true;
  }
  // Blocks until an item arrives; nothing once closed and drained.
  std::optional<T> recv() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return !q_.empty() || closed_; });
    return pop_locked();
  }
  // Waits at most `timeout` of real time.
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, timeout, [&] { return !q_.empty() || closed_; });
    return pop_locked();
  }
  std::optional<T> try_recv() {
    std::lock_guard<std::mutex> l(m_);
    return pop_locked();
  }
  // Blocks until an item is waiting (true) or the channel is closed and
  // drained (false); takes nothing, for a consumer that takes its items
  // under a lock of its own.
  bool wait_ready() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return !q_.empty() || closed_; });
    return !q_.empty();
  }
  void close() {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard<std::mutex> l(m_);
      closed_ = true;
      ready.swap(ready_);
    }
    cv_.notify_all();
    for (auto& fn : ready) fn();
  }
  // Calls fn once: now when an item is waiting or the channel is closed,
  // otherwise at the next send or close (on the sending thread, outside the
  // channel's lock). For consumers that await instead of blocking
  // (Runtime::recv); fn must be quick.
  void when_ready(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> l(m_);
      if (q_.empty() && !closed_) {
        ready_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }
  bool is_closed() const {
    std::lock_guard<std::mutex> l(m_);
    return closed_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> l(m_);
    return q_.size();
  }

 private:
  std::optional<T> pop_locked() {
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> q_;
  bool closed_ = false;
  std::vector<std::function<void()>> ready_;
};

// Slot<T>: holds only the newest value; a taker waits for a value newer than
// the one it last saw, or for stop.
template <class T>
class Slot {
 public:
  void put(T value) {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard<std::mutex> l(m_);
      value_ = std::move(value);
      ++version_;
      ready.swap(ready_);
    }
    cv_.notify_all();
    for (auto& fn : ready) fn();
  }
  // Takes the value out, blocking until one is there or the slot is stopped.
  std::optional<T> take() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return value_.has_value() || stopped_; });
    if (!value_) return std::nullopt;
    std::optional<T> v = std::move(value_);
    value_.reset();
    return v;
  }
  template <class Rep, class Period>
  std::optional<T> take_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, timeout, [&] { return value_.has_value() || stopped_; });
    if (!value_) return std::nullopt;
    std::optional<T> v = std::move(value_);
    value_.reset();
    return v;
  }
  std::optional<T> try_take() {
    std::lock_guard<std::mutex> l(m_);
    std::optional<T> v = std::move(value_);
    value_.reset();
    return v;
  }
  // Copy of the newest value without taking it.
  std::optional<T> peek() const {
    std::lock_guard<std::mutex> l(m_);
    return value_;
  }
  uint64_t version() const {
    std::lock_guard<std::mutex> l(m_);
    return version_;
  }
  void stop() {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard<std::mutex> l(m_);
      stopped_ = true;
      ready.swap(ready_);
    }
    cv_.notify_all();
    for (auto& fn : ready) fn();
  }
  // Calls fn once: now when a value is there or the slot is stopped,
  // otherwise at the next put or stop (outside the slot's lock).
  void when_ready(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> l(m_);
      if (!value_ && !stopped_) {
        ready_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }
  bool is_stopped() const {
    std::lock_guard<std::mutex> l(m_);
    return stopped_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::optional<T> value_;
  uint64_t version_ = 0;
  bool stopped_ = false;
  std::vector<std::function<void()>> ready_;
};

}  // namespace vantora::base
