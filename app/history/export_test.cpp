// The four export formats of one stored session, against golden files, and
// the SubRip text read back by ffprobe.
#include "app/history/export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/history/test_fixture.h"
#include "app/shell/test_process.h"

namespace vantora::history {
namespace {

using testing::HistoryTest;

// A missing file reads as an empty string, so the comparison with a non-empty export fails and no
// stream error is raised here.
std::string golden(const std::string& name) {
  std::ifstream f(std::string(VANTORA_TESTDATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class Export : public HistoryTest {
 protected:
  // The base SetUp runs first because the inserts below need the database that h() returns.
  void SetUp() override {
    HistoryTest::SetUp();
    // s1 carries the characters that HTML must escape, a fractional timestamp and a duration of
    // 3725000 ms, which is 1:02:05. The other two sessions have no segments and hold the missing
    // values: short has no title and running has neither a duration nor a date that parses.
    ASSERT_TRUE(h().conn.execute_batch(R"sql(
      INSERT INTO sessions (id, title, started_at, ended_at, duration_ms, stt_mode) VALUES
        ('s1', 'Sunday <b> & "Friends'' day', '2025-03-09T09:04:00+00:00', '2025-03-09T10:06:05+00:00', 3725000, 'enhanced'),
        ('short', NULL, '2025-03-09T14:30:00.5+00:00', NULL, 75000, NULL),
        ('running', 'Evening', 'last Sunday', NULL, NULL, NULL);
      INSERT INTO segments (session_id, text, timestamp) VALUES
        ('s1', 'Welcome & good morning', 0),
        ('s1', 'Turn with me to <John 3>', 62500.75),
        ('s1', 'Let''s pray "together"', 3725000);
      INSERT INTO session_scriptures (session_id, book, chapter, verse_start, verse_end, translation, detected_at, was_displayed) VALUES
        ('s1', 'John', 3, 16, 18, 'KJV', 750000, 1),
        ('s1', 'John', 3, 16, NULL, 'KJV', 750400, 0);
    )sql"));
  }
  // A failed export is recorded as a test failure and yields an empty string, so the calling test
  // carries on to its other checks.
  std::string exported(const std::string& id, const std::string& format) {
    auto r = export_session(h(), id, format);
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or("");
  }
};

// VANTORA_UPDATE_GOLDEN=1 writes the files afresh (read them before committing).
TEST_F(Export, EachFormatMatchesItsGoldenFile) {
  for (const char* format : {"text", "srt", "html", "json"}) {
    const std::string file = std::string("export.") + (std::string(format) == "text" ? "txt" : format);
    // With the variable set, the file is rewritten before it is read back, so the comparison below
    // then checks only the fresh write.
    if (std::getenv("VANTORA_UPDATE_GOLDEN"))
      std::ofstream(std::string(VANTORA_TESTDATA_DIR) + "/" + file, std::ios::binary) << exported("s1", format);
    EXPECT_EQ(exported("s1", format), golden(file)) << file;
  }
}

TEST_F(Export, NamesOtherThanTheThreeGivePlainText) {
  const std::string text = exported("s1", "text");
  for (const char* name : {"JSON", "Html", "SRT", "txt", ""}) EXPECT_EQ(exported("s1", name), text) << name;
}

// These are successful results, not errors: exported() would fail the test on an error.
TEST_F(Export, AnUnknownSessionGetsTheFixedAnswers) {
  EXPECT_EQ(exported("nope", "json"), "{}");
  EXPECT_EQ(exported("nope", "html"), "<html><body>Session not found</body></html>");
  EXPECT_EQ(exported("nope", "srt"), "");
  EXPECT_EQ(exported("nope", "text"), "");
}

TEST_F(Export, DurationsDatesAndEmptySessions) {
  // 75000 ms reads as 1:15. Without a duration the text export drops that line, while the HTML
  // below shows two dashes.
  EXPECT_EQ(exported("short", "text"),
            "Transcription: \nDate: Mar 9, 2025, 2:30 PM\nDuration: 1:15\n\n--- Transcript ---\n");
  EXPECT_EQ(exported("running", "text"), "Transcription: Evening\nDate: last Sunday\n\n--- Transcript ---\n");
  const std::string html = exported("running", "html");
  EXPECT_NE(html.find("<div class=\"meta\">last Sunday &middot; Duration: -- &middot; 0 segments &middot; 0 "
                      "scriptures</div>\n\n<h2>Transcript</h2>\n<table></table>"),
            std::string::npos)
      << html;
  EXPECT_EQ(exported("running", "srt"), "");
  ::setenv("TZ", "America/Chicago", 1);
  ::tzset();
  // Chicago moved its clocks at 08:00 UTC that day, so 07:04 UTC is still six hours behind and
  // 14:04 UTC only five.
  EXPECT_EQ(format_export_date("2025-03-09T07:04:00+00:00"), "Mar 9, 2025, 1:04 AM") << "the computer's own zone";
  EXPECT_EQ(format_export_date("2025-03-09T14:04:00+00:00"), "Mar 9, 2025, 9:04 AM") << "after the clocks changed";
  // TZ belongs to the whole process, so later tests would otherwise format their dates in Chicago
  // time.
  testing::use_utc();
}

// Fractions of a millisecond are cut, not rounded: 5999.9 gives 00:00:05,999. Hours may pass two
// digits, and NaN counts as zero.
TEST_F(Export, ClockAndCueTimes) {
  struct Case {
    double ms;
    const char* clock;
    const char* cue;
  } cases[] = {
      {0, "0:00", "00:00:00,000"},
      {5'999.9, "0:05", "00:00:05,999"},
      {62'500, "1:02", "00:01:02,500"},
      {2'712'000, "45:12", "00:45:12,000"},
      {3'725'000, "1:02:05", "01:02:05,000"},
      {360'000'000, "100:00:00", "100:00:00,000"},
      {std::nan(""), "0:00", "00:00:00,000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clock_time(c.ms), c.clock) << c.ms;
    EXPECT_EQ(srt_time(c.ms), c.cue) << c.ms;
  }
  EXPECT_EQ(html_escape(R"(<b> & "it's")"), "&lt;b&gt; &amp; &quot;it&#39;s&quot;");
}

TEST_F(Export, FfprobeReadsTheSubtitles) {
  const std::filesystem::path file = folder_.path() / "service.srt";
  {
    // The inner block closes the stream, which flushes the text to disk before ffprobe opens the
    // file.
    std::ofstream out(file, std::ios::binary);
    out << exported("s1", "srt");
  }
  auto probe = vantora::testing::run_process({"ffprobe", "-v", "error", "-show_entries", "packet=pts_time,duration_time",
                                              "-of", "csv=p=0", file.string()});
  ASSERT_EQ(probe.exit_code, 0) << probe.out;
  // A cue lasts until the next segment starts, here 3725 - 62.5 = 3662.5 seconds. The last one has
  // no successor and gets five seconds.
  EXPECT_EQ(probe.out, "0.000000,62.500000\n62.500000,3662.500000\n3725.000000,5.000000\n");
}

}  // namespace
}  // namespace vantora::history
