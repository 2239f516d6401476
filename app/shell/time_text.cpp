/*
 * Converts between UTC instants and RFC 3339 text with integer arithmetic alone. Writing floors
 * the seconds into a day number and a second of the day, then turns the day number into a date;
 * reading checks the text field by field and goes back through days_from_civil. The two calendar
 * functions are inverses and share one day offset, so a change to one needs the matching change in
 * the other.
 */
#include "app/shell/time_text.h"

#include <fmt/format.h>

namespace vantora {
namespace {

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's algorithm).
Civil civil_from_days(int64_t z) {
  // Years are counted from 1 March, so a leap day falls last and needs no special case, and are
  // split into 400-year eras of 146097 days. Day 20513 becomes 739981, which is day 9496 of era 5;
  // that gives year 26 of the era and day 0 of the year, so 2026-03-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2 ? 1 : 0), m, d};
}

// Rounds towards negative infinity where C++ division truncates towards zero: floor_div(-1, 86400)
// is -1, not 0. Instants before 1970 need this to keep a non-negative remainder.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

std::string year_text(int64_t y) {
  if (y >= 0 && y <= 9999) return fmt::format("{:04}", y);
  // The width counts the sign, so year -1 gives "-0001" and 10000 gives "+10000".
  return fmt::format("{:+05}", y);
}

bool digits(std::string_view t, size_t at, size_t n, int64_t& out) {
  if (at + n > t.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    out = out * 10 + (t[i] - '0');
  }
  return true;
}

bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, int64_t m) {
  static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : DAYS[m - 1];
}

}  // namespace

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February belong to the previous March-based year: 1970-01-01 is handled as day 306
  // of 1969, and the final offset brings it to 0.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::optional<int64_t> parse_rfc3339_ms(std::string_view t) {
  int64_t year, month, day, hour, minute, second;
  if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
      !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2, hour) ||
      t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second))
    return std::nullopt;
  // The month test must stay ahead of days_in_month, which indexes its table with m - 1.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60)
    return std::nullopt;
  size_t at = 19;
  int64_t millis = 0;
  if (at < t.size() && t[at] == '.') {
    size_t n = 0;
    // Digits past the third are consumed but not added, and missing ones are filled with zeros
    // below: ".25" gives 250 and ".120005001" gives 120.
    for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at, ++n)
      if (n < 3) millis = millis * 10 + (t[at] - '0');
    if (n == 0) return std::nullopt;
    for (; n < 3; ++n) millis *= 10;
  }
  if (at >= t.size()) return std::nullopt;
  int64_t offset_min = 0;
  if (t[at] == 'Z' || t[at] == 'z') {
    ++at;
  } else if (t[at] == '+' || t[at] == '-') {
    int64_t oh, om;
    if (!digits(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' || !digits(t, at + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    // The offset says how far local time runs ahead of UTC, so it is subtracted below:
    // 20:04:09+02:00 is 18:04:09 UTC.
    offset_min = (t[at] == '-' ? -1 : 1) * (oh * 60 + om);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  // A leap second reads as the second after it.
  const int64_t secs = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                       hour * 3600 + minute * 60 + second - offset_min * 60;
  // The fraction counts forward before 1970 too: 1969-12-31T23:59:59.999Z is second -1 plus 999
  // ms, so -1 ms.
  return secs * 1000 + millis;
}

int64_t unix_days_from_ms(int64_t ms) { return floor_div(ms, 86'400'000); }

std::string date_text_from_days(int64_t days) {
  Civil c = civil_from_days(days);
  return fmt::format("{}-{:02}-{:02}", year_text(c.year), c.month, c.day);
}

std::string format_rfc3339_opts(UtcTime t, SecondsFormat precision, bool use_z) {
  int64_t days = floor_div(t.seconds, 86400);
  int64_t secs_of_day = t.seconds - days * 86400;
  std::string out = date_text_from_days(days);
  out += fmt::format("T{:02}:{:02}:{:02}", secs_of_day / 3600, (secs_of_day / 60) % 60, secs_of_day % 60);
  uint32_t ns = t.nanos % 1'000'000'000;
  switch (precision) {
    case SecondsFormat::Secs: break;
    case SecondsFormat::Millis: out += fmt::format(".{:03}", ns / 1'000'000); break;
    case SecondsFormat::Micros: out += fmt::format(".{:06}", ns / 1'000); break;
    case SecondsFormat::Nanos: out += fmt::format(".{:09}", ns); break;
    case SecondsFormat::AutoSi:
      if (ns == 0) {
      } else if (ns % 1'000'000 == 0) {
        out += fmt::format(".{:03}", ns / 1'000'000);
      } else if (ns % 1'000 == 0) {
        out += fmt::format(".{:06}", ns / 1'000);
      } else {
        out += fmt::format(".{:09}", ns);
      }
      break;
  }
  out += use_z ? "Z" : "+00:00";
  return out;
}

std::string format_rfc3339(UtcTime t) { return format_rfc3339_opts(t, SecondsFormat::AutoSi, false); }

UtcTime utc_from_unix_ns(int64_t ns) {
  int64_t secs = floor_div(ns, 1'000'000'000);
  return {secs, static_cast<uint32_t>(ns - secs * 1'000'000'000)};
}

}  // namespace vantora
