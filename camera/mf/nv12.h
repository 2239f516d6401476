#pragma once
// The Media Foundation stream's pixel work: B,G,R,A pictures into NV12 with
// the BT.601 limited-range integer coefficients (chroma of each 2 x 2 block
// from its lower-left pixel), and into RGB32 lines as they are.
#include <cstddef>
#include <cstdint>

#include "camera/com/types.h"

namespace vantora::mf {

using com::HRESULT;

inline constexpr HRESULT MF_E_BUFFERTOOSMALL = com::hr(0xC00D36B1);

// E_INVALIDARG for a null source or destination; E_UNEXPECTED when the
// source holds fewer than width x height x 4 bytes or the destination fewer
// than width x height x 1.5. Writes the luma plane from `dst` and the chroma
// plane `pitch` x `height` after it, at the same pitch.
HRESULT ConvertBgraToNv12(const uint8_t* src, size_t src_stride, uint8_t* dst, ptrdiff_t pitch, uint32_t width,
                          uint32_t height, size_t dst_length, size_t src_size);

// The checks of a rendered picture and a locked buffer before a fill:
// MF_E_BUFFERTOOSMALL when the planes of `nv12` (else RGB32) do not fit.
HRESULT check_fill(bool nv12, uint32_t width, uint32_t height, size_t src_stride, size_t src_size,
                   int64_t first_line_offset, ptrdiff_t pitch, size_t buffer_length);

// RGB32: line r of the picture to first_line + r x pitch, all four bytes.
void copy_rgb32(const uint8_t* src, size_t src_stride, uint8_t* first_line, ptrdiff_t pitch, uint32_t width,
                uint32_t height);

}  // namespace vantora::mf
