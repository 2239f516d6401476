/*
 * Checks the plane bounds with a table of cases, most of them breaking one limit of an otherwise
 * plausible layout.
 */
#include "camera/common/planes.h"

#include <gtest/gtest.h>

namespace vantora::camera {
namespace {

TEST(PlaneFitsBuffer, Bounds) {
  struct Case {
    int64_t start, stride, row, rows, size;
    bool fits;
    const char* what;
  };
  // 1280 pixels of 3 bytes make 3,840 bytes, with no padding.
  const int64_t s = 3840;  // 1280 x 720 RGB24
  // The two bottom-up images differ by one byte of buffer, which pins the upper bound exactly. The
  // last stride, 2^31, is one more than the largest allowed.
  const Case cases[] = {
      {s * 719, -s, 3840, 720, s * 720, true, "bottom-up, exactly the image"},
      {s * 719, -s, 3840, 720, s * 720 - 1, false, "one byte short"},
      {0, s, 3840, 720, s * 720, true, "top-down"},
      {0, s, 3841, 720, s * 720 * 2, false, "rows wider than the stride"},
      {0, s, 3840, 0, s, false, "no rows"},
      {0, s, 3840, 65'537, int64_t{1} << 40, false, "too many rows"},
      {0, s, 0, 1, s, false, "empty rows"},
      {-1, s, 3840, 1, s, false, "negative start"},
      {s + 1, s, 3840, 1, s, false, "start past the end"},
      {0, -s, 3840, 2, s * 2, false, "bottom-up from the top row"},
      {0, 1, 1, 1, (int64_t{1} << 40) + 1, false, "buffer beyond 2^40"},
      {0, int64_t{1} << 31, 1, 1, 16, false, "stride beyond 32 bits"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlaneFitsBuffer(c.start, c.stride, c.row, c.rows, c.size), c.fits) << c.what;
}

}  // namespace
}  // namespace vantora::camera
