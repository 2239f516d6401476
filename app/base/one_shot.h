#pragma once
// A one-shot event: fired once, after which it stays fired. Watchers handed
// in before run once, on the thread that fires it; a watcher handed in
// afterwards runs at once, on the caller's thread.
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace vantora::base {

class OneShot {
 public:
  bool fired() const {
    std::lock_guard g(m_);
    return fired_;
  }

  void on_fire(std::function<void()> fn) {
    {
      std::lock_guard g(m_);
      if (!fired_) {
        watchers_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }

  // Later calls do nothing.
  void fire() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard g(m_);
      if (fired_) return;
      fired_ = true;
      due.swap(watchers_);
    }
    for (auto& fn : due) fn();
  }

 private:
  mutable std::mutex m_;
  bool fired_ = false;
  std::vector<std::function<void()>> watchers_;
};

}  // namespace vantora::base
