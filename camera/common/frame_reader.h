#pragma once
// The drivers' side of the shared frame area (app/vcam/frame_area.h holds
// its layout and writer): opens the section, copies the newest complete
// frame out of it without any lock across processes, keeps it as a bitmap
// on the renderer's target and draws it over the whole output picture.
#include <cstdint>
#include <memory>
#include <vector>

#include "camera/common/render.h"
#include "platform/shared_memory.h"

namespace vantora::camera {

enum class FrameAreaAccess : uint32_t {
  // The Media Foundation source: makes the area (or opens this user's) and
  // maps it read-write.
  CreateGlobal = 0,
  // The DirectShow filter: opens the area the program made, read-only.
  OpenLocalReadOnly = 1,
};

class SharedFrameReader {
 public:
  explicit SharedFrameReader(FrameAreaAccess access) : access_(access) {}
  ~SharedFrameReader() { CloseFrameArea(); }
  SharedFrameReader(const SharedFrameReader&) = delete;
  SharedFrameReader& operator=(const SharedFrameReader&) = delete;

  // Between BeginDraw and EndDraw on `target`: true when the output was
  // painted with a frame from the area (fresh or the one held); false when
  // nothing was drawn and the caller paints the whole output.
  bool ReadSharedFrame(const std::shared_ptr<RenderTarget>& target, uint32_t output_width, uint32_t output_height);
  // The frame held, stretched over the output, when it belongs to `target`.
  bool DrawLastFrame(const std::shared_ptr<RenderTarget>& target, uint32_t output_width, uint32_t output_height);
  // Unmaps the area and drops everything held.
  void CloseFrameArea();
  // Drops the frame bitmap and its target and forgets the sequence seen, so
  // the next good frame is copied again (onto a new target).
  void ReleaseFrame();

  bool is_open() const { return map_.valid(); }

  // The copy of a new frame out of the area (steps that run once per new
  // sequence): true when `copy` holds the whole frame of `sequence`, false
  // when the writer moved on meanwhile.
  bool copy_frame(uint64_t sequence, uint32_t width, uint32_t height);
  const std::vector<uint8_t>& copy() const { return copy_; }

 private:
  bool open();

  FrameAreaAccess access_;
  platform::SharedMapping map_;
  uint64_t next_open_tick_ = 0;
  uint64_t last_sequence_ = ~uint64_t{0};
  std::vector<uint8_t> copy_;
  std::unique_ptr<Bitmap> frame_bitmap_;
  std::shared_ptr<RenderTarget> frame_target_;
  uint32_t frame_width_ = 0, frame_height_ = 0;
};

}  // namespace vantora::camera
