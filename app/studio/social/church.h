#pragma once
// The church's identity for every studio export and the files they leave:
// long dates in English, the church card sent to the export server, the
// branding the offline renderers draw from, and the "exports" folder.
// The profile is read afresh from settings.json at every call; a settings
// file that cannot be read gives empty values, never an error.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/json.h"
#include "app/shell/error.h"

namespace vantora::state {
class AppState;
}

namespace vantora::studio {

// "Sunday, March 9, 2025" for a civil date (weekday 0 = Monday).
std::string long_date(int64_t year, unsigned month, unsigned day, unsigned weekday_from_monday);
// Today in the system's time zone.
std::string today_long_date();
// The local date of an RFC 3339 date and time; nothing unless it parses whole.
std::optional<std::string> long_date_from_timestamp(std::string_view timestamp);

struct ChurchBranding {
  std::string church_name;
  std::string church_abbreviation;
  std::string pastor_name;
  std::string website;
  std::string social_facebook;
  std::string social_instagram;
  std::string social_youtube;
  std::string church_logo;  // a file path
  std::string logo_bytes;   // filled by the document exports from a logo the UI sends
  std::string date_text;
  bool operator==(const ChurchBranding&) const = default;
};

// "image/png", "image/webp", "image/svg+xml", else "image/jpeg", from the
// extension of the file name (full Unicode lower-casing).
std::string_view logo_media_type(const std::filesystem::path& file);
// The logo file as a data URL, or nothing: only a regular file with a picture
// extension whose first bytes match it, of at most LOGO_MAX_BYTES, is read,
// so a pipe, a device or a stray text file never hangs or bloats a request.
inline constexpr uint64_t LOGO_MAX_BYTES = 10ull * 1024 * 1024;
std::optional<std::string> logo_data_url(const std::filesystem::path& file);
// The same guarded read, answering the file's bytes.
std::optional<std::string> read_logo_file(const std::filesystem::path& file);

// {"abbreviation", "churchName", "email", "facebook", "instagram", "logo",
// "pastor", "phone", "tagline", "website", "youtube"}, each only when set.
records::Json church_card_json(state::AppState& state, const std::optional<std::string>& logo);
ChurchBranding load_church_branding(state::AppState& state, std::string_view date_text);
std::string church_name_or_empty(state::AppState& state);

// Writes `bytes` as "<app data>/exports/<file_name>" and answers the path.
// The name must be one plain file name (no "/", NUL, "." or ".."):
// "invalid input: bad export file name" otherwise. An existing file is
// replaced only once the new one is complete.
Result<std::string> write_export_file(state::AppState& state, std::string_view file_name, std::string_view bytes);

// Writes a file whole: a temporary file beside it, flushed, then renamed over
// the target, so a failed write never leaves half a picture behind.
Result<void> write_file_replacing(const std::filesystem::path& target, std::string_view bytes);

// A path as UTF-8 text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// Letters and digits (in the Unicode sense) and "_" stay; every other
// character becomes "-". Nothing is trimmed or merged.
std::string export_file_stem(std::string_view text);

}  // namespace vantora::studio
