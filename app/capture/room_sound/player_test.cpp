// The room-sound player on the scripted output host: opening a device by its
// exact name, the reasons a start gives, pushes and delays reaching the
// output callback, a lost device, and a device that never answers.
#include "app/capture/room_sound/player.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "app/capture/room_sound/test_blocks.h"
#include "app/records/json.h"
#include "app/shell/log.h"
#include "platform/audio_output_fake.h"

namespace vantora::room_sound {
namespace {

using platform::FakeOutputHost;
using platform::FakeOutputScript;
using platform::SampleFormat;
using platform::StreamConfig;
using testing::stereo_block;

// The defaults, two channels at 48000 Hz in F32, are a setup the player opens, so a test spells
// out just what it wants to be different.
FakeOutputScript device(std::string name, StreamConfig config = {2, 48000, SampleFormat::F32}) {
  FakeOutputScript s;
  s.name = std::move(name);
  s.default_config = config;
  return s;
}

// Gives the lines tagged room-sound as level, space, message. Nothing here empties the list
// between tests, so callers compare its last line and not its length.
std::vector<std::string> room_sound_lines() {
  std::vector<std::string> out;
  for (const DiagLine& l : recent_diag_lines())
    if (l.tag == "room-sound") out.push_back(l.level + " " + l.msg);
  return out;
}

class RoomSoundPlayer : public ::testing::Test {
 protected:
  RoomSoundPlayer() {
    RoomSoundOptions o;
    // Player and test hold the same host object, so what a test plugs in or makes fail later is
    // what the next start or listing meets.
    o.host = [h = host] { return h; };
    o.pass_interval = std::chrono::milliseconds(1);
    // Long, so that a slow machine does not turn a good start into a timeout; the timeout has a
    // test with a player of its own.
    o.open_timeout = std::chrono::seconds(10);
    player = std::make_unique<RoomSound>(std::move(o));
  }

  // Records the event and, at the same index, what running() said at that moment. The lists are
  // written under the mutex and the waiter is woken, so the call may come from another thread. The
  // player is asked before the lock is taken, so no call into it is made with the mutex held.
  EventSink sink() {
    return [this](const std::string& event, const std::string& payload) {
      // What a page asking at once would be told.
      const bool still_running = player && player->running();
      std::lock_guard l(m);
      events.push_back(event + " " + payload);
      running_at_event.push_back(still_running);
      cv.notify_all();
    };
  }
  // The predicate also covers an event that came before the wait began. After ten seconds it gives
  // false, so a missing event fails the test instead of hanging it.
  bool wait_event() {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return !events.empty(); });
  }

  std::shared_ptr<FakeOutputHost> host = FakeOutputHost::make();
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> events;
  std::vector<bool> running_at_event;
  // Declared last and so destroyed first: the mutex, the condition variable and the lists a sink
  // writes to still exist while the player shuts down.
  std::unique_ptr<RoomSound> player;
};

TEST_F(RoomSoundPlayer, ListsDevicesDefaultFirstWithoutRepeats) {
  host->plug(device("Speakers"));
  host->plug(device("Room"));
  // One device without a name and a second Speakers: of the four plugged, two are listed. Room
  // leads as the default although it was plugged second.
  FakeOutputScript nameless;
  nameless.name.reset();
  host->plug(nameless);
  host->plug(device("Speakers"));
  host->set_default("Room");
  EXPECT_EQ(records::to_json(player->devices()),
            R"([{"name":"Room","isDefault":true,"builtIn":false},{"name":"Speakers","isDefault":false,"builtIn":false}])");
  host->set_default(std::nullopt);
  EXPECT_EQ(player->devices().size(), 2u) << "no default: the listing order";
  // A failed listing reads as no devices here, while start() passes the error text on.
  host->fail_listing("the server went away");
  EXPECT_TRUE(player->devices().empty());
}

TEST_F(RoomSoundPlayer, AStartThatCannotOpenGivesItsReasonAndLeavesNoPlayer) {
  host->plug(device("Room"));
  host->plug(device("Wide", {2, 48000, SampleFormat::I32}));
  host->plug(device("Eight", {2, 48000, SampleFormat::U8}));
  FakeOutputScript no_config = device("Odd");
  no_config.default_config.reset();
  host->plug(no_config);
  FakeOutputScript no_build = device("Busy");
  no_build.build_error = "A backend-specific error has occurred: Access denied";
  host->plug(no_build);
  FakeOutputScript no_play = device("Stuck");
  no_play.play_error = "A backend-specific error has occurred: Timeout";
  host->plug(no_play);
  struct Case {
    std::string device, reason;
  };
  // The first three show that case and trailing spaces count and that an empty name does not fall
  // back to some default device. The texts for Busy and Stuck are the host's own, passed on
  // unchanged.
  for (const Case& c : std::vector<Case>{
           {"room", "the device is not connected"},
           {"Room ", "the device is not connected"},
           {"", "the device is not connected"},
           {"Wide", "its sample format (I32) is not one this can play"},
           {"Eight", "its sample format (U8) is not one this can play"},
           {"Odd", "no default output configuration"},
           {"Busy", "A backend-specific error has occurred: Access denied"},
           {"Stuck", "A backend-specific error has occurred: Timeout"},
       }) {
    EXPECT_EQ(player->start(c.device, 0, sink()), c.reason) << c.device;
    EXPECT_FALSE(player->running()) << c.device;
    // Stuck fails at play, after its stream was built, so zero here also shows that a built stream
    // is given back.
    EXPECT_EQ(host->live_streams(), 0u) << c.device;
  }
  host->fail_listing("A backend-specific error has occurred: Connection refused");
  EXPECT_EQ(player->start("Room", 0, sink()), "A backend-specific error has occurred: Connection refused");
}

TEST_F(RoomSoundPlayer, WithoutAPlayerPushesAndDelaysChangeNothing) {
  player->push(stereo_block(480, 1, 1));
  player->set_delay(300);
  EXPECT_FALSE(player->running());
  // Null while nothing was started, so a reader of the counters has to check it first.
  EXPECT_EQ(player->shared(), nullptr);
  host->plug(device("Room"));
  ASSERT_EQ(player->start("Room", 0, sink()), std::nullopt);
  auto* stream = host->playing();
  ASSERT_NE(stream, nullptr);
  auto out = stream->pull<float>(480);
  for (float s : out) EXPECT_EQ(s, 0.0f) << "the earlier push was dropped";
}

TEST_F(RoomSoundPlayer, PlaysPushedAudioOnTheNamedDeviceAfterTheDelay) {
  host->plug(device("Speakers"));
  host->plug(device("Room", {1, 44100, SampleFormat::I16}));
  ASSERT_EQ(player->start("Room", 200, sink()), std::nullopt);
  EXPECT_TRUE(player->running());
  auto lines = room_sound_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "info playing on \"Room\" (1 channel(s), 44100 Hz, I16)");
  auto* stream = host->playing();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->device(), "Room");
  EXPECT_EQ(stream->config(), (StreamConfig{1, 44100, SampleFormat::I16}));

  // 300 ms at 48000 Hz primes; the mono device hears the mix of both sides.
  for (int i = 0; i < 30; ++i) player->push(stereo_block(480, 0.5f, 0.3f));
  // 441 frames are 10 ms at 44100 Hz. The mix is (0.5 + 0.3) / 2 = 0.4, and 0.4 * 32767 is about
  // 13106. The last sample is taken because the first ones still rise from silence.
  auto out = stream->pull<int16_t>(441);
  EXPECT_NEAR(out[440], 13106, 1) << "0.4 after the 240-frame ramp";

  // Delays are capped at 1000 ms, and a change reaches the running player without a new start.
  player->set_delay(1500);
  EXPECT_EQ(player->shared()->delay_ms.load(), 1000u);
}

TEST_F(RoomSoundPlayer, AFullQueueRefusesAndCountsTheBlock) {
  host->plug(device("Room"));
  ASSERT_EQ(player->start("Room", 0, sink()), std::nullopt);
  // The limit counts blocks, not frames: at 10 frames each, 64 blocks fill the queue and the other
  // 2 of the 66 are refused.
  for (int i = 0; i < 66; ++i) player->push(stereo_block(10, 0, 0));
  EXPECT_EQ(player->shared()->blocks_not_taken.load(), 2u);
  host->playing()->pull<float>(480);  // drains the queue
  player->push(stereo_block(10, 0, 0));
  EXPECT_EQ(player->shared()->blocks_not_taken.load(), 2u);
}

TEST_F(RoomSoundPlayer, ANewStartStopsTheOldPlayerFirst) {
  host->plug(device("Room"));
  host->plug(device("Hall"));
  ASSERT_EQ(player->start("Room", 0, sink()), std::nullopt);
  ASSERT_EQ(player->start("Hall", 0, sink()), std::nullopt);
  EXPECT_EQ(host->live_streams(), 1u);
  EXPECT_EQ(host->playing()->device(), "Hall");
  player->stop();
  EXPECT_EQ(host->live_streams(), 0u);
  EXPECT_FALSE(player->running());
  player->stop();  // nothing to stop
}

TEST_F(RoomSoundPlayer, ALostDeviceEndsThePlayerWithAnEventAndAnEmptySlot) {
  host->plug(device("Room"));
  ASSERT_EQ(player->start("Room", 0, sink()), std::nullopt);
  host->playing()->fail(platform::OUTPUT_DEVICE_GONE);
  ASSERT_TRUE(wait_event());
  EXPECT_EQ(events[0],
            "room-sound {\"state\":\"lost\",\"device\":\"Room\",\"reason\":\"The requested device is no longer "
            "available. For example, it has been unplugged.\"}");
  EXPECT_FALSE(running_at_event[0]) << "the slot is emptied before the loss is told";
  // Waits instead of counting at once, since the event alone does not promise that the stream is
  // closed already.
  ASSERT_TRUE(host->wait_no_streams());
  EXPECT_FALSE(player->running());
  EXPECT_EQ(room_sound_lines().back(),
            "warn \"Room\" stopped: The requested device is no longer available. For example, it has been unplugged.");
  // Pushes after the loss go nowhere; a new start plays again.
  player->push(stereo_block(480, 1, 1));
  ASSERT_EQ(player->start("Room", 0, sink()), std::nullopt);
  EXPECT_NE(host->playing(), nullptr);
}

TEST_F(RoomSoundPlayer, ADeviceThatDoesNotOpenInTimeIsGivenUp) {
  RoomSoundOptions o;
  o.host = [h = host] { return h; };
  o.open_timeout = std::chrono::milliseconds(0);
  RoomSound impatient(std::move(o));
  host->plug(device("Room"));
  // Held before the start, so the opener cannot finish however fast it is and the zero timeout is
  // sure to run out.
  host->hold_builds();
  EXPECT_EQ(impatient.start("Room", 0, sink()), "the device did not open in time");
  EXPECT_FALSE(impatient.running());
  ASSERT_TRUE(host->wait_build_held());
  // Has to come before stop(), which waits for the opener; the other way round the two would wait
  // for each other.
  host->release_builds();
  impatient.stop();  // waits for the late opener, which closes what it opened
  EXPECT_EQ(host->live_streams(), 0u);
  EXPECT_FALSE(impatient.running());
}

TEST(RoomSoundReport, NamesTheIncreasesOnlyWhenACountChanged) {
  const RoomSoundCounts before{3, 1, 0};
  // Equal counts give no line, even with 120 ms queued.
  EXPECT_EQ(room_sound_report_line("Room", before, before, 120), std::nullopt);
  // The counts are told as differences, 5 - 3 = 2, 1 - 1 = 0 and 4 - 0 = 4, but the queued time as
  // it stands.
  EXPECT_EQ(room_sound_report_line("Room", before, {5, 1, 4}, 120),
            "\"Room\": ran dry 2 time(s), skipped ahead 0 time(s), 4 block(s) not taken in the last 10 s; 120 ms queued");
}

}  // namespace
}  // namespace vantora::room_sound
