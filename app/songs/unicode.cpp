/*
 * Tests characters and lower-cases text through ICU; build_song_match_query relies on
 * is_alphanumeric to tell words from separators.
 */
#include "app/songs/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "app/shell/text.h"

namespace vantora::songs {

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_alphanumeric(char32_t c) {
  if (is_alphabetic(c)) return true;
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string unicode_lower(std::string_view text) {
  std::string valid = utf8_lossy(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(valid);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace vantora::songs
