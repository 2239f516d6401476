#include "app/settings/update.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "app/settings/provider_keys.h"
#include "app/settings/settings_fixture.h"

namespace vantora::settings {
namespace {

namespace fs = std::filesystem;
using platform::FakeKeychain;
using testing::slurp;
using testing::spit;
using Update = testing::SettingsFolder;

Json parse(std::string_view text) { return records::parse_json(text).value(); }

std::string read_testdata(const std::string& name) { return slurp(fs::path(VANTORA_TESTDATA_DIR) / name); }

struct Events {
  std::vector<std::pair<std::string, Json>> seen;
  EventSink sink() {
    return [this](std::string_view name, const Json& payload) { seen.emplace_back(std::string(name), payload); };
  }
};

TEST_F(Update, NonObjectUpdatesTouchNothing) {
  Events events;
  for (const char* text : {"null", "[]", "[{\"provider\":\"deepgram\",\"api_key\":\"k\"}]", "\"x\"", "5", "true"}) {
    auto r = settings_update(path_, parse(text), events.sink(), deps_);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(fmt_app_error(r.error()), "invalid input: settings update must be an object");
  }
  EXPECT_TRUE(events.seen.empty());
  EXPECT_TRUE(keychain_->calls().empty());
  EXPECT_TRUE(folder_names().empty());
}

TEST_F(Update, EmptyUpdateWritesTheNormalisedRecordAndAnnouncesIt) {
  Events events;
  ASSERT_TRUE(settings_update(path_, Json::object(), events.sink(), deps_).value());
  EXPECT_EQ(slurp(path_), read_testdata("default_settings_file.json"));
  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(events.seen[0].first, "settings_updated");
  EXPECT_TRUE(events.seen[0].second.is_null());
  EXPECT_EQ(folder_names(), std::vector<std::string>{"settings.json"});

  // Extra keys dropped, the camera key migrated, stored keys moved out.
  spit(path_, R"({"zzz": 1, "temp_disable_camera_d3d11": true, "api_keys": {"bible": "b-1"}})");
  ASSERT_TRUE(update_settings(path_, Json::object(), deps_));
  Json f = file_json();
  EXPECT_FALSE(f.contains("zzz"));
  EXPECT_FALSE(f.contains("temp_disable_camera_d3d11"));
  EXPECT_EQ(f["camera_compatibility"], true);
  EXPECT_EQ(f["api_keys"], Json::object());
  EXPECT_EQ(keychain_->secret_of("Vantora", "bible"), "b-1");
}

TEST_F(Update, ProviderKeysReachTheKeychainAndNeverTheFile) {
  struct Case {
    std::string update;
    std::map<std::string, std::string> keychain_after;  // starting from deepgram=old, gladia=old
    std::vector<FakeKeychain::Call> calls;
  };
  using C = FakeKeychain::Call;
  const Case cases[] = {
      {R"({"provider":"deepgram","api_key":"dg-new"})", {{"deepgram", "dg-new"}, {"gladia", "old"}},
       {C{"set", "Vantora", "deepgram"}}},
      {R"({"provider":"deepgram","api_key":""})", {{"gladia", "old"}}, {C{"remove", "Vantora", "deepgram"}}},
      {R"({"provider":"deepgram","api_key":null})", {{"gladia", "old"}}, {C{"remove", "Vantora", "deepgram"}}},
      {R"({"provider":"deepgram","api_key":7})", {{"gladia", "old"}}, {C{"remove", "Vantora", "deepgram"}}},
      {R"({"provider":"elevenlabs","api_key":""})", {{"deepgram", "old"}, {"gladia", "old"}},
       {C{"remove", "Vantora", "elevenlabs"}}},  // nothing to delete is fine
      {R"({"provider":"deepgram"})", {{"deepgram", "old"}, {"gladia", "old"}}, {}},
      {R"({"provider":5,"api_key":"x"})", {{"deepgram", "old"}, {"gladia", "old"}}, {}},
      {R"({"api_keys":{"gladia":"","deepgram":"dg-2"}})", {{"deepgram", "dg-2"}},
       {C{"set", "Vantora", "deepgram"}, C{"remove", "Vantora", "gladia"}}},
      {R"({"api_keys":"deepgram"})", {{"deepgram", "old"}, {"gladia", "old"}}, {}},
      {R"({"provider":"assemblyai","api_key":"as-1","api_keys":{"bible":"b"}})",
       {{"assemblyai", "as-1"}, {"bible", "b"}, {"deepgram", "old"}, {"gladia", "old"}},
       {C{"set", "Vantora", "assemblyai"}, C{"set", "Vantora", "bible"}}},
  };
  for (const auto& c : cases) {
    keychain_ = std::make_shared<FakeKeychain>();
    deps_.keychain = keychain_;
    keychain_->put_raw("Vantora", "deepgram", "old");
    keychain_->put_raw("Vantora", "gladia", "old");
    fs::remove(path_);
    ASSERT_TRUE(update_settings(path_, parse(c.update), deps_)) << c.update;
    EXPECT_EQ(keychain_->calls(), c.calls) << c.update;
    std::map<std::string, std::string> after;
    for (const char* p : PROVIDER_NAMES)
      if (auto s = keychain_->secret_of("Vantora", p)) after[p] = *s;
    EXPECT_EQ(after, c.keychain_after) << c.update;
    std::string text = slurp(path_);
    for (const char* word : {"\"provider\"", "\"api_key\"", "dg-", "as-1", "\"b\""})
      EXPECT_EQ(text.find(word), std::string::npos) << c.update << " left " << word;
    EXPECT_EQ(file_json()["api_keys"], Json::object());
  }
}

TEST_F(Update, NamesOutsideTheProviderListAreRefusedBeforeAnyWrite) {
  for (const char* text : {R"({"provider":"evil","api_key":"x"})", R"({"provider":"Deepgram","api_key":"x"})",
                           R"({"api_keys":{"deepgram":"ok","evil":"x"}})", R"({"provider":"deepgram-ws","api_key":"x"})"}) {
    auto r = update_settings(path_, parse(text), deps_);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput) << text;
  }
  EXPECT_TRUE(keychain_->calls().empty());
  EXPECT_TRUE(folder_names().empty());
  EXPECT_EQ(fmt_app_error(set_provider_api_key("other", "x", keychain_).error()),
            "invalid input: no provider key is kept for `other`");
}

TEST_F(Update, KeychainFailuresStopTheUpdateBeforeTheFile) {
  spit(path_, R"({"mic_volume": 40})");
  keychain_->fail_sets_with(platform::KeychainError::platform_failure("locked"));
  auto r = update_settings(path_, parse(R"({"provider":"gladia","api_key":"g","mic_volume":90})"), deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()), "configuration error: keychain set: Platform secure storage failure: locked");
  EXPECT_EQ(slurp(path_), R"({"mic_volume": 40})");

  // A key over the keychain's limit is refused before the keychain is asked.
  keychain_->fail_sets_with(std::nullopt);
  keychain_->clear_calls();
  r = update_settings(path_, Json{{"provider", "deepgram"}, {"api_key", std::string(1281, 'k')}}, deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()),
            "configuration error: keychain set: Attribute 'password' is longer than platform limit of 2560 chars");
  EXPECT_TRUE(keychain_->calls().empty());
}

TEST_F(Update, AKeyInClearThatCannotMoveStaysAndOtherUpdatesGoThrough) {
  spit(path_, R"({"api_keys": {"deepgram": "dg-clear", "gladia": ""}, "mic_volume": 40})");
  keychain_->fail_sets_with(platform::KeychainError::no_storage_access("no bus"));
  mark_logs();
  ASSERT_TRUE(update_settings(path_, parse(R"({"mic_volume":90})"), deps_));
  ASSERT_TRUE(update_settings(path_, parse(R"({"translation":"WEB"})"), deps_));
  EXPECT_EQ(file_json()["api_keys"], parse(R"({"deepgram":"dg-clear"})"));
  EXPECT_EQ(file_json()["mic_volume"], 90);
  EXPECT_EQ(file_json()["translation"], "WEB");
  EXPECT_EQ(settings_logs(), (std::vector<std::string>{"provider key left in settings.json: configuration error: "
                                                       "keychain set: Couldn't access platform secure storage: no bus"}));
  // An update that sets a provider key itself still needs the keychain.
  auto r = update_settings(path_, parse(R"({"provider":"gladia","api_key":"g"})"), deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()), "configuration error: keychain set: Couldn't access platform secure storage: no bus");

  // Once the keychain is back the key leaves the file.
  keychain_->fail_sets_with(std::nullopt);
  ASSERT_TRUE(update_settings(path_, parse(R"({"mic_volume":80})"), deps_));
  EXPECT_EQ(keychain_->secret_of("Vantora", "deepgram"), "dg-clear");
  EXPECT_EQ(slurp(path_).find("dg-clear"), std::string::npos);
}

TEST_F(Update, AFileLargerThanTheStoreReadsIsNeverWritten) {
  use_memory_folder();  // 16 MiB files, several times over
  // The size of the file the update below writes with an empty tagline; each
  // ASCII letter of the tagline adds one byte.
  ASSERT_TRUE(update_settings(path_, parse(R"({"mic_volume":55,"church_profile":{"tagline":""}})"), deps_));
  const size_t base = slurp(path_).size();
  ASSERT_LT(base, SETTINGS_FILE_LIMIT_BYTES);
  struct Case {
    size_t file_bytes;
    bool written;
  };
  const Case cases[] = {{SETTINGS_FILE_LIMIT_BYTES, true}, {SETTINGS_FILE_LIMIT_BYTES + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_bytes);
    ASSERT_TRUE(update_settings(path_, parse(R"({"mic_volume":55,"church_profile":{"tagline":""}})"), deps_));
    const std::string before = slurp(path_);
    Json update = {{"mic_volume", 66}, {"church_profile", {{"tagline", std::string(c.file_bytes - base, 't')}}}};
    auto r = update_settings(path_, update, deps_);
    EXPECT_EQ(r.has_value(), c.written);
    if (c.written) {
      EXPECT_EQ(slurp(path_).size(), c.file_bytes);
      EXPECT_EQ(load_settings(path_, deps_).value().mic_volume, 66);  // and it reads back
    } else {
      EXPECT_EQ(r.error(), AppError::invalid_input(fmt::format(
                               "the settings would take {} bytes, more than the 16777216 bytes settings.json may "
                               "hold; nothing was changed",
                               c.file_bytes)));
      EXPECT_EQ(slurp(path_), before);
      EXPECT_EQ(load_settings(path_, deps_).value().mic_volume, 55);
      EXPECT_FALSE(fs::exists(dir_ / "settings.json.tmp"));
    }
  }
}

TEST_F(Update, TheKeyAnUpdateCarriesWinsOverOneFoundInClear) {
  spit(path_, R"({"api_keys": {"deepgram": "dg-old-clear", "gladia": "gl-clear"}})");
  ASSERT_TRUE(update_settings(path_, parse(R"({"provider":"deepgram","api_key":"dg-new"})"), deps_));
  EXPECT_EQ(keychain_->secret_of("Vantora", "deepgram"), "dg-new");
  EXPECT_EQ(keychain_->secret_of("Vantora", "gladia"), "gl-clear");
  EXPECT_EQ(slurp(path_).find("clear"), std::string::npos);
}

TEST_F(Update, RecordsThatDoNotReadLeaveTheFileButKeepTheKeychainWrites) {
  spit(path_, R"({"mic_volume": 40})");
  auto r = update_settings(path_, parse(R"({"mic_volume":"loud","provider":"deepgram","api_key":"dg"})"), deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::msg("settings key `mic_volume`: invalid type: string \"loud\", expected i64"));
  EXPECT_EQ(slurp(path_), R"({"mic_volume": 40})");
  EXPECT_EQ(keychain_->secret_of("Vantora", "deepgram"), "dg");

  // A bad stored value goes back to its default alone: an update of any
  // other key still lands, and one that supplies the key sets it.
  spit(path_, R"({"ndi_fps": 30.5, "mic_volume": 70})");
  r = update_settings(path_, parse(R"({"translation":"WEB"})"), deps_);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->ndi_fps, AppSettings{}.ndi_fps);
  EXPECT_EQ(r->mic_volume, 70);
  EXPECT_EQ(r->translation, "WEB");
  ASSERT_TRUE(update_settings(path_, parse(R"({"ndi_fps":25})"), deps_));
  EXPECT_EQ(load_settings(path_, deps_).value().ndi_fps, 25);
}

TEST_F(Update, PartialUpdatesMergeObjectsAndReplaceArrays) {
  ASSERT_TRUE(update_settings(
      path_, parse(R"({"church_profile":{"church_name":"Grace","tagline":"Hope"},"pinned_translations":["KJV","WEB"]})"),
      deps_));
  auto s = update_settings(path_, parse(R"({"church_profile":{"church_name":"Grace Hill"},"pinned_translations":["ASV"]})"),
                           deps_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->church_profile.church_name, "Grace Hill");
  EXPECT_EQ(s->church_profile.tagline, "Hope");
  EXPECT_EQ(s->pinned_translations, std::vector<std::string>{"ASV"});
  EXPECT_EQ(load_settings(path_, deps_).value(), *s);

  // A stored null for an optional value, then a value, then null again.
  ASSERT_EQ(update_settings(path_, parse(R"({"mic_device_index":2})"), deps_)->mic_device_index, 2);
  ASSERT_FALSE(update_settings(path_, parse(R"({"mic_device_index":null})"), deps_)->mic_device_index);
  EXPECT_TRUE(file_json()["mic_device_index"].is_null());
}

TEST_F(Update, AnUnparsableFileIsSetAsideAndReplacedWhole) {
  spit(path_, "{oops");
  ASSERT_TRUE(update_settings(path_, parse(R"({"translation":"WEB"})"), deps_));
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"settings.json", "settings.json.corrupt-1765000000123"}));
  EXPECT_EQ(slurp(dir_ / "settings.json.corrupt-1765000000123"), "{oops");
  AppSettings want;
  want.translation = "WEB";
  EXPECT_EQ(load_settings(path_, deps_).value(), want);
}

TEST_F(Update, UpdatesLeaveTheOutputModeMigrationToTheLoad) {
  spit(path_, R"({"output_mode":"lower-third"})");
  ASSERT_TRUE(update_settings(path_, parse(R"({"ndi_fps":24})"), deps_));
  EXPECT_EQ(file_json()["output_mode"], "lower-third");
  auto s = load_settings(path_, deps_);
  EXPECT_EQ(s->output_mode, "windowed");
  EXPECT_TRUE(s->ndi_lower_third);
}

TEST_F(Update, TheEventFiresOnceAfterTheFileIsInPlace) {
  std::vector<int64_t> seen_volume;
  EventSink sink = [&](std::string_view, const Json&) {
    // The lock is free again and the file holds the new value.
    seen_volume.push_back(load_settings(path_, deps_).value().mic_volume);
  };
  ASSERT_TRUE(settings_update(path_, parse(R"({"mic_volume":55})"), sink, deps_));
  EXPECT_EQ(seen_volume, std::vector<int64_t>{55});

  ASSERT_FALSE(settings_update(path_, parse(R"({"mic_volume":"x"})"), sink, deps_));
  EventSink throwing = [](std::string_view, const Json&) { throw std::runtime_error("window gone"); };
  EXPECT_TRUE(settings_update(path_, parse(R"({"mic_volume":56})"), throwing, deps_).value());
  EXPECT_EQ(seen_volume.size(), 1u);
}

TEST_F(Update, SettingsGetAnswersTheDefaultsWithoutAFile) {
  EXPECT_EQ(settings_get(path_, deps_).value(), read_testdata("default_settings_get.json"));
  EXPECT_TRUE(folder_names().empty());
  // A stored value of the wrong type is answered as its default.
  spit(path_, R"({"mic_volume": 1.5})");
  EXPECT_EQ(settings_get(path_, deps_).value(), read_testdata("default_settings_get.json"));
}

TEST_F(Update, ConcurrentUpdatesOfDifferentKeysAllLand) {
  use_memory_folder();
  const char* paths[][2] = {{"rate_prompt", "sessions_completed"},   {"rate_prompt", "times_prompted"},
                            {"follow_prompt", "times_prompted"},     {"feedback_prompt", "sessions_completed"},
                            {"feedback_prompt", "times_prompted"},   {"ndi_resolution", "width"},
                            {"ndi_resolution", "height"},            {"transcription", "language"}};
  constexpr int ROUNDS = 200;
  std::atomic<int> failures{0};
  std::atomic<int> load_failures{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> loaders;
  for (int i = 0; i < 2; ++i)
    loaders.emplace_back([&] {
      while (!done)
        if (!load_settings(path_, deps_)) ++load_failures;
    });
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int n = 1; n <= ROUNDS; ++n) {
        Json value = t == 7 ? Json("lang-" + std::to_string(n)) : Json(n);
        if (!update_settings(path_, Json{{paths[t][0], {{paths[t][1], value}}}}, deps_)) ++failures;
      }
    });
  for (auto& w : writers) w.join();
  done = true;
  for (auto& l : loaders) l.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(load_failures, 0);
  auto s = load_settings(path_, deps_).value();
  EXPECT_EQ(s.rate_prompt.sessions_completed, 200u);
  EXPECT_EQ(s.rate_prompt.times_prompted, 200u);
  EXPECT_EQ(s.follow_prompt.times_prompted, 200u);
  EXPECT_EQ(s.feedback_prompt.sessions_completed, 200u);
  EXPECT_EQ(s.feedback_prompt.times_prompted, 200u);
  EXPECT_EQ(s.ndi_resolution.width, 200);
  EXPECT_EQ(s.ndi_resolution.height, 200);
  EXPECT_EQ(s.transcription.language, "lang-200");
}

// A writer killed at random points never leaves a settings.json that does not parse.
TEST_F(Update, KilledWritersNeverLeaveABrokenFile) {
  use_memory_folder();
  // Each kill costs a fork and a reap; 300 keep the test to a few seconds.
  // VANTORA_SETTINGS_KILLS=1000 runs the long form.
  const char* asked = std::getenv("VANTORA_SETTINGS_KILLS");
  const int KILLS = asked ? std::atoi(asked) : 300;
  std::mt19937 rng(7);
  ASSERT_TRUE(update_settings(path_, Json::object(), deps_));
  for (int kill_no = 0; kill_no < KILLS; ++kill_no) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      StoreDeps real;  // the real file operations and clock; no keychain use
      for (int64_t n = 0;; ++n) {
        (void)update_settings(path_, Json{{"mic_volume", n}, {"ndi_name", std::string(n % 3000, 'x')}}, real);
        (void)!write(ready[1], "u", 1);
      }
    }
    close(ready[1]);
    // Let the child finish a random number of updates (maybe none), then
    // kill it wherever it is.
    int wait_for = static_cast<int>(rng() % 3);
    char c;
    for (int i = 0; i < wait_for && read(ready[0], &c, 1) == 1; ++i) {
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    auto parsed = records::parse_json(slurp(path_));
    ASSERT_TRUE(parsed) << "after kill " << kill_no << ": " << parsed.error().text();
    ASSERT_TRUE(records::from_json<AppSettings>(*parsed)) << "after kill " << kill_no;
  }
}

}  // namespace
}  // namespace vantora::settings
