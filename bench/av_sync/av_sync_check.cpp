// Sound and picture stay together over a long recording of the real
// program: a clip that flashes white and clicks at the same moments, every
// two seconds, is the program's only source (a media source kept from the
// last run); the Broadcast page records it from the keyboard for
// VANTORA_SYNC_MINUTES minutes (10 unless told). The clip's and the
// recording's flashes and clicks are found, and how far the sound is from
// the picture is measured at the recording's start, at its end and at its
// worst; each within 100 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/test_folder.h"
#include "app/shell/test_process.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/sound_server.h"
#include "tests/e2e/ui/broadcast_desk.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;
using broadcast_desk::Desk;
using broadcast_desk::Program;
using broadcast_desk::slurp;
using broadcast_desk::start;
using std::chrono::seconds;

// Onsets in a series of levels: where it first rises above `threshold`
// after at least `quiet` steps below it; in steps.
std::vector<size_t> onsets(const std::vector<float>& level, float threshold, size_t quiet) {
  std::vector<size_t> out;
  size_t below = quiet;
  for (size_t i = 0; i < level.size(); ++i) {
    if (level[i] > threshold && below >= quiet) out.push_back(i);
    below = level[i] > threshold ? 0 : below + 1;
  }
  return out;
}

// How far apart a series of onsets (ms) lies, fitted over all of it: each
// is taken as the whole number of 2 s steps after the first that it is
// nearest. Flashes and clicks apart by other than 2000 ms drift apart.
double spacing_ms(const std::vector<double>& at) {
  if (at.size() < 2) return 0;
  double mk = 0, ma = 0;
  std::vector<double> k;
  for (double a : at) k.push_back(std::round((a - at.front()) / 2000.0));
  for (size_t i = 0; i < at.size(); ++i) {
    mk += k[i] / double(at.size());
    ma += at[i] / double(at.size());
  }
  double kk = 0, ka = 0;
  for (size_t i = 0; i < at.size(); ++i) {
    kk += (k[i] - mk) * (k[i] - mk);
    ka += (k[i] - mk) * (at[i] - ma);
  }
  return kk > 0 ? ka / kk : 0;
}

// Each click's distance from the flash nearest it in `media`, in ms, in the
// order of the clicks (positive: the sound after the picture). The picture
// is read as 30 frames a second on the file's own clock, each frame's mean
// brightness; the sound as its loudest sample in every millisecond.
std::vector<double> click_offsets(const fs::path& media, const fs::path& scratch) {
  const fs::path gray = scratch / (media.stem().string() + ".gray");
  const fs::path pcm = scratch / (media.stem().string() + ".f32");
  auto picture = Child::start({"ffmpeg", "-v", "error", "-y", "-i", media.string(), "-vf", "fps=30,scale=16:9,format=gray",
                               "-f", "rawvideo", gray.string()}, {}, true);
  auto sound = Child::start({"ffmpeg", "-v", "error", "-y", "-i", media.string(), "-vn", "-ac", "1", "-ar", "48000", "-f",
                             "f32le", pcm.string()}, {}, true);
  if (!picture || picture->wait(seconds(900)) != 0 || !sound || sound->wait(seconds(900)) != 0) return {};
  const std::string frames = slurp(gray);
  std::vector<float> bright;
  for (size_t at = 0; at + 144 <= frames.size(); at += 144) {
    float sum = 0;
    for (size_t k = 0; k < 144; ++k) sum += static_cast<uint8_t>(frames[at + k]);
    bright.push_back(sum / 144.0f);
  }
  const std::string raw = slurp(pcm);
  std::vector<float> loud(raw.size() / sizeof(float) / 48, 0.0f);
  for (size_t ms = 0; ms < loud.size(); ++ms)
    for (size_t k = 0; k < 48; ++k) {
      float v;
      std::memcpy(&v, raw.data() + (ms * 48 + k) * sizeof(float), sizeof v);
      loud[ms] = std::max(loud[ms], std::abs(v));
    }
  const auto flashes = onsets(bright, 128, 15);  // half a second dark before each
  const auto clicks = onsets(loud, 0.2f, 500);
  // The lengths as decoded: the picture's frames on its own clock, the sound's milliseconds.
  std::vector<double> flash_ms, click_ms;
  for (size_t f : flashes) flash_ms.push_back(double(f) * 1000.0 / 30.0);
  for (size_t c : clicks) click_ms.push_back(double(c));
  std::cout << media.filename().string() << ": " << flashes.size() << " flashes in " << bright.size() << " frames ("
            << bright.size() / 30 << " s), " << clicks.size() << " clicks in " << loud.size() << " ms of sound; flashes "
            << std::fixed << std::setprecision(2) << spacing_ms(flash_ms) << " ms apart, clicks " << spacing_ms(click_ms)
            << " ms apart" << std::defaultfloat << std::endl;
  std::vector<double> out;
  for (size_t c : clicks) {
    double best = 1e9;
    for (size_t f : flashes) {
      const double off = double(c) - double(f) * 1000.0 / 30.0;
      if (std::abs(off) < std::abs(best)) best = off;
    }
    if (std::abs(best) < 1000) out.push_back(best);
  }
  return out;
}

struct Drift {
  double first = 0, last = 0, worst = 0;  // ms: the first ten, the last ten, the worst one
  double median = 0, low = 0, high = 0;   // ms: of them all
  size_t clicks = 0;
};

Drift drift_of(const std::vector<double>& offsets) {
  Drift d;
  d.clicks = offsets.size();
  const size_t n = std::min<size_t>(10, offsets.size() / 2);
  for (size_t i = 0; i < n; ++i) {
    d.first += offsets[i] / double(n);
    d.last += offsets[offsets.size() - 1 - i] / double(n);
  }
  for (double o : offsets) d.worst = std::max(d.worst, std::abs(o));
  if (offsets.empty()) return d;
  std::vector<double> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  d.median = sorted[sorted.size() / 2];
  d.low = sorted.front();
  d.high = sorted.back();
  return d;
}

std::string said(const Drift& d) {
  std::ostringstream s;
  s << d.clicks << " clicks; sound after picture " << std::lround(d.first) << " ms at the start, " << std::lround(d.last)
    << " ms at the end, " << std::lround(d.worst) << " ms at worst; median " << std::lround(d.median) << " ms ("
    << std::lround(d.low) << " to " << std::lround(d.high) << ")";
  return s.str();
}

TEST(AvSync, SoundAndPictureStayTogetherOverALongRecording) {
  using vantora::testing::run_process;
  const char* minutes_text = std::getenv("VANTORA_SYNC_MINUTES");
  const int minutes = minutes_text && std::atoi(minutes_text) > 0 ? std::atoi(minutes_text) : 10;
  const vantora::testing::TempFolder scratch("bench-av-sync");
  const fs::path home = scratch.path();
  const fs::path clip = home / "sync.mp4";
  const std::string length = std::to_string(minutes * 60 + 60);
  // VANTORA_SYNC_CLIP=1080p plays a clip larger than the program (1280×720):
  // a 1080p recording then composes the scene again at its own size.
  const char* clip_size_text = std::getenv("VANTORA_SYNC_CLIP");
  const std::string clip_size = clip_size_text && std::string(clip_size_text) == "1080p" ? "1920x1080" : "640x360";
  ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=" + clip_size + ":r=30:d=" + length,
                         "-f", "lavfi", "-i",
                         "aevalsrc='if(lt(mod(t,2),0.01),0.8*sin(2*PI*1000*t),0)':s=48000:d=" + length, "-vf",
                         "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(t,2),0.1)'", "-c:v", "libx264",
                         "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-shortest",
                         clip.string()}).exit_code, 0);
  const Drift source = drift_of(click_offsets(clip, home));
  std::cout << "the clip: " << said(source) << std::endl;
  broadcast_desk::keep_media_in_program(home, "Sync clip", clip);
  // VANTORA_SYNC_RESOLUTION=720p records at the program's own size (one
  // composition a frame, not two): to tell the drawing's cost apart.
  if (const char* size = std::getenv("VANTORA_SYNC_RESOLUTION"); size && *size) {
    const fs::path settings = home / "data" / "app.vantora.desktop" / "settings.json";
    std::string text = slurp(settings);
    text.insert(1, std::string(R"("recording_resolution": ")") + size + R"(", )");
    std::ofstream(settings) << text;
  }
  // Speakers to play to, as every desktop has (the page's sound needs an output).
  auto sound = SoundServer::start(home / "sound", {"module-null-sink sink_name=room rate=48000"});
  ASSERT_TRUE(sound) << sound.error();
  auto x = XDisplay::start("1600x1000x24");
  ASSERT_TRUE(x) << x.error();
  Program p;
  ASSERT_NO_FATAL_FAILURE(start(p, *x, home, nullptr, sound->env()));
  Desk& d = *p.desk;
  ASSERT_TRUE(d.keys("alt+b"));
  ASSERT_TRUE(d.says("broadcast program shows ", "Showing Sync clip", seconds(60))) << p.child->output();
  // To the Record tab's button along the tabs, and open it.
  ASSERT_TRUE(d.tab_to("broadcast-tab-record") && d.keys("Return")) << p.child->output();
  ASSERT_TRUE(d.tab_to("record-toggle") && d.keys("Return")) << p.child->output();
  ASSERT_TRUE(d.says("broadcast recording says ", "Recording into ")) << p.child->output();
  const fs::path mp4 = d.line("broadcast recording says ").substr(std::string("Recording into ").size());
  // The recording's length is what is measured; the program's output is read
  // all the while (a full pipe stopped the page after about three minutes).
  ASSERT_FALSE(p.child->read_for(std::chrono::minutes(minutes))) << "the program ended while recording\n" << p.child->output();
  ASSERT_TRUE(d.keys("Return"));
  // A loaded computer's sound encoder may be minutes behind: the page waits for it.
  ASSERT_TRUE(d.says("broadcast recording says ", "Saved: " + mp4.string(), seconds(420))) << p.child->output();
  EXPECT_EQ(p.child->terminate(seconds(30)), 0);
  // What the page said of its sound and its encoders, for a figure that is off.
  {
    std::istringstream lines(p.child->output());
    for (std::string l; std::getline(lines, l);)
      if (l.find("vantora: broadcast sound") != std::string::npos || l.find("vantora: broadcast encoders") != std::string::npos ||
          l.find("vantora: program media") != std::string::npos)
        std::cout << l.substr(l.find("vantora: ")) << std::endl;
  }

  // Kept for a look when the figure is off: the file and what the program said.
  const fs::path kept = fs::path(VANTORA_BINARY_DIR) / "bench-scratch" / "av-sync-recording.mp4";
  fs::create_directories(kept.parent_path());
  std::error_code ec;
  fs::copy_file(mp4, kept, fs::copy_options::overwrite_existing, ec);
  std::ofstream(kept.parent_path() / "av-sync-program.log") << p.child->output();
  const auto offsets = click_offsets(mp4, home);
  const Drift got = drift_of(offsets);
  std::cout << minutes << " min recorded: " << said(got) << std::endl;
  ASSERT_GE(offsets.size(), size_t(minutes) * 25) << "too few clicks met a flash in the recording";
  EXPECT_LE(std::abs(got.first), 100) << "at the start";
  EXPECT_LE(std::abs(got.last), 100) << "at the end";
  EXPECT_LE(got.worst, 100) << "somewhere between";
}

}  // namespace
}  // namespace vantora::e2e
