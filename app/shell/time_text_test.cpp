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
  EXPECT_EQ(format_rfc3339({951782400, 0}), "2000-02-29T00:00:00+00:00");
  EXPECT_EQ(format_rfc3339({-1, 0}), "1969-12-31T23:59:59+00:00");
  EXPECT_EQ(format_rfc3339_opts({253402300799, 0}, SecondsFormat::Micros, false), "9999-12-31T23:59:59.000000+00:00");
  EXPECT_EQ(format_rfc3339(utc_from_unix_ns(-1)), "1969-12-31T23:59:59.999999999+00:00");
  EXPECT_EQ(date_text_from_days(20513), "2026-03-01");
}

}  // namespace
}  // namespace vantora
