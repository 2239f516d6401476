#pragma once
// The bounds check both drivers make before writing an image plane into a
// sample buffer.
#include <cstdint>

namespace vantora::camera {

// All rows of a plane lie inside the buffer: `rows` rows of `row_bytes`
// bytes, the first `start` bytes from the buffer's start, each `stride`
// (signed: negative for bottom-up lines) from the one before.
bool PlaneFitsBuffer(int64_t start, int64_t stride, int64_t row_bytes, int64_t rows, int64_t buffer_size);

}  // namespace vantora::camera
