// The byte-exact parts of the camera's registration and the registry reads
// and writes they go through.
#include "app/vcam/registration.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/vcam/platform_fake.h"

namespace vantora::vcam {
namespace {

namespace fs = std::filesystem;
using platform::RegType;
using platform::RegValue;

fs::path fresh_folder(const std::string& what) {
  fs::path p = fs::temp_directory_path() / ("vantora-vcam-reg-" + std::to_string(::getpid()) + "-" + what);
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

TEST(FilterData, IsTheEightyEightBytesDirectShowReads) {
  const std::vector<uint8_t> expected = {
      0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0
      '0',  'p',  'i',  '3',  0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // 16
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, '0',  't',  'y',  '3',  0x00, 0x00, 0x00, 0x00,  // 32
      0x38, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00, 0x76, 0x69, 0x64, 0x73, 0x00, 0x00, 0x10, 0x00,  // 48
      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 64
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                                  // 80
  };
  auto d = filter_data();
  EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.end()), expected);
}

TEST(RegistryText, EncodesAsUtf16WithOneTerminator) {
  const struct {
    std::string text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"", {0, 0}},
      {"Both", {'B', 0, 'o', 0, 't', 0, 'h', 0, 0, 0}},
      {"\xC3\xA9", {0xE9, 0x00, 0, 0}},                          // é
      {"\xE2\x82\xAC", {0xAC, 0x20, 0, 0}},                      // €
      {"\xF0\x9F\x8E\xA5", {0x3C, 0xD8, 0xA5, 0xDF, 0, 0}},      // U+1F3A5, a surrogate pair
  };
  for (const auto& c : cases) EXPECT_EQ(encode_reg_sz(c.text), c.bytes) << c.text;
}

TEST(BuildNumber, ReadsOnlyAPlainDecimalNumber) {
  const struct {
    std::optional<std::string> text;
    uint32_t number;
  } cases[] = {
      {" 22631 ", 22631}, {"+19045", 19045}, {"22631a", 0}, {"", 0},       {"4294967296", 0},
      {"4294967295", 4294967295u},          {std::nullopt, 0}, {"-22000", 0}, {"+", 0},
      {"22 631", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_build_number(c.text), c.number) << c.text.value_or("(none)");
}

TEST(CameraName, TheCameraIsKnownByItsNameWithBlanksAndANumber) {
  const struct {
    const char* name;
    bool camera;
  } cases[] = {
      {"Vantora Virtual Camera", true},     {"  Vantora Virtual Camera (2)", true},
      {"\tVantora Virtual Camera \n", true}, {"vantora virtual camera", false},
      {"Vantora Virtual Cam", false},        {"Integrated Webcam", false},
      {"My Vantora Virtual Camera", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_vantora_camera_name(c.name), c.camera) << c.name;
}

struct Registry : ::testing::Test {
  fs::path folder = fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  FakeVcamPlatform p{folder};
  platform::RegistryStore& hkcu() { return p.registry(Hive::CurrentUser); }
  void put(std::string_view key, std::string_view name, RegValue v) {
    ASSERT_TRUE(hkcu().create_key(key));
    ASSERT_TRUE(hkcu().set_value(key, name, v));
  }
  ~Registry() override { fs::remove_all(folder); }
};

TEST_F(Registry, StringsAreReadOnlyFromShortPlainTextValues) {
  auto sz = [](std::vector<uint8_t> b) { return RegValue{RegType::Sz, std::move(b)}; };
  std::vector<uint8_t> long_text(2050, 'a');
  std::vector<uint8_t> limit_text;
  for (int i = 0; i < 1024; ++i) limit_text.insert(limit_text.end(), {'b', 0});
  const struct {
    const char* what;
    RegValue value;
    std::optional<std::string> read;
  } cases[] = {
      {"plain", sz(encode_reg_sz("C:\\camera\\x.dll")), "C:\\camera\\x.dll"},
      {"trailing NULs dropped", sz({'a', 0, 0, 0, 0, 0}), "a"},
      {"a lone surrogate", sz({0x00, 0xD8, 'x', 0}), "\xEF\xBF\xBDx"},
      {"an odd byte left out", sz({'a', 0, 'b'}), "a"},
      {"expandable text", RegValue{RegType::ExpandSz, encode_reg_sz("%TEMP%")}, std::nullopt},
      {"binary", RegValue{RegType::Binary, {1, 2}}, std::nullopt},
      {"longer than 2048 bytes", sz(long_text), std::nullopt},
      {"exactly 2048 bytes", sz(limit_text), std::string(1024, 'b')},
  };
  for (const auto& c : cases) {
    put("Software\\Test", c.what, c.value);
    EXPECT_EQ(read_registry_string(p, Hive::CurrentUser, "Software\\Test", c.what), c.read) << c.what;
  }
  EXPECT_EQ(read_registry_string(p, Hive::CurrentUser, "Software\\Test", "missing"), std::nullopt);
  EXPECT_EQ(read_registry_string(p, Hive::CurrentUser, "Software\\Nothing", std::nullopt), std::nullopt);
}

TEST_F(Registry, TheFilterIsRegisteredAsThreeKeysForTheUser) {
  const std::string dll = "/opt/vantora/bin/camera/VantoraVirtualCameraDS.so";
  ASSERT_TRUE(register_ds_filter(p, dll));
  EXPECT_EQ(read_registry_string(p, Hive::CurrentUser, DS_FILTER_KEY, std::nullopt), "Vantora Virtual Camera");
  EXPECT_EQ(registered_ds_dll_path(p), dll);
  EXPECT_EQ(read_registry_string(p, Hive::CurrentUser, DS_SERVER_KEY, "ThreadingModel"), "Both");
  EXPECT_EQ(read_registry_string(p, Hive::CurrentUser, DS_INSTANCE_KEY, "CLSID"),
            "{0C16CAB9-3EBF-4CCE-A005-EA2FBBF5E5E4}");
  EXPECT_TRUE(ds_instance_registered(p));
  auto data = hkcu().get_value(DS_INSTANCE_KEY, "FilterData");
  ASSERT_TRUE(data);
  auto expected = filter_data();
  EXPECT_EQ(*data, (RegValue{RegType::Binary, std::vector<uint8_t>(expected.begin(), expected.end())}));
  // The system's class registration lives under HKCU only: nothing machine-wide.
  EXPECT_FALSE(fs::exists(folder / "HKLM"));

  unregister_ds_filter(p);
  EXPECT_FALSE(registered_ds_dll_path(p));
  EXPECT_FALSE(ds_instance_registered(p));
  EXPECT_FALSE(hkcu().key_exists(DS_FILTER_KEY));
}

TEST_F(Registry, APathThatIsNotTextWritesNothing) {
  auto r = register_ds_filter(p, "/opt/camera/\xFF\xFE.so");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the camera's path is not text");
  EXPECT_FALSE(hkcu().key_exists("Software"));
}

TEST_F(Registry, WhenTheSecondKeyCannotBeMadeTheFirstStaysAndTheErrorNamesTheSecond) {
  // A file where the InprocServer32 key's folder would go.
  ASSERT_TRUE(hkcu().create_key(DS_FILTER_KEY));
  fs::path key_folder = folder / "HKCU" / "ksoftware" / "kclasses" / "kclsid" / "k{0c16cab9-3ebf-4cce-a005-ea2fbbf5e5e4}";
  ASSERT_TRUE(fs::is_directory(key_folder));
  std::ofstream(key_folder / "kinprocserver32") << "in the way";
  auto r = register_ds_filter(p, "/opt/camera/x.so");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(std::string(DS_SERVER_KEY) + ": ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(")")) << r.error();
  EXPECT_EQ(read_registry_string(p, Hive::CurrentUser, DS_FILTER_KEY, std::nullopt), "Vantora Virtual Camera");
  EXPECT_FALSE(ds_instance_registered(p));
}

TEST_F(Registry, TheSetUpMarkerAndTheRemovalMarkAreSeparate) {
  EXPECT_FALSE(setup_marker_present(p));
  ASSERT_TRUE(write_setup_marker(p));
  EXPECT_EQ(read_registry_string(p, Hive::CurrentUser, SETUP_MARKER_KEY, "SetUp"), CLSID_VCAM);
  write_removal_mark(p);
  remove_setup_marker(p);
  EXPECT_FALSE(setup_marker_present(p));
  EXPECT_FALSE(hkcu().key_exists(SETUP_MARKER_KEY));
  EXPECT_TRUE(removal_mark_present(p));
  clear_removal_mark(p);
  EXPECT_FALSE(removal_mark_present(p));
}

TEST_F(Registry, TheSystemCameraCountsAsInstalledWhenItsServerFileExists) {
  auto& hklm = p.registry(Hive::LocalMachine);
  EXPECT_FALSE(mf_camera_installed(p));
  ASSERT_TRUE(hklm.create_key(MF_SOURCE_SERVER_KEY));
  ASSERT_TRUE(hklm.set_value(MF_SOURCE_SERVER_KEY, "", {RegType::Sz, encode_reg_sz((folder / "mf.so").string())}));
  EXPECT_FALSE(mf_camera_installed(p));
  fs::create_directories(folder / "mf.so");
  EXPECT_FALSE(mf_camera_installed(p)) << "a folder is not the driver";
  fs::remove(folder / "mf.so");
  std::ofstream(folder / "mf.so") << "driver";
  EXPECT_TRUE(mf_camera_installed(p));
}

}  // namespace
}  // namespace vantora::vcam
