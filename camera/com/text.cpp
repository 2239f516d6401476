/*
 * Converts between UTF-8 and UTF-16 one code point at a time, putting U+FFFD in place of input
 * that does not decode, so neither direction reports failure.
 */
#include "camera/com/text.h"

#include <cstdint>

namespace vantora::com {

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the ++i uses up the low half,
      // which would otherwise be taken for an unpaired one.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    uint32_t c = 0xFFFD;
    size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b >> 5) == 6) {
      n = 2;
    } else if ((b >> 4) == 14) {
      n = 3;
    } else if ((b >> 3) == 30) {
      n = 4;
    }
    if (n > 1) {
      bool ok = i + n <= s.size();
      // Keeps the lead byte's payload bits: for n = 3 the mask is 0xFF >> 4 = 0x0F, so E2 leaves
      // 2.
      uint32_t v = b & (0xFF >> (n + 1));
      for (size_t k = 1; ok && k < n; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        ok = (t >> 6) == 2;
        v = (v << 6) | (t & 0x3F);
      }
      // The smallest value each length may carry, indexed by n, which rejects overlong forms. C0
      // 80 decodes to 0, below 0x80, so n falls back to 1 and the 80 is examined on its own,
      // giving two U+FFFD.
      const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= least[n] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) c = v;
      else n = 1;
    }
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

}  // namespace vantora::com
