#pragma once
// Mutex<T>: data reachable only through its guard. A guard destroyed while an
// exception unwinds poisons the mutex; every later lock() answers
// "<name> lock poisoned".
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace vantora::base {

struct PoisonError {
  std::string message;  // "<name> lock poisoned"
};

template <class T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }
    std::unique_lock<std::mutex>& native() { return lock_; }

   private:
    friend class Mutex;
    Guard(Mutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Mutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  explicit Mutex(std::string name, T value = T{}) : name_(std::move(name)), value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  std::expected<Guard, PoisonError> lock() {
    std::unique_lock<std::mutex> l(m_);
    if (poisoned_) return std::unexpected(PoisonError{name_ + " lock poisoned"});
    return Guard(this, std::move(l));
  }

  // Non-blocking: nothing when the lock is held elsewhere or poisoned.
  std::expected<Guard, PoisonError> try_lock() {
    std::unique_lock<std::mutex> l(m_, std::try_to_lock);
    if (!l.owns_lock()) return std::unexpected(PoisonError{name_ + " lock busy"});
    if (poisoned_) return std::unexpected(PoisonError{name_ + " lock poisoned"});
    return Guard(this, std::move(l));
  }

  // For users that read through a poisoned lock on purpose.
  Guard lock_ignoring_poison() {
    std::unique_lock<std::mutex> l(m_);
    return Guard(this, std::move(l));
  }

  bool is_poisoned() const {
    std::lock_guard<std::mutex> l(m_);
    return poisoned_;
  }
  void clear_poison() {
    std::lock_guard<std::mutex> l(m_);
    poisoned_ = false;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  mutable std::mutex m_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace vantora::base
