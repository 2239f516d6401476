/*
 * Lays out a post or a verse as SVG text and has it rasterised at 1080 × 1080. Each card function
 * picks a theme, derives the line width and line limit from the font size, wraps the text, then
 * appends elements from back to front, since later SVG elements paint over earlier ones. Wrapping
 * works on unescaped text; escaping happens as each line is written, so entities do not count
 * towards the width. The order of the float operations is part of the result, because regrouping
 * them can change the last printed digit.
 */
#include "app/studio/cards/markup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/shell/text.h"
#include "app/studio/cards/raster.h"
#include "app/studio/cards/svg_markup.h"
#include "app/studio/text/text.h"

namespace vantora::studio {

namespace {

// The rows are built once, on the first call, and live until the program ends, so references
// handed out by card_theme stay valid.
const std::array<CardTheme, 4>& themes() {
  static const std::array<CardTheme, 4> rows = {
      CardTheme{"Midnight Indigo", {{0, "#0f172a"}, {0.5f, "#1e1b4b"}, {1, "#312e81"}}, "#818cf8", "#c7d2fe",
                "#818cf8", 0.08f, "#6366f1", 0.05f},
      CardTheme{"Sunset Ember", {{0, "#450a0a"}, {0.4f, "#7f1d1d"}, {0.7f, "#b91c1c"}, {1, "#d97706"}}, "#fcd34d",
                "#fef3c7", "#fbbf24", 0.1f, "#ef4444", 0.06f},
      CardTheme{"Deep Emerald", {{0, "#022c22"}, {0.4f, "#064e3b"}, {1, "#0f766e"}}, "#2dd4bf", "#99f6e4",
                "#2dd4bf", 0.08f, "#14b8a6", 0.05f},
      CardTheme{"Amethyst Velvet", {{0, "#2e1065"}, {0.5f, "#4c1d95"}, {1, "#7e22ce"}}, "#d8b4fe", "#e9d5ff",
                "#d8b4fe", 0.08f, "#a855f7", 0.05f},
  };
  return rows;
}

// Searches on from behind the inserted text. Starting again at the same place would find the "&"
// of "&amp;" for ever. `what` must not be empty.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

// Zero, negative and NaN values give 0, because converting a negative float to size_t is
// undefined. Callers raise the result to their own minimum.
size_t floor_size(float v) { return v > 0 ? static_cast<size_t>(std::floor(v)) : 0; }

}  // namespace

const CardTheme& card_theme(uint64_t index) { return themes()[index % 4]; }

// Repeats the names held in themes(); keep both lists in the same order, so that a position here
// selects the theme of that name.
const std::array<std::string_view, 4>& card_theme_names() {
  static const std::array<std::string_view, 4> names = {"Midnight Indigo", "Sunset Ember", "Deep Emerald",
                                                         "Amethyst Velvet"};
  return names;
}

std::string svg_number(float v) {
  if (v == 0) return "0";  // also -0
  // fmt's shortest form for a float; fixed notation where it would use an exponent.
  std::string s = fmt::format("{}", v);
  // Without an exponent only a trailing ".0" has to go, so 81 prints as "81".
  if (s.find('e') == std::string::npos) {
    if (s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
  }
  // Adds decimals until the text reads back as the same float. For 1e-7f the texts with 0 to 6
  // decimals read as zero and "0.0000001" matches; 3e9f matches with no decimals.
  for (int digits = 0; digits <= 60; ++digits) {
    std::string fixed = fmt::format("{:.{}f}", v, digits);
    if (std::stof(fixed) == v) return fixed;
  }
  return s;
}

std::string xml_escape(std::string_view text) {
  // Cleaning comes first, so the entities added below are not touched by it.
  std::string s = clean_text_lines(text);
  // The ampersand must be first: done later, it would turn "&lt;" into "&amp;lt;".
  replace_all(s, "&", "&amp;");
  replace_all(s, "<", "&lt;");
  replace_all(s, ">", "&gt;");
  replace_all(s, "\"", "&quot;");
  replace_all(s, "'", "&apos;");
  return s;
}

// Wraps each stretch between line feeds on its own, then cuts the whole list to `max_lines`. Width
// is in bytes, so text with accents or curly quotes breaks earlier than its character count
// suggests.
std::vector<std::string> wrap_card_text(std::string_view text, size_t width, size_t max_lines) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    const std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // A blank stretch keeps its place as an empty line, which the cards turn into a gap. Empty
    // input therefore gives one empty line, not none.
    if (trim_unicode(piece).empty()) {
      lines.emplace_back();
    } else {
      std::string current;
      bool any = false;
      for (const auto word : split_unicode_words(piece)) {
        if (!any) {
          current = word;
          any = true;
        } else if (current.size() + 1 + word.size() <= width) {
          // With width 7, "one" and "two" need 3 + 1 + 3 = 7 and share a line; "three" would make
          // 13 and starts the next. A word longer than the width is never split.
          current += ' ';
          current.append(word);
        } else {
          // Stores the finished line and starts the next one with the word that did not fit.
          lines.push_back(std::exchange(current, std::string(word)));
        }
      }
      lines.push_back(std::move(current));
    }
    // Tested after the stretch is handled, so text ending in a line feed gives one more, empty
    // line.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (lines.size() > max_lines) {
    lines.resize(max_lines);
    // The ellipsis is added on top of the width. The check covers a limit of 0, where there is no
    // last line to extend.
    if (!lines.empty()) lines.back() += "\u2026";
  }
  return lines;
}

// The cards' background rectangles refer to this gradient as url(#bg), so the id must change in
// both places.
std::string gradient_defs(const std::vector<GradientStop>& stops) {
  std::string s = R"(<defs><linearGradient id="bg" x1="0" y1="0" x2="1" y2="1">)";
  for (const auto& stop : stops) {
    s += fmt::format(R"(<stop offset="{}" stop-color="{}"/>)", svg_number(stop.offset), stop.colour);
  }
  s += "</linearGradient></defs>";
  return s;
}

std::string post_card_markup(std::string_view title, std::string_view content, std::string_view footer,
                             uint64_t theme_index) {
  const CardTheme& t = card_theme(theme_index);
  // Marks go before the count below, and so does upper-casing, which can lengthen the text: "ß"
  // becomes "SS".
  const std::string label = to_upper_unicode(strip_markdown_marks(trim_unicode(title)));
  const float n = static_cast<float>(utf8_length(label));
  const float m = 81;
  const float ph = 28.0f * 2.2f;
  // Estimates the pill from the character count, as no font is measured: 12 characters give 12 ×
  // 28 × 0.66 + 40 = 261.76.
  const float pw = (n * 28.0f) * 0.66f + 40.0f;
  // The panel starts 28 below the pill, at 170.6, and ends 36 above the footer baseline of 1023.3,
  // which leaves a height of 816.7.
  const float py = (ph + m) + 28.0f;
  const float fy = 1080.0f + m * -0.7f;
  const float h = (fy - py) + -36.0f;
  // The panel's 918 less 44 of padding on each side is 830; at 0.52 of the font size per byte that
  // is 38.9, so 38 bytes.
  const size_t width = std::max<size_t>(10, floor_size((918.0f + -88.0f) / (41.0f * 0.52f)));
  // 736.7 / 57.4 = 12.8, so twelve lines fit in the panel.
  const size_t max_lines = std::max<size_t>(1, floor_size((h + -80.0f) / 57.4f));
  const auto body = wrap_card_text(strip_markdown_marks(content), width, max_lines);

  SvgMarkup x = svg_root(1080, 1080);
  x.s += gradient_defs(t.stops);
  x.open("rect").attr("width", "1080").attr("height", "1080").attr("fill", "url(#bg)").close();
  x.open("circle").attr("cx", 990.0f).attr("cy", 80.0f).attr("r", 240.0f).attr("fill", t.glow1)
      .attr("fill-opacity", t.glow1_opacity).close();
  x.open("circle").attr("cx", 100.0f).attr("cy", 1080.0f + -90.0f).attr("r", 190.0f).attr("fill", t.glow2)
      .attr("fill-opacity", t.glow2_opacity).close();
  x.open("rect").attr("x", m).attr("y", m).attr("width", pw).attr("height", ph).attr("rx", ph * 0.5f)
      .attr("fill", t.accent).close();
  // SVG places text by its baseline, so 0.34 of the font size is added to the pill's middle to
  // centre the letters by eye.
  x.open("text").attr("x", pw * 0.5f + m).attr("y", 28.0f * 0.34f + (m + ph * 0.5f)).attr("text-anchor", "middle")
      .attr("font-family", FAMILY_STRONG).attr("font-size", 28.0f).attr("font-weight", "700")
      .attr("letter-spacing", 1.0f).attr("fill", "#111827").text(xml_escape(label));
  x.open("rect").attr("x", m).attr("y", py).attr("width", 918.0f).attr("height", h).attr("rx", 28.0f)
      .attr("fill", "#ffffff").attr("fill-opacity", 0.06f).attr("stroke", "#ffffff").attr("stroke-opacity", 0.12f)
      .attr("stroke-width", 1.5f).close();
  // The first baseline is 170.6 + 56 + 41 = 267.6.
  float y = (py + 56.0f) + 41.0f;
  for (const auto& line : body) {
    if (!line.empty()) {
      x.open("text").attr("x", m + 44.0f).attr("y", y).attr("font-family", FAMILY_SANS).attr("font-size", 41.0f)
          .attr("fill", "#eef0f5").text(xml_escape(line));
    }
    // Steps for empty lines too, which makes the gap. Adding line by line also fixes the rounding:
    // the twelfth baseline prints as 899.0001.
    y += 57.4f;
  }
  if (!trim_unicode(footer).empty()) {
    x.open("text").attr("x", m).attr("y", fy).attr("font-family", FAMILY_SANS).attr("font-size", 26.0f)
        .attr("fill", "#ffffff").attr("fill-opacity", 0.6f).text(xml_escape(footer));
  }
  x.open("text").attr("x", 1080.0f - m).attr("y", fy).attr("text-anchor", "end").attr("font-family", FAMILY_STRONG)
      .attr("font-size", 26.0f).attr("font-weight", "600").attr("fill", t.accent).text("Powered by Vantora");
  x.s += "</svg>";
  return x.s;
}

std::string verse_card_markup(std::string_view text, std::string_view reference, std::string_view translation,
                              std::string_view header, std::string_view footer, uint64_t theme_index) {
  const CardTheme& t = card_theme(theme_index);
  // Counts bytes without the quotation marks: up to 200 use size 50, longer texts size 40.
  const float size = text.size() < 201 ? 50.0f : 40.0f;
  const float lh = 1.5f * size;
  // Size 50 gives 36 bytes and 7 lines, size 40 gives 45 bytes and 9 lines.
  const size_t width = std::max<size_t>(12, floor_size(918.0f / (size * 0.5f)));
  const size_t max_lines = std::max<size_t>(3, floor_size(594.0f / lh));
  // The quotation marks are wrapped with the text and take three bytes each. When lines are cut,
  // the closing mark goes with them and the ellipsis ends the text.
  const auto lines = wrap_card_text("\u201C" + std::string(text) + "\u201D", width, max_lines);
  const float n = static_cast<float>(lines.size());
  // Lines, gap and pill are centred as one block: one line at size 50 makes 75 + 36 + 60 = 171, so
  // the top is 454.5.
  const float block = ((n * lh) + 36.0f) + 60.0f;
  const float top = (1080.0f - block) * 0.5f;
  const std::string pill = translation.empty() ? std::string(reference)
                                               : std::string(reference) + " \u00B7 " + std::string(translation);
  // Uses bytes, unlike the post card's label: "John 3:16 · KJV" has 15 characters but 16 bytes,
  // giving 342.4.
  const float w = (static_cast<float>(pill.size()) * 30.0f) * 0.58f + 64.0f;

  SvgMarkup x = svg_root(1080, 1080);
  x.s += gradient_defs(t.stops);
  x.open("rect").attr("width", "1080").attr("height", "1080").attr("fill", "url(#bg)").close();
  x.open("circle").attr("cx", 970.0f).attr("cy", 90.0f).attr("r", 260.0f).attr("fill", t.glow1)
      .attr("fill-opacity", t.glow1_opacity).close();
  x.open("circle").attr("cx", 130.0f).attr("cy", 970.0f).attr("r", 210.0f).attr("fill", t.glow2)
      .attr("fill-opacity", t.glow2_opacity).close();
  x.open("rect").attr("x", 81.0f).attr("y", 81.0f).attr("width", 56.0f).attr("height", 6.0f).attr("rx", 3.0f)
      .attr("fill", t.accent).close();
  if (!trim_unicode(header).empty()) {
    x.open("text").attr("x", 81.0f).attr("y", 81.0f + 52.0f).attr("font-family", FAMILY_STRONG)
        .attr("font-size", 30.0f).attr("font-weight", "700").attr("fill", "#ffffff").text(xml_escape(header));
  }
  // The panel reaches 56 beyond the block above and below, so it grows with the number of lines.
  x.open("rect").attr("x", 81.0f * 0.7f).attr("y", top + -56.0f).attr("width", 81.0f * -1.4f + 1080.0f)
      .attr("height", block + 112.0f).attr("rx", 32.0f).attr("fill", "#ffffff").attr("fill-opacity", 0.06f)
      .attr("stroke", "#ffffff").attr("stroke-opacity", 0.14f).attr("stroke-width", 1.5f).close();
  float y = top + size * 0.8f;
  for (const auto& line : lines) {
    x.open("text").attr("x", 540.0f).attr("y", y).attr("text-anchor", "middle").attr("font-family", FAMILY_DISPLAY)
        .attr("font-size", size).attr("fill", "#ffffff").text(xml_escape(line));
    y += lh;
  }
  // y already stands one line below the last baseline, so 6 more is the whole gap: 494.5 + 75 + 6
  // = 575.5 for a single line.
  const float pt = y + 6.0f;
  x.open("rect").attr("x", w * -0.5f + 540.0f).attr("y", pt).attr("width", w).attr("height", 60.0f)
      .attr("rx", 30.0f).attr("fill", t.accent).attr("fill-opacity", 0.18f).close();
  x.open("text").attr("x", 540.0f).attr("y", (pt + 30.0f) + 10.2f).attr("text-anchor", "middle")
      .attr("font-family", FAMILY_STRONG).attr("font-size", 30.0f).attr("font-weight", "600").attr("fill", t.light)
      .text(xml_escape(pill));
  if (!trim_unicode(footer).empty()) {
    x.open("text").attr("x", 81.0f).attr("y", 1080.0f - 81.0f * 0.7f).attr("font-family", FAMILY_SANS)
        .attr("font-size", 24.0f).attr("fill", "#ffffff").attr("fill-opacity", 0.65f).text(xml_escape(footer));
  }
  x.open("text").attr("x", 999.0f).attr("y", 1080.0f - 81.0f * 0.7f).attr("text-anchor", "end")
      .attr("font-family", FAMILY_STRONG).attr("font-size", 24.0f).attr("font-weight", "600").attr("fill", t.accent)
      .text("Powered by Vantora");
  x.s += "</svg>";
  return x.s;
}

Result<std::string> post_card_svg(std::string_view title, std::string_view content, std::string_view footer,
                                  uint64_t theme) {
  // The size passed here must match the one given to svg_root. The rasteriser's result, error or
  // not, is returned unchanged.
  return rasterize_svg(post_card_markup(title, content, footer, theme), 1080, 1080);
}

Result<std::string> verse_card_svg(std::string_view text, std::string_view reference, std::string_view translation,
                                   std::string_view header, std::string_view footer, uint64_t theme) {
  return rasterize_svg(verse_card_markup(text, reference, translation, header, footer, theme), 1080, 1080);
}

}  // namespace vantora::studio
