#include "app/capture/registry.h"

#include <algorithm>
#include <cstring>

#include "pixel-fast/jpeg.h"
#include "pixel-fast/pixel.h"

namespace vantora::capture {

void FrameSlot::put_frame(Bytes frame) {
  // The shared buffer is made before the lock, so the lock covers only the swap.
  SharedFrame shared = std::make_shared<const Bytes>(std::move(frame));
  auto s = state_.lock_ignoring_poison();
  ++s->frame_count;
  // The previous frame goes with `shared`, after the guard: a reader that
  // holds it keeps it intact.
  s->frame.swap(shared);
}

bool FrameSlot::put_frame_if_changed(Bytes frame) {
  {
    auto s = state_.lock_ignoring_poison();
    if (*s->frame == frame) return false;
  }
  put_frame(std::move(frame));
  return true;
}

void FrameSlot::clear() {
  // Readers are told there is no picture whatever tag they hold, so the
  // count stays.
  SharedFrame none = std::make_shared<const Bytes>();
  auto s = state_.lock_ignoring_poison();
  s->frame.swap(none);
}

std::pair<uint64_t, SharedFrame> FrameSlot::snapshot() {
  auto s = state_.lock_ignoring_poison();
  return {s->frame_count, s->frame};
}

uint64_t CaptureHandle::unread_for_ms(uint64_t now_ms) const {
  const uint64_t read = last_read_ms->load(std::memory_order_relaxed);
  return now_ms > read ? now_ms - read : 0;
}

std::string frame_tag(uint64_t generation, uint64_t frame_count) {
  return std::to_string(generation) + "." + std::to_string(frame_count);
}

CaptureRegistry::CaptureRegistry(std::shared_ptr<base::Clock> clock)
    : clock_(clock ? std::move(clock) : base::system_clock()), map_("capture registry") {}

// Every change under this lock leaves the map whole even when an allocation
// fails in it, so a poisoned lock is read through and no operation fails.
base::Mutex<CaptureRegistry::Map>::Guard CaptureRegistry::lock() { return map_.lock_ignoring_poison(); }

uint64_t CaptureRegistry::now_ms() const {
  const int64_t ms = clock_->unix_ms();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

CaptureHandle CaptureRegistry::register_capture(std::string_view id) {
  stop_capture(id);
  Entry entry{std::make_shared<FrameSlot>(), std::make_shared<std::atomic<bool>>(false),
              std::make_shared<std::atomic<uint64_t>>(now_ms()), 0};
  CaptureHandle handle{entry.slot, entry.stop, entry.last_read_ms};
  std::shared_ptr<std::atomic<bool>> replaced;
  {
    auto m = lock();
    // The generation is taken under the lock, so of two registrations of one
    // id racing each other the one entered last has the larger generation and
    // a poller's tags never go back.
    entry.generation = ++m->generation;
    auto [it, inserted] = m->entries.try_emplace(std::string(id));
    if (!inserted) replaced = it->second.stop;
    it->second = std::move(entry);
  }
  if (replaced) replaced->store(true, std::memory_order_release);
  return handle;
}

void CaptureRegistry::stop_capture(std::string_view id) {
  std::shared_ptr<std::atomic<bool>> stop;
  {
    auto m = lock();
    auto it = m->entries.find(std::string(id));
    if (it == m->entries.end()) return;
    stop = std::move(it->second.stop);
    m->entries.erase(it);
  }
  stop->store(true, std::memory_order_release);
}

bool CaptureRegistry::capture_is_registered(std::string_view id) {
  auto m = lock();
  return m->entries.contains(std::string(id));
}

FrameRead CaptureRegistry::read_capture_frame(std::string_view id, std::optional<std::string_view> have) {
  const uint64_t now = now_ms();
  auto m = lock();
  auto it = m->entries.find(std::string(id));
  if (it == m->entries.end()) return {};
  const Entry& e = it->second;
  e.last_read_ms->store(now, std::memory_order_relaxed);
  auto [count, frame] = e.slot->snapshot();
  if (frame->empty()) return {FrameRead::Kind::NoFrame, {}, nullptr};
  std::string tag = frame_tag(e.generation, count);
  if (have && *have == tag) return {FrameRead::Kind::Unchanged, {}, nullptr};
  return {FrameRead::Kind::Frame, std::move(tag), std::move(frame)};
}

CaptureRegistry& capture_registry() {
  static CaptureRegistry registry;
  return registry;
}

CaptureHandle register_capture(std::string_view id) { return capture_registry().register_capture(id); }
void stop_capture(std::string_view id) { capture_registry().stop_capture(id); }
bool capture_is_registered(std::string_view id) { return capture_registry().capture_is_registered(id); }
FrameRead read_capture_frame(std::string_view id, std::optional<std::string_view> have) {
  return capture_registry().read_capture_frame(id, have);
}

EncodeOutcome encode_frame_jpeg(std::span<const uint8_t> pixels, size_t stride, uint32_t width, uint32_t height,
                                bool bgra, uint8_t quality, Bytes& previous) {
  using Kind = EncodeOutcome::Kind;
  const size_t row = size_t{width} * 4;
  if (width == 0 || height == 0 || stride < row) return {};
  if (pixels.size() < row + stride * (height - 1)) return {};

  pixel_fast::Picture packed;
  std::span<const uint8_t> picture;
  if (width >= HALVE_FROM_WIDTH) {
    packed = pixel_fast::downscale_2x2_rgba(pixels, stride, width, height);
    picture = packed.bytes;
  } else if (stride == row) {
    packed.width = width;
    packed.height = height;
    picture = pixels.first(row * height);
  } else {
    packed.width = width;
    packed.height = height;
    packed.bytes.resize(row * height);
    for (uint32_t y = 0; y < height; ++y) {
      std::memcpy(packed.bytes.data() + size_t{y} * row, pixels.data() + size_t{y} * stride, row);
    }
    picture = packed.bytes;
  }
  if (packed.width == 0 || packed.height == 0 || packed.width > 65535 || packed.height > 65535) return {};
  if (std::ranges::equal(picture, previous)) return {Kind::Unchanged, {}};
  if (picture.data() == packed.bytes.data()) {
    previous.swap(packed.bytes);  // already a copy of its own
  } else {
    previous.assign(picture.begin(), picture.end());
  }
  auto jpeg = pixel_fast::encode_rgba_jpeg(previous, static_cast<uint16_t>(packed.width),
                                           static_cast<uint16_t>(packed.height), bgra, quality);
  if (!jpeg) return {};
  return {Kind::Encoded, std::move(*jpeg)};
}

}  // namespace vantora::capture
