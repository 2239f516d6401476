#pragma once
// The daily devotional drawn as one 1240 × 1754 page picture (A4 at 150
// dots per inch) in the design of the devotional PDF, for when the export
// server cannot draw it. Pure: no files, no network.
#include <string>
#include <string_view>

#include "app/shell/error.h"
#include "app/studio/social/church.h"
#include "app/studio/text/text.h"

namespace vantora::studio {

inline constexpr uint32_t DEVOTIONAL_PAGE_WIDTH = 1240;
inline constexpr uint32_t DEVOTIONAL_PAGE_HEIGHT = 1754;

std::string devotional_markup(const DevotionalFields& fields, std::string_view content, const ChurchBranding& branding);
// The PNG of the page (the rasteriser's errors only).
Result<std::string> devotional_svg(const DevotionalFields& fields, std::string_view content,
                                   const ChurchBranding& branding);

}  // namespace vantora::studio
