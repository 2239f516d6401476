#pragma once
// Camera sources: a supervisor per capture runs one attempt at a time on the
// camera, reopens it when frames stop for more than 3 s and gives up after
// five attempts in a row that delivered nothing. Each frame becomes a
// quality-75 JPEG near the asked width, paced to the asked rate, and only
// while somebody reads the capture.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/base/thread.h"
#include "app/capture/registry.h"
#include "app/capture/sleeper.h"
#include "platform/camera.h"

namespace vantora::capture {

struct CameraEnv {
  std::shared_ptr<platform::CameraLibrary> library;
  // Monotonic time for the watch and the pacing, wall time for the last read.
  std::shared_ptr<base::Clock> clock;
  std::shared_ptr<Sleeper> watch_sleeper;  // the supervisor's 200 ms checks
  std::shared_ptr<Sleeper> retry_sleeper;  // an attempt's 50 ms after a failed frame wait
  // Told once when the supervisor gives up, so the picture is not taken for
  // live, with why (one of the CAMERA_ENDED_* reasons).
  std::function<void(const std::string& capture_id, const std::string& reason)> on_gave_up;
};

// Why a camera was given up: it gave pictures and then stopped answering;
// it never gave one although it opened (another program may hold it); it
// is not connected at all (no such device, or its node is gone).
inline constexpr const char* CAMERA_ENDED_GAVE_UP = "gave up";
inline constexpr const char* CAMERA_ENDED_NEVER_STARTED = "never started";
inline constexpr const char* CAMERA_ENDED_MISSING = "missing";

// The process's camera library and clocks.
CameraEnv default_camera_env();

struct CameraJob {
  std::string capture_id;
  CaptureHandle handle;
  std::optional<std::string> device_id;  // empty counts as none
  uint32_t device_index = 0;
  uint32_t width = 0;
  uint32_t fps = 0;  // 0: every frame
};

inline constexpr uint32_t CAMERA_MIN_WIDTH = 320;
inline constexpr uint32_t CAMERA_MAX_FPS = 120;
inline constexpr int CAMERA_GIVE_UP_ATTEMPTS = 5;
inline constexpr uint8_t CAMERA_JPEG_QUALITY = 75;

// The width a job works to: what was asked, and never below 320. The asked
// height is not used: pictures keep the camera's aspect ratio.
inline uint32_t camera_job_width(uint32_t asked) { return asked < CAMERA_MIN_WIDTH ? CAMERA_MIN_WIDTH : asked; }

// Turns one delivered frame into the JPEG to store, or nothing when the
// frame is skipped. Keeps the pacing state of one attempt.
class CameraFrameConverter {
 public:
  CameraFrameConverter(uint32_t width, uint32_t fps);
  // `watched`: somebody read the capture within the last 2000 ms.
  std::optional<Bytes> convert(const platform::CameraFrame& frame, double now_ms, bool watched);
  double interval_ms() const { return interval_ms_; }

 private:
  bool due(double now_ms);
  uint32_t width_;
  uint32_t half_threshold_;
  double interval_ms_ = 0;
  double due_ms_ = 0;
};

// Runs the supervisor of an already registered capture on its own thread;
// it ends on the capture's stop flag or when it gives up.
std::expected<base::JoinHandle, base::SpawnError> start_camera_supervisor(CameraJob job, CameraEnv env);

// `camera_capture_start`: registers the id (ending an older capture of it),
// starts the supervisor and answers the id at once.
std::string camera_capture_start(std::string capture_id, std::optional<std::string> device_id,
                                 uint32_t device_index, uint32_t fps, uint32_t width, CameraEnv env);

// At exit: stops every camera capture and waits for its threads.
void stop_camera_captures();

}  // namespace vantora::capture
