// Draws the placeholder picture the camera drivers show while no program
// picture comes: 1920 x 1080, 8-bit RGB. Its output is kept in the tree
// (placeholder.png); run it again after changing the artwork:
//   vantora-make-placeholder camera/common/placeholder/placeholder.png
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>

namespace {

constexpr int W = 1920, H = 1080;

void rgb(cairo_t* cr, int hex, double alpha = 1.0) {
  cairo_set_source_rgba(cr, ((hex >> 16) & 255) / 255.0, ((hex >> 8) & 255) / 255.0, (hex & 255) / 255.0, alpha);
}

// One centred line at `top`, `px` pixels, with `spacing` extra pixels
// between letters.
void text(cairo_t* cr, const char* s, double top, double px, int weight, int hex, double spacing = 0) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
  pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
  pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, s, -1);
  if (spacing > 0) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(spacing * PANGO_SCALE)));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  rgb(cr, hex);
  cairo_move_to(cr, (W - w) / 2.0 + spacing / 2, top);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  cairo_t* cr = cairo_create(s);

  // Near-black, a shade lighter at the top.
  cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, H);
  cairo_pattern_add_color_stop_rgb(bg, 0, 0x0E / 255.0, 0x0C / 255.0, 0x0F / 255.0);
  cairo_pattern_add_color_stop_rgb(bg, 1, 0x07 / 255.0, 0x06 / 255.0, 0x08 / 255.0);
  cairo_set_source(cr, bg);
  cairo_paint(cr);
  cairo_pattern_destroy(bg);

  // The dark red glow behind the middle.
  cairo_pattern_t* glow = cairo_pattern_create_radial(W / 2.0, 460, 0, W / 2.0, 460, 640);
  cairo_pattern_add_color_stop_rgba(glow, 0, 0x6A / 255.0, 0x08 / 255.0, 0x12 / 255.0, 0.55);
  cairo_pattern_add_color_stop_rgba(glow, 0.5, 0x3A / 255.0, 0x04 / 255.0, 0x0A / 255.0, 0.25);
  cairo_pattern_add_color_stop_rgba(glow, 1, 0, 0, 0, 0);
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  cairo_pattern_destroy(glow);

  // The logo in red outline: a rounded frame around a broad V with a lens.
  const double cx = W / 2.0, cy = 300;
  cairo_set_line_width(cr, 9);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  rgb(cr, 0xE0263A);
  rounded_rect(cr, cx - 95, cy - 95, 190, 190, 42);
  cairo_stroke(cr);
  cairo_move_to(cr, cx - 52, cy - 46);
  cairo_line_to(cr, cx, cy + 52);
  cairo_line_to(cr, cx + 52, cy - 46);
  cairo_stroke(cr);
  cairo_arc(cr, cx, cy - 30, 13, 0, 2 * M_PI);
  cairo_stroke(cr);

  text(cr, "Vantora", 420, 136, 700, 0xFFFFFF);
  text(cr, "VIRTUAL CAMERA", 600, 30, 400, 0x8C8C8C, 12);

  // The badge: a dark pill, a red dot, the words.
  const double bw = 470, bh = 66, bx = cx - bw / 2, by = 686;
  rounded_rect(cr, bx, by, bw, bh, bh / 2);
  rgb(cr, 0x1B1619);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 2);
  rgb(cr, 0x2E262A);
  cairo_stroke(cr);
  cairo_arc(cr, bx + 42, by + bh / 2, 9, 0, 2 * M_PI);
  rgb(cr, 0xE0263A);
  cairo_fill(cr);
  text(cr, "Waiting for the broadcast", by + 17, 27, 400, 0xD6D6D6);

  text(cr, "To start it, turn on the camera in Vantora \u203a Broadcast \u203a External Output", 990, 24, 400,
       0x777777);

  cairo_destroy(cr);
  cairo_status_t st = cairo_surface_write_to_png(s, argv[1]);
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "could not write %s: %s\n", argv[1], cairo_status_to_string(st));
    return 1;
  }
  return 0;
}
