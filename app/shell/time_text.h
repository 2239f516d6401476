#pragma once
// Time stamps as RFC 3339 texts in UTC, in the three forms the stores use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantora {

struct UtcTime {
  int64_t seconds = 0;      // since the Unix epoch
  uint32_t nanos = 0;       // 0 ..= 999'999'999
};

enum class SecondsFormat { Secs, Millis, Micros, Nanos, AutoSi };

// Automatic fraction (none, 3, 6 or 9 digits) and the zone "+00:00".
std::string format_rfc3339(UtcTime t);

// Fixed or automatic precision; the zone as "Z" or "+00:00". Fixed forms drop
// what lies below their precision.
std::string format_rfc3339_opts(UtcTime t, SecondsFormat precision, bool use_z);

// Splits Unix nanoseconds (negative before the epoch) into an UtcTime.
UtcTime utc_from_unix_ns(int64_t ns);

// Whole days since 1970-01-01 of Unix milliseconds (floor, also before 1970).
int64_t unix_days_from_ms(int64_t ms);

// Calendar date of a day count since 1970-01-01 as "YYYY-MM-DD".
std::string date_text_from_days(int64_t days);

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..=12).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

// Reads an RFC 3339 date and time ("2025-03-09T14:04:05.25+00:00"; "T", "t"
// or a space between date and time; "Z", "z" or a numeric offset) as Unix
// milliseconds, the fraction cut below the millisecond. Nothing for any
// other text, a field out of its range included.
std::optional<int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace vantora
