/*
 * Keeps one destination streaming from its first connect until it is stopped, finishes or gives
 * up. A loop opens a connection, hands it to a publish session, then judges by the result, the
 * time it took and the flags in the shared stats whether to end or to wait and try again. Connects
 * report through a callback that fills a locked state and wakes the waiting coroutine, which also
 * watches the stop flag and the deadline. Each way out of the loop closes the chunk queue before
 * end_destination is called.
 */
#include "app/broadcast/rtmp/destination_task.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/broadcast/rtmp/messages.h"
#include "app/broadcast/rtmp/transport.h"
#include "app/broadcast/rtmp/wakeup.h"

namespace vantora::broadcast_rtmp {

// The clamp keeps the shift between 0 and 3, so attempt 0 counts as 1 instead of wrapping around.
// Attempt 3 gives 2000 << 2 = 8000; attempt 7 is taken as 4 and gives 16000.
int64_t reconnect_delay_ms(uint32_t attempt) {
  const uint32_t step = std::clamp<uint32_t>(attempt, 1, 4);
  return int64_t{2000} << (step - 1);
}

namespace {

// Shared by the waiting coroutine and the connector's callback, each with its own shared_ptr, so a
// callback that comes after a time-out still has somewhere to write. `done` is empty while the
// step is pending.
struct ConnectState {
  std::mutex m;
  std::optional<Result<std::shared_ptr<RtmpConnection>>> done;
};

// What opening one connection came to.
struct Opened {
  std::shared_ptr<RtmpConnection> connection;
  std::optional<AppError> error;
  bool stopped = false;
};

// Waits for a connect or TLS step, looking at the stop flag every 100 ms and
// giving up at `deadline_ms` when there is one.
base::Task<Opened> await_step(base::Runtime& rt, std::shared_ptr<ConnectState> state,
                              std::unique_ptr<PendingConnect> pending, Wakeup wake, SharedFlag stop,
                              std::optional<int64_t> deadline_ms) {
  // The result is looked at before the stop flag and the deadline, so a connection that is already
  // there is not thrown away. The lock's scope ends before the co_await: held across it, the mutex
  // would block the callback that is to end the wait.
  for (;;) {
    {
      std::lock_guard<std::mutex> l(state->m);
      if (state->done) {
        Opened o;
        if (*state->done) o.connection = std::move(**state->done);
        else o.error = std::move(state->done->error());
        co_return o;
      }
    }
    const int64_t now = rt.clock().monotonic_ms();
    if (stop->load()) {
      if (pending) pending->cancel();
      co_return Opened{nullptr, std::nullopt, true};
    }
    if (deadline_ms && now >= *deadline_ms) {
      if (pending) pending->cancel();
      co_return Opened{nullptr, AppError::msg("connection timed out"), false};
    }
    // Wakes for whichever comes first: with 50 ms left until the deadline it sleeps 50, not a full
    // poll interval.
    int64_t next = now + STOP_POLL_MS;
    if (deadline_ms) next = std::min(next, *deadline_ms);
    co_await wake.wait_until(rt, next);
  }
}

// Only the first result is kept. The notifier runs after the lock is released, so the woken waiter
// does not run into the mutex.
ConnectDone completion(const std::shared_ptr<ConnectState>& state, const Wakeup& wake) {
  return [state, notify = wake.notifier()](Result<std::shared_ptr<RtmpConnection>> r) {
    {
      std::lock_guard<std::mutex> l(state->m);
      if (!state->done) state->done = std::move(r);
    }
    notify();
  };
}

class DestinationRun {
 public:
  DestinationRun(base::Runtime& rt, DestinationTask task, std::shared_ptr<Connector> connector)
      : rt_(rt), task_(std::move(task)), connector_(std::move(connector)), stats_(*task_.stats) {}

  base::Task<void> run();

 private:
  void log(std::string message, std::string_view level) const { log_stream_line(stats_.label, std::move(message), level); }
  int64_t now_ms() const { return rt_.clock().monotonic_ms(); }
  bool stopping() const { return task_.stop->load(); }
  void set_notice(std::optional<std::string> text) { *stats_.notice.lock_ignoring_poison() = std::move(text); }

  base::Task<Opened> open();
  // False when a stop request ended the wait.
  base::Task<bool> back_off(int64_t delay_ms);
  void end(std::optional<std::string> error) {
    task_.chunks.close();
    end_destination(task_, std::move(error));
  }

  base::Runtime& rt_;
  DestinationTask task_;
  std::shared_ptr<Connector> connector_;
  // Declared after task_ because it is bound through task_.stats, and members are initialised in
  // declaration order.
  DestinationStats& stats_;
};

base::Task<Opened> DestinationRun::open() {
  Opened tcp;
  {
    auto state = std::make_shared<ConnectState>();
    Wakeup wake;
    auto pending = connector_->connect(task_.host, task_.port, completion(state, wake));
    auto step = await_step(rt_, state, std::move(pending), wake, task_.stop, now_ms() + CONNECT_LIMIT_MS);
    tcp = co_await std::move(step);
  }
  if (!task_.tls || !tcp.connection) co_return tcp;
  auto state = std::make_shared<ConnectState>();
  Wakeup wake;
  LogLine line = [label = stats_.label](std::string message, std::string_view level) {
    log_stream_line(label, std::move(message), level);
  };
  auto pending = connector_->secure(tcp.connection, task_.host, line, completion(state, wake));
  auto step = await_step(rt_, state, std::move(pending), wake, task_.stop, std::nullopt);
  Opened secured = co_await std::move(step);
  // The caller gets only `secured`, which has no connection after a failure or a stop, so the TCP
  // connection has to be closed here.
  if (!secured.connection) tcp.connection->close();
  co_return secured;
}

base::Task<bool> DestinationRun::back_off(int64_t delay_ms) {
  for (int64_t waited = 0; waited < delay_ms; waited += STOP_POLL_MS) {
    if (stopping()) co_return false;
    co_await rt_.sleep_for(std::chrono::milliseconds(std::min<int64_t>(STOP_POLL_MS, delay_ms - waited)));
  }
  // Catches a stop that came during the last slice of sleep.
  co_return !stopping();
}

base::Task<void> DestinationRun::run() {
  uint32_t attempt = 0;
  uint32_t failures = 0;
  uint32_t quick_closes = 0;
  bool ever_live = false;
  const std::string scheme = task_.tls ? "RTMPS" : "RTMP";
  for (;;) {
    const int64_t attempt_start = now_ms();
    // started_ms differs after the session if this attempt went live, which still shows once the
    // connection is gone.
    const uint64_t live_snapshot = stats_.started_ms.load();
    stats_.connect_accepted.store(false);
    log(fmt::format("{} connecting to {}:{}/{}", scheme, task_.host, task_.port, task_.app), "info");

    Result<void> result{};
    {
      auto opening = open();
      Opened opened = co_await std::move(opening);
      if (opened.stopped) break;
      if (opened.error) {
        result = std::unexpected(std::move(*opened.error));
      } else {
        PublishSession s;
        s.runtime = &rt_;
        s.registry = task_.registry;
        s.connection = opened.connection;
        s.app = task_.app;
        s.key = task_.key;
        s.tc_url = fmt::format("{}://{}:{}/{}", task_.tls ? "rtmps" : "rtmp", task_.host, task_.port, task_.app);
        s.chunks = &task_.chunks;
        s.stats = task_.stats;
        s.stop = task_.stop;
        auto session = rtmp_publish_session(std::move(s));
        result = co_await std::move(session);
      }
    }

    stats_.connected.store(false);
    const bool went_live = stats_.started_ms.load() != live_snapshot;
    const int64_t elapsed = now_ms() - attempt_start;
    const bool accepted = stats_.connect_accepted.load();
    // Quick means the server accepted the connect but the attempt ended in under 8000 ms without
    // going live: 7900 counts, 8000 does not. Other failures leave the count as it is; only going
    // live clears it. Closes 2 to 4 show the first text, from 5 on the second, and the log gets a
    // line only at 2 and 5.
    if (!result && !went_live && accepted && elapsed < QUICK_CLOSE_MS) {
      ++quick_closes;
      if (quick_closes >= 2) {
        const char* text = quick_closes < 5 ? KEEPS_CLOSING_TEXT : REFUSED_KEY_TEXT;
        set_notice(std::string(text));
        if (quick_closes == 2 || quick_closes == 5)
          log(fmt::format("ingest closed before publish-accept {} times: {}", quick_closes, text), "warn");
      }
    } else if (went_live) {
      quick_closes = 0;
      set_notice(std::nullopt);
    }
    // A stop wins over an error: both a stopped and a normally finished session end without error
    // text.
    if (stopping() || result) break;

    if (went_live) {
      note_connection_drop(stats_, task_.registry->now_ms());
      ever_live = true;
      // A stream that lasted 8 s or more starts afresh, so its drop is attempt 1 with a 2 s delay.
      // Shorter ones keep both counts, and the delay goes on growing.
      if (elapsed >= QUICK_CLOSE_MS) failures = attempt = 0;
    }
    ++attempt;
    // Until the first time live each failure counts. After that only attempts whose connect the
    // server accepted do, so a server out of reach is retried without limit.
    const bool counted = !ever_live || accepted;
    if (counted) ++failures;
    const std::string error_text = fmt_app_error(result.error());
    // Ten counted failures are allowed; the eleventh ends the task without another wait.
    if (failures > FAILURES_ALLOWED) {
      end(quick_closes >= 5 ? std::string(REFUSED_KEY_TEXT) : error_text);
      co_return;
    }
    const int64_t delay = reconnect_delay_ms(attempt);
    std::string note;
    if (counted) {
      note = fmt::format("{}/{} allowed", failures, FAILURES_ALLOWED);
    } else {
      note = "server out of reach, trying until stopped";
      if (attempt >= 2) set_notice(std::string(UNREACHABLE_TEXT));
    }
    log(fmt::format("stream dropped ({}); reconnect {} in {}ms ({})", error_text, attempt, delay, note), "warn");

    auto waiting = back_off(delay);
    if (!co_await std::move(waiting)) break;
    // What queued meanwhile is stale; the next session starts with a key frame.
    task_.chunks.discard_all();
    task_.keyframe_wait->store(false);
  }
  end(std::nullopt);
}

}  // namespace

base::Task<void> run_rtmp_destination(base::Runtime& rt, DestinationTask task, std::shared_ptr<Connector> connector) {
  // The coroutine frame owns the object, which has to outlive run() because run() works on its
  // members across every suspension.
  auto run = std::make_unique<DestinationRun>(rt, std::move(task), std::move(connector));
  auto t = run->run();
  co_await std::move(t);
}

void launch_rtmp_destination(DestinationTask task) {
  // The handle is dropped: the task ends on its own through end_destination.
  base::Runtime& rt = base::global_runtime();
  (void)rt.spawn(run_rtmp_destination(rt, std::move(task), asio_connector(rt)));
}

}  // namespace vantora::broadcast_rtmp
