/*
 * Serves the embedded fonts as views straight over program memory, so nothing is copied and no
 * caller has to free anything. Each role is mapped by a switch to a pair of symbols, or to its
 * name.
 */
#include "app/studio/text/fonts.h"

extern "C" {
// Each pair marks the first byte of a face and the place just past its last. They are declared as
// arrays because the symbol's address is the data; a pointer would read the font's first bytes as
// an address.
extern const char vantora_font_sans[], vantora_font_sans_end[];
extern const char vantora_font_sans_strong[], vantora_font_sans_strong_end[];
extern const char vantora_font_serif[], vantora_font_serif_end[];
extern const char vantora_font_display[], vantora_font_display_end[];
extern const char vantora_font_serif_italic[], vantora_font_serif_italic_end[];
extern const char vantora_font_fallback[], vantora_font_fallback_end[];
}

namespace vantora::studio {

namespace {
std::string_view span(const char* begin, const char* end) {
  return {begin, static_cast<size_t>(end - begin)};
}
}  // namespace

std::string_view font_file(FontRole role) {
  switch (role) {
    case FontRole::Sans: return span(vantora_font_sans, vantora_font_sans_end);
    case FontRole::SansStrong: return span(vantora_font_sans_strong, vantora_font_sans_strong_end);
    case FontRole::Serif: return span(vantora_font_serif, vantora_font_serif_end);
    case FontRole::Display: return span(vantora_font_display, vantora_font_display_end);
    case FontRole::SerifItalic: return span(vantora_font_serif_italic, vantora_font_serif_italic_end);
  }
  // Reached only by a value outside the five roles.
  return {};
}

std::string_view fallback_font_file() { return span(vantora_font_fallback, vantora_font_fallback_end); }

std::string_view font_role_name(FontRole role) {
  switch (role) {
    case FontRole::Sans: return "sans";
    case FontRole::SansStrong: return "sans_strong";
    case FontRole::Serif: return "serif";
    case FontRole::Display: return "display";
    case FontRole::SerifItalic: return "serif_italic";
  }
  return "";
}

}  // namespace vantora::studio
