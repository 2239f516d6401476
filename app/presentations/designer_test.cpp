// The overlay designer's two-stage close and the open that waits for it, on
// a runtime in virtual time.
#include "app/presentations/designer.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/presentations/test_fixture.h"

namespace vantora::presentations {
namespace {

using namespace std::chrono_literals;

class Designer : public ::testing::Test {
 protected:
  void TearDown() override {
    // The closing flag is process-wide, so it is cleared after the runtime is shut down; left set,
    // it would make the next test's open wait.
    rt_.shutdown();
    designer_closing().store(false);
  }
  base::RuntimeOptions options() {
    base::RuntimeOptions o;
    o.name = "designer-test";
    o.clock = clock_;
    return o;
  }
  // Declared before rt_, because options() reads clock_ while rt_ is being initialised and members
  // are built in declaration order.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  base::Runtime rt_{options()};
  std::shared_ptr<test::FakeDesignerWindows> w_ = std::make_shared<test::FakeDesignerWindows>();
};

TEST_F(Designer, OpenShowsAnOpenDesignerAndCreatesAMissingOne) {
  EXPECT_EQ(rt_.spawn(designer_open(rt_, w_)).join().value().value(), false);
  EXPECT_EQ(rt_.spawn(designer_open(rt_, w_)).join().value().value(), true);
  EXPECT_EQ(w_->creates, 1);
  EXPECT_EQ(w_->shows, 1);
}

TEST_F(Designer, CloseWithoutAWindowAnswersAtOnceAndASecondCloseLeavesTheFirstAlone) {
  ASSERT_TRUE(rt_.spawn(designer_close(rt_, w_)).join());
  EXPECT_FALSE(designer_closing().load());
  EXPECT_EQ(w_->hides, 0);

  w_->present = true;
  auto first = rt_.spawn(designer_close(rt_, w_));
  // Returns once the first close has hidden the window and is on its 400 ms sleep, so the second
  // close is sure to find the flag set.
  rt_.wait_for_timers(1);
  ASSERT_TRUE(rt_.spawn(designer_close(rt_, w_)).join());  // at once, no timer of its own
  // The second close leaves before its own flag-clearing guard exists, so the flag still belongs
  // to the first.
  EXPECT_TRUE(designer_closing().load());
  EXPECT_EQ(w_->hides, 1);
  clock_->advance_ms(DESIGNER_HIDE_MS);
  ASSERT_TRUE(first.join());
  EXPECT_EQ(w_->destroys, 1);
  EXPECT_FALSE(designer_closing().load());
}

TEST_F(Designer, OpenDuringACloseWaitsForItToFinish) {
  w_->present = true;
  w_->linger = 3;  // the destroyed window is still listed for a few checks
  auto close = rt_.spawn(designer_close(rt_, w_));
  rt_.wait_for_timers(1);
  auto open = rt_.spawn(designer_open(rt_, w_));
  // One timer is the close's, the other the open's 50 ms poll.
  rt_.wait_for_timers(2);
  // After each step every task still running is back on a timer.
  auto settle = [&] {
    for (;;) {
      // Without this wait the clock could advance while a woken task had not yet set its next
      // timer, and the measured time would overshoot.
      const size_t running = (close.is_finished() ? 0 : 1) + (open.is_finished() ? 0 : 1);
      if (rt_.pending_timers() >= running) return;
      std::this_thread::yield();
    }
  };
  int64_t waited = 0;
  // The 3000 ms cap ends the loop if the open never finishes.
  while (!open.is_finished() && waited < 3000) {
    clock_->advance_ms(25);
    waited += 25;
    settle();
  }
  EXPECT_EQ(open.join().value().value(), false);  // a new window
  ASSERT_TRUE(close.join());
  EXPECT_EQ(w_->destroys, 1);
  EXPECT_EQ(w_->creates, 1);
  EXPECT_GE(waited, DESIGNER_HIDE_MS);
  // The upper bound is 400 + 40 * 25 + 50 = 1450 ms, the last 50 being one poll of the open.
  EXPECT_LE(waited, DESIGNER_HIDE_MS + DESIGNER_GONE_TRIES * DESIGNER_GONE_MS + DESIGNER_OPEN_WAIT_MS);
}

TEST_F(Designer, OpenGoesAheadAfterTwoSecondsOfAStuckClose) {
  // No close is running to clear the flag, so the open uses up its 40 tries of 50 ms, 2000 ms in
  // all.
  designer_closing().store(true);
  auto open = rt_.spawn(designer_open(rt_, w_));
  for (int i = 0; i < DESIGNER_OPEN_WAIT_TRIES; ++i) {
    rt_.wait_for_timers(1);
    EXPECT_EQ(w_->creates, 0);
    clock_->advance_ms(DESIGNER_OPEN_WAIT_MS);
  }
  EXPECT_EQ(open.join().value().value(), false);
  EXPECT_EQ(clock_->monotonic_ms(), 2000);
}

}  // namespace
}  // namespace vantora::presentations
