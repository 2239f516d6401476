/*
 * Turns the church profile from the settings file into export data, formats English dates, checks
 * logo files and writes finished exports to disk. church_card_json and load_church_branding both
 * start from read_profile. A logo path goes through read_logo_file, which tests extension, file
 * kind, size and leading bytes before logo_data_url encodes the content. write_export_file checks
 * the name, makes the folder and hands the bytes to write_file_replacing.
 */
#include "app/studio/social/church.h"

#include <fcntl.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fmt/format.h>

#include "app/api/onboarding.h"
#include "app/base/base64.h"
#include "app/base/file.h"
#include "app/base/whole_file.h"
#include "app/shell/text.h"
#include "app/studio/text/text.h"
#include "app/settings/store.h"
#include "app/shell/time_text.h"
#include "app/state/app_state.h"

namespace vantora::studio {

namespace fs = std::filesystem;

namespace {

// Fixed English names instead of strftime, whose names follow the process's LC_TIME locale. Index
// 0 is Monday.
constexpr std::array<const char*, 7> WEEKDAYS = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                 "Friday", "Saturday", "Sunday"};
constexpr std::array<const char*, 12> MONTHS = {"January", "February", "March",     "April",   "May",      "June",
                                                "July",    "August",   "September", "October", "November", "December"};

// Shifts the C weekday so that Monday is 0: Sunday goes from 0 to 6, Monday from 1 to 0. Gives
// nothing when localtime_r cannot represent the time.
std::optional<std::string> local_long_date(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  // tm_wday counts from Sunday.
  return long_date(int64_t{tm.tm_year} + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                   static_cast<unsigned>((tm.tm_wday + 6) % 7));
}

// A missing settings path and a failed load both become nothing, so callers can't tell them apart
// and leave their fields empty.
std::optional<settings::ChurchProfile> read_profile(state::AppState& state) {
  auto path = state::settings_path(state);
  if (!path) return std::nullopt;
  auto loaded = settings::load_settings(*path);
  if (!loaded) return std::nullopt;
  return loaded->church_profile;
}

// Takes what follows the last dot, so "a.b.PNG" gives "png". No dot, or an extension that isn't
// valid UTF-8, gives an empty string, which read_logo_file turns away.
std::string extension_lower(const fs::path& file) {
  const std::string name = file.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  const std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return "";
  return to_lower_unicode(ext);
}

bool magic_matches(std::string_view ext, std::string_view head) {
  if (ext == "png") return head.starts_with("\x89PNG\r\n\x1a\n");
  if (ext == "jpg" || ext == "jpeg") return head.starts_with("\xFF\xD8\xFF");
  if (ext == "gif") return head.starts_with("GIF87a") || head.starts_with("GIF89a");
  // The size test has to come before substr(8, 4), which needs 12 bytes for a full match. Bytes 4
  // to 7 hold the RIFF length and aren't compared.
  if (ext == "webp") return head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP";
  if (ext == "svg") {
    // Text that opens an svg element early on (after a prolog or comments).
    return head.find("<svg") != std::string_view::npos;
  }
  return false;
}

}  // namespace

std::string long_date(int64_t year, unsigned month, unsigned day, unsigned weekday_from_monday) {
  // The remainders keep both indexes inside their arrays for any input: month 3 gives 14 % 12 = 2,
  // which is March.
  return fmt::format("{}, {} {}, {}", WEEKDAYS[weekday_from_monday % 7], MONTHS[(month + 11) % 12], day, year);
}

std::string today_long_date() {
  return local_long_date(static_cast<int64_t>(std::time(nullptr))).value_or("");
}

// Times before 1970 round down, not towards zero: -1500 ms gives -(2499 / 1000) = -2 s, where
// plain division would give -1.
std::optional<std::string> long_date_from_timestamp(std::string_view timestamp) {
  const auto ms = parse_rfc3339_ms(timestamp);
  if (!ms) return std::nullopt;
  // Floor to whole seconds, also before 1970.
  const int64_t secs = *ms >= 0 ? *ms / 1000 : -((-*ms + 999) / 1000);
  return local_long_date(secs);
}

std::string_view logo_media_type(const fs::path& file) {
  const std::string ext = extension_lower(file);
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  return "image/jpeg";
}

std::optional<std::string> read_logo_file(const fs::path& file) {
  const std::string ext = extension_lower(file);
  if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "gif" && ext != "webp" && ext != "svg") {
    return std::nullopt;
  }
  auto opened = base::RegularFile::open(file);
  if (!opened) return std::nullopt;
  auto bytes = opened->read_all(LOGO_MAX_BYTES);
  // Only the first 1024 bytes are looked at, so an svg whose "<svg" starts later is refused.
  if (!bytes || !magic_matches(ext, std::string_view(*bytes).substr(0, 1024))) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> logo_data_url(const fs::path& file) {
  auto bytes = read_logo_file(file);
  if (!bytes) return std::nullopt;
  return "data:" + std::string(logo_media_type(file)) + ";base64," + base::base64_encode(*bytes);
}

records::Json church_card_json(state::AppState& state, const std::optional<std::string>& logo) {
  records::Json card = records::Json::object();
  const auto profile = read_profile(state);
  if (profile) {
    api::insert_opt_string_field(card, "churchName", profile->church_name);
    api::insert_opt_string_field(card, "abbreviation", profile->church_abbreviation);
    api::insert_opt_string_field(card, "pastor", profile->pastor_name);
    api::insert_opt_string_field(card, "tagline", profile->tagline);
    api::insert_opt_string_field(card, "website", profile->website);
    api::insert_opt_string_field(card, "phone", profile->phone);
    api::insert_opt_string_field(card, "email", profile->church_email);
    api::insert_opt_string_field(card, "instagram", profile->social_instagram);
    api::insert_opt_string_field(card, "facebook", profile->social_facebook);
    api::insert_opt_string_field(card, "youtube", profile->social_youtube);
  }
  // A passed logo is used as given, without the file checks. An empty one counts as absent and the
  // profile's logo path is tried; if that file is refused, the card has no logo member.
  if (logo && !logo->empty()) {
    card["logo"] = *logo;
  } else if (profile && !profile->church_logo.empty()) {
    if (auto url = logo_data_url(profile->church_logo)) card["logo"] = std::move(*url);
  }
  return card;
}

ChurchBranding load_church_branding(state::AppState& state, std::string_view date_text) {
  ChurchBranding b;
  if (const auto p = read_profile(state)) {
    b.church_name = p->church_name;
    b.church_abbreviation = p->church_abbreviation;
    b.pastor_name = p->pastor_name;
    b.website = p->website;
    b.social_facebook = p->social_facebook;
    b.social_instagram = p->social_instagram;
    b.social_youtube = p->social_youtube;
    b.church_logo = p->church_logo;
  }
  b.date_text = date_text;
  return b;
}

std::string church_name_or_empty(state::AppState& state) {
  const auto p = read_profile(state);
  return p ? p->church_name : std::string();
}

Result<void> write_file_replacing(const fs::path& target, std::string_view bytes) {
  if (auto written = base::write_whole_file(target, bytes); !written) return fail(AppError::io(written.error().message));
  return {};
}

Result<std::string> write_export_file(state::AppState& state, std::string_view file_name, std::string_view bytes) {
  std::optional<fs::path> data;
  // The folder is copied so that the lock is released before any file work. An unresolved folder
  // and a failed lock both lead to the configuration error below.
  if (auto g = state.data_dir.lock()) data = **g;
  if (!data) return fail(AppError::configuration(state::APP_DATA_DIR_NOT_RESOLVED));
  // The view of forbidden characters gets an explicit length of 2, because one built from the
  // literal alone would end at the NUL and miss it.
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return fail(AppError::invalid_input("bad export file name"));
  }
  const fs::path folder = *data / "exports";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::io(ec.message()));
  const fs::path target = folder / fs::path(std::string(file_name));
  TRY(write_file_replacing(target, bytes));
  return path_text(target);
}

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

// Each replaced character becomes a single "-", so the result never has more bytes than the input
// and the reserve is enough. Kept characters are copied as their original bytes. Letter numbers
// such as "Ⅷ" and other numbers such as "½" count as numeric and stay.
std::string export_file_stem(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t here = at;
    const uint32_t cp = utf8_next(text, at);
    const auto c = static_cast<UChar32>(cp);
    const int8_t type = u_charType(c);
    const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    const bool keep = cp != 0xFFFD && (cp == '_' || u_isUAlphabetic(c) || numeric);
    if (keep) out.append(text.substr(here, at - here));
    else out += '-';
  }
  return out;
}

}  // namespace vantora::studio
