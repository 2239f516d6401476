#include "app/overlay/overlay_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/settings/store.h"
#include "platform/keychain_fake.h"

namespace vantora::overlay {
namespace {

TEST(OverlayThemeFromSettings, ReadsTheSavedThemeAnewEachTime) {
  platform::install_process_keychain(std::make_shared<platform::FakeKeychain>());
  const auto dir = std::filesystem::temp_directory_path() / ("overlay-settings-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "settings.json";
  auto source = overlay_theme_from_settings([&]() -> Result<std::filesystem::path> { return file; });

  std::ofstream(file) << R"({"display_theme":{"backgroundMode":"image","backgroundImage":"/pics/a.png",)"
                         R"("songBackground":{"backgroundMode":"image","backgroundImage":"/pics/s.jpg",)"
                         R"("backgroundColor":"#000","gradientFrom":"#111","gradientTo":"#222","gradientAngle":90}}})";
  auto theme = source();
  ASSERT_TRUE(theme);
  EXPECT_EQ((*theme)["backgroundMode"], "image");
  EXPECT_EQ((*theme)["textColor"], "#ffffff") << "defaults fill the keys the file leaves out";
  EXPECT_EQ((*theme)["noteBackground"], nullptr);
  EXPECT_EQ(theme_background_image(*theme, "lyric"), "/pics/s.jpg");
  EXPECT_EQ(theme_background_image(*theme, "verse"), "/pics/a.png");

  std::ofstream(file) << R"({"display_theme":{"backgroundMode":"gradient"}})";
  EXPECT_EQ((*source())["backgroundMode"], "gradient");
  EXPECT_EQ(theme_background_image(*source(), "verse"), std::nullopt);

  // A value that does not read goes back to its default alone.
  std::ofstream(file) << R"({"display_theme":{"fontSize":"big","textColor":"#123456"}})";
  ASSERT_TRUE(source());
  EXPECT_EQ((*source())["fontSize"], 48);
  EXPECT_EQ((*source())["textColor"], "#123456");

  // Saves as the store makes them, one right after the other and of the
  // same length: each is read, though the clock may not have moved.
  for (const char* colour : {"#aaaaaa", "#bbbbbb", "#cccccc"}) {
    const std::string text = std::string(R"({"display_theme":{"textColor":")") + colour + R"("}})";
    ASSERT_TRUE(settings::write_file_atomically(file, text));
    EXPECT_EQ((*source())["textColor"], colour);
    EXPECT_EQ((*source())["textColor"], colour) << "the same file read again";
  }
  // While the file stays as it is, every caller is handed the one theme.
  EXPECT_EQ(source(), source());

  auto no_folder = overlay_theme_from_settings(
      []() -> Result<std::filesystem::path> { return fail(AppError::configuration("app data dir not resolved")); });
  EXPECT_EQ(no_folder(), nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantora::overlay
