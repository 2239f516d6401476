/*
 * Checks the time formatter and parser against fixed texts and against each other. One instant is
 * written in several precisions, calendar limits are written on their own, and the parser gets
 * both valid and malformed texts. A final round trip feeds formatted instants back into the
 * parser, so the two sides cannot drift apart unnoticed.
 */
#include "app/shell/time_text.h"

#include <gtest/gtest.h>

namespace vantora {
namespace {

// 2024-05-01T18:04:09Z
constexpr int64_t kBase = 1714586649;

TEST(TimeText, TheThreeFormsOfOneInstant) {
  struct Case {
    uint32_t nanos;
    const char* automatic;
    const char* seconds_z;
    const char* millis_z;
  };
  // The automatic form takes the shortest of 0, 3, 6 or 9 digits that loses nothing. The fixed
  // forms cut and never round, so 999'999'999 ns stays at second 09 and ".999".
  const Case cases[] = {
      {0, "2024-05-01T18:04:09+00:00", "2024-05-01T18:04:09Z", "2024-05-01T18:04:09.000Z"},
      {120'000'000, "2024-05-01T18:04:09.120+00:00", "2024-05-01T18:04:09Z", "2024-05-01T18:04:09.120Z"},
      {120'005'000, "2024-05-01T18:04:09.120005+00:00", "2024-05-01T18:04:09Z", "2024-05-01T18:04:09.120Z"},
      {120'005'001, "2024-05-01T18:04:09.120005001+00:00", "2024-05-01T18:04:09Z", "2024-05-01T18:04:09.120Z"},
      {999'999'999, "2024-05-01T18:04:09.999999999+00:00", "2024-05-01T18:04:09Z", "2024-05-01T18:04:09.999Z"},
  };
  for (const auto& c : cases) {
    UtcTime t{kBase, c.nanos};
    EXPECT_EQ(format_rfc3339(t), c.automatic);
    EXPECT_EQ(format_rfc3339_opts(t, SecondsFormat::Secs, true), c.seconds_z);
    EXPECT_EQ(format_rfc3339_opts(t, SecondsFormat::Millis, true), c.millis_z);
  }
}

TEST(TimeText, CalendarEdges) {
  EXPECT_EQ(format_rfc3339({0, 0}), "1970-01-01T00:00:00+00:00");
  // 2000 is divisible by 100 yet a leap year, because it is also divisible by 400.
  EXPECT_EQ(format_rfc3339({951782400, 0}), "2000-02-29T00:00:00+00:00");
  EXPECT_EQ(format_rfc3339({-1, 0}), "1969-12-31T23:59:59+00:00");
  // The last second whose year still fits in four digits without a sign.
  EXPECT_EQ(format_rfc3339_opts({253402300799, 0}, SecondsFormat::Micros, false), "9999-12-31T23:59:59.000000+00:00");
  EXPECT_EQ(format_rfc3339(utc_from_unix_ns(-1)), "1969-12-31T23:59:59.999999999+00:00");
  EXPECT_EQ(date_text_from_days(20513), "2026-03-01");
}

TEST(TimeText, ReadsWhatItWritesAndRefusesTheRest) {
  const int64_t base_ms = kBase * 1000;
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  // Offsets on both sides of UTC must lead to the same instant. The refused texts cover a 29
  // February in a common year, a missing zone, a point without digits, fields out of range and a
  // trailing space.
  const Case cases[] = {
      {"2024-05-01T18:04:09+00:00", base_ms},
      {"2024-05-01T18:04:09.120005001+00:00", base_ms + 120},
      {"2024-05-01t18:04:09.5Z", base_ms + 500},
      {"2024-05-01 20:04:09+02:00", base_ms},
      {"2024-05-01T13:04:09-05:00", base_ms},
      {"1969-12-31T23:59:59.999+00:00", -1},
      {"2000-02-29T00:00:00Z", 951782400000},
      {"2001-02-29T00:00:00Z", std::nullopt},
      {"2024-05-01T18:04:09", std::nullopt},
      {"2024-05-01T18:04:09.+00:00", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-05-01T18:04:09+00:00 ", std::nullopt},
      {"Sunday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
  // The last value is one millisecond before 1969-12-31, so both the day and the second must be
  // floored to give 1969-12-30T23:59:59.999.
  for (int64_t ms : {int64_t{0}, base_ms, base_ms + 7, int64_t{-86'400'001}})
    EXPECT_EQ(parse_rfc3339_ms(format_rfc3339(utc_from_unix_ns(ms * 1'000'000))), ms);
}

}  // namespace
}  // namespace vantora
