#pragma once
// Our own rasteriser for the small SVG subset the studio templates write:
// svg with viewBox, defs and linearGradient with stops, g, rect (rounded),
// circle, ellipse, line, text (font family lists, weight, italic,
// letter-spacing, text-anchor) and image (embedded PNG data URLs), with fill,
// stroke and their opacities. Text is shaped with HarfBuzz and drawn from the
// five embedded faces only: no system font can ever appear on a card.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/shell/error.h"
#include "app/studio/text/fonts.h"

namespace vantora::studio {

// PNG bytes (8-bit RGBA) of the markup drawn on a transparent canvas of
// width × height pixels. Errors (plain-message kind): "svg parse: <detail>",
// "pixmap alloc failed", "png encode: <detail>".
Result<std::string> rasterize_svg(std::string_view markup, uint32_t width, uint32_t height);

// The face a font-family list selects, given the weight and style asked:
// 'Inter SemiBold' the strong face at any weight, Inter regular (or strong at
// 600 and above), Lora (italic when asked), 'Playfair Display' the bold
// display face; the generic families fall to sans or serif. Unknown names are
// skipped; a list of unknown names only gets the sans face.
FontRole select_face(std::string_view family_list, int weight, bool italic);

}  // namespace vantora::studio
