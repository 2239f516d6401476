#pragma once
// One task's wait for whichever comes first: a notice from any thread (a read
// or write finished, a chunk was queued, a queue has room) or a time on the
// runtime's clock, so the waits of streaming run in virtual time in tests.
// A notice that arrives while nobody waits is kept for the next wait.
#include <coroutine>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "app/base/runtime.h"

namespace vantora::broadcast_rtmp {

class Wakeup {
 public:
  Wakeup() : s_(std::make_shared<State>()) {}

  // From any thread.
  void notify() const { s_->notify(); }
  // A callable for event sources that may outlive the waiting task.
  auto notifier() const {
    return [s = s_] { s->notify(); };
  }

  // Suspends until a notice (one kept from before included) or until the
  // runtime's monotonic clock reaches deadline_ms. The caller then looks at
  // its sources itself.
  auto wait_until(base::Runtime& rt, int64_t deadline_ms) const { return Awaiter{&rt, s_, deadline_ms}; }

 private:
  struct State {
    std::mutex m;
    bool notified = false;
    base::Waker waker;
    base::TimerHandle timer;
    void notify() {
      base::Waker w;
      {
        std::lock_guard<std::mutex> l(m);
        notified = true;
        w = std::exchange(waker, base::Waker());
      }
      if (w) w.wake();
    }
  };

  struct Awaiter {
    base::Runtime* rt;
    std::shared_ptr<State> s;
    int64_t deadline_ms;
    bool await_ready() {
      std::lock_guard<std::mutex> l(s->m);
      return std::exchange(s->notified, false);
    }
    void await_suspend(std::coroutine_handle<> h) {
      // Copies: once suspended, an abort may destroy this awaiter.
      base::Runtime* runtime = rt;
      auto state = s;
      const int64_t wait_ms = deadline_ms - runtime->clock().monotonic_ms();
      base::Waker w = runtime->suspend(h);
      {
        std::lock_guard<std::mutex> l(state->m);
        if (state->notified || wait_ms <= 0) {
          state->notified = false;
          w.wake();
          return;
        }
        state->waker = w;
      }
      base::TimerHandle t = runtime->call_after(std::chrono::milliseconds(wait_ms), [w] { w.wake(); });
      base::TimerHandle old;
      {
        std::lock_guard<std::mutex> l(state->m);
        // Already woken and resumed: this timer has nothing left to wake.
        if (w.is_spent()) old = std::move(t);
        else old = std::exchange(state->timer, std::move(t));
      }
      old.cancel();
    }
    void await_resume() {
      base::TimerHandle t;
      {
        std::lock_guard<std::mutex> l(s->m);
        s->notified = false;
        s->waker = base::Waker();
        t = std::exchange(s->timer, base::TimerHandle());
      }
      t.cancel();
    }
  };

  std::shared_ptr<State> s_;
};

}  // namespace vantora::broadcast_rtmp
