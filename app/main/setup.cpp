#include "app/main/setup.h"

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/api/account.h"
#include "app/broadcast/active.h"
#include "app/base/panic.h"
#include "app/base/thread.h"
#include "app/api/client.h"
#include "app/data_home/data_home.h"
#include "app/data_home/securing.h"
#include "app/history/access.h"
#include "app/display/display.h"
#include "app/logs/day_logs.h"
#include "app/recordings/current.h"
#include "app/recordings/index.h"
#include "app/main/browser_args.h"
#include "app/main/entry.h"
#include "app/main/placement.h"
#include "app/main/related_expiry.h"
#include "app/related/operator.h"
#include "platform/user_folders.h"
#include "app/main/wiring.h"
#include "app/net/url.h"
#include "app/notes/store.h"
#include "framework/permissions.h"
#include "app/overlay/overlay.h"
#include "app/overlay/overlay_settings.h"
#include "app/overlay/remote.h"
#include "app/overlay/remote_keychain.h"
#include "app/phone/adb.h"
#include "app/phone/registry.h"
#include "app/scripture/live/verse_words.h"
#include "app/scripture/live/voice_switch.h"
#include "app/scripture/pronunciation.h"
#include "app/scripture/warm_up.h"
#include "app/user_db/user_db.h"
#include "app/vcam/setup.h"
#include "app/transcription/download.h"
#include "app/transcription/services.h"
#include "app/transcription/standby.h"
#include "app/transcription/local/engine/sphinx_manifest.h"
#include "app/transcription/local/model_files.h"
#include "app/transcription/local/model_status.h"
#include "app/settings/store.h"
#include "app/shell/build_info.h"
#include "app/shell/crash.h"
#include "app/shell/file_notices.h"
#include "app/shell/log.h"
#include "app/shell/system/keep_awake.h"
#include "app/state/app_state.h"
#include "app/state/bible_slots.h"
#include "app/state/resources.h"

namespace vantora::app_main {

namespace fs = std::filesystem;
using framework::AppHandle;
using framework::FwResult;

std::string day_log_header(const std::string& version) {
  return "Vantora " + version + " (" + std::string(OS_ARCH_TEXT) + ") started";
}

std::string start_line() {
  return "Vantora started \u2014 v" + std::string(APP_VERSION) + " on " + std::string(OS_WORD) + " [winfix-r5]";
}

FwResult<void> setup_app(AppHandle& app, SetupServices& s) {
  s.resolve_resource_dir();
  // Not a data step: detection, the display and the overlay work without
  // the app-data folder as well.
  s.connect_live_detection(app);
  startup_step("live detection connected");
  auto data = s.resolve_app_data_dir();
  if (!data) {
    write_diag_log("crash", "crash reports unavailable: no app-data dir (" + data.error() + ")", "error");
  } else {
    const fs::path& dir = *data;
    if (auto err = s.create_app_data_dir(dir)) {
      write_diag_log("app", "could not create app-data dir " + dir.string() + ": " + *err, "error");
    }
    const std::string header = day_log_header(app.context().config.version);
    s.start_broadcast_log(dir / "logs", header);
    s.start_service_log(dir / "logs", header);
    s.check_previous_crash(dir / "crashes");
    startup_step("day logs and crash check");
    s.store_app_data_dir(dir);
    s.start_data_securing();
    s.set_data_dir(dir);
    startup_step("data folder in use");
    s.prepare_local_stt(app);
    s.spawn_on_device_upkeep(app);
    if (!s.start_recording_side_file_pass(app)) return framework::fw_fail(SPAWN_FAILED);
    startup_step("speech engine, upkeep and recordings pass");
    s.load_imported_bibles();
    s.apply_saved_translation_and_mode();
    startup_step("bibles and saved translation");
  }
  s.fill_browser_switches();
  startup_step("browser switches");
  if (auto created = s.create_main_window(app); !created) return created;
  startup_step("main window created");
  s.store_app_handle(app);
  s.set_session_revoked_hook(app);
  s.start_auth_task(app);
  s.camera_access_origin(app);
  s.write_start_line();
  if (!s.start_warm_up(app)) return framework::fw_fail(SPAWN_FAILED);
  if (!s.start_virtual_camera_check()) return framework::fw_fail(SPAWN_FAILED);
  s.spawn_related_expiry(app);
  startup_step("set-up hook done");
  return {};
}

// ---- the program's services ------------------------------------------------

void ProgramServices::after_window(std::function<void()> fn) {
  if (options_.after_window) {
    options_.after_window->run(std::move(fn));
  } else {
    fn();
  }
}

namespace {

state::AppState* app_state(AppHandle& app) { return app.state<state::AppState>(); }

// The settings as set-up reads them; nothing when the path or the file
// cannot be had.
std::optional<settings::AppSettings> saved_settings(AppHandle* app) {
  auto* st = app_state(*app);
  if (!st) return std::nullopt;
  auto path = state::settings_path(*st);
  if (!path) return std::nullopt;
  auto loaded = settings::load_settings(*path);
  if (!loaded) return std::nullopt;
  return *loaded;
}

std::optional<fs::path> own_executable() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

}  // namespace

std::optional<fs::path> ProgramServices::resolve_resource_dir() {
  auto exe = own_executable();
  if (!exe) return std::nullopt;
  auto dir = state::resource_dir_for_executable(*exe);
  if (!dir) return dir;
  phone::set_adb_resource_folder(*dir);
  if (auto* st = app_state(*app_)) {
    if (auto guard = st->resource_dir.lock(); guard && !**guard) **guard = *dir;
  }
  return dir;
}

std::expected<fs::path, std::string> ProgramServices::resolve_app_data_dir() {
  if (!options_.app_data_dir) return std::unexpected(std::string("no home folder"));
  return *options_.app_data_dir;
}

std::optional<std::string> ProgramServices::create_app_data_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return ec.message();
  if (!fs::is_directory(dir)) return std::string("not a folder");
  // Only this user reads the operator's data.
  ::chmod(dir.c_str(), 0700);
  return std::nullopt;
}

void ProgramServices::start_broadcast_log(const fs::path& logs, const std::string& header) {
  if (options_.start_day_logs) logs::start_broadcast_log(logs, header);
}
void ProgramServices::start_service_log(const fs::path& logs, const std::string& header) {
  if (options_.start_day_logs) logs::start_service_log(logs, header);
}

void ProgramServices::check_previous_crash(const fs::path& crashes) {
  if (options_.start_threads) vantora::check_previous_crash(crashes);
}

// The plain data folder is the data home until an account's home is stored.
void ProgramServices::store_app_data_dir(const fs::path& dir) {
  set_placement_folder(dir);
  data_home::set_plain_data_folder(dir);
}

namespace {

// The handle the securing pass's events go out through, once it is stored.
struct SecuringHandle {
  std::mutex m;
  std::optional<AppHandle> app;
};
SecuringHandle& securing_handle() {
  static SecuringHandle h;
  return h;
}

}  // namespace

// The pass reads the stored sign-in and holds the history connection while
// it switches homes; recordings join once they have a store of their own.
void ProgramServices::start_data_securing() {
  data_home::set_sign_in_source({[] { return api::stored_sign_in_user_id(); },
                                 [](std::string_view user) -> std::optional<data_home::DataKey> {
                                   auto key = api::stored_data_key_for_user(user);
                                   if (!key) return std::nullopt;
                                   data_home::DataKey k;
                                   std::copy(key->begin(), key->end(), k.begin());
                                   return k;
                                 }});
  data_home::SecuringPorts ports;
  ports.hold_history = history::hold_history_for_securing;
  ports.hold_recordings = recordings::hold_recordings_for_securing;
  // The recording being written keeps its index where it is until it ends.
  ports.recording_active = [] {
    return recordings::current_recording_key().has_value() || !broadcast::active_recording_paths().empty();
  };
  ports.emit = [](std::string_view state_json) {
    std::optional<AppHandle> app;
    {
      std::lock_guard l(securing_handle().m);
      app = securing_handle().app;
    }
    if (app) app->emit_json(data_home::DATA_SECURING_EVENT, std::string(state_json));
  };
  data_home::set_securing_ports(std::move(ports));
  data_home::start_data_securing(false);
}

void ProgramServices::set_data_dir(const fs::path& dir) {
  auto* st = app_state(*app_);
  if (!st) return;
  if (auto guard = st->data_dir.lock()) **guard = dir;
}

// The on-device engine's start-up step runs before the upkeep preloads the
// model.
void ProgramServices::prepare_local_stt(AppHandle& app) {
  if (auto* st = app_state(app)) transcription_local::init_local_stt_at_startup(*st);
}
// Its first pass may run the engine's speed test, seconds of decoding on a
// whole processor, which the window's start would otherwise share (and which
// reads a machine busy with that start as slower than it is).
void ProgramServices::spawn_on_device_upkeep(AppHandle& app) {
  auto* st = app_state(app);
  if (!st) return;
  // The microphone is kept open between runs from the start, so the first
  // Start, however soon, hears from its press.
  base::global_runtime().spawn(transcription::microphone_standby_task(*st));
  after_window([st, life = st->life()] {
    std::lock_guard l(life->m);
    if (life->alive) base::global_runtime().spawn(transcription::on_device_upkeep_task(*st));
  });
}
namespace {
// The start-up passes that run beside the window (the warm-up, the folding
// of recording side files): each is joined at exit, so none is still
// writing a database while the process takes its libraries down.
std::mutex& start_up_passes_mutex() {
  static std::mutex m;
  return m;
}
std::vector<base::JoinHandle>& start_up_passes() {
  static std::vector<base::JoinHandle> passes;
  return passes;
}
// Set when the exit joins the passes: work that is only ahead of its first
// user (the warm-up) stops at its next step instead of holding the exit.
std::atomic<bool> start_up_passes_stopping{false};
bool start_start_up_pass(std::string name, std::function<void()> fn) {
  start_up_passes_stopping.store(false);
  auto t = base::spawn_named_thread(std::move(name), std::move(fn));
  if (!t) return false;
  std::lock_guard l(start_up_passes_mutex());
  start_up_passes().push_back(std::move(*t));
  return true;
}
}  // namespace

void stop_start_up_passes() { start_up_passes_stopping.store(true); }

void finish_start_up_passes() {
  start_up_passes_stopping.store(true);
  std::vector<base::JoinHandle> passes;
  {
    std::lock_guard l(start_up_passes_mutex());
    passes.swap(start_up_passes());
  }
  for (auto& t : passes) {
    if (t.joinable()) t.join();
  }
}

// Side files of older recordings are folded into recordings.db once per
// start, off the main thread.
bool ProgramServices::start_recording_side_file_pass(AppHandle&) {
  if (!options_.start_threads || !options_.app_data_dir) return true;
  // The same Videos folder that recordings are resolved against.
  const std::optional<fs::path> videos = platform::user_videos_dir();
  return start_start_up_pass("recording-files", [app_data = *options_.app_data_dir, videos] {
    base::catch_panic([&] {
      recordings::import_recording_side_files(recordings::side_file_folders(app_data, videos),
                                              [] { return !start_up_passes_stopping.load(); });
    });
  });
}

void ProgramServices::connect_live_detection(AppHandle& app) {
  auto* st = app_state(app);
  if (st == nullptr) return;
  // Before the imported Bibles load: this registers the spoken-translation
  // detector they are handed to. Live detection shows verses through the
  // display; the web overlay reads the display afresh at every request.
  install_live_detection(app, *st);
  install_transcription(app, *st);
  connect_overlay_display_source(*st);
  install_stream_recording();
  install_close_question_outputs(*st);
  install_presentation_windows();
  install_browser_selection(*st);
  if (options_.adjust_services) options_.adjust_services(*st);
}

void ProgramServices::load_imported_bibles() {
  if (auto* st = app_state(*app_)) state::load_imported_bibles(*st);
}

void ProgramServices::apply_saved_translation_and_mode() {
  auto saved = saved_settings(app_);
  if (!saved) return;
  auto* st = app_state(*app_);
  // Spoken references resolve in the saved translation from the first
  // utterance, and a spoken switch knows what it switches from.
  (void)scripture::set_current_translation(*st, saved->translation);
  display::set_output_mode(*st, saved->output_mode);
  display::restore_secondary_translation(*st, saved->secondary_translation);
}

void ProgramServices::fill_browser_switches() {
  auto saved = saved_settings(app_);
  set_prefer_high_performance_gpu(saved ? saved->prefer_high_performance_gpu : true);
  set_camera_compatibility(saved ? saved->camera_compatibility : false);
}

FwResult<void> ProgramServices::create_main_window(AppHandle& app) {
  const auto& windows = app.context().config.windows;
  // With no window to wait for, what waits for it starts now.
  if (windows.empty() || !options_.open_main_window) {
    if (options_.after_window) options_.after_window->open();
    if (windows.empty()) return framework::fw_fail(NO_MAIN_WINDOW);
    return {};
  }
  if (options_.after_window) {
    base::global_runtime().call_after(AFTER_WINDOW_LIMIT, [gate = options_.after_window] { gate->open(); });
  }
  framework::WindowConfig config = windows.front();
  config.browser_args = {webview_browser_args()};
  StartPlacement start = clamp_to_monitors(load_window_placement(), monitor_work_areas(app));
  apply_start_placement(config, start);
  config.create = true;
  auto created = app.create_window(config);
  if (!created) return created;
  finish_start_placement(app, config.label, start);
  return {};
}

void ProgramServices::store_app_handle(AppHandle& app) {
  AppHandle handle = app;
  {
    std::lock_guard l(securing_handle().m);
    securing_handle().app = handle;
  }
  if (options_.announce_diag_lines) {
    set_diag_event_sink([handle](const DiagLine& line) mutable { handle.emit("diag_log", diag_line_json(line)); });
  }
  // A damaged file found from now on is said at once on the open pages.
  set_file_notice_sink([handle](const FileNotice& n) mutable { handle.emit("file_notice", file_notice_json(n)); });
  // The phones' camera apps report their state to every window.
  phone::set_phone_event_sink([handle](const std::string& name, const std::string& payload) mutable {
    handle.emit_json(name, payload);
  });
  if (auto* st = app_state(app)) {
    overlay::overlay_set_theme_source(overlay::overlay_theme_from_settings([st] { return state::settings_path(*st); }));
  }
  overlay::RemoteEnvironment remote;
  if (options_.start_threads) remote.tokens = overlay::keychain_token_store();
  // The end-to-end tests keep the remote on loopback, on a port the system
  // picks, so that it is not on the network and runs beside another.
  if (std::getenv("VANTORA_REMOTE_LOOPBACK") != nullptr) {
    remote.bind_address = "127.0.0.1";
    remote.port = 0;
  }
  remote.cache_dir = [id = app.context().config.identifier]() -> std::optional<fs::path> {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg == '/') return fs::path(xdg) / id;
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return fs::path(home) / ".cache" / id;
    return std::nullopt;
  };
  remote.emit_command = [handle](const nlohmann::json& v) mutable { handle.emit("remote_command", v); };
  overlay::remote_configure(std::move(remote));
}

// The account and the capture sources are not part of this build yet.
// The account's reach into the rest of the program, then the handler of a
// revoked session (signs out now, or holds it while a service is live).
void ProgramServices::set_session_revoked_hook(AppHandle& app) {
  auto* st = app_state(app);
  if (!st) return;
  api::AccountPorts ports;
  ports.emit = [&app](std::string_view event, const std::string& payload) {
    app.emit_json(std::string(event), payload);
  };
  ports.keep_awake_switch = [] { return vantora::keep_awake_switch(); };
  ports.start_data_securing = [](bool live) { data_home::start_data_securing(live); };
  api::set_account_ports(*st, std::move(ports));
  api::set_session_revoked_hook([st] { api::handle_session_revoked(*st, api::process_cloud_context()); });
}
void ProgramServices::start_auth_task(AppHandle&) {}
// The operator's own pages may use the camera and the microphone without a
// prompt; pages of any other origin keep the web view's usual handling.
bool own_page_same_origin(std::string_view page_url, std::string_view own_url) {
  const auto known = net::parse_url(framework::web_address_form(own_url));
  return known && net::is_same_web_origin(framework::web_address_form(page_url), *known);
}

void ProgramServices::camera_access_origin(AppHandle& app) {
  framework::set_same_origin_test(own_page_same_origin);
  const auto& windows = app.context().config.windows;
  if (windows.empty()) return;
  framework::WindowOp grant;
  grant.kind = framework::WindowOp::GrantOwnPageMedia;
  grant.text = framework::page_url(windows.front().url);
  (void)app.window_op(windows.front().label, grant);  // no window, nothing to grant
}

void ProgramServices::write_start_line() { write_diag_log("app", start_line(), "info"); }

namespace {
// VANTORA_HOLD_BIBLE_CHECK (for tests): the warm-up's check of bible.db,
// once inside its first statement, waits there until the close, as a check
// on a machine too busy to end it before the user closes the program.
void hold_bible_check_when_asked(state::AppState& st) {
  if (std::getenv("VANTORA_HOLD_BIBLE_CHECK") == nullptr) return;
  st.bible_check_stop = [&st, asks = 0]() mutable {
    if (++asks == 2) std::fprintf(stderr, "vantora: bible.db check held until the close\n");
    if (asks >= 2) {
      std::unique_lock l(st.bible_db_check.m);
      st.bible_db_check.closed.wait(l, [&] { return st.closing.load(); });
    }
    return st.closing.load();
  };
}
}  // namespace

bool ProgramServices::start_warm_up(AppHandle& app) {
  use_shipped_pronunciations();
  if (!options_.start_threads) return true;
  // The token is taken here, while the state surely exists.
  auto* st = app_state(app);
  if (!st) return true;
  hold_bible_check_when_asked(*st);
  if (!start_start_up_pass("", [st, life = st->life()] { warm_up(*st, life); })) return false;
  // Set here, on the window's thread, before any page can call: no
  // command's open makes the check and holds the window meanwhile.
  state::leave_bible_check_to_warm_up(*st);
  return true;
}

// The camera's set-up is checked once, 10 s after start, on a thread of its
// own that the exit stops.
bool ProgramServices::start_virtual_camera_check() {
  if (!options_.start_threads) return true;
  return vcam::start_virtual_camera_check_thread();
}

// Old related verses leave the list every 10 s for the whole run.
void ProgramServices::spawn_related_expiry(AppHandle& app) {
  auto* st = app_state(app);
  if (st == nullptr) return;
  // The runtime outlives a short-lived state (a test's, a script's), so
  // each tick holds the state's life token and does nothing once it is gone.
  auto life = transcription::state_life(*st);
  base::global_runtime().spawn(related_expiry_task(
      base::global_runtime(),
      [st, life](int64_t now) -> std::optional<std::string> {
        std::lock_guard l(life->m);
        if (!life->alive) return std::nullopt;
        return related::expire_related_list(*st, now);
      },
      [life, emit = related_emitter(app)](const std::string& list) {
        std::lock_guard l(life->m);
        if (life->alive) emit(list);
      }));
}

// ---- warm-up ----------------------------------------------------------------

std::string duration_text(uint64_t ns) {
  struct Unit {
    uint64_t per;
    int decimals;
    const char* name;
  };
  static constexpr Unit units[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00b5s"}};
  for (const Unit& u : units) {
    uint64_t whole = ns / u.per;
    if (whole == 0) continue;
    uint64_t rest = ns % u.per;
    std::string text = std::to_string(whole);
    if (rest != 0) {
      std::string frac = std::to_string(rest);
      frac.insert(0, static_cast<size_t>(u.decimals) - frac.size(), '0');
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      text += "." + frac;
    }
    return text + u.name;
  }
  return std::to_string(ns) + "ns";
}

void use_shipped_pronunciations() {
  // Book names heard as ordinary words are found again by their sound, with
  // the shipped engine's own pronunciations (read at their first use).
  auto manifest = transcription_local::shipped_model_manifest();
  if (!manifest) return;
  if (auto m = transcribe_engine::read_sphinx_manifest(manifest->string()))
    scripture::use_pronouncing_dictionary(m->dict, m->extra_words);
}

void warm_up(state::AppState& state, const std::shared_ptr<state::StateLife>& life) {
  // The window is coming up meanwhile: the warm-up takes the processor only
  // when the window's own work (and the web engine's) leaves it free.
  base::lower_this_thread(10);
  using clock = std::chrono::steady_clock;
  auto elapsed = [](clock::time_point since) {
    return duration_text(static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - since).count()));
  };
  {
    std::lock_guard l(life->m);
    if (!life->alive) return;
    // The one check of bible.db reads the whole file (long on a busy
    // machine); the close stops it at once, its verdict left unknown.
    auto check_start = clock::now();
    const auto whole = state::check_bible_db_once(state);
    if (whole) {
      write_diag_log("app", std::string("Bible DB checked (") + (*whole ? "whole" : "damaged") + ") in " +
                                elapsed(check_start), "info");
    }
    startup_step(!whole ? "bible.db check: not known" : *whole ? "bible.db check: whole" : "bible.db check: damaged");
    if (state.closing.load()) return;
    auto start = clock::now();
    auto opened = state::bible_db_open(state);
    if (opened) {
      write_diag_log("app", "Bible DB warmed in " + elapsed(start), "info");
    } else {
      write_diag_log("app", "Bible DB warmup skipped: " + opened.error().message, "warn");
    }
    // Opened ahead of its first user; a failure meets that user instead.
    (void)user_db::with_songs_db(state, [](user_db::SongsDb&) {});
    // A damaged history is said at start, and sessions a kill left open are closed.
    (void)history::history_open_at_start();
    (void)notes::notes_open_at_start(state);
  }
  auto parser_start = clock::now();
  scripture::warm_up_scripture_parser([] { return !start_up_passes_stopping.load(); });
  write_diag_log("app", "scripture parser warmed in " + elapsed(parser_start), "info");
  startup_step("warm-up: scripture parser warmed");
  // Read ahead of the first reference, which would otherwise wait for it.
  if (start_up_passes_stopping.load()) return;
  auto dictionary_start = clock::now();
  scripture::load_pronouncing_dictionary();
  write_diag_log("app", "pronunciations read in " + elapsed(dictionary_start), "info");
  startup_step("warm-up: pronunciations read");
  // The verses' words live detection compares a reading with, once for
  // the whole run rather than at the first finals.
  if (start_up_passes_stopping.load()) return;
  {
    std::lock_guard l(life->m);
    if (!life->alive) return;
    auto verses_start = clock::now();
    scripture::warm_up_verse_words(state);
    write_diag_log("app", "verse words read in " + elapsed(verses_start), "info");
    startup_step("warm-up: verse words read");
  }
  // Last, as the longest and least urgent: the first finals of a service
  // would otherwise build these states while the preacher waits. It needs
  // nothing of the state, which may be closing meanwhile.
  if (start_up_passes_stopping.load()) return;
  auto automata_start = clock::now();
  scripture::warm_up_reference_automata([] { return !start_up_passes_stopping.load(); });
  write_diag_log("app", "reference automata warmed in " + elapsed(automata_start), "info");
  startup_step("warm-up: reference automata warmed");
}

}  // namespace vantora::app_main
