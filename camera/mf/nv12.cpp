#include "camera/mf/nv12.h"

#include <cstring>

#include "camera/common/planes.h"

namespace vantora::mf {

namespace {

inline uint8_t luma(const uint8_t* p) { return static_cast<uint8_t>(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16); }

}  // namespace

HRESULT ConvertBgraToNv12(const uint8_t* src, size_t src_stride, uint8_t* dst, ptrdiff_t pitch, uint32_t width,
                          uint32_t height, size_t dst_length, size_t src_size) {
  if (!src || !dst) return com::E_INVALIDARG;
  if (src_size < size_t{width} * height * 4) return com::E_UNEXPECTED;
  if (width * 1.5 * height > static_cast<double>(dst_length)) return com::E_UNEXPECTED;
  uint8_t* chroma = dst + pitch * static_cast<ptrdiff_t>(height);
  for (uint32_t y = 0; y + 1 < height; y += 2) {
    const uint8_t* top = src + size_t{y} * src_stride;
    const uint8_t* bottom = top + src_stride;
    uint8_t* y0 = dst + pitch * static_cast<ptrdiff_t>(y);
    uint8_t* y1 = y0 + pitch;
    uint8_t* uv = chroma + pitch * static_cast<ptrdiff_t>(y / 2);
    for (uint32_t x = 0; x < width; x += 2) {
      const uint8_t* a = top + size_t{x} * 4;
      const uint8_t* c = bottom + size_t{x} * 4;
      y0[x] = luma(a);
      y1[x] = luma(c);
      if (x + 1 < width) {
        y0[x + 1] = luma(a + 4);
        y1[x + 1] = luma(c + 4);
      }
      // Chroma of the block from its lower-left pixel alone; the shifts are
      // arithmetic (a negative sum rounds down).
      const int r = c[2], g = c[1], b = c[0];
      uv[x] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      if (x + 1 < width) uv[x + 1] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
  return com::S_OK;
}

HRESULT check_fill(bool nv12, uint32_t width, uint32_t height, size_t src_stride, size_t src_size,
                   int64_t first_line_offset, ptrdiff_t pitch, size_t buffer_length) {
  constexpr int64_t LIMIT = 2'147'483'647;
  const int64_t row = int64_t{width} * 4;
  const int64_t h = height, stride = static_cast<int64_t>(src_stride), length = static_cast<int64_t>(buffer_length);
  if (h < 1 || h > 65'536 || row < 1 || row > LIMIT || stride > LIMIT || stride < row ||
      (h - 1) * stride + row > static_cast<int64_t>(src_size))
    return MF_E_BUFFERTOOSMALL;
  if (!nv12) {
    return camera::PlaneFitsBuffer(first_line_offset, pitch, row, h, length) ? com::S_OK : MF_E_BUFFERTOOSMALL;
  }
  if (pitch < 1 || width % 2 != 0 || height % 2 != 0) return MF_E_BUFFERTOOSMALL;
  if (!camera::PlaneFitsBuffer(first_line_offset, pitch, width, h, length)) return MF_E_BUFFERTOOSMALL;
  if (!camera::PlaneFitsBuffer(first_line_offset + int64_t{pitch} * h, pitch, width, h / 2, length))
    return MF_E_BUFFERTOOSMALL;
  return com::S_OK;
}

void copy_rgb32(const uint8_t* src, size_t src_stride, uint8_t* first_line, ptrdiff_t pitch, uint32_t width,
                uint32_t height) {
  for (uint32_t r = 0; r < height; ++r)
    std::memcpy(first_line + pitch * static_cast<ptrdiff_t>(r), src + size_t{r} * src_stride, size_t{width} * 4);
}

}  // namespace vantora::mf
