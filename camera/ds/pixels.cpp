/*
 * Turns rows of 4-byte pixels into rows of 3-byte pixels by dropping every fourth byte, and
 * reverses the order of the rows. The entry point picks one row routine per call and runs it on
 * each row. The SSSE3 routine takes sixteen pixels at a time and passes the remainder to the
 * portable one, which takes four at a time and then singles, so both give the same bytes.
 */
#include "camera/ds/pixels.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VANTORA_HAVE_X86 1
#endif

namespace vantora::ds {

namespace {

// Four pixels (16 bytes) into 12: B,G,R of each.
inline void four_pixels(const uint8_t* s, uint8_t* d) {
  uint32_t a, b, c, e;
  std::memcpy(&a, s, 4);
  std::memcpy(&b, s + 4, 4);
  std::memcpy(&c, s + 8, 4);
  std::memcpy(&e, s + 12, 4);
  // The masks and shifts rely on little-endian words: o0 holds a's three low bytes and, on top,
  // b's first byte. The rest of b then starts o1.
  const uint32_t o0 = (a & 0x00FFFFFFu) | (b << 24);
  const uint32_t o1 = ((b >> 8) & 0x0000FFFFu) | (c << 16);
  const uint32_t o2 = ((c >> 16) & 0x000000FFu) | (e << 8);
  std::memcpy(d, &o0, 4);
  std::memcpy(d + 4, &o1, 4);
  std::memcpy(d + 8, &o2, 4);
}

void row_portable(const uint8_t* s, uint8_t* d, uint32_t width) {
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4) four_pixels(s + size_t{x} * 4, d + size_t{x} * 3);
  for (; x < width; ++x) {
    d[x * 3] = s[x * 4];
    d[x * 3 + 1] = s[x * 4 + 1];
    d[x * 3 + 2] = s[x * 4 + 2];
  }
}

#ifdef VANTORA_HAVE_X86
__attribute__((target("ssse3"))) void row_ssse3(const uint8_t* s, uint8_t* d, uint32_t width) {
  // An index of -1 makes the shuffle write zero, so the top four bytes are clear and can be ORed
  // with a neighbour.
  const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  uint32_t x = 0;
  // Sixteen pixels make 48 bytes: three whole stores, nothing written past
  // the row.
  for (; x + 16 <= width; x += 16) {
    const uint8_t* in = s + size_t{x} * 4;
    uint8_t* out = d + size_t{x} * 3;
    __m128i p0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), pick);
    __m128i p1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)), pick);
    __m128i p2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32)), pick);
    __m128i p3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48)), pick);
    // 12 useful bytes in each: pack them into three registers.
    __m128i o0 = _mm_or_si128(p0, _mm_slli_si128(p1, 12));
    // p1 is split: its first 4 bytes ended o0, its other 8 start here, followed by the first 8 of
    // p2.
    __m128i o1 = _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8));
    __m128i o2 = _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), o0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), o1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), o2);
  }
  // At width 37, x stops at 32 and five pixels are left: one group of four and a single.
  row_portable(s + size_t{x} * 4, d + size_t{x} * 3, width - x);
}

bool have_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}
#endif

}  // namespace

void bgra_to_rgb24_bottom_up(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride, uint32_t width,
                             uint32_t height) {
  void (*row)(const uint8_t*, uint8_t*, uint32_t) = row_portable;
#ifdef VANTORA_HAVE_X86
  if (have_ssse3()) row = row_ssse3;
#endif
  for (uint32_t y = 0; y < height; ++y) {
    // With height 3, source row 0 lands in destination row 2 and row 2 in row 0.
    row(src + size_t{y} * src_stride, dst + size_t{height - 1 - y} * dst_stride, width);
  }
}

}  // namespace vantora::ds
