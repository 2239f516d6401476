#pragma once
// The two offline PDF documents of the studio: sermon notes in our small
// markdown dialect and the one-page daily devotional. Both share one A4
// design (band, logo and church name, badge, centred title, divider, body,
// footer on every page) and come back as the file's bytes; nothing is
// written to disk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/error.h"
#include "app/studio/social/church.h"
#include "app/studio/text/text.h"

namespace vantora::studio {

Result<std::string> build_notes_pdf(std::string_view title, std::string_view markdown, const ChurchBranding& branding);
Result<std::string> build_devotional_pdf(const DevotionalFields& fields, std::string_view content,
                                         const ChurchBranding& branding);

struct RgbImage {
  std::string rgb;  // width × height × 3
  uint32_t width = 0;
  uint32_t height = 0;
};
// A PNG flattened onto white as 8-bit RGB; nothing for anything else (or a
// picture over 8192 pixels a side).
std::optional<RgbImage> decode_logo_png(std::string_view bytes);
// The branding's logo: its bytes when there are any (PNG only), else the
// church_logo file when it ends in ".svg" or ".png".
std::optional<RgbImage> branding_logo_image(const ChurchBranding& branding);

}  // namespace vantora::studio
