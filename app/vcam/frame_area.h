#pragma once
// The shared frame area: the one channel through which the program picture
// reaches the camera drivers. A 32-byte header, then the pixels of the newest
// frame as B,G,R,A rows. There is no lock across processes: the writer bumps
// `sequence` to odd before a frame and to even after it, and a reader keeps a
// copy only when the counter was even and unchanged across the copy.
//
// Header (little-endian): magic "VNVC" at 0, version u32 at 4, width u32 at 8,
// height u32 at 12, sequence u64 at 16, written_at_ms u64 at 24 (the writer's
// boot-time tick when the write of the frame began).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "platform/shared_memory.h"

namespace vantora::vcam {

inline constexpr const char* FRAME_AREA_NAME = "/VantoraVirtualCamera.Frames";
inline constexpr uint32_t FRAME_MAX_WIDTH = 1920;
inline constexpr uint32_t FRAME_MAX_HEIGHT = 1080;
inline constexpr size_t FRAME_HEADER_BYTES = 32;
inline constexpr size_t FRAME_AREA_SIZE = FRAME_HEADER_BYTES + size_t{FRAME_MAX_WIDTH} * FRAME_MAX_HEIGHT * 4;
static_assert(FRAME_AREA_SIZE == 8'294'432);
inline constexpr uint32_t FRAME_AREA_VERSION = 1;
inline constexpr char FRAME_MAGIC[4] = {'V', 'N', 'V', 'C'};

inline constexpr size_t OFFSET_MAGIC = 0;
inline constexpr size_t OFFSET_VERSION = 4;
inline constexpr size_t OFFSET_WIDTH = 8;
inline constexpr size_t OFFSET_HEIGHT = 12;
inline constexpr size_t OFFSET_SEQUENCE = 16;
inline constexpr size_t OFFSET_WRITTEN_AT = 24;

// Readers treat a frame older than this as absent and show their placeholder.
inline constexpr uint64_t FRAME_STALE_AFTER_MS = 2000;

// Milliseconds since the system started, suspend included (the clock the
// writer and every reader share).
uint64_t boot_tick_ms();

using TickSource = std::function<uint64_t()>;

// R,G,B,A rows (tightly packed) into B,G,R,A rows of `dst_stride` bytes; alpha
// passes through. False, with nothing written, when a size does not fit.
bool rgba_rows_to_bgra(std::span<const uint8_t> src, uint32_t width, uint32_t height, std::span<uint8_t> dst,
                       size_t dst_stride);

// The program's hold on the section: one owner, never copied; dropping it
// unmaps the view and closes the section.
class FrameArea {
 public:
  FrameArea(FrameArea&&) = default;
  FrameArea& operator=(FrameArea&&) = default;

  // True when the frame was written; false when it was refused (a size
  // outside 1..1920 x 1..1080, or fewer than width x height x 4 bytes), in
  // which case nothing in the area changed.
  bool write_frame(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

  // The mapped view (at least FRAME_AREA_SIZE bytes).
  uint8_t* view() const { return map_.data(); }

 private:
  friend std::expected<FrameArea, std::string> create_frame_area(const std::string&, TickSource);
  friend std::expected<FrameArea, std::string> open_frame_area(const std::string&, TickSource);
  FrameArea(platform::SharedMapping map, TickSource tick) : map_(std::move(map)), tick_(std::move(tick)) {}
  platform::SharedMapping map_;
  TickSource tick_;
};

// Makes the section (or opens this user's existing one) and maps it. The
// errors are sentences of their own: "its frame area could not be made: ...".
std::expected<FrameArea, std::string> create_frame_area(const std::string& name, TickSource tick = boot_tick_ms);
// Opens a section a camera driver made; "no app has the camera open yet" when
// there is none.
std::expected<FrameArea, std::string> open_frame_area(const std::string& name, TickSource tick = boot_tick_ms);

}  // namespace vantora::vcam
