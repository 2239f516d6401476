#pragma once
// The DirectShow pin's pixel work: the bounds check of a plane inside a
// sample buffer and the B,G,R,A to bottom-up RGB24 row conversion.
#include <cstddef>
#include <cstdint>

namespace vantora::ds {

// All rows of a plane lie inside the buffer: `rows` rows of `row_bytes`
// bytes, the first at `start`, each `stride` (signed) from the one before.
bool PlaneFitsBuffer(int64_t start, int64_t stride, int64_t row_bytes, int64_t rows, int64_t buffer_size);

// `width` x `height` B,G,R,A pixels, top row first, into RGB24 rows (B,G,R)
// with the top picture row last: picture row y goes to
// dst + (height - 1 - y) x dst_stride. Alpha is dropped; row padding is not
// written.
void bgra_to_rgb24_bottom_up(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride, uint32_t width,
                             uint32_t height);

}  // namespace vantora::ds
