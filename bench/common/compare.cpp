#include "bench/common/compare.h"

#include <cmath>
#include <cstdlib>

namespace vantora::bench {

double best_lag_correlation(std::span<const float> ours, std::span<const float> peer, size_t from, size_t length,
                            size_t max_lag, size_t stride) {
  if (stride == 0 || length == 0 || (from + length) * stride > ours.size() || from < max_lag ||
      (from + length + max_lag) * stride > peer.size())
    return 0;
  double ours_energy = 0;
  for (size_t i = 0; i < length; ++i) {
    const double v = ours[(from + i) * stride];
    ours_energy += v * v;
  }
  if (ours_energy <= 0) return 0;
  double best = 0;
  for (size_t shift = 0; shift <= 2 * max_lag; ++shift) {
    const size_t start = from - max_lag + shift;
    double dot = 0, peer_energy = 0;
    for (size_t i = 0; i < length; ++i) {
      const double a = ours[(from + i) * stride], b = peer[(start + i) * stride];
      dot += a * b;
      peer_energy += b * b;
    }
    if (peer_energy <= 0) continue;
    const double r = dot / std::sqrt(ours_energy * peer_energy);
    if (r > best) best = r;
  }
  return best;
}

PixelDifference compare_pixels(const uint8_t* a, size_t a_stride, const uint8_t* b, size_t b_stride,
                               size_t row_bytes, size_t rows) {
  PixelDifference d;
  uint64_t total = 0;
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t* ra = a + y * a_stride;
    const uint8_t* rb = b + y * b_stride;
    for (size_t x = 0; x < row_bytes; ++x) {
      const int diff = std::abs(int(ra[x]) - int(rb[x]));
      total += static_cast<uint64_t>(diff);
      if (diff > d.largest) d.largest = diff;
    }
  }
  d.compared = row_bytes * rows;
  if (d.compared) d.mean = static_cast<double>(total) / static_cast<double>(d.compared);
  return d;
}

}  // namespace vantora::bench
