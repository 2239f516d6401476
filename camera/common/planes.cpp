/*
 * Decides whether an image plane lies wholly inside a buffer, limiting the inputs first so the
 * arithmetic cannot overflow.
 */
#include "camera/common/planes.h"

namespace vantora::camera {

bool PlaneFitsBuffer(int64_t start, int64_t stride, int64_t row_bytes, int64_t rows, int64_t buffer_size) {
  constexpr int64_t LIMIT = 2'147'483'647;
  if (rows < 1 || rows > 65'536) return false;
  if (row_bytes < 1 || row_bytes > LIMIT) return false;
  if (buffer_size > (int64_t{1} << 40)) return false;
  if (stride < -LIMIT || stride > LIMIT) return false;
  if (start < 0 || start > buffer_size) return false;
  if ((stride < 0 ? -stride : stride) < row_bytes) return false;
  // Within these limits nothing below overflows 64 bits.
  const int64_t last = start + stride * (rows - 1);
  // With a negative stride the last row is the lowest: start 2,760,960, stride -3,840 and 720 rows
  // give 0.
  const int64_t low = start < last ? start : last;
  const int64_t high = start < last ? last : start;
  return low >= 0 && high + row_bytes <= buffer_size;
}

}  // namespace vantora::camera
