/*
 * Lays out one devotional page as SVG text and rasterizes it. Positions are mostly kept in
 * millimetres on a 210 mm wide page and turned into pixels as they are written. One factor from
 * fit_devotional_scale sizes the date, title, author and blocks along with their gaps, while
 * header and footer stay fixed. Going down the page, `y` runs from the date to the bar and `top`
 * from block to block, so a changed gap moves what follows it.
 */
#include "app/studio/documents/devotional_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/base/base64.h"
#include "app/shell/text.h"
#include "app/studio/cards/markup.h"
#include "app/studio/cards/raster.h"
#include "app/studio/cards/svg_markup.h"

namespace vantora::studio {

namespace {

constexpr float K = 5.904762f;  // pixels per millimetre (1240 / 210)
constexpr std::string_view INK = "#1b1b21", MUTED = "#73738a", SLATE = "#334155";

float mm(float v) { return v * K; }
// A point is taken as 0.3528 mm, so 15 pt gives 15 * 0.3528 * 5.904762 = about 31.2 pixels.
float pts(float p) { return p * 0.3528f * K; }
std::string hex(Rgb c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }
// Characters per line, at least 8 however narrow the line; zero and negative values give 8 as
// well.
size_t budget_of(float v) { return std::max<size_t>(8, v > 0 ? static_cast<size_t>(std::floor(v)) : 0); }

}  // namespace

std::string devotional_markup(const DevotionalFields& f, std::string_view content, const ChurchBranding& b) {
  const DayAccent accent = weekday_accent(f.day);
  const std::string strong = hex(accent.strong), pale = hex(accent.pale);
  const auto blocks = parse_devotional_blocks(content);
  const float s = fit_devotional_scale(f, blocks);

  SvgMarkup x = svg_root(DEVOTIONAL_PAGE_WIDTH, DEVOTIONAL_PAGE_HEIGHT);
  // The 1240 here, the 1240 behind K and the centre at 620 belong together: a new page width
  // changes all three.
  x.open("rect").attr("width", "1240").attr("height", "1754").attr("fill", "#ffffff").close();
  x.open("rect").attr("x", "0").attr("y", "0").attr("width", "1240").attr("height", mm(3.5f)).attr("fill", strong).close();

  // Left margin in millimetres; a logo takes 20 to 33, and the text then starts at 38.
  float tx = 20;
  if (!b.logo_bytes.empty()) {
    x.open("image").attr("x", mm(20)).attr("y", mm(9)).attr("width", mm(13)).attr("height", mm(13))
        .attr("preserveAspectRatio", "xMidYMid meet")
        .attr("href", "data:image/png;base64," + base::base64_encode(b.logo_bytes)).close();
    tx = 38;
  }
  const std::string_view abbr = trim_unicode(b.church_abbreviation), name = trim_unicode(b.church_name);
  const std::string_view shown = !abbr.empty() ? abbr : name;
  if (!shown.empty()) {
    x.open("text").attr("x", mm(tx)).attr("y", mm(16)).attr("font-family", FAMILY_STRONG).attr("font-size", pts(15))
        .attr("fill", INK).text(xml_escape(shown));
  }
  // Skipped when the name already stands above as the main line. Upper-casing comes before
  // escaping, since changing the case of an escaped entity would break it.
  if (!abbr.empty() && !name.empty() && abbr != name) {
    x.open("text").attr("x", mm(tx)).attr("y", mm(21)).attr("font-family", FAMILY_SANS).attr("font-size", pts(8.5f))
        .attr("letter-spacing", mm(0.3f)).attr("fill", MUTED).text(xml_escape(to_upper_unicode(name)));
  }
  // The label's 16 characters at 8.5 pt, taken as half an em wide each, plus 12 mm of room: 68 *
  // 0.3528 + 12 = about 36 mm, so the box spans 154 to 190. A new label needs a new count.
  const float w = ((16.0f * 8.5f) * 0.5f) * 0.3528f + 12.0f;
  x.open("rect").attr("x", mm(190 - w)).attr("y", mm(10)).attr("width", mm(w)).attr("height", mm(9))
      .attr("fill", pale).attr("stroke", strong).attr("stroke-width", mm(0.4f)).attr("stroke-opacity", 0.4f).close();
  x.open("text").attr("x", mm(w * 0.5f + (190 - w))).attr("y", mm(16)).attr("text-anchor", "middle")
      .attr("font-family", FAMILY_STRONG).attr("font-size", pts(8.5f)).attr("letter-spacing", mm(0.4f))
      .attr("fill", strong).text("DAILY DEVOTIONAL");

  // Baseline of the first line, whether that is the date or, without one, the title.
  float y = 42;
  if (const std::string_view date = trim_unicode(f.date); !date.empty()) {
    x.open("text").attr("x", 620.0f).attr("y", mm(42)).attr("text-anchor", "middle").attr("font-family", FAMILY_STRONG)
        .attr("font-size", pts(9.5f * s)).attr("letter-spacing", mm(0.6f)).attr("fill", strong)
        .text(xml_escape(to_upper_unicode(date)));
    y = 42 + 13 * s;
  }
  // 481.88977 pt is 170 mm. With s = 1 the budget is 481.88977 / 14, floored to 34 characters.
  for (const auto& line : wrap_text(to_plain_text(f.title), budget_of(481.88977f / (28 * s * 0.5f)))) {
    x.open("text").attr("x", 620.0f).attr("y", mm(y)).attr("text-anchor", "middle").attr("font-family", FAMILY_DISPLAY)
        .attr("font-size", pts(28 * s)).attr("fill", INK).text(xml_escape(line));
    y = y + 13 * s;
  }
  if (const std::string_view author = trim_unicode(f.author); !author.empty()) {
    y = y + s;
    x.open("text").attr("x", 620.0f).attr("y", mm(y)).attr("text-anchor", "middle").attr("font-family", FAMILY_SERIF)
        .attr("font-size", pts(12 * s)).attr("font-style", "italic").attr("fill", MUTED)
        .text(xml_escape("\u2014 " + std::string(author)));
    y = y + 8 * s;
  }
  // With s = 1, a date, a one-line title and no author: 42 + 13 + 13 = 68, the bar at 70 and the
  // first block at 83.
  y = (s + s) + y;
  x.open("rect").attr("x", mm(90)).attr("y", mm(y)).attr("width", mm(30)).attr("height", mm(1.3f)).attr("fill", strong).close();
  float top = 13 * s + y;

  const float p = 7 * s;
  const size_t budget = budget_of((170 - (p + p)) * 2.8346457f / (11 * s * 0.5f));
  for (const auto& block : blocks) {
    const auto lines = wrap_text(to_plain_text(block.text), budget);
    // Must match the steps of `ty` below: 5.8 mm a line, p for a title, and p each at top and
    // bottom. With s = 1, three lines and a title give 17.4 + 21 = 38.4 mm.
    const float h = static_cast<float>(lines.size()) * (5.8f * s) + ((block.title.empty() ? 0 : p) + (p + p));
    x.open("rect").attr("x", mm(20)).attr("y", mm(top)).attr("width", mm(170)).attr("height", mm(h)).attr("fill", pale)
        .attr("stroke", strong).attr("stroke-width", mm(0.4f)).attr("stroke-opacity", 0.4f).close();
    x.open("rect").attr("x", mm(20)).attr("y", mm(top)).attr("width", mm(1.6f)).attr("height", mm(h)).attr("fill", strong).close();
    float ty = (p + top) + 4 * s;
    const float tx2 = 20 + p;
    if (!block.title.empty()) {
      x.open("text").attr("x", mm(tx2)).attr("y", mm(ty)).attr("font-family", FAMILY_STRONG)
          .attr("font-size", pts(10.5f * s)).attr("letter-spacing", mm(0.3f)).attr("fill", strong)
          .text(xml_escape(to_upper_unicode(block.title)));
      ty = ty + p;
    }
    for (const auto& line : lines) {
      x.open("text").attr("x", mm(tx2)).attr("y", mm(ty)).attr("font-family", FAMILY_SERIF).attr("font-size", pts(11 * s))
          .attr("fill", SLATE).text(xml_escape(line));
      ty = ty + 5.8f * s;
    }
    top = top + (h + 6 * s);
  }

  std::vector<std::string> parts;
  for (const auto* v : {&b.website, &b.social_facebook, &b.social_youtube, &b.social_instagram}) {
    if (auto t = trim_unicode(*v); !t.empty()) parts.emplace_back(t);
  }
  if (!parts.empty()) {
    x.open("text").attr("x", mm(20)).attr("y", mm(286.2f)).attr("font-family", FAMILY_SANS).attr("font-size", pts(8))
        .attr("fill", MUTED).text(xml_escape(join(parts, "   \u00B7   ")));
  }
  x.open("text").attr("x", mm(190)).attr("y", mm(286.2f)).attr("text-anchor", "end").attr("font-family", FAMILY_SANS)
      .attr("font-size", pts(8)).attr("fill", MUTED).text("Powered by Vantora");
  // svg_root leaves its element open, so this has to come last.
  x.s += "</svg>";
  return x.s;
}

Result<std::string> devotional_svg(const DevotionalFields& f, std::string_view content, const ChurchBranding& b) {
  return rasterize_svg(devotional_markup(f, content, b), DEVOTIONAL_PAGE_WIDTH, DEVOTIONAL_PAGE_HEIGHT);
}

}  // namespace vantora::studio
