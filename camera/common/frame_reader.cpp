/*
 * Turns frames that another process writes into shared memory into a bitmap drawn over the
 * caller's output. A read maps the area if needed, checks the header, and copies pixels out when
 * the sequence number is even and new. The copy counts if the number is unchanged afterwards, so
 * no lock is taken. Pixels go from the mapping to copy_, then to a bitmap tied to one render
 * target.
 */
#include "camera/common/frame_reader.h"

#include <atomic>
#include <cstring>

#include "app/vcam/frame_area.h"
#include "camera/com/system.h"

namespace vantora::camera {

namespace {

uint64_t load_sequence(const uint8_t* view) {
  // The view is page-aligned, so the counter at offset 16 is 8-aligned.
  return __atomic_load_n(reinterpret_cast<const uint64_t*>(view + vcam::OFFSET_SEQUENCE), __ATOMIC_SEQ_CST);
}

// Goes through memcpy, so the field needs no alignment and no aliasing rule is broken.
template <class T>
T load(const uint8_t* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

}  // namespace

bool SharedFrameReader::open() {
  const uint64_t now = com::system().tick_count_ms();
  if (now < next_open_tick_) return false;
  // Whatever comes of it: at most one attempt a second.
  next_open_tick_ = now + 1000;
  const std::string name = com::system().object_name(vcam::FRAME_AREA_NAME);
  auto map = access_ == FrameAreaAccess::CreateGlobal
                 ? platform::create_shared_memory(name, vcam::FRAME_AREA_SIZE)
                 : platform::open_shared_memory(name, vcam::FRAME_AREA_SIZE, false);
  // A section of another user, or open to others, is refused there: whoever
  // could write it could show anything in every client's camera.
  if (!map || map->size() < vcam::FRAME_AREA_SIZE) return false;
  map_ = std::move(*map);
  return true;
}

bool SharedFrameReader::copy_frame(uint64_t sequence, uint32_t width, uint32_t height) {
  const uint8_t* view = map_.data();
  const size_t bytes = size_t{width} * height * 4;
  copy_.resize(bytes);
  // The fences keep the pixel reads between the caller's sequence load and the one below; without
  // them a torn copy could pass as whole.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::memcpy(copy_.data(), view + vcam::FRAME_HEADER_BYTES, bytes);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return load_sequence(view) == sequence;
}

bool SharedFrameReader::ReadSharedFrame(const std::shared_ptr<RenderTarget>& target, uint32_t output_width,
                                        uint32_t output_height) {
  if (!target) return false;
  if (!map_.valid() && !open()) return false;
  const uint8_t* view = map_.data();
  const bool magic_ok = std::memcmp(view + vcam::OFFSET_MAGIC, vcam::FRAME_MAGIC, 4) == 0;
  // Loaded before the sizes, so the comparison that ends copy_frame vouches for width and height
  // as well as for the pixels.
  const uint64_t sequence = load_sequence(view);
  const uint32_t width = load<uint32_t>(view + vcam::OFFSET_WIDTH);
  const uint32_t height = load<uint32_t>(view + vcam::OFFSET_HEIGHT);
  const uint64_t written_at = load<uint64_t>(view + vcam::OFFSET_WRITTEN_AT);
  if (!magic_ok) return false;
  // Unsigned: a write time ahead of this clock wraps to a huge age.
  const uint64_t age = com::system().tick_count_ms() - written_at;
  if (age > vcam::FRAME_STALE_AFTER_MS) return false;

  // Odd means a write is under way. last_sequence_ starts with all bits set, an odd value, so the
  // first even number counts as new.
  if ((sequence & 1) == 0 && sequence != last_sequence_) {
    // These sizes decide how many bytes copy_frame reads, so they are bounded first.
    // last_sequence_ stays as it was, and the same header is refused again on the next call.
    if (width == 0 || height == 0 || width > vcam::FRAME_MAX_WIDTH || height > vcam::FRAME_MAX_HEIGHT) return false;
    if (copy_frame(sequence, width, height)) {
      if (!frame_bitmap_ || frame_target_ != target || frame_width_ != width || frame_height_ != height) {
        frame_bitmap_.reset();
        if (com::FAILED(target->CreateBitmap(width, height, frame_bitmap_))) return false;
        if (frame_target_ != target) frame_target_ = target;
        frame_width_ = width;
        frame_height_ = height;
      }
      if (com::FAILED(frame_bitmap_->CopyFromMemory(copy_.data(), width * 4))) return false;
      // Set after the upload, so a failed CreateBitmap or CopyFromMemory is tried again with the
      // same sequence.
      last_sequence_ = sequence;
    }
    // A torn copy keeps the frame already held.
  }
  return DrawLastFrame(target, output_width, output_height);
}

bool SharedFrameReader::DrawLastFrame(const std::shared_ptr<RenderTarget>& target, uint32_t output_width,
                                      uint32_t output_height) {
  if (!frame_bitmap_ || frame_target_ != target) return false;
  target->DrawBitmap(*frame_bitmap_, RectF{0, 0, static_cast<float>(output_width), static_cast<float>(output_height)},
                     1.0f, Interpolation::Linear);
  return true;
}

void SharedFrameReader::ReleaseFrame() {
  frame_bitmap_.reset();
  frame_target_.reset();
  last_sequence_ = ~uint64_t{0};
}

void SharedFrameReader::CloseFrameArea() {
  map_ = platform::SharedMapping();
  frame_target_.reset();
  frame_bitmap_.reset();
  // Swapping with an empty vector gives up the capacity too, which clear() would keep.
  std::vector<uint8_t>().swap(copy_);
}

}  // namespace vantora::camera
