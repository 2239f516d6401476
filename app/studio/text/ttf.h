#pragma once
// A small reader of the TrueType tables that text widths need: the Unicode
// character maps, the horizontal metrics and the units per em. It reads the
// file in place (the caller keeps the bytes alive) and never reads past its
// end, whatever the file says.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vantora::studio {

class TtfMetrics {
 public:
  // Nothing when the table directory, "head" or "hhea" cannot be read.
  static std::optional<TtfMetrics> parse(std::string_view file);

  uint16_t units_per_em() const { return units_per_em_; }
  bool has_cmap() const { return !subtables_.empty(); }
  // The glyph of a code point in the first Unicode subtable that maps it;
  // 0 when none does.
  uint16_t glyph_of(uint32_t cp) const;
  // The horizontal advance in font units (a glyph beyond the metrics takes
  // the last one); nothing when the font has no metrics.
  std::optional<uint16_t> advance_of(uint16_t glyph) const;

 private:
  struct Subtable {
    uint32_t offset;  // from the start of the file
    uint16_t format;
  };
  uint16_t lookup(const Subtable& t, uint32_t cp) const;

  std::string_view file_;
  uint16_t units_per_em_ = 0;
  std::vector<Subtable> subtables_;
  uint32_t hmtx_ = 0;
  uint32_t hmtx_len_ = 0;
  uint16_t hmetrics_ = 0;
};

}  // namespace vantora::studio
