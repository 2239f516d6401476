#pragma once
// The offline card templates: the post card and the verse card, 1080 × 1080,
// written as SVG markup of our own fixed form and handed to the rasteriser.
// Every number is computed in single precision in the order written here and
// printed as the shortest text that reads back to the same float, so the
// markup is the same on every machine.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/error.h"
#include "app/studio/text/text.h"

namespace vantora::studio {

struct GradientStop {
  float offset;
  std::string_view colour;  // #rrggbb
};

struct CardTheme {
  std::string_view name;
  std::vector<GradientStop> stops;
  std::string_view accent;  // label pill, accent bar, "Powered by"
  std::string_view light;   // the verse card's reference
  std::string_view glow1;
  float glow1_opacity;
  std::string_view glow2;
  float glow2_opacity;
};

// Row index mod 4 of the four themes (Midnight Indigo, Sunset Ember, Deep
// Emerald, Amethyst Velvet).
const CardTheme& card_theme(uint64_t index);
const std::array<std::string_view, 4>& card_theme_names();

inline constexpr std::string_view FAMILY_SANS = "Inter, Arial, sans-serif";
inline constexpr std::string_view FAMILY_STRONG = "'Inter SemiBold', Inter, sans-serif";
inline constexpr std::string_view FAMILY_DISPLAY = "'Playfair Display', Georgia, serif";
inline constexpr std::string_view FAMILY_SERIF = "Lora, Georgia, serif";

// Shortest round-trip text of a float, no exponent, no ".0".
std::string svg_number(float v);
// clean_text_lines, then & < > " ' as entities.
std::string xml_escape(std::string_view text);
// Greedy wrap to `width` bytes (long words stand alone, uncut), at most
// `lines` lines, the last kept one ending in "…" when more were cut.
std::vector<std::string> wrap_card_text(std::string_view text, size_t width, size_t lines);
// <defs><linearGradient id="bg" ...>…</linearGradient></defs>
std::string gradient_defs(const std::vector<GradientStop>& stops);

std::string post_card_markup(std::string_view title, std::string_view content, std::string_view footer,
                             uint64_t theme);
std::string verse_card_markup(std::string_view text, std::string_view reference, std::string_view translation,
                              std::string_view header, std::string_view footer, uint64_t theme);

// The PNGs of the two cards (the rasteriser's errors only).
Result<std::string> post_card_svg(std::string_view title, std::string_view content, std::string_view footer,
                                  uint64_t theme);
Result<std::string> verse_card_svg(std::string_view text, std::string_view reference, std::string_view translation,
                                   std::string_view header, std::string_view footer, uint64_t theme);

}  // namespace vantora::studio
