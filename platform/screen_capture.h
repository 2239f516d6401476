#pragma once
// Screen and window capture: list the displays and other programs' windows,
// and stream one of them as BGRA frames. On Linux this is X11
// (screen_capture_x11.cpp): monitors from RandR, windows from the window
// manager's client list, window pictures from their Composite pixmaps, the
// pointer from XFixes. screen_capture_fake.h is the in-memory stand-in.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/error.h"

namespace vantora::platform {

enum class CaptureTargetKind : uint8_t { Window, Display };

struct CaptureTarget {
  CaptureTargetKind kind = CaptureTargetKind::Window;
  std::string title;    // a window's title, a monitor's name (may be empty)
  uint64_t handle = 0;  // the system's handle: window XID, monitor name atom
  uint32_t id = 0;      // its low 32 bits
  bool operator==(const CaptureTarget&) const = default;
};

// The output resolution asked of a capturer; a layer may ignore it.
enum class OutputTier : uint8_t { P480, P720, P1080 };

enum class ScreenPixelFormat : uint8_t { Bgra, Other };

struct ScreenCaptureOptions {
  uint32_t fps = 30;
  bool draw_pointer = true;
  bool highlight_border = false;
  CaptureTarget target;
  OutputTier tier = OutputTier::P1080;
};

// Rows top-down, tightly packed (stride = width × 4) for BGRA.
struct ScreenFrame {
  int32_t width = 0;
  int32_t height = 0;
  ScreenPixelFormat format = ScreenPixelFormat::Bgra;
  std::vector<uint8_t> bytes;
};

struct FrameWait {
  // Idle: nothing arrived within one wait (an unmapped window delivers
  // nothing), so the caller may look at its stop flag and wait again.
  enum class Kind : uint8_t { Frame, Idle, Ended };
  Kind kind = Kind::Idle;
  ScreenFrame frame;  // Frame only
};

inline constexpr const char* SCREEN_CAPTURE_UNSUPPORTED = "Screen capturing is not supported";

class ScreenCapturer {
 public:
  virtual ~ScreenCapturer() = default;  // stops
  virtual Result<void> start() = 0;
  // Waits for the next frame, paced to the asked rate; at most about a
  // frame interval (never more than a second) before answering Idle.
  virtual FrameWait next_frame() = 0;
  virtual void stop() = 0;
};

class ScreenCaptureLayer {
 public:
  virtual ~ScreenCaptureLayer() = default;
  virtual bool supported() = 0;
  // Every display in the system's order, then every capturable window.
  virtual std::vector<CaptureTarget> list_targets() = 0;
  // Fails with SCREEN_CAPTURE_UNSUPPORTED (or a permission text).
  virtual Result<std::unique_ptr<ScreenCapturer>> build(const ScreenCaptureOptions& options) = 0;
};

// The X server of `display_name`, or of $DISPLAY when it is empty. Each
// listing and each capturer has its own connection.
std::shared_ptr<ScreenCaptureLayer> x11_screen_capture(std::string display_name = {});

}  // namespace vantora::platform
