/*
 * Turns Unix milliseconds into English date text. Both formatters break the instant down through
 * local_tm and take day and month names from fixed tables.
 */
#include "app/history/local_time.h"

#include <fmt/format.h>

#include <ctime>

namespace vantora::history {

namespace {

// Indexed by tm_wday, where Sunday is 0; MONTHS is indexed by tm_mon, where January is 0.
constexpr const char* WEEKDAYS[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm local_tm(int64_t unix_ms) {
  // Floor, so an instant before 1970 lands in its own second.
  const time_t secs = static_cast<time_t>(unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000);
  // localtime_r need not reread TZ, so a changed zone takes a tzset() call first.
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// Hours 0 and 12 both read as 12, and 13 reads as 1.
int hour12(const std::tm& tm) { return tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12; }
const char* meridiem(const std::tm& tm) { return tm.tm_hour < 12 ? "AM" : "PM"; }

}  // namespace

std::string session_title_at(int64_t unix_ms) {
  const std::tm tm = local_tm(unix_ms);
  return fmt::format("{}, {} {}, {} at {:02}:{:02} {}", WEEKDAYS[tm.tm_wday], MONTHS[tm.tm_mon], tm.tm_mday,
                     tm.tm_year + 1900, hour12(tm), tm.tm_min, meridiem(tm));
}

std::string export_date_at(int64_t unix_ms) {
  const std::tm tm = local_tm(unix_ms);
  return fmt::format("{} {}, {}, {}:{:02} {}", MONTHS[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900, hour12(tm),
                     tm.tm_min, meridiem(tm));
}

}  // namespace vantora::history
