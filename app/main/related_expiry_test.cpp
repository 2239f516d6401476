// The related-verses expiry in virtual time.
#include "app/main/related_expiry.h"

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "app/base/clock.h"
#include "app/related/engine.h"

namespace vantora::app_main {
namespace {

using nlohmann::json;

// A verse found at `found_at_ms` (Unix ms) is gone at `now_ms`.
bool related_verse_expired(int64_t found_at_ms, int64_t now_ms) {
  return now_ms - found_at_ms >= related::RELATED_VERSE_LIFETIME_MS;
}

class RelatedExpiry : public ::testing::Test {
 protected:
  void SetUp() override {
    start_ = clock_->unix_ms();
    handle_.emplace(rt_.spawn(related_expiry_task(
        rt_,
        [this](int64_t now) -> std::optional<std::string> {
          std::lock_guard l(m_);
          ++passes_;
          std::vector<int64_t> kept;
          for (int64_t found : found_) {
            if (!related_verse_expired(found, now)) kept.push_back(found);
          }
          if (kept.size() == found_.size()) return std::nullopt;
          found_ = kept;
          return json(found_).dump();
        },
        [this](const std::string& list) {
          std::lock_guard l(m_);
          emitted_.push_back(json::parse(list));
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
