#pragma once
// Whether the camera is available for this user, setting it up (or finding
// it set up) and removing it; the check a while after start and the
// command-line switches' mode.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/vcam/platform.h"

namespace vantora::vcam {

enum class WindowsClass { Unsupported, Windows10, Windows11 };
// Below 10240 unsupported, up to 21999 Windows 10, then Windows 11.
WindowsClass classify_build(uint32_t build);

inline constexpr const char* NOT_INSTALLED = "the camera is not installed";

// "<folder of the program>/camera/<driver file>", when that is a file.
std::optional<std::filesystem::path> ds_camera_dll_path(VcamPlatform& p);
// The driver's files are in place for the class of this system.
bool camera_installed(VcamPlatform& p);

// Every set-up runs under one process-wide lock; after the first success in
// a run only the class and the installed test are repeated, until a removal.
std::expected<void, std::string> set_up_virtual_camera();
// Also leaves a mark so the check after start does not set the camera up
// again behind the user's back.
std::expected<void, std::string> remove_virtual_camera();
void remove_virtual_camera_logged();

void check_virtual_camera_at_start();
// Waits with `wait` (false: the wait was cut short, nothing is checked),
// then checks.
inline constexpr std::chrono::milliseconds CHECK_DELAY{10'000};
void run_virtual_camera_check_later(const std::function<bool(std::chrono::milliseconds)>& wait);

// The check's own thread, started once by the program's set-up; stopping it
// cuts its wait short and waits for it to end.
bool start_virtual_camera_check_thread();
void stop_virtual_camera_check_thread();

// The command-line mode. `error`: nothing on success, else the error text
// for the log; `report`: what the user is told, in sentences. Where outlets
// serve other programs the set-up checks them and succeeds only when one can
// be opened. A set-up asked for in person also lifts the removal mark.
struct CameraModeOutcome {
  std::optional<std::string> error;
  std::string report;
};
CameraModeOutcome virtual_camera_mode(bool remove);

}  // namespace vantora::vcam
