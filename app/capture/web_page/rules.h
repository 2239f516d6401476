#pragma once
// The fixed rules of web page sources: which addresses may be shown and
// navigated to, the clamps of a start, where a window stays out of sight,
// the zoom levels, the window title, the interaction layout and the zoom
// keys. No window and no lock here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/net/url.h"
#include "app/shell/error.h"
#include "framework/outside_page.h"

namespace vantora::web_page {

inline constexpr const char* NOT_A_WEB_ADDRESS = "that is not a web address";
inline constexpr const char* NOT_HTTP = "a web page address starts with http:// or https://";
inline constexpr const char* NOT_SHOWABLE = "that address cannot be shown as a web page";

// Trims, parses and checks a start's address.
Result<net::Url> check_web_page_address(std::string_view text);
// The host ends in ".localhost" after trailing dots go (ASCII case ignored);
// "localhost" alone does not.
bool host_is_localhost(std::string_view host);
// Whether a page window (top level or frame) may go to the address.
bool web_page_navigation_allowed(const net::Url& url);
bool web_page_navigation_allowed_text(std::string_view address);

struct WebPageRequest {
  std::string url;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;
  // Plays its sound (taken into the program) instead of being muted.
  bool sound = false;
  bool operator==(const WebPageRequest&) const = default;
};

uint32_t clamp_width(uint32_t w);
uint32_t clamp_height(uint32_t h);
uint32_t clamp_fps(uint32_t fps);
// 1000 / fps, fps clamped first.
uint32_t frame_interval_ms(uint32_t fps);
// Not a finite number above 0: 1; otherwise within 0.25..5.
double clamp_zoom(std::optional<double> zoom);

struct Rect {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};
bool overlaps(const Rect& a, const Rect& b);
struct Point {
  int32_t x = 0, y = 0;
};
// Where a window of this size touches no screen.
Point out_of_sight_position(const std::vector<Rect>& monitors, uint32_t w, uint32_t h);

enum class ZoomStep { In, Out, Reset };
std::optional<ZoomStep> parse_zoom_step(std::string_view text);
double next_zoom_level(double current, ZoomStep step);
// "Vantora Web Page · host", with " · 150%" when the zoom is not 100 %.
std::string web_page_title(std::string_view host, double zoom);

// The page on screen in interaction mode: scale, window and bar.
struct InteractLayout {
  double scale = 1;
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  int32_t bar_x = 0, bar_y = 0;
};
// `work` is the chosen screen's work area, `tb` the title bar's height.
InteractLayout interact_layout(const Rect& work, double scale_factor, uint32_t page_w, uint32_t page_h, double tb);
// outer − inner when 1..199, else 32.
double title_bar_height(int outer_height, int inner_height);

// Where a zoom bar goes under its moved page window.
Point bar_follow_position(const Rect& window, const Rect& work, double scale_factor,
                          std::optional<std::pair<uint32_t, uint32_t>> bar_size);

// "web-page-12" → "page-bar-12"; nothing when the label has no bar.
std::optional<std::string> bar_label_of(std::string_view page_label);
// "page-bar-12" → "web-page-12"; nothing for any other label.
std::optional<std::string> page_label_of_bar(std::string_view bar_label);

// Ctrl without Alt and one of the zoom keys.
std::optional<ZoomStep> zoom_key(const framework::KeyPress& key);

}  // namespace vantora::web_page
