/*
 * Produces one camera picture per RenderFrame call: it creates the drawing objects if there are
 * none, paints the shared frame or a fallback, ends the drawing and passes the pixels out under a
 * lock. RenderFrame takes the presence of the render target as the sign that the renderer is
 * ready, so dropping it makes the next render build everything anew. The placeholder is decoded
 * and scaled during that set-up, which leaves a plain copy for each picture. The frame area is
 * closed separately, by ReleaseRenderer.
 */
#include "camera/common/frame_generator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/com/system.h"

namespace vantora::camera {

using com::E_FAIL;
using com::E_POINTER;
using com::E_UNEXPECTED;
using com::FAILED;
using com::S_OK;

namespace {

struct PngReader {
  std::span<const uint8_t> bytes;
  size_t at = 0;
};

cairo_status_t read_png(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // `at` never passes the end, so the subtraction cannot wrap. A request for more than is left is
  // refused whole, and a truncated picture ends as an error status on the surface.
  if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes.data() + r->at, length);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::unique_ptr<Bitmap> LoadPlaceholderBitmap(const ModuleResources* module, RenderTarget&, uint32_t out_width,
                                              uint32_t out_height, RectF& rect) {
  if (!module || out_width == 0 || out_height == 0) return nullptr;
  auto png = module->find(RT_RCDATA, PLACEHOLDER_RESOURCE_ID);
  if (png.empty()) return nullptr;
  PngReader reader{png};
  Surface image(cairo_image_surface_create_from_png_stream(read_png, &reader));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  const int img_w = cairo_image_surface_get_width(image.get());
  const int img_h = cairo_image_surface_get_height(image.get());
  if (img_w <= 0 || img_h <= 0) return nullptr;

  // Cover the output: the larger of the two scales, halves away from zero.
  const double s = std::max(static_cast<double>(out_width) / img_w, static_cast<double>(out_height) / img_h);
  const long scaled_w = std::max(1L, std::lround(img_w * s));
  const long scaled_h = std::max(1L, std::lround(img_h * s));
  // Cairo's image surfaces take at most 32767 pixels a side.
  if (scaled_w > 32767 || scaled_h > 32767) return nullptr;
  Surface scaled(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(scaled_w), static_cast<int>(scaled_h)));
  if (cairo_surface_status(scaled.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_t* cr = cairo_create(scaled.get());
  // Worked out again from the rounded sizes, separately for each axis, so that the picture ends
  // exactly on the last column and row.
  cairo_scale(cr, static_cast<double>(scaled_w) / img_w, static_cast<double>(scaled_h) / img_h);
  cairo_set_source_surface(cr, image.get(), 0, 0);
  // Decoded and filtered once, at the best quality, to the exact size it is
  // drawn at: every picture after is a 1:1 copy.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  // The filter reads past the border; PAD repeats the edge pixels there, where the default would
  // mix in transparency.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  if (!ok) return nullptr;
  cairo_surface_flush(scaled.get());

  // Floored to whole pixels so that the later copy stays on the pixel grid. A 1920 x 1080 picture
  // for 1024 x 768 is scaled to 1365 x 768: (1024 - 1365) * 0.5 = -170.5 becomes -171, and the
  // right edge is 1194.
  rect.left = std::floor((static_cast<float>(out_width) - static_cast<float>(scaled_w)) * 0.5f);
  rect.top = std::floor((static_cast<float>(out_height) - static_cast<float>(scaled_h)) * 0.5f);
  rect.right = rect.left + static_cast<float>(scaled_w);
  rect.bottom = rect.top + static_cast<float>(scaled_h);
  return std::make_unique<Bitmap>(std::move(scaled));
}

void FrameGenerator::ReleaseTarget() {
  placeholder_.reset();
  render_target_.reset();
  reader_.ReleaseFrame();
}

// Builds the target in locals and stores render_target_ last. An early return therefore leaves it
// null, and the next RenderFrame tries again.
HRESULT FrameGenerator::InitRenderer() {
  ReleaseTarget();
  if (com::fault_knobs().renderer_init_fails.load()) return E_FAIL;
  std::shared_ptr<TargetBitmap> bitmap;
  if (HRESULT h = TargetBitmap::create(width, height, bitmap); FAILED(h)) return h;
  std::shared_ptr<RenderTarget> target;
  if (HRESULT h = RenderTarget::create(bitmap, target); FAILED(h)) return h;
  // Font sizes are given for 1080 rows; at 720 the title's 64 becomes about 42.7.
  const float scale = static_cast<float>(height) / 1080.0f;
  target_bitmap_ = std::move(bitmap);
  title_brush_ = ColorF{0.94f, 0.94f, 0.94f, 1.0f};
  hint_brush_ = ColorF{0.62f, 0.62f, 0.62f, 1.0f};
  title_format_ = TextFormat{CARD_FONT_FAMILY, 600, 64.0f * scale};
  hint_format_ = TextFormat{CARD_FONT_FAMILY, 400, 30.0f * scale};
  // A placeholder that cannot be made is no failure: the card is drawn.
  placeholder_ = LoadPlaceholderBitmap(module_, *target, width, height, placeholder_rect_);
  render_target_ = std::move(target);
  return S_OK;
}

HRESULT FrameGenerator::RenderFrame(RenderedFrame& out) {
  // Gives up the previous picture's lock before drawing starts, and leaves the record empty on
  // each failing return below.
  out.reset();
  if (width == 0 || height == 0) return E_UNEXPECTED;
  // A changed width or height does not rebuild an existing target by itself; the owner has to
  // release it first.
  if (!render_target_) {
    if (HRESULT h = InitRenderer(); FAILED(h)) return h;
  }
  RenderTarget& t = *render_target_;
  t.BeginDraw();
  // True means the shared frame is already in the target, so both fallbacks are skipped.
  if (!reader_.ReadSharedFrame(render_target_, width, height)) {
    if (placeholder_) {
      // Drawn without a Clear, since its rectangle covers the whole output.
      t.DrawBitmap(*placeholder_, placeholder_rect_, 1.0f, Interpolation::NearestNeighbor);
    } else {
      const float w = static_cast<float>(width), h = static_cast<float>(height), s = h / 1080.0f;
      t.Clear(ColorF{0.055f, 0.067f, 0.086f, 1.0f});
      // With 720 rows s is 0.667: the title box runs from about 293 to 360 and the hint box from
      // 367 to 413.
      t.DrawText(CARD_TITLE, title_format_, RectF{0, h * 0.5f - 100 * s, w, h * 0.5f}, title_brush_);
      t.DrawText(CARD_HINT, hint_format_, RectF{0, h * 0.5f + 10 * s, w, h * 0.5f + 80 * s}, hint_brush_);
    }
  }
  if (HRESULT h = t.EndDraw(); FAILED(h)) {
    // A lost target: everything bound to it goes, the next render starts afresh.
    ReleaseTarget();
    return h;
  }
  // Locked only after EndDraw, when the drawing is complete. The lock moves into `out` along with
  // the pointer, because `data` may be read only while it is held; if there is no data, it is
  // dropped on return.
  auto lock = std::make_unique<BitmapLock>(target_bitmap_);
  const uint32_t stride = lock->stride();
  const uint32_t size = lock->size();
  const uint8_t* data = lock->data();
  if (!data) return E_POINTER;
  out.lock = std::move(lock);
  out.data = data;
  out.stride = stride;
  out.size = size;
  return S_OK;
}

// Also drops the target bitmap, which ReleaseTarget keeps until the next successful InitRenderer
// replaces it.
void FrameGenerator::ReleaseDrawing() {
  placeholder_.reset();
  hint_format_ = {};
  title_format_ = {};
  render_target_.reset();
  target_bitmap_.reset();
  reader_.ReleaseFrame();
}

void FrameGenerator::ReleaseRenderer() {
  ReleaseDrawing();
  reader_.CloseFrameArea();
}

}  // namespace vantora::camera
