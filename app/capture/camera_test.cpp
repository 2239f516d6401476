/*
 * Drives the frame converter and the camera supervisor through their public calls, with no real
 * camera and, for the supervisor, no real waiting. The converter tests feed single frames and read
 * the size back from the JPEG header. The supervision tests share one manual clock between the
 * supervisor, the registry and the log; that clock moves when the supervisor sleeps through
 * GateSleeper, so a test decides how many 200 ms checks happen and when. Attempts run in real time
 * meanwhile, which is why their effects are awaited with eventually(). A test sets the stop flag,
 * opens the gate and joins, in that order, or lets the supervisor give up and joins it.
 */
#include "app/capture/camera.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "app/shell/log.h"
#include "platform/camera_fake.h"
#include "platform/camera_test_frames.h"
#include "platform/v4l2_io.h"

namespace vantora::capture {
namespace {

using platform::CameraFrame;
using platform::CameraPixelFormat;
using testing::ffmpeg_camera_frame;

// Parses the header without decoding the picture. A JPEG that cannot be parsed gives {-1, -1},
// which no expected size equals, so the comparison in the test fails instead of passing on zeros.
std::pair<int, int> jpeg_size(const Bytes& jpeg) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  int r = tjDecompressHeader3(tj, const_cast<unsigned char*>(jpeg.data()), jpeg.size(), &w, &h, &sub, &space);
  tjDestroy(tj);
  return r == 0 ? std::pair{w, h} : std::pair{-1, -1};
}

CameraFrame yuyv(uint32_t w, uint32_t h) { return {w, h, CameraPixelFormat::Yuyv, ffmpeg_camera_frame(w, h, false)}; }
CameraFrame mjpeg(uint32_t w, uint32_t h) { return {w, h, CameraPixelFormat::Mjpeg, ffmpeg_camera_frame(w, h, true)}; }

// The raise to 320 happens in camera_job_width, not in this test's converter call: 100 becomes
// 320, and the 1280x720 picture then comes out at a quarter of its size, 320x180.
TEST(CameraFrames, JobWidthIsRaisedTo320) {
  EXPECT_EQ(camera_job_width(100), 320u);
  EXPECT_EQ(camera_job_width(0), 320u);
  EXPECT_EQ(camera_job_width(640), 640u);
  CameraFrameConverter c(camera_job_width(100), 0);
  auto jpeg = c.convert(mjpeg(1280, 720), 0, true);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg_size(*jpeg), (std::pair{320, 180}));
}

// The asked width is a target and not an exact result. 960 is halved to 480 although that is below
// 640, while 800 stays whole because half of it would be too far off. The odd width 641 loses its
// last column, and a 320 wide picture is not enlarged.
TEST(CameraFrames, SizesAtWidth640) {
  // A grey YUYV frame 641 wide: ffmpeg makes only even widths.
  CameraFrame odd{641, 480, CameraPixelFormat::Yuyv, Bytes(641 * 2 * 480, 128)};
  struct Case {
    CameraFrame frame;
    std::pair<int, int> size;
  };
  const std::vector<Case> cases = {
      {yuyv(1280, 720), {640, 360}}, {yuyv(960, 540), {480, 270}},  {yuyv(800, 600), {800, 600}},
      {odd, {640, 480}},             {mjpeg(1920, 1080), {640, 360}}, {mjpeg(320, 240), {320, 240}},
  };
  for (const auto& c : cases) {
    // A new converter for each case, since it carries pacing state from one frame to the next.
    CameraFrameConverter conv(640, 0);
    auto jpeg = conv.convert(c.frame, 0, true);
    ASSERT_TRUE(jpeg) << c.frame.width;
    EXPECT_EQ(jpeg_size(*jpeg), c.size) << c.frame.width << "x" << c.frame.height;
  }
}

// A YUYV frame may end in 16 extra bytes: width, height and stride as little-endian 32-bit
// numbers, then the four magic bytes. They replace the frame's own size only when all of them make
// sense; otherwise the frame is encoded at its declared 64x48.
TEST(CameraFrames, AValidTrailerSetsSizeAndStride) {
  auto with_trailer = [](uint32_t w, uint32_t h, uint32_t s, const char* magic = "VNfg") {
    CameraFrame f{64, 48, CameraPixelFormat::Yuyv, Bytes(64 * 2 * 48, 128)};
    uint32_t fields[3] = {w, h, s};
    for (uint32_t v : fields)
      for (int i = 0; i < 4; ++i) f.bytes.push_back(uint8_t(v >> (8 * i)));
    f.bytes.insert(f.bytes.end(), magic, magic + 4);
    return f;
  };
  struct Case {
    const char* what;
    CameraFrame frame;
    std::pair<int, int> size;
  };
  // The picture data is 64 * 2 * 48 = 6144 bytes. The valid trailer needs 128 * 24 = 3072 of them;
  // height 100 would need 12800 and does not fit. Stride 60 is less than the 64 bytes that a row
  // of 32 YUYV pixels takes.
  const std::vector<Case> cases = {
      {"valid", with_trailer(32, 24, 128), {32, 24}},
      {"stride below 2x width", with_trailer(32, 24, 60), {64, 48}},
      {"does not fit", with_trailer(32, 100, 128), {64, 48}},
      {"zero width", with_trailer(0, 24, 128), {64, 48}},
      {"other magic", with_trailer(32, 24, 128, "VNfh"), {64, 48}},
  };
  for (const auto& c : cases) {
    CameraFrameConverter conv(640, 0);
    auto jpeg = conv.convert(c.frame, 0, true);
    ASSERT_TRUE(jpeg) << c.what;
    EXPECT_EQ(jpeg_size(*jpeg), c.size) << c.what;
  }
}

TEST(CameraFrames, PacingAndSkips) {
  const CameraFrame f = yuyv(64, 48);
  struct Case {
    uint32_t fps;
    std::vector<double> times;
    std::vector<bool> taken;
  };
  // The due time moves on from the previous due time, not from the frame taken. At 30 fps the
  // frame at 23.5 was due at 33.33, so the next is due at 66.67 and 50 is skipped; counted from
  // 23.5 it would be due at 56.83 and 50 would pass as 6.83 ms early. The allowed earliness
  // shrinks with the interval: at 8.33 ms, 3.33 ms early is already too much and 2.43 ms is not.
  const std::vector<Case> cases = {
      {0, {0, 0, 0}, {true, true, true}},
      // 33.33 ms apart; 10.33 ms early is skipped, 9.83 ms early is taken.
      {30, {0, 23.0, 23.5, 50, 100, 200}, {true, false, true, false, true, true}},
      // 240 acts as 120: 8.33 ms.
      {240, {0, 5.0, 5.9, 10}, {true, false, true, false}},
  };
  for (const auto& c : cases) {
    CameraFrameConverter conv(640, c.fps);
    for (size_t i = 0; i < c.times.size(); ++i)
      EXPECT_EQ(bool(conv.convert(f, c.times[i], true)), c.taken[i]) << c.fps << " fps at " << c.times[i];
  }
  EXPECT_NEAR(CameraFrameConverter(640, 30).interval_ms(), 33.333, 0.001);

  CameraFrameConverter conv(640, 0);
  EXPECT_FALSE(conv.convert(f, 0, false));  // nobody reads the capture
  // Input that cannot become a picture is skipped without an error: a width of zero, a JPEG that
  // breaks off after its start marker, and 10 bytes where 64x48 RGB needs 9216.
  EXPECT_FALSE(conv.convert({0, 48, CameraPixelFormat::Yuyv, f.bytes}, 0, true));
  EXPECT_FALSE(conv.convert({64, 48, CameraPixelFormat::Mjpeg, {0xFF, 0xD8, 1, 2}}, 0, true));
  EXPECT_FALSE(conv.convert({64, 48, CameraPixelFormat::Rgb24, Bytes(10)}, 0, true));
}

// The supervisor's sleeps go through this gate: each one waits for the
// test's permit, then moves the virtual clock on. Opened, it runs free.
class GateSleeper final : public Sleeper {
 public:
  explicit GateSleeper(std::shared_ptr<base::ManualClock> clock) : clock_(std::move(clock)) {}
  void sleep_ms(int64_t ms) override {
    {
      std::unique_lock l(m_);
      ++waiting_;
      cv_.notify_all();
      // The permit is taken under the same lock that ends the wait, so waiting_ above zero with no
      // permits left can only mean a sleep that has not been let through.
      cv_.wait(l, [&] { return open_ || permits_ > 0; });
      if (!open_) --permits_;
      --waiting_;
    }
    // Moved on only after the permit, and before the supervisor can sleep again. When pass(n)
    // returns, the clock therefore already stands n sleeps later.
    clock_->advance_ms(ms);
  }
  // Lets `n` sleeps pass and waits until the supervisor sleeps again.
  void pass(int n) {
    // Needs a supervisor that goes on sleeping after the n permits. If it ended during them,
    // waiting_ would stay at zero and this wait would not return.
    std::unique_lock l(m_);
    permits_ += n;
    cv_.notify_all();
    cv_.wait(l, [&] { return permits_ == 0 && waiting_ > 0; });
  }
  void open() {
    std::lock_guard l(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::shared_ptr<base::ManualClock> clock_;
  std::mutex m_;
  std::condition_variable cv_;
  int permits_ = 0;
  int waiting_ = 0;
  bool open_ = false;
};

// An attempt's retries take no virtual time; the supervisor's clock decides.
class YieldSleeper final : public Sleeper {
 public:
  // Leaves the manual clock alone: if retries advanced it too, the time to give up would depend on
  // thread scheduling, and the exact 16'000 ms below could not be checked.
  void sleep_ms(int64_t) override { std::this_thread::yield(); }
};

// Waits (in real time, bounded) for another thread to get somewhere.
template <class F>
bool eventually(F done) {
  // Measured on the real steady clock because the manual one stands still while a test waits here.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

class Supervision : public ::testing::Test {
 protected:
  void SetUp() override {
    // Log lines get their timestamps from the manual clock, which lets the tests compare them
    // exactly. TearDown takes the clock out again, so it does not stay set after the test.
    set_diag_clock(clock);
  }
  void TearDown() override { set_diag_clock(nullptr); }

  CameraEnv env(std::shared_ptr<platform::CameraLibrary> lib) {
    // The callback fills the fixture's vectors without a lock. The tests read them only after
    // joining the supervisor, and it must be joined before the fixture goes away.
    return {std::move(lib), clock, gate, std::make_shared<YieldSleeper>(),
            [this](const std::string& id, const std::string& why) {
              ended.push_back(id);
              reasons.push_back(why);
            }};
  }
  CameraJob job(std::string id, uint32_t index = 0) {
    CameraJob j;
    j.capture_id = id;
    // Registered here because the supervisor expects an existing capture. The rate stays 0, so
    // pacing drops no frame in these tests.
    j.handle = registry.register_capture(id);
    j.device_index = index;
    j.width = 640;
    return j;
  }
  // The lines logged since `since` by this test's clock.
  static std::vector<DiagLine> lines_with(std::string_view text, int64_t since) {
    std::vector<DiagLine> out;
    for (auto& l : recent_diag_lines())
      if (l.ts >= since && l.tag == "broadcast" && l.msg.find(text) != std::string::npos) out.push_back(l);
    return out;
  }

  // Each test's time of day starts a day later than the one before, so the
  // shared log ring tells their lines apart.
  static int64_t next_day() {
    static int64_t day = 0;
    return 1'800'000'000'000 + 86'400'000 * ++day;
  }
  // Declared before the gate and the registry, whose initializers use it; members are built in
  // declaration order.
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(0, next_day());
  std::shared_ptr<GateSleeper> gate = std::make_shared<GateSleeper>(clock);
  CaptureRegistry registry{clock};
  std::vector<std::string> ended;
  std::vector<std::string> reasons;
};

TEST_F(Supervision, ASilentCameraIsGivenUpAfterFiveAttemptsAndTheUiIsTold) {
  struct Case {
    std::optional<std::string> open_error, stream_error;
    std::string logged;
    std::string reason;
    bool connected = true;
  };
  // A camera that never gave a picture is not blamed on its cable: either it
  // is not there at all, or it opens and gives nothing.
  const std::vector<Case> cases = {
      {"unplugged", std::nullopt, "Camera open failed (unplugged); retrying\u2026", CAMERA_ENDED_NEVER_STARTED},
      {std::nullopt, "busy", "Camera stream failed (busy); retrying\u2026", CAMERA_ENDED_NEVER_STARTED},
      {std::nullopt, std::nullopt, "Camera open failed (not found: no such camera); retrying\u2026",
       CAMERA_ENDED_MISSING, false},
  };
  for (const auto& c : cases) {
    ended.clear();
    reasons.clear();
    auto lib = std::make_shared<platform::FakeCameraLibrary>();
    if (c.connected) lib->set_devices({{"cam-a", "Cam A", c.open_error, c.stream_error, {}}});
    clock->advance_ms(1);  // past the lines of the case before
    int64_t t0 = clock->unix_ms();
    // Stays open for the cases that follow, so each supervisor runs to its end without permits.
    gate->open();
    auto sup = start_camera_supervisor(job("cam-1"), env(lib));
    ASSERT_TRUE(sup);
    sup->join();

    EXPECT_EQ(lines_with(c.logged, t0).size(), 1u);  // once, not per attempt
    auto gave_up = lines_with("Camera gave up after", t0);
    ASSERT_EQ(gave_up.size(), 1u);
    EXPECT_EQ(gave_up.back().msg, "Camera gave up after 5 attempts. Use Reconnect on the source to try again.");
    // A check at exactly 3000 ms is not yet past the limit, so the 16th one, at 3200 ms, ends the
    // attempt: 5 * 3200 = 16'000.
    EXPECT_EQ(gave_up.back().level, "warn");
    // Five attempts 3.2 s apart (200 ms checks until more than 3 s passed).
    EXPECT_EQ(gave_up.back().ts - t0, 16'000);
    EXPECT_EQ(lib->opens().size(), 5u);
    EXPECT_EQ(lib->open_devices(), 0);
    EXPECT_EQ(ended, (std::vector<std::string>{"cam-1"}));
    EXPECT_EQ(reasons, (std::vector<std::string>{c.reason})) << c.logged;
    // Still registered until the user interface stops it; then it is gone.
    EXPECT_EQ(registry.read_capture_frame("cam-1", std::nullopt).kind, FrameRead::Kind::NoFrame);
    // Also frees the id, which the next case registers again.
    registry.stop_capture("cam-1");
    EXPECT_EQ(registry.read_capture_frame("cam-1", std::nullopt).kind, FrameRead::Kind::NoSuchCapture);
  }
}

TEST_F(Supervision, TheRememberedIdReopensTheSameCameraAfterAReorder) {
  auto lib = std::make_shared<platform::FakeCameraLibrary>();
  lib->set_devices({{"cam-a", "A", {}, {}, {}}, {"cam-b", "B", {}, {}, {}}});
  auto j = job("cam-2", 0);
  // Copied out before the job is moved into the supervisor; the test has no other way to end it.
  auto stop = j.handle.stop;
  auto sup = start_camera_supervisor(std::move(j), env(lib));
  ASSERT_TRUE(sup);
  ASSERT_TRUE(eventually([&] { return lib->opens().size() == 1; }));
  EXPECT_EQ(lib->opens()[0].opened, "cam-a");
  // Index 0 now means cam-b. Only the id remembered from the first open can lead the second
  // attempt back to cam-a.
  lib->set_devices({{"cam-b", "B", {}, {}, {}}, {"cam-a", "A", {}, {}, {}}});
  gate->pass(16);  // 3.2 s without a frame: the next attempt
  ASSERT_TRUE(eventually([&] { return lib->opens().size() == 2; }));
  EXPECT_EQ(lib->opens()[1].asked_id, std::optional<std::string>("cam-a"));
  EXPECT_EQ(lib->opens()[1].opened, "cam-a");
  // Set before the gate opens. The other way round, virtual time would run free, and the silent
  // camera could use up its attempts and be reported as given up.
  stop->store(true);
  gate->open();
  sup->join();
  EXPECT_TRUE(ended.empty());
  EXPECT_EQ(lib->open_devices(), 0);
}

TEST_F(Supervision, UnreadFramesAreCountedButNotEncodedAndNothingRestarts) {
  platform::ScriptedV4l2Device d;
  d.path = "/dev/video0";
  d.by_id = "usb-Test_Cam-video-index0";
  d.card = "Test Cam";
  d.formats = {V4L2_PIX_FMT_YUYV};
  d.width = 64;
  d.height = 48;
  d.frames = {ffmpeg_camera_frame(64, 48, false)};
  // The single frame is delivered over and over, so the camera never falls silent.
  d.repeat = true;
  auto io = platform::scripted_v4l2_io({d});
  auto j = job("cam-3");
  auto slot = j.handle.slot;
  auto stop = j.handle.stop;
  auto sup = start_camera_supervisor(std::move(j), env(platform::v4l2_camera_library(io)));
  ASSERT_TRUE(sup);

  // Twelve seconds in 200 ms steps, frames arriving between the checks; the
  // capture was last read at its start.
  uint64_t encoded_at_3s = 0;
  for (int step = 0; step < 60; ++step) {
    // Waiting for one more frame before every 200 ms step keeps a delivery inside each step.
    // Without it virtual time could outrun the camera thread, and 3 s would seem to pass without
    // frames.
    uint64_t seen = io->stats(d.path).frames_dequeued;
    ASSERT_TRUE(eventually([&] { return io->stats(d.path).frames_dequeued > seen; }));
    gate->pass(1);
    // After step 15 the clock stands at 16 * 200 = 3200 ms, well past the 2000 ms for which a read
    // keeps the capture watched. The count taken here must still hold at 12 s.
    if (step == 15) encoded_at_3s = slot->snapshot().first;
  }
  EXPECT_GT(slot->snapshot().first, 0u);  // while it was fresh
  EXPECT_EQ(slot->snapshot().first, encoded_at_3s);
  EXPECT_EQ(io->stats(d.path).stream_ons, 1);  // never restarted
  auto [count, frame] = slot->snapshot();
  EXPECT_EQ(jpeg_size(*frame), (std::pair{64, 48}));

  stop->store(true);
  gate->open();
  sup->join();
  // After the join the device must be closed and its buffers unmapped.
  EXPECT_EQ(io->stats(d.path).open_fds, 0);
  EXPECT_EQ(io->stats(d.path).mapped, 0);
}

}  // namespace
}  // namespace vantora::capture
