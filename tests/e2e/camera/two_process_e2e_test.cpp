// The program's frame writer in one process, the DirectShow driver in
// another: ffmpeg makes colour bars, vantora-camera-feed (app/vcam's writer)
// writes them into the frame area, this process finds the driver through the
// program's registration, streams its "Capture" pin in real time, has ffmpeg
// turn samples into PNG pictures, checks them, and sees the placeholder come
// back 2 s after the writer's last frame.
#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/shell/test_process.h"
#include "camera/com/system.h"
#include "camera/host/driver.h"
#include "camera/host/media_types.h"
#include "app/vcam/frame_area.h"
#include "platform/shared_memory.h"

namespace vantora::camera_host {
namespace {

namespace fs = std::filesystem;
using testing::run_process;

constexpr int W = 1280, H = 720;
constexpr size_t STRIDE = 3840;

struct Rgb {
  int r, g, b;
};
// The seven bars across the top of ffmpeg's smptebars.
constexpr Rgb BARS[7] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                         {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};

bool near(int a, int b) { return std::abs(a - b) <= 24; }

// The top bars at picture row 100 of a bottom-up B,G,R sample.
bool shows_bars(const std::vector<uint8_t>& s) {
  if (s.size() < STRIDE * H) return false;
  for (int i = 0; i < 7; ++i) {
    const int x = (2 * i + 1) * W / 14;
    const uint8_t* p = s.data() + size_t(H - 1 - 100) * STRIDE + size_t(x) * 3;
    if (!near(p[2], BARS[i].r) || !near(p[1], BARS[i].g) || !near(p[0], BARS[i].b)) return false;
  }
  return true;
}

// A sample made PNG by ffmpeg (bottom-up rows turned upright), decoded again.
std::optional<std::vector<Rgb>> png_row_100(const std::vector<uint8_t>& sample, const fs::path& png) {
  auto made = run_process({"ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                           "1280x720", "-i", "-", "-vf", "vflip", png.string()},
                          std::string(sample.begin(), sample.end()));
  if (made.exit_code != 0) return std::nullopt;
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  std::optional<std::vector<Rgb>> row;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(s) == W) {
    row.emplace();
    const uint8_t* d = cairo_image_surface_get_data(s) + size_t(100) * cairo_image_surface_get_stride(s);
    for (int i = 0; i < 7; ++i) {
      const uint8_t* p = d + size_t((2 * i + 1) * W / 14) * 4;
      row->push_back({p[2], p[1], p[0]});
    }
  }
  cairo_surface_destroy(s);
  return row;
}

uint64_t last_tick(const std::string& feed_out) {
  const auto at = feed_out.find("the last at tick ");
  return at == std::string::npos ? 0 : std::strtoull(feed_out.c_str() + at + 17, nullptr, 10);
}

TEST(CameraTwoProcesses, BarsFromTheWriterThenThePlaceholderTwoSecondsAfterItStops) {
  const fs::path dir = fs::temp_directory_path() / ("vantora-camera-e2e-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string area = "/vantora-camera-e2e-" + std::to_string(::getpid());
  const std::vector<std::string> feed = {VANTORA_CAMERA_FEED, "--program", std::string(VANTORA_PROGRAM_DIR) + "/vantora",
                                         "--registry", (dir / "registry").string(), "--size", "1280x720",
                                         "--area", area, "--fps", "15"};

  // One picture of bars from ffmpeg, handed over 30 times at 15 a second.
  auto bars = run_process({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "smptebars=size=1280x720",
                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
  ASSERT_EQ(bars.exit_code, 0) << bars.out;
  ASSERT_EQ(bars.out.size(), size_t{W} * H * 4);
  // The program sets the camera up (its registration) before any client looks.
  auto set_up = run_process(feed);
  ASSERT_EQ(set_up.exit_code, 0) << set_up.out;

  auto cam = registered_video_input(dir / "registry" / "HKEY_CURRENT_USER");
  ASSERT_TRUE(cam) << cam.error();
  EXPECT_EQ(cam->friendly_name, "Vantora Virtual Camera");
  EXPECT_EQ(cam->threading_model, "Both");
  RenamedSystem system(real_system(), area);
  SystemGuard guard(system);
  auto driver = Driver::load(cam->file);
  ASSERT_TRUE(driver) << driver.error();

  struct Seen {
    uint64_t tick;
    bool bars;
    bool placeholder;
  };
  std::vector<Seen> seen;
  std::vector<uint8_t> placeholder, bars_sample;
  std::atomic<bool> started{false};
  std::string feed_out;
  std::thread writer;
  RecordingPin::Options options;
  options.keep_data = true;
  ComPtr<RecordingPin> sink_ref;
  options.on_sample = [&](const ReceivedSample& s, int index) {
    const uint64_t now = real_system().tick_count_ms();
    if (index == 0) {
      // Nothing written yet: the placeholder, the reference for later.
      placeholder = s.data;
      started = true;
      return;
    }
    Seen v{now, shows_bars(s.data), s.data == placeholder};
    if (v.bars && bars_sample.empty()) bars_sample = s.data;
    seen.push_back(v);
    const bool bars_before = std::any_of(seen.begin(), seen.end(), [](const Seen& x) { return x.bars; });
    if (bars_before && v.placeholder) sink_ref->finish();
  };
  MediaType mt = rgb24(W, H);
  auto opened = open_session(*driver, std::move(options), true, &mt.get());
  ASSERT_TRUE(opened) << opened.error();
  std::optional<Session> session(std::move(*opened));
  ASSERT_EQ(session->connected, S_OK);
  sink_ref = session->sink;
  ASSERT_EQ(session->filter->Run(0), S_OK);
  std::string frames;
  for (int i = 0; i < 30; ++i) frames += bars.out;
  ASSERT_TRUE(session->sink->wait_for_samples(1));
  writer = std::thread([&] { feed_out = run_process(feed, frames).out; });
  session->sink->wait_for_samples(100'000, 60'000);
  session->filter->Stop();
  writer.join();
  session.reset();

  ASSERT_GT(last_tick(feed_out), 0u) << feed_out;
  // The write time of the writer's last frame, as the area holds it.
  uint64_t last = 0;
  {
    auto view = platform::open_shared_memory(area, vcam::FRAME_AREA_SIZE, false);
    ASSERT_TRUE(view);
    std::memcpy(&last, view->data() + vcam::OFFSET_WRITTEN_AT, 8);
  }
  ASSERT_GE(last_tick(feed_out) + 100, last);
  ASSERT_FALSE(placeholder.empty());
  ASSERT_FALSE(bars_sample.empty()) << "no sample showed the bars";
  ASSERT_FALSE(seen.empty());
  ASSERT_TRUE(seen.back().placeholder) << "the placeholder did not come back";
  uint64_t last_bars = 0;
  for (const Seen& v : seen)
    if (v.bars) last_bars = v.tick;
  // The last frame stays up until it is 2,000 ms old, then the placeholder.
  EXPECT_GT(seen.back().tick, last + 2000);
  EXPECT_LE(seen.back().tick, last + 2000 + 1500) << "on a loaded machine a picture may come late";
  EXPECT_GE(last_bars, last + 1000);

  // ffmpeg reads the samples as bottom-up B,G,R pictures.
  auto row = png_row_100(bars_sample, dir / "bars.png");
  ASSERT_TRUE(row);
  for (int i = 0; i < 7; ++i) {
    EXPECT_TRUE(near((*row)[i].r, BARS[i].r) && near((*row)[i].g, BARS[i].g) && near((*row)[i].b, BARS[i].b))
        << "bar " << i;
  }
  ASSERT_TRUE(png_row_100(placeholder, dir / "placeholder.png"));
  platform::remove_shared_memory(area);
  // VANTORA_KEEP_CAMERA_PNG keeps the two pictures to look at.
  if (!std::getenv("VANTORA_KEEP_CAMERA_PNG")) fs::remove_all(dir);
}

}  // namespace
}  // namespace vantora::camera_host
