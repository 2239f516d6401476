#pragma once
// How the offline templates write their markup: elements appended to one
// growing text, attributes in the order written, numbers printed by
// svg_number.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "app/studio/cards/markup.h"

namespace vantora::studio {

struct SvgMarkup {
  std::string s;
  SvgMarkup& open(std::string_view tag) {
    s += '<';
    s += tag;
    return *this;
  }
  // ` name="value"`
  SvgMarkup& attr(std::string_view name, std::string_view value) {
    s += ' ';
    s += name;
    s += "=\"";
    s += value;
    s += '"';
    return *this;
  }
  SvgMarkup& attr(std::string_view name, float value) { return attr(name, svg_number(value)); }
  SvgMarkup& close() {
    s += "/>";
    return *this;
  }
  SvgMarkup& text(std::string_view content) {
    s += '>';
    s += content;
    s += "</text>";
    return *this;
  }
};

inline SvgMarkup svg_root(uint32_t w, uint32_t h) {
  SvgMarkup m;
  m.s += fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}" viewBox="0 0 {0} {1}">)", w, h);
  return m;
}

}  // namespace vantora::studio
