// The set-up hook on the headless backend: the order of its steps, the
// skips without an app-data folder, the settings it copies and the end of a
// start without a window definition.
#include "app/main/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/display/display.h"
#include "app/main/assembly.h"
#include "app/main/browser_args.h"
#include "app/main/placement.h"
#include "app/main/program_commands.h"
#include "app/overlay/overlay.h"
#include "app/records/record.h"
#include "app/scripture/live/engine.h"
#include "app/scripture/live/translation_detector.h"
#include "app/shell/log.h"
#include "app/state/app_state.h"
#include "framework/headless/headless.h"

namespace vantora::app_main {
namespace {

namespace fs = std::filesystem;
using framework::AppHandle;

// The program's services with every step written down as it runs.
class Recorder : public ProgramServices {
 public:
  // The log is held by reference: the recorder is a local of the set-up callback and is gone once
  // setup_app returns, while the fixture's list stays for the test to read.
  Recorder(AppHandle& app, ProgramOptions o, std::vector<std::string>& log)
      : ProgramServices(app, std::move(o)), log_(log) {}
  // The base call is an argument of note, so the real step finishes before its name is written.
  // The steps built on note_void write the name first and then run the base.
  std::optional<fs::path> resolve_resource_dir() override { return note("resource_dir", ProgramServices::resolve_resource_dir()); }
  void connect_live_detection(AppHandle& a) override {
    note_void("live_detection"), ProgramServices::connect_live_detection(a);
  }
  std::expected<fs::path, std::string> resolve_app_data_dir() override {
    return note("app_data_dir", ProgramServices::resolve_app_data_dir());
  }
  std::optional<std::string> create_app_data_dir(const fs::path& d) override {
    return note("create_app_data_dir", ProgramServices::create_app_data_dir(d));
  }
  // The writer itself is not started, since the day logs are process-wide and may start once per
  // process. The entry keeps the folder's last component and the header, so it reads the same
  // whatever the temporary path is.
  void start_broadcast_log(const fs::path& l, const std::string& h) override {
    log_.push_back("broadcast_log " + l.filename().string() + " " + h);
  }
  void start_service_log(const fs::path& l, const std::string& h) override {
    log_.push_back("service_log " + l.filename().string() + " " + h);
  }
  void check_previous_crash(const fs::path& c) override { log_.push_back("crash " + c.filename().string()); }
  void store_app_data_dir(const fs::path& d) override { note_void("store_app_data_dir"), ProgramServices::store_app_data_dir(d); }
  void start_data_securing() override { note_void("data_securing"); }
  void set_data_dir(const fs::path& d) override { note_void("set_data_dir"), ProgramServices::set_data_dir(d); }
  void prepare_local_stt(AppHandle&) override { note_void("local_stt"); }
  void spawn_on_device_upkeep(AppHandle&) override { note_void("upkeep"); }
  // The result comes from the flag rather than from a real thread, which lets a test make this
  // step fail on demand.
  bool start_recording_side_file_pass(AppHandle&) override { return note("side_files", side_files_ok); }
  void load_imported_bibles() override { note_void("imported_bibles"), ProgramServices::load_imported_bibles(); }
  void apply_saved_translation_and_mode() override {
    note_void("translation_and_mode"), ProgramServices::apply_saved_translation_and_mode();
  }
  void fill_browser_switches() override { note_void("browser_switches"), ProgramServices::fill_browser_switches(); }
  framework::FwResult<void> create_main_window(AppHandle& a) override {
    // The name is written whether the result is a window or an error, so a failed creation still
    // shows up as the last step.
    return note("main_window", ProgramServices::create_main_window(a));
  }
  void store_app_handle(AppHandle& a) override { note_void("app_handle"), ProgramServices::store_app_handle(a); }
  void set_session_revoked_hook(AppHandle&) override { note_void("session_revoked_hook"); }
  void start_auth_task(AppHandle&) override { note_void("auth_task"); }
  void camera_access_origin(AppHandle&) override { note_void("camera_origin"); }
  void write_start_line() override { note_void("start_line"), ProgramServices::write_start_line(); }
  // Reports a started warm-up without starting one; the test that needs the pass calls warm_up
  // itself.
  bool start_warm_up(AppHandle&) override { return note("warm_up", true); }
  bool start_virtual_camera_check() override { return note("vcam_check", true); }
  void spawn_related_expiry(AppHandle&) override { note_void("related_expiry"); }

  // Has to be changed before setup_app runs, which is what the tune callback of start() is for.
  bool side_files_ok = true;

 private:
  // Hands the value back unchanged, so setup_app acts on the step's real path, error or flag while
  // the log gets just the name.
  template <class T>
  T note(const char* name, T value) {
    log_.push_back(name);
    return value;
  }
  int note_void(const char* name) {
    log_.push_back(name);
    return 0;
  }
  std::vector<std::string>& log_;
};

// Each test gets an emptied folder and drives the real hook through start(). The step list, the
// app and the borrowed backend pointer live here because the recorder is already gone when the
// checks run.
class SetupHook : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder. Tests
    // in one process share the path, so it is emptied before each of them.
    dir_ = fs::path(::testing::TempDir()) / ("setup-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    reset_placement_state_for_tests();
  }
  void TearDown() override {
    // The sink is set through a free function and is not owned by the app, so it is taken out
    // before the app it reports to is finished.
    set_diag_event_sink({});
    // The start's warm-up opens databases in the state this test owns: it
    // ends before the state does.
    finish_start_up_passes();
    // There is no app when a test has reset it after a failed start, or when the settings test
    // calls this ahead of its first start. The folder is removed afterwards, once the app is done
    // with it.
    if (app_) (void)app_->finish();
    fs::remove_all(dir_);
  }

  // Builds the program state and runs the hook with a recorder; the start's
  // error text when it failed.
  std::optional<std::string> start(std::optional<fs::path> data_dir, bool drop_windows = false,
                                   std::function<void(Recorder&)> tune = {}) {
    framework::Builder b;
    add_program_state(b);
    b.invoke_handler(program_invoke_handler());
    // The hook is kept by the builder and called later, during the app's start, so data_dir and
    // tune are captured by value.
    b.setup([this, data_dir, tune](AppHandle& app) -> framework::FwResult<void> {
      // The options are filled by position: the folder, the main window on, the threads off. The
      // rest keep their defaults, so diagnostic lines are announced, the day logs stay off, and
      // with no AfterWindow the work meant to wait for the window runs at once.
      Recorder r(app, ProgramOptions{data_dir, true, false}, steps_);
      if (tune) tune(r);
      return setup_app(app, r);
    });
    auto ctx = build_context_on_own_thread();
    EXPECT_TRUE(ctx);
    // Must come before the context is moved into the build.
    if (drop_windows) ctx->config.windows.clear();
    auto backend = std::make_unique<framework::headless::HeadlessBackend>();
    // Taken before ownership moves into the app; the pointer is good only while that app lives.
    hb_ = backend.get();
    auto app = b.build(std::move(*ctx), std::move(backend));
    EXPECT_TRUE(app);
    // Stored before the start, so a failed start still leaves an app behind, which the failure
    // tests then drop themselves.
    app_ = std::move(*app);
    auto started = app_->start([](AppHandle&, const framework::RunEvent&) {});
    if (!started) return started.error().message;
    hb_->pump();
    return std::nullopt;
  }

  // Needs an app, so it can be used only after start() has built one.
  state::AppState& state() { return *app_->handle().state<state::AppState>(); }
  void write_file(const std::string& name, const std::string& text) {
    // Files are written ahead of the start, when SetUp has removed the folder and the hook has not
    // yet created it.
    fs::create_directories(dir_);
    std::ofstream(dir_ / name) << text;
  }
  std::vector<std::string> diag_events() {
    std::vector<std::string> out;
    for (const auto& e : hb_->emitted_log()) {
      // Holds just the lines that were sent to the pages as events. Lines written before the
      // handle was stored have to be looked up in recent_diag_lines().
      if (e.message["event"] == "diag_log") out.push_back(e.message["payload"]["msg"].get<std::string>());
    }
    return out;
  }

  fs::path dir_;
  std::vector<std::string> steps_;
  std::unique_ptr<framework::App> app_;
  framework::headless::HeadlessBackend* hb_ = nullptr;
};

// The steps that run with or without an app-data folder. A full start has 15 entries before these
// 10; a start without the folder has 3, going straight from app_data_dir to browser_switches.
const std::vector<std::string> kLateSteps = {
    "browser_switches", "main_window", "app_handle", "session_revoked_hook", "auth_task",
    "camera_origin",    "start_line",  "warm_up",    "vcam_check",           "related_expiry"};

TEST_F(SetupHook, RunsEveryStepInItsOrder) {
  ASSERT_EQ(start(dir_), std::nullopt);
  // The two header entries spell out the version, the system and the processor, so they have to
  // follow a version change and match the platform the test runs on.
  std::vector<std::string> expected = {
      "resource_dir", "live_detection", "app_data_dir", "create_app_data_dir",
      "broadcast_log logs Vantora 2.2.1 (linux x86_64) started",
      "service_log logs Vantora 2.2.1 (linux x86_64) started",
      "crash crashes", "store_app_data_dir", "data_securing", "set_data_dir", "local_stt", "upkeep",
      "side_files", "imported_bibles", "translation_and_mode"};
  expected.insert(expected.end(), kLateSteps.begin(), kLateSteps.end());
  // Comparing the whole list catches a step that is missing, repeated, added or moved.
  EXPECT_EQ(steps_, expected);
  // The stored value is itself an optional, so a folder that was never set fails this comparison
  // too.
  EXPECT_EQ(**state().data_dir.lock(), dir_);
  EXPECT_EQ(app_->handle().window_labels(), std::vector<std::string>{"main"});
}

TEST_F(SetupHook, WithoutAnAppDataFolderTheWindowStillOpensCentredAndTheStartLineIsAnEvent) {
  ASSERT_EQ(start(std::nullopt), std::nullopt);
  std::vector<std::string> expected = {"resource_dir", "live_detection", "app_data_dir"};
  expected.insert(expected.end(), kLateSteps.begin(), kLateSteps.end());
  EXPECT_EQ(steps_, expected);
  auto info = app_->handle().window_info("main");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 1728);
  EXPECT_EQ(info->height, 972);
  EXPECT_FALSE((**state().data_dir.lock()).has_value());
  auto events = diag_events();
  // The start line is written after app_handle, so by then it can reach the pages as an event.
  EXPECT_NE(std::find(events.begin(), events.end(), "Vantora started \u2014 v2.2.1 on linux [winfix-r5]"), events.end())
      << ::testing::PrintToString(events);
  // The folder error came before the handle existed: in the ring, not an event.
  bool in_ring = false;
  for (const auto& l : recent_diag_lines()) {
    if (l.msg.starts_with("crash reports unavailable: no app-data dir (")) in_ring = true;
  }
  EXPECT_TRUE(in_ring);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& m) { return m.starts_with("crash reports unavailable"); }),
            0);
}

TEST_F(SetupHook, WithoutAnAppDataFolderAConfirmedVerseReachesTheDisplayAndTheOverlay) {
  ASSERT_EQ(start(std::nullopt), std::nullopt);
  scripture::VerseResult v;
  v.id = "det_1_1";
  v.reference.book = "John";
  v.reference.chapter = 3;
  v.reference.verseStart = 16;
  v.reference.raw = "John 3:16";
  v.text = "For God so loved the world";
  v.translation = "KJV";
  // to_json gives text, so it is parsed again to nest the verse in the arguments as an object and
  // not as a quoted string.
  auto confirmed = hb_->call("main", "scripture_confirm", {{"verse", records::Json::parse(records::to_json(v))}});
  ASSERT_TRUE(confirmed.ok) << confirmed.json;
  hb_->pump();
  auto shown = display::display_snapshot(state());
  ASSERT_TRUE(shown && shown->verse);
  EXPECT_EQ(shown->verse->text, v.text);
  // The overlay document is asked for without the state, so this checks a second path besides the
  // display snapshot.
  EXPECT_NE(overlay::overlay_state_document().find(v.text), std::string::npos) << overlay::overlay_state_document();
}

TEST_F(SetupHook, AConfigurationWithoutAWindowEndsTheStartBeforeTheLaterSteps) {
  auto err = start(dir_, /*drop_windows=*/true);
  // start() gives nothing on success, and an empty optional never equals a text, so a start that
  // wrongly succeeds fails here as well.
  EXPECT_EQ(err, "Failed to setup app: no main window in the configuration");
  ASSERT_FALSE(steps_.empty());
  EXPECT_EQ(steps_.back(), "main_window");
  EXPECT_NE(std::find(steps_.begin(), steps_.end(), "side_files"), steps_.end());
  // The start failed, so the app is dropped here and TearDown does not call finish() on it.
  app_.reset();
}

TEST_F(SetupHook, AThreadThatCannotStartEndsTheStart) {
  // The flag turns the side-file step's answer to false; setup_app then returns SPAWN_FAILED, the
  // framework puts its own words in front, and imported_bibles is never reached.
  auto err = start(dir_, false, [](Recorder& r) { r.side_files_ok = false; });
  EXPECT_EQ(err, "Failed to setup app: failed to spawn thread");
  EXPECT_EQ(steps_.back(), "side_files");
  app_.reset();
}

struct SettingsCase {
  const char* name;
  std::optional<std::string> file;  // nothing: no settings.json
  std::string translation;
  std::string mode;
};

TEST_F(SetupHook, CopiesTheSavedTranslationAndOutputMode) {
  // The last case shows that the two settings are taken separately: ASV is applied although the
  // mode beside it is unknown and stays windowed.
  const SettingsCase cases[] = {
      {"missing file", std::nullopt, "KJV", "windowed"},
      {"saved values", R"({"translation":"WEB","output_mode":"fullscreen"})", "WEB", "fullscreen"},
      {"unknown mode keeps the mode", R"({"translation":"ASV","output_mode":"sideways"})", "ASV", "windowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework calls these two once per test, so the loop repeats them to give each case a
    // fresh app and folder. They leave the step list alone, hence the clear.
    TearDown();
    SetUp();
    steps_.clear();
    // Has to sit between SetUp, which deletes the folder, and the start, which reads the file.
    if (c.file) write_file("settings.json", *c.file);
    ASSERT_EQ(start(dir_), std::nullopt);
    EXPECT_EQ((*state().sub_state<scripture::ScriptureEngine>().lock())->translation, c.translation);
    // The spoken-switch detector starts from the same translation.
    EXPECT_EQ((*state().sub_state<scripture::TranslationDetector>().lock())->current, c.translation);
    EXPECT_EQ(display::display_snapshot(state())->mode, c.mode);
  }
}

TEST_F(SetupHook, WarmUpWithoutTheBibleDatabaseSaysSoAndStillWarmsTheParser) {
  ASSERT_EQ(start(dir_), std::nullopt);
  // The folder exists but is empty, so the pass finds a resource folder with no database in it. It
  // is swapped in after the start because the hook resolves the real one.
  fs::create_directories(dir_ / "no-resources");
  **state().resource_dir.lock() = dir_ / "no-resources";
  // Called directly on the test's thread, so both lines are already in the ring when it is read
  // below.
  warm_up(state(), state().life());
  std::optional<DiagLine> skipped, parser;
  for (const auto& l : recent_diag_lines()) {
    if (l.msg.starts_with("Bible DB warmup skipped: ")) skipped = l;
    if (l.msg.starts_with("scripture parser warmed in ")) parser = l;
  }
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->level, "warn");
  EXPECT_EQ(skipped->tag, "app");
  EXPECT_NE(skipped->msg.find(state::BIBLE_DB_NOT_FOUND), std::string::npos) << skipped->msg;
  ASSERT_TRUE(parser);
  EXPECT_EQ(parser->level, "info");
  // The time itself varies, but seconds, ms, µs and ns all end in the same letter.
  EXPECT_TRUE(parser->msg.ends_with("s")) << parser->msg;
}

TEST(BrowserArgs, TheFourCombinations) {
  const std::string base = BASE_BROWSER_ARGS;
  EXPECT_EQ(base.size(), 125u);
  EXPECT_EQ(browser_args_for(false, false), base);
  // The first flag appends one switch of 29 characters with its leading space, so 125 becomes 154.
  // The second flag selects another base text, and the last check shows that the two combine
  // freely.
  EXPECT_EQ(browser_args_for(true, false), base + " --force_high_performance_gpu");
  EXPECT_EQ(browser_args_for(true, false).size(), 154u);
  EXPECT_EQ(browser_args_for(false, true),
            "--disable-features=MediaFoundationD3D11VideoCapture,msWebOOUI,msPdfOOUI,msSmartScreenProtection,"
            "WebRtcHideLocalIpsWithMdns --allow-loopback-in-peer-connection");
  EXPECT_EQ(browser_args_for(true, true), browser_args_for(false, true) + " --force_high_performance_gpu");
}

TEST(Warmup, DurationTexts) {
  const std::pair<uint64_t, const char*> cases[] = {
      {2'500'000'000, "2.5s"}, {187'034'100, "187.0341ms"}, {950'000, "950\u00b5s"}, {12, "12ns"},
      {1'000'000, "1ms"},      {1'000'000'001, "1.000000001s"}, {0, "0ns"}};
  // The largest unit that gives at least 1 is used, with trailing zeros dropped and nothing
  // rounded: 187,034,100 ns is 187.0341ms, 1,000,000 ns is 1ms rather than 1000µs, and one
  // nanosecond over a second keeps all nine decimals.
  for (const auto& [ns, text] : cases) EXPECT_EQ(duration_text(ns), text) << ns;
}

// Who may have the camera and the microphone: the web's rule, our scheme
// judged in its web form.
TEST(OwnPages, OnlyTheProgramsOwnOriginGetsTheDevices) {
  const std::string own = std::string(framework::APP_ORIGIN) + "/index.html";
  // Scheme, host and port must all match once the address is in its web form; letter case, path,
  // query and fragment do not count. Port 8080 or https is therefore another origin, and a host
  // that merely begins with localhost is another host. Text that is no address, or is empty,
  // matches nothing.
  const struct {
    const char* page;
    bool same;
  } cases[] = {
      {"vantora://localhost/index.html#/broadcast", true},
      {"VANTORA://LocalHost/other.html?x=1", true},
      {"http://vantora.localhost/index.html", true},  // the same pages in their web form
      {"https://example.org/index.html", false},
      {"http://vantora.localhost:8080/index.html", false},
      {"https://vantora.localhost/index.html", false},
      {"vantora://localhost.evil.example/index.html", false},
      {"vantora://evil@localhost:8080/", false},
      {"capframe://localhost/", false},
      {"file:///home/user/page.html", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(own_page_same_origin(c.page, own), c.same) << c.page;
  // Two addresses of an outside custom scheme have opaque origins.
  EXPECT_FALSE(own_page_same_origin("other://host/a", "other://host/a"));
}

}  // namespace
}  // namespace vantora::app_main
