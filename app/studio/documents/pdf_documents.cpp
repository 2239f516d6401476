/*
 * Lays out sermon notes and the devotional as A4 PDFs and turns the church logo into plain RGB
 * pixels for them. Each builder creates a Pen, loads its fonts, draws the header once, then moves
 * a vertical position down the page. When the next line or card would cross the bottom limit, the
 * builder draws the footer, opens a page and resets that position. Colour and character spacing
 * are state in the page's content, so drawing code sets its colour first.
 */
#include "app/studio/documents/pdf_documents.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/shell/text.h"
#include "app/studio/documents/pdf_writer.h"
#include "app/studio/text/fonts.h"

namespace vantora::studio {

namespace {

// Layout lengths are millimetres with the origin at the bottom left, so y falls as the text goes
// down; font sizes are points.
constexpr float PAGE_W = 210.0f, PAGE_H = 297.0f;

constexpr PdfRgb INDIGO{0.31f, 0.275f, 0.898f};
constexpr PdfRgb BADGE_FILL{0.957f, 0.953f, 0.992f};
constexpr PdfRgb BADGE_OUTLINE{0.7239216f, 0.7098039f, 0.9592157f};
constexpr PdfRgb INK{0.106f, 0.106f, 0.129f};
constexpr PdfRgb MUTED{0.45f, 0.45f, 0.5f};
constexpr PdfRgb BODY{0.2f, 0.225f, 0.275f};

float pt(float mm) { return mm * POINTS_PER_MM; }
// Characters per line, rounded down but at least 8, so a zero or negative width still gives
// wrap_text a usable limit.
size_t floor_budget(float v) { return std::max<size_t>(8, v > 0 ? static_cast<size_t>(std::floor(v)) : 0); }
std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

struct Fonts {
  std::array<PdfFont, 5> handle{};
  PdfFont operator[](FontRole r) const { return handle[static_cast<size_t>(r)]; }
};

Result<Fonts> load_pdf_fonts(PdfDocument& doc) {
  // Both arrays are indexed by the numeric value of FontRole, as is Fonts::handle, so their order
  // must match the enum's.
  static constexpr std::array<std::string_view, 5> PS_NAMES = {"Inter-Regular", "Inter-SemiBold", "Lora-Regular",
                                                               "PlayfairDisplay-Bold", "Lora-Italic"};
  static constexpr std::array<std::string_view, 5> STANDARD = {"Helvetica", "Helvetica-Bold", "Times-Roman",
                                                               "Times-Bold", "Times-Italic"};
  Fonts f;
  for (FontRole role : ALL_FONT_ROLES) {
    const auto i = static_cast<size_t>(role);
    auto embedded = doc.add_truetype_font(font_file(role), PS_NAMES[i]);
    // A face that cannot be embedded is replaced by a standard PDF font; only when that is refused
    // too does the whole document fail.
    if (embedded) {
      f.handle[i] = *embedded;
      continue;
    }
    auto standard = doc.add_standard_font(STANDARD[i]);
    if (!standard) return fail(AppError::msg("pdf font: " + standard.error().message));
    f.handle[i] = *standard;
  }
  if (auto fallback = doc.add_truetype_font(fallback_font_file(), "DejaVuSans")) doc.set_fallback_font(*fallback);
  return f;
}

// One document on its current page.
struct Pen {
  PdfDocument doc;
  Fonts fonts;
  size_t page = 0;

  explicit Pen(std::string title) : doc(std::move(title), pt(PAGE_W), pt(PAGE_H)) {}
  PdfLayer layer() { return doc.layer(page); }
  void fill(PdfRgb c) { layer().set_fill(c); }
  void text(FontRole role, float size, float x, float y, std::string_view s) {
    layer().text(fonts[role], size, pt(x), pt(y), s);
  }
  void filled_rect(float x1, float y1, float x2, float y2) { layer().rect(pt(x1), pt(y1), pt(x2), pt(y2), true); }
  void stroke_rect(float x, float y, float w, float h, PdfRgb c) {
    PdfLayer l = layer();
    l.set_outline(c);
    l.op("w", {0.8f});
    l.rect(pt(x), pt(y), pt(x + w), pt(y + h), false);
  }
  static float width(FontRole role, std::string_view s, float size) { return measure_text_width(font_file(role), s, size); }
  // Horizontally centred on the page, never left of the column.
  void centred(FontRole role, float size, float y, std::string_view s) {
    text(role, size, std::max(20.0f, (PAGE_W - width(role, s, size)) * 0.5f), y, s);
  }
  // Draws on the current page, so it has to run before next_page. It leaves the fill colour at
  // MUTED, and contact details that are blank after trimming get no separator.
  void footer(const ChurchBranding& b) {
    fill(MUTED);
    std::vector<std::string> parts;
    for (const auto* v : {&b.website, &b.social_facebook, &b.social_youtube, &b.social_instagram}) {
      if (auto t = trimmed(*v); !t.empty()) parts.push_back(std::move(t));
    }
    if (!parts.empty()) text(FontRole::Sans, 8, 20, 10.8f, join(parts, "   \u00B7   "));
    text(FontRole::Sans, 8, 156, 10.8f, "Powered by Vantora");
  }
  void next_page() { page = doc.add_page(); }

  Result<std::string> save() {
    auto bytes = doc.save();
    if (!bytes) return fail(AppError::msg("pdf save: " + bytes.error().message));
    return bytes;
  }
};

// Picks the resolution that makes the longer side 13 mm and hangs the picture from 288 mm: 1000 ×
// 500 pixels come out 6.5 mm high with y at 281.5. The result is where the church name starts, 20
// mm without a logo and 38 mm with one.
float draw_pdf_logo(Pen& pen, const ChurchBranding& b) {
  const auto logo = branding_logo_image(b);
  if (!logo) return 20;
  const float longer = static_cast<float>(std::max(logo->width, logo->height));
  const float dpi = longer * 25.4f / 13.0f;
  const float y = 288.0f - static_cast<float>(logo->height) * 25.4f / dpi;
  pen.layer().image(logo->rgb, logo->width, logo->height, pt(20), pt(y), dpi);
  return 38;
}

struct HeaderStyle {
  PdfRgb accent, badge_fill, badge_outline;
  std::string badge;
};

void draw_header(Pen& pen, const ChurchBranding& b, const HeaderStyle& st) {
  pen.fill(st.accent);
  pen.layer().rect(0, pt(293.5f), pt(PAGE_W), pt(PAGE_H), true);
  const float x0 = draw_pdf_logo(pen, b);
  const std::string abbr = trimmed(b.church_abbreviation), name = trimmed(b.church_name);
  const std::string shown = !abbr.empty() ? abbr : name;
  if (!shown.empty()) {
    pen.fill(INK);
    pen.text(FontRole::SansStrong, 15, x0, 281, shown);
  }
  if (!abbr.empty() && !name.empty() && abbr != name) {
    pen.fill(MUTED);
    pen.text(FontRole::Sans, 8.5f, x0, 276, to_upper_unicode(name));
  }
  // The badge grows to the left from a fixed right edge at 190 mm, with 6 mm of padding on each
  // side of its text.
  const float w = Pen::width(FontRole::SansStrong, st.badge, 8.5f) + 12;
  const float x1 = 190 - w;
  pen.fill(st.badge_fill);
  pen.filled_rect(x1, 278, 190, 287);
  pen.stroke_rect(x1, 278, w, 9, st.badge_outline);
  pen.fill(st.accent);
  pen.text(FontRole::SansStrong, 8.5f, x1 + 6, 281, st.badge);
}

// The spaced-out date line; answers whether one was drawn.
bool draw_date_line(Pen& pen, std::string_view date, float size, PdfRgb colour) {
  const std::string text = to_upper_unicode(trimmed(date));
  if (text.empty()) return false;
  // The spacing of 1.6 points is 0.56448 mm and counts between characters, so n characters add n -
  // 1 gaps: JUNE 6 has six and grows by 2.82 mm. Without this the line would sit right of centre.
  const float n = static_cast<float>(std::max<size_t>(utf8_length(text), 1));
  const float wd = Pen::width(FontRole::SansStrong, text, size);
  pen.layer().op("Tc", {1.6f});
  pen.fill(colour);
  pen.text(FontRole::SansStrong, size, std::max(20.0f, (PAGE_W - (wd + (n - 1) * 0.56448f)) * 0.5f), 255, text);
  // Character spacing stays in force for later text on the page, so it goes back to zero here.
  pen.layer().op("Tc", {0});
  return true;
}

struct BlockStyle {
  // size is in points; the other three are millimetres. before is taken once per source line,
  // line_height after each wrapped piece.
  float size, indent, before, line_height;
  PdfRgb colour;
  FontRole font;
  bool quote = false;
};

struct NotesLine {
  BlockStyle style;
  std::string text;
};

// The line comes in trimmed and each marker includes its space, so #Hope, or a marker with nothing
// after it, is set as body text.
NotesLine classify(std::string_view line) {
  auto rest = [&](size_t n) { return to_plain_text(line.substr(n)); };
  if (line.starts_with("### ")) return {{11, 0, 6, 6, INDIGO, FontRole::SansStrong, false}, to_upper_unicode(rest(4))};
  if (line.starts_with("## ")) return {{16, 0, 6.5f, 8, INK, FontRole::Display, false}, rest(3)};
  if (line.starts_with("# ")) return {{18, 0, 7, 9, INK, FontRole::Display, false}, rest(2)};
  if (line.starts_with("> ")) return {{11.5f, 8, 3, 5.8f, MUTED, FontRole::SerifItalic, true}, rest(2)};
  if (line.starts_with("- ") || line.starts_with("* ")) return {{11, 5, 1.8f, 5.8f, BODY, FontRole::Serif, false}, "\u2022  " + rest(2)};
  // The bullet sign is three bytes in UTF-8, so with its space the marker is 4 bytes long.
  if (line.starts_with("\u2022 ")) return {{11, 5, 1.8f, 5.8f, BODY, FontRole::Serif, false}, "\u2022  " + rest(4)};
  return {{11, 0, 2, 5.8f, BODY, FontRole::Serif, false}, to_plain_text(line)};
}

PdfRgb fraction(Rgb c) {
  return {static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f, static_cast<float>(c.b) / 255.0f};
}
PdfRgb mixed_with_white(Rgb c) {
  // Forty percent of the colour plus sixty of white, where 153 is 0.6 × 255: a channel of 0 gives
  // 0.6 and 255 gives 1.
  auto m = [](uint8_t v) { return (static_cast<float>(v) * 0.4f + 153.0f) / 255.0f; };
  return {m(c.r), m(c.g), m(c.b)};
}

}  // namespace

namespace {

struct PngSource {
  std::string_view data;
  size_t at = 0;
};

struct PngRows {
  std::vector<unsigned char> pixels;
  uint32_t width = 0, height = 0;
  int type = 0;
  size_t channels = 0, stride = 0;
};

void read_png_body(png_structp png, png_infop info, PngRows* out) {
  // A logo has no business being larger; a bomb of a file stops here.
  png_set_user_limits(png, 8192, 8192);
  png_read_info(png, info);
  // Palettes become RGB, small greys become 8 bits and transparency entries become an alpha
  // channel; 16-bit samples are cut to 8. The pixel loop in decode_logo_png relies on the
  // resulting one to four channels of one byte each.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_packing(png);
  // Has to come after the conversions and before the size queries, so that channels and row bytes
  // describe the converted rows.
  png_read_update_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->type = png_get_color_type(png, info);
  out->channels = png_get_channels(png, info);
  out->stride = png_get_rowbytes(png, info);
  out->pixels.resize(out->stride * out->height);
  std::vector<png_bytep> rows(out->height);
  for (uint32_t y = 0; y < out->height; ++y) rows[y] = out->pixels.data() + out->stride * y;
  png_read_image(png, rows.data());
}

// libpng reports errors by a long jump back here; nothing with a destructor
// lives in this frame.
bool read_png(png_structp png, png_infop info, PngRows* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  read_png_body(png, info, out);
  return true;
}

}  // namespace

std::optional<RgbImage> decode_logo_png(std::string_view bytes) {
  // The length test comes first because the comparison needs 8 bytes. The signature is not
  // consumed: libpng reads it again through the callback, from byte 0.
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0) return std::nullopt;
  // Errors end the read quietly: a bad logo is simply no logo.
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
      [](png_structp, png_const_charp) {});
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  PngSource src{bytes};
  PngRows rows;
  bool ok = false;
  if (info) {
    png_set_read_fn(png, &src, [](png_structp p, png_bytep out_bytes, png_size_t n) {
      auto* s = static_cast<PngSource*>(png_get_io_ptr(p));
      // libpng needs exactly n bytes; a short source goes through png_error and its long jump, so
      // read_png answers false.
      if (s->data.size() - s->at < n) png_error(p, "truncated");
      std::memcpy(out_bytes, s->data.data() + s->at, n);
      s->at += n;
    });
    ok = read_png(png, info, &rows);
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!ok || rows.width == 0 || rows.height == 0) return std::nullopt;
  const uint32_t w = rows.width, h = rows.height;
  const size_t channels = rows.channels;
  RgbImage out;
  out.width = w;
  out.height = h;
  out.rgb.resize(size_t{w} * h * 3);
  // Value 200 at alpha 128 gives (25600 + 32385) / 255 = 227; alpha 0 gives white and alpha 255
  // keeps the colour.
  auto over_white = [](unsigned c, unsigned a) { return static_cast<char>((c * a + (255 - a) * 255) / 255); };
  for (uint32_t y = 0; y < h; ++y) {
    const unsigned char* row = rows.pixels.data() + rows.stride * y;
    char* dst = out.rgb.data() + size_t{y} * w * 3;
    for (uint32_t x = 0; x < w; ++x, dst += 3) {
      const unsigned char* px = row + x * channels;
      if (channels == 1) {
        dst[0] = dst[1] = dst[2] = static_cast<char>(px[0]);
      } else if (channels == 2) {
        dst[0] = dst[1] = dst[2] = over_white(px[0], px[1]);
      } else if (channels == 3) {
        dst[0] = static_cast<char>(px[0]), dst[1] = static_cast<char>(px[1]), dst[2] = static_cast<char>(px[2]);
      } else if (channels == 4) {
        for (int c = 0; c < 3; ++c) dst[c] = over_white(px[c], px[3]);
      } else {
        return std::nullopt;
      }
    }
  }
  return out;
}

namespace {

std::optional<RgbImage> render_svg_logo(std::string_view svg) {
  GError* err = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &err);
  if (!h) {
    if (err) g_error_free(err);
    return std::nullopt;
  }
  double w = 0, hgt = 0;
  // An SVG may have no size in pixels, for example with its width in percent; the viewBox then
  // gives the proportions. With neither there is no logo.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hgt)) {
    gboolean has_w = false, has_h = false, has_vb = false;
    RsvgLength lw{}, lh{};
    RsvgRectangle vb{};
    rsvg_handle_get_intrinsic_dimensions(h, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
    if (has_vb) w = vb.width, hgt = vb.height;
  }
  std::optional<RgbImage> out;
  if (w > 0 && hgt > 0 && std::isfinite(w) && std::isfinite(hgt)) {
    // Aims at 256 pixels on the longer side: 512 × 128 is halved to 256 × 64, while 16 × 16 would
    // need a zoom of 16 and stops at 8, giving 128 × 128.
    const double k = std::clamp(256.0 / std::max(w, hgt), 0.01, 8.0);
    const int pw = std::max(1, static_cast<int>(std::ceil(w * k))), ph = std::max(1, static_cast<int>(std::ceil(hgt * k)));
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
      cairo_t* cr = cairo_create(s);
      cairo_scale(cr, k, k);
      RsvgRectangle vp{0, 0, w, hgt};
      rsvg_handle_render_document(h, cr, &vp, nullptr);
      cairo_destroy(cr);
      cairo_surface_flush(s);
      RgbImage img;
      img.width = static_cast<uint32_t>(pw);
      img.height = static_cast<uint32_t>(ph);
      img.rgb.resize(size_t{img.width} * img.height * 3);
      const unsigned char* data = cairo_image_surface_get_data(s);
      const int stride = cairo_image_surface_get_stride(s);
      for (int y = 0; y < ph; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < pw; ++x) {
          const uint32_t px = row[x];  // premultiplied ARGB in native order
          const unsigned a = px >> 24;
          char* dst = img.rgb.data() + (static_cast<size_t>(y) * pw + x) * 3;
          const unsigned c[3] = {(px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF};
          // The colours are already multiplied by alpha, so adding 255 - a lays them over white:
          // at alpha 128, red 128 gives 255 and green 0 gives 127. The limit stops a bright value
          // from wrapping round to dark.
          for (int i = 0; i < 3; ++i) dst[i] = static_cast<char>(std::min(255u, c[i] + 255 - a));
        }
      }
      out = std::move(img);
    }
    cairo_surface_destroy(s);
  }
  g_object_unref(h);
  return out;
}

}  // namespace

std::optional<RgbImage> branding_logo_image(const ChurchBranding& b) {
  // Logo bytes win even when they do not decode: the result is then no logo, and church_logo is
  // not tried.
  if (!b.logo_bytes.empty()) return decode_logo_png(b.logo_bytes);
  const std::string path = trimmed(b.church_logo);
  if (path.empty()) return std::nullopt;
  const std::string lower = to_lower_unicode(path);
  if (!lower.ends_with(".svg") && !lower.ends_with(".png")) return std::nullopt;
  const auto bytes = read_logo_file(path);
  if (!bytes) return std::nullopt;
  return lower.ends_with(".svg") ? render_svg_logo(*bytes) : decode_logo_png(*bytes);
}

Result<std::string> build_notes_pdf(std::string_view title, std::string_view markdown, const ChurchBranding& b) {
  Pen pen{std::string(title)};
  pen.fonts = TRY(load_pdf_fonts(pen.doc));
  draw_header(pen, b, {INDIGO, BADGE_FILL, BADGE_OUTLINE, to_upper_unicode(trimmed(title))});

  // The title starts 13 mm lower when a date stands above it. With a date, one title line and a
  // pastor, y runs 242, 229, 220, then 218 for the rule and 206 for the body.
  float y = draw_date_line(pen, b.date_text, 9.5f, INDIGO) ? 242 : 255;
  for (const auto& line : wrap_text(to_plain_text(title), 34)) {
    pen.fill(INK);
    pen.centred(FontRole::Display, 28, y, line);
    y -= 13;
  }
  if (const std::string pastor = trimmed(b.pastor_name); !pastor.empty()) {
    y -= 1;
    pen.fill(MUTED);
    pen.centred(FontRole::SerifItalic, 12, y, "\u2014 " + pastor);
    y -= 8;
  }
  y -= 2;
  pen.fill(INDIGO);
  pen.filled_rect(90, y, 120, y + 1.3f);
  y -= 12;

  size_t start = 0;
  // The <= lets empty markdown pass once as a blank line; start can also equal size() after a
  // final newline, which substr accepts.
  while (start <= markdown.size()) {
    const size_t nl = markdown.find('\n', start);
    std::string_view raw = markdown.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view line = trim_unicode(raw);
    if (line.empty()) {
      // Blank lines only move y; the page break waits for the next text, so trailing blank lines
      // open no page.
      y -= 3;
    } else {
      const NotesLine n = classify(line);
      const auto& st = n.style;
      // Takes a character as half the font size wide: body text has 170 mm = 481.9 points, and
      // 481.9 / 5.5 gives 87 characters. A quote, indented 8 mm at 11.5 points, gets 79.
      const size_t budget = floor_budget((170 - st.indent) * POINTS_PER_MM / (st.size * 0.5f));
      y -= st.before;
      for (const auto& piece : wrap_text(n.text, budget)) {
        // Tested for each wrapped piece, so a long paragraph can split across pages. The colour is
        // set after the break because a new page starts from the default graphics state.
        if (y < 26) {
          pen.footer(b);
          pen.next_page();
          y = 277;
        }
        if (st.quote) {
          pen.fill(INDIGO);
          // The bar is as tall as a quote's line step, 5.8 mm, so the bars of successive pieces
          // meet as one.
          pen.filled_rect(20, y - 1, 21.4f, y - 1 + 5.8f);
        }
        pen.fill(st.colour);
        pen.text(st.font, st.size, 20 + st.indent, y, piece);
        y -= st.line_height;
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  pen.footer(b);
  return pen.save();
}

Result<std::string> build_devotional_pdf(const DevotionalFields& f, std::string_view content, const ChurchBranding& b) {
  const DayAccent accent = weekday_accent(f.day);
  const PdfRgb strong = fraction(accent.strong), pale = fraction(accent.pale), mid = mixed_with_white(accent.strong);
  const auto blocks = parse_devotional_blocks(content);
  const float s = fit_devotional_scale(f, blocks);

  Pen pen{f.day + " Devotional"};
  pen.fonts = TRY(load_pdf_fonts(pen.doc));
  draw_header(pen, b, {strong, pale, mid, "DAILY DEVOTIONAL"});

  float y = draw_date_line(pen, f.date, 9.5f * s, strong) ? 255 - 13 * s : 255;
  for (const auto& line : wrap_text(to_plain_text(f.title), floor_budget(481.88977f / (0.5f * 28 * s)))) {
    pen.fill(INK);
    pen.centred(FontRole::Display, 28 * s, y, line);
    y -= 13 * s;
  }
  if (const std::string author = trimmed(f.author); !author.empty()) {
    pen.fill(MUTED);
    pen.centred(FontRole::SerifItalic, 12 * s, y - s, "\u2014 " + author);
    y = y - s - 8 * s;
  }
  pen.fill(strong);
  pen.filled_rect(90, y - 2 * s, 120, y - 2 * s + 1.3f);
  float top = y - 2 * s - 13 * s;

  const float p = 7 * s;
  const float line_h = 5.8f * s;
  const size_t budget = floor_budget((170 - 2 * p) * POINTS_PER_MM / (11 * s * 0.5f));
  constexpr float PAGE_TOP = 275, PAGE_FLOOR = 30;
  for (const auto& block : blocks) {
    const auto lines = wrap_text(to_plain_text(block.text), budget);
    bool titled = !block.title.empty();
    size_t next = 0;
    // A card moves whole to the next page when it fits there; one taller
    // than a page goes on from a line boundary instead of running off it.
    do {
      // Padding above and below, plus one more p for a title. Only the first piece of a split card
      // has the title, as titled is cleared after drawing.
      const float head = (titled ? p : 0) + 2 * p;
      const size_t left = lines.size() - next;
      float h = line_h * static_cast<float>(left) + head;
      size_t count = left;
      if (top - h < PAGE_FLOOR) {
        const bool fits_fresh_page = h <= PAGE_TOP - PAGE_FLOOR;
        const auto room = [&](float t) {
          // How many lines fit from t down to PAGE_FLOOR; the 1e-4 keeps an exact fit from losing
          // a line to float rounding.
          const float v = (t - PAGE_FLOOR - head) / line_h;
          return v > 0 ? static_cast<size_t>(std::floor(v + 1e-4f)) : size_t{0};
        };
        // A card too tall for a whole page starts in the space left here if at least one line
        // fits. At s = 1, 50 lines with a title need 311 mm against 245; from top = 200, (200 - 30
        // - 21) / 5.8 allows 25 lines, and the other 25 take 159 mm on the next page.
        if (fits_fresh_page || room(top) == 0) {
          pen.footer(b);
          pen.next_page();
          top = PAGE_TOP;
        }
        if (!fits_fresh_page) {
          // At least one line is taken each time, so the loop moves on and ends.
          count = std::max<size_t>(1, std::min(left, room(top)));
          h = line_h * static_cast<float>(count) + head;
        }
      }
      pen.fill(pale);
      pen.filled_rect(20, top - h, 190, top);
      pen.stroke_rect(20, top - h, 170, h, mid);
      pen.fill(strong);
      // Drawn after the fill and the outline so that the accent strip lies over both.
      pen.filled_rect(20, top - h, 21.6f, top);
      float ty = top - p - 4 * s;
      const float tx = 20 + p;
      if (titled) {
        pen.fill(strong);
        pen.text(FontRole::SansStrong, 10.5f * s, tx, ty, to_upper_unicode(block.title));
        ty -= p;
      }
      pen.fill(BODY);
      for (size_t i = next; i < next + count; ++i) {
        pen.text(FontRole::Serif, 11 * s, tx, ty, lines[i]);
        ty -= line_h;
      }
      next += count;
      top = top - h - 6 * s;
      titled = false;
      if (next < lines.size()) {
        pen.footer(b);
        pen.next_page();
        top = PAGE_TOP;
      }
    } while (next < lines.size());
  }
  pen.footer(b);
  return pen.save();
}

}  // namespace vantora::studio
