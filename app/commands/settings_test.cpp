#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/commands/dispatcher.h"
#include "app/commands/test_call.h"
#include "app/commands/registry.h"
#include "app/records/json.h"
#include "app/state/app_state.h"
#include "app/settings/records.h"
#include "platform/keychain_fake.h"

namespace vantora::settings {
namespace {

namespace fs = std::filesystem;
using commands::Answer;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantora-settings-commands-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    platform::install_process_keychain(keychain_);
    commands::Registry registry;
    commands::register_settings_commands(registry);
    dispatcher_.emplace(commands::Services{nullptr, &state_}, pool_, std::move(registry));
  }
  void TearDown() override {
    platform::install_process_keychain(nullptr);
    fs::remove_all(dir_);
  }

  Answer call(const std::string& name, const char* body) {
    return commands::testing::call_and_wait(*dispatcher_, name, body);
  }

  void set_data_dir() { **state_.data_dir.lock() = dir_; }

  fs::path dir_;
  std::shared_ptr<platform::FakeKeychain> keychain_ = std::make_shared<platform::FakeKeychain>();
  state::AppState state_;
  commands::WorkerPool pool_{2, "settings-test"};
  std::optional<commands::Dispatcher> dispatcher_;
};

TEST_F(SettingsCommands, WithoutADataFolderEveryCommandSaysSo) {
  for (const char* name : {"settings_get", "settings_church_logo_path"}) {
    Answer a = call(name, "{}");
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.json, R"("configuration error: app data dir not resolved")") << name;
  }
  Answer a = call("settings_update", R"({"updates":{"mic_volume":5}})");
  EXPECT_EQ(a.json, R"("configuration error: app data dir not resolved")");
  EXPECT_TRUE(keychain_->calls().empty());
}

TEST_F(SettingsCommands, AnswersAndRejections) {
  set_data_dir();
  std::string golden = slurp(fs::path(VANTORA_SOURCE_DIR) / "app/settings/testdata/default_settings_get.json");
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {"settings_get", "{}", true, golden},
      {"settings_church_logo_path", "{}", true, "null"},
      {"settings_update", "{}", false,
       R"("invalid args `updates` for command `settings_update`: command settings_update missing required key updates")"},
      {"settings_update", R"({"updates":null})", false, R"("invalid input: settings update must be an object")"},
      {"settings_update", R"({"updates":{"mic_volume":"x"}})", false,
       R"("settings key `mic_volume`: invalid type: string \"x\", expected i64")"},
      {"settings_update",
       R"({"updates":{"church_profile":{"church_logo":"  /srv/logo.png "},"provider":"gladia","api_key":"g-1"}})", true,
       "true"},
      {"settings_church_logo_path", "{}", true, R"("/srv/logo.png")"},
      {"stt_validate_key", R"({"provider":"nobody","apiKey":"k"})", true, "false"},
      {"stt_validate_key", R"({"provider":"gladia","apiKey":"k\nX: y"})", true, "false"},
      {"stt_validate_key", R"({"provider":"gladia"})", false,
       R"("invalid args `apiKey` for command `stt_validate_key`: command stt_validate_key missing required key apiKey")"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.name, c.body);
    EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.body;
    EXPECT_EQ(a.json, c.json) << c.name << " " << c.body;
  }
  EXPECT_EQ(keychain_->secret_of("Vantora", "gladia"), "g-1");
  EXPECT_EQ(slurp(dir_ / "settings.json").find("g-1"), std::string::npos);
}

// Values another window or the next start reads back are checked by their
// words and ranges; nothing of a refused update is stored.
TEST_F(SettingsCommands, ValuesOutsideTheirWordsAndRangesAreRefusedByKey) {
  set_data_dir();
  ASSERT_TRUE(call("settings_update", R"({"updates":{"mic_volume":80}})").ok);
  const std::string before = slurp(dir_ / "settings.json");
  const std::pair<const char*, const char*> cases[] = {
      {R"({"mic_volume":-5})", R"("invalid input: `mic_volume` must be from 0 to 400, not integer `-5`")"},
      {R"({"mic_volume":100000})", R"("invalid input: `mic_volume` must be from 0 to 400, not integer `100000`")"},
      {R"({"translation":5})", R"("settings key `translation`: invalid type: integer `5`, expected a string")"},
      // A NUL is refused at the command's boundary, naming the key it is in.
      {R"({"translation":"\u0000"})", R"("invalid input: `translation` holds a NUL character, which no path, name or text may contain; nothing was done.")"},
      {R"({"pinned_translations":["KJV","\u0000"]})", R"("invalid input: `pinned_translations` holds a NUL character, which no path, name or text may contain; nothing was done.")"},
      {R"({"output_mode":"bogus\u0000mode"})", R"("invalid input: `output_mode` holds a NUL character, which no path, name or text may contain; nothing was done.")"},
      {R"({"ndi_fps":0})", R"("invalid input: `ndi_fps` must be from 1 to 240, not integer `0`")"},
      {R"({"local_stt_latency":"warp"})",
       R"("invalid input: `local_stt_latency` must be accurate, balanced, steady or fast, not string \"warp\"")"},
      {R"({"display_theme":{"bogusKey":1}})", R"("invalid input: unknown theme key `bogusKey`")"},
      {R"({"broadcast":{"sources":[{"id":"a","kind":"printer"}]}})",
       R"("invalid input: `broadcast.sources.kind` must be camera, screen, web, phone, ndi, media or pictures, not string \"printer\"")"},
      {R"({"broadcast":{"sources":[{"id":"a","kind":"web","device":"https://x\n"}]}})",
       R"("invalid input: `broadcast.sources.device` holds a control character")"},
      {R"({"broadcast":{"scene":{"layout":"grid"}}})",
       R"("invalid input: `broadcast.scene.layout` must be single, inset or side, not string \"grid\"")"},
      {R"({"broadcast":{"scene":{"slots":["a","b","c"]}}})", R"("invalid input: `broadcast.scene.slots` holds more than 2 places")"},
      {R"({"broadcast":{"sources":[{"kind":"web"}]}})", R"("settings key `broadcast.sources`: missing field `id`")"},
  };
  for (const auto& [updates, error] : cases) {
    Answer a = call("settings_update", (std::string(R"({"updates":)") + updates + "}").c_str());
    EXPECT_FALSE(a.ok) << updates;
    EXPECT_EQ(a.json, error) << updates;
  }
  EXPECT_EQ(slurp(dir_ / "settings.json"), before);
  EXPECT_TRUE(call("settings_update", R"({"updates":{"mic_volume":0,"output_mode":"fullscreen"}})").ok);

  // Too many sources are refused as a whole.
  std::string many = R"({"updates":{"broadcast":{"sources":[)";
  for (int i = 0; i < 25; ++i) many += std::string(i ? "," : "") + R"({"id":"s)" + std::to_string(i) + R"(","kind":"camera"})";
  Answer refused = call("settings_update", (many + "]}}}").c_str());
  EXPECT_EQ(refused.json, R"("invalid input: `broadcast.sources` holds more than 24 sources")");
}

// The Broadcast page's sources and scene come back as they were kept.
TEST_F(SettingsCommands, TheBroadcastSourcesAndSceneAreKept) {
  set_data_dir();
  const char* kept =
      R"({"sources":[{"id":"cam-1","kind":"camera","label":"Front","device":"usb-046d-c920","index":0},)"
      R"({"id":"screen-2","kind":"screen","label":"Slides","target_kind":"window","index":77,"title":"Slides — Impress"},)"
      R"({"id":"web-3","kind":"web","label":"lyrics.example.org","device":"https://lyrics.example.org/","zoom":1.25}],)"
      R"("scene":{"layout":"inset","slots":["cam-1","screen-2"],"black":false}})";
  ASSERT_TRUE(call("settings_update", (std::string(R"({"updates":{"broadcast":)") + kept + "}}").c_str()).ok);
  Answer got = call("settings_get", "{}");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(records::Json::parse(got.json)["broadcast"], records::Json::parse(kept));
}

}  // namespace
}  // namespace vantora::settings
