#pragma once
// The five faces compiled into the program for the studio's cards, pages and
// PDFs, and the face behind them. Nothing is read from disk and no system
// font is consulted.
#include <array>
#include <string_view>

namespace vantora::studio {

enum class FontRole { Sans, SansStrong, Serif, Display, SerifItalic };

inline constexpr std::array<FontRole, 5> ALL_FONT_ROLES = {FontRole::Sans, FontRole::SansStrong, FontRole::Serif,
                                                          FontRole::Display, FontRole::SerifItalic};

// The TrueType file of a role (Inter Regular, Inter SemiBold, Lora Regular,
// Playfair Display Bold, Lora Italic), valid for the whole run.
std::string_view font_file(FontRole role);
// DejaVu Sans: drawn for the characters a role's face does not have (other
// scripts, rarer signs), so no character of the user's text is lost.
std::string_view fallback_font_file();
// "sans", "sans_strong", "serif", "display", "serif_italic".
std::string_view font_role_name(FontRole role);

}  // namespace vantora::studio
