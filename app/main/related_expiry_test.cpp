// The related-verses expiry in virtual time.
#include "app/main/related_expiry.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/base/clock.h"

namespace vantora::app_main {
namespace {

using nlohmann::json;

class RelatedExpiry : public ::testing::Test {
 protected:
  void SetUp() override {
    start_ = clock_->unix_ms();
    handle_.emplace(rt_.spawn(related_expiry_task(
        rt_,
        [this](int64_t now) -> std::optional<json> {
          std::lock_guard l(m_);
          ++passes_;
          std::vector<int64_t> kept;
          for (int64_t found : found_) {
            if (!related_verse_expired(found, now)) kept.push_back(found);
          }
          if (kept.size() == found_.size()) return std::nullopt;
          found_ = kept;
          return json(found_);
        },
        [this](const json& list) {
          std::lock_guard l(m_);
          emitted_.push_back(list);
        })));
  }
  void TearDown() override { rt_.shutdown(); }
  // Lets the task reach its next tick, then moves virtual time to it.
  void next_tick() {
    rt_.wait_for_timers(1);
    clock_->advance_ms(RELATED_EXPIRY_PERIOD.count());
  }
  void settle(int passes) {
    for (;;) {
      rt_.wait_for_timers(1);
      std::lock_guard l(m_);
      if (passes_ >= passes) return;
    }
  }

  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  base::Runtime rt_{base::RuntimeOptions{.name = "expiry-test", .workers = 1, .clock = clock_}};
  std::optional<base::TaskHandle<void>> handle_;
  int64_t start_ = 0;
  std::mutex m_;
  std::vector<int64_t> found_;
  std::vector<json> emitted_;
  int passes_ = 0;
};

TEST(RelatedExpiryRule, TheLifetimeBoundary) {
  EXPECT_FALSE(related_verse_expired(0, 44'999));
  EXPECT_TRUE(related_verse_expired(0, 45'000));
  EXPECT_TRUE(related_verse_expired(0, 60'000));
}

TEST_F(RelatedExpiry, KeepsAt44999DropsAt45000AndSendsTheEmptiedListOnce) {
  settle(1);  // the first pass runs at once, with the list still empty
  {
    std::lock_guard l(m_);
    EXPECT_TRUE(emitted_.empty());
    // Ticks fall at start + 10 s, 20 s, ...: one verse is 44,999 ms old at
    // the 50 s tick, the other exactly 45,000 ms.
    found_ = {start_ + 5'001, start_ + 5'000};
  }
  for (int tick = 1; tick <= 5; ++tick) next_tick();
  settle(6);
  {
    std::lock_guard l(m_);
    ASSERT_EQ(emitted_.size(), 1u);
    EXPECT_EQ(emitted_[0], json({start_ + 5'001}));
  }
  next_tick();
  settle(7);
  next_tick();
  settle(8);
  std::lock_guard l(m_);
  ASSERT_EQ(emitted_.size(), 2u);
  EXPECT_EQ(emitted_[1], json::array());
}

}  // namespace
}  // namespace vantora::app_main
