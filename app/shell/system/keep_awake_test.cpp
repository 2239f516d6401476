#include "app/shell/system/keep_awake.h"

#include <gtest/gtest.h>

#include "app/shell/log.h"
#include "platform/keep_awake_fake.h"
#include "platform/keep_awake_test_bus.h"

namespace vantora {
namespace {

using R = KeepAwakeReason;

class KeepAwakeTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::RecordingKeepAwake> backend_ = std::make_shared<platform::RecordingKeepAwake>();
  KeepAwake keep_{backend_};
  size_t mark_ = recent_diag_lines().size();

  // The "app" lines logged since the fixture was made.
  std::vector<std::string> app_lines() const {
    std::vector<std::string> out;
    auto lines = recent_diag_lines();
    for (size_t i = std::min(mark_, lines.size()); i < lines.size(); ++i) {
      if (lines[i].tag == "app") out.push_back(lines[i].level + ": " + lines[i].msg);
    }
    return out;
  }
};

TEST_F(KeepAwakeTest, CountedHoldersShareOneBlock) {
  keep_.set(R::TranscriptionCapture, true);
  keep_.set(R::TranscriptionCapture, true);
  keep_.set(R::TranscriptionCapture, false);
  EXPECT_TRUE(keep_.holds_request());
  keep_.set(R::TranscriptionCapture, false);
  EXPECT_FALSE(keep_.holds_request());
  EXPECT_EQ(backend_->events(), (std::vector<std::string>{"inhibit Vantora: Vantora is live", "release"}));
  EXPECT_EQ(app_lines(), (std::vector<std::string>{"info: Screen kept awake (transcription)",
                                                  "info: Screen may sleep again"}));
  // One off too many changes nothing and logs nothing.
  keep_.set(R::TranscriptionCapture, false);
  EXPECT_EQ(app_lines().size(), 2u);
  EXPECT_EQ(backend_->events().size(), 2u);
}

TEST_F(KeepAwakeTest, FlagsAreIdempotentAndMixWithOtherHolders) {
  keep_.set(R::Projector, true);
  keep_.set(R::Projector, true);
  EXPECT_EQ(app_lines(), std::vector<std::string>{"info: Screen kept awake (the projector)"});
  EXPECT_FALSE(keep_.is_kept_awake());  // the projector alone is not "live"
  keep_.set(R::StreamingOrRecording, true);
  keep_.set(R::NdiFeed, false);
  keep_.set(R::Projector, false);
  EXPECT_TRUE(keep_.holds_request());
  EXPECT_TRUE(keep_.is_kept_awake());
  EXPECT_TRUE(keep_.keep_awake_switch());
  EXPECT_EQ(backend_->held(), 1);

  keep_.release();
  EXPECT_EQ(backend_->held(), 0);
  EXPECT_FALSE(keep_.keep_awake_switch());
  EXPECT_TRUE(keep_.broadcast_live());  // release leaves the live flag as it was
  EXPECT_EQ(app_lines().size(), 1u);     // release logs nothing
  keep_.set(R::NdiFeed, true);           // a later holder takes a new block
  EXPECT_EQ(backend_->held(), 1);
}

TEST_F(KeepAwakeTest, AFailedRequestIsRetriedOnTheNextChange) {
  backend_->fail_with(platform::InhibitStage::Connect);
  keep_.set(R::StreamingOrRecording, true);
  keep_.set(R::TranscriptionCapture, true);
  backend_->fail_with(platform::InhibitStage::Request);
  keep_.set(R::Projector, true);
  EXPECT_FALSE(keep_.holds_request());
  backend_->clear_failure();
  keep_.set(R::NdiFeed, true);
  EXPECT_TRUE(keep_.holds_request());
  EXPECT_EQ(app_lines(), (std::vector<std::string>{
                            "warn: logind cannot be reached (test failure): the screen may sleep",
                            "warn: logind cannot be reached (test failure): the screen may sleep",
                            "warn: logind refused to keep the screen awake (test failure): the screen may sleep",
                            "info: Screen kept awake (the NDI feed)"}));
}

TEST_F(KeepAwakeTest, StreamingOffIsRecordedBeforeTheLock) {
  keep_.set(R::StreamingOrRecording, true);
  EXPECT_TRUE(keep_.broadcast_live());
  keep_.set(R::StreamingOrRecording, false);
  EXPECT_FALSE(keep_.broadcast_live());
  EXPECT_FALSE(keep_.holds_request());
}

TEST(KeepAwakeOverLogind, OneInhibitorForTheWholeLiveStretch) {
  platform::testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "no private bus: " << install_list::install_hint("dbus-daemon");
  platform::testing::FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ok());
  KeepAwake keep(platform::logind_keep_awake(bus.address()));
  keep.set(R::TranscriptionCapture, true);
  keep.set(R::StreamingOrRecording, true);
  keep.set(R::TranscriptionCapture, false);
  EXPECT_EQ(logind.calls(), std::vector<std::string>{"sleep:idle|Vantora|Vantora is live|block"});
  int read_end = logind.last_read_end();
  EXPECT_FALSE(platform::testing::writers_gone(read_end, 0));
  keep.set(R::StreamingOrRecording, false);
  EXPECT_TRUE(platform::testing::writers_gone(read_end, 5000));
  EXPECT_EQ(logind.calls().size(), 1u);
}

TEST(KeepAwakeOverLogind, ABusThatCannotBeReachedSaysTheScreenMaySleep) {
  const size_t mark = recent_diag_lines().size();
  KeepAwake keep(platform::logind_keep_awake("unix:path=/nonexistent/vantora-test-bus"));
  keep.set(R::Projector, true);
  EXPECT_FALSE(keep.holds_request());
  std::vector<std::string> lines;
  auto all = recent_diag_lines();
  for (size_t i = std::min(mark, all.size()); i < all.size(); ++i)
    if (all[i].tag == "app") lines.push_back(all[i].level + ": " + all[i].msg);
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("warn: logind cannot be reached (")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("): the screen may sleep")) << lines[0];
}

}  // namespace
}  // namespace vantora
