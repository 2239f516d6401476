#include "app/studio/text/text.h"

#include <gtest/gtest.h>

#include "app/studio/text/fonts.h"
#include "app/studio/text/ttf.h"

namespace vantora::studio {
namespace {

using Lines = std::vector<std::string>;

TEST(Fonts, EveryRoleIsATrueTypeFaceWithLatinGlyphs) {
  for (auto role : ALL_FONT_ROLES) {
    SCOPED_TRACE(std::string(font_role_name(role)));
    const auto file = font_file(role);
    ASSERT_GT(file.size(), 20'000u);
    auto m = TtfMetrics::parse(file);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->units_per_em() == 2048 || m->units_per_em() == 1000);
    for (uint32_t cp : {U'A', U'é', U'ß', U'“', U'…', U'€', U'Ő', U'Ж', U'ж'}) EXPECT_NE(m->glyph_of(cp), 0) << cp;
    EXPECT_EQ(m->glyph_of(U'\u05D0'), 0);  // Hebrew is left to the fallback face
  }
  // The fallback face has what the five lack.
  auto fallback = TtfMetrics::parse(fallback_font_file());
  ASSERT_TRUE(fallback);
  for (uint32_t cp : {U'\u05D0', U'\u0531', U'\u10D0', U'\u20B9', U'\u2192'}) {
    EXPECT_NE(fallback->glyph_of(cp), 0) << cp;
  }
}

TEST(MeasureTextWidth, EmptyUnmappedAndLinear) {
  const auto sans = font_file(FontRole::Sans);
  EXPECT_EQ(measure_text_width(sans, "", 12), 0.0f);
  // Neither face has Han characters: they are drawn as the fallback's
  // missing-glyph box, and take its width.
  EXPECT_GT(measure_text_width(sans, "\u6F22\u5B57", 12), 0.0f);
  EXPECT_FLOAT_EQ(measure_text_width(sans, "\u6F22\u5B57", 12),
                  measure_text_width(fallback_font_file(), "\u6F22\u5B57", 12));
  const float w10 = measure_text_width(sans, "Grace and peace", 10);
  EXPECT_GT(w10, 20.0f);
  EXPECT_LT(w10, 40.0f);
  EXPECT_FLOAT_EQ(measure_text_width(sans, "Grace and peace", 20), 2 * w10);
  // Widths add up; a character the face lacks (Hebrew here) is measured in
  // the fallback face it is drawn in.
  EXPECT_FLOAT_EQ(measure_text_width(sans, "Grace", 10) + measure_text_width(sans, " and peace", 10), w10);
  EXPECT_FLOAT_EQ(measure_text_width(sans, "Grace\u05D0", 10),
                  measure_text_width(sans, "Grace", 10) + measure_text_width(fallback_font_file(), "\u05D0", 10));
  EXPECT_GT(measure_text_width(fallback_font_file(), "\u05D0", 10), 0.0f);
  // The strong face is wider than the regular one; the serif differs.
  EXPECT_GT(measure_text_width(font_file(FontRole::SansStrong), "Grace and peace", 10), w10);
  EXPECT_NE(measure_text_width(font_file(FontRole::Serif), "Grace and peace", 10), w10);
}

TEST(MeasureTextWidth, UnreadableFileFallsBackToHalfAnEm) {
  // Three characters at 10 pt: 3 × 10 × 0.5 pt.
  EXPECT_FLOAT_EQ(measure_text_width("not a font", "abé", 10), 15.0f / POINTS_PER_MM);
  EXPECT_FLOAT_EQ(measure_text_width("", "ab", 10), 10.0f / POINTS_PER_MM);
}

TEST(MeasureTextWidth, TruncatedFontNeverReadsPastItsEnd) {
  const auto sans = font_file(FontRole::Sans);
  for (size_t cut : {size_t{12}, size_t{200}, sans.size() / 3, sans.size() / 2, sans.size() - 1}) {
    (void)measure_text_width(sans.substr(0, cut), "Grace é … €", 10);
  }
}

TEST(CleanTextLines, Cases) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\tb\r\n  c   d  ", "ab\nc d"},
      {"x\n\n", "x\n\n"},
      {"", ""},
      {"Grace \xF0\x9F\x99\x8F peace", "Grace peace"},       // emoji dropped, spaces collapse
      {"\xC2\xA0lead\xC2\xA0 trail", "lead trail"},            // no-break space is white space
      {"\xE2\x80\x9CQuote\xE2\x80\x9D \xE2\x80\x94 \xE2\x80\xA6", "\xE2\x80\x9CQuote\xE2\x80\x9D \xE2\x80\x94 \xE2\x80\xA6"},
      // Every script and sign a reader can see stays: the faces and the
      // fallback behind them draw it.
      {"\xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C \xC3\xA9t\xC3\xA9", "\xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C \xC3\xA9t\xC3\xA9"},
      {"Offering 10\xE2\x82\xAC \xCE\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "Offering 10\xE2\x82\xAC \xCE\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
      {"zero\xE2\x80\x8Bwidth \xEF\xBB\xBFmark", "zerowidth mark"},  // invisible marks go
      {"bad \xFF byte", "bad byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_text_lines(c.in), c.out) << c.in;
}

TEST(ToPlainText, RemovesMarkdownMarks) {
  EXPECT_EQ(to_plain_text("**Grace** and __peace__ # now `x`"), "Grace and peace now x");
  EXPECT_EQ(to_plain_text("snake_case stays"), "snake_case stays");
}

TEST(WrapText, Cases) {
  struct Case {
    std::string in;
    size_t n;
    Lines out;
  } cases[] = {
      {"", 10, {""}},
      {"a\n", 10, {"a", ""}},
      {"one two three", 7, {"one two", "three"}},
      {"abcdefghijklmnopqrst", 8, {"abcdefgh", "ijklmnop", "qrst"}},
      {"abcdefghijklmnopqrst uvw", 8, {"abcdefgh", "ijklmnop", "qrst uvw"}},
      {"abcdefghijklmnopqrst uvwxy", 8, {"abcdefgh", "ijklmnop", "qrst", "uvwxy"}},
      {"head abcdefghij", 8, {"head", "abcdefgh", "ij"}},
      // Bytes, not characters: "é" counts two.
      {"\xC3\xA9\xC3\xA9\xC3\xA9 a", 6, {"\xC3\xA9\xC3\xA9\xC3\xA9", "a"}},
      // A chunk may exceed the budget by its last character.
      {"a\xC3\xA9\xC3\xA9xyz", 4, {"a\xC3\xA9\xC3\xA9", "xyz"}},
      {"p1\n   \np2", 10, {"p1", "", "p2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_text(c.in, c.n), c.out) << c.in;
}

TEST(ParseDevotionalBlocks, HeadingsLabelsAndParagraphs) {
  struct Case {
    std::string in;
    std::vector<DevotionalBlock> out;
  } cases[] = {
      {"Reflection: God is near", {{"Reflection", "God is near"}}},
      {"Note: read John 3:16", {{"Note", "read John 3:16"}}},
      {"John 3:16 says", {{"", "John 3:16 says"}}},
      {"Meeting at 10:30", {{"", "Meeting at 10:30"}}},
      {"My thoughts, today: x", {{"", "My thoughts, today: x"}}},
      {"One two three four five six: x", {{"", "One two three four five six: x"}}},
      {"One two three four five: x", {{"One two three four five", "x"}}},
      {"lower: x", {{"", "lower: x"}}},
      {"\xC3\x89t\xC3\xA9: x", {{"\xC3\x89t\xC3\xA9", "x"}}},
      {"Verse: 16 is it", {{"", "Verse: 16 is it"}}},
      {"## Prayer\nLord, hear us", {{"Prayer", "Lord, hear us"}}},
      {"## Prayer", {{"Prayer", ""}}},
      {"### **Deep** one\nx", {{"Deep one", "x"}}},
      {"**Bold heading**\nbody *here*", {{"Bold heading", "body here"}}},
      {"**a**b**", {{"", "ab"}}},
      {"  \n\n first \n\n\n\nsecond", {{"", "first"}, {"", "second"}}},
      // Only two line feeds in a row part paragraphs.
      {"## A\r\n\r\nB", {{"A", "B"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_devotional_blocks(c.in), c.out) << c.in;
}

TEST(WeekdayAccent, NamesAndFallback) {
  EXPECT_EQ(weekday_accent(" Sunday "), (DayAccent{{162, 28, 175}, {253, 244, 255}}));
  EXPECT_EQ(weekday_accent("MONDAY"), (DayAccent{{15, 118, 110}, {240, 253, 250}}));
  EXPECT_EQ(weekday_accent("Sonntag"), (DayAccent{{79, 70, 229}, {244, 242, 253}}));
  EXPECT_EQ(weekday_accent(""), (DayAccent{{79, 70, 229}, {244, 242, 253}}));
}

TEST(DevotionalScale, ShortFitsLongStepsDownToTheFloor) {
  DevotionalFields f{"Sunday", "Sunday, March 9, 2025", "Grace", "Pastor"};
  const std::vector<DevotionalBlock> one{{"Reflection", "God is near."}};
  // 15 + 13 + 13 + 9, then 5.8 + 7 + 14 + 6 for the block.
  EXPECT_FLOAT_EQ(devotional_content_height(f, one, 1.0f), 82.8f);
  EXPECT_EQ(fit_devotional_scale(f, one), 1.0f);
  f.date = "  ";
  f.author.clear();
  EXPECT_FLOAT_EQ(devotional_content_height(f, one, 1.0f), 60.8f);

  std::string para;
  for (int i = 0; i < 150; ++i) para += "word ";
  std::vector<DevotionalBlock> many(12, DevotionalBlock{"Point", para});
  EXPECT_FLOAT_EQ(fit_devotional_scale(f, many), 0.49999988f);

  std::vector<DevotionalBlock> some(4, DevotionalBlock{"Point", para});
  const float s = fit_devotional_scale(f, some);
  EXPECT_LT(s, 1.0f);
  EXPECT_GT(s, 0.5f);
  EXPECT_LE(devotional_content_height(f, some, s), 227.0f);
  EXPECT_GT(devotional_content_height(f, some, s + 0.05f), 227.0f);
}

}  // namespace
}  // namespace vantora::studio
