// The offline PDFs as readers see them: qpdf checks each file, pdfinfo and
// pdffonts read the metadata and fonts, pdftotext -bbox gives every word's
// place on its page.
#include "app/studio/documents/pdf_documents.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <set>

#include "app/shell/test_folder.h"
#include "app/studio/cards/test_png.h"
#include "app/studio/documents/pdf_test_tools.h"
#include "app/studio/documents/pdf_writer.h"
#include "app/studio/text/fonts.h"

namespace vantora::studio {
namespace {

using testing::find_word;
using testing::mm_to_pt;
using testing::PdfFile;
using testing::PdfWord;

constexpr double PAGE_H_PT = 841.8898;

std::string png_of(int w, int h, bool alpha, double cover = 0.5) {
  cairo_surface_t* s = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 0.8, 0.1, 0.1, alpha ? cover : 1.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png = testing::encode_png(s);
  cairo_surface_destroy(s);
  return png;
}

ChurchBranding grace() {
  ChurchBranding b;
  b.church_name = "Grace Chapel";
  b.church_abbreviation = "GCC";
  b.pastor_name = "Pastor Ann";
  b.date_text = "Sunday, March 9, 2025";
  return b;
}

void expect_valid(const PdfFile& pdf) {
  const auto check = pdf.check();
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos) << check.out;
  EXPECT_EQ(pdf.info("PDF version"), "1.3");
}

TEST(PdfDocuments, EmptyNotesAreOneValidPageWithEmbeddedFaces) {
  auto bytes = build_notes_pdf("Hope Rising", "", grace());
  ASSERT_TRUE(bytes) << fmt_app_error(bytes.error());
  PdfFile pdf(*bytes);
  expect_valid(pdf);
  EXPECT_EQ(pdf.info("Pages"), "1");
  EXPECT_EQ(pdf.info("Title"), "Hope Rising");
  const auto fonts = pdf.run({"pdffonts"}).out;
  for (const char* face : {"Inter-Regular", "Inter-SemiBold", "Lora-Regular", "PlayfairDisplay-Bold", "Lora-Italic"}) {
    const auto at = fonts.find(face);
    ASSERT_NE(at, std::string::npos) << fonts;
    const std::string row = fonts.substr(at, fonts.find('\n', at) - at);
    EXPECT_NE(row.find("CID TrueType"), std::string::npos) << row;
    EXPECT_TRUE(std::regex_search(row, std::regex("yes +yes +yes"))) << row;  // embedded as a subset, with a ToUnicode map
  }
  // Header (name, second name, badge), date, title, speaker and footer: nothing else.
  std::multiset<std::string> seen;
  for (const auto& w : pdf.words()) seen.insert(w.text);
  EXPECT_EQ(seen, (std::multiset<std::string>{"GCC", "GRACE", "CHAPEL", "HOPE", "RISING", "SUNDAY,", "MARCH", "9,", "2025",
                                              "Hope", "Rising", "\u2014", "Pastor", "Ann", "Powered", "by", "Vantora"}));
}

// A Cyrillic title, a price in euros, Greek and Hebrew: every character
// reaches the page (the faces' own where they have it, DejaVu Sans for the
// rest), none is dropped.
TEST(PdfDocuments, TextInOtherScriptsAndSignsIsKept) {
  auto bytes = build_notes_pdf("\u0411\u043b\u0430\u0433\u043e\u0434\u0430\u0442\u044c",
                               "Offering 10\u20ac \u03a9\u03bc\u03ad\u03b3\u03b1 \u05e9\u05dc\u05d5\u05dd", grace());
  ASSERT_TRUE(bytes) << fmt_app_error(bytes.error());
  PdfFile pdf(*bytes);
  expect_valid(pdf);
  const auto words = pdf.words();
  for (const char* w : {"\u0411\u043b\u0430\u0433\u043e\u0434\u0430\u0442\u044c", "10\u20ac",
                        "\u03a9\u03bc\u03ad\u03b3\u03b1"})
    EXPECT_TRUE(find_word(words, w)) << w;
  bool hebrew = false;
  for (const auto& w : words) hebrew = hebrew || w.text.find("\u05e9") != std::string::npos;
  EXPECT_TRUE(hebrew) << "the Hebrew word was dropped";
  EXPECT_NE(pdf.run({"pdffonts"}).out.find("DejaVuSans"), std::string::npos);
}

// The fallback face goes in only when some character needs it, and then
// only with the glyphs drawn: a Hebrew word costs a few kilobytes, not the
// face's tables for its thousands of glyphs.
TEST(PdfDocuments, TheFallbackFaceIsEmbeddedOnlyWhenNeededAndOnlyItsGlyphsUsed) {
  auto plain = build_notes_pdf("Hope", "Grace and peace", grace());
  auto hebrew = build_notes_pdf("Hope", "Grace and peace \u05e9\u05dc\u05d5\u05dd", grace());
  ASSERT_TRUE(plain && hebrew);
  PdfFile plain_pdf(*plain), hebrew_pdf(*hebrew);
  expect_valid(plain_pdf);
  expect_valid(hebrew_pdf);
  EXPECT_EQ(plain_pdf.run({"pdffonts"}).out.find("DejaVuSans"), std::string::npos);
  const auto fonts = hebrew_pdf.run({"pdffonts"}).out;
  const auto at = fonts.find("DejaVuSans");
  ASSERT_NE(at, std::string::npos) << fonts;
  EXPECT_TRUE(std::regex_search(fonts.substr(at, fonts.find('\n', at) - at), std::regex("yes +yes +yes"))) << fonts;
  EXPECT_LT(hebrew->size(), plain->size() + 6000) << "the fallback face went in with more than the glyphs drawn";
  bool shown = false;
  for (const auto& w : hebrew_pdf.words()) shown = shown || w.text.find("\u05e9") != std::string::npos;
  EXPECT_TRUE(shown) << "the Hebrew word did not read back";
}

TEST(PdfDocuments, NotesBodyPlacesBulletsBreaksAndPages) {
  std::string body = "- item\n\u2022 item\nfirst\nsecond\n\n\n\nthird\n";
  for (int i = 0; i < 60; ++i) body += "Line " + std::to_string(i) + "\n";
  auto bytes = build_notes_pdf("Notes", body, ChurchBranding{});
  ASSERT_TRUE(bytes);
  PdfFile pdf(*bytes);
  expect_valid(pdf);
  const auto words = pdf.words();
  // Both bullets at the bullet indent, then one space and the text.
  size_t bullets = 0;
  for (const auto& w : words) {
    if (w.text != "\u2022") continue;
    ++bullets;
    EXPECT_NEAR(w.x_min, mm_to_pt(25), 0.3);
  }
  EXPECT_EQ(bullets, 2u);
  const PdfWord *first = find_word(words, "first"), *second = find_word(words, "second"), *third = find_word(words, "third");
  ASSERT_TRUE(first && second && third);
  const double step = second->y_min - first->y_min;  // one paragraph after another: 2 + 5.8 mm
  EXPECT_NEAR(step, mm_to_pt(7.8), 0.05);
  EXPECT_NEAR(third->y_min - second->y_min - step, mm_to_pt(9), 0.05);  // three empty lines

  // Every page ends with the footer; a line whose baseline would fall below
  // 26 mm opens a new page whose first line sits at 277 mm. Boxes of one face
  // and size stand in the same place to their baselines, so the first bullet
  // (baseline 226.2 mm: title at 255, divider, 12 mm, 1.8 mm) is the ruler.
  const size_t pages = std::stoul(pdf.info("Pages"));
  ASSERT_GE(pages, 2u);
  for (size_t p = 1; p <= pages; ++p) EXPECT_TRUE(find_word(words, "Powered", p)) << "page " << p;
  const PdfWord* bullet = find_word(words, "\u2022");
  const PdfWord* last_on_1 = nullptr;
  const PdfWord* first_on_2 = nullptr;
  for (const auto& w : words) {
    if (w.text == "Line" && w.page == 1) last_on_1 = &w;
    if (w.text == "Line" && w.page == 2 && !first_on_2) first_on_2 = &w;
  }
  ASSERT_TRUE(bullet && last_on_1 && first_on_2);
  auto baseline = [&](const PdfWord& w) { return 226.2 - (w.y_min - bullet->y_min) * 25.4 / 72.0; };
  EXPECT_NEAR(baseline(*first_on_2), 277, 0.05);
  EXPECT_GE(baseline(*last_on_1), 26 - 0.01);
  EXPECT_LT(baseline(*last_on_1) - 7.8, 26);
}

TEST(PdfDocuments, HeaderNamesAndLogos) {
  struct Case {
    std::string name, logo_bytes;
    double name_x_mm;
    std::string cm;  // the logo's placement, when there is one
  } cases[] = {
      {"no logo", "", 20, ""},
      {"jpeg bytes", "\xFF\xD8\xFF\xE0 not a png", 20, ""},
      {"wide png", png_of(1000, 500, false), 38, "36.8504 0 0 18.4252 56.6929 797.9528 cm"},
      {"tall png with alpha", png_of(100, 400, true), 38, "9.2126 0 0 36.8504 56.6929 779.5276 cm"},
  };
  for (const auto& c : cases) {
    ChurchBranding b = grace();
    b.logo_bytes = c.logo_bytes;
    auto bytes = build_notes_pdf("T", "", b);
    ASSERT_TRUE(bytes) << c.name;
    PdfFile pdf(*bytes);
    expect_valid(pdf);
    const auto words = pdf.words();
    const PdfWord *gcc = find_word(words, "GCC"), *grace_word = find_word(words, "GRACE");
    ASSERT_TRUE(gcc && grace_word) << c.name;
    EXPECT_NEAR(gcc->x_min, mm_to_pt(c.name_x_mm), 0.3) << c.name;
    EXPECT_LT(gcc->y_max, grace_word->y_min + 1) << c.name;  // above it
    EXPECT_NEAR((gcc->y_max - gcc->y_min) / (grace_word->y_max - grace_word->y_min), 15 / 8.5, 0.1) << c.name;
    const bool has_cm = bytes->find("/Subtype /Image") != std::string::npos;
    EXPECT_EQ(has_cm, !c.cm.empty()) << c.name;
    if (!c.cm.empty()) {
      vantora::testing::TempFolder out("qdf");
      const auto qdf = out / "qdf.pdf";
      ASSERT_EQ(vantora::testing::run_process({"qpdf", "--qdf", "--object-streams=disable", pdf.path(), qdf.string()}).exit_code, 0);
      std::ifstream in(qdf, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_NE(text.find(c.cm), std::string::npos) << c.name << "\n" << text.substr(text.find(" cm") - 60, 80);
    }
  }
  // One name line when both names are the same.
  ChurchBranding same = grace();
  same.church_abbreviation = "Grace Chapel";
  PdfFile pdf(build_notes_pdf("T", "", same).value());
  EXPECT_FALSE(find_word(pdf.words(), "GRACE"));
}

TEST(PdfDocuments, DevotionalTitleCardsAndPages) {
  DevotionalFields f{"Friday ", "June 6", "Walking in Light", "Ann"};
  std::string content;
  for (int i = 0; i < 12; ++i) content += "**Part " + std::to_string(i) + "**\n" + std::string(400, 'a') + " end\n\n";
  auto bytes = build_devotional_pdf(f, content, grace());
  ASSERT_TRUE(bytes) << fmt_app_error(bytes.error());
  PdfFile pdf(*bytes);
  expect_valid(pdf);
  EXPECT_EQ(pdf.info("Title"), "Friday  Devotional");
  const auto words = pdf.words();
  EXPECT_TRUE(find_word(words, "DAILY"));
  const size_t pages = std::stoul(pdf.info("Pages"));
  for (size_t p = 1; p <= pages; ++p) EXPECT_TRUE(find_word(words, "Powered", p)) << p;
  // A card that is taller than a whole page goes on from a line boundary
  // instead of running off the bottom.
  auto tall = build_devotional_pdf(f, std::string(60000, 'b'), grace());
  ASSERT_TRUE(tall);
  PdfFile tall_pdf(*tall);
  expect_valid(tall_pdf);
  EXPECT_GE(std::stoul(tall_pdf.info("Pages")), 2u);
  for (const auto& w : tall_pdf.words()) {
    if (w.text == "Powered" || w.text == "by" || w.text == "Vantora") continue;
    EXPECT_LT(w.y_max, PAGE_H_PT - mm_to_pt(28)) << w.text << " on page " << w.page;
  }
}

TEST(PdfDocuments, LogoPngsFlattenOntoWhite) {
  // An opaque pixel keeps its colour; a clear one turns white.
  for (const auto& [cover, want] : std::vector<std::pair<double, std::string>>{{1.0, "\xCC\x19\x19"}, {0.0, "\xFF\xFF\xFF"}}) {
    const auto rgb = decode_logo_png(png_of(2, 1, true, cover));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->width, 2u);
    EXPECT_EQ(rgb->height, 1u);
    EXPECT_EQ(rgb->rgb.substr(0, 3), want) << cover;
  }
  EXPECT_FALSE(decode_logo_png("\x89PNG\r\n\x1a\n broken"));
  EXPECT_FALSE(decode_logo_png(""));
}

// Ink on the page as pdftoppm draws it (dark pixels of a grey map).
size_t ink_of(const std::string& pdf_bytes) {
  PdfFile pdf(pdf_bytes);
  const auto out = vantora::testing::run_process({"pdftoppm", "-r", "30", "-gray", pdf.path()}).out;
  // "P5\n<w> <h>\n255\n" then the pixels.
  size_t at = 0;
  for (int fields = 0; fields < 4 && at < out.size(); ++at) {
    if (out[at] == '\n' || out[at] == ' ') ++fields;
  }
  size_t dark = 0;
  for (; at < out.size(); ++at) dark += static_cast<unsigned char>(out[at]) < 128;
  return dark;
}

TEST(PdfWriter, CutFacesStillDrawCompositeGlyphs) {
  auto page = [](std::string_view text) {
    PdfDocument doc("t", 300, 300);
    const PdfFont f = doc.add_truetype_font(font_file(FontRole::Serif), "Lora-Regular").value();
    doc.layer(0).text(f, 200, 40, 60, text);
    return doc.save().value();
  };
  const size_t plain = ink_of(page("e")), accented = ink_of(page("\u00e9"));
  EXPECT_GT(plain, 50u);
  EXPECT_GT(accented, plain + 5);  // the accent, a part of its own, is there
}

TEST(PdfWriter, RefusedFontsFallBackAndTextStringsSurvive) {
  PdfDocument doc("Caf\u00e9 \U0001F600", 100, 100);
  EXPECT_FALSE(doc.add_truetype_font("not a font", "X"));
  auto helvetica = doc.add_standard_font("Helvetica");
  ASSERT_TRUE(helvetica);
  EXPECT_FALSE(doc.add_standard_font("Comic"));
  doc.layer(0).text(*helvetica, 10, 10, 50, "caf\u00e9 \u2014 ok");
  PdfFile pdf(doc.save().value());
  expect_valid(pdf);
  EXPECT_EQ(pdf.info("Title"), "Caf\u00e9 \U0001F600");
  EXPECT_TRUE(find_word(pdf.words(), "caf\u00e9"));
}

}  // namespace
}  // namespace vantora::studio
