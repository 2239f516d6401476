#pragma once
// Where the operator window reopens: its last normal placement in logical
// pixels, kept in main-window.json in the app-data folder, fitted to the
// monitors' work areas at start.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace vantora::app_main {

inline constexpr const char* PLACEMENT_FILE_NAME = "main-window.json";

struct Placement {
  double x = 0, y = 0, width = 0, height = 0;
  bool maximized = false;
  bool operator==(const Placement&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

struct WorkAreas {
  std::vector<Rect> areas;      // in the framework's monitor order
  std::optional<Rect> primary;  // absent without a primary monitor
};

struct StartPlacement {
  std::optional<std::pair<double, double>> position;  // nothing: centred
  double width = 0, height = 0;
  bool maximized = false;
};

// {"x":120.0,"y":80.0,"width":1440.0,"height":900.0,"maximized":false}
std::string encode_placement(const Placement& p);
// The object form (five keys once each, in any order, other keys skipped)
// or the array form; anything else is nothing.
std::optional<Placement> decode_placement(std::string_view text);

StartPlacement clamp_to_monitors(const std::optional<Placement>& saved, const WorkAreas& work);
WorkAreas work_areas_of(const std::vector<framework::Monitor>& monitors);
WorkAreas monitor_work_areas(framework::AppHandle& app);

// The process-wide placement values. The app-data folder is handed over at
// set-up (nothing: no read and no write for the run).
void set_placement_folder(std::optional<std::filesystem::path> app_data_dir);
std::optional<Placement> load_window_placement();
void remember_window_placement(framework::AppHandle& app, const std::string& label);
void save_window_placement(framework::AppHandle& app, const std::string& label);
bool window_maximized();
void set_window_maximized(bool on);
// Tests start each case from the empty state of a new run.
void reset_placement_state_for_tests();

// Applies the fitted placement to the operator window's definition
// (before the window is created).
void apply_start_placement(framework::WindowConfig& config, const StartPlacement& start);
// After the window exists: the size once more when a position was given,
// the maximized flag, and maximizing. Failures are ignored.
void finish_start_placement(framework::AppHandle& app, const std::string& label, const StartPlacement& start);

}  // namespace vantora::app_main
