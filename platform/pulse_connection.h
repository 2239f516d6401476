#pragma once
// A connection to the sound server for one listing or one stream: its own
// threaded main loop and context, with every wait on the server bounded, so
// a stuck server ends in an error rather than a thread that never returns.
// Shared by the output and input sides; only their .cpp files include it.
#include <expected>

#include "platform/pulse_library.h"

namespace vantora::platform {

inline constexpr pa_usec_t PULSE_WAIT_LIMIT_USEC = 3'000'000;

// A threaded main loop with a context connected to the server. Callers lock
// the loop around everything they do with the context.
class PulseConnection {
 public:
  PulseConnection() = default;
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;
  ~PulseConnection() {
    if (!loop_) return;
    if (ctx_) {
      pulse().threaded_mainloop_lock(loop_);
      pulse().context_set_state_callback(ctx_, nullptr, nullptr);
      pulse().context_disconnect(ctx_);
      pulse().context_unref(ctx_);
      pulse().threaded_mainloop_unlock(loop_);
    }
    // Joins the loop's thread: no callback runs after this.
    pulse().threaded_mainloop_stop(loop_);
    pulse().threaded_mainloop_free(loop_);
  }

  // Leaves the loop locked on success; answers the server's error code.
  std::expected<void, int> open(const char* client_name) {
    // Whatever the code, pulse_error_text names the missing library.
    if (!pulse_library()) return std::unexpected(PA_ERR_NOTSUPPORTED);
    loop_ = pulse().threaded_mainloop_new();
    if (!loop_) return std::unexpected(PA_ERR_INTERNAL);
    ctx_ = pulse().context_new(pulse().threaded_mainloop_get_api(loop_), client_name);
    if (!ctx_) return std::unexpected(PA_ERR_INTERNAL);
    pulse().context_set_state_callback(ctx_, &PulseConnection::signal_cb, this);
    if (pulse().context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return std::unexpected(pulse().context_errno(ctx_));
    pulse().threaded_mainloop_lock(loop_);
    if (pulse().threaded_mainloop_start(loop_) < 0) {
      pulse().threaded_mainloop_unlock(loop_);
      return std::unexpected(PA_ERR_INTERNAL);
    }
    const bool settled = wait_locked([&] {
      const auto s = pulse().context_get_state(ctx_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (pulse().context_get_state(ctx_) == PA_CONTEXT_READY) return {};
    const int code = settled ? pulse().context_errno(ctx_) : PA_ERR_TIMEOUT;
    pulse().threaded_mainloop_unlock(loop_);
    return std::unexpected(code);
  }

  // With the loop locked: waits until done() holds, the context fails or the
  // limit passes; true when done() holds.
  template <class Done>
  bool wait_locked(Done done) {
    bool timed_out = false;
    struct Alarm {
      PulseConnection* self;
      bool* flag;
    } alarm{this, &timed_out};
    pa_time_event* ev = pulse().context_rttime_new(
        ctx_, pulse().rtclock_now() + PULSE_WAIT_LIMIT_USEC,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* u) {
          auto* a = static_cast<Alarm*>(u);
          *a->flag = true;
          pulse().threaded_mainloop_signal(a->self->loop_, 0);
        },
        &alarm);
    while (!done() && !timed_out && PA_CONTEXT_IS_GOOD(pulse().context_get_state(ctx_))) pulse().threaded_mainloop_wait(loop_);
    if (ev) pulse().threaded_mainloop_get_api(loop_)->time_free(ev);
    return done();
  }

  // With the loop locked: runs an operation to its end.
  bool finish_locked(pa_operation* op) {
    if (!op) return false;
    const bool ok = wait_locked([&] { return pulse().operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!ok) pulse().operation_cancel(op);
    pulse().operation_unref(op);
    return ok;
  }

  void unlock() { pulse().threaded_mainloop_unlock(loop_); }
  void lock() { pulse().threaded_mainloop_lock(loop_); }
  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return ctx_; }

  static void signal_cb(pa_context*, void* u) { pulse().threaded_mainloop_signal(static_cast<PulseConnection*>(u)->loop_, 0); }

 private:
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
};

}  // namespace vantora::platform
