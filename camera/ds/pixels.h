#pragma once
// The DirectShow pin's pixel work: the B,G,R,A to bottom-up RGB24 row
// conversion.
#include <cstddef>
#include <cstdint>

#include "camera/common/planes.h"

namespace vantora::ds {

using camera::PlaneFitsBuffer;

// `width` x `height` B,G,R,A pixels, top row first, into RGB24 rows (B,G,R)
// with the top picture row last: picture row y goes to
// dst + (height - 1 - y) x dst_stride. Alpha is dropped; row padding is not
// written.
void bgra_to_rgb24_bottom_up(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride, uint32_t width,
                             uint32_t height);

}  // namespace vantora::ds
