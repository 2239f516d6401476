#pragma once
// The set-up hook: run once on the main thread when the event loop is ready.
// Each step goes through SetupServices, so the order and the skips can be
// watched; ProgramServices is the program's own, calling the real services
// (or doing nothing where a subsystem is not part of the build yet).
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/one_shot.h"
#include "app/state/life.h"
#include "framework/app.h"

namespace vantora::state {
class AppState;
}

namespace vantora::app_main {

// The web's same-origin rule between a page that asks for the camera or the
// microphone and its window's own address, our schemes in their web form.
bool own_page_same_origin(std::string_view page_url, std::string_view own_url);

inline constexpr const char* NO_MAIN_WINDOW = "no main window in the configuration";
inline constexpr const char* SPAWN_FAILED = "failed to spawn thread";

// "Vantora <version> (<os> <arch>) started", the system words of build_info.h.
std::string day_log_header(const std::string& version);
// "Vantora started — v<build version> on <os> [winfix-r5]", the same in every run.
std::string start_line();

class SetupServices {
 public:
  virtual ~SetupServices() = default;
  virtual std::optional<std::filesystem::path> resolve_resource_dir() = 0;            // 1
  virtual void connect_live_detection(framework::AppHandle& app) = 0;                 // 1a
  virtual std::expected<std::filesystem::path, std::string> resolve_app_data_dir() = 0;  // 2
  virtual std::optional<std::string> create_app_data_dir(const std::filesystem::path& dir) = 0;  // 3
  virtual void start_broadcast_log(const std::filesystem::path& logs, const std::string& header) = 0;  // 4
  virtual void start_service_log(const std::filesystem::path& logs, const std::string& header) = 0;    // 5
  virtual void check_previous_crash(const std::filesystem::path& crashes) = 0;                         // 6
  virtual void store_app_data_dir(const std::filesystem::path& dir) = 0;                               // 7
  virtual void start_data_securing() = 0;                                                              // 8
  virtual void set_data_dir(const std::filesystem::path& dir) = 0;                                     // 9
  virtual void prepare_local_stt(framework::AppHandle& app) = 0;                                       // 10
  virtual void spawn_on_device_upkeep(framework::AppHandle& app) = 0;                                  // 11
  virtual bool start_recording_side_file_pass(framework::AppHandle& app) = 0;                          // 12
  virtual void load_imported_bibles() = 0;                                                             // 13
  virtual void apply_saved_translation_and_mode() = 0;                                                 // 14
  virtual void fill_browser_switches() = 0;                                                            // 15
  virtual framework::FwResult<void> create_main_window(framework::AppHandle& app) = 0;                 // 16
  virtual void store_app_handle(framework::AppHandle& app) = 0;                                        // 17
  virtual void set_session_revoked_hook(framework::AppHandle& app) = 0;                                // 18
  virtual void start_auth_task(framework::AppHandle& app) = 0;                                         // 19
  virtual void camera_access_origin(framework::AppHandle& app) = 0;                                    // 20
  virtual void write_start_line() = 0;                                                                 // 21
  virtual bool start_warm_up(framework::AppHandle& app) = 0;                                           // 22
  virtual bool start_virtual_camera_check() = 0;                                                       // 23
  virtual void spawn_related_expiry(framework::AppHandle& app) = 0;                                    // 24
};

// Runs the steps in their fixed order. An error ends the start (the
// framework reports "Failed to setup app: <text>").
framework::FwResult<void> setup_app(framework::AppHandle& app, SetupServices& services);

// Start-up work that has no user before the operator window is up: held
// until the main window's page has loaded and then had `settle` for its own
// start (its first commands, the listeners it sets up), so the window and
// the web engine have the processor meanwhile. Opened AFTER_WINDOW_LIMIT
// after the window was made when its page never loads, and at once when no
// window opens; what is handed in afterwards runs at once.
inline constexpr std::chrono::milliseconds AFTER_PAGE_SETTLE{5'000};
inline constexpr std::chrono::milliseconds AFTER_WINDOW_LIMIT{20'000};
class AfterWindow {
 public:
  explicit AfterWindow(std::chrono::milliseconds settle = AFTER_PAGE_SETTLE) : settle_(settle) {}
  std::chrono::milliseconds settle() const { return settle_; }
  void run(std::function<void()> fn) { window_up_.on_fire(std::move(fn)); }
  // Runs what waits, once; later calls do nothing.
  void open() { window_up_.fire(); }

 private:
  std::chrono::milliseconds settle_;
  base::OneShot window_up_;
};

struct ProgramOptions {
  // Where the per-user files live; nothing when it cannot be resolved.
  std::optional<std::filesystem::path> app_data_dir;
  // Off for script drivers that open their own windows.
  bool open_main_window = true;
  // Off in tests that drive the hook without the program's threads.
  bool start_threads = true;
  // Diagnostic lines reach the pages as `diag_log` once the handle exists.
  bool announce_diag_lines = true;
  // The day-log writers (process-wide, once per process).
  bool start_day_logs = false;
  // See RunOptions::adjust_services.
  std::function<void(state::AppState&)> adjust_services = {};
  // Where work that waits for the operator window goes; without one it runs
  // at once.
  std::shared_ptr<AfterWindow> after_window = {};
};

// The program's services.
class ProgramServices : public SetupServices {
 public:
  ProgramServices(framework::AppHandle& app, ProgramOptions options) : options_(std::move(options)), app_(&app) {}
  std::optional<std::filesystem::path> resolve_resource_dir() override;
  void connect_live_detection(framework::AppHandle& app) override;
  std::expected<std::filesystem::path, std::string> resolve_app_data_dir() override;
  std::optional<std::string> create_app_data_dir(const std::filesystem::path& dir) override;
  void start_broadcast_log(const std::filesystem::path& logs, const std::string& header) override;
  void start_service_log(const std::filesystem::path& logs, const std::string& header) override;
  void check_previous_crash(const std::filesystem::path& crashes) override;
  void store_app_data_dir(const std::filesystem::path& dir) override;
  void start_data_securing() override;
  void set_data_dir(const std::filesystem::path& dir) override;
  void prepare_local_stt(framework::AppHandle& app) override;
  void spawn_on_device_upkeep(framework::AppHandle& app) override;
  bool start_recording_side_file_pass(framework::AppHandle& app) override;
  void load_imported_bibles() override;
  void apply_saved_translation_and_mode() override;
  void fill_browser_switches() override;
  framework::FwResult<void> create_main_window(framework::AppHandle& app) override;
  void store_app_handle(framework::AppHandle& app) override;
  void set_session_revoked_hook(framework::AppHandle& app) override;
  void start_auth_task(framework::AppHandle& app) override;
  void camera_access_origin(framework::AppHandle& app) override;
  void write_start_line() override;
  bool start_warm_up(framework::AppHandle& app) override;
  bool start_virtual_camera_check() override;
  void spawn_related_expiry(framework::AppHandle& app) override;

 protected:
  // Through options_.after_window, or now.
  void after_window(std::function<void()> fn);
  ProgramOptions options_;
  framework::AppHandle* app_;
};

// The warm-up pass: bible.db opened ahead of its first use, the scripture
// parser run over its samples, both timed in the diagnostic log.
// It holds the state's life token while it works with the state, so a
// short-lived state (a test's, a script's) waits for it or is left alone.
void warm_up(state::AppState& state, const std::shared_ptr<state::StateLife>& life);
// The parser reads book names by their sound with the shipped engine's
// pronouncing dictionary (when the engine is there).
void use_shipped_pronunciations();
// The close has begun: the start-up passes stop at their next step.
void stop_start_up_passes();
// Waits for a warm-up still running (at exit, so it never runs into the
// process's teardown); returns at once when none was started.
void finish_start_up_passes();
// "2.5s", "187.0341ms", "950µs", "12ns".
std::string duration_text(uint64_t nanoseconds);

}  // namespace vantora::app_main
