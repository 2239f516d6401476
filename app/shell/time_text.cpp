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

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

std::string year_text(int64_t y) {
  if (y >= 0 && y <= 9999) return fmt::format("{:04}", y);
  return fmt::format("{:+05}", y);
}

}  // namespace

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
