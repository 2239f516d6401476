#include "app/base/mutex.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <stdexcept>
#include <thread>
#include <vector>

#include "app/base/lazy.h"
#include "app/base/panic.h"
#include "app/base/thread.h"

namespace vantora::base {
namespace {

TEST(MutexTest, PanicInsideGuardPoisonsOnlyThatMutex) {
  Mutex<int> bible("bible db", 1);
  Mutex<int> search("search db", 2);
  set_panic_hook([](const PanicInfo&) {});
  bool ok = catch_panic([&] {
    auto g = bible.lock();
    ASSERT_TRUE(g.has_value());
    **g = 5;
    throw std::runtime_error("boom");
  });
  set_panic_hook(nullptr);
  EXPECT_FALSE(ok);
  auto again = bible.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "bible db lock poisoned");
  auto other = search.lock();
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(**other, 2);
}

TEST(MutexTest, GuardMovedOutOfScopeDoesNotPoison) {
  Mutex<std::vector<int>> m("list");
  {
    auto g = m.lock();
    (*g)->push_back(1);
  }
  auto g = m.lock();
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ((*g)->size(), 1u);
}

TEST(LazyTest, InitialisesOnceUnderRacingThreads) {
  std::atomic<int> calls{0};
  Lazy<int> value([&] {
    calls++;
    std::this_thread::yield();
    return 42;
  });
  std::vector<std::thread> threads;
  std::atomic<int> sum{0};
  for (int i = 0; i < 16; ++i) threads.emplace_back([&] { sum += value.get(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(sum.load(), 16 * 42);
}

TEST(OnceValueTest, FirstValueWins) {
  OnceValue<std::string> v;
  EXPECT_EQ(v.get(), nullptr);
  EXPECT_TRUE(v.set("first"));
  EXPECT_FALSE(v.set("second"));
  EXPECT_EQ(*v.get(), "first");
}

TEST(ThreadTest, OsNameIsCutToFifteenBytesOnCharacterBoundary) {
  EXPECT_EQ(os_thread_name("scripture-detection"), "scripture-detec");
  EXPECT_EQ(os_thread_name("short"), "short");
  // "é" is two bytes; a cut at 15 would split it.
  EXPECT_EQ(os_thread_name("abcdefghijklmn\xC3\xA9xyz"), "abcdefghijklmn");
}

TEST(ThreadTest, PanicOnNamedThreadReachesHookWithFullName) {
  std::string seen;
  set_panic_hook([&](const PanicInfo& info) { seen = info.thread_name + "|" + info.message; });
  auto h = spawn_named_thread("scripture-detection", [] { panic("bad state"); });
  ASSERT_TRUE(h.has_value());
  h->join();
  set_panic_hook(nullptr);
  EXPECT_EQ(seen, "scripture-detection|bad state");
}

// A background thread gives way to the others and is never raised above
// where it already stands; the thread that starts it keeps its own place.
TEST(ThreadTest, LoweredThreadKeepsTheLowerOfTwoNiceValues) {
  auto nice_of_this_thread = [] {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  };
  const int starter = nice_of_this_thread();
  ASSERT_LT(starter, 18) << "the test runs at niceness " << starter << ", with no room below it";
  const int lower = starter + 2;
  std::vector<int> seen;
  auto h = spawn_named_thread("lowered", [&] {
    lower_this_thread(lower);
    seen.push_back(nice_of_this_thread());
    lower_this_thread(lower - 1);
    seen.push_back(nice_of_this_thread());
  });
  ASSERT_TRUE(h.has_value());
  h->join();
  EXPECT_EQ(seen, (std::vector<int>{lower, lower}));
  EXPECT_EQ(nice_of_this_thread(), starter);
}

TEST(ThreadTest, IdledThreadRunsAtTheIdlePolicyAndLeavesItsStarterAsItWas) {
  const int starter = ::sched_getscheduler(0);
  int seen = -1;
  auto h = spawn_named_thread("idled", [&] {
    idle_this_thread();
    seen = ::sched_getscheduler(0);
  });
  ASSERT_TRUE(h.has_value());
  h->join();
  EXPECT_EQ(seen, SCHED_IDLE);
  EXPECT_EQ(::sched_getscheduler(0), starter);
}

}  // namespace
}  // namespace vantora::base
