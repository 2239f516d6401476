/*
 * Exercises spawned tasks, the blocking pool, timers, channel waits and shutdown of a Runtime,
 * mostly on a ManualClock, so that time moves only when a test advances it. Tests order themselves
 * against the worker threads with channels: a body sends when it has reached a point, and the test
 * then aborts, advances or shuts down. wait_for_timers(n) comes before an advance, since a sleep
 * registered after it would count from the later time and miss it. Outcomes are read through
 * join() as a value or a TaskError, while DropFlag and the stage counters show how far the
 * coroutine frame itself got.
 */
#include "app/base/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/base/channel.h"
#include "app/base/mutex.h"

namespace vantora::base {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Keeps panic reports of the tests out of standard error and lets a test
// look at them.
class PanicCapture {
 public:
  // Tests declare this ahead of their Runtime, so the runtime is destroyed first, while the hook
  // is still in place.
  PanicCapture() {
    set_panic_hook([this](const PanicInfo& info) {
      (*seen_.lock())->push_back(info);
      // Sent after the push, so once wait_for_one() returns, seen() already holds the report.
      reported_.send(1);
    });
  }
  // The hook points at this object and has to go before the members it writes to.
  ~PanicCapture() { set_panic_hook(nullptr); }
  // The first * unwraps the lock result and the second the guard. The vector is copied while the
  // temporary guard still holds the lock, so the caller gets a snapshot that later reports cannot
  // change.
  std::vector<PanicInfo> seen() { return **seen_.lock(); }
  void wait_for_one() { reported_.recv(); }

 private:
  Mutex<std::vector<PanicInfo>> seen_{"panics"};
  Channel<int> reported_;
};

struct Fixture {
  // Stays ahead of rt, whose initializer reads it: members are initialized in declaration order,
  // so swapped, rt would be given a shared_ptr not yet constructed.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0);
  Runtime rt{RuntimeOptions{"rt", 2, 4, clock}};
};

// Sets a flag when destroyed: shows that a stopped task's locals were cleaned up.
struct DropFlag {
  std::shared_ptr<std::atomic<bool>> flag;
  explicit DropFlag(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
  // Moved into the frame: only the frame's copy raises the flag.
  DropFlag(DropFlag&& other) noexcept : flag(std::move(other.flag)) {}
  // A moved-from shared_ptr is null, which is how the temporaries passed along on the way into the
  // frame stay silent.
  ~DropFlag() {
    if (flag) *flag = true;
  }
};

Task<int> add_later(Runtime& rt, int a, int b) {
  co_await rt.sleep_for(milliseconds(5));
  co_return a + b;
}

Task<int> sum_of_children(Runtime& rt) {
  int x = co_await add_later(rt, 1, 2);          // a nested task, run inline
  auto other = rt.spawn(add_later(rt, 10, 20));  // a task of its own
  auto y = co_await std::move(other);
  // 3 + 30 = 33 when both children answer. A child without a result would give 3 - 1000 = -997,
  // which no mix of the real addends produces.
  co_return x + (y ? *y : -1000);
}

TEST(RuntimeTest, TasksAnswerTheirValueDirectlyAndThroughOtherTasks) {
  Fixture f;
  auto h = f.rt.spawn(sum_of_children(f.rt));
  // Two sleeps of 5 ms in virtual time, one after the other.
  f.rt.wait_for_timers(1);
  f.clock->advance_ms(5);
  // The second sleep is registered only after the first has ended and the child has been spawned,
  // so it is due at 10 ms. Without this wait the next advance could come before that timer exists,
  // and the join below would hang.
  f.rt.wait_for_timers(1);
  f.clock->advance_ms(5);
  auto r = h.join();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, 33);
  EXPECT_TRUE(h.is_finished());
}

Task<void> sleeper(Runtime& rt, std::shared_ptr<std::atomic<int>> stage, DropFlag /*dropped with the frame*/,
                   std::shared_ptr<Channel<int>> ready) {
  *stage = 1;
  // Sent before the sleep is registered, so a test that needs the timer to be there must call
  // wait_for_timers as well.
  ready->send(1);
  co_await rt.sleep_for(seconds(60));
  *stage = 2;  // never reached once aborted
}

TEST(RuntimeTest, AbortStopsASuspendedTaskAndDropsItsLocals) {
  Fixture f;
  auto stage = std::make_shared<std::atomic<int>>(0);
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  auto ready = std::make_shared<Channel<int>>();
  auto h = f.rt.spawn(sleeper(f.rt, stage, DropFlag{dropped}, ready));
  ready->recv();
  f.rt.wait_for_timers(1);
  h.abort();
  auto r = h.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().end, TaskEnd::Aborted);
  // Read with no further wait: the frame has to be destroyed before join() answers.
  EXPECT_TRUE(dropped->load());
  // Time passing later does not bring it back.
  f.clock->advance_ms(120'000);
  // The sleep was due at 60 s, well inside the 120 s advance, so a task brought back to life would
  // have moved on to stage 2.
  EXPECT_EQ(stage->load(), 1);
  h.abort();  // a second abort of an ended task is harmless
}

Task<void> busy_then_sleep(Runtime& rt, std::shared_ptr<Channel<int>> started, std::shared_ptr<Channel<int>> go,
                           std::shared_ptr<std::atomic<int>> stage) {
  // From here the body blocks its worker thread instead of suspending, so an abort that arrives
  // now meets a running task. The yield is the first point at which it can take effect.
  started->send(1);
  go->recv();  // "work" that runs while the abort arrives
  *stage = 1;
  co_await rt.yield();
  *stage = 2;
}

TEST(RuntimeTest, AbortOfARunningTaskTakesEffectAtItsNextSuspensionPoint) {
  Fixture f;
  auto started = std::make_shared<Channel<int>>();
  auto go = std::make_shared<Channel<int>>();
  auto stage = std::make_shared<std::atomic<int>>(0);
  auto h = f.rt.spawn(busy_then_sleep(f.rt, started, go, stage));
  started->recv();
  h.abort();
  // The worker is still blocked in go->recv(), so the abort is only a request at this point.
  EXPECT_FALSE(h.is_finished());
  go->send(1);
  auto r = h.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().end, TaskEnd::Aborted);
  // 1 rather than 0 or 2: the running stretch was completed up to the yield, and the body was not
  // resumed after it.
  EXPECT_EQ(stage->load(), 1);
}

// Stays inside await_suspend, after it has taken its waker, until told to
// go on; then notes whether the frame was already torn down under it.
struct HoldInSuspend {
  Runtime* rt;
  std::shared_ptr<Channel<int>> entered, go;
  std::shared_ptr<std::atomic<bool>> dropped, dropped_while_inside;
  bool await_ready() const { return false; }
  // The coroutine counts as suspended as soon as this is entered, so once another thread can reach
  // the task, it could resume or destroy the frame while this call is still on the stack.
  void await_suspend(std::coroutine_handle<> h) {
    // Local copies: this awaiter lives in the frame.
    auto entered_now = entered;
    auto go_on = go;
    auto was_dropped = dropped;
    auto seen = dropped_while_inside;
    Waker w = rt->suspend(h);
    entered_now->send(1);
    // Keeps this worker inside the call until the test has let the queued abort run. The flag is
    // then read through the local pointers, which stay valid even if the frame is gone.
    go_on->recv();
    *seen = was_dropped->load();
  }
  void await_resume() const {}
};

Task<void> held_in_suspend(HoldInSuspend a, DropFlag /*dropped with the frame*/) { co_await a; }

TEST(RuntimeTest, AnAbortWhileATaskIsStillSuspendingDestroysItOnlyOnceItIsOut) {
  Fixture f;
  auto entered = std::make_shared<Channel<int>>();
  auto go = std::make_shared<Channel<int>>();
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  auto inside = std::make_shared<std::atomic<bool>>(false);
  auto h = f.rt.spawn(held_in_suspend(HoldInSuspend{&f.rt, entered, go, dropped, inside}, DropFlag{dropped}));
  entered->recv();
  h.abort();
  // One worker is held in the frame; the other serves the queue in order,
  // so whatever the abort queued has run once this has.
  Channel<int> served;
  f.rt.post([&] { served.send(1); });
  served.recv();
  go->send(1);
  auto r = h.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().end, TaskEnd::Aborted);
  // False means the frame was still alive when the worker was released. The flag checked next
  // shows that it was destroyed afterwards and not leaked.
  EXPECT_FALSE(inside->load()) << "the frame was destroyed while a worker was still in it";
  EXPECT_TRUE(dropped->load());
}

TEST(RuntimeTest, AbortBeforeTheFirstRunMeansTheBodyNeverRuns) {
  // One worker, kept busy, so the second task cannot have started.
  auto clock = std::make_shared<ManualClock>();
  Runtime rt(RuntimeOptions{"one", 1, 1, clock});
  auto started = std::make_shared<Channel<int>>();
  auto go = std::make_shared<Channel<int>>();
  auto stage = std::make_shared<std::atomic<int>>(0);
  auto blocker = rt.spawn(busy_then_sleep(rt, started, go, stage));
  started->recv();
  auto second_stage = std::make_shared<std::atomic<int>>(0);
  // Shares go with the blocker, but only one item is ever sent there and the blocker takes it. Its
  // own started channel is read by no one; the stage counter alone tells whether the body ran.
  auto second = rt.spawn(busy_then_sleep(rt, std::make_shared<Channel<int>>(), go, second_stage));
  second.abort();
  go->send(1);
  // The abort of the queued task must not touch its neighbour, which runs past its yield to a
  // normal end.
  EXPECT_TRUE(blocker.join().has_value());
  auto r = second.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().end, TaskEnd::Aborted);
  EXPECT_EQ(second_stage->load(), 0);
}

Task<int> explode(Runtime& rt) {
  // Suspends first, so the exception escapes from a resumed body and not from the task's first
  // run.
  co_await rt.yield();
  throw std::runtime_error("verse table missing");
}

Task<std::string> await_exploding(Runtime& rt) {
  auto exploding = rt.spawn(explode(rt));
  // Awaiting the handle yields a result object and does not rethrow the child's exception, so this
  // task itself ends normally, with the error's text as its value.
  auto r = co_await std::move(exploding);
  co_return r ? std::string("value") : r.error().message();
}

TEST(RuntimeTest, PanickingTaskEndsWithoutAResultAndTheRuntimeKeepsServing) {
  PanicCapture panics;
  auto clock = std::make_shared<ManualClock>();
  Runtime rt(RuntimeOptions{"lonely", 1, 1, clock});  // one worker: it must survive
  auto h = rt.spawn(explode(rt));
  auto r = h.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().end, TaskEnd::Panicked);
  EXPECT_EQ(r.error().detail, "verse table missing");
  EXPECT_NE(r.error().message().find("ended without a result"), std::string::npos);

  auto awaiting = rt.spawn(await_exploding(rt));
  auto text = awaiting.join();
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("ended without a result (panicked: verse table missing)"), std::string::npos) << *text;

  auto after = rt.spawn(add_later(rt, 2, 3));
  rt.wait_for_timers(1);
  clock->advance_ms(5);
  EXPECT_EQ(after.join().value(), 5);

  auto seen = panics.seen();
  // One report for each explode() that ran. await_exploding was handed a failed result and did not
  // panic itself, so it adds none.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, "verse table missing");
  EXPECT_EQ(seen[0].thread_name, "lonely-worker");
}

Task<void> panic_under_lock(Runtime& rt, Mutex<int>* m) {
  co_await rt.yield();
  // Still held when panic() unwinds the frame, so the guard is released by an exception and not by
  // a normal return; that is what has to poison the mutex.
  auto g = m->lock();
  **g = 5;
  panic("display state broken");
}

TEST(RuntimeTest, PanicInATaskPoisonsTheLockItHeld) {
  PanicCapture panics;
  Fixture f;
  Mutex<int> display("display", 0);
  Mutex<int> other("scripture engine", 0);
  // The task keeps a raw pointer to display, which is declared after f and so is destroyed before
  // the runtime. Joining here makes sure the task is done with it.
  EXPECT_EQ(f.rt.spawn(panic_under_lock(f.rt, &display)).join().error().end, TaskEnd::Panicked);
  auto again = display.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "display lock poisoned");
  EXPECT_TRUE(other.lock().has_value());
  auto seen = panics.seen();
  // Finding the lock poisoned gave an error value to the caller; it did not count as a second
  // panic.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "display state broken");
  EXPECT_NE(seen[0].location.find("runtime_test.cpp"), std::string::npos) << seen[0].location;
}

TEST(RuntimeTest, SpawningAMovedFromTaskIsAPanicNotACrash) {
  PanicCapture panics;
  Fixture f;
  auto t = add_later(f.rt, 1, 1);
  auto moved = std::move(t);
  // What is spawned here no longer owns a coroutine. The mistake has to come back through the
  // handle as a failed result, not as an exception from spawn().
  auto r = f.rt.spawn(std::move(t)).join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().detail, "a moved-from Task was awaited or spawned");
}

TEST(RuntimeTest, SpawnWithAnswersExactlyOnceWhateverHappens) {
  PanicCapture panics;
  Fixture f;
  struct Answers {
    Mutex<std::vector<std::string>> list{"answers"};
    Channel<int> done;
  };
  // Shared, because each spawn_with call is given a copy of record that may still be held by the
  // runtime when it answers.
  auto answers = std::make_shared<Answers>();
  auto record = [answers](TaskResult<int> r) {
    (*answers->list.lock())->push_back(r ? std::to_string(*r) : r.error().message());
    // The guard of the statement above is already released here, so whoever receives this item
    // finds the answer in the list and the lock free.
    answers->done.send(1);
  };
  f.rt.spawn_with<int>(add_later(f.rt, 1, 1), record);
  f.rt.spawn_with<int>(explode(f.rt), record);
  auto aborted = f.rt.spawn_with<int>(add_later(f.rt, 5, 5), record);
  // Two timers, for the two add_later tasks; explode() only yields. With both sleeping and the
  // clock standing still, neither can have answered with a value before the abort.
  f.rt.wait_for_timers(2);
  aborted.abort();
  // Until the clock advances only the panic and the abort can answer. They may come in either
  // order, so the list is checked by counting texts and not by position.
  answers->done.recv();  // the panic
  answers->done.recv();  // the abort
  f.clock->advance_ms(5);
  answers->done.recv();
  EXPECT_FALSE(answers->done.try_recv().has_value());
  auto list = **answers->list.lock();
  ASSERT_EQ(list.size(), 3u);
  // The 1 + 1 task. The aborted one would have added "10", and with three entries all accounted
  // for there is no room for it.
  EXPECT_EQ(std::count(list.begin(), list.end(), "2"), 1);
  EXPECT_EQ(std::count_if(list.begin(), list.end(),
                          [](const std::string& s) { return s.find("(panicked: verse table missing)") != std::string::npos; }),
            1);
  EXPECT_EQ(std::count_if(list.begin(), list.end(),
                          [](const std::string& s) { return s.find("(aborted)") != std::string::npos; }),
            1);
}

// ---------------------------------------------------------------------------
// Blocking pool

TEST(RuntimeTest, BlockingWorkRunsOnItsOwnPoolAndReportsPanics) {
  PanicCapture panics;
  Fixture f;
  auto name = f.rt.spawn_blocking([] { return current_thread_name(); });
  EXPECT_EQ(name.join().value(), "rt-blocking");

  auto bad = f.rt.spawn_blocking([]() -> int { throw std::runtime_error("no audio devices"); });
  auto r = bad.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().end, TaskEnd::Panicked);
  EXPECT_EQ(r.error().detail, "no audio devices");

  // Awaited from a task.
  struct Outer {
    static Task<int> run(Runtime& rt) {
      auto v = co_await rt.spawn_blocking([] { return 7; });
      // 7 * 6 = 42; a blocking call that ended without a result would show up as -6.
      co_return v.value_or(-1) * 6;
    }
  };
  EXPECT_EQ(f.rt.spawn(Outer::run(f.rt)).join().value(), 42);
}

TEST(RuntimeTest, BlockingWorkAbortedBeforeItStartsNeverRuns) {
  auto clock = std::make_shared<ManualClock>();
  Runtime rt(RuntimeOptions{"b", 1, 1, clock});  // a single blocking thread
  Channel<int> started, go;
  auto first = rt.spawn_blocking([&] {
    started.send(1);
    go.recv();
    return 1;
  });
  started.recv();
  std::atomic<bool> ran{false};
  auto second = rt.spawn_blocking([&] {
    ran = true;
    return 2;
  });
  // The only blocking thread is held in go.recv(), so the second closure is still queued when it
  // is aborted.
  second.abort();
  go.send(1);
  EXPECT_EQ(first.join().value(), 1);
  auto r = second.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().end, TaskEnd::Aborted);
  // A finished handle does not by itself show that the closure was dropped, so ran is read after
  // the shutdown. The closures also refer to locals declared after rt, which would be destroyed
  // before rt's own destructor ran.
  rt.shutdown();
  EXPECT_FALSE(ran.load());
}

// ---------------------------------------------------------------------------
// Time

Task<void> record_ticks(Runtime& rt, milliseconds period, std::shared_ptr<Channel<int64_t>> out) {
  auto iv = rt.interval(period);
  // The loop has no exit of its own: the task ends only when an abort or a shutdown reaches it.
  for (;;) {
    co_await iv.tick();
    out->send(rt.clock().monotonic_ms());
  }
}

TEST(RuntimeTest, SleepsWakeAtTheirDeadlineInVirtualTime) {
  Fixture f;
  struct Probe {
    static Task<int64_t> run(Runtime& rt) {
      co_await rt.sleep_for(seconds(10));
      co_return rt.clock().monotonic_ms();
    }
  };
  auto h = f.rt.spawn(Probe::run(f.rt));
  f.rt.wait_for_timers(1);
  // One millisecond short of the 10,000 ms deadline. join_for with zero then only looks whether
  // the task has ended.
  f.clock->advance_ms(9'999);
  EXPECT_FALSE(h.join_for(milliseconds(0)).has_value());
  f.clock->advance_ms(1);
  EXPECT_EQ(h.join().value(), 10'000);
}

TEST(RuntimeTest, IntervalTicksAtOnceThenOnItsPhaseSkippingMissedTicks) {
  Fixture f;
  auto ticks = std::make_shared<Channel<int64_t>>();
  auto h = f.rt.spawn(record_ticks(f.rt, seconds(10), ticks));
  EXPECT_EQ(ticks->recv(), 0);
  f.rt.wait_for_timers(1);
  f.clock->advance_ms(10'000);
  EXPECT_EQ(ticks->recv(), 10'000);
  f.rt.wait_for_timers(1);
  // A long stall: one tick, not three, and the phase is kept.
  f.clock->advance_ms(35'000);
  // The ticks due at 20,000, 30,000 and 40,000 have all been missed by 45,000. They collapse into
  // a single one, stamped with the time at which the task ran.
  EXPECT_EQ(ticks->recv(), 45'000);
  f.rt.wait_for_timers(1);
  // The next tick is due at 50,000, on the original phase, only 5,000 ms away; counting a full
  // period from the late tick would put it at 55,000.
  f.clock->advance_ms(5'000);
  EXPECT_EQ(ticks->recv(), 50'000);
  EXPECT_FALSE(ticks->try_recv().has_value());
  h.abort();
  EXPECT_FALSE(h.join().has_value());
}

TEST(RuntimeTest, TimerCallbacksFireOnScheduleUntilCancelled) {
  PanicCapture panics;
  Fixture f;
  Channel<std::string> fired;
  auto once = f.rt.call_after(seconds(2), [&] { fired.send("once"); });
  auto every = f.rt.call_every(seconds(3), [&] { fired.send("every"); });
  f.rt.wait_for_timers(2);
  f.clock->advance_ms(2'000);
  EXPECT_EQ(fired.recv(), "once");
  // The one-shot timer is used up, so the one left is the periodic timer, due at 3,000 ms.
  f.rt.wait_for_timers(1);
  f.clock->advance_ms(1'000);
  EXPECT_EQ(fired.recv(), "every");
  // Waits until the periodic timer is armed again, for 6,000 ms, before time moves on to exactly
  // that point.
  f.rt.wait_for_timers(1);
  f.clock->advance_ms(3'000);
  EXPECT_EQ(fired.recv(), "every");
  // Its callback refers to fired, which is destroyed before f, so the timer must not outlast the
  // test body. The 30 s advance would otherwise cover many more periods.
  every.cancel();
  f.clock->advance_ms(30'000);
  EXPECT_FALSE(fired.try_recv().has_value());

  // A panicking callback ends its own timer only.
  Fixture g;
  auto bad = g.rt.call_after(seconds(1), [] { throw std::runtime_error("tick failed"); });
  auto good = g.rt.call_every(seconds(1), [&] { fired.send("still"); });
  g.rt.wait_for_timers(2);
  g.clock->advance_ms(1'000);
  // The failing callback sends nothing on fired, so the panic report is the only sign that it has
  // run.
  panics.wait_for_one();
  EXPECT_EQ(panics.seen().at(0).message, "tick failed");
  EXPECT_EQ(fired.recv(), "still");
  // One timer, not two: only the periodic one is armed again after the panic.
  g.rt.wait_for_timers(1);
  g.clock->advance_ms(1'000);
  EXPECT_EQ(fired.recv(), "still");
  good.cancel();
}

// A null clock in the options selects real time, so nothing has to be advanced here.
TEST(RuntimeTest, RealClockSleepsAreShort) {
  // The system clock path: a zero and a one-millisecond sleep finish.
  Runtime rt(RuntimeOptions{"real", 1, 1, nullptr});
  struct Probe {
    static Task<int> run(Runtime& rt) {
      co_await rt.sleep_for(milliseconds(0));
      co_await rt.sleep_for(milliseconds(1));
      co_return 1;
    }
  };
  EXPECT_EQ(rt.spawn(Probe::run(rt)).join().value(), 1);
}

// ---------------------------------------------------------------------------
// Awaiting channels

Task<std::vector<int>> drain(Runtime& rt, std::shared_ptr<Channel<int>> ch) {
  // The loop ends on an empty optional, which recv gives once the channel is closed and its
  // remaining items have been taken.
  std::vector<int> got;
  while (auto v = co_await rt.recv(*ch)) got.push_back(*v);
  co_return got;
}

TEST(RuntimeTest, TasksAwaitChannelItemsWithoutHoldingAWorker) {
  auto clock = std::make_shared<ManualClock>();
  Runtime rt(RuntimeOptions{"ch", 1, 1, clock});  // one worker for two waiting tasks
  auto a = std::make_shared<Channel<int>>();
  auto b = std::make_shared<Channel<int>>();
  auto ha = rt.spawn(drain(rt, a));
  auto hb = rt.spawn(drain(rt, b));
  for (int i = 0; i < 3; ++i) {
    b->send(10 + i);
    a->send(i);
  }
  // Closed right after the sends, possibly before either task has looked: all three items must
  // still come out ahead of the end.
  a->close();
  b->close();
  EXPECT_EQ(ha.join().value(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(hb.join().value(), (std::vector<int>{10, 11, 12}));
}

Task<std::vector<int>> newest_values(Runtime& rt, std::shared_ptr<Slot<int>> slot,
                                     std::shared_ptr<Channel<int>> taken) {
  std::vector<int> got;
  while (auto v = co_await rt.take(*slot)) {
    got.push_back(*v);
    // Tells the test which value was taken, so it can pace its next put().
    taken->send(*v);
  }
  co_return got;
}

TEST(RuntimeTest, TasksAwaitTheNewestSlotValueUntilStopped) {
  Fixture f;
  auto slot = std::make_shared<Slot<int>>();
  auto taken = std::make_shared<Channel<int>>();
  auto h = f.rt.spawn(newest_values(f.rt, slot, taken));
  slot->put(1);
  // Waits until 1 has been taken; an earlier put(2) could replace it, and front() would then not
  // be 1.
  EXPECT_EQ(taken->recv(), 1);
  slot->put(2);
  slot->put(3);  // 2 may be replaced before the task looks
  int last = 0;
  while (last != 3) last = taken->recv().value();
  // Called only once 3 is known to have been taken, so stopping cannot race with the last value.
  // The task has then collected either {1, 3} or {1, 2, 3}.
  slot->stop();
  auto got = h.join().value();
  EXPECT_EQ(got.front(), 1);
  EXPECT_EQ(got.back(), 3);
  EXPECT_LE(got.size(), 3u);
}

TEST(RuntimeTest, AnAbortedChannelWaitTakesNoItem) {
  Fixture f;
  auto ch = std::make_shared<Channel<int>>();
  auto h = f.rt.spawn(drain(f.rt, ch));
  // Aborted wherever it is: before its first run or parked on the channel.
  h.abort();
  EXPECT_EQ(h.join().error().end, TaskEnd::Aborted);
  // Sent once the task has ended. A waiter left behind on the channel would swallow the 7, and
  // try_recv() would come back empty.
  ch->send(7);
  EXPECT_EQ(ch->try_recv(), 7);
}

// ---------------------------------------------------------------------------
// Shutdown

TEST(RuntimeTest, ShutdownEndsWaitingTasksAndRefusesNewOnes) {
  auto clock = std::make_shared<ManualClock>();
  auto rt = std::make_unique<Runtime>(RuntimeOptions{"s", 2, 2, clock});
  auto ready = std::make_shared<Channel<int>>();
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  auto waiting = rt->spawn(sleeper(*rt, std::make_shared<std::atomic<int>>(0), DropFlag{dropped}, ready));
  ready->recv();
  // No wait_for_timers here: the shutdown has to end the task whether it is already asleep or just
  // about to be.
  rt->shutdown();
  auto r = waiting.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().end, TaskEnd::Shutdown);
  EXPECT_TRUE(dropped->load());
  // The Runtime object still exists after shutdown(), so calling it is valid. Work is refused
  // through a handle that has already failed, so join() does not block.
  EXPECT_EQ(rt->spawn(add_later(*rt, 1, 1)).join().error().end, TaskEnd::Shutdown);
  EXPECT_EQ(rt->spawn_blocking([] { return 1; }).join().error().end, TaskEnd::Shutdown);
  // The destructor also has to cope with a runtime that was shut down explicitly before.
  rt.reset();
}

TEST(RuntimeTest, ShutdownDoesNotWaitForeverForHungBlockingWork) {
  RuntimeOptions o{"hung", 1, 1, std::make_shared<ManualClock>()};
  o.blocking_shutdown_limit = milliseconds(0);
  auto rt = std::make_unique<Runtime>(o);
  auto started = std::make_shared<Channel<int>>();
  auto release = std::make_shared<Channel<int>>();
  // Captures by value, because this closure goes on running after the Runtime has been destroyed.
  auto h = rt->spawn_blocking([started, release] {
    started->send(1);
    release->recv();  // a device call that does not come back
    return 1;
  });
  started->recv();
  rt.reset();  // returns although the work still runs
  release->send(1);
  // The handle does not depend on the Runtime: work that was already running still delivers its
  // value afterwards, and does not end as Shutdown.
  EXPECT_EQ(h.join().value(), 1);
}

Task<std::string> join_inside(Runtime& rt) {
  // The child sleeps in virtual time that no one advances, so a join() that really waited would
  // never return.
  auto other = rt.spawn(add_later(rt, 1, 1));
  try {
    (void)other.join();
  } catch (const Panic& p) {
    co_return std::string(p.what());
  }
  co_return std::string("joined");
}

TEST(RuntimeTest, JoiningOnAWorkerIsRefusedInsteadOfDeadlocking) {
  Fixture f;
  // This join() is allowed, since the test's own thread is not a worker of the runtime.
  auto r = f.rt.spawn(join_inside(f.rt)).join();
  EXPECT_EQ(r.value(), "join() on a worker of the same runtime; await the handle instead");
}

TEST(RuntimeTest, GlobalRuntimeIsOneAndServes) {
  EXPECT_EQ(&global_runtime(), &global_runtime());
  EXPECT_EQ(global_runtime().spawn_blocking([] { return 3; }).join().value(), 3);
}

TEST(RuntimeTest, TaskErrorTexts) {
  struct Case {
    TaskError e;
    const char* text;
  };
  // An empty detail drops the colon along with the text, as tasks 7 and 8 show.
  const Case cases[] = {
      {{TaskEnd::Panicked, 7, "boom"}, "task 7 ended without a result (panicked: boom)"},
      {{TaskEnd::Panicked, 8, ""}, "task 8 ended without a result (panicked)"},
      {{TaskEnd::Aborted, 9, ""}, "task 9 ended without a result (aborted)"},
      {{TaskEnd::Shutdown, 10, ""}, "task 10 ended without a result (the runtime shut down)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.message(), c.text);
}

}  // namespace
}  // namespace vantora::base
