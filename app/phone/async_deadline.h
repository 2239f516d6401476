#pragma once
// A time limit for an Asio operation, counted on the runtime's clock (so
// tests move it by hand). When it passes, `on_expire` runs on the
// operation's executor (close the socket, and the operation ends with an
// error); once the deadline is gone, a late expiry does nothing. Include from
// .cpp files only.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "app/base/runtime.h"

namespace vantora::phone {

class AsyncDeadline {
 public:
  AsyncDeadline(base::Runtime& rt, boost::asio::any_io_executor ex, int64_t limit_ms, std::function<void()> on_expire)
      : state_(std::make_shared<State>()) {
    state_->on_expire = std::move(on_expire);
    timer_ = rt.call_after(std::chrono::milliseconds(limit_ms), [state = state_, ex] {
      boost::asio::post(ex, [state] {
        if (!state->active) return;
        state->expired = true;
        state->on_expire();
      });
    });
  }
  AsyncDeadline(const AsyncDeadline&) = delete;
  AsyncDeadline& operator=(const AsyncDeadline&) = delete;
  // Runs on the executor, like the expiry, so the two never race.
  ~AsyncDeadline() {
    state_->active = false;
    timer_.cancel();
  }
  bool expired() const { return state_->expired; }

 private:
  struct State {
    bool active = true;
    bool expired = false;
    std::function<void()> on_expire;
  };
  std::shared_ptr<State> state_;
  base::TimerHandle timer_;
};

}  // namespace vantora::phone
