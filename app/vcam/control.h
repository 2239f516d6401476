#pragma once
// The virtual camera while the program runs: its state for the page, the
// frame writer ("vantora-camera") and the hand-over of program pictures to it.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/base/channel.h"
#include "app/records/answers.h"
#include "app/vcam/frame_area.h"
#include "app/vcam/platform.h"

namespace vantora::vcam {

// The rate the Outputs page feeds the camera at, which the outlets state.
inline constexpr uint32_t VCAM_FRAMES_PER_SECOND = 30;

// One program picture: the producer's own RGBA buffer, shared, never copied.
struct VcamFrame {
  std::shared_ptr<const std::vector<uint8_t>> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};
// The newest picture waiting for the writer; stopping it ends the writer.
using VcamFrameSlot = base::Slot<VcamFrame>;

// The writer's hold on the area. A refused frame is worded for the log.
class FrameSink {
 public:
  explicit FrameSink(FrameArea area) : area_(std::move(area)) {}
  std::expected<void, std::string> write(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

 private:
  FrameArea area_;
};

// The set-up first, then the area: made here on Windows 10's path, opened
// (made by the driver) on Windows 11's.
std::expected<FrameSink, std::string> open_frame_sink(VcamPlatform& p);

// Where outlets serve other programs (Linux): "ready" while one is up, with
// the message naming them; "needs_setup" otherwise, the message saying what
// is missing and how to get it.
records::VirtualCameraStatus vcam_status();
// Whether the frame writer runs, without asking the system anything.
bool vcam_running();
// None when the writer runs (started now or already); else why not.
std::optional<records::VirtualCameraState> vcam_start();
void vcam_stop();
// The program picture of the output "external" (the NDI output hands every
// frame it sends here). Frames outside 2..3840 x 2..2160 or of odd sizes,
// and frames while no writer runs, are dropped.
void vcam_push_frame(std::shared_ptr<const std::vector<uint8_t>> rgba, uint32_t width, uint32_t height);

// Pictures the writer has taken and dealt with since the process started;
// waiting for a count lets tests follow the writer without sleeping.
uint64_t vcam_frames_handled();
void vcam_wait_frames_handled(uint64_t count);

}  // namespace vantora::vcam
