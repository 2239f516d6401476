// The camera while the program runs: one writer, its start and stop lines,
// which pictures reach the area, and the writer's warnings with its retries.
#include "app/vcam/control.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <cstring>

#include "app/vcam/registration.h"
#include "app/vcam/setup.h"
#include "app/vcam/test_support.h"
#include "pixel-fast/pixel.h"
#include "platform/v4l2_io.h"

namespace vantora::vcam {
namespace {

namespace fs = std::filesystem;
using records::VirtualCameraState;
using testing::FakeSystem;
using testing::VcamLog;

std::shared_ptr<const std::vector<uint8_t>> picture(uint32_t w, uint32_t h, uint8_t red = 10) {
  auto px = std::make_shared<std::vector<uint8_t>>(size_t{w} * h * 4, 0);
  for (size_t i = 0; i < px->size(); i += 4) (*px)[i] = red;
  return px;
}

uint64_t sequence_of(const std::string& name) {
  auto map = platform::open_shared_memory(name, FRAME_AREA_SIZE, false);
  if (!map) return 0;
  uint64_t s;
  std::memcpy(&s, map->data() + OFFSET_SEQUENCE, 8);
  return s;
}

struct Camera : ::testing::Test {
  Camera() { platform::remove_shared_memory(sys.platform->frame_area_name()); }
  ~Camera() override {
    vcam_stop();
    platform::remove_shared_memory(sys.platform->frame_area_name());
  }
  // Pushes one picture and waits until the writer has dealt with it.
  void push_and_wait(std::shared_ptr<const std::vector<uint8_t>> px, uint32_t w, uint32_t h) {
    uint64_t before = vcam_frames_handled();
    vcam_push_frame(std::move(px), w, h);
    vcam_wait_frames_handled(before + 1);
  }
  FakeSystem sys;
  VcamLog log;
};

TEST_F(Camera, StatusFollowsTheSystemAndTheWriter) {
  using S = VirtualCameraState;
  const struct {
    const char* build;
    bool driver;
    S state;
  } cases[] = {
      {"10239", true, S::Unsupported},
      {"19045", false, S::NotInBuild},
      {"19045", true, S::Ready},
      {"22631", true, S::NotInBuild},  // the Media Foundation source is not registered
  };
  for (const auto& c : cases) {
    FakeSystem s;
    s.platform->set_build(c.build);
    if (c.driver) s.install_ds_driver();
    EXPECT_EQ(vcam_status(), (records::VirtualCameraStatus{c.state, false, std::nullopt, 0})) << c.build;
    if (c.state == S::Unsupported) {
      EXPECT_EQ(records::to_json(vcam_status()),
                R"({"state":"unsupported","running":false,"message":null,"osMajor":0})");
    }
    auto started = vcam_start();
    EXPECT_EQ(started, c.state == S::Ready ? std::nullopt : std::optional<S>(c.state)) << c.build;
    EXPECT_EQ(vcam_status().running, c.state == S::Ready) << c.build;
    vcam_stop();
  }
}

TEST_F(Camera, StartingTwiceRunsOneWriterAndStoppingSaysSoOnce) {
  sys.install_ds_driver();
  EXPECT_EQ(vcam_start(), std::nullopt);
  EXPECT_EQ(vcam_start(), std::nullopt);
  EXPECT_TRUE(vcam_status().running);
  vcam_stop();
  vcam_stop();
  EXPECT_FALSE(vcam_status().running);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info Vantora Virtual Camera started",
                                                   "info Vantora Virtual Camera stopped"}));
}

TEST_F(Camera, TheFirstPictureSetsTheCameraUpAndFillsTheArea) {
  sys.install_ds_driver();
  ASSERT_EQ(vcam_start(), std::nullopt);
  push_and_wait(picture(4, 2, 77), 4, 2);
  EXPECT_TRUE(ds_instance_registered(*sys.platform));
  auto map = platform::open_shared_memory(sys.platform->frame_area_name(), FRAME_AREA_SIZE, false);
  ASSERT_TRUE(map);
  EXPECT_EQ(std::memcmp(map->data(), "VNVC", 4), 0);
  EXPECT_EQ(map->data()[FRAME_HEADER_BYTES + 2], 77);  // red lands third
  EXPECT_EQ(sequence_of(sys.platform->frame_area_name()), 2u);
}

TEST_F(Camera, PicturesOfSizesTheHandOverRefusesNeverReachTheWriter) {
  sys.install_ds_driver();
  ASSERT_EQ(vcam_start(), std::nullopt);
  const struct {
    uint32_t w, h;
  } refused[] = {{1920, 1081}, {3, 2}, {1, 2}, {3842, 2160}, {0, 0}, {2, 2162}};
  for (const auto& c : refused) vcam_push_frame(picture(c.w, c.h), c.w, c.h);
  // Only the good one is written (a frame is two steps of the counter).
  push_and_wait(picture(2, 2), 2, 2);
  vcam_stop();
  EXPECT_EQ(sequence_of(sys.platform->frame_area_name()), 2u);
  for (const auto& l : log.lines()) EXPECT_EQ(l.find("refused"), std::string::npos) << l;
  // Nothing is handed over while no writer runs.
  uint64_t before = vcam_frames_handled();
  vcam_push_frame(picture(2, 2), 2, 2);
  EXPECT_EQ(vcam_frames_handled(), before);
}

TEST_F(Camera, ATooLargePictureIsRefusedByTheAreaAndSaidOnce) {
  sys.install_ds_driver();
  ASSERT_EQ(vcam_start(), std::nullopt);
  auto big = picture(3840, 2160);
  for (int i = 0; i < 4; ++i) {
    push_and_wait(big, 3840, 2160);
    sys.platform->advance_ms(1000);  // the writer may open the area again
  }
  EXPECT_EQ(log.count("warn Vantora Virtual Camera frame refused: a 3840x2160 frame is not a size the camera takes"),
            1u);
  // A good picture is written, which forgets the warning: the next refusal
  // is said again.
  push_and_wait(picture(2, 2), 2, 2);
  EXPECT_EQ(sequence_of(sys.platform->frame_area_name()), 2u);
  push_and_wait(big, 3840, 2160);
  EXPECT_EQ(log.count("warn Vantora Virtual Camera frame refused: a 3840x2160 frame is not a size the camera takes"),
            2u);
}

TEST_F(Camera, Windows11WaitsForAnAppToOpenTheCameraAndTriesAtMostOnceASecond) {
  // The source registered and already listed: set-up finds it present.
  auto& hklm = sys.platform->registry(Hive::LocalMachine);
  fs::path mf = sys.folder.path() / "mf.so";
  std::ofstream(mf) << "driver";
  ASSERT_TRUE(hklm.create_key(MF_SOURCE_SERVER_KEY));
  ASSERT_TRUE(hklm.set_value(MF_SOURCE_SERVER_KEY, "", {platform::RegType::Sz, encode_reg_sz(mf.string())}));
  sys.platform->set_build("22631");
  sys.platform->set_devices(std::vector<std::string>{"Vantora Virtual Camera"});
  ASSERT_EQ(vcam_start(), std::nullopt);
  const std::string closed = "warn Vantora Virtual Camera could not be opened: no app has the camera open yet";

  push_and_wait(picture(2, 2), 2, 2);
  int lists = sys.platform->device_lists();
  push_and_wait(picture(2, 2), 2, 2);  // within the second: not tried
  EXPECT_EQ(sys.platform->device_lists(), lists);
  sys.platform->advance_ms(1000);
  push_and_wait(picture(2, 2), 2, 2);  // tried again, silently
  EXPECT_EQ(log.count(closed), 1u);

  // An app opens the camera: the driver makes the area, the next try writes.
  auto driver_area = platform::create_shared_memory(sys.platform->frame_area_name(), FRAME_AREA_SIZE);
  ASSERT_TRUE(driver_area);
  sys.platform->advance_ms(1000);
  push_and_wait(picture(2, 2, 5), 2, 2);
  EXPECT_EQ(driver_area->data()[FRAME_HEADER_BYTES + 2], 5);

  // The area refuses a frame and is let go; with the app gone the same
  // failure is said again, since a frame was written in between.
  push_and_wait(picture(3840, 2160), 3840, 2160);
  platform::remove_shared_memory(sys.platform->frame_area_name());
  sys.platform->advance_ms(1000);
  push_and_wait(picture(2, 2), 2, 2);
  EXPECT_EQ(log.count(closed), 2u);
}

TEST_F(Camera, StartingLiftsTheRemovalMark) {
  sys.install_ds_driver();
  ASSERT_TRUE(remove_virtual_camera());
  EXPECT_TRUE(removal_mark_present(*sys.platform));
  ASSERT_EQ(vcam_start(), std::nullopt);
  EXPECT_FALSE(removal_mark_present(*sys.platform));
}

// Where outlets carry the camera to other programs, "ready" means one is up
// now; before that the status says what is missing or what starting does.
TEST_F(Camera, WithOutletsReadyOnlyWhileOneIsUpAndOtherwiseWhatIsMissing) {
  using S = VirtualCameraState;
  using O = FakeVcamPlatform::Outlet;
  const std::string no_pipewire = "PipeWire is not running for this user";
  const std::string no_loopback = "there is no v4l2loopback device: install v4l2loopback-dkms";
  sys.platform->set_outlets({O{OutletKind::PipeWire, "PipeWire camera", no_pipewire, std::nullopt},
                             O{OutletKind::Loopback, "v4l2loopback", no_loopback, std::nullopt}});
  // No driver file beside the program: the outlets alone decide.
  EXPECT_EQ(vcam_status(), (records::VirtualCameraStatus{S::NeedsSetup, false,
                                                         no_pipewire + "; and " + no_loopback + ".", 0}));
  // Nothing to reach yet, but it starts: the writer keeps trying.
  ASSERT_EQ(vcam_start(), std::nullopt);
  push_and_wait(picture(64, 36), 64, 36);
  auto running = vcam_status();
  EXPECT_EQ(running.state, S::NeedsSetup);
  EXPECT_TRUE(running.running);
  EXPECT_EQ(log.count("warn Vantora Virtual Camera could not offer the PipeWire camera: " + no_pipewire), 1u);

  // PipeWire comes up: the next picture after five seconds opens it.
  sys.platform->set_outlets({O{OutletKind::PipeWire, "PipeWire camera", std::nullopt, std::nullopt},
                             O{OutletKind::Loopback, "/dev/video4", std::nullopt, std::nullopt}});
  push_and_wait(picture(64, 36), 64, 36);
  sys.platform->advance_ms(4999);
  push_and_wait(picture(64, 36), 64, 36);
  EXPECT_EQ(sys.platform->outlet_record(OutletKind::PipeWire).opens, 0) << "tried again within five seconds";
  sys.platform->advance_ms(1);
  push_and_wait(picture(64, 36, 77), 64, 36);
  auto up = vcam_status();
  EXPECT_EQ(up, (records::VirtualCameraStatus{S::Ready, true,
                                              std::string("Other programs find it as a PipeWire camera and /dev/video4: choose \u201cVantora Virtual Camera\u201d there."), 0}));
  auto pw = sys.platform->outlet_record(OutletKind::PipeWire);
  EXPECT_EQ(pw.opens, 1);
  EXPECT_EQ(pw.format.width, 64u);
  EXPECT_EQ(pw.format.height, 36u);
  EXPECT_EQ(pw.format.fps, VCAM_FRAMES_PER_SECOND);
  EXPECT_EQ(pw.last, *picture(64, 36, 77));
  EXPECT_EQ(log.count("info Vantora Virtual Camera offered as PipeWire camera (64x36)"), 1u);

  // A new picture size opens the outlets afresh at it.
  push_and_wait(picture(128, 72), 128, 72);
  pw = sys.platform->outlet_record(OutletKind::PipeWire);
  EXPECT_EQ(pw.opens, 2);
  EXPECT_EQ(pw.format.width, 128u);

  // The loopback device goes away: said once, the other outlet goes on.
  sys.platform->set_outlets({O{OutletKind::PipeWire, "PipeWire camera", std::nullopt, std::nullopt},
                             O{OutletKind::Loopback, "/dev/video4", std::nullopt, std::string("/dev/video4 is gone")}});
  for (int i = 0; i < 3; ++i) push_and_wait(picture(128, 72), 128, 72);
  EXPECT_EQ(log.count("warn Vantora Virtual Camera lost /dev/video4: /dev/video4 is gone"), 1u);
  EXPECT_EQ(vcam_status().message, std::optional<std::string>("Other programs find it as a PipeWire camera: choose \u201cVantora Virtual Camera\u201d there."));

  // Stopped: nothing is up, and the status says what starting does.
  vcam_stop();
  EXPECT_EQ(vcam_status(), (records::VirtualCameraStatus{
                               S::NeedsSetup, false,
                               std::string("Start it, and other programs find it as a PipeWire camera and /dev/video4."), 0}));
}

// Whether another program takes the picture shows in the status, both
// ways: a reader's first picture, and three seconds without one. A loopback
// device takes every picture, so it never counts as read.
TEST_F(Camera, TheStatusSaysWhileAnotherProgramTakesThePicture) {
  using S = VirtualCameraState;
  using O = FakeVcamPlatform::Outlet;
  sys.platform->set_outlets({O{OutletKind::PipeWire, "PipeWire camera", std::nullopt, std::nullopt},
                             O{OutletKind::Loopback, "/dev/video4", std::nullopt, std::nullopt}});
  ASSERT_EQ(vcam_start(), std::nullopt);
  const std::string open = "Other programs find it as a PipeWire camera and /dev/video4: choose \u201cVantora Virtual Camera\u201d there.";
  const std::string taken = "Another program is taking its picture now, through a PipeWire camera.";
  struct Step {
    uint64_t pipewire_taken, loopback_taken, after_ms;
    std::string says;
  };
  const Step steps[] = {
      {0, 0, 0, open},
      {0, 5, 100, open},      // the device took them: nobody is known to read
      {1, 5, 100, taken},     // a reader's first picture
      {30, 9, 1000, taken},
      {30, 9, 3000, taken},   // three seconds since its last: still counted
      {30, 9, 1, open},       // then it has gone
      {31, 9, 5000, taken},   // and back
  };
  for (const Step& step : steps) {
    sys.platform->set_delivered(OutletKind::PipeWire, step.pipewire_taken);
    sys.platform->set_delivered(OutletKind::Loopback, step.loopback_taken);
    sys.platform->advance_ms(step.after_ms);
    push_and_wait(picture(64, 36), 64, 36);
    EXPECT_EQ(vcam_status(), (records::VirtualCameraStatus{S::Ready, true, step.says, 0}))
        << step.pipewire_taken << " taken, " << step.after_ms << " ms on";
  }
  // Stopped while read: the status no longer says it is taken.
  vcam_stop();
  EXPECT_EQ(vcam_status().state, S::NeedsSetup);
}

TEST_F(Camera, TheSetUpSwitchChecksTheOutletsAndFailsWhenNoneCanBeOpened) {
  using O = FakeVcamPlatform::Outlet;
  sys.platform->set_outlets({O{OutletKind::PipeWire, "PipeWire camera", std::string("PipeWire is not running"), std::nullopt},
                             O{OutletKind::Loopback, "v4l2loopback", std::string("there is no v4l2loopback device"), std::nullopt}});
  auto none = virtual_camera_mode(false);
  EXPECT_EQ(none.error, std::optional<std::string>("no outlet other programs can open: PipeWire is not running; there "
                                                   "is no v4l2loopback device"));
  EXPECT_EQ(none.report,
            "Not available: PipeWire is not running.\n"
            "Not available: there is no v4l2loopback device.\n"
            "The virtual camera is not set up: other programs on this computer cannot open it yet.\n");
  sys.platform->set_outlets({O{OutletKind::PipeWire, "PipeWire camera", std::string("PipeWire is not running"), std::nullopt},
                             O{OutletKind::Loopback, "/dev/video4", std::nullopt, std::nullopt}});
  auto one = virtual_camera_mode(false);
  EXPECT_EQ(one.error, std::nullopt);
  EXPECT_EQ(one.report,
            "Not available: PipeWire is not running.\n"
            "Ready: while the camera is started in Vantora, other programs find \"Vantora Virtual Camera\" as "
            "/dev/video4.\n");
  auto removed = virtual_camera_mode(true);
  EXPECT_EQ(removed.error, std::nullopt);
  EXPECT_NE(removed.report.find("-r v4l2loopback"), std::string::npos) << removed.report;
  EXPECT_TRUE(removal_mark_present(*sys.platform));
}

// The Linux system with a scripted v4l2loopback device and no PipeWire (an
// empty runtime folder): the program picture reaches the device as YUYV
// frames of its size, and the status names the device.
TEST(LinuxCamera, TheProgramPictureReachesALoopbackDeviceAndTheStatusNamesIt) {
  vantora::testing::TempFolder folder{"vcam-linux"};
  fs::create_directories(folder.path() / "run");
  setenv("XDG_RUNTIME_DIR", (folder.path() / "run").c_str(), 1);
  setenv("PIPEWIRE_RUNTIME_DIR", (folder.path() / "run").c_str(), 1);
  platform::ScriptedV4l2Device device;
  device.path = "/dev/video4";
  device.card = "Vantora Virtual Camera";
  device.driver = "v4l2 loopback";
  device.capture = false;
  device.output = true;
  auto io = platform::scripted_v4l2_io({device});
  set_vcam_platform(linux_vcam_platform(folder.path() / "registry", io));
  VcamLog log;

  auto before = vcam_status();
  EXPECT_EQ(before.state, VirtualCameraState::NeedsSetup);
  EXPECT_EQ(before.message, std::optional<std::string>("Start it, and other programs find it as /dev/video4."));
  ASSERT_EQ(vcam_start(), std::nullopt);
  const uint32_t w = 64, h = 36;
  auto px = picture(w, h, 200);
  uint64_t handled = vcam_frames_handled();
  for (int i = 0; i < 3; ++i) vcam_push_frame(px, w, h), vcam_wait_frames_handled(++handled);
  auto st = io->stats("/dev/video4");
  EXPECT_EQ(st.output_fourcc, V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(st.output_width, w);
  EXPECT_EQ(st.output_height, h);
  EXPECT_EQ(st.output_fps_numerator, VCAM_FRAMES_PER_SECOND);
  EXPECT_EQ(st.writes, 3u);
  std::vector<uint8_t> yuyv(size_t{w} * h * 2);
  ASSERT_TRUE(pixel_fast::rgba_rows_to_yuyv(*px, w, h, yuyv, w * 2));
  EXPECT_EQ(st.last_written, yuyv);
  auto up = vcam_status();
  EXPECT_EQ(up, (records::VirtualCameraStatus{VirtualCameraState::Ready, true,
                                              std::string("Other programs find it as /dev/video4: choose \u201cVantora Virtual Camera\u201d there."), 0}));
  EXPECT_EQ(log.count("info Vantora Virtual Camera offered as /dev/video4 (64x36)"), 1u);
  vcam_stop();
  EXPECT_EQ(io->stats("/dev/video4").open_fds, 0) << "the device stayed open after the camera stopped";
  set_vcam_platform(nullptr);
}

}  // namespace
}  // namespace vantora::vcam
