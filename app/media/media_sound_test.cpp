// A clip's sound decoded by the real converter for the page: from the
// position asked, every sample once across the waits on a page that is
// behind, clips without sound told apart from damaged ones, and a stop that
// never hangs on a converter waiting on its full pipe.
#include "app/media/media_sound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "app/media/test_media_app.h"
#include "app/shell/test_process.h"

namespace vantora::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path FFMPEG = "/usr/bin/ffmpeg";

// Everything a decoder gives until it ends, taken the way the page takes it.
struct Taken {
  std::vector<float> samples;
  MediaSoundTake last;
  bool ended = false;
};

Taken take_all(MediaSounds& sounds, const std::string& id, std::chrono::seconds within = 60s) {
  Taken t;
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    t.last = sounds.take(id);
    t.samples.insert(t.samples.end(), t.last.samples.begin(), t.last.samples.end());
    if (t.last.ended) {
      t.ended = true;
      break;
    }
    if (t.last.samples.empty()) std::this_thread::sleep_for(10ms);
  }
  return t;
}

// The frames where a click begins: loud after at least 0.1 s of quiet.
std::vector<long> clicks(const std::vector<float>& s) {
  std::vector<long> at;
  long quiet_since = 0;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    const long f = static_cast<long>(i / 2);
    if (std::fabs(s[i]) <= 0.3f) continue;
    if (at.empty() || f - quiet_since > MEDIA_SOUND_RATE / 10) at.push_back(f);
    quiet_since = f;
  }
  return at;
}

// A tone's frequency by its rising zero crossings (left channel).
double frequency(const std::vector<float>& s, size_t from_frame, size_t frames) {
  long first = -1, last = -1, crossings = 0;
  for (size_t f = from_frame + 1; f < from_frame + frames && 2 * f < s.size(); ++f) {
    if (s[2 * (f - 1)] < 0 && s[2 * f] >= 0) {
      if (first < 0) first = static_cast<long>(f);
      else ++crossings;
      last = static_cast<long>(f);
    }
  }
  return crossings > 0 ? crossings * double(MEDIA_SOUND_RATE) / (last - first) : 0;
}

// The longest run of frames (left channel) quieter than `floor`, from
// `from_frame` on.
long longest_quiet(const std::vector<float>& s, size_t from_frame, float floor = 0.01f) {
  long longest = 0, run = 0;
  for (size_t i = 2 * from_frame; i + 1 < s.size(); i += 2) {
    run = std::fabs(s[i]) < floor ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// The first frame whose left sample is loud, or -1.
long first_loud(const std::vector<float>& s) {
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    if (std::fabs(s[i]) > 0.3f) return static_cast<long>(i / 2);
  return -1;
}

class MediaSound : public MediaScopeApp {
 protected:
  void SetUp() override {
    MediaScopeApp::SetUp();
    if (!fs::exists(FFMPEG)) GTEST_SKIP() << "no ffmpeg on this computer";
  }
  void TearDown() override { sounds_.stop_all(); }

  // A video whose sound clicks once, at `click_at` seconds.
  fs::path clip(const std::string& name, int secs, double click_at, bool sound = true) {
    const fs::path p = data_ / "media" / name;
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=c=black:s=160x90:r=30:d=" + std::to_string(secs)};
    if (sound) {
      argv.insert(argv.end(), {"-f", "lavfi", "-i",
                               "aevalsrc='if(between(t," + std::to_string(click_at) + "," + std::to_string(click_at + 0.01) +
                                   "),0.8*sin(2*PI*1000*t),0)':s=44100:d=" + std::to_string(secs),
                               "-c:a", "aac"});
    }
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-shortest", p.string()});
    EXPECT_EQ(vantora::testing::run_process(argv).exit_code, 0);
    return p;
  }

  MediaSounds sounds_;
};

TEST_F(MediaSound, DecodesFromThePositionAskedEverySampleOnce) {
  const fs::path c = clip("click.mp4", 8, 5.5);
  // From the start and from part way: the click lands where its time says,
  // within a millisecond, and the sound runs to the clip's end, every
  // sample once though the page took nothing for a while (the decoder
  // holds only a few seconds for it).
  for (double from : {0.0, 5.0}) {
    ASSERT_TRUE(sounds_.open(FFMPEG, c.string(), scope_, "clip", from));
    std::this_thread::sleep_for(300ms);
    const Taken t = take_all(sounds_, "clip");
    ASSERT_TRUE(t.ended);
    EXPECT_FALSE(t.last.failure);
    EXPECT_FALSE(t.last.no_sound);
    const double expect_click = (5.5 - from) * MEDIA_SOUND_RATE;
    EXPECT_NEAR(first_loud(t.samples), expect_click, MEDIA_SOUND_RATE / 1000) << "from " << from;
    EXPECT_NEAR(t.samples.size() / 2.0, (8 - from) * MEDIA_SOUND_RATE, 2048) << "from " << from;
    EXPECT_EQ(t.samples.size() % 2, 0u);
    // A mono clip is heard on both sides at its own level (0.8 here).
    float peak[2] = {0, 0};
    for (size_t i = 0; i < t.samples.size(); ++i) peak[i % 2] = std::max(peak[i % 2], std::fabs(t.samples[i]));
    EXPECT_NEAR(peak[0], 0.8f, 0.08f);
    EXPECT_NEAR(peak[1], 0.8f, 0.08f);
  }
}

TEST_F(MediaSound, TellsAClipWithoutSoundFromOneItCannotRead) {
  const fs::path quiet = clip("quiet.mp4", 2, 0, false);
  const fs::path damaged = data_ / "media" / "damaged.mp4";
  write_media_bytes(damaged, 100000);
  ASSERT_TRUE(sounds_.open(FFMPEG, quiet.string(), scope_, "quiet", 0));
  ASSERT_TRUE(sounds_.open(FFMPEG, damaged.string(), scope_, "damaged", 0));
  const Taken q = take_all(sounds_, "quiet");
  ASSERT_TRUE(q.ended);
  EXPECT_TRUE(q.last.no_sound);
  EXPECT_FALSE(q.last.failure);
  const Taken d = take_all(sounds_, "damaged");
  ASSERT_TRUE(d.ended);
  EXPECT_FALSE(d.last.no_sound);
  EXPECT_EQ(d.last.failure.value_or(""), MEDIA_SOUND_UNREADABLE);
  // An id no decoder has (stopped, or never opened) has ended.
  EXPECT_TRUE(sounds_.take("nobody").ended);
}

TEST_F(MediaSound, RefusesWhatThePageMayNotPlayAndWorksWithoutAConverter) {
  const fs::path c = clip("ok.mp4", 1, 0.5);
  const fs::path outside = outside_.path() / "secret.mp4";
  fs::copy_file(c, outside);
  struct Case {
    std::optional<fs::path> converter;
    std::string path;
    double from;
    std::string error;
  } cases[] = {
      {FFMPEG, outside.string(), 0, "invalid input: this page may not play " + outside.string()},
      {FFMPEG, (data_ / "media" / "gone.mp4").string(), 0, "not found: no media file at " + (data_ / "media" / "gone.mp4").string()},
      {FFMPEG, c.string(), -1, "invalid input: the clip's position is not a time"},
      {FFMPEG, c.string(), NAN, "invalid input: the clip's position is not a time"},
      {std::nullopt, c.string(), 0, MEDIA_SOUND_NO_CONVERTER},
  };
  for (const auto& k : cases) {
    auto r = sounds_.open(k.converter, k.path, scope_, "x", k.from);
    ASSERT_FALSE(r) << k.path;
    EXPECT_EQ(fmt_app_error(r.error()), k.error);
  }
  EXPECT_EQ(sounds_.running(), 0u);
}

TEST_F(MediaSound, StopsAtOnceThoughTheConverterWaitsOnTheFullPipe) {
  const fs::path c = clip("long.mp4", 30, 1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sounds_.open(FFMPEG, c.string(), scope_, "long" + std::to_string(i), 0));
  // Opening an id again replaces its decoder.
  ASSERT_TRUE(sounds_.open(FFMPEG, c.string(), scope_, "long0", 10));
  EXPECT_EQ(sounds_.running(), 3u);
  // Full: the page has taken nothing, and the converter waits on its pipe
  // with the decoder holding no more than its few seconds.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (sounds_.held("long1") < MEDIA_SOUND_AHEAD_FRAMES && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(500ms);
  EXPECT_GE(sounds_.held("long1"), MEDIA_SOUND_AHEAD_FRAMES);
  EXPECT_LE(sounds_.held("long1"), MEDIA_SOUND_AHEAD_FRAMES + 64 * 1024 / 8);
  auto stopped = std::async(std::launch::async, [&] {
    sounds_.stop("long1");
    sounds_.stop_all();
  });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready) << "the stop hung";
  EXPECT_EQ(sounds_.running(), 0u);
}

// A looping clip's sound runs on from pass to pass without a gap, each pass
// as long as the page's length of the clip (the player's, which may differ
// from its sound's by a few frames or much more): its click comes back
// exactly once a pass, from wherever the decode began.
TEST_F(MediaSound, ALoopingClipsPassesFollowOneAnotherAtThePagesLength) {
  const fs::path c = clip("loop.mp4", 2, 0.5);
  // `later`: opened before the page knew the clip's length, told it once
  // the first pass is decoded and a little of it taken.
  struct Case {
    double from;
    double loop_secs;
    bool later = false;
  } cases[] = {{0, 2.0}, {0, 2.5}, {0, 1.5}, {1.0, 2.0}, {0.25, 1.0}, {0, 1.5, true}, {0, 2.5, true}};
  for (const auto& k : cases) {
    const uint64_t loop = static_cast<uint64_t>(std::llround(k.loop_secs * MEDIA_SOUND_RATE));
    ASSERT_TRUE(sounds_.open(FFMPEG, c.string(), scope_, "loop", k.from, {1, k.later ? 0 : loop, k.later}));
    std::vector<float> got;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    if (k.later) {
      while (sounds_.held("loop") < 2 * MEDIA_SOUND_RATE - 4096 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
      const MediaSoundTake first = sounds_.take("loop", MEDIA_SOUND_RATE / 2);
      got = first.samples;
      ASSERT_FALSE(first.ended) << "ended before it was told its length";
      ASSERT_TRUE(sounds_.tell_length("loop", loop));
    }
    while (got.size() < 7 * 2 * MEDIA_SOUND_RATE && std::chrono::steady_clock::now() < deadline) {
      const MediaSoundTake t = sounds_.take("loop");
      ASSERT_FALSE(t.ended) << "a looping clip's sound ended";
      got.insert(got.end(), t.samples.begin(), t.samples.end());
      if (t.samples.empty()) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(got.size(), 7 * 2 * MEDIA_SOUND_RATE) << "from " << k.from << ", every " << k.loop_secs;
    got.resize(7 * 2 * MEDIA_SOUND_RATE);
    // Where each click belongs: the first pass began at `from`.
    std::vector<long> want;
    const double first_pass = k.loop_secs - k.from;
    if (k.from <= 0.5 && 0.5 < k.loop_secs) want.push_back(std::lround((0.5 - k.from) * MEDIA_SOUND_RATE));
    if (k.loop_secs > 0.5)
      for (double t = first_pass + 0.5; t < 6.9; t += k.loop_secs) want.push_back(std::lround(t * MEDIA_SOUND_RATE));
    const std::vector<long> heard = clicks(got);
    ASSERT_EQ(heard.size(), want.size()) << "from " << k.from << ", every " << k.loop_secs;
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_NEAR(heard[i], want[i], MEDIA_SOUND_RATE / 1000) << "click " << i << " from " << k.from << ", every " << k.loop_secs;
    sounds_.stop("loop");
  }
  // A clip of a sound alone has no gap where it starts again.
  const fs::path tone = data_ / "media" / "tone.m4a";
  ASSERT_EQ(vantora::testing::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "aac", tone.string()})
                .exit_code, 0);
  ASSERT_TRUE(sounds_.open(FFMPEG, tone.string(), scope_, "tone", 0, {1, MEDIA_SOUND_RATE, false}));
  std::vector<float> got;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       got.size() < 6 * 2 * MEDIA_SOUND_RATE && std::chrono::steady_clock::now() < deadline;) {
    const MediaSoundTake t = sounds_.take("tone");
    got.insert(got.end(), t.samples.begin(), t.samples.end());
    if (t.samples.empty()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(got.size(), 6 * 2 * MEDIA_SOUND_RATE);
  // The encoder's own fade in and out at the file's ends is a few ms.
  EXPECT_LT(longest_quiet(got, MEDIA_SOUND_RATE / 10), MEDIA_SOUND_RATE / 100) << "a gap where the clip starts again";
}

// Played faster or slower, the clip's sound keeps its pitch and takes the
// time the picture takes; speeds beyond what one tempo step does are
// reached in steps.
TEST_F(MediaSound, AClipPlayedFasterOrSlowerKeepsItsPitch) {
  const fs::path tone = data_ / "media" / "tone.mp4";
  ASSERT_EQ(vantora::testing::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "color=c=black:s=160x90:r=30:d=6", "-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264",
                                           "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                                           tone.string()})
                .exit_code, 0);
  for (double speed : {1.0, 1.5, 3.0, 0.4}) {
    ASSERT_TRUE(sounds_.open(FFMPEG, tone.string(), scope_, "tone", 0, {speed, 0, false}));
    const Taken t = take_all(sounds_, "tone");
    ASSERT_TRUE(t.ended);
    EXPECT_FALSE(t.last.failure);
    const double secs = t.samples.size() / 2.0 / MEDIA_SOUND_RATE;
    EXPECT_NEAR(secs, 6 / speed, 0.05) << "at " << speed;
    EXPECT_NEAR(frequency(t.samples, MEDIA_SOUND_RATE / 2, static_cast<size_t>((secs - 1) * MEDIA_SOUND_RATE)), 440, 4)
        << "at " << speed;
  }
  auto r = sounds_.open(FFMPEG, tone.string(), scope_, "tone", 0, {8, 0, false});
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()), "invalid input: the clip's speed is not one its sound can be played at");
}

// A clip made ready before it goes on air has its first seconds there at
// once, from where it is opened, and plays on (here looping) as if opened
// afresh; made ready again, it is there for the next time.
TEST_F(MediaSound, APreparedClipHasItsSoundTheMomentItIsOpened) {
  const fs::path c = clip("ready.mp4", 2, 1.5);
  EXPECT_EQ(sounds_.prepare(FFMPEG, {c.string(), (outside_.path() / "x.mp4").string()}, scope_), 1u);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // All of this short clip, its converter waiting to hear how it is played.
  while (sounds_.prepared_held(c.string()) < 2 * MEDIA_SOUND_RATE - 4096 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_GE(sounds_.prepared_held(c.string()), 2 * MEDIA_SOUND_RATE - 4096);
  ASSERT_TRUE(sounds_.open(FFMPEG, c.string(), scope_, "ready", 1.0, {1, 2 * MEDIA_SOUND_RATE, false}));
  EXPECT_EQ(sounds_.prepared(), 0u);
  const MediaSoundTake first = sounds_.take("ready");
  EXPECT_GE(first.samples.size(), 2 * (MEDIA_SOUND_RATE - 4096)) << "the prepared sound was not there at once";
  std::vector<float> got = first.samples;
  while (got.size() < 2 * 5 * MEDIA_SOUND_RATE && std::chrono::steady_clock::now() < deadline) {
    const MediaSoundTake t = sounds_.take("ready");
    got.insert(got.end(), t.samples.begin(), t.samples.end());
    if (t.samples.empty()) std::this_thread::sleep_for(10ms);
  }
  const std::vector<long> heard = clicks(got);
  ASSERT_EQ(heard.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(heard[i], (0.5 + 2.0 * i) * MEDIA_SOUND_RATE, MEDIA_SOUND_RATE / 1000) << i;
  EXPECT_EQ(sounds_.prepare(FFMPEG, {c.string()}, scope_), 1u);
  // Not named any more: let go.
  EXPECT_EQ(sounds_.prepare(FFMPEG, {}, scope_), 0u);
}

// Clips made ready never keep one off the air: they make way, and never
// take the last places.
TEST_F(MediaSound, PreparedClipsMakeWayForClipsOnAir) {
  const fs::path c = clip("many.mp4", 30, 1);
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i) {
    const fs::path copy = data_ / "media" / ("many" + std::to_string(i) + ".mp4");
    fs::copy_file(c, copy);
    paths.push_back(copy.string());
  }
  EXPECT_EQ(sounds_.prepare(FFMPEG, paths, scope_), MEDIA_SOUND_PREPARED_MOST);
  for (size_t i = 0; i < MEDIA_SOUND_MOST; ++i)
    ASSERT_TRUE(sounds_.open(FFMPEG, c.string(), scope_, "air" + std::to_string(i), 5)) << i;
  EXPECT_EQ(sounds_.prepared(), 0u);
  EXPECT_FALSE(sounds_.open(FFMPEG, c.string(), scope_, "one-too-many", 5));
  // With the air nearly full, none is made ready.
  sounds_.stop("air0");
  EXPECT_EQ(sounds_.prepare(FFMPEG, paths, scope_), 0u);
}

TEST(MediaSoundReport, ToldByTheConvertersWords) {
  EXPECT_TRUE(converter_found_no_sound("Stream map '0:a:0' matches no streams.\nTo ignore this, add a trailing '?'"));
  EXPECT_TRUE(converter_found_no_sound("Output file #0 does not contain any stream"));
  EXPECT_FALSE(converter_found_no_sound("moov atom not found\nclip.mp4: Invalid data found when processing input"));
  const std::string report =
      "  Stream #0:0[0x1](und): Video: h264 (High), yuv420p, 640x360, 30 fps\n"
      "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, mono, fltp, 69 kb/s (default)\n";
  ASSERT_TRUE(find_sound_stream_line(report));
  EXPECT_TRUE(sound_line_is_mono(*find_sound_stream_line(report)));
  EXPECT_FALSE(sound_line_is_mono("Stream #0:1: Audio: aac (LC), 44100 Hz, stereo, fltp, 128 kb/s"));
  EXPECT_FALSE(sound_line_is_mono("Stream #0:1: Audio: ac3, 48000 Hz, 5.1(side), fltp, 384 kb/s"));
  EXPECT_FALSE(find_sound_stream_line("  Stream #0:0: Video: h264, yuv420p, 640x360"));
}

}  // namespace
}  // namespace vantora::media
