#include "app/studio/text/ttf.h"

#include <algorithm>

namespace vantora::studio {

namespace {

struct Reader {
  std::string_view s;
  bool ok(uint64_t at, uint64_t n) const { return at + n <= s.size(); }
  uint16_t u16(uint64_t at) const {
    if (!ok(at, 2)) return 0;
    return static_cast<uint16_t>((static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]));
  }
  uint32_t u32(uint64_t at) const { return (static_cast<uint32_t>(u16(at)) << 16) | u16(at + 2); }
};

}  // namespace

std::optional<TtfMetrics> TtfMetrics::parse(std::string_view file) {
  const Reader r{file};
  if (!r.ok(0, 12)) return std::nullopt;
  const uint16_t tables = r.u16(4);
  if (!r.ok(12, uint64_t{tables} * 16)) return std::nullopt;
  uint32_t head = 0, head_len = 0, hhea = 0, hhea_len = 0, cmap = 0, cmap_len = 0, hmtx = 0, hmtx_len = 0;
  for (uint16_t i = 0; i < tables; ++i) {
    const uint64_t rec = 12 + uint64_t{i} * 16;
    const std::string_view tag = file.substr(rec, 4);
    const uint32_t off = r.u32(rec + 8), len = r.u32(rec + 12);
    if (!r.ok(off, len)) continue;
    if (tag == "head") head = off, head_len = len;
    if (tag == "hhea") hhea = off, hhea_len = len;
    if (tag == "cmap") cmap = off, cmap_len = len;
    if (tag == "hmtx") hmtx = off, hmtx_len = len;
  }
  if (head_len < 54 || hhea_len < 36) return std::nullopt;
  TtfMetrics m;
  m.file_ = file;
  m.units_per_em_ = r.u16(head + 18);
  m.hmetrics_ = r.u16(hhea + 34);
  m.hmtx_ = hmtx;
  m.hmtx_len_ = hmtx_len;
  if (cmap_len >= 4) {
    const uint16_t n = r.u16(cmap + 2);
    for (uint16_t i = 0; i < n && 4 + uint64_t{i} * 8 + 8 <= cmap_len; ++i) {
      const uint64_t rec = cmap + 4 + uint64_t{i} * 8;
      const uint16_t platform = r.u16(rec), encoding = r.u16(rec + 2);
      const uint32_t off = r.u32(rec + 4);
      const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
      if (!unicode || off + 4ull > cmap_len) continue;
      const uint16_t format = r.u16(cmap + off);
      if (format == 4 || format == 12 || format == 6 || format == 0) m.subtables_.push_back({cmap + off, format});
    }
  }
  return m;
}

uint16_t TtfMetrics::lookup(const Subtable& t, uint32_t cp) const {
  const Reader r{file_};
  const uint64_t o = t.offset;
  switch (t.format) {
    case 0:
      if (cp < 256 && r.ok(o + 6 + cp, 1)) return static_cast<unsigned char>(file_[o + 6 + cp]);
      return 0;
    case 6: {
      const uint16_t first = r.u16(o + 6), count = r.u16(o + 8);
      if (cp < first || cp >= uint32_t{first} + count) return 0;
      return r.u16(o + 10 + uint64_t{cp - first} * 2);
    }
    case 4: {
      if (cp > 0xFFFF) return 0;
      const uint16_t segs = r.u16(o + 6) / 2;
      const uint64_t ends = o + 14, starts = ends + uint64_t{segs} * 2 + 2, deltas = starts + uint64_t{segs} * 2,
                     ranges = deltas + uint64_t{segs} * 2;
      // Segments are sorted by their end code: the first end at or above cp.
      uint32_t lo = 0, hi = segs;
      while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (r.u16(ends + mid * 2) < cp) lo = mid + 1; else hi = mid;
      }
      if (lo >= segs) return 0;
      const uint16_t start = r.u16(starts + lo * 2);
      if (cp < start) return 0;
      const uint16_t delta = r.u16(deltas + lo * 2);
      const uint64_t range_at = ranges + lo * 2;
      const uint16_t range = r.u16(range_at);
      if (range == 0) return static_cast<uint16_t>(cp + delta);
      const uint64_t at = range_at + range + uint64_t{cp - start} * 2;
      const uint16_t g = r.u16(at);
      return g == 0 ? 0 : static_cast<uint16_t>(g + delta);
    }
    case 12: {
      const uint32_t groups = r.u32(o + 12);
      uint64_t lo = 0, hi = groups;
      while (lo < hi) {
        const uint64_t mid = (lo + hi) / 2;
        const uint64_t g = o + 16 + mid * 12;
        if (!r.ok(g, 12)) return 0;
        if (r.u32(g + 4) < cp) lo = mid + 1;
        else if (r.u32(g) > cp) hi = mid;
        else return static_cast<uint16_t>(r.u32(g + 8) + (cp - r.u32(g)));
      }
      return 0;
    }
  }
  return 0;
}

uint16_t TtfMetrics::glyph_of(uint32_t cp) const {
  for (const auto& t : subtables_) {
    if (const uint16_t g = lookup(t, cp)) return g;
  }
  return 0;
}

std::optional<uint16_t> TtfMetrics::advance_of(uint16_t glyph) const {
  const uint32_t usable = std::min<uint32_t>(hmetrics_, hmtx_len_ / 4);
  if (usable == 0) return std::nullopt;
  const uint32_t i = glyph < usable ? glyph : usable - 1;
  return Reader{file_}.u16(uint64_t{hmtx_} + uint64_t{i} * 4);
}

}  // namespace vantora::studio
