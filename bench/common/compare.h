#pragma once
// Comparing what the program and its peer produced, so a side that writes
// the right amount of the wrong thing is caught, not timed.
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantora::bench {

// The best normalised correlation (-1..1) of `ours[from, from + length)`
// against `peer` shifted by up to `max_lag` samples either way: two
// resamplers of the same sound give about 1 once their delays are lined up,
// silence or noise near 0. Both read every `stride`-th sample (one channel of
// interleaved audio). 0 when the window does not fit.
double best_lag_correlation(std::span<const float> ours, std::span<const float> peer, size_t from, size_t length,
                            size_t max_lag, size_t stride = 1);

struct PixelDifference {
  double mean = 0;   // mean absolute difference per byte
  int largest = 0;   // largest difference of one byte
  size_t compared = 0;
};

// Byte for byte over `rows` rows of `row_bytes`, each picture with its own
// stride.
PixelDifference compare_pixels(const uint8_t* a, size_t a_stride, const uint8_t* b, size_t b_stride,
                               size_t row_bytes, size_t rows);

}  // namespace vantora::bench
