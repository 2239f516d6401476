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
