/*
 * Compares whole formatted lines, byte for byte, with expected text for ordinary, overlong, broken
 * and out-of-range input. One table covers the cases that start from valid UTF-8, and a separate
 * case covers an invalid byte.
 */
#include "app/logs/line_format.h"

#include <gtest/gtest.h>

namespace vantora::logs {
namespace {

// 2025-03-09T17:04:05.120Z
constexpr int64_t kTs = 1'741'539'845'120;

TEST(LogLineFormat, WritesTimeLevelTargetAndMessageOnOneLine) {
  struct Case {
    const char* name;
    DiagLine line;
    std::string expected;
  };
  const std::string long2000(2000, 'a');
  // This is 2002 bytes but 2001 characters, so a cut that counted bytes could leave half of the
  // last character behind.
  const std::string accents2001 = std::string(2000, 'x') + "\xC3\xA9";  // 2001 characters, the last one é
  // In the case with a break at the cut, the first line feed is character 2000 and stays as a
  // space, while the second falls to the ellipsis. The last time lies beyond the year 9999, so the
  // bare number is printed.
  const Case cases[] = {
      {"plain", {kTs, "broadcast", "Recording started", "info"},
       "2025-03-09T17:04:05.120Z [INFO] [broadcast] Recording started\n"},
      {"level upper-cased, target kept", {kTs, "ndi-Output", "x", "warn"},
       "2025-03-09T17:04:05.120Z [WARN] [ndi-Output] x\n"},
      {"full case mapping", {kTs, "perf", "x", "stra\xC3\x9F" "e"}, "2025-03-09T17:04:05.120Z [STRASSE] [perf] x\n"},
      {"breaks become spaces", {kTs, "stt", "one\ntwo\r\nthree\r", "error"},
       "2025-03-09T17:04:05.120Z [ERROR] [stt] one two  three \n"},
      {"no break in level or target", {kTs, "a\nb", "m", "in\r\nfo"}, "2025-03-09T17:04:05.120Z [IN  FO] [a b] m\n"},
      {"exactly 2000 characters whole", {kTs, "perf", long2000, "info"},
       "2025-03-09T17:04:05.120Z [INFO] [perf] " + long2000 + "\n"},
      {"2001 characters cut by characters", {kTs, "perf", accents2001, "info"},
       "2025-03-09T17:04:05.120Z [INFO] [perf] " + std::string(2000, 'x') + "\xE2\x80\xA6\n"},
      {"break after the cut is not counted", {kTs, "perf", std::string(1999, 'y') + "\n\n", "info"},
       "2025-03-09T17:04:05.120Z [INFO] [perf] " + std::string(1999, 'y') + " \xE2\x80\xA6\n"},
      {"epoch", {0, "vcam", "", ""}, "1970-01-01T00:00:00.000Z [] [vcam] \n"},
      {"beyond the calendar", {400'000'000'000'000, "vcam", "m", "info"}, "400000000000000 [INFO] [vcam] m\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_line(c.line), c.expected) << c.name;
}

TEST(LogLineFormat, InvalidBytesInTheMessageAreReplaced) {
  // The byte 0xFF never occurs in UTF-8 and comes out as U+FFFD, which is EF BF BD.
  const std::string line = format_log_line({kTs, "perf", "bad \xFF byte", "info"});
  EXPECT_EQ(line, "2025-03-09T17:04:05.120Z [INFO] [perf] bad \xEF\xBF\xBD byte\n");
}

}  // namespace
}  // namespace vantora::logs
