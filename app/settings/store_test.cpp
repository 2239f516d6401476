#include "app/settings/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/settings/settings_fixture.h"
#include "app/settings/update.h"
#include "app/shell/file_notices.h"

namespace vantora::settings {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;
using Store = testing::SettingsFolder;

TEST_F(Store, MissingFileLoadsTheDefaultsAndWritesNothing) {
  auto s = load_settings(path_, deps_);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, app_settings_default());
  EXPECT_TRUE(folder_names().empty());
  EXPECT_TRUE(settings_logs().empty());
  // A missing folder is the same.
  EXPECT_TRUE(load_settings(dir_ / "not-there" / "settings.json", deps_));
  EXPECT_TRUE(settings_logs().empty());
}

TEST_F(Store, UnparsableFilesAreSetAsideAndTheDefaultsAnswered) {
  const std::string cases[] = {"", "\xEF\xBB\xBF{}", "{\"stt_mode\": ", "{} {}", "nonsense"};
  for (const auto& bytes : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    spit(path_, bytes);
    mark_logs();
    auto s = load_settings(path_, deps_);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, app_settings_default());
    fs::path aside = dir_ / "settings.json.corrupt-1765000000123";
    EXPECT_EQ(folder_names(), std::vector<std::string>{"settings.json.corrupt-1765000000123"});
    EXPECT_EQ(slurp(aside), bytes);
    auto logs = settings_logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logs[0].starts_with("settings.json did not parse (")) << logs[0];
    EXPECT_NE(logs[0].find(" at line "), std::string::npos) << logs[0];
    EXPECT_TRUE(logs[0].ends_with("); loading defaults, corrupt file kept as " + aside.string())) << logs[0];
    // The next load finds nothing and says nothing.
    mark_logs();
    EXPECT_TRUE(load_settings(path_, deps_));
    EXPECT_TRUE(settings_logs().empty());
  }
}

TEST_F(Store, ACorruptFileThatCannotBeSetAsideStaysAndIsNeverOverwritten) {
  spit(path_, "{broken");
  files_.fail_rename = [](const fs::path&, const fs::path& to) {
    return to.filename().string().starts_with("settings.json.corrupt-") ? std::make_error_code(std::errc::permission_denied)
                                                                        : std::error_code{};
  };
  EXPECT_TRUE(load_settings(path_, deps_));
  auto logs = settings_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].ends_with("; loading defaults")) << logs[0];

  auto r = update_settings(path_, Json{{"mic_volume", 50}}, deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_EQ(slurp(path_), "{broken");
}

TEST_F(Store, UnreadableFilesStayInPlaceAndAreNeverOverwritten) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inner"); }},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    c.make(path_);
    std::string before = fs::is_regular_file(path_) ? slurp(path_) : "";
    for (int i = 0; i < 2; ++i) {
      mark_logs();
      auto s = load_settings(path_, deps_);
      ASSERT_TRUE(s) << c.name;
      EXPECT_EQ(*s, app_settings_default());
      auto logs = settings_logs();
      ASSERT_EQ(logs.size(), 1u) << c.name;  // logged on every load
      EXPECT_TRUE(logs[0].starts_with("settings.json unreadable (")) << logs[0];
      EXPECT_TRUE(logs[0].ends_with("); loading defaults")) << logs[0];
    }
    auto r = update_settings(path_, Json{{"mic_volume", 50}}, deps_);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, ErrorKind::Io);
    EXPECT_TRUE(fmt_app_error(r.error()).starts_with("io error: settings.json unreadable (")) << fmt_app_error(r.error());
    if (!before.empty()) {
      EXPECT_EQ(slurp(path_), before) << c.name;
    }
    EXPECT_TRUE(fs::exists(fs::symlink_status(path_))) << c.name;
    EXPECT_EQ(fs::is_directory(path_), c.name == "a folder");
    EXPECT_FALSE(fs::exists(dir_ / "settings.json.tmp"));
  }
}

TEST_F(Store, PartialFilesAreCompletedFromTheDefaultsAtEveryDepth) {
  spit(path_, R"({"display_theme": {"fontSize": 60, "songBackground": null},
                  "church_profile": {"church_name": "Grace"},
                  "transcription": {"language": "de"}, "extra": [1, 2]})");
  auto s = load_settings(path_, deps_);
  ASSERT_TRUE(s) << s.error().message;
  AppSettings want;
  want.display_theme.font_size = 60;
  want.church_profile.church_name = "Grace";
  want.transcription.language = "de";
  EXPECT_EQ(*s, want);

  spit(path_, "{}");
  EXPECT_EQ(load_settings(path_, deps_).value(), app_settings_default());
}

// A file that parses but holds values the record does not take: each bad
// value alone goes back to its default, the rest is kept, the old file is
// kept beside the mended one, and the operator is told which key.
TEST_F(Store, AStoredValueOfTheWrongTypeIsSetBackAloneAndSaid) {
  struct Case {
    std::string file, said;
    std::function<void(AppSettings&)> want;
  };
  const Case cases[] = {
      {R"({"display_theme": [], "church_profile": {"church_name": "Grace"}})", "The saved value of display theme could",
       [](AppSettings& s) { s.church_profile.church_name = "Grace"; }},
      {R"({"ndi_fps": 30.0, "mic_volume": 70})", "The saved value of ndi fps could",
       [](AppSettings& s) { s.mic_volume = 70; }},
      {R"({"display_theme": {"fontSize": "48", "textColor": "#ff0000"}})",
       "The saved value of display theme (font size) could", [](AppSettings& s) { s.display_theme.text_color = "#ff0000"; }},
      {R"({"display_theme": "dark", "ndi_fps": "x", "translation": "WEB"})",
       "The saved values of display theme and ndi fps could", [](AppSettings& s) { s.translation = "WEB"; }},
      {"[1, 2]", "every setting is back to its default", [](AppSettings&) {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    clear_file_notices_for_tests();
    spit(path_, c.file);
    auto s = load_settings(path_, deps_);
    ASSERT_TRUE(s) << c.file << ": " << s.error().message;
    AppSettings want;
    c.want(want);
    EXPECT_EQ(*s, want) << c.file;
    // The old file is kept as it was; the new one reads without mending.
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"settings.json", "settings.json.corrupt-1765000000123"}));
    EXPECT_EQ(slurp(dir_ / "settings.json.corrupt-1765000000123"), c.file);
    auto notices = file_notices();
    ASSERT_EQ(notices.size(), 1u) << c.file;
    EXPECT_EQ(notices[0].file, "settings.json");
    EXPECT_NE(notices[0].text.find(c.said), std::string::npos) << notices[0].text;
    EXPECT_NE(notices[0].text.find("kept as settings.json.corrupt-1765000000123"), std::string::npos) << notices[0].text;
    EXPECT_EQ(load_settings(path_, deps_).value(), want);
    EXPECT_EQ(file_notices().size(), 1u);
    // Saves go on working.
    ASSERT_TRUE(update_settings(path_, Json{{"mic_volume", 55}}, deps_)) << c.file;
    EXPECT_EQ(load_settings(path_, deps_).value().mic_volume, 55);
  }
}

// A settings file cut short keeps every member that was whole before the
// cut: the church's name survives, the damaged file is kept, and the
// operator is told what came back and what did not.
TEST_F(Store, AFileCutShortGivesBackWhatItStillHolds) {
  ASSERT_TRUE(update_settings(path_,
                              records::parse_json(R"({"church_profile": {"church_name": "Grace Hill", "tagline": "Hope"},
                                              "mic_volume": 45, "translation": "WEB"})").value(),
                              deps_));
  const std::string whole = slurp(path_);
  const size_t cut = whole.find("\"translation\"");
  ASSERT_NE(cut, std::string::npos);
  const std::string half = whole.substr(0, cut + 5);
  spit(path_, half);
  clear_file_notices_for_tests();
  mark_logs();
  auto s = load_settings(path_, deps_);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->church_profile.church_name, "Grace Hill");
  EXPECT_EQ(s->church_profile.tagline, "Hope");
  EXPECT_EQ(s->translation, AppSettings{}.translation);  // after the cut
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"settings.json", "settings.json.corrupt-1765000000123"}));
  EXPECT_EQ(slurp(dir_ / "settings.json.corrupt-1765000000123"), half);
  EXPECT_EQ(file_json()["church_profile"]["church_name"], "Grace Hill");
  auto notices = file_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kept_as, (dir_ / "settings.json.corrupt-1765000000123").string());
  EXPECT_NE(notices[0].text.find("before the break were taken back"), std::string::npos) << notices[0].text;
  EXPECT_NE(notices[0].text.find("those after it (translation) are at their defaults"), std::string::npos)
      << notices[0].text;
  auto logs = settings_logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_TRUE(logs[0].starts_with("settings.json did not parse (")) << logs[0];
  // The next load reads the mended file and says nothing more.
  mark_logs();
  EXPECT_EQ(load_settings(path_, deps_).value(), *s);
  EXPECT_TRUE(settings_logs().empty());
  EXPECT_EQ(file_notices().size(), 1u);
}

// One byte that is not UTF-8 (a name typed in an older editor) no longer
// takes the whole file: it is read as the letter it was, and saves go on.
TEST_F(Store, BytesThatAreNotUtf8AreReadAsTheLettersTheyWere) {
  const std::string file = "{\"church_profile\": {\"church_name\": \"Iglesia San Jos\xE9\"}, \"mic_volume\": 80}";
  spit(path_, file);
  clear_file_notices_for_tests();
  auto s = load_settings(path_, deps_);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->church_profile.church_name, "Iglesia San Jos\u00e9");
  EXPECT_EQ(s->mic_volume, 80);
  EXPECT_EQ(slurp(dir_ / "settings.json.corrupt-1765000000123"), file);
  ASSERT_EQ(file_notices().size(), 1u);
  EXPECT_NE(file_notices()[0].text.find("not saved as UTF-8"), std::string::npos);
  auto r = update_settings(path_, Json{{"translation", "WEB"}}, deps_);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(load_settings(path_, deps_).value().church_profile.church_name, "Iglesia San Jos\u00e9");
}

TEST_F(Store, CameraKeyMigratesInMemoryOnly) {
  struct Case {
    std::string file;
    bool camera;
  };
  const Case cases[] = {
      {R"({"temp_disable_camera_d3d11": true})", true},
      {R"({"temp_disable_camera_d3d11": true, "camera_compatibility": false})", false},
      {R"({"temp_disable_camera_d3d11": false, "camera_compatibility": true})", true},
  };
  for (const auto& c : cases) {
    spit(path_, c.file);
    auto s = load_settings(path_, deps_);
    ASSERT_TRUE(s) << c.file;
    EXPECT_EQ(s->camera_compatibility, c.camera) << c.file;
    EXPECT_EQ(slurp(path_), c.file);  // the old key stays until the next write
  }
  // The next write stores the migrated value without the old key.
  spit(path_, R"({"temp_disable_camera_d3d11": true})");
  ASSERT_TRUE(update_settings(path_, Json::object(), deps_));
  Json f = file_json();
  EXPECT_FALSE(f.contains("temp_disable_camera_d3d11"));
  EXPECT_EQ(f["camera_compatibility"], true);
}

TEST_F(Store, LowerThirdOutputModeIsRewrittenAtOnceKeepingExtraKeys) {
  spit(path_, R"({"output_mode": "lower-third", "my_note": "keep me"})");
  auto s = load_settings(path_, deps_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->output_mode, "windowed");
  EXPECT_TRUE(s->ndi_lower_third);
  Json f = file_json();
  EXPECT_EQ(f["output_mode"], "windowed");
  EXPECT_EQ(f["ndi_lower_third"], true);
  EXPECT_EQ(f["my_note"], "keep me");
  EXPECT_EQ(f["mic_volume"], 100);  // the merged object is what is written
  EXPECT_EQ(slurp(path_), records::write_json_pretty(f));

  // The next update drops what no record defines.
  ASSERT_TRUE(update_settings(path_, Json::object(), deps_));
  EXPECT_FALSE(file_json().contains("my_note"));

  // Another letter case is not the old value.
  spit(path_, R"({"output_mode": "Lower-Third"})");
  s = load_settings(path_, deps_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->output_mode, "Lower-Third");
  EXPECT_FALSE(s->ndi_lower_third);
  EXPECT_EQ(slurp(path_), R"({"output_mode": "Lower-Third"})");
}

TEST_F(Store, FailedMigrationWriteFailsTheLoadAndKeepsTheFile) {
  spit(path_, R"({"output_mode": "lower-third"})");
  files_.fail_rename = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::device_or_resource_busy); };
  auto s = load_settings(path_, deps_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::Io);
  EXPECT_EQ(slurp(path_), R"({"output_mode": "lower-third"})");
  auto logs = settings_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].starts_with("settings.json write failed: io error: ")) << logs[0];
}

TEST_F(Store, RenameIsRetriedTwiceWithGrowingPauses) {
  spit(path_, "old");
  struct Case {
    int failures;
    bool ok;
    std::vector<int> sleeps;
  };
  const Case cases[] = {{0, true, {}}, {1, true, {25}}, {2, true, {25, 50}}, {3, false, {25, 50}}};
  for (const auto& c : cases) {
    int left = c.failures;
    files_.sleeps.clear();
    files_.renames = 0;
    files_.fail_rename = [&left](const fs::path&, const fs::path&) {
      return left-- > 0 ? std::make_error_code(std::errc::text_file_busy) : std::error_code{};
    };
    mark_logs();
    auto held = lock_settings_file();
    auto r = save_settings(held, path_, Json{{"n", c.failures}}, deps_);
    EXPECT_EQ(r.has_value(), c.ok) << c.failures;
    EXPECT_EQ(files_.sleeps, c.sleeps);
    EXPECT_EQ(files_.renames, std::min(c.failures + 1, 3));
    EXPECT_FALSE(fs::exists(dir_ / "settings.json.tmp"));
    if (c.ok) {
      EXPECT_EQ(slurp(path_), "{\n  \"n\": " + std::to_string(c.failures) + "\n}");
      EXPECT_TRUE(settings_logs().empty());
    } else {
      EXPECT_EQ(slurp(path_), "{\n  \"n\": 2\n}");  // the last good write
      EXPECT_EQ(fmt_app_error(r.error()), "io error: " + std::make_error_code(std::errc::text_file_busy).message());
      EXPECT_EQ(settings_logs(), std::vector<std::string>{"settings.json write failed: " + fmt_app_error(r.error())});
    }
  }
}

TEST_F(Store, AtomicWriteCreatesTheFolderAndReportsWhatStopsIt) {
  fs::path deep = dir_ / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_file_atomically(deep, "x", deps_));
  EXPECT_EQ(slurp(deep), "x");

  // A file where the folder should be.
  spit(dir_ / "blocker", "");
  auto r = write_file_atomically(dir_ / "blocker" / "settings.json", "x", deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
}

TEST_F(Store, ProviderKeysFoundInClearMoveToTheKeychain) {
  spit(path_, R"({"api_keys": {"deepgram": "dg-clear", "gladia": "", "someone": "x"}, "mic_volume": 70})");
  auto s = load_settings(path_, deps_);
  ASSERT_TRUE(s);
  EXPECT_EQ(keychain_->secret_of("Vantora", "deepgram"), "dg-clear");
  EXPECT_EQ(keychain_->size(), 1u);
  EXPECT_FALSE(s->api_keys.deepgram);
  EXPECT_EQ(s->mic_volume, 70);
  std::string text = slurp(path_);
  EXPECT_EQ(text.find("dg-clear"), std::string::npos) << text;
  EXPECT_EQ(file_json()["mic_volume"], 70);

  // When the keychain refuses, the key stays where it was and the load goes on.
  spit(path_, R"({"api_keys": {"elevenlabs": "el-clear"}})");
  keychain_->fail_sets_with(platform::KeychainError::no_storage_access("no bus"));
  mark_logs();
  s = load_settings(path_, deps_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->api_keys.elevenlabs, "el-clear");
  EXPECT_EQ(slurp(path_), R"({"api_keys": {"elevenlabs": "el-clear"}})");
  auto logs = settings_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "provider key left in settings.json: configuration error: keychain set: "
                     "Couldn't access platform secure storage: no bus");
  EXPECT_EQ(logs[0].find("el-clear"), std::string::npos);

  // Every later load finds the key again; the operator is told once a run.
  ASSERT_TRUE(load_settings(path_, deps_));
  ASSERT_TRUE(load_settings(path_, deps_));
  EXPECT_EQ(settings_logs().size(), 1u);
}

TEST_F(Store, ChurchLogoPathIsTrimmedOrNull) {
  struct Case {
    std::string file;
    std::optional<std::string> logo;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {R"({"church_profile": {"church_logo": ""}})", std::nullopt},
      {R"({"church_profile": {"church_logo": " \t\n\u00a0\u3000"}})", std::nullopt},
      {R"({"church_profile": {"church_logo": "  /srv/logo.png \n"}})", "/srv/logo.png"},
      {R"({"church_profile": {"church_logo": "\u2003https://x.org/a b.png\u2029"}})", "https://x.org/a b.png"},
      {R"({"church_profile": {"church_logo": 5}})", std::nullopt},
      {R"({"church_profile": "logo"})", std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove(path_);
    if (!c.file.empty()) spit(path_, c.file);
    EXPECT_EQ(settings_church_logo_path(path_, deps_), c.logo) << c.file;
  }
}

TEST_F(Store, APanicUnderTheLockDoesNotStopLaterUsers) {
  try {
    auto held = lock_settings_file();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(update_settings(path_, Json{{"mic_volume", 3}}, deps_));
  EXPECT_EQ(load_settings(path_, deps_).value().mic_volume, 3);
}

TEST(MergeJson, ObjectsMergeAndEverythingElseReplaces) {
  struct Case {
    std::string target, update, merged;
  };
  const Case cases[] = {
      {R"({"a":{"b":1,"c":2}})", R"({"a":{"c":3,"d":4}})", R"({"a":{"b":1,"c":3,"d":4}})"},
      {R"({"a":[1,2,3]})", R"({"a":[9]})", R"({"a":[9]})"},
      {R"({"a":1})", R"({"a":null})", R"({"a":null})"},
      {R"({"a":{"b":1}})", R"({"a":"x"})", R"({"a":"x"})"},
      {R"({"a":"x"})", R"({"a":{"b":1}})", R"({"a":{"b":1}})"},
      {R"({"a":1})", "[1]", "[1]"},
      {R"({"a":1,"z":2})", "{}", R"({"a":1,"z":2})"},
  };
  for (const auto& c : cases) {
    Json t = records::parse_json(c.target).value();
    merge_json(t, records::parse_json(c.update).value());
    EXPECT_EQ(records::write_json(t), c.merged) << c.target << " + " << c.update;
  }
}

}  // namespace
}  // namespace vantora::settings
