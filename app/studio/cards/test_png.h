#pragma once
// Reads a PNG the studio renderers made, for tests that look at its pixels,
// and writes one from a cairo surface.
#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace vantora::studio::testing {

struct Pixel {
  int r = 0, g = 0, b = 0, a = 0;
};

class Png {
 public:
  explicit Png(std::string_view bytes) {
    struct Src {
      std::string_view d;
      size_t at = 0;
    } src{bytes};
    surface_ = cairo_image_surface_create_from_png_stream(
        [](void* c, unsigned char* out, unsigned int len) -> cairo_status_t {
          auto* s = static_cast<Src*>(c);
          if (s->d.size() - s->at < len) return CAIRO_STATUS_READ_ERROR;
          std::memcpy(out, s->d.data() + s->at, len);
          s->at += len;
          return CAIRO_STATUS_SUCCESS;
        },
        &src);
  }
  ~Png() { cairo_surface_destroy(surface_); }
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;

  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  // Straight (not premultiplied) colour.
  Pixel at(int x, int y) const {
    cairo_surface_flush(surface_);
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    uint32_t v;
    std::memcpy(&v, row + x * 4, 4);
    Pixel p{static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF),
            static_cast<int>(v >> 24)};
    if (p.a > 0 && p.a < 255) {
      p.r = p.r * 255 / p.a, p.g = p.g * 255 / p.a, p.b = p.b * 255 / p.a;
    }
    return p;
  }
  // Rows in [y0, y1) that hold a pixel close to `ink` within the columns
  // [x0, x1), grouped into runs: the number of text lines drawn there.
  int ink_runs(int x0, int x1, int y0, int y1, Pixel ink, int tolerance = 40) const {
    int runs = 0;
    bool in = false;
    for (int y = y0; y < y1; ++y) {
      bool hit = false;
      for (int x = x0; x < x1 && !hit; ++x) hit = close(at(x, y), ink, tolerance);
      if (hit && !in) ++runs;
      in = hit;
    }
    return runs;
  }
  static bool close(Pixel a, Pixel b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
  }

 private:
  cairo_surface_t* surface_;
};

// The PNG file of a cairo surface.
inline std::string encode_png(cairo_surface_t* surface) {
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* c, const unsigned char* d, unsigned int n) {
        static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  return png;
}

}  // namespace vantora::studio::testing
