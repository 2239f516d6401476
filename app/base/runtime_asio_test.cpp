/*
 * Runs Asio coroutines through spawn_asio and checks that each way of ending reaches the
 * TaskHandle: a value, an escaped exception, an abort and a shutdown. The long waiter signals a
 * channel just before it parks on a one-hour timer, so a test cancels it only after its body has
 * started. The fixture routes panic messages into a channel, which lets a test wait for a report
 * or find that none came.
 */
#include "app/base/runtime_asio.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "app/base/channel.h"

namespace vantora::base {
namespace {

namespace asio = boost::asio;

asio::awaitable<int> wait_long(std::shared_ptr<Channel<int>> ready, std::shared_ptr<std::atomic<int>> stage) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
  *stage = 1;
  ready->send(1);
  co_await t.async_wait(asio::use_awaitable);
  *stage = 2;
  co_return 1;
}

asio::awaitable<int> quick(int v) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(0));
  co_await t.async_wait(asio::use_awaitable);
  co_return v * 2;
}

asio::awaitable<void> throws() {
  co_await quick(1);
  throw std::runtime_error("socket went away");
}

class QuietPanics : public ::testing::Test {
 protected:
  void SetUp() override {
    set_panic_hook([this](const PanicInfo& i) { panics.send(i.message); });
  }
  // The hook captures this, so it is taken out before the panics channel is destroyed.
  void TearDown() override { set_panic_hook(nullptr); }
  Channel<std::string> panics;
};

TEST_F(QuietPanics, AsioCoroutinesRunAsTasksWithTheSameBoundary) {
  Runtime rt(RuntimeOptions{"net", 2, 1, nullptr});
  EXPECT_EQ(spawn_asio(rt, quick(21)).join().value(), 42);

  auto bad = spawn_asio(rt, throws()).join();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().end, TaskEnd::Panicked);
  EXPECT_EQ(panics.recv(), "socket went away");

  auto ready = std::make_shared<Channel<int>>();
  auto stage = std::make_shared<std::atomic<int>>(0);
  auto h = spawn_asio(rt, wait_long(ready, stage));
  ready->recv();
  // The cancellation is posted to the coroutine's own strand, so it cannot run between ready->send
  // and the async_wait; it finds the timer wait already pending.
  h.abort();
  auto r = h.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().end, TaskEnd::Aborted);
  EXPECT_EQ(stage->load(), 1);
  EXPECT_FALSE(panics.try_recv().has_value()) << "an abort is not a panic";
}

TEST_F(QuietPanics, ShutdownCancelsPendingAsioTasks) {
  auto rt = std::make_unique<Runtime>(RuntimeOptions{"net", 1, 1, nullptr});
  auto ready = std::make_shared<Channel<int>>();
  auto h = spawn_asio(*rt, wait_long(ready, std::make_shared<std::atomic<int>>(0)));
  ready->recv();
  rt->shutdown();
  auto r = h.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().end, TaskEnd::Shutdown);
  // After the shutdown spawn_asio finishes the cell without starting the coroutine, so join() has
  // its answer at once.
  EXPECT_EQ(spawn_asio(*rt, quick(1)).join().error().end, TaskEnd::Shutdown);
}

}  // namespace
}  // namespace vantora::base
