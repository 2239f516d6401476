#include "app/base/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <deque>
#include <map>
#include <thread>
#include <unordered_map>

#include "app/base/thread.h"

namespace vantora::base {

std::string TaskError::message() const {
  std::string why;
  switch (end) {
    case TaskEnd::Panicked: why = detail.empty() ? "panicked" : "panicked: " + detail; break;
    case TaskEnd::Aborted: why = "aborted"; break;
    case TaskEnd::Shutdown: why = "the runtime shut down"; break;
  }
  return "task " + std::to_string(task_id) + " ended without a result (" + why + ")";
}

namespace detail {

struct RuntimeCore {
  std::string name;
  std::shared_ptr<Clock> clock;
  std::atomic<bool> shut{false};

  boost::asio::io_context ioc;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::vector<JoinHandle> workers;

  // The blocking pool grows while every thread is busy, up to max_blocking.
  std::mutex bm;
  std::condition_variable bcv;
  std::condition_variable b_idle_cv;
  std::deque<std::function<void()>> bq;
  size_t b_threads = 0;
  size_t b_idle = 0;
  size_t b_running = 0;  // threads still inside their loop
  size_t max_blocking = 64;
  bool b_stop = false;
  std::chrono::milliseconds blocking_shutdown_limit{5000};

  // Timers: deadline (monotonic ms) -> waker, served by one thread.
  mutable std::mutex tm;
  std::condition_variable tcv;
  std::condition_variable t_count_cv;
  std::multimap<int64_t, Waker> timers;
  bool t_stop = false;
  JoinHandle timer_thread;
  uint64_t jump_listener = 0;

  std::mutex lm;
  std::unordered_map<uint64_t, std::weak_ptr<TaskState>> live;
};

namespace {

thread_local std::shared_ptr<TaskState> t_current;
thread_local const RuntimeCore* t_worker_of = nullptr;

struct CurrentTask {
  std::shared_ptr<TaskState> saved;
  explicit CurrentTask(std::shared_ptr<TaskState> st) : saved(std::exchange(t_current, std::move(st))) {}
  ~CurrentTask() { t_current = std::move(saved); }
};

void raw_post(RuntimeCore& core, std::function<void()> fn) {
  boost::asio::post(core.ioc, [fn = std::move(fn)]() { catch_panic(fn); });
}

// Destroys the frame of a suspended task and answers its awaiters.
void destroy_task(const std::shared_ptr<TaskState>& st) {
  std::coroutine_handle<> h;
  {
    std::lock_guard<std::mutex> l(st->m);
    h = std::exchange(st->root, {});
    st->pending.reset();
  }
  if (h) h.destroy();
  bool shut = st->core && st->core->shut.load();
  st->finish_without_result(shut ? TaskEnd::Shutdown : TaskEnd::Aborted, "");
}

// Destroys the frame now when no worker is in it, else leaves it to the
// last worker to come out (a frame still running its await_suspend must not
// be freed under it).
void destroy_when_out(const std::shared_ptr<TaskState>& st) {
  {
    std::lock_guard<std::mutex> l(st->m);
    if (st->runs > 0) {
      st->destroy_after_run = true;
      return;
    }
  }
  destroy_task(st);
}

void resume_ticket(const std::shared_ptr<WakeTicket>& t) {
  if (!t->task) {
    t->handle.resume();
    return;
  }
  const auto& st = t->task;
  bool aborted;
  {
    std::lock_guard<std::mutex> l(st->m);
    if (st->pending == t) st->pending.reset();
    aborted = st->abort_requested;
    if (!aborted) ++st->runs;
  }
  if (aborted) {
    destroy_when_out(st);
    return;
  }
  {
    CurrentTask scope(st);
    t->handle.resume();
  }
  bool destroy;
  {
    std::lock_guard<std::mutex> l(st->m);
    destroy = --st->runs == 0 && std::exchange(st->destroy_after_run, false);
  }
  if (destroy) destroy_task(st);
}

void timer_loop(RuntimeCore* core) {
  std::unique_lock<std::mutex> l(core->tm);
  while (!core->t_stop) {
    if (core->timers.empty()) {
      core->tcv.wait(l);
      continue;
    }
    int64_t now = core->clock->monotonic_ms();
    auto first = core->timers.begin();
    if (first->first <= now) {
      std::vector<Waker> due;
      auto end = core->timers.upper_bound(now);
      for (auto it = core->timers.begin(); it != end; ++it) due.push_back(std::move(it->second));
      core->timers.erase(core->timers.begin(), end);
      l.unlock();
      for (auto& w : due) w.wake();
      l.lock();
      continue;
    }
    if (core->clock->is_virtual()) {
      core->tcv.wait(l);  // the clock's jump listener wakes us
    } else {
      core->tcv.wait_for(l, std::chrono::milliseconds(first->first - now));
    }
  }
}

void blocking_loop(std::shared_ptr<RuntimeCore> core) {
  std::unique_lock<std::mutex> l(core->bm);
  for (;;) {
    ++core->b_idle;
    core->bcv.wait(l, [&] { return !core->bq.empty() || core->b_stop; });
    --core->b_idle;
    if (core->bq.empty()) break;  // stopping and drained
    auto job = std::move(core->bq.front());
    core->bq.pop_front();
    l.unlock();
    catch_panic(job);
    l.lock();
  }
  --core->b_running;
  core->b_idle_cv.notify_all();
}

}  // namespace

uint64_t next_task_id() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

void post(const std::shared_ptr<RuntimeCore>& core, std::function<void()> fn) {
  if (!core || core->ioc.stopped()) return;
  raw_post(*core, std::move(fn));
}

void post_blocking(const std::shared_ptr<RuntimeCore>& core, std::function<void()> fn) {
  std::unique_lock<std::mutex> l(core->bm);
  if (core->b_stop) {
    // Run it here so its task still gets an answer (it sees the shutdown).
    l.unlock();
    catch_panic(fn);
    return;
  }
  core->bq.push_back(std::move(fn));
  if (core->b_idle < core->bq.size() && core->b_threads < core->max_blocking) {
    ++core->b_threads;
    ++core->b_running;
    auto t = spawn_named_thread(core->name + "-blocking", [core] { blocking_loop(core); });
    if (t) {
      t->detach();  // shutdown waits for b_running instead
    } else {
      --core->b_threads;
      --core->b_running;
    }
  }
  l.unlock();
  core->bcv.notify_one();
}

bool is_shut_down(const std::shared_ptr<RuntimeCore>& core) { return !core || core->shut.load(); }

bool on_worker_of(const std::shared_ptr<RuntimeCore>& core) { return core && t_worker_of == core.get(); }

void track_task(const std::shared_ptr<RuntimeCore>& core, const std::shared_ptr<TaskState>& state) {
  std::lock_guard<std::mutex> l(core->lm);
  // Forget ended tasks now and then so the registry stays small.
  if (core->live.size() > 256) {
    for (auto it = core->live.begin(); it != core->live.end();) {
      auto st = it->second.lock();
      it = (!st || st->is_finished()) ? core->live.erase(it) : std::next(it);
    }
  }
  core->live.emplace(state->id, state);
}

void start_task(const std::shared_ptr<RuntimeCore>& core, std::shared_ptr<TaskState> state) {
  if (core->shut.load()) {
    destroy_task(state);
    return;
  }
  track_task(core, state);
  auto t = std::make_shared<WakeTicket>();
  {
    std::lock_guard<std::mutex> l(state->m);
    t->handle = state->root;
    t->task = state;
    t->core = core;
    state->pending = t;
  }
  Waker(t).wake();
}

Waker suspend(const std::shared_ptr<RuntimeCore>& core, std::coroutine_handle<> h) {
  auto t = std::make_shared<WakeTicket>();
  t->handle = h;
  t->core = core;
  t->task = t_current;
  if (t->task) {
    std::unique_lock<std::mutex> l(t->task->m);
    if (t->task->abort_requested) {
      // Aborted while running: it stops here, at its suspension point.
      // The frame is still running its await_suspend on this thread: the
      // worker that resumed it destroys it once it is out.
      t->claimed = true;
      const bool inside = t->task->runs > 0;
      if (inside) t->task->destroy_after_run = true;
      l.unlock();
      if (!inside) post(core, [st = t->task] { destroy_when_out(st); });
      return Waker(t);
    }
    t->task->pending = t;
  }
  return Waker(t);
}

void add_timer(const std::shared_ptr<RuntimeCore>& core, int64_t deadline_ms, Waker w) {
  if (deadline_ms <= core->clock->monotonic_ms()) {
    w.wake();
    return;
  }
  {
    std::lock_guard<std::mutex> l(core->tm);
    if (core->t_stop) return;
    core->timers.emplace(deadline_ms, std::move(w));
  }
  core->tcv.notify_one();
  core->t_count_cv.notify_all();
}

void TaskState::abort() {
  std::function<void()> hook;
  std::shared_ptr<WakeTicket> t;
  {
    std::lock_guard<std::mutex> l(m);
    if (finished) return;
    abort_requested = true;
    hook = abort_hook;
    t = pending;
  }
  if (hook) {
    hook();
    return;
  }
  // Suspended now: stop it here. Running: it stops at its next suspension.
  if (t && t->claim()) post(core, [st = t->task] { destroy_when_out(st); });
}

}  // namespace detail

bool Waker::wake() const {
  if (!ticket_ || !ticket_->claim()) return false;
  auto t = ticket_;
  if (!t->core || t->core->ioc.stopped()) return false;
  detail::raw_post(*t->core, [t] { detail::resume_ticket(t); });
  return true;
}

// ---------------------------------------------------------------------------

Interval::Interval(Runtime& rt, std::chrono::milliseconds period)
    : rt_(&rt), period_ms_(std::max<int64_t>(1, period.count())), next_ms_(rt.clock().monotonic_ms()) {}

SleepAwaiter Interval::tick() {
  int64_t now = rt_->clock().monotonic_ms();
  int64_t due = next_ms_;
  if (due < now) {
    // Skip the ticks that were missed, keeping the phase: the next one is
    // the first slot at or after now.
    due += (now - due + period_ms_ - 1) / period_ms_ * period_ms_;
  }
  next_ms_ = due + period_ms_;
  return rt_->sleep_until(due);
}

namespace {

Task<void> after_task(Runtime* rt, std::chrono::milliseconds d, std::function<void()> fn) {
  co_await rt->sleep_for(d);
  fn();
}

Task<void> every_task(Runtime* rt, std::chrono::milliseconds period, std::function<void()> fn) {
  Interval iv(*rt, period);
  co_await iv.tick();  // the first tick is due at once
  for (;;) {
    co_await iv.tick();
    fn();
  }
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : clock_(options.clock ? options.clock : system_clock()), core_(std::make_shared<detail::RuntimeCore>()) {
  core_->name = options.name;
  core_->clock = clock_;
  core_->max_blocking = std::max<size_t>(1, options.max_blocking_threads);
  core_->blocking_shutdown_limit = options.blocking_shutdown_limit;
  core_->guard.emplace(core_->ioc.get_executor());
  size_t n = std::max<size_t>(1, options.workers);
  for (size_t i = 0; i < n; ++i) {
    auto t = spawn_named_thread(options.name + "-worker", [core = core_.get()] {
      detail::t_worker_of = core;
      core->ioc.run();
    });
    if (t) core_->workers.push_back(std::move(*t));
  }
  if (core_->workers.empty()) panic("the runtime could not start a worker thread");
  auto* core = core_.get();
  auto timer = spawn_named_thread(options.name + "-timers", [core] { detail::timer_loop(core); });
  if (!timer) panic("the runtime could not start its timer thread");
  core_->timer_thread = std::move(*timer);
  core_->jump_listener = clock_->add_jump_listener([core] {
    std::lock_guard<std::mutex> l(core->tm);
    core->tcv.notify_all();
  });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  auto& core = *core_;
  if (core.shut.exchange(true)) return;

  // 1. Every task stops at its suspension point.
  std::vector<std::shared_ptr<detail::TaskState>> live;
  {
    std::lock_guard<std::mutex> l(core.lm);
    for (auto& [id, weak] : core.live) {
      if (auto st = weak.lock()) live.push_back(std::move(st));
    }
    core.live.clear();
  }
  for (auto& st : live) st->abort();
  live.clear();

  // 2. No more timers.
  clock_->remove_jump_listener(core.jump_listener);
  std::multimap<int64_t, Waker> dropped;
  {
    std::lock_guard<std::mutex> l(core.tm);
    core.t_stop = true;
    dropped.swap(core.timers);
  }
  core.tcv.notify_all();
  core.t_count_cv.notify_all();
  core.timer_thread.join();
  dropped.clear();

  // 3. The workers finish what is queued (the destruction of the aborted
  //    frames among it) and end.
  core.guard.reset();
  for (auto& w : core.workers) w.join();
  core.workers.clear();

  // 4. Blocking work not started yet answers Shutdown; running work is
  //    waited for, within the limit (a hung device call must not keep the
  //    program from ending; its thread keeps the core alive).
  {
    std::unique_lock<std::mutex> l(core.bm);
    core.b_stop = true;
    core.bcv.notify_all();
    core.b_idle_cv.wait_for(l, core.blocking_shutdown_limit, [&] { return core.b_running == 0; });
  }
}

SleepAwaiter Runtime::sleep_for(std::chrono::milliseconds d) {
  return SleepAwaiter(core_, clock_->monotonic_ms() + std::max<int64_t>(0, d.count()));
}

SleepAwaiter Runtime::sleep_until(int64_t monotonic_ms) { return SleepAwaiter(core_, monotonic_ms); }

TimerHandle Runtime::call_after(std::chrono::milliseconds d, std::function<void()> fn) {
  auto h = spawn(after_task(this, d, std::move(fn)));
  return TimerHandle(h.abort_handle());
}

TimerHandle Runtime::call_every(std::chrono::milliseconds period, std::function<void()> fn) {
  auto h = spawn(every_task(this, period, std::move(fn)));
  return TimerHandle(h.abort_handle());
}

void Runtime::post(std::function<void()> fn) { detail::post(core_, std::move(fn)); }

namespace {
// Timers still to fire whose task is still waiting for them. Caller holds tm.
size_t waiting_timers(const detail::RuntimeCore& core) {
  int64_t now = core.clock->monotonic_ms();
  size_t n = 0;
  for (auto it = core.timers.upper_bound(now); it != core.timers.end(); ++it) {
    if (!it->second.is_spent()) ++n;
  }
  return n;
}
}  // namespace

void Runtime::wait_for_timers(size_t n) {
  std::unique_lock<std::mutex> l(core_->tm);
  core_->t_count_cv.wait(l, [&] { return waiting_timers(*core_) >= n || core_->t_stop; });
}

size_t Runtime::pending_timers() const {
  std::lock_guard<std::mutex> l(core_->tm);
  return waiting_timers(*core_);
}

size_t Runtime::live_tasks() const {
  std::lock_guard<std::mutex> l(core_->lm);
  size_t n = 0;
  for (auto& [id, weak] : core_->live) {
    auto st = weak.lock();
    if (st && !st->is_finished()) ++n;
  }
  return n;
}

void* Runtime::native_handle() const { return &core_->ioc; }

Runtime& global_runtime() {
  // Leaked on purpose: destroying it at exit would race with threads that
  // still post work while statics are torn down.
  static Runtime* rt = [] {
    RuntimeOptions o;
    o.name = "runtime";
    o.workers = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 2, 4);
    return new Runtime(std::move(o));
  }();
  return *rt;
}

}  // namespace vantora::base
