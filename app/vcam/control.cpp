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
// Trying an outlet costs more (a PipeWire connection, a look at every video
// device), so one that is missing is tried again less often.
constexpr uint64_t REOPEN_OUTLET_AFTER_MS = 5000;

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

// The names of the outlets other programs can open now, for `vcam_status`,
// and of those a program reads from now.
struct OutletsUp {
  std::vector<std::string> open;
  std::vector<std::string> read;
};
base::Mutex<OutletsUp>& outlets_up() {
  static base::Mutex<OutletsUp> m("virtual camera outlets");
  return m;
}
void publish_outlets_up(OutletsUp now) {
  auto guard = outlets_up().lock_ignoring_poison();
  *guard = std::move(now);
}

// A reader that took a picture within this long is reading now.
constexpr uint64_t READING_WITHIN_MS = 3000;

// The shared frame area the drivers read: opened at the first frame, and
// at most once a second again while it fails.
struct AreaFeed {
  std::optional<FrameSink> sink;
  std::optional<std::string> warning;
  uint64_t next_open = 0;

  void feed(VcamPlatform& platform, const VcamFrame& frame) {
    if (!sink) {
      if (platform.tick_ms() < next_open) return;
      auto opened = open_frame_sink(platform);
      if (!opened) {
        next_open = platform.tick_ms() + REOPEN_AFTER_MS;
        warn_once(warning, "Vantora Virtual Camera could not be opened: " + opened.error());
        return;
      }
      sink.emplace(std::move(*opened));
    }
    if (auto written = sink->write(*frame.rgba, frame.width, frame.height); written) {
      warning.reset();
    } else {
      warn_once(warning, "Vantora Virtual Camera frame refused: " + written.error());
      sink.reset();
      next_open = platform.tick_ms() + REOPEN_AFTER_MS;
    }
  }
};

// The outlets other programs open (PipeWire, v4l2loopback), each opened at
// the picture's size and tried again at most every five seconds while it
// cannot be opened or has gone; a new picture size opens them afresh.
struct OutletFeed {
  struct Slot {
    OutletKind kind;
    std::unique_ptr<platform::CameraOutlet> outlet;
    std::optional<std::string> warning;
    uint64_t next_open = 0;
    uint64_t delivered = 0;  // pictures a reader had taken at the last look
    std::optional<uint64_t> last_read_ms;
    bool reading(uint64_t now) const { return outlet && last_read_ms && now - *last_read_ms <= READING_WITHIN_MS; }
  };
  std::vector<Slot> slots;
  bool anyone_reading = false;

  explicit OutletFeed(VcamPlatform& platform) {
    for (OutletKind k : platform.outlet_kinds()) slots.push_back({k, nullptr, std::nullopt, 0, 0, std::nullopt});
  }
  ~OutletFeed() { publish_outlets_up({}); }

  static std::string what(OutletKind k) { return k == OutletKind::PipeWire ? "the PipeWire camera" : "the v4l2loopback device"; }

  void feed(VcamPlatform& platform, const VcamFrame& frame) {
    if (slots.empty()) return;
    const platform::OutletFormat format{frame.width, frame.height, VCAM_FRAMES_PER_SECOND};
    bool changed = false;
    for (Slot& s : slots) {
      if (s.outlet && (s.outlet->format().width != format.width || s.outlet->format().height != format.height)) {
        s.outlet.reset();
        s.next_open = 0;
        changed = true;
      }
      if (!s.outlet && platform.tick_ms() >= s.next_open) {
        auto opened = platform.open_outlet(s.kind, format);
        if (opened) {
          s.outlet = std::move(*opened);
          s.warning.reset();
          s.delivered = 0;
          s.last_read_ms.reset();
          write_diag_log(TARGET, "Vantora Virtual Camera offered as " + s.outlet->name() + " (" +
                                     std::to_string(format.width) + "x" + std::to_string(format.height) + ")",
                         "info");
          changed = true;
        } else {
          s.next_open = platform.tick_ms() + REOPEN_OUTLET_AFTER_MS;
          warn_once(s.warning, "Vantora Virtual Camera could not offer " + what(s.kind) + ": " + opened.error());
        }
      }
      if (!s.outlet) continue;
      if (auto written = s.outlet->write(*frame.rgba); !written) {
        warn_once(s.warning, "Vantora Virtual Camera lost " + s.outlet->name() + ": " + written.error());
        s.outlet.reset();
        s.next_open = platform.tick_ms() + REOPEN_OUTLET_AFTER_MS;
        changed = true;
        continue;
      }
      if (const uint64_t taken = s.outlet->delivered(); s.outlet->knows_readers() && taken > s.delivered) {
        s.delivered = taken;
        s.last_read_ms = platform.tick_ms();
      }
    }
    // The page says whether another program reads the camera: told when
    // that starts or stops, not only when an outlet opens or closes.
    const uint64_t now = platform.tick_ms();
    const bool reading = std::any_of(slots.begin(), slots.end(), [&](const Slot& s) { return s.reading(now); });
    if (!changed && reading == anyone_reading) return;
    anyone_reading = reading;
    OutletsUp up;
    for (const Slot& s : slots) {
      if (!s.outlet) continue;
      up.open.push_back(s.outlet->name());
      if (s.reading(now)) up.read.push_back(s.outlet->name());
    }
    publish_outlets_up(std::move(up));
  }
};

void vcam_frame_writer_thread(const std::shared_ptr<VcamFrameSlot>& slot) {
  auto platform = vcam_platform();
  AreaFeed area;
  area.next_open = platform->tick_ms();
  OutletFeed outlets(*platform);
  for (;;) {
    std::optional<VcamFrame> frame = slot->take();
    if (slot->is_stopped()) break;
    if (!frame || !frame->rgba) continue;
    area.feed(*platform, *frame);
    outlets.feed(*platform, *frame);
    frame.reset();
    note_handled();
  }
  // Leaving releases the area and takes the outlets away from other programs.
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

namespace {

std::string as_sentence(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  if (!s.empty() && s.back() != '.') s += '.';
  return s;
}

// "a PipeWire camera", "/dev/video4", "a PipeWire camera and /dev/video4".
std::string outlet_phrase(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i] == platform::PIPEWIRE_OUTLET_NAME ? "a PipeWire camera" : names[i];
  }
  return out;
}

// Where outlets serve other programs, "ready" means one is up now; before
// that the state says what is still needed.
void outlet_status(VcamPlatform& platform, records::VirtualCameraStatus& status) {
  using S = records::VirtualCameraState;
  OutletsUp up;
  if (status.running) up = *outlets_up().lock_ignoring_poison();
  if (!up.read.empty()) {
    status.state = S::Ready;
    status.message = "Another program is taking its picture now, through " + outlet_phrase(up.read) + ".";
    return;
  }
  if (!up.open.empty()) {
    status.state = S::Ready;
    status.message = "Other programs find it as " + outlet_phrase(up.open) + ": choose \u201cVantora Virtual Camera\u201d there.";
    return;
  }
  status.state = S::NeedsSetup;
  std::vector<std::string> available;
  std::string missing;
  for (const OutletCheck& c : platform.check_outlets()) {
    if (!c.missing) {
      available.push_back(c.name);
    } else {
      missing += (missing.empty() ? "" : "; and ") + *c.missing;
    }
  }
  if (available.empty()) {
    status.message = as_sentence(missing);
  } else if (status.running) {
    status.message = "It goes out as " + outlet_phrase(available) + " as soon as the program picture arrives.";
  } else {
    status.message = "Start it, and other programs find it as " + outlet_phrase(available) + ".";
  }
}

}  // namespace

bool vcam_running() { return vcam_writer().lock_ignoring_poison()->has_value(); }

records::VirtualCameraStatus vcam_status() {
  using S = records::VirtualCameraState;
  auto platform = vcam_platform();
  records::VirtualCameraStatus status;
  {
    auto guard = vcam_writer().lock_ignoring_poison();
    status.running = guard->has_value();
  }
  if (classify_build(windows_build_number(*platform)) == WindowsClass::Unsupported) {
    status.state = S::Unsupported;
  } else if (!platform->outlet_kinds().empty()) {
    outlet_status(*platform, status);
  } else {
    status.state = camera_installed(*platform) ? S::Ready : S::NotInBuild;
  }
  return status;
}

std::optional<records::VirtualCameraState> vcam_start() {
  using S = records::VirtualCameraState;
  auto status = vcam_status();
  // With outlets, a camera not reachable yet starts all the same: the writer
  // keeps trying them while it runs, and the status says what is missing.
  const bool startable = status.state == S::Ready || (status.state == S::NeedsSetup && !vcam_platform()->outlet_kinds().empty());
  if (!startable) return status.state;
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
