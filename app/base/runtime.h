#pragma once
// Runtime: asynchronous tasks on a small pool of worker threads, a separate
// pool for blocking work, and timers driven by an injectable Clock.
//
// Tasks are C++20 coroutines returning Task<T>:
//
//   Task<int> count_down(Runtime& rt, int n) {
//     while (n > 0) { co_await rt.sleep_for(std::chrono::seconds(1)); --n; }
//     co_return 42;
//   }
//   TaskHandle<int> h = rt.spawn(count_down(rt, 3));
//   TaskResult<int> r = h.join();          // or `co_await std::move(h)` in a task
//
// - Every spawned task runs behind a panic boundary: an exception that leaves
//   it is reported to the panic hook, its awaiter gets a TaskError
//   ("... ended without a result"), and the runtime goes on serving others.
// - TaskHandle::abort() stops the task at its next suspension point (or at
//   once when it is suspended now): its frame is destroyed, so destructors of
//   its locals run, and its awaiter gets TaskEnd::Aborted.
// - Dropping a TaskHandle does not stop the task.
// - Pass what a task needs as coroutine parameters (by value), not as lambda
//   captures: a coroutine lambda's captures die with the lambda object.
// - Do not hold a base::Mutex guard across co_await (the task may resume on
//   another thread).
// - Never pass a temporary that has a destructor (a lambda with captures, a
//   string, a Task) as an argument of a call inside a co_await expression:
//   g++ 12 destroys such a temporary twice (a captured shared_ptr loses a
//   count it never had). Make the handle first, then co_await std::move(h).
//
// Asio stays out of this header; code that wants Asio's own coroutines on the
// same threads includes app/base/runtime_asio.h from its .cpp files.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/base/channel.h"
#include "app/base/clock.h"
#include "app/base/panic.h"

namespace vantora::base {

enum class TaskEnd {
  Panicked,  // an exception left the task
  Aborted,   // abort() through its handle
  Shutdown,  // the runtime stopped before the task finished
};

struct TaskError {
  TaskEnd end = TaskEnd::Panicked;
  uint64_t task_id = 0;
  std::string detail;  // the panic text, when it panicked
  // "task 7 ended without a result (panicked: <text>)", "... (aborted)",
  // "... (the runtime shut down)"
  std::string message() const;
};

template <class T>
using TaskResult = std::expected<T, TaskError>;

template <class T = void>
class Task;
template <class T = void>
class TaskHandle;
class Runtime;

namespace detail {

struct RuntimeCore;
struct TaskState;

// One suspension of a task: woken by the event it waits for, or claimed by
// abort. Whoever claims it first decides; the other does nothing.
struct WakeTicket {
  std::atomic<bool> claimed{false};
  std::coroutine_handle<> handle;
  std::shared_ptr<TaskState> task;    // null outside a spawned task
  std::shared_ptr<RuntimeCore> core;  // where to resume
  bool claim() { return !claimed.exchange(true, std::memory_order_acq_rel); }
};

}  // namespace detail

// Resumes a suspended task on the runtime's workers, once. Custom awaitables
// take one from Runtime::suspend in their await_suspend and hand it to the
// event source. A Waker whose task was aborted does nothing.
class Waker {
 public:
  Waker() = default;
  explicit Waker(std::shared_ptr<detail::WakeTicket> t) : ticket_(std::move(t)) {}
  // False when it had already been woken, or its task aborted.
  bool wake() const;
  // True once woken or claimed by an abort.
  bool is_spent() const { return !ticket_ || ticket_->claimed.load(std::memory_order_acquire); }
  explicit operator bool() const { return ticket_ != nullptr; }

 private:
  std::shared_ptr<detail::WakeTicket> ticket_;
};

namespace detail {

// What every spawned unit of work shares with its handle.
struct TaskState {
  uint64_t id = 0;
  std::shared_ptr<RuntimeCore> core;
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  bool abort_requested = false;
  std::shared_ptr<WakeTicket> pending;  // the current suspension, if any
  std::coroutine_handle<> root;         // the frame that an abort destroys
  std::vector<Waker> joiners;           // tasks awaiting the result
  std::function<void()> abort_hook;     // for units that are not our coroutines
  // Workers inside the frame right now. A frame is destroyed only when none
  // is: an abort that lands while a worker is still in the frame (in the
  // middle of suspending) is carried out by that worker once it is out.
  int runs = 0;
  bool destroy_after_run = false;

  virtual ~TaskState() = default;
  virtual void finish_without_result(TaskEnd end, std::string detail) = 0;
  // Asks for the abort; see TaskHandle::abort.
  void abort();
  bool is_finished() {
    std::lock_guard<std::mutex> l(m);
    return finished;
  }
  TaskError error(TaskEnd end, std::string detail) const { return TaskError{end, id, std::move(detail)}; }
};

template <class T>
struct TaskCell final : TaskState {
  std::optional<TaskResult<T>> result;
  std::function<void(TaskResult<T>)> on_done;  // takes the result instead of a joiner

  void finish(TaskResult<T> r) {
    std::unique_lock<std::mutex> l(m);
    if (finished) return;
    finished = true;
    root = {};
    pending.reset();
    abort_hook = nullptr;
    auto done = std::move(on_done);
    auto waiting = std::move(joiners);
    if (!done) result.emplace(std::move(r));
    l.unlock();
    cv.notify_all();
    for (auto& w : waiting) w.wake();
    if (done) {
      // The answer-once callback runs at the task's own panic boundary.
      catch_panic([&] { done(std::move(r)); });
    }
  }
  void finish_without_result(TaskEnd end, std::string detail) override {
    finish(std::unexpected(error(end, std::move(detail))));
  }
  TaskResult<T> take() {
    std::lock_guard<std::mutex> l(m);
    if (!result) return std::unexpected(error(TaskEnd::Aborted, "the result was already taken"));
    TaskResult<T> r = std::move(*result);
    result.reset();
    return r;
  }
};

// Runtime internals the templates below call.
uint64_t next_task_id();
void post(const std::shared_ptr<RuntimeCore>& core, std::function<void()> fn);
void post_blocking(const std::shared_ptr<RuntimeCore>& core, std::function<void()> fn);
// Registers a spawned task and schedules its first run (or finishes it with
// Shutdown when the runtime has stopped).
void start_task(const std::shared_ptr<RuntimeCore>& core, std::shared_ptr<TaskState> state);
bool is_shut_down(const std::shared_ptr<RuntimeCore>& core);
// True on a worker thread of that runtime (where blocking on a task could
// starve the very worker that would finish it).
bool on_worker_of(const std::shared_ptr<RuntimeCore>& core);
// Puts a unit of work in the registry that shutdown aborts.
void track_task(const std::shared_ptr<RuntimeCore>& core, const std::shared_ptr<TaskState>& state);
Waker suspend(const std::shared_ptr<RuntimeCore>& core, std::coroutine_handle<> h);
void add_timer(const std::shared_ptr<RuntimeCore>& core, int64_t deadline_ms, Waker w);

template <class T>
struct PromiseResult {
  std::variant<std::monostate, T, std::exception_ptr> value;
  template <class U>
  void return_value(U&& v) {
    value.template emplace<1>(std::forward<U>(v));
  }
  T take() {
    if (value.index() == 2) std::rethrow_exception(std::get<2>(value));
    return std::move(std::get<1>(value));
  }
};
template <>
struct PromiseResult<void> {
  std::exception_ptr error;
  void return_void() {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

// The coroutine that wraps a spawned Task: the panic boundary. It starts
// suspended (so the runtime decides where it first runs) and frees itself at
// its end.
struct RootTask {
  struct promise_type {
    RootTask get_return_object() { return RootTask{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { report_panic(std::current_exception()); }
  };
  std::coroutine_handle<promise_type> handle;
};

template <class T>
RootTask run_root(Task<T> task, std::shared_ptr<TaskCell<T>> cell);

}  // namespace detail

// ---------------------------------------------------------------------------
// Task<T>: a lazily started coroutine. Awaiting it (co_await std::move(t))
// runs it inline and gives its value or rethrows its exception.
template <class T>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::PromiseResult<T> {
    std::coroutine_handle<> continuation;
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
      struct Final {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
          auto c = h.promise().continuation;
          return c ? c : std::noop_coroutine();
        }
        void await_resume() noexcept {}
      };
      return Final{};
    }
    void unhandled_exception() {
      if constexpr (std::is_void_v<T>) {
        this->error = std::current_exception();
      } else {
        this->value.template emplace<2>(std::current_exception());
      }
    }
  };

  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  ~Task() {
    if (h_) h_.destroy();
  }

  auto operator co_await() && {
    struct Awaiter {
      std::coroutine_handle<promise_type> h;
      bool await_ready() { return !h || h.done(); }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> c) {
        h.promise().continuation = c;
        return h;
      }
      T await_resume() {
        if (!h) panic("a moved-from Task was awaited or spawned");
        return h.promise().take();
      }
    };
    return Awaiter{h_};
  }

 private:
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  std::coroutine_handle<promise_type> h_;
};

// ---------------------------------------------------------------------------
// Abort-only view of a task.
class AbortHandle {
 public:
  AbortHandle() = default;
  explicit AbortHandle(std::shared_ptr<detail::TaskState> s) : state_(std::move(s)) {}
  void abort() const {
    if (state_) state_->abort();
  }
  bool is_finished() const { return !state_ || state_->is_finished(); }
  uint64_t id() const { return state_ ? state_->id : 0; }

 private:
  std::shared_ptr<detail::TaskState> state_;
};

template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskCell<T>> cell) : cell_(std::move(cell)) {}
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&&) noexcept = default;
  TaskHandle(const TaskHandle&) = delete;
  TaskHandle& operator=(const TaskHandle&) = delete;

  // Stops the task at its next suspension point; nothing when it has ended.
  void abort() const {
    if (cell_) cell_->abort();
  }
  AbortHandle abort_handle() const { return AbortHandle(cell_); }
  bool is_finished() const { return !cell_ || cell_->is_finished(); }
  uint64_t id() const { return cell_ ? cell_->id : 0; }

  // Blocks the calling thread until the task ends. Never call it on a worker
  // of the same runtime (await the handle there instead).
  TaskResult<T> join() {
    if (!cell_) return std::unexpected(TaskError{TaskEnd::Aborted, 0, "no task"});
    if (!cell_->is_finished() && detail::on_worker_of(cell_->core))
      panic("join() on a worker of the same runtime; await the handle instead");
    {
      std::unique_lock<std::mutex> l(cell_->m);
      cell_->cv.wait(l, [&] { return cell_->finished; });
    }
    return cell_->take();
  }
  // join() with a limit in real time; nothing when the task has not ended.
  std::optional<TaskResult<T>> join_for(std::chrono::milliseconds limit) {
    if (!cell_) return TaskResult<T>(std::unexpected(TaskError{TaskEnd::Aborted, 0, "no task"}));
    {
      std::unique_lock<std::mutex> l(cell_->m);
      if (!cell_->cv.wait_for(l, limit, [&] { return cell_->finished; })) return std::nullopt;
    }
    return cell_->take();
  }

  // co_await std::move(handle) inside a task.
  auto operator co_await() && {
    struct Awaiter {
      std::shared_ptr<detail::TaskCell<T>> cell;
      bool await_ready() { return !cell || cell->is_finished(); }
      void await_suspend(std::coroutine_handle<> h) {
        // Once suspended, an abort may destroy this frame (and this awaiter)
        // at any moment: work on local copies only.
        auto c = cell;
        Waker w = detail::suspend(c->core, h);
        std::unique_lock<std::mutex> l(c->m);
        if (c->finished) {
          l.unlock();
          w.wake();  // ended in the meantime: carry on at once
          return;
        }
        c->joiners.push_back(std::move(w));
      }
      TaskResult<T> await_resume() {
        if (!cell) return std::unexpected(TaskError{TaskEnd::Aborted, 0, "no task"});
        return cell->take();
      }
    };
    return Awaiter{cell_};
  }

 private:
  std::shared_ptr<detail::TaskCell<T>> cell_;
};

// ---------------------------------------------------------------------------
// Awaitables of the runtime.

class SleepAwaiter {
 public:
  SleepAwaiter(std::shared_ptr<detail::RuntimeCore> core, int64_t deadline_ms)
      : core_(std::move(core)), deadline_ms_(deadline_ms) {}
  bool await_ready() const { return false; }  // even a zero sleep is a suspension point
  void await_suspend(std::coroutine_handle<> h) {
    // Local copies: after suspend() an abort may destroy this awaiter.
    auto core = core_;
    int64_t deadline = deadline_ms_;
    detail::add_timer(core, deadline, detail::suspend(core, h));
  }
  void await_resume() const {}

 private:
  std::shared_ptr<detail::RuntimeCore> core_;
  int64_t deadline_ms_;
};

// Ticks every period: the first tick is due at once, later ones at
// start + n * period. Ticks missed while the task was busy are skipped, so a
// stall never causes a burst.
class Interval {
 public:
  Interval(Runtime& rt, std::chrono::milliseconds period);
  SleepAwaiter tick();
  std::chrono::milliseconds period() const { return std::chrono::milliseconds(period_ms_); }

 private:
  Runtime* rt_;
  int64_t period_ms_;
  int64_t next_ms_;
};

// A one-shot or repeating timer callback; cancel() (or dropping the handle
// with cancel_on_drop) stops it.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(AbortHandle h) : h_(std::move(h)) {}
  void cancel() const { h_.abort(); }
  bool is_finished() const { return h_.is_finished(); }

 private:
  AbortHandle h_;
};

struct RuntimeOptions {
  std::string name = "runtime";  // thread names: "<name>-worker", "<name>-blocking", "<name>-timers"
  size_t workers = 2;
  size_t max_blocking_threads = 64;  // the blocking pool grows up to this many
  std::shared_ptr<Clock> clock;      // null: the system clock
  // shutdown() waits this long (real time) for blocking work that is still
  // running, then leaves it to finish on its own.
  std::chrono::milliseconds blocking_shutdown_limit{5000};
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  template <class T>
  TaskHandle<T> spawn(Task<T> task) {
    auto cell = std::make_shared<detail::TaskCell<T>>();
    launch(std::move(task), cell);
    return TaskHandle<T>(std::move(cell));
  }
  // Runs the task and hands its result (value or TaskError) to done exactly
  // once, whatever happens to the task: for bodies that must answer once.
  template <class T>
  AbortHandle spawn_with(Task<T> task, std::function<void(TaskResult<T>)> done) {
    auto cell = std::make_shared<detail::TaskCell<T>>();
    cell->on_done = std::move(done);
    launch(std::move(task), cell);
    return AbortHandle(std::move(cell));
  }

  // Runs fn on the blocking pool. An abort before it starts skips it; a
  // running fn cannot be stopped (its result is then dropped).
  template <class F, class R = std::invoke_result_t<F&>>
  TaskHandle<R> spawn_blocking(F fn) {
    auto cell = std::make_shared<detail::TaskCell<R>>();
    cell->core = core_;
    cell->id = detail::next_task_id();
    std::weak_ptr<detail::TaskCell<R>> weak = cell;
    cell->abort_hook = [weak] {
      if (auto c = weak.lock()) c->finish_without_result(TaskEnd::Aborted, "");
    };
    detail::post_blocking(core_, [cell, fn = std::move(fn)]() mutable {
      if (cell->is_finished()) return;
      if (detail::is_shut_down(cell->core)) {
        cell->finish_without_result(TaskEnd::Shutdown, "");
        return;
      }
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          cell->finish({});
        } else {
          cell->finish(fn());
        }
      } catch (...) {
        auto e = std::current_exception();
        report_panic(e);
        cell->finish_without_result(TaskEnd::Panicked, panic_message(e));
      }
    });
    return TaskHandle<R>(std::move(cell));
  }

  // Suspends the calling task for d (in the runtime's clock).
  SleepAwaiter sleep_for(std::chrono::milliseconds d);
  SleepAwaiter sleep_until(int64_t monotonic_ms);
  // A suspension point that lets other tasks run.
  SleepAwaiter yield() { return sleep_until(0); }
  Interval interval(std::chrono::milliseconds period) { return Interval(*this, period); }

  // The next item of the channel without blocking a worker: nothing once the
  // channel is closed and drained. The channel must outlive the wait. An
  // aborted wait takes no item (it stays for the next consumer).
  template <class T>
  Task<std::optional<T>> recv(Channel<T>& ch);
  // The slot's value (taken out) once there is one; nothing once stopped.
  template <class T>
  Task<std::optional<T>> take(Slot<T>& slot);

  // fn once after d, or every period (first call after one period), on a
  // worker, behind a panic boundary (a panicking fn stops its timer).
  TimerHandle call_after(std::chrono::milliseconds d, std::function<void()> fn);
  TimerHandle call_every(std::chrono::milliseconds period, std::function<void()> fn);

  // Runs fn on a worker behind a panic boundary.
  void post(std::function<void()> fn);

  // For custom awaitables: call in await_suspend with the handle; wake the
  // answer when the event happens. From the moment it returns, an abort may
  // destroy the suspended frame (the awaiter with it), so copy what
  // await_suspend needs into locals before calling it.
  Waker suspend(std::coroutine_handle<> h) { return detail::suspend(core_, h); }

  const Clock& clock() const { return *clock_; }
  std::shared_ptr<Clock> clock_ptr() const { return clock_; }

  // Tests in virtual time: blocks (without polling) until at least n timers
  // are waiting for a time still to come, so advancing a ManualClock
  // afterwards is sure to be seen by them.
  void wait_for_timers(size_t n);
  size_t pending_timers() const;
  size_t live_tasks() const;

  // Aborts every task, skips blocking work not yet started, waits for the
  // threads (blocking work at most blocking_shutdown_limit). Spawns after
  // this end at once with TaskEnd::Shutdown. Call it from outside the
  // runtime's own threads.
  void shutdown();

  // The Asio io_context behind the workers (see runtime_asio.h).
  void* native_handle() const;

  // For adapters of other kinds of coroutine (runtime_asio.h): a result cell
  // that shutdown() will abort like any task's.
  template <class T>
  std::shared_ptr<detail::TaskCell<T>> new_task_cell() {
    auto cell = std::make_shared<detail::TaskCell<T>>();
    cell->core = core_;
    cell->id = detail::next_task_id();
    detail::track_task(core_, cell);
    return cell;
  }

 private:
  template <class T>
  void launch(Task<T> task, std::shared_ptr<detail::TaskCell<T>> cell) {
    cell->core = core_;
    cell->id = detail::next_task_id();
    detail::RootTask root = detail::run_root(std::move(task), cell);
    cell->root = root.handle;
    detail::start_task(core_, cell);
  }

  std::shared_ptr<Clock> clock_;
  std::shared_ptr<detail::RuntimeCore> core_;
};

// The process-wide runtime ("runtime-worker" threads, the system clock),
// created on first use and never destroyed, so tasks may run until the
// process ends; the shut-down sequence may call shutdown() on it. Tests make
// runtimes of their own.
Runtime& global_runtime();

// ---------------------------------------------------------------------------

namespace detail {

// Suspends until the source (a Channel or a Slot) calls back through
// when_ready.
template <class Source>
struct ReadyAwaiter {
  Runtime* rt;
  Source* source;
  bool await_ready() { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    Source* s = source;  // copies: an abort may destroy this awaiter
    Waker w = rt->suspend(h);
    s->when_ready([w] { w.wake(); });
  }
  void await_resume() {}
};

}  // namespace detail

template <class T>
Task<std::optional<T>> Runtime::recv(Channel<T>& ch) {
  for (;;) {
    if (auto v = ch.try_recv()) co_return v;
    if (ch.is_closed()) co_return ch.try_recv();
    // Another consumer may take the item first; then wait again.
    co_await detail::ReadyAwaiter<Channel<T>>{this, &ch};
  }
}

template <class T>
Task<std::optional<T>> Runtime::take(Slot<T>& slot) {
  for (;;) {
    if (auto v = slot.try_take()) co_return v;
    if (slot.is_stopped()) co_return std::nullopt;
    co_await detail::ReadyAwaiter<Slot<T>>{this, &slot};
  }
}

namespace detail {

template <class T>
RootTask run_root(Task<T> task, std::shared_ptr<TaskCell<T>> cell) {
  std::exception_ptr panic;
  std::optional<TaskResult<T>> result;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      result.emplace();
    } else {
      result.emplace(co_await std::move(task));
    }
  } catch (...) {
    panic = std::current_exception();
  }
  if (panic) {
    report_panic(panic);
    cell->finish_without_result(TaskEnd::Panicked, panic_message(panic));
  } else {
    cell->finish(std::move(*result));
  }
}

}  // namespace detail

}  // namespace vantora::base
