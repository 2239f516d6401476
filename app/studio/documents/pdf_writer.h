#pragma once
// Our own small PDF 1.3 writer for the studio documents: A4 pages with one
// content layer each, TrueType faces embedded from memory as composite fonts
// (Identity-H, with a ToUnicode map so the text can be searched and copied),
// the standard fonts as a fallback, filled and stroked rectangles, RGB
// images, and Flate-compressed streams. Positions are PDF points, origin at
// the bottom-left corner.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/error.h"

namespace vantora::studio {

struct PdfRgb {
  float r = 0, g = 0, b = 0;
};

using PdfFont = size_t;

// The drawing operations of one page.
class PdfLayer {
 public:
  void set_fill(PdfRgb c);
  void set_outline(PdfRgb c);
  // A raw operator with numeric operands, e.g. ("w", {0.8f}) or ("Tc", {1.6f}).
  void op(std::string_view name, std::initializer_list<float> operands);
  // Corners in points.
  void rect(float x1, float y1, float x2, float y2, bool filled);
  void text(PdfFont font, float size_pt, float x_pt, float y_pt, std::string_view utf8);
  // 8-bit RGB pixels, width × height × 3 bytes; the lower-left corner at
  // (x, y) points, drawn at `dpi` dots per inch.
  void image(std::string rgb, uint32_t width, uint32_t height, float x_pt, float y_pt, float dpi);

 private:
  friend class PdfDocument;
  struct Doc;
  PdfLayer(Doc* doc, size_t page) : doc_(doc), page_(page) {}
  Doc* doc_;
  size_t page_;
};

class PdfDocument {
 public:
  // A document with its first page (index 0), width × height points.
  PdfDocument(std::string title, float width_pt, float height_pt);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // Embeds a TrueType file (copied). Refused with the reason when the file
  // lacks the tables a viewer needs.
  Result<PdfFont> add_truetype_font(std::string_view file, std::string_view postscript_name);
  // The embedded face that draws characters another embedded face lacks.
  void set_fallback_font(PdfFont font);
  // One of the fourteen standard fonts (WinAnsi text), e.g. "Helvetica".
  Result<PdfFont> add_standard_font(std::string_view base_name);

  size_t page_count() const;
  // Adds a page of the first page's size and answers its index.
  size_t add_page();
  // The layer of a page ("Layer 1"; every page has exactly one).
  PdfLayer layer(size_t page);

  // The whole file. Errors carry the reason only.
  Result<std::string> save() const;

 private:
  std::unique_ptr<PdfLayer::Doc> doc_;
};

}  // namespace vantora::studio
