#pragma once
// The drawing layer under the renderer: bitmaps of 32-bit premultiplied
// B,G,R,A pixels (cairo's ARGB32 in memory order on a little-endian
// machine), a render target drawing into one, frame bitmaps whose alpha is
// ignored, solid colours and centred text through pango with a font map of
// the target's own (pango's maps are not shared across threads).
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "camera/com/types.h"

typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoContext PangoContext;
typedef struct _PangoFontDescription PangoFontDescription;

namespace vantora::camera {

using com::HRESULT;

// A counted cairo surface.
struct SurfaceRelease {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

struct RectF {
  float left = 0, top = 0, right = 0, bottom = 0;
};
struct ColorF {
  float r = 0, g = 0, b = 0, a = 1;
};

enum class Interpolation { NearestNeighbor, Linear };

// The bitmap a generator renders into, width x height, premultiplied BGRA.
class TargetBitmap {
 public:
  static HRESULT create(uint32_t width, uint32_t height, std::shared_ptr<TargetBitmap>& out);
  cairo_surface_t* surface() const { return surface_.get(); }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  Surface surface_;
  uint32_t width_ = 0, height_ = 0;
};

// A read lock on a target bitmap's pixels; the pixels stay valid while it is
// held, even when the renderer replaces its bitmap.
class BitmapLock {
 public:
  explicit BitmapLock(std::shared_ptr<TargetBitmap> bitmap) : bitmap_(std::move(bitmap)) {}
  const uint8_t* data() const;
  uint32_t stride() const;
  uint32_t size() const;

 private:
  std::shared_ptr<TargetBitmap> bitmap_;
};

// A bitmap drawn with a render target: opaque B,G,R,x rows (alpha ignored),
// or a premultiplied picture.
class Bitmap {
 public:
  explicit Bitmap(Surface s) : surface_(std::move(s)) {}
  cairo_surface_t* surface() const { return surface_.get(); }
  uint32_t width() const { return static_cast<uint32_t>(cairo_image_surface_get_width(surface_.get())); }
  uint32_t height() const { return static_cast<uint32_t>(cairo_image_surface_get_height(surface_.get())); }
  // Replaces every pixel from `pixels` rows of `pitch` bytes.
  HRESULT CopyFromMemory(const uint8_t* pixels, uint32_t pitch);

 private:
  Surface surface_;
};

struct TextFormat {
  std::string family;
  int weight = 400;
  float size = 0;  // pixels (one DIP at 96 DPI)
};

class RenderTarget {
 public:
  // Draws into `bitmap`.
  static HRESULT create(std::shared_ptr<TargetBitmap> bitmap, std::shared_ptr<RenderTarget>& out);
  ~RenderTarget();
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;

  void BeginDraw();
  // The drawing's status: a cairo failure, or one the host injected.
  HRESULT EndDraw();
  // A bitmap of opaque B,G,R,x pixels, contents undefined until copied.
  HRESULT CreateBitmap(uint32_t width, uint32_t height, std::unique_ptr<Bitmap>& out);
  void Clear(ColorF c);
  // The whole bitmap into `dest`, stretched to fill it.
  void DrawBitmap(const Bitmap& bitmap, RectF dest, float opacity, Interpolation mode);
  // One paragraph centred in the box's width, from the box's top.
  void DrawText(const std::string& text, const TextFormat& format, RectF box, ColorF brush);
  uint32_t width() const { return bitmap_->width(); }
  uint32_t height() const { return bitmap_->height(); }

 private:
  RenderTarget() = default;
  std::shared_ptr<TargetBitmap> bitmap_;
  cairo_t* cr_ = nullptr;
  PangoFontMap* font_map_ = nullptr;
  PangoContext* pango_ = nullptr;
};

}  // namespace vantora::camera
