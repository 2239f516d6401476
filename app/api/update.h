#pragma once
// Taking a new version: the update check, the run (download with progress,
// a package held while the program is live, install, restart), the restart
// on request through a relaunch helper, and the reasons that keep either
// from interrupting a live service.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/updater.h"
#include "app/records/record.h"
#include "app/shell/error.h"

namespace vantora::api {

inline constexpr const char* UPDATE_PROGRESS_EVENT = "app_update_progress";
inline constexpr const char* NO_UPDATE_TO_INSTALL =
    "No update is available to install. Please download the latest version manually.";
inline constexpr const char* UPDATE_UNDER_WAY = "An update is already under way.";

struct UpdateCheck {
  bool available = false;
  std::string version;
  std::optional<std::string> notes;
  bool operator==(const UpdateCheck&) const = default;
};
VANTORA_RECORD(UpdateCheck);

struct UpdateProgress {
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;
  std::optional<uint32_t> percent;
  bool operator==(const UpdateProgress&) const = default;
};
VANTORA_RECORD(UpdateProgress);

// downloaded ÷ total × 100, rounded half away from zero, saturated to u32
// (not capped at 100); 0 for a quotient that is not a number.
uint32_t progress_percent(uint64_t downloaded, uint64_t total);

enum class UpdateStage { Download = 0, Install = 1, Restart = 2 };

// What the update asks of the rest of the program. Unset members report
// nothing open and nothing live.
struct UpdateGuards {
  std::function<bool(std::string_view label)> window_open;
  std::function<bool()> kept_awake;
  std::function<bool(std::string_view output)> ndi_output_running;
  std::function<bool()> presentation_unsaved;
  std::function<uint32_t()> media_conversions_running;
};

std::optional<std::string> update_install_block_reason(const UpdateGuards& guards, UpdateStage stage);
// app_restart's refusal, or none.
std::optional<std::string> restart_refusal(const UpdateGuards& guards);

// A downloaded package whose install was held, kept in memory for the next run.
struct HeldUpdate {
  std::string signature;
  std::string bytes;
};
void hold_update(HeldUpdate held);
std::optional<HeldUpdate> take_held_update();

struct UpdatePorts {
  std::function<std::expected<Updater, std::string>()> updater;
  UpdateGuards guards;
  std::function<void(const UpdateProgress&)> emit_progress;
  std::function<void(const std::string& version, const std::optional<std::string>& notes)> record_pending;
  std::function<void()> adb_kill_server;
  // Starts the relaunch and asks the program to exit; the error's text when it could not.
  std::function<std::expected<void, std::string>()> restart;
};

// app_update_check: never fails (a failure is logged and answers no update).
UpdateCheck app_update_check(const UpdatePorts& ports);
// app_update_run: ends in the restart, or fails with the text of the step
// that stopped it. Only one runs at a time; another is refused.
Result<void> app_update_run(const UpdatePorts& ports);

// The relaunch helper's argument vector: wait for `pid` (at most
// `wait_ms`), pause `delay_ms`, then start `program` without arguments.
struct RelaunchPlan {
  std::filesystem::path helper;
  int pid = 0;
  int64_t wait_ms = 30'000;
  int64_t delay_ms = 3'000;
  std::filesystem::path program;
};
std::vector<std::string> relaunch_arguments(const RelaunchPlan& plan);
// Starts the helper in a session of its own and does not wait for it.
std::expected<void, std::string> spawn_relaunch(const RelaunchPlan& plan);

// app_restart: the refusal, or the relaunch started (the caller then exits).
// `program` is the running executable (its error is the system's text).
Result<void> app_restart(const UpdateGuards& guards, const std::expected<std::filesystem::path, std::string>& program,
                         const std::function<std::expected<void, std::string>(const std::filesystem::path&)>& relaunch);

// The running executable (/proc/self/exe).
std::expected<std::filesystem::path, std::string> running_executable();

}  // namespace vantora::api
