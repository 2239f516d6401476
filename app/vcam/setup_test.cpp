// Setting the camera up for the user and removing it, on each class of
// system, with the check after start and the command-line mode.
#include "app/vcam/setup.h"

#include <gtest/gtest.h>

#include "app/vcam/registration.h"
#include "app/vcam/test_support.h"

namespace vantora::vcam {
namespace {

namespace fs = std::filesystem;
using testing::FakeSystem;
using testing::VcamLog;

// The Media Foundation source registered machine-wide, its file in place.
void install_mf_driver(FakeSystem& s) {
  auto& hklm = s.platform->registry(Hive::LocalMachine);
  fs::path file = s.folder.path() / "mf" / "VantoraVirtualCamera.so";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "driver";
  ASSERT_TRUE(hklm.create_key(MF_SOURCE_SERVER_KEY));
  ASSERT_TRUE(hklm.set_value(MF_SOURCE_SERVER_KEY, "", {platform::RegType::Sz, encode_reg_sz(file.string())}));
}

TEST(SetUp, TheBuildNumberChoosesThePath) {
  const struct {
    const char* build;
    bool ok;
    bool filter_registered;
    int system_starts;
  } cases[] = {
      {"22000", true, false, 1},
      {"21999", true, true, 0},
      {"10240", true, true, 0},
      {"10239", false, false, 0},
      {"not a number", false, false, 0},
  };
  for (const auto& c : cases) {
    FakeSystem s;
    VcamLog log;
    s.install_ds_driver();
    install_mf_driver(s);
    s.platform->set_build(c.build);
    auto r = set_up_virtual_camera();
    EXPECT_EQ(r.has_value(), c.ok) << c.build;
    if (!c.ok) {
      EXPECT_EQ(r.error(), "the camera is not installed") << c.build;
    }
    EXPECT_EQ(ds_instance_registered(*s.platform), c.filter_registered) << c.build;
    EXPECT_EQ(s.platform->system_starts(), c.system_starts) << c.build;
    EXPECT_EQ(setup_marker_present(*s.platform), c.system_starts == 1) << c.build;
  }
}

TEST(SetUp, Windows10RegistersTheFilterOnceAndLogsThePath) {
  FakeSystem s;
  VcamLog log;
  const fs::path dll = s.install_ds_driver();
  ASSERT_TRUE(set_up_virtual_camera());
  EXPECT_EQ(registered_ds_dll_path(*s.platform), dll.string());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info Vantora Virtual Camera set up for this user (" +
                                                  dll.string() + ")"});
  // A second set-up in the run only tests: the registration taken away
  // behind its back is not written again.
  unregister_ds_filter(*s.platform);
  ASSERT_TRUE(set_up_virtual_camera());
  EXPECT_FALSE(ds_instance_registered(*s.platform));
  // After a removal the next set-up runs in full.
  ASSERT_TRUE(remove_virtual_camera());
  ASSERT_TRUE(set_up_virtual_camera());
  EXPECT_TRUE(ds_instance_registered(*s.platform));
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST(SetUp, Windows10KeepsARegistrationWhosePathDiffersOnlyInCase) {
  FakeSystem s;
  VcamLog log;
  const fs::path dll = s.install_ds_driver();
  std::string shouted = dll.string();
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(write_registry_key(*s.platform, DS_SERVER_KEY, {{"", shouted}}));
  ASSERT_TRUE(write_registry_key(*s.platform, DS_INSTANCE_KEY, {{"FriendlyName", std::string(CAMERA_NAME)}}));
  ASSERT_TRUE(set_up_virtual_camera());
  EXPECT_EQ(registered_ds_dll_path(*s.platform), shouted);
  EXPECT_FALSE(read_registry_string(*s.platform, Hive::CurrentUser, DS_SERVER_KEY, "ThreadingModel"));
  EXPECT_TRUE(log.lines().empty());

  // Another path (one letter more) is written afresh.
  FakeSystem t;
  const fs::path dll2 = t.install_ds_driver();
  ASSERT_TRUE(write_registry_key(*t.platform, DS_SERVER_KEY, {{"", dll2.string() + "x"}}));
  ASSERT_TRUE(write_registry_key(*t.platform, DS_INSTANCE_KEY, {{"FriendlyName", std::string(CAMERA_NAME)}}));
  ASSERT_TRUE(set_up_virtual_camera());
  EXPECT_EQ(registered_ds_dll_path(*t.platform), dll2.string());
}

TEST(SetUp, Windows11FindsTheCameraByNameOrByItsMarker) {
  const struct {
    const char* what;
    std::expected<std::vector<std::string>, std::string> devices;
    bool marker;
    int starts;
    std::vector<std::string> log;
  } cases[] = {
      {"listed with a number", std::vector<std::string>{"Integrated Webcam", "  Vantora Virtual Camera (2)"}, false, 0,
       {}},
      {"not listed",
       std::vector<std::string>{"Integrated Webcam", "vantora virtual camera"},
       false,
       1,
       {"info cameras listed (Vantora's not among them): Integrated Webcam, vantora virtual camera",
        "info Vantora Virtual Camera set up for this user"}},
      {"no list, marker", std::unexpected(std::string("the camera list: denied")), true, 0,
       {"warn could not read the camera list: the camera list: denied"}},
      {"no list, no marker", std::unexpected(std::string("attributes: none")), false, 1,
       {"warn could not read the camera list: attributes: none", "info Vantora Virtual Camera set up for this user"}},
  };
  for (const auto& c : cases) {
    FakeSystem s;
    install_mf_driver(s);
    s.platform->set_build("22631");
    s.platform->set_devices(c.devices);
    if (c.marker) {
      ASSERT_TRUE(write_setup_marker(*s.platform));
    }
    VcamLog log;
    ASSERT_TRUE(set_up_virtual_camera()) << c.what;
    EXPECT_EQ(s.platform->system_starts(), c.starts) << c.what;
    EXPECT_EQ(log.lines(), c.log) << c.what;
  }
}

TEST(SetUp, Windows11ReportsTheFirstFailureAndSetsNothingUp) {
  FakeSystem s;
  install_mf_driver(s);
  s.platform->set_build("22000");
  s.platform->set_start_result(std::unexpected(std::string("the camera could not be started: busy (0x80070020)")));
  auto r = set_up_virtual_camera();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the camera could not be started: busy (0x80070020)");
  EXPECT_FALSE(setup_marker_present(*s.platform));
  // Not set up: the next try starts the camera again.
  s.platform->set_start_result({});
  ASSERT_TRUE(set_up_virtual_camera());
  EXPECT_EQ(s.platform->system_starts(), 2);
  EXPECT_TRUE(setup_marker_present(*s.platform));
}

TEST(Removal, TakesAwayEveryRegistrationAndReportsOnlyTheSystemCamerasFailure) {
  FakeSystem s;
  VcamLog log;
  s.install_ds_driver();
  ASSERT_TRUE(set_up_virtual_camera());
  ASSERT_TRUE(write_setup_marker(*s.platform));
  remove_virtual_camera_logged();
  EXPECT_FALSE(ds_instance_registered(*s.platform));
  EXPECT_FALSE(setup_marker_present(*s.platform));
  EXPECT_EQ(s.platform->system_removals(), 0);
  EXPECT_EQ(log.lines().back(), "info Vantora Virtual Camera removed for this user");

  install_mf_driver(s);
  s.platform->set_build("22000");
  s.platform->set_remove_result(std::unexpected(std::string("the camera could not be removed: gone (0x80070002)")));
  remove_virtual_camera_logged();
  EXPECT_EQ(s.platform->system_removals(), 1);
  EXPECT_EQ(log.lines().back(), "warn Vantora Virtual Camera removal: the camera could not be removed: gone (0x80070002)");
}

TEST(StartCheck, SetsTheCameraUpAndSpeaksOnlyWhenItsFilesAreThere) {
  {
    FakeSystem s;  // Windows 10 without the filter's file
    VcamLog log;
    check_virtual_camera_at_start();
    EXPECT_TRUE(log.lines().empty());
  }
  {
    FakeSystem s;
    VcamLog log;
    s.install_ds_driver();
    check_virtual_camera_at_start();
    EXPECT_TRUE(ds_instance_registered(*s.platform));
  }
  {
    FakeSystem s;  // Windows 11 with the source installed, failing to start
    VcamLog log;
    install_mf_driver(s);
    s.platform->set_build("22631");
    s.platform->set_devices(std::vector<std::string>{});
    s.platform->set_start_result(std::unexpected(std::string("the camera could not be made")));
    ASSERT_TRUE(register_ds_filter(*s.platform, "C:\\old\\VantoraVirtualCameraDS.dll"));
    check_virtual_camera_at_start();
    EXPECT_FALSE(registered_ds_dll_path(*s.platform));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "info removed a leftover Windows 10 camera registration",
                               "info cameras listed (Vantora's not among them): ",
                               "warn Vantora Virtual Camera could not be set up: the camera could not be made",
                           }));
  }
}

// The check after start used to set up again a camera the user had just
// removed; now a removal holds until the camera is started or set up anew.
TEST(StartCheck, LeavesARemovedCameraRemoved) {
  FakeSystem s;
  s.install_ds_driver();
  ASSERT_EQ(virtual_camera_mode(true).error, std::nullopt);
  set_vcam_platform(s.platform);  // the next run of the program
  check_virtual_camera_at_start();
  EXPECT_FALSE(ds_instance_registered(*s.platform));
  // Set up in person: the mark goes and later checks work again.
  ASSERT_EQ(virtual_camera_mode(false).error, std::nullopt);
  EXPECT_TRUE(ds_instance_registered(*s.platform));
  EXPECT_FALSE(removal_mark_present(*s.platform));
}

TEST(StartCheck, WaitsFirstAndDoesNothingWhenTheWaitIsCut) {
  FakeSystem s;
  s.install_ds_driver();
  std::vector<std::chrono::milliseconds> asked;
  run_virtual_camera_check_later([&](std::chrono::milliseconds d) {
    asked.push_back(d);
    return false;
  });
  EXPECT_FALSE(ds_instance_registered(*s.platform));
  run_virtual_camera_check_later([&](std::chrono::milliseconds d) {
    asked.push_back(d);
    return true;
  });
  EXPECT_TRUE(ds_instance_registered(*s.platform));
  EXPECT_EQ(asked, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(10), std::chrono::seconds(10)}));
  // The program's own thread: stopping it cuts the wait and joins.
  ASSERT_TRUE(start_virtual_camera_check_thread());
  stop_virtual_camera_check_thread();
}

TEST(CommandLineMode, AnswersTheErrorTextOrNothing) {
  FakeSystem s;
  EXPECT_EQ(virtual_camera_mode(false).error, std::optional<std::string>("the camera is not installed"));
  EXPECT_EQ(virtual_camera_mode(true).error, std::nullopt);
  s.install_ds_driver();
  EXPECT_EQ(virtual_camera_mode(false).error, std::nullopt);
}

// On Linux the registry is our own stand-in, read only by the drivers'
// host: the check after every start wrote one under the configuration
// folder of every user who never started the camera.
TEST(StartCheck, OnLinuxWritesNoRegistryUntilTheCameraWasStarted) {
  vantora::testing::TempFolder folder{"vcam-start-check"};
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const fs::path driver = exe.parent_path() / "camera" / DS_DRIVER_FILE;
  const bool placed = !fs::exists(driver);
  if (placed) {
    fs::create_directories(driver.parent_path());
    std::ofstream(driver) << "driver";
  }
  const fs::path root = folder.path() / "registry";
  set_vcam_platform(linux_vcam_platform(root));
  VcamLog log;
  check_virtual_camera_at_start();
  EXPECT_FALSE(fs::exists(root)) << "the check made a registry nobody reads";

  // Once a start of the camera has made it, the check keeps it up to date.
  fs::create_directories(root);
  set_vcam_platform(linux_vcam_platform(root));
  check_virtual_camera_at_start();
  auto platform = vcam_platform();
  EXPECT_TRUE(ds_instance_registered(*platform));
  if (placed) fs::remove(driver);
}

}  // namespace
}  // namespace vantora::vcam
