// The microphone kept open between runs: a Start's run hears from just before
// the moment it was pressed, on the stream already open, and the standby holds nothing
// older than a second between runs and opens nothing a sound server does
// not share.
#include <gtest/gtest.h>

#include "app/transcription/standby.h"
#include "app/transcription/start.h"
#include "app/transcription/stop.h"
#include "app/transcription/test_fixture.h"

namespace vantora::transcription {
namespace {

class StandbyTest : public testing::TranscriptionBench {
 protected:
  void SetUp() override {
    TranscriptionBench::SetUp();
    host_->unplug("mic-1");
    auto mic = platform::FakeDeviceScript::named("mic-1", "Pulpit");
    mic.shared = true;
    mic.default_config->channels = 1;
    host_->plug(mic);
    write_settings(R"({"stt_provider":"local-parakeet"})");
    place_model(STANDARD_MODEL_FILE);
  }
  // Every chunk that reached the run, in order.
  static std::vector<int16_t> heard(RunInputs& run) {
    std::vector<int16_t> out;
    while (auto c = run.audio->try_recv()) out.insert(out.end(), c->begin(), c->end());
    return out;
  }
  void deliver(int16_t v) { host_->playing().front()->deliver(std::vector<int16_t>{v}); }
};

TEST_F(StandbyTest, AStartHearsFromItsPressOnTheStreamAlreadyOpen) {
  standby_look(state_);
  ASSERT_EQ(host_->playing().size(), 1u);
  EXPECT_EQ(standby_device(state_), "mic-1");
  EXPECT_TRUE(log_->named("keep_awake").empty()) << "the standby lets the machine sleep";
  deliver(1);  // long before the Start: let go
  clock_->advance_ms(5'000);
  deliver(2);
  clock_->advance_ms(2'000);
  deliver(3);  // a second before the press: not this Start's
  clock_->advance_ms(500);
  deliver(7);  // half a second before: the preacher's first word, kept
  clock_->advance_ms(500);
  // The press; the run starts later (the engine's choice, the model), and
  // the preacher is heard meanwhile.
  uint64_t token = 0;
  {
    auto e = lock_transcription_engine(state_);
    token = ++(*e)->start_counter;
    (*e)->pending_start = token;
  }
  standby_note_start(state_, ports(state_).clock->now_ms());
  clock_->advance_ms(10);
  deliver(4);
  standby_look(state_);  // a look while the Start is on its way changes nothing
  deliver(5);
  ASSERT_TRUE(start_capture_and_engine(state_, StartMode::on_device({"m", 1}), token));
  ASSERT_EQ(sessions_->count(), 1u);
  deliver(6);
  EXPECT_EQ(heard(sessions_->at(0)), (std::vector<int16_t>{7, 4, 5, 6}));
  EXPECT_EQ(host_->opens(), 1) << "the run listens on the standby's stream";
  EXPECT_FALSE(standby_device(state_));

  // After the Stop the run's capture lets the stream go and the standby opens again.
  ASSERT_TRUE(stop_transcription(state_, nullptr, StopReason::Requested));
  while (sessions_->at(0).audio->recv()) {
  }
  standby_look(state_);
  EXPECT_EQ(standby_device(state_), "mic-1");
  EXPECT_EQ(host_->opens(), 2);
}

TEST_F(StandbyTest, NothingIsOpenedOnADeviceOthersCannotShareAndAChangeOfMicrophoneIsFollowed) {
  host_->plug(platform::FakeDeviceScript::named("hw", "Desk (ALSA)"));
  write_settings(R"({"mic_device_index":1})");
  standby_look(state_);
  EXPECT_FALSE(standby_device(state_));
  EXPECT_EQ(host_->opens(), 0);

  write_settings(R"({"mic_device_index":0})");
  standby_look(state_);
  EXPECT_EQ(standby_device(state_), "mic-1");
  // The run of a Start on another device opens that one; the standby's
  // stream is let go of at the next look.
  write_settings(R"({"mic_device_index":1})");
  standby_look(state_);
  EXPECT_FALSE(standby_device(state_));
  EXPECT_TRUE(host_->playing().empty());
}

}  // namespace
}  // namespace vantora::transcription
