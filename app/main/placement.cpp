/*
 * Turns the window's state into a small JSON file and back, and fits what was read to the monitors
 * present at start. The start runs from load_window_placement through clamp_to_monitors to
 * apply_start_placement, then finish_start_placement once the window exists. Later,
 * save_window_placement first refreshes the state through remember_window_placement, then writes
 * only what changed. All of it shares one process-wide PlacementValues behind one mutex, which is
 * not held during file access.
 */
#include "app/main/placement.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/base/mutex.h"
#include "app/settings/store.h"
#include "app/shell/log.h"

namespace vantora::app_main {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double MIN_SCALE = 0.1;
constexpr double MIN_OVERLAP_X = 40;
constexpr double TITLE_STRIP = 40;
constexpr double MIN_OVERLAP_TITLE = 20;
constexpr double MIN_WIDTH = 480;
constexpr double MIN_HEIGHT = 360;
constexpr double FALLBACK_WIDTH = 1024;
constexpr double FALLBACK_HEIGHT = 700;
// A placement file is a few dozen bytes; anything far larger is not ours.
constexpr std::streamsize PLACEMENT_FILE_LIMIT = 64 * 1024;

// Divisor for turning physical pixels into logical ones. NaN or infinity counts as 1.0, and zero,
// negative or tiny values become 0.1, so the divisions by it stay finite: 1.5 stays 1.5, 0 gives
// 0.1.
double floored_scale(double s) {
  if (!std::isfinite(s)) return 1.0;
  return std::max(s, MIN_SCALE);
}

struct PlacementValues {
  std::optional<fs::path> folder;
  std::optional<Rect> remembered;
  // Set only after a successful write, so a failed save is tried again. It is empty at the start
  // of a run, so the first save with a rectangle and a folder writes even if the file already
  // holds the same values.
  std::optional<Placement> last_saved;
  bool maximized = false;
};

std::mutex& values_mutex() {
  static std::mutex m;
  return m;
}
PlacementValues& values() {
  static PlacementValues v;
  return v;
}

}  // namespace

std::string encode_placement(const Placement& p) {
  // The ordered variant writes keys in insertion order; plain json would sort them by name.
  nlohmann::ordered_json j;
  j["x"] = p.x;
  j["y"] = p.y;
  j["width"] = p.width;
  j["height"] = p.height;
  j["maximized"] = p.maximized;
  return j.dump();
}

std::optional<Placement> decode_placement(std::string_view text) {
  // Each top-level key may appear only once; the parser alone would keep the last.
  std::set<std::string> seen;
  bool duplicate = false;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 is a key of the outermost object, so nested keys may repeat an outer name; a
    // repeated extra key at this level rejects the text too.
    if (event == json::parse_event_t::key && depth == 1) {
      if (!seen.insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  json j = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (j.is_discarded() || duplicate) return std::nullopt;
  auto number = [](const json& v) -> std::optional<double> {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
  };
  std::optional<double> x, y, w, h;
  std::optional<bool> max;
  if (j.is_object()) {
    for (const char* key : {"x", "y", "width", "height", "maximized"}) {
      if (!j.contains(key)) return std::nullopt;
    }
    x = number(j["x"]), y = number(j["y"]), w = number(j["width"]), h = number(j["height"]);
    if (j["maximized"].is_boolean()) max = j["maximized"].get<bool>();
  } else if (j.is_array() && j.size() == 5) {
    x = number(j[0]), y = number(j[1]), w = number(j[2]), h = number(j[3]);
    if (j[4].is_boolean()) max = j[4].get<bool>();
  } else {
    return std::nullopt;
  }
  if (!x || !y || !w || !h || !max) return std::nullopt;
  return Placement{*x, *y, *w, *h, *max};
}

// Takes the first monitor, in list order, on which enough of the window's title strip would show;
// only then is the saved position kept. Otherwise the window gets a default size without a
// position, but the saved maximized flag survives either way.
StartPlacement clamp_to_monitors(const std::optional<Placement>& saved, const WorkAreas& work) {
  StartPlacement out;
  out.maximized = saved ? saved->maximized : false;
  const bool usable = saved && std::isfinite(saved->width) && std::isfinite(saved->height) &&
                      saved->width > 0 && saved->height > 0;
  if (usable) {
    const Placement& p = *saved;
    for (const Rect& m : work.areas) {
      // Overlap of two spans is the smaller end minus the larger start, negative when they are
      // apart. With x -1160 and width 1200 on a monitor at 0, that is 40 - 0 = 40, just enough.
      double overlap_x = std::min(p.x + p.width, m.x + m.width) - std::max(p.x, m.x);
      double overlap_title = std::min(p.y + TITLE_STRIP, m.y + m.height) - std::max(p.y, m.y);
      if (overlap_x < MIN_OVERLAP_X || overlap_title < MIN_OVERLAP_TITLE) continue;
      out.position = std::make_pair(p.x, p.y);
      // The lower bound is cut to the monitor's own width because std::clamp is undefined when low
      // exceeds high: on a 400-wide area both bounds are 400.
      out.width = std::clamp(p.width, std::min(m.width, MIN_WIDTH), m.width);
      out.height = std::clamp(p.height, std::min(m.height, MIN_HEIGHT), m.height);
      return out;
    }
  }
  std::optional<Rect> a = work.primary;
  if (!a && !work.areas.empty()) a = work.areas.front();
  if (!a) {
    out.width = FALLBACK_WIDTH;
    out.height = FALLBACK_HEIGHT;
    return out;
  }
  // Nine tenths of the area, but at least 1024 x 700 where that fits: 1920 wide gives 1728, 1100
  // gives 1024 rather than 990, and 800 gives the full 800.
  out.width = std::max(0.9 * a->width, std::min(a->width, FALLBACK_WIDTH));
  out.height = std::max(0.9 * a->height, std::min(a->height, FALLBACK_HEIGHT));
  if (std::isnan(out.width)) out.width = 0.9 * a->width;
  if (std::isnan(out.height)) out.height = 0.9 * a->height;
  return out;
}

WorkAreas work_areas_of(const std::vector<framework::Monitor>& monitors) {
  WorkAreas w;
  for (const auto& m : monitors) {
    double s = floored_scale(m.scale_factor);
    Rect r{m.x / s, m.y / s, m.width / s, m.height / s};
    w.areas.push_back(r);
    if (m.primary && !w.primary) w.primary = r;
  }
  return w;
}

WorkAreas monitor_work_areas(framework::AppHandle& app) { return work_areas_of(app.monitors()); }

void set_placement_folder(std::optional<fs::path> app_data_dir) {
  std::lock_guard l(values_mutex());
  values().folder = std::move(app_data_dir);
}

std::optional<Placement> load_window_placement() {
  std::optional<fs::path> folder;
  {
    std::lock_guard l(values_mutex());
    folder = values().folder;
  }
  if (!folder) return std::nullopt;
  std::ifstream in(*folder / PLACEMENT_FILE_NAME, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is requested, so a larger file shows in gcount and is refused. A
  // shorter file ends the read with eofbit and failbit, which is normal here, so only bad() is
  // tested.
  std::string text(PLACEMENT_FILE_LIMIT + 1, '\0');
  in.read(text.data(), PLACEMENT_FILE_LIMIT + 1);
  if (in.bad() || in.gcount() > PLACEMENT_FILE_LIMIT) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  return decode_placement(text);
}

// The rectangle is replaced only in the normal state. A maximized or fullscreen window just sets
// the flag, a missing one clears it, and a minimized one changes nothing, so the last normal
// rectangle survives.
void remember_window_placement(framework::AppHandle& app, const std::string& label) {
  auto info = app.window_info(label);
  std::lock_guard l(values_mutex());
  if (info && info->minimized) return;
  if (info && info->maximized) {
    values().maximized = true;
    return;
  }
  if (!info) {
    values().maximized = false;
    return;
  }
  values().maximized = info->fullscreen;
  if (info->fullscreen) return;
  double s = floored_scale(info->scale_factor);
  values().remembered = Rect{info->x / s, info->y / s, info->width / s, info->height / s};
}

void save_window_placement(framework::AppHandle& app, const std::string& label) {
  remember_window_placement(app, label);
  Placement p;
  fs::path folder;
  {
    std::lock_guard l(values_mutex());
    auto& v = values();
    if (!v.remembered) return;
    p = Placement{v.remembered->x, v.remembered->y, v.remembered->width, v.remembered->height, v.maximized};
    if (v.last_saved && *v.last_saved == p) return;
    if (!v.folder) return;
    folder = *v.folder;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    write_diag_log("app", "window placement not saved: " + ec.message(), "warn");
    return;
  }
  // Through a temporary file and a rename, so a crash mid-write never leaves
  // half a file behind.
  auto written = settings::write_file_atomically(folder / PLACEMENT_FILE_NAME, encode_placement(p));
  if (!written) {
    write_diag_log("app", "window placement not saved: " + written.error().message, "warn");
    return;
  }
  std::lock_guard l(values_mutex());
  values().last_saved = p;
}

bool window_maximized() {
  std::lock_guard l(values_mutex());
  return values().maximized;
}

void set_window_maximized(bool on) {
  std::lock_guard l(values_mutex());
  values().maximized = on;
}

void reset_placement_state_for_tests() {
  std::lock_guard l(values_mutex());
  values() = PlacementValues{};
}

void apply_start_placement(framework::WindowConfig& config, const StartPlacement& start) {
  config.width = start.width;
  config.height = start.height;
  if (start.position) {
    config.x = start.position->first;
    config.y = start.position->second;
    config.center = false;
  } else {
    config.x.reset();
    config.y.reset();
    config.center = true;
  }
}

void finish_start_placement(framework::AppHandle& app, const std::string& label, const StartPlacement& start) {
  if (start.position) {
    framework::WindowOp size;
    size.kind = framework::WindowOp::SetSize;
    size.a = start.width;
    size.b = start.height;
    (void)app.window_op(label, size);
  }
  set_window_maximized(start.maximized);
  if (start.maximized) {
    framework::WindowOp op;
    op.kind = framework::WindowOp::Maximize;
    (void)app.window_op(label, op);
  }
}

}  // namespace vantora::app_main
