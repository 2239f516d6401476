/*
 * Parses SVG markup, draws it with cairo on an in-memory canvas and returns the pixels as PNG
 * bytes. rasterize_svg drives the run: it checks the input, maps the viewBox onto the canvas, has
 * a Painter gather the gradients and then walk the element tree, and passes the finished surface
 * to encode_rgba_png. On the walk each element gets a Style derived from its parent's, and the
 * shape methods build a path that fill_and_stroke paints. Text takes its faces from one shared
 * FaceSet, is shaped by HarfBuzz and is drawn by cairo as positioned glyphs. Gradients must be
 * collected before drawing, because a paint that names an unknown id draws nothing.
 */
#include "app/studio/cards/raster.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <png.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "app/base/base64.h"
#include "app/studio/text/text.h"

namespace vantora::studio {

namespace {

// ---- the font database ---------------------------------------------------

struct Face {
  // The handles stay null when the font file fails to load, so text() tests them before drawing.
  FT_Face ft = nullptr;
  cairo_font_face_t* cairo = nullptr;
  hb_font_t* hb = nullptr;
  // Font units per em; text() divides the font size by it to turn shaped positions into user
  // units.
  unsigned upem = 1000;
};

// Built once from the embedded files and kept for the run: cairo keeps
// scaled fonts cached past any one drawing, so the faces must outlive them.
struct FaceSet {
  FT_Library lib = nullptr;
  std::array<Face, ALL_FONT_ROLES.size()> faces{};
  Face fallback;  // for the characters a role's face lacks
  bool ok = false;

  FaceSet() {
    if (FT_Init_FreeType(&lib) != 0) return;
    ok = true;
    for (size_t i = 0; i < ALL_FONT_ROLES.size(); ++i) ok = load(font_file(ALL_FONT_ROLES[i]), faces[i]) && ok;
    (void)load(fallback_font_file(), fallback);
  }

  bool load(std::string_view file, Face& f) {
    // FreeType reads the font from this memory without copying it, and the read-only blob below
    // does the same, so the file's bytes must stay in place as long as the face.
    if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(file.data()), static_cast<FT_Long>(file.size()), 0,
                           &f.ft) != 0)
      return false;
    f.cairo = cairo_ft_font_face_create_for_ft_face(f.ft, FT_LOAD_NO_HINTING);
    hb_blob_t* blob =
        hb_blob_create(file.data(), static_cast<unsigned>(file.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    // The face holds its own reference to the blob, and the font later holds one to the face, so
    // each destroy here drops only the local one.
    hb_blob_destroy(blob);
    // Kept at 1 or more because text() divides by it.
    f.upem = std::max(1u, hb_face_get_upem(face));
    f.hb = hb_font_create(face);
    hb_face_destroy(face);
    // With the scale equal to the em size, HarfBuzz reports positions in font units. With 1000
    // units per em, an advance of 600 at font size 40 becomes 600 * 40 / 1000 = 24.
    hb_font_set_scale(f.hb, static_cast<int>(f.upem), static_cast<int>(f.upem));
    hb_font_make_immutable(f.hb);
    return true;
  }
  // The constructor fills the array in the order of ALL_FONT_ROLES, so that list must keep the
  // order of the enum's values for this index to find the right face.
  const Face& face(FontRole role) const { return faces[static_cast<size_t>(role)]; }
};

const FaceSet& face_set() {
  // Loaded on the first call, so markup without text never opens the fonts; the language makes
  // this initialisation run once even with several threads.
  static const FaceSet set;
  return set;
}

// ---- attribute values ------------------------------------------------------

std::optional<double> number(std::string_view s) {
  // Units are stripped, not converted: "12px" gives 12 and "50%" gives 50. Callers that care about
  // the percent sign must look for it themselves, as fraction() does.
  s = trim_unicode(s);
  while (!s.empty() && s.back() == '%') s.remove_suffix(1);
  if (s.ends_with("px")) s.remove_suffix(2);
  // from_chars does not accept a leading plus sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole remainder must be a finite number, so "1em", "inf" and an empty string all give
  // nothing.
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A missing attribute and an unreadable one both give the fallback.
double num_attr(const pugi::xml_node& n, const char* name, double fallback) {
  const auto a = n.attribute(name);
  if (!a) return fallback;
  return number(a.value()).value_or(fallback);
}

// A fraction: "0.5" or "50%".
double fraction(std::string_view s, double fallback) {
  // Looked up before number() strips the sign: "50%" becomes 50 / 100 = 0.5, while "0.5" stays as
  // it is. The result is not limited to 0..1; callers clamp where they need to.
  const bool percent = !s.empty() && trim_unicode(s).ends_with('%');
  auto v = number(s);
  if (!v) return fallback;
  return percent ? *v / 100 : *v;
}

struct Colour {
  double r = 0, g = 0, b = 0;
};

// Takes #rrggbb, #rgb and the few names below, which are case-sensitive. Anything else gives
// nothing, which set_paint treats as no paint and a gradient stop as black.
std::optional<Colour> parse_colour(std::string_view s) {
  s = trim_unicode(s);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (s.size() == 7 && s[0] == '#') {
    int v[6];
    for (int i = 0; i < 6; ++i) {
      if ((v[i] = hex(s[1 + i])) < 0) return std::nullopt;
    }
    return Colour{(v[0] * 16 + v[1]) / 255.0, (v[2] * 16 + v[3]) / 255.0, (v[4] * 16 + v[5]) / 255.0};
  }
  if (s.size() == 4 && s[0] == '#') {
    int v[3];
    for (int i = 0; i < 3; ++i) {
      if ((v[i] = hex(s[1 + i])) < 0) return std::nullopt;
    }
    // A short digit stands for itself doubled, and d * 16 + d is d * 17: "#f80" gives 255, 136 and
    // 0, the same as "#ff8800".
    return Colour{v[0] * 17 / 255.0, v[1] * 17 / 255.0, v[2] * 17 / 255.0};
  }
  static const std::map<std::string_view, Colour> NAMED = {
      {"black", {0, 0, 0}}, {"white", {1, 1, 1}}, {"red", {1, 0, 0}}, {"transparent", {0, 0, 0}}};
  if (auto it = NAMED.find(s); it != NAMED.end()) return it->second;
  return std::nullopt;
}

// ---- painting --------------------------------------------------------------

struct Stop {
  double offset;
  Colour colour;
  double opacity;
};
struct Gradient {
  // Left to right across the unit square unless the attributes say otherwise; user_space means the
  // points are in drawing coordinates instead of fractions of the shape's box.
  double x1 = 0, y1 = 0, x2 = 1, y2 = 0;
  bool user_space = false;
  std::vector<Stop> stops;
};

// The defaults apply at the root; below it each element works on its own copy, so a change never
// reaches siblings.
struct Style {
  std::string fill = "#000000";
  double fill_opacity = 1;
  std::string stroke = "none";
  double stroke_opacity = 1;
  double stroke_width = 1;
  double opacity = 1;
  std::string font_family = "sans-serif";
  double font_size = 16;
  int font_weight = 400;
  bool italic = false;
  std::string text_anchor = "start";
  double letter_spacing = 0;
};

Style inherit(const Style& parent, const pugi::xml_node& n) {
  Style s = parent;
  // Opacity acts on an element as a whole, through group(). Were it inherited, a rect in a g of
  // opacity 0.5 would be faded twice, to 0.25.
  s.opacity = 1;  // not inherited
  if (auto a = n.attribute("fill")) s.fill = a.value();
  if (auto a = n.attribute("fill-opacity")) s.fill_opacity = std::clamp(fraction(a.value(), 1), 0.0, 1.0);
  if (auto a = n.attribute("stroke")) s.stroke = a.value();
  if (auto a = n.attribute("stroke-opacity")) s.stroke_opacity = std::clamp(fraction(a.value(), 1), 0.0, 1.0);
  if (auto a = n.attribute("stroke-width")) s.stroke_width = std::max(0.0, number(a.value()).value_or(1));
  if (auto a = n.attribute("opacity")) s.opacity = std::clamp(fraction(a.value(), 1), 0.0, 1.0);
  if (auto a = n.attribute("font-family")) s.font_family = a.value();
  // An unreadable size keeps the parent's; a negative one becomes 0, at which text() draws
  // nothing.
  if (auto a = n.attribute("font-size")) s.font_size = std::max(0.0, number(a.value()).value_or(s.font_size));
  if (auto a = n.attribute("font-weight")) {
    // A word that is neither listed here nor a number leaves the inherited weight in place.
    const std::string_view w = a.value();
    if (w == "bold" || w == "bolder") s.font_weight = 700;
    else if (w == "normal") s.font_weight = 400;
    else if (auto v = number(w)) s.font_weight = static_cast<int>(*v);
  }
  if (auto a = n.attribute("font-style")) s.italic = std::string_view(a.value()) == "italic" ||
                                                      std::string_view(a.value()) == "oblique";
  if (auto a = n.attribute("text-anchor")) s.text_anchor = a.value();
  if (auto a = n.attribute("letter-spacing")) s.letter_spacing = number(a.value()).value_or(0);
  return s;
}

// The shape's bounds without its stroke, needed to place gradients given in bounding-box units.
struct Box {
  double x, y, w, h;
};

// Draws through a cairo context it does not own, which must outlive it. Call collect_defs before
// children.
class Painter {
 public:
  explicit Painter(cairo_t* cr) : cr_(cr) {}

  void collect_defs(const pugi::xml_node& root) {
    // Searches the whole document, so a gradient is found outside defs too, and one defined after
    // its use still works.
    for (const auto& n : root.select_nodes("//linearGradient")) {
      const auto g = n.node();
      const std::string id = g.attribute("id").value();
      if (id.empty()) continue;
      Gradient grad;
      grad.user_space = std::string_view(g.attribute("gradientUnits").value()) == "userSpaceOnUse";
      if (auto a = g.attribute("x1")) grad.x1 = fraction(a.value(), 0);
      if (auto a = g.attribute("y1")) grad.y1 = fraction(a.value(), 0);
      if (auto a = g.attribute("x2")) grad.x2 = fraction(a.value(), 1);
      if (auto a = g.attribute("y2")) grad.y2 = fraction(a.value(), 0);
      for (const auto& stop : g.children("stop")) {
        // A missing attribute reads as an empty string, so a bare stop sits at offset 0, black and
        // fully opaque.
        const double offset = std::clamp(fraction(stop.attribute("offset").value(), 0), 0.0, 1.0);
        const Colour c = parse_colour(stop.attribute("stop-color").value()).value_or(Colour{});
        const double op = std::clamp(fraction(stop.attribute("stop-opacity").value(), 1), 0.0, 1.0);
        grad.stops.push_back({offset, c, op});
      }
      // When an id is repeated, the later gradient replaces the earlier one.
      gradients_[id] = std::move(grad);
    }
  }

  void children(const pugi::xml_node& parent, const Style& style) {
    for (const auto& n : parent.children()) {
      if (n.type() != pugi::node_element) continue;
      const std::string_view tag = n.name();
      const Style s = inherit(style, n);
      if (tag == "g" || tag == "svg") {
        // Recursion passes s, not style, so the children inherit what this element set.
        group(s, [&] { children(n, s); });
      } else if (tag == "rect") {
        rect(n, s);
      } else if (tag == "circle" || tag == "ellipse") {
        ellipse(n, s, tag == "circle");
      } else if (tag == "line") {
        line(n, s);
      } else if (tag == "text") {
        // Text and images are grouped here because they do not group themselves. The shapes do it
        // in fill_and_stroke; grouping them here as well would apply their opacity twice.
        group(s, [&] { text(n, s); });
      } else if (tag == "image") {
        group(s, [&] { image(n); });
      }
      // defs, linearGradient and anything unknown draw nothing.
    }
  }

 private:
  template <class Draw>
  void group(const Style& s, Draw&& draw) {
    // Full opacity needs no blending, so the temporary surface is skipped.
    if (s.opacity >= 1) {
      draw();
      return;
    }
    // Everything is drawn on a layer that is then faded once. Fading each part alone would let the
    // fill show through the stroke where they overlap. The push and pop also save and restore the
    // graphics state, but the current path is not part of it, so a path built before the call can
    // be used inside.
    cairo_push_group(cr_);
    draw();
    cairo_pop_group_to_source(cr_);
    cairo_paint_with_alpha(cr_, s.opacity);
  }

  // Sets the paint as source; false for none or an unknown reference.
  bool set_paint(std::string_view paint, double opacity, const Box& box) {
    paint = trim_unicode(paint);
    if (paint.empty() || paint == "none") return false;
    if (paint.starts_with("url(#")) {
      const size_t close = paint.find(')');
      if (close == std::string_view::npos) return false;
      auto it = gradients_.find(std::string(paint.substr(5, close - 5)));
      if (it == gradients_.end()) return false;
      const Gradient& g = it->second;
      if (g.stops.empty()) return false;
      cairo_pattern_t* p = cairo_pattern_create_linear(g.x1, g.y1, g.x2, g.y2);
      for (const auto& stop : g.stops) {
        // The two opacities multiply: a stop at 0.5 under a fill-opacity of 0.5 paints at 0.25.
        cairo_pattern_add_color_stop_rgba(p, stop.offset, stop.colour.r, stop.colour.g, stop.colour.b,
                                          stop.opacity * opacity);
      }
      if (!g.user_space) {
        // A box without area gives a matrix that cannot be inverted. So a horizontal or vertical
        // line draws nothing with such a gradient; it needs userSpaceOnUse.
        if (box.w <= 0 || box.h <= 0) {
          cairo_pattern_destroy(p);
          return false;
        }
        // Bounding-box units: the unit square mapped onto the shape's box.
        cairo_matrix_t m;
        // Cairo wants the map from user space to pattern space, hence the inversion. For a box at
        // 0,0 of 100 by 50, the point (50, 25) lands on (0.5, 0.5), the middle of the gradient's
        // unit square.
        cairo_matrix_init(&m, box.w, 0, 0, box.h, box.x, box.y);
        cairo_matrix_invert(&m);
        cairo_pattern_set_matrix(p, &m);
      }
      cairo_set_source(cr_, p);
      // The context keeps its own reference to the pattern.
      cairo_pattern_destroy(p);
      return true;
    }
    auto c = parse_colour(paint);
    if (!c) return false;
    // The colour table holds "transparent" as black, so its alpha has to be forced to 0 here.
    cairo_set_source_rgba(cr_, c->r, c->g, c->b, paint == "transparent" ? 0 : opacity);
    return true;
  }

  // Paints the path the caller has just built, with the stroke over the fill. The preserve calls
  // keep the path for the second step.
  void fill_and_stroke(const Style& s, const Box& box) {
    group(s, [&] {
      if (set_paint(s.fill, s.fill_opacity, box)) cairo_fill_preserve(cr_);
      if (s.stroke_width > 0 && set_paint(s.stroke, s.stroke_opacity, box)) {
        cairo_set_line_width(cr_, s.stroke_width);
        cairo_stroke_preserve(cr_);
      }
      // Cleared even when nothing was painted; otherwise this path would be painted again as part
      // of the next shape.
      cairo_new_path(cr_);
    });
  }

  void rect(const pugi::xml_node& n, const Style& s) {
    const double x = num_attr(n, "x", 0), y = num_attr(n, "y", 0);
    const double w = num_attr(n, "width", 0), h = num_attr(n, "height", 0);
    if (w <= 0 || h <= 0) return;
    // -1 marks a missing radius. One given radius serves for both; with neither, both clamp to 0
    // and the corners are square.
    double rx = num_attr(n, "rx", -1), ry = num_attr(n, "ry", -1);
    if (rx < 0) rx = ry;
    if (ry < 0) ry = rx;
    // A radius is at most half the side, so rx 80 on a width of 30 becomes 15.
    rx = std::clamp(rx, 0.0, w / 2);
    ry = std::clamp(ry, 0.0, h / 2);
    if (rx <= 0 || ry <= 0) {
      cairo_rectangle(cr_, x, y, w, h);
    } else {
      cairo_save(cr_);
      // Stops cairo from joining the first arc to an earlier current point with a line.
      cairo_new_sub_path(cr_);
      cairo_translate(cr_, x, y);
      cairo_scale(cr_, rx, ry);
      // In units of the radii each corner is a quarter of a unit circle. With a 30 by 30 rect and
      // rx 15, W and H are 2, so all four centres fall on (1, 1) and the shape is a circle.
      const double W = w / rx, H = h / ry;
      cairo_arc(cr_, W - 1, 1, 1, -M_PI / 2, 0);
      cairo_arc(cr_, W - 1, H - 1, 1, 0, M_PI / 2);
      cairo_arc(cr_, 1, H - 1, 1, M_PI / 2, M_PI);
      cairo_arc(cr_, 1, 1, 1, M_PI, 3 * M_PI / 2);
      cairo_close_path(cr_);
      // The path keeps its shape after the restore, while the stroke is then drawn with an
      // unscaled pen and so has an even width.
      cairo_restore(cr_);
    }
    fill_and_stroke(s, {x, y, w, h});
  }

  void ellipse(const pugi::xml_node& n, const Style& s, bool circle) {
    const double cx = num_attr(n, "cx", 0), cy = num_attr(n, "cy", 0);
    const double rx = circle ? num_attr(n, "r", 0) : num_attr(n, "rx", 0);
    const double ry = circle ? rx : num_attr(n, "ry", 0);
    if (rx <= 0 || ry <= 0) return;
    cairo_save(cr_);
    cairo_translate(cr_, cx, cy);
    cairo_scale(cr_, rx, ry);
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
    cairo_close_path(cr_);
    // Restored before painting for the same reason as in rect(): otherwise the radii would stretch
    // the stroke.
    cairo_restore(cr_);
    fill_and_stroke(s, {cx - rx, cy - ry, 2 * rx, 2 * ry});
  }

  void line(const pugi::xml_node& n, const Style& s) {
    const double x1 = num_attr(n, "x1", 0), y1 = num_attr(n, "y1", 0);
    const double x2 = num_attr(n, "x2", 0), y2 = num_attr(n, "y2", 0);
    cairo_move_to(cr_, x1, y1);
    cairo_line_to(cr_, x2, y2);
    Style only_stroke = s;
    only_stroke.fill = "none";
    fill_and_stroke(only_stroke, {std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1)});
  }

  // XML's default white-space handling of SVG text: line breaks dropped,
  // tabs to spaces, runs of spaces collapsed, both ends trimmed.
  static std::string text_content(const pugi::xml_node& n) {
    // Takes the element's own text and that of direct tspan children in document order; a tspan's
    // attributes have no effect.
    std::string raw;
    for (const auto& c : n.children()) {
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) raw += c.value();
      else if (c.type() == pugi::node_element && std::string_view(c.name()) == "tspan") raw += c.text().get();
    }
    std::string out;
    for (char ch : raw) {
      if (ch == '\n' || ch == '\r') continue;
      if (ch == '\t') ch = ' ';
      // Drops a space at the start or after another one: "  a \n b " comes out as "a b" once the
      // end is trimmed.
      if (ch == ' ' && (out.empty() || out.back() == ' ')) continue;
      out += ch;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  // Works in three passes: split the text into runs by face, shape each run while the pen adds up
  // the width, then shift all glyphs to the anchor. The shift has to come last because it depends
  // on the total width. Only the fill is painted.
  void text(const pugi::xml_node& n, const Style& s) {
    const std::string content = text_content(n);
    if (content.empty() || s.font_size <= 0) return;
    const FaceSet& set = face_set();
    const Face& face = set.face(select_face(s.font_family, s.font_weight, s.italic));
    if (!face.hb || !face.cairo) return;

    // Runs of the text in the face that has their characters: the role's
    // face, else the fallback (whose missing-glyph box shows what neither
    // has), so no character is silently lost.
    struct Run {
      const Face* face;
      size_t from, to;
      std::vector<cairo_glyph_t> glyphs;
    };
    std::vector<Run> runs;
    for (size_t at = 0; at < content.size();) {
      const size_t here = at;
      const char32_t c = utf8_next(content, at);
      // A space counts as the role's own, so it is as wide as in the rest of the text. Without a
      // fallback font everything stays in the role's face.
      const bool own = c == U' ' || FT_Get_Char_Index(face.ft, c) != 0 || !set.fallback.hb;
      const Face* f = own ? &face : &set.fallback;
      // Runs hold byte offsets into content; a character in the same face as the last one just
      // extends that run.
      if (runs.empty() || runs.back().face != f) runs.push_back({f, here, at, {}});
      else runs.back().to = at;
    }
    double pen = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
      Run& run = runs[r];
      hb_buffer_t* buf = hb_buffer_create();
      // HarfBuzz gets the whole text plus the run's range, so it can take the characters around
      // the run into account when shaping.
      hb_buffer_add_utf8(buf, content.data(), static_cast<int>(content.size()), static_cast<unsigned>(run.from),
                         static_cast<int>(run.to - run.from));
      hb_buffer_guess_segment_properties(buf);
      hb_shape(run.face->hb, buf, nullptr, 0);
      unsigned count = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
      const double scale = s.font_size / run.face->upem;
      run.glyphs.resize(count);
      for (unsigned i = 0; i < count; ++i) {
        // After shaping, codepoint holds a glyph index, no longer a character.
        run.glyphs[i].index = info[i].codepoint;
        run.glyphs[i].x = pen + pos[i].x_offset * scale;
        // HarfBuzz measures y upwards and cairo downwards.
        run.glyphs[i].y = -pos[i].y_offset * scale;
        pen += pos[i].x_advance * scale;
        // Spacing goes between characters: after each cluster but the last.
        const bool last = r + 1 == runs.size() && i + 1 == count;
        // Glyphs of one cluster belong together, such as a letter and its separate accent, so no
        // spacing may come between them.
        const bool cluster_ends = i + 1 == count || info[i + 1].cluster != info[i].cluster;
        if (cluster_ends && !last) pen += s.letter_spacing;
      }
      hb_buffer_destroy(buf);
    }

    const double x = num_attr(n, "x", 0), y = num_attr(n, "y", 0);
    // With x 100 and a width of 60, "middle" starts at 70 and "end" at 40.
    double start = x;
    if (s.text_anchor == "middle") start = x - pen / 2;
    else if (s.text_anchor == "end") start = x - pen;
    for (auto& run : runs)
      for (auto& g : run.glyphs) {
        g.x += start;
        g.y += y;
      }
    // An estimate from the font size, not the ink: a baseline at 45 and size 40 give a box from 5
    // to 45. It only serves to place a gradient.
    const Box box{start, y - s.font_size, pen, s.font_size};
    if (!set_paint(s.fill, s.fill_opacity, box)) return;
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    // Hinting would move outlines and widths away from the unhinted positions HarfBuzz gave; the
    // faces are loaded without it too.
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr_, opts);
    cairo_font_options_destroy(opts);
    for (const auto& run : runs) {
      cairo_set_font_face(cr_, run.face->cairo);
      cairo_set_font_size(cr_, s.font_size);
      cairo_show_glyphs(cr_, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
    }
  }

  void image(const pugi::xml_node& n) {
    std::string_view href = n.attribute("href").value();
    if (href.empty()) href = n.attribute("xlink:href").value();
    constexpr std::string_view PNG_URL = "data:image/png;base64,";
    // Only embedded PNG data is drawn; any other reference is skipped without an error, and
    // nothing is fetched.
    if (!href.starts_with(PNG_URL)) return;
    auto bytes = base::base64_decode(href.substr(PNG_URL.size()));
    if (!bytes) return;
    struct Source {
      // A view into the decoded bytes, which stay alive while cairo reads the stream inside the
      // call below.
      std::string_view data;
      size_t at = 0;
    } src{*bytes};
    cairo_surface_t* img = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* out, unsigned int len) -> cairo_status_t {
          auto* s = static_cast<Source*>(closure);
          // Data that ends early makes the read fail; the surface then carries an error status and
          // the picture is left out.
          if (s->data.size() - s->at < len) return CAIRO_STATUS_READ_ERROR;
          std::memcpy(out, s->data.data() + s->at, len);
          s->at += len;
          return CAIRO_STATUS_SUCCESS;
        },
        &src);
    if (cairo_surface_status(img) == CAIRO_STATUS_SUCCESS) {
      const double iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
      const double x = num_attr(n, "x", 0), y = num_attr(n, "y", 0);
      const double w = num_attr(n, "width", iw), h = num_attr(n, "height", ih);
      if (iw > 0 && ih > 0 && w > 0 && h > 0) {
        // xMidYMid meet: the whole picture, centred, aspect kept.
        const double k = std::min(w / iw, h / ih);
        cairo_save(cr_);
        cairo_rectangle(cr_, x, y, w, h);
        cairo_clip(cr_);
        cairo_translate(cr_, x + (w - iw * k) / 2, y + (h - ih * k) / 2);
        cairo_scale(cr_, k, k);
        cairo_set_source_surface(cr_, img, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
        cairo_paint(cr_);
        cairo_restore(cr_);
      }
    }
    // Needed after a failed read too: cairo returns a surface object in that case as well.
    cairo_surface_destroy(img);
  }

  cairo_t* cr_;
  std::map<std::string, Gradient> gradients_;
};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only A to Z change, whatever the locale, so the bytes of other UTF-8 characters stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Canvases beyond this many pixels are refused rather than tried.
constexpr uint64_t MAX_CANVAS_PIXELS = 64ull * 1024 * 1024;

}  // namespace

FontRole select_face(std::string_view family_list, int weight, bool italic) {
  size_t start = 0;
  // The last name sets start to size + 1, which ends the loop. With <= an empty list or a trailing
  // comma yields one empty name, which matches nothing.
  while (start <= family_list.size()) {
    size_t comma = family_list.find(',', start);
    if (comma == std::string_view::npos) comma = family_list.size();
    std::string_view name = trim_unicode(family_list.substr(start, comma - start));
    // Quotes are removed only as a matching pair; the size check keeps a lone quote from counting
    // as both ends.
    if (name.size() >= 2 && (name.front() == '\'' || name.front() == '"') && name.back() == name.front()) {
      name = name.substr(1, name.size() - 2);
    }
    const std::string n = lower_ascii(name);
    if (n == "inter semibold") return FontRole::SansStrong;
    if (n == "inter") return weight >= 600 ? FontRole::SansStrong : FontRole::Sans;
    if (n == "lora") return italic ? FontRole::SerifItalic : FontRole::Serif;
    if (n == "playfair display") return FontRole::Display;
    if (n == "sans-serif") return weight >= 600 ? FontRole::SansStrong : FontRole::Sans;
    if (n == "serif") return italic ? FontRole::SerifItalic : FontRole::Serif;
    start = comma + 1;
  }
  return FontRole::Sans;
}

namespace {

// The card as an 8-bit RGBA PNG whatever its pixels: cairo's own writer
// drops the alpha channel of an opaque picture, and the cards are RGBA.
Result<std::string> encode_rgba_png(cairo_surface_t* surface) {
  // Reads the surface's memory directly, so the caller must flush it first.
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<unsigned char> rgba(static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Rows are found by the stride, which cairo may make longer than the pixels need.
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    unsigned char* out = rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int x = 0; x < width; ++x) {
      // Premultiplied native-endian ARGB to straight RGBA; a card is mostly
      // opaque, where nothing needs dividing.
      const uint32_t p = row[x];
      const uint32_t a = p >> 24;
      unsigned char* o = out + static_cast<size_t>(x) * 4;
      if (a == 255) {
        o[0] = static_cast<unsigned char>(p >> 16);
        o[1] = static_cast<unsigned char>(p >> 8);
        o[2] = static_cast<unsigned char>(p);
        o[3] = 255;
        continue;
      }
      // Undoes the premultiplication, rounding to nearest: alpha 128 and stored 64 give (64 * 255
      // + 64) / 128 = 128. Alpha 0 has no colour to recover and must not reach the division.
      auto channel = [a](uint32_t c) { return static_cast<unsigned char>(a == 0 ? 0 : (c * 255 + a / 2) / a); };
      o[0] = channel((p >> 16) & 0xff);
      o[1] = channel((p >> 8) & 0xff);
      o[2] = channel(p & 0xff);
      o[3] = static_cast<unsigned char>(a);
    }
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, &info);
    return fail(AppError::msg("png encode: out of memory"));
  }
  std::string bytes;
  // These point into rgba, so it must not be resized or freed before the image is written.
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = rgba.data() + static_cast<size_t>(y) * width * 4;
  // libpng reports an error by jumping back here, which runs no destructors. The buffers are
  // therefore created above this line; do not add objects with destructors between here and the
  // end of the writing.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail(AppError::msg("png encode: the encoder failed"));
  }
  png_set_write_fn(
      png, &bytes,
      [](png_structp p, png_bytep d, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(d), n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // One filter for every row: choosing among all five for each row took
  // most of a card's time (a card's flat colours and text compress as well
  // with the left-hand difference alone).
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_rows(png, info, rows.data());
  // Writes header, rows and end in one call, so the header, filter and row pointers must all be
  // set by now.
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

}  // namespace

Result<std::string> rasterize_svg(std::string_view markup, uint32_t width, uint32_t height) {
  pugi::xml_document doc;
  const auto parsed = doc.load_buffer(markup.data(), markup.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return fail(AppError::msg(std::string("svg parse: ") + parsed.description()));
  const pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "svg") return fail(AppError::msg("svg parse: the root element is not svg"));

  // Widened to 64 bits before multiplying: in 32 bits, 65536 by 65536 would wrap to 0 and pass the
  // limit.
  if (width == 0 || height == 0 || uint64_t{width} * height > MAX_CANVAS_PIXELS) {
    return fail(AppError::msg("pixmap alloc failed"));
  }
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)),
      &cairo_surface_destroy);
  // Cairo signals failure through the status, not a null pointer; sides too long for it end here
  // even when the pixel count is allowed.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return fail(AppError::msg("pixmap alloc failed"));
  {
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), &cairo_destroy);
    // The viewBox onto the canvas (xMidYMid meet); the templates' viewBox is
    // the canvas itself, so one unit is one pixel.
    std::string_view vb = root.attribute("viewBox").value();
    // Numbers may be separated by spaces, commas or both: "0,0 100 100" and "0, 0, 100, 100" both
    // give four values. Empty pieces are dropped.
    std::vector<double> v;
    for (const auto part : split_unicode_words(vb)) {
      std::string_view p = part;
      size_t c;
      while ((c = p.find(',')) != std::string_view::npos) {
        if (auto x = number(p.substr(0, c))) v.push_back(*x);
        p = p.substr(c + 1);
      }
      if (auto x = number(p)) v.push_back(*x);
    }
    // Without four numbers and a positive size no transform is set, and one unit is one pixel.
    if (v.size() == 4 && v[2] > 0 && v[3] > 0) {
      // A viewBox of 0 0 100 50 on a 200 by 200 canvas gives k = min(2, 4) = 2; the drawing is 200
      // by 100 and moves down by 50.
      const double k = std::min(width / v[2], height / v[3]);
      cairo_translate(cr.get(), (width - v[2] * k) / 2, (height - v[3] * k) / 2);
      cairo_scale(cr.get(), k, k);
      // Set last, so it acts on points first: the viewBox's corner moves to the origin before
      // scaling and centring.
      cairo_translate(cr.get(), -v[0], -v[1]);
    }
    Painter painter(cr.get());
    painter.collect_defs(root);
    painter.children(root, inherit(Style{}, root));
  }
  // Finishes any pending drawing before the encoder reads the pixels.
  cairo_surface_flush(surface.get());

  return encode_rgba_png(surface.get());
}

}  // namespace vantora::studio
