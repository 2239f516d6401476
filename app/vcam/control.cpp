#include "app/vcam/control.h"

#include <condition_variable>
#include <mutex>

#include "app/base/mutex.h"
#include "app/base/thread.h"
#include "app/shell/log.h"
#include "app/vcam/registration.h"
#include "app/vcam/setup.h"

namespace vantora::vcam {

namespace {

constexpr const char* TARGET = "vcam";
constexpr uint64_t REOPEN_AFTER_MS = 1000;

struct Writer {
  std::shared_ptr<VcamFrameSlot> slot;
  base::JoinHandle thread;
};

// At most one writer.
base::Mutex<std::optional<Writer>>& vcam_writer() {
  static base::Mutex<std::optional<Writer>> m("virtual camera writer");
  return m;
}

struct Handled {
  std::mutex m;
  std::condition_variable cv;
  uint64_t count = 0;
};
Handled& handled() {
  static Handled h;
  return h;
}
void note_handled() {
  {
    std::lock_guard l(handled().m);
    ++handled().count;
  }
  handled().cv.notify_all();
}

void warn_once(std::optional<std::string>& remembered, std::string text) {
  if (remembered == text) return;
  write_diag_log(TARGET, text, "warn");
  remembered = std::move(text);
}

void vcam_frame_writer_thread(const std::shared_ptr<VcamFrameSlot>& slot) {
  auto platform = vcam_platform();
  std::optional<FrameSink> sink;
  std::optional<std::string> warning;
  uint64_t next_open = platform->tick_ms();
  for (;;) {
    std::optional<VcamFrame> frame = slot->take();
    if (slot->is_stopped()) break;
    if (!frame || !frame->rgba) continue;
    if (!sink) {
      if (platform->tick_ms() < next_open) {
        note_handled();
        continue;
      }
      auto opened = open_frame_sink(*platform);
      if (!opened) {
        next_open = platform->tick_ms() + REOPEN_AFTER_MS;
        warn_once(warning, "Vantora Virtual Camera could not be opened: " + opened.error());
        note_handled();
        continue;
      }
      sink.emplace(std::move(*opened));
    }
    if (auto written = sink->write(*frame->rgba, frame->width, frame->height); written) {
      warning.reset();
    } else {
      warn_once(warning, "Vantora Virtual Camera frame refused: " + written.error());
      sink.reset();
      next_open = platform->tick_ms() + REOPEN_AFTER_MS;
    }
    frame.reset();
    note_handled();
  }
  // Dropping the sink releases the area.
}

}  // namespace

std::expected<void, std::string> FrameSink::write(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  if (area_.write_frame(rgba, width, height)) return {};
  return std::unexpected("a " + std::to_string(width) + "x" + std::to_string(height) +
                         " frame is not a size the camera takes");
}

std::expected<FrameSink, std::string> open_frame_sink(VcamPlatform& p) {
  if (auto set_up = set_up_virtual_camera(); !set_up) return std::unexpected(set_up.error());
  TickSource tick = [&p] { return p.tick_ms(); };
  auto area = classify_build(windows_build_number(p)) == WindowsClass::Windows10
                  ? create_frame_area(p.frame_area_name(), std::move(tick))
                  : open_frame_area(p.frame_area_name(), std::move(tick));
  if (!area) return std::unexpected(area.error());
  return FrameSink(std::move(*area));
}

records::VirtualCameraStatus vcam_status() {
  using S = records::VirtualCameraState;
  auto platform = vcam_platform();
  records::VirtualCameraStatus status;
  if (classify_build(windows_build_number(*platform)) == WindowsClass::Unsupported) {
    status.state = S::Unsupported;
  } else {
    status.state = camera_installed(*platform) ? S::Ready : S::NotInBuild;
  }
  auto guard = vcam_writer().lock_ignoring_poison();
  status.running = guard->has_value();
  return status;
}

std::optional<records::VirtualCameraState> vcam_start() {
  using S = records::VirtualCameraState;
  auto status = vcam_status();
  if (status.state != S::Ready) return status.state;
  auto guard = vcam_writer().lock();
  if (!guard) return S::Failed;
  // Started in person: the check after start may set the camera up again.
  clear_removal_mark(*vcam_platform());
  if ((*guard)->has_value()) return std::nullopt;
  auto slot = std::make_shared<VcamFrameSlot>();
  auto thread = base::spawn_named_thread("vantora-camera", [slot] { vcam_frame_writer_thread(slot); });
  if (!thread) return S::Failed;
  **guard = Writer{std::move(slot), std::move(*thread)};
  write_diag_log(TARGET, "Vantora Virtual Camera started", "info");
  return std::nullopt;
}

void vcam_stop() {
  std::optional<Writer> writer;
  {
    // Also at exit after a panic: the writer is stopped whatever the lock says.
    auto guard = vcam_writer().lock_ignoring_poison();
    writer = std::move(*guard);
    guard->reset();
  }
  if (!writer) return;
  writer->slot->stop();
  if (writer->thread.joinable()) writer->thread.join();
  write_diag_log(TARGET, "Vantora Virtual Camera stopped", "info");
}

void vcam_push_frame(std::shared_ptr<const std::vector<uint8_t>> rgba, uint32_t width, uint32_t height) {
  if (width < 2 || width > 3840 || height < 2 || height > 2160 || width % 2 != 0 || height % 2 != 0) return;
  auto guard = vcam_writer().lock();
  if (!guard || !(*guard)->has_value()) return;
  (**guard)->slot->put(VcamFrame{std::move(rgba), width, height});
}

uint64_t vcam_frames_handled() {
  std::lock_guard l(handled().m);
  return handled().count;
}

void vcam_wait_frames_handled(uint64_t count) {
  std::unique_lock l(handled().m);
  handled().cv.wait(l, [&] { return handled().count >= count; });
}

}  // namespace vantora::vcam
