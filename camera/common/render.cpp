/*
 * Implements the drawing layer on cairo image surfaces, with pango for text. A target is created
 * over a bitmap, and drawing happens between BeginDraw, which makes a cairo context, and EndDraw,
 * which destroys it and reports what went wrong. The drawing calls return nothing and do nothing
 * without a context, so errors come to light in EndDraw. Each of them saves and restores the cairo
 * state, so a clip, scale or operator does not leak into the next.
 */
#include "camera/common/render.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>

#include "camera/com/system.h"

namespace vantora::camera {

using com::E_FAIL;
using com::E_INVALIDARG;
using com::E_OUTOFMEMORY;
using com::S_OK;

HRESULT TargetBitmap::create(uint32_t width, uint32_t height, std::shared_ptr<TargetBitmap>& out) {
  // Cairo's image surfaces go no further than 32,767 pixels a side; the check also keeps the casts
  // to int in range.
  if (width == 0 || height == 0 || width > 32767 || height > 32767) return E_INVALIDARG;
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return E_OUTOFMEMORY;
  auto b = std::shared_ptr<TargetBitmap>(new TargetBitmap());
  b->surface_ = std::move(s);
  b->width_ = width;
  b->height_ = height;
  out = std::move(b);
  return S_OK;
}

const uint8_t* BitmapLock::data() const { return cairo_image_surface_get_data(bitmap_->surface()); }
uint32_t BitmapLock::stride() const { return static_cast<uint32_t>(cairo_image_surface_get_stride(bitmap_->surface())); }
// Counts whole strides: at 1920 x 1080 with a stride of 7,680 that is 8,294,400 bytes.
uint32_t BitmapLock::size() const { return stride() * bitmap_->height(); }

HRESULT Bitmap::CopyFromMemory(const uint8_t* pixels, uint32_t pitch) {
  cairo_surface_t* s = surface_.get();
  // Cairo requires a flush before its pixels are touched directly and mark_dirty after, or it may
  // go on using stale contents.
  cairo_surface_flush(s);
  uint8_t* dst = cairo_image_surface_get_data(s);
  if (!dst || !pixels) return E_FAIL;
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(s));
  const size_t row = size_t{width()} * 4;
  // One copy is right only if neither side pads its rows; otherwise the padding would shift every
  // row after the first.
  if (stride == row && pitch == row) {
    std::memcpy(dst, pixels, row * height());
  } else {
    for (uint32_t y = 0; y < height(); ++y) std::memcpy(dst + y * stride, pixels + size_t{y} * pitch, row);
  }
  cairo_surface_mark_dirty(s);
  return S_OK;
}

HRESULT RenderTarget::create(std::shared_ptr<TargetBitmap> bitmap, std::shared_ptr<RenderTarget>& out) {
  if (!bitmap) return E_INVALIDARG;
  auto t = std::shared_ptr<RenderTarget>(new RenderTarget());
  t->bitmap_ = std::move(bitmap);
  t->font_map_ = pango_cairo_font_map_new();
  // On an early return the destructor frees what was made so far, and `out` is left as it was.
  if (!t->font_map_) return E_OUTOFMEMORY;
  t->pango_ = pango_font_map_create_context(t->font_map_);
  if (!t->pango_) return E_OUTOFMEMORY;
  // One pixel per point of size: sizes are given in pixels.
  pango_cairo_context_set_resolution(t->pango_, 96.0);
  out = std::move(t);
  return S_OK;
}

RenderTarget::~RenderTarget() {
  if (cr_) cairo_destroy(cr_);
  if (pango_) g_object_unref(pango_);
  if (font_map_) g_object_unref(font_map_);
}

void RenderTarget::BeginDraw() {
  // A context still open from an unfinished drawing is dropped, so its status is lost.
  if (cr_) cairo_destroy(cr_);
  cr_ = cairo_create(bitmap_->surface());
}

HRESULT RenderTarget::EndDraw() {
  if (!cr_) return com::E_UNEXPECTED;
  // Read before the context goes: cairo keeps the first error in it, and later calls on it do
  // nothing.
  cairo_status_t status = cairo_status(cr_);
  cairo_destroy(cr_);
  cr_ = nullptr;
  cairo_surface_flush(bitmap_->surface());
  auto& knobs = com::fault_knobs();
  int left = knobs.end_draw_failures.load();
  // Takes one from the injected failures without going below zero. A failed exchange reloads
  // `left`; a successful one leaves the old value, so a count of 2 becomes 1 and this call fails.
  while (left > 0 && !knobs.end_draw_failures.compare_exchange_weak(left, left - 1)) {
  }
  if (left > 0) return E_FAIL;
  if (status == CAIRO_STATUS_NO_MEMORY) return E_OUTOFMEMORY;
  return status == CAIRO_STATUS_SUCCESS ? S_OK : E_FAIL;
}

HRESULT RenderTarget::CreateBitmap(uint32_t width, uint32_t height, std::unique_ptr<Bitmap>& out) {
  if (width == 0 || height == 0 || width > 32767 || height > 32767) return E_INVALIDARG;
  // RGB24 has an unused fourth byte, and DrawBitmap recognises the format as opaque.
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height)));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return E_OUTOFMEMORY;
  out = std::make_unique<Bitmap>(std::move(s));
  return S_OK;
}

void RenderTarget::Clear(ColorF c) {
  if (!cr_) return;
  cairo_save(cr_);
  // SOURCE overwrites colour and alpha; the default operator would blend a translucent colour with
  // the old picture.
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void RenderTarget::DrawBitmap(const Bitmap& bitmap, RectF dest, float opacity, Interpolation mode) {
  if (!cr_) return;
  const double w = dest.right - dest.left, h = dest.bottom - dest.top;
  if (w <= 0 || h <= 0) return;
  cairo_save(cr_);
  // cairo_paint fills the whole clip, so without this the padded edges would spread over the
  // target outside `dest`.
  cairo_rectangle(cr_, dest.left, dest.top, w, h);
  cairo_clip(cr_);
  // Drawn at its own size on whole pixels, every filter gives the pixels
  // themselves: a plain copy, the fast path.
  const bool one_to_one = w == bitmap.width() && h == bitmap.height() && dest.left == std::floor(dest.left) &&
                          dest.top == std::floor(dest.top);
  cairo_translate(cr_, dest.left, dest.top);
  // Maps bitmap pixels to `dest`: 1280 x 720 into 1920 x 1080 scales by 1.5 both ways.
  if (!one_to_one) cairo_scale(cr_, w / bitmap.width(), h / bitmap.height());
  cairo_set_source_surface(cr_, bitmap.surface(), 0, 0);
  cairo_pattern_t* p = cairo_get_source(cr_);
  if (one_to_one) {
    cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
  } else {
    cairo_pattern_set_filter(p, mode == Interpolation::Linear ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
    // Edges sample their own pixels, not transparency beyond them.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  }
  const bool opaque = cairo_image_surface_get_format(bitmap.surface()) == CAIRO_FORMAT_RGB24;
  if (opacity >= 1.0f) {
    // An opaque picture replaces what is under it: the cheaper operator.
    if (opaque) cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr_);
  } else {
    cairo_paint_with_alpha(cr_, opacity);
  }
  cairo_restore(cr_);
}

void RenderTarget::DrawText(const std::string& text, const TextFormat& format, RectF box, ColorF brush) {
  if (!cr_) return;
  // Brings the pango context in line with the cairo context's transformation and font options
  // before the layout is measured.
  pango_cairo_update_context(cr_, pango_);
  PangoLayout* layout = pango_layout_new(pango_);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, format.family.c_str());
  pango_font_description_set_weight(font, static_cast<PangoWeight>(format.weight));
  pango_font_description_set_style(font, PANGO_STYLE_NORMAL);
  pango_font_description_set_stretch(font, PANGO_STRETCH_NORMAL);
  pango_font_description_set_absolute_size(font, format.size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  // Pango counts in 1/1024 of a pixel, so a box 600 wide becomes 614,400. Both wrapping and
  // centring go by this width.
  pango_layout_set_width(layout, static_cast<int>((box.right - box.left) * PANGO_SCALE));
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  cairo_save(cr_);
  cairo_set_source_rgba(cr_, brush.r, brush.g, brush.b, brush.a);
  cairo_move_to(cr_, box.left, box.top);
  pango_cairo_show_layout(cr_, layout);
  cairo_restore(cr_);
  pango_font_description_free(font);
  g_object_unref(layout);
}

}  // namespace vantora::camera
