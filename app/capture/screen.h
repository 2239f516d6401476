#pragma once
// Screen and window sources: displays and other programs' windows listed,
// and one captured per capture id on a thread of its own. A window that was
// closed and opened again is found by its title; a window whose frames
// paused (unmapped) gets a fresh capturer when it comes back.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"
#include "app/capture/registry.h"
#include "app/capture/sleeper.h"
#include "app/shell/error.h"
#include "platform/screen_capture.h"

namespace vantora::capture {

struct ScreenTarget {
  uint32_t id = 0;
  std::string kind;  // "display" or "window"
  std::string title;
  bool operator==(const ScreenTarget&) const = default;
};

struct ScreenEnv {
  std::shared_ptr<platform::ScreenCaptureLayer> layer;
  // Monotonic time for the pauses and the search, wall time for the last read.
  std::shared_ptr<base::Clock> clock;
  std::shared_ptr<Sleeper> search_sleeper;  // the 400 ms between searches
  // Told when a capture ends on its own (not when it was stopped), with the
  // text of its last log line, so its frozen picture is not taken for live.
  std::function<void(const std::string& capture_id, const std::string& reason)> on_ended;
};

// The X server of $DISPLAY and the real clocks.
ScreenEnv default_screen_env();

inline constexpr const char* SCREEN_UNSUPPORTED_TEXT = "screen capture is not supported on this OS version";
inline constexpr uint32_t SCREEN_MAX_FPS = 30;
inline constexpr uint8_t SCREEN_JPEG_QUALITY = 70;
inline constexpr int64_t SCREEN_SEARCH_STEP_MS = 400;
inline constexpr int64_t WINDOW_PAUSE_RESTART_MS = 5000;

inline uint32_t screen_job_fps(uint32_t asked) {
  return asked == 0 ? 1 : asked > SCREEN_MAX_FPS ? SCREEN_MAX_FPS : asked;
}
inline platform::OutputTier output_tier_for_height(uint32_t height) {
  if (height < 541) return platform::OutputTier::P480;
  if (height <= 800) return platform::OutputTier::P720;
  return platform::OutputTier::P1080;
}

// Displays first, then windows with a title that is not blank and not one of
// the program's own source windows.
Result<std::vector<ScreenTarget>> screen_targets(platform::ScreenCaptureLayer& layer);

struct FoundTarget {
  platform::CaptureTarget target;
  uint32_t id = 0;  // the id to use from now on
};
// By kind and id; a window that is gone, by its title when exactly one
// window bears it (logged as a stale id).
std::optional<FoundTarget> find_capture_target(platform::ScreenCaptureLayer& layer, std::string_view kind,
                                               uint32_t target_id, const std::optional<std::string>& title);

struct ScreenCaptureJob {
  std::string capture_id;
  CaptureHandle handle;
  std::string kind;
  std::optional<std::string> title;
  uint32_t target_id = 0;
  uint32_t fps = 1;
  uint32_t height = 0;
};

// The capture thread's body: runs until the stop flag, the end of the
// target's stream, a target missing for ten seconds or a build error.
void run_screen_capture(ScreenCaptureJob& job, const ScreenEnv& env);

// `screen_capture_start`: finds the target once, registers the id (ending an
// older capture of it) and starts the thread; nothing is registered when the
// target is not found.
Result<std::string> screen_capture_start(std::string capture_id, std::string kind, uint32_t target_id, uint32_t fps,
                                         uint32_t height, std::optional<std::string> title, ScreenEnv env);

// At exit: stops every screen capture and waits for its thread.
void stop_screen_captures();

}  // namespace vantora::capture
