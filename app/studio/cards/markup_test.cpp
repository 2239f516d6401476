/*
 * Checks the card markup as exact text, without rasterising anything. The helpers for numbers,
 * escaping, wrapping and themes are tested first, then both cards built from them. Long expected
 * strings cover several neighbouring elements at once, so they fix the drawing order and attribute
 * order as well as the values. Coordinates such as 61.600002 are true single-precision results: a
 * change in the order of the arithmetic can break these tests even if the picture looks the same.
 */
#include "app/studio/cards/markup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace vantora::studio {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Lines = std::vector<std::string>;

// Counts occurrences of `what`, which must not be empty. The tests count by font size, since each
// size stands for one kind of text on a card.
size_t count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(SvgNumber, ShortestSinglePrecisionText) {
  EXPECT_EQ(svg_number(81), "81");
  // The product is not the float nearest to 61.6, so the shortest text that reads back needs all
  // these digits.
  EXPECT_EQ(svg_number(28.0f * 2.2f), "61.600002");
  EXPECT_EQ(svg_number(1080.0f + 81.0f * -0.7f), "1023.3");
  EXPECT_EQ(svg_number(0.08f), "0.08");
  EXPECT_EQ(svg_number(-0.0f), "0");
  // This and the next value would print with an exponent in the shortest form, so they go through
  // the fixed-notation loop.
  EXPECT_EQ(svg_number(1e-7f), "0.0000001");
  EXPECT_EQ(svg_number(3e9f), "3000000000");
}

TEST(CardText, EscapeStripAndWrap) {
  EXPECT_EQ(xml_escape("a & b <c> \"d\" 'e'"), "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;");
  // The bytes are one emoji; it is removed, and the space left before it is trimmed.
  EXPECT_EQ(xml_escape("  spaced   out \xF0\x9F\x99\x8F "), "spaced out");
  // Single underscores and "#" are not treated as marks and stay.
  EXPECT_EQ(strip_markdown_marks("**a** __b__ *c* `d` _e_ #f"), "a b c d _e_ #f");

  struct Case {
    std::string in;
    size_t w, n;
    Lines out;
  } cases[] = {
      {"one two three", 7, 5, {"one two", "three"}},
      {std::string(50, 'x') + " y", 38, 12, {std::string(50, 'x'), "y"}},  // not cut
      {"a\n\nb", 10, 5, {"a", "", "b"}},
      {"a b c d e", 1, 3, {"a", "b", "c\u2026"}},
      {"a b c", 1, 3, {"a", "b", "c"}},
      {"", 10, 3, {""}},
  };
  // "a b c d e" makes five lines of one letter, cut to three with the ellipsis added even though
  // the width is 1. "a b c" fills the limit exactly and gets no ellipsis.
  for (const auto& c : cases) EXPECT_EQ(wrap_card_text(c.in, c.w, c.n), c.out) << c.in;
}

TEST(CardThemes, IndexCyclesThroughFourRows) {
  EXPECT_EQ(card_theme(0).name, "Midnight Indigo");
  EXPECT_EQ(card_theme(4).name, "Midnight Indigo");
  EXPECT_EQ(card_theme(5).name, "Sunset Ember");
  EXPECT_EQ(card_theme(2).name, "Deep Emerald");
  EXPECT_EQ(card_theme(7).name, "Amethyst Velvet");
  // Row 1 has four stops, so this also shows that the number of stops is not fixed.
  EXPECT_EQ(gradient_defs(card_theme(1).stops),
            R"~(<defs><linearGradient id="bg" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#450a0a"/>)~"
            R"~(<stop offset="0.4" stop-color="#7f1d1d"/><stop offset="0.7" stop-color="#b91c1c"/>)~"
            R"~(<stop offset="1" stop-color="#d97706"/></linearGradient></defs>)~");
}

TEST(PostCardMarkup, GeometryAndElements) {
  std::string content;
  // Twenty lines and a final line feed wrap to 21 lines, the last one empty, well over the twelve
  // that fit.
  for (int i = 0; i < 20; ++i) content += "line" + std::to_string(i) + "\n";
  // The title's spaces and asterisks must be gone before the pill is sized: 12 characters remain,
  // which gives the 261.76 below.
  const auto m = post_card_markup("  **Key** takeaway  ", content, "Grace Church", 0);
  EXPECT_TRUE(m.starts_with(R"~(<svg xmlns="http://www.w3.org/2000/svg" width="1080" height="1080" viewBox="0 0 1080 1080"><defs>)~"));
  EXPECT_TRUE(m.ends_with("</svg>"));
  EXPECT_THAT(m, HasSubstr(R"~(<rect width="1080" height="1080" fill="url(#bg)"/>)~"
                           R"~(<circle cx="990" cy="80" r="240" fill="#818cf8" fill-opacity="0.08"/>)~"
                           R"~(<circle cx="100" cy="990" r="190" fill="#6366f1" fill-opacity="0.05"/>)~"
                           R"~(<rect x="81" y="81" width="261.76" height="61.600002" rx="30.800001" fill="#818cf8"/>)~"
                           R"~(<text x="211.88" y="121.32001" text-anchor="middle" font-family="'Inter SemiBold', Inter, sans-serif" font-size="28" font-weight="700" letter-spacing="1" fill="#111827">KEY TAKEAWAY</text>)~"
                           R"~(<rect x="81" y="170.6" width="918" height="816.69995" rx="28" fill="#ffffff" fill-opacity="0.06" stroke="#ffffff" stroke-opacity="0.12" stroke-width="1.5"/>)~"
                           R"~(<text x="125" y="267.6" font-family="Inter, Arial, sans-serif" font-size="41" fill="#eef0f5">line0</text>)~"));
  // Twelve lines, the twelfth cut with an ellipsis.
  EXPECT_EQ(count(m, "font-size=\"41\""), 12u);
  // The twelfth baseline is eleven steps of 57.4 below 267.6; the extra 0.0001 is rounding
  // gathered by repeated addition.
  EXPECT_THAT(m, HasSubstr(R"~(y="899.0001" font-family="Inter, Arial, sans-serif" font-size="41" fill="#eef0f5">line11…</text>)~"));
  // The ten baselines between the first and the last. Values such as 497.19998 depend on adding
  // 57.4 line by line; multiplying by the line number could print other digits.
  for (auto y : {"325", "382.4", "439.8", "497.19998", "554.6", "612", "669.4", "726.80005", "784.2001", "841.6001"}) {
    EXPECT_THAT(m, HasSubstr(std::string("<text x=\"125\" y=\"") + y + "\"")) << y;
  }
  EXPECT_THAT(m, HasSubstr(R"~(<text x="81" y="1023.3" font-family="Inter, Arial, sans-serif" font-size="26" fill="#ffffff" fill-opacity="0.6">Grace Church</text>)~"
                           R"~(<text x="999" y="1023.3" text-anchor="end" font-family="'Inter SemiBold', Inter, sans-serif" font-size="26" font-weight="600" fill="#818cf8">Powered by Vantora</text></svg>)~"));
}

TEST(PostCardMarkup, LabelsBlankLinesFootersAndEscaping) {
  // Four characters: 113.920006 wide; characters, not bytes.
  EXPECT_THAT(post_card_markup("Hope", "", "", 0), HasSubstr(R"~(width="113.920006")~"));
  // Three characters in five bytes: 3 × 28 × 0.66 + 40 = 95.44. Counting bytes would give 132.4.
  EXPECT_THAT(post_card_markup("\xC3\xA9t\xC3\xA9", "", "", 0), HasSubstr("width=\"95.44\""));
  // The literal is split because "e" is a hexadecimal digit and would otherwise be read as part of
  // the \x9F escape.
  EXPECT_THAT(post_card_markup("stra\xC3\x9F" "e", "", "", 0), HasSubstr(">STRASSE</text>"));
  // A blank line leaves its gap and draws nothing.
  const auto gap = post_card_markup("T", "one\n\ntwo", "   ", 1);
  // Only "one" and "two" are drawn. "two" sits two steps down, at 267.6 + 2 × 57.4 = 382.4.
  EXPECT_EQ(count(gap, "font-size=\"41\""), 2u);
  EXPECT_THAT(gap, HasSubstr(R"~(y="267.6" font-family="Inter, Arial, sans-serif" font-size="41" fill="#eef0f5">one<)~"));
  EXPECT_THAT(gap, HasSubstr(R"~(y="382.4" font-family="Inter, Arial, sans-serif" font-size="41" fill="#eef0f5">two<)~"));
  // The "Powered by" text also has size 26, but there a font-weight follows the size, so this
  // string can match the left footer only.
  EXPECT_THAT(gap, Not(HasSubstr("font-size=\"26\" fill=\"#ffffff\"")));  // footer of spaces
  EXPECT_THAT(gap, HasSubstr("fill=\"#fcd34d\">Powered by Vantora"));
  const auto esc = post_card_markup("A&B", "x < y & \"z\" 'w'", "  lead  spaced ", 0);
  EXPECT_THAT(esc, HasSubstr(">A&amp;B</text>"));
  EXPECT_THAT(esc, HasSubstr(">x &lt; y &amp; &quot;z&quot; &apos;w&apos;</text>"));
  EXPECT_THAT(esc, HasSubstr("fill-opacity=\"0.6\">lead spaced</text>"));
  // An empty content draws the label, the panel and the footers only.
  EXPECT_EQ(count(post_card_markup("T", "", "F", 0), "<text"), 3u);
}

// Covers one line, a text cut at size 50 and a text that just fits at size 40, each with the panel
// and pill positions that follow.
TEST(VerseCardMarkup, BlockGeometry) {
  const auto one = verse_card_markup("Jesus wept.", "John 11:35", "KJV", "Grace Church", "Pastor Ann", 0);
  // One line makes a block of 75 + 36 + 60 = 171 with its top at 454.5. The panel starts 56
  // higher, at 398.5, and is 171 + 112 = 283 high.
  EXPECT_THAT(one, HasSubstr(R"~(<rect x="81" y="81" width="56" height="6" rx="3" fill="#818cf8"/>)~"
                             R"~(<text x="81" y="133" font-family="'Inter SemiBold', Inter, sans-serif" font-size="30" font-weight="700" fill="#ffffff">Grace Church</text>)~"
                             R"~(<rect x="56.7" y="398.5" width="966.6" height="283" rx="32" fill="#ffffff" fill-opacity="0.06" stroke="#ffffff" stroke-opacity="0.14" stroke-width="1.5"/>)~"
                             R"~(<text x="540" y="494.5" text-anchor="middle" font-family="'Playfair Display', Georgia, serif" font-size="50" fill="#ffffff">“Jesus wept.”</text>)~"));
  EXPECT_THAT(one, HasSubstr(R"~(y="575.5" width=")~"));
  EXPECT_THAT(one, HasSubstr(R"~(fill-opacity="0.65">Pastor Ann</text>)~"));

  // 200 bytes: size 50, lines of 36 bytes, cut to seven.
  std::string seven;
  // Ten words of 19 letters and nine spaces make 199 bytes; the added "y" reaches 200, the last
  // length drawn at size 50. Two words need 39 bytes, more than 36, so each has its own line.
  for (int i = 0; i < 10; ++i) seven += (i ? " " : "") + std::string(19, static_cast<char>('a' + i));
  seven += "y";
  // Stops here if the text has another length, since every number below depends on the larger
  // font.
  ASSERT_EQ(seven.size(), 200u);
  const auto m7 = verse_card_markup(seven, "R", "", "", "", 0);
  EXPECT_EQ(count(m7, "font-size=\"50\""), 7u);
  // Seven lines make a block of 7 × 75 + 96 = 621, so its top is 229.5 and the panel's 173.5.
  EXPECT_THAT(m7, HasSubstr(R"~(<rect x="56.7" y="173.5" width="966.6" height="733")~"));
  EXPECT_THAT(m7, HasSubstr(R"~(y="800.5" width=")~"));
  // The seventh word is the one of "g". The closing quotation mark was on a line that was cut, so
  // the ellipsis comes last.
  EXPECT_THAT(m7, HasSubstr(std::string(19, 'g') + "\u2026</text>"));
  std::string nine;  // 215 bytes: size 40, one 23-letter word a line
  // Two words need 47 bytes, more than the 45 allowed at size 40. The nine lines meet the limit
  // exactly and none is cut.
  for (int i = 0; i < 9; ++i) nine += (i ? " " : "") + std::string(23, static_cast<char>('a' + i));
  const auto m9 = verse_card_markup(nine, "R", "", "", "", 0);
  EXPECT_EQ(count(m9, "font-size=\"40\""), 9u);
  // Nine lines of 60 make a block of 636 with its top at 222.
  EXPECT_THAT(m9, HasSubstr(R"~(<rect x="56.7" y="166" width="966.6" height="748")~"));
  EXPECT_THAT(m9, HasSubstr(R"~(y="800" width=")~"));
}

TEST(VerseCardMarkup, ReferencePillLinesAndHeaders) {
  const auto m = verse_card_markup("For God so loved", "John 3:16", "KJV", "  ", "", 0);
  // The dot takes two bytes, so the pill is 16 × 30 × 0.58 + 64 = 342.4 wide and starts at 540 -
  // 171.2 = 368.8.
  EXPECT_THAT(m, HasSubstr(R"~(<rect x="368.8" y="575.5" width="342.4" height="60" rx="30" fill="#818cf8" fill-opacity="0.18"/>)~"
                           R"~(<text x="540" y="615.7" text-anchor="middle" font-family="'Inter SemiBold', Inter, sans-serif" font-size="30" font-weight="600" fill="#c7d2fe">John 3:16 · KJV</text>)~"));
  // 133 is the header's baseline, 81 + 52, and so shows whether a header was written.
  EXPECT_THAT(m, Not(HasSubstr("y=\"133\"")));  // a header of spaces
  EXPECT_THAT(m, Not(HasSubstr("fill-opacity=\"0.65\"")));
  // With no reference and no translation the pill is still drawn, with its padding of 64 as the
  // whole width.
  EXPECT_THAT(verse_card_markup("x", "", "", "", "", 0), HasSubstr(R"~(width="64" height="60")~"));
  // Without a translation the separating dot is left out too.
  EXPECT_THAT(verse_card_markup("x", "John 1:1", "", "", "", 0), HasSubstr(">John 1:1</text>"));
  // A final line feed puts the closing quote alone; two make an empty line.
  const auto tail = verse_card_markup("a\n", "R", "", "", "", 0);
  // The quotation marks are added before wrapping, so the line feed falls between "a" and the
  // closing mark.
  EXPECT_THAT(tail, HasSubstr(">“a</text>"));
  EXPECT_THAT(tail, HasSubstr(">”</text>"));
  const auto para = verse_card_markup("a\n\nb", "R", "", "", "", 3);
  // The verse card writes an empty text element for a blank line, where the post card writes none;
  // both move down by one line.
  EXPECT_THAT(para, HasSubstr("font-size=\"50\" fill=\"#ffffff\"></text>"));
  EXPECT_THAT(para, HasSubstr("fill=\"#e9d5ff\">R</text>"));
}

}  // namespace
}  // namespace vantora::studio
