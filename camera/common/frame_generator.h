#pragma once
// The camera picture both drivers hand out: the newest program frame from
// the shared area when there is a fresh one, else the placeholder picture
// from the driver's resources, else a two-line text card; painted into a
// bitmap of premultiplied B,G,R,A pixels that the caller reads in place
// through a lock and converts into its own sample format.
#include <cstdint>
#include <memory>

#include "camera/common/frame_reader.h"
#include "camera/common/render.h"
#include "camera/common/resources.h"

namespace vantora::camera {

inline constexpr const char* CARD_TITLE = "Vantora Virtual Camera";
inline constexpr const char* CARD_HINT = "Turn it on in Vantora: Broadcast \u203a External Output";
inline constexpr const char* CARD_FONT_FAMILY = "Segoe UI";

// One rendered picture, locked for reading until the record is cleared or
// reused.
struct RenderedFrame {
  std::unique_ptr<BitmapLock> lock;
  const uint8_t* data = nullptr;  // the top row
  uint32_t stride = 0;
  uint32_t size = 0;
  void reset() {
    lock.reset();
    data = nullptr;
    stride = 0;
    size = 0;
  }
};

class FrameGenerator {
 public:
  explicit FrameGenerator(FrameAreaAccess access, const ModuleResources* module = ThisModuleHandle())
      : reader_(access), module_(module) {}
  ~FrameGenerator() { ReleaseRenderer(); }
  FrameGenerator(const FrameGenerator&) = delete;
  FrameGenerator& operator=(const FrameGenerator&) = delete;

  // The output size (0: not configured); the owner sets it before the first
  // render and when its format changes.
  uint32_t width = 0;
  uint32_t height = 0;

  HRESULT InitRenderer();
  HRESULT RenderFrame(RenderedFrame& out);
  // Drops what is bound to the render target (the placeholder, the target,
  // the reader's frame bitmap); the next render initialises again.
  void ReleaseTarget();
  // Everything, and the frame area with it.
  void ReleaseRenderer();
  // Everything but the frame area (a stream that stops keeps its view).
  void ReleaseDrawing();

  bool has_render_target() const { return render_target_ != nullptr; }
  bool has_placeholder() const { return placeholder_ != nullptr; }
  RectF placeholder_rect() const { return placeholder_rect_; }
  SharedFrameReader& reader() { return reader_; }

 private:
  SharedFrameReader reader_;
  const ModuleResources* module_;
  std::shared_ptr<TargetBitmap> target_bitmap_;
  std::shared_ptr<RenderTarget> render_target_;
  ColorF title_brush_{}, hint_brush_{};
  TextFormat title_format_{}, hint_format_{};
  std::unique_ptr<Bitmap> placeholder_;
  RectF placeholder_rect_{};
};

// The placeholder (RCDATA 301 of `module`) decoded and scaled once to cover
// out_width x out_height, centred, its overhang cut off; `rect` receives
// where it is drawn. Null on any failure.
std::unique_ptr<Bitmap> LoadPlaceholderBitmap(const ModuleResources* module, RenderTarget& target,
                                              uint32_t out_width, uint32_t out_height, RectF& rect);

}  // namespace vantora::camera
