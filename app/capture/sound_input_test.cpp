/*
 * Exercises the sound captures against a fake audio host, so no sound hardware is needed. Sample
 * conversion and the capture clock are tested directly with fixed numbers; recording goes through
 * `SoundCaptures`: start, wait until the stream plays, deliver or fail, take, stop. Takes follow
 * `deliver` without a wait, so the tests count on the fake calling back before it returns. Stream
 * pointers come from the host but the capture owns the stream, so a test may not use one after
 * stopping its source.
 */
#include "app/capture/sound_input.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>

#include "platform/audio_input_fake.h"

namespace vantora::capture {
namespace {

using platform::FakeAudioHost;
using platform::FakeDeviceScript;
using platform::InputBuffer;
using platform::SampleFormat;

// The four-channel case has 8 samples, thus 2 frames; its 0.9 values sit in the third and fourth
// channels and must not show up. The I16 case gives 16384 / 32768 = 0.5 and -32768 / 32768 = -1,
// each written twice.
TEST(SoundInput, BuffersBecomeInterleavedStereoFloats) {
  const std::vector<int16_t> mono16 = {16384, -32768};
  const std::vector<float> stereo = {0.1f, 0.2f, 0.3f, 0.4f};
  const std::vector<float> four = {0.1f, 0.2f, 0.9f, 0.9f, 0.3f, 0.4f, 0.9f, 0.9f};
  struct Case {
    const char* what;
    InputBuffer buffer;
    uint16_t channels;
    std::vector<float> want;
  } cases[] = {
      {"one channel heard on both sides", {SampleFormat::I16, mono16.data(), mono16.size()}, 1, {0.5f, 0.5f, -1.f, -1.f}},
      {"two channels kept", {SampleFormat::F32, stereo.data(), stereo.size()}, 2, stereo},
      {"more than two keep the first two", {SampleFormat::F32, four.data(), four.size()}, 4, stereo},
      {"a format it cannot read adds nothing", {SampleFormat::I32, stereo.data(), stereo.size()}, 2, {}},
  };
  for (const auto& c : cases) {
    std::vector<float> out;
    append_stereo(out, c.buffer, c.channels, 100);
    EXPECT_EQ(out, c.want) << c.what;
  }
  // Past the limit the oldest frames go.
  std::vector<float> out = {9.f, 9.f};
  // One frame is there and two are added: three frames against a limit of two, so the pair of 9s
  // goes and `out` equals `stereo`.
  append_stereo(out, {SampleFormat::F32, stereo.data(), stereo.size()}, 2, 2);
  EXPECT_EQ(out, stereo);
}

// Frame 0's moment is judged from the hand-overs least held up of the last
// few seconds: one held up never moves it, frames the server lost or a slow
// sound card move it once the window has passed.
TEST(SoundInput, TheCaptureClockTrustsTheLeastDelayedHandOver) {
  constexpr int64_t MS = 1000;
  constexpr uint64_t TEN_MS = SOUND_RATE / 100;
  struct Note {
    uint64_t frames_end;
    int64_t now_us;
  };
  // Ten ms handed over every ten ms after `from_us`, for `seconds`.
  const auto steady = [](uint64_t first_frames, int64_t from_us, int seconds) {
    // Each note of a run puts frame 0 at the same moment: from 990 ms with no frames before, the
    // first is 480 frames at 1000 ms and the 300th is 144,000 frames at 3990 ms.
    std::vector<Note> n;
    for (int i = 1; i <= seconds * 100; ++i) n.push_back({first_frames + i * TEN_MS, from_us + i * 10 * MS});
    return n;
  };
  const auto join = [](std::vector<Note> a, const std::vector<Note>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::vector<Note> notes;
    uint64_t frame;
    int64_t want_us;
  };
  // A note puts frame 0 at its time less the length of its frames. Held up 300 ms, the notes say
  // 990, 1290 and 1290 ms; the least wins, and frame 1440 lies 30 ms later at 1020. In the mended
  // case 1190 gives way to 1490 - 500 = 990. A hold caught up at once ends on 5500 - 4510 = 990
  // again. With frames lost it ends on 5500 - 3760 = 1740; the 990 noted at 3990 ms leaves the
  // window after 5990 ms, and 1740 remains.
  const Case cases[] = {
      {"on time: frame 0 ten ms before the first hand-over", {{TEN_MS, 1'000 * MS}}, 0, 990 * MS},
      {"a hand-over held up 300 ms changes nothing",
       {{TEN_MS, 1'000 * MS}, {2 * TEN_MS, 1'310 * MS}, {3 * TEN_MS, 1'320 * MS}}, 3 * TEN_MS, 1'020 * MS},
      {"a late first hand-over is mended by the next on time", {{TEN_MS, 1'200 * MS}, {50 * TEN_MS, 1'490 * MS}}, 0,
       990 * MS},
      // Held up 1.5 s, then what waited comes at once, none lost.
      {"a hold caught up at once changes nothing",
       join(join(steady(0, 990 * MS, 3), {{301 * TEN_MS, 5'500 * MS}, {451 * TEN_MS, 5'500 * MS}}), steady(451 * TEN_MS, 5'500 * MS, 1)),
       0, 990 * MS},
      // The same hold, but the server kept only the last 0.75 s of it.
      {"frames the server lost move frame 0 later once the window has passed",
       join(join(steady(0, 990 * MS, 3), {{301 * TEN_MS, 5'500 * MS}, {376 * TEN_MS, 5'500 * MS}}), steady(376 * TEN_MS, 5'500 * MS, 3)),
       0, 1'740 * MS},
  };
  for (const auto& c : cases) {
    CaptureClock clock;
    EXPECT_EQ(clock.time_of(0), 0) << c.what << ": nothing known before a hand-over";
    for (const Note& n : c.notes) clock.note(n.frames_end, n.now_us);
    EXPECT_NEAR(clock.time_of(c.frame), c.want_us, 1) << c.what;
  }
}

// The hook keeps a pointer to this object, so an `Ended` must live as long as a source it was
// given to can still end. The mutex lets the hook run on another thread than the test's.
struct Ended {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> seen;
  SoundEnded hook() {
    return [this](const std::string& id, const std::string& reason) {
      std::lock_guard l(m);
      seen.emplace_back(id, reason);
      cv.notify_all();
    };
  }
};

TEST(SoundInput, RecordsTheChosenSourceUntilItIsTakenAway) {
  auto host = FakeAudioHost::make();
  host->plug(FakeDeviceScript::named("desk.monitor", "Monitor of Desk"));
  host->plug(FakeDeviceScript::named("mic", "USB Microphone"));
  SoundCaptures captures;
  Ended ended;
  auto info = captures.start("sound-1", "desk.monitor", *host, ended.hook());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->name, "Monitor of Desk");
  ASSERT_TRUE(host->wait_playing(1));
  auto* stream = host->playing().front();
  EXPECT_EQ(stream->device(), "desk.monitor");
  EXPECT_EQ(stream->config().sample_rate, SOUND_RATE);
  stream->deliver(std::vector<float>{0.25f, -0.25f});
  EXPECT_EQ(captures.take("sound-1"), (std::vector<float>{0.25f, -0.25f}));
  EXPECT_TRUE(captures.take("sound-1").empty()) << "what one take had, the next does not see again";

  stream->fail("the source is gone");
  // Read without a wait, which holds only if `fail` has run the hook by the time it returns. The
  // reason carries the device's name, not the text given to `fail`.
  ASSERT_EQ(ended.seen.size(), 1u);
  EXPECT_EQ(ended.seen[0].first, "sound-1");
  EXPECT_EQ(ended.seen[0].second,
            "\u201cMonitor of Desk\u201d was taken away while live: it was unplugged, switched off or the sound "
            "system stopped. Plug it back in, then press Try again.");
  EXPECT_FALSE(captures.running("sound-1"));
  // An ended source keeps its entry until it is stopped, so the first stop answers true and the
  // second false.
  EXPECT_TRUE(captures.stop("sound-1"));
  EXPECT_TRUE(host->wait_no_streams());
  EXPECT_FALSE(captures.stop("sound-1"));
}

// A take says when its first frame was recorded, by the frames' own count:
// its last frame came with the latest hand-over, whatever an earlier take
// had or was dropped as too old. (The fake hands over faster than time
// runs, which moves frame 0 earlier each time: the newest frame stays put.)
TEST(SoundInput, ATakeSaysWhenItsFirstFrameWasRecorded) {
  auto host = FakeAudioHost::make();
  host->plug(FakeDeviceScript::named("mic", "USB Microphone"));
  SoundCaptures captures;
  ASSERT_TRUE(captures.start("s", "mic", *host, {}));
  ASSERT_TRUE(host->wait_playing(1));
  auto* stream = host->playing().front();
  // Sizes are in floats, two per frame: 960 floats are 480 frames or 10 ms, and 576,000 floats are
  // 288,000 frames, more than the 240,000 kept.
  const std::vector<float> ten_ms(SOUND_RATE / 100 * 2, 0.1f);
  const std::vector<float> six_s(SOUND_RATE * 6 * 2, 0.f);
  EXPECT_EQ(captures.take_stamped("s").first_us, 0) << "nothing has come";
  // The moment the taken frames end: the first frame's time plus the length of them all. The count
  // is widened to 64 bits first, as 240,000 times 1,000,000 does not fit in 32.
  const auto last_us = [](const SoundCaptures::Taken& t) {
    return t.first_us + static_cast<int64_t>(t.samples.size() / 2) * 1'000'000 / SOUND_RATE;
  };
  struct Case {
    const char* what;
    std::vector<const std::vector<float>*> handed;
    size_t frames;
  } cases[] = {
      {"one hand-over", {&ten_ms}, ten_ms.size() / 2},
      {"three at once, taken together", {&ten_ms, &ten_ms, &ten_ms}, 3 * ten_ms.size() / 2},
      {"more than is kept: the oldest go", {&ten_ms, &six_s}, SOUND_PENDING_FRAMES},
  };
  for (const auto& c : cases) {
    int64_t before = 0;
    for (const auto* h : c.handed) {
      // Overwritten on each pass, so `before` ends up just ahead of the last hand-over, the one
      // that sets the newest frame's time.
      before = steady_now_us();
      stream->deliver(*h);
    }
    const int64_t after = steady_now_us();
    const auto t = captures.take_stamped("s");
    EXPECT_EQ(t.samples.size() / 2, c.frames) << c.what;
    // Bounds and not an exact value, since real time passes between the calls; the extra
    // microsecond leaves room for rounding.
    EXPECT_GE(last_us(t), before - 1) << c.what;
    EXPECT_LE(last_us(t), after + 1) << c.what;
  }
  stream->deliver(ten_ms);
  const auto first = captures.take_stamped("s");
  // The reply: the core's clock, the first frame's time, then the samples.
  const auto bytes = take_reply(first, 123456);
  ASSERT_EQ(bytes.size(), TAKE_REPLY_HEADER + ten_ms.size() * sizeof(float));
  double times[2];
  std::memcpy(times, bytes.data(), sizeof(times));
  EXPECT_EQ(times[0], 123456.0);
  EXPECT_EQ(times[1], static_cast<double>(first.first_us));
  float sample = 0;
  std::memcpy(&sample, bytes.data() + TAKE_REPLY_HEADER, sizeof(sample));
  EXPECT_EQ(sample, 0.1f);
}

TEST(SoundInput, TwoRecordersOfOneMicrophoneStartAndStopApart) {
  auto host = FakeAudioHost::make();
  host->plug(FakeDeviceScript::named("mic", "USB Microphone"));
  SoundCaptures captures;
  ASSERT_TRUE(captures.start("a", "mic", *host, {}));
  ASSERT_TRUE(captures.start("b", "mic", *host, {}));
  ASSERT_TRUE(host->wait_playing(2));
  // Each start has its own stream and buffer, so stopping one leaves exactly one playing, and the
  // frame delivered to it has to turn up under `b`.
  EXPECT_TRUE(captures.stop("a"));
  ASSERT_EQ(host->playing().size(), 1u);
  host->playing().front()->deliver(std::vector<float>{0.5f, 0.5f});
  EXPECT_EQ(captures.take("b").size(), 2u);
  EXPECT_TRUE(captures.running("b"));
}

TEST(SoundInput, APictureSourcesOwnSoundReachesTheSourcesThatTakeIt) {
  SoundCaptures captures;
  Ended ended;
  captures.start_feed("sound-ndi", "ndi-cam", "Stage camera", ended.hook());
  // Planar, the second channel `stride` floats after the first.
  const float planar[] = {0.1f, 0.2f, 9.f, 0.3f, 0.4f, 9.f};
  // Two frames in planes 3 floats apart: frame 0 is planar[0] and planar[3], 0.1 and 0.3; frame 1
  // is planar[1] and planar[4]. The 9s are padding past the frames, and one in the result would
  // mean `stride` was misread.
  captures.feed("ndi-cam", planar, 2, 2, 3, SOUND_RATE);
  captures.feed("ndi-other", planar, 2, 2, 3, SOUND_RATE);  // another source's sound is not its
  EXPECT_EQ(captures.take("sound-ndi"), (std::vector<float>{0.1f, 0.3f, 0.2f, 0.4f}));
  captures.feed("ndi-cam", planar, 1, 2, 3, SOUND_RATE);  // one channel heard on both sides
  EXPECT_EQ(captures.take("sound-ndi"), (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f}));

  captures.feed("ndi-cam", planar, 2, 2, 3, 44100);
  ASSERT_EQ(ended.seen.size(), 1u);
  EXPECT_EQ(ended.seen[0].second,
            "\u201cStage camera\u201d sends its sound at 44100 Hz; Vantora mixes sound at 48000 Hz only, so its sound "
            "is left out.");
  EXPECT_FALSE(captures.running("sound-ndi"));
  // Sent at the right rate this time: the ended mark stays with the buffer until a new
  // `start_feed` replaces it.
  captures.feed("ndi-cam", planar, 2, 2, 3, SOUND_RATE);
  EXPECT_TRUE(captures.take("sound-ndi").empty()) << "an ended source takes nothing more";
}

TEST(SoundInput, SaysWhyASourceCannotStart) {
  struct Case {
    const char* what;
    std::vector<FakeDeviceScript> devices;
    std::string device;
    std::string said;
  };
  auto refusing = FakeDeviceScript::named("mic", "USB Microphone");
  // Makes the device turn down each form that `start` tries, so its loop runs out and the general
  // sentence comes back; this text must not appear in it.
  refusing.build_error = "Device or resource busy";
  const Case cases[] = {
      {"no device at all", {}, "",
       "No microphone or line input was found on this computer. Plug one in, then press Try again."},
      {"a device unplugged since it was chosen", {FakeDeviceScript::named("other", "Line In")}, "mic",
       "That sound source is not connected to this computer any more. Plug it in, then press Try again."},
      {"a device that will not record", {refusing}, "mic",
       "\u201cUSB Microphone\u201d could not be recorded: another program may hold it, or it does not record at "
       "48000 Hz. Close that program, then press Try again."},
  };
  for (const auto& c : cases) {
    auto host = FakeAudioHost::make();
    for (const auto& d : c.devices) host->plug(d);
    SoundCaptures captures;
    auto started = captures.start("s", c.device, *host, {});
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error(), c.said) << c.what;
    EXPECT_FALSE(captures.running("s")) << c.what;
  }
}

// A camera's own microphone is the input on its hardware: a webcam's on the
// same USB device, never the computer's own, nor a monitor of an output on
// that device.
TEST(SoundInput, ACamerasOwnMicrophoneIsTheInputOnItsHardware) {
  // The webcam's path names interface 1-2:1.0 while its sound sits on 1-2:1.2, two interfaces of
  // one USB device. The paths also differ in the `/sys` prefix and the `sound/card1` tail, so
  // plain equality could not match them.
  const std::string webcam = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0";
  const std::string card = "/sys/devices/pci0000:00/0000:00:1c.0/0000:03:00.0";
  auto host = FakeAudioHost::make();
  auto with_path = [](std::string id, std::string name, std::string path, bool monitor = false) {
    auto d = FakeDeviceScript::named(std::move(id), std::move(name));
    d.device_path = std::move(path);
    d.monitor = monitor;
    return d;
  };
  host->plug(with_path("builtin", "Built-in Audio", "/devices/pci0000:00/0000:00:1f.3/sound/card0"));
  // Shares its path with `card.in`, so only the monitor flag tells the two apart.
  host->plug(with_path("card.monitor", "Monitor of Capture Card HDMI", "/devices/pci0000:00/0000:00:1c.0/0000:03:00.0/sound/card2", true));
  host->plug(with_path("card.in", "Capture Card HDMI", "/devices/pci0000:00/0000:00:1c.0/0000:03:00.0/sound/card2"));
  host->plug(with_path("webcam.in", "HD Webcam Analog Stereo", "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.2/sound/card1"));
  host->plug(FakeDeviceScript::named("room", "Room microphone"));
  auto mic = own_microphone_of(webcam, *host);
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->id(), "webcam.in");
  mic = own_microphone_of(card, *host);
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->id(), "card.in");
  // Port 1-3 hangs off the same controller as the webcam's 1-2, so matching on the shared start of
  // the path would be too loose.
  EXPECT_FALSE(own_microphone_of("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0", *host)) << "another camera";
  EXPECT_FALSE(own_microphone_of("", *host)) << "a camera whose hardware is not known";
  host->unplug("webcam.in");
  EXPECT_FALSE(own_microphone_of(webcam, *host)) << "its microphone unplugged";
}

}  // namespace
}  // namespace vantora::capture
