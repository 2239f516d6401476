/*
 * Decides from plain values what a web page source may show and where its windows go. Addresses
 * are judged by scheme and host, with a stricter host rule for a navigation than for a start.
 * Numbers from a caller are clamped before use, and geometry is summed in 64-bit or floating point
 * and narrowed only at the end. Nothing here keeps state, so calls may come in any order and from
 * any thread.
 */
#include "app/capture/web_page/rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/shell/text.h"

namespace vantora::web_page {

namespace {

// Only A to Z are lowered, whatever the locale. "A.LOCALHOST." becomes "a.localhost", so a final
// dot does not slip past the suffix checks.
std::string lower_without_trailing_dots(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string out(host);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Must stay in ascending order, because next_zoom_level takes the first entry past the current one
// from either end. The two ends match the bounds in clamp_zoom.
constexpr double ZOOM_LEVELS[] = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1,  1.1,
                                  1.25, 1.5,  1.75, 2,  2.5,  3,   4,   5};

int32_t round_i32(double v) {
  if (std::isnan(v)) return 0;
  v = std::round(v);
  // Tested before the cast, because converting an out-of-range double to an integer is undefined
  // behaviour.
  if (v <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

uint32_t round_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  v = std::round(v);
  if (v >= std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

int32_t sat32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

bool host_is_localhost(std::string_view host) {
  std::string h = lower_without_trailing_dots(host);
  return h.size() >= 10 && h.ends_with(".localhost");
}

// The scheme is judged before the host, so an ftp address gets the message about its scheme. A
// host ending in ".invalid" passes here; only web_page_navigation_allowed refuses it.
Result<net::Url> check_web_page_address(std::string_view text) {
  auto url = net::parse_url(trim_unicode(text));
  if (!url) return fail(AppError::msg(NOT_A_WEB_ADDRESS));
  if (url->scheme != "https" && url->scheme != "http") return fail(AppError::msg(NOT_HTTP));
  if (!url->host || url->host->empty() || host_is_localhost(*url->host)) return fail(AppError::msg(NOT_SHOWABLE));
  return *url;
}

bool web_page_navigation_allowed(const net::Url& url) {
  const std::string& s = url.scheme;
  if (s == "about" || s == "data" || s == "blob") return true;
  if (s != "http" && s != "https") return false;
  if (!url.host || url.host->empty() || host_is_localhost(*url.host)) return false;
  std::string h = lower_without_trailing_dots(*url.host);
  // The dot belongs to the suffix: "x.invalid" is refused, the bare host "invalid" is allowed.
  return h.size() < 8 || !h.ends_with(".invalid");
}

bool web_page_navigation_allowed_text(std::string_view address) {
  auto url = net::parse_url(address);
  return url && web_page_navigation_allowed(*url);
}

uint32_t clamp_width(uint32_t w) { return std::clamp<uint32_t>(w, 100, 3840); }
uint32_t clamp_height(uint32_t h) { return std::clamp<uint32_t>(h, 100, 2160); }
uint32_t clamp_fps(uint32_t fps) { return std::clamp<uint32_t>(fps, 1, 30); }
// Integer division drops the remainder, so 7 fps gives 142 ms. The clamp also keeps the divisor
// from being 0.
uint32_t frame_interval_ms(uint32_t fps) { return 1000 / clamp_fps(fps); }

double clamp_zoom(std::optional<double> zoom) {
  if (!zoom || !std::isfinite(*zoom) || *zoom <= 0) return 1.0;
  return std::clamp(*zoom, 0.25, 5.0);
}

// The comparisons are strict, so 0..1920 and 1920..3840 only touch and do not overlap. The sums
// are 64-bit because x plus width can exceed 32 bits.
bool overlaps(const Rect& a, const Rect& b) {
  const int64_t ax = a.x, ay = a.y, bx = b.x, by = b.y;
  return ax + a.width > bx && bx + b.width > ax && ay + a.height > by && by + b.height > ay;
}

// Tries the left of all screens first, with a gap of 1000: a leftmost edge of -1280 and a width of
// 1280 give -3560. That x is not allowed below -29000; if the window still touches a screen there,
// it goes 1000 right of the rightmost edge, which is capped at 28000.
Point out_of_sight_position(const std::vector<Rect>& monitors, uint32_t w, uint32_t h) {
  if (monitors.empty()) return {w < 28000 ? sat32(-1000 - int64_t{w}) : -29000, 0};
  int64_t left = monitors.front().x, top = monitors.front().y, right = int64_t{monitors.front().x} + monitors.front().width;
  for (const Rect& m : monitors) {
    left = std::min<int64_t>(left, m.x);
    top = std::min<int64_t>(top, m.y);
    right = std::max<int64_t>(right, int64_t{m.x} + m.width);
  }
  if (left > 0) left = 0;
  int64_t x = std::max<int64_t>(left - w - 1000, -29000);
  Rect placed{sat32(x), sat32(top), w, h};
  for (const Rect& m : monitors) {
    if (overlaps(placed, m)) {
      x = std::min<int64_t>(right, 28000) + 1000;
      break;
    }
  }
  return {sat32(x), sat32(top)};
}

std::optional<ZoomStep> parse_zoom_step(std::string_view text) {
  if (text == "in") return ZoomStep::In;
  if (text == "out") return ZoomStep::Out;
  if (text == "reset") return ZoomStep::Reset;
  return std::nullopt;
}

double next_zoom_level(double current, ZoomStep step) {
  const double c = clamp_zoom(current);
  switch (step) {
    case ZoomStep::Reset: return 1.0;
    case ZoomStep::In:
      for (double level : ZOOM_LEVELS) {
        // The margin keeps a value that equals a level, give or take rounding, from being answered
        // with that same level.
        if (level > c + 1e-6) return level;
      }
      return c;
    case ZoomStep::Out:
      for (auto it = std::rbegin(ZOOM_LEVELS); it != std::rend(ZOOM_LEVELS); ++it) {
        if (*it < c - 1e-6) return *it;
      }
      return c;
  }
  return c;
}

std::string web_page_title(std::string_view host, double zoom) {
  const uint32_t percent = round_u32(clamp_zoom(zoom) * 100);
  std::string title = fmt::format("Vantora Web Page \u00b7 {}", host);
  if (percent != 100) title += fmt::format(" \u00b7 {}%", percent);
  return title;
}

double title_bar_height(int outer_height, int inner_height) {
  const int d = outer_height - inner_height;
  return d >= 1 && d <= 199 ? d : 32;
}

// Takes the scale, within 0.1 to 1, at which the page fits 85 % of the work area's width and,
// together with title bar and bar strip, 85 % of its height. Infinite or NaN quotients, as from a
// page of size 0 by 0, fall back to 1.
InteractLayout interact_layout(const Rect& work, double sf, uint32_t page_w, uint32_t page_h, double tb) {
  if (!std::isfinite(sf) || sf <= 0) sf = 1.0;
  const double mx = work.x, my = work.y, mw = work.width, mh = work.height;
  const double W = page_w, H = page_h;
  const double wide = mw * 0.85 / W;
  const double tall = std::max(mh - (56 * sf + tb) / 0.85, 1.0) * 0.85 / H;
  double s0 = std::min(wide, tall);
  if (std::isnan(s0)) s0 = wide;
  const double s = std::isfinite(s0) && s0 > 0 ? std::clamp(s0, 0.1, 1.0) : 1.0;
  const double nw = W * s, nh = H * s;
  const double x = mx + (mw - nw) / 2;
  const double y = my + std::max((mh - (nh + tb + 56 * sf)) / 2, 0.0);
  // The left margin is applied last, so on a work area too narrow for the bar the right end runs
  // over, not the left.
  const double bar_x = std::max(std::min(x + (nw - 380 * sf) / 2, mx + mw - 8 * sf - 380 * sf), mx + 8 * sf);
  const double bar_y = y + tb + nh + 8 * sf;
  return {s, round_i32(x), round_i32(y), round_u32(nw), round_u32(nh), round_i32(bar_x), round_i32(bar_y)};
}

Point bar_follow_position(const Rect& window, const Rect& work, double s,
                          std::optional<std::pair<uint32_t, uint32_t>> bar_size) {
  if (!std::isfinite(s) || s <= 0) s = 1.0;
  int64_t bw = 0, bh = 0;
  if (bar_size) {
    bw = bar_size->first;
    bh = bar_size->second;
  } else {
    bw = round_u32(380 * s);
    bh = round_u32(48 * s);
  }
  const int64_t px = window.x, py = window.y, pw = window.width, ph = window.height;
  const int64_t wx = work.x, wy = work.y, ww = work.width, wh = work.height;
  const int64_t desired_x = px + (pw - bw) / 2;
  const int64_t left = wx + 8;
  // Raised to at least left, because std::clamp needs its bounds in order even when the bar is
  // wider than the work area.
  const int64_t right = std::max(left, wx + ww - bw - 8);
  const int64_t x = std::clamp(desired_x, left, right);
  const int64_t lowest = std::max(wy, wy + wh - bh - 8);
  // Only the lower edge is limited; a window above the work area keeps its bar above it too.
  const int64_t y = std::min(py + ph + 8, lowest);
  return {static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

namespace {
// At least one digit must follow the prefix. The digits are carried over as text, so a long number
// cannot overflow.
std::optional<std::string> swap_prefix(std::string_view label, std::string_view from, std::string_view to) {
  if (!label.starts_with(from) || label.size() == from.size()) return std::nullopt;
  std::string_view digits = label.substr(from.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::string(to) + std::string(digits);
}
}  // namespace

std::optional<std::string> bar_label_of(std::string_view page_label) {
  return swap_prefix(page_label, "web-page-", "page-bar-");
}

std::optional<std::string> page_label_of_bar(std::string_view bar_label) {
  return swap_prefix(bar_label, "page-bar-", "web-page-");
}

std::optional<ZoomStep> zoom_key(const framework::KeyPress& k) {
  if (!k.ctrl || k.alt) return std::nullopt;
  // Either name may be the known one, so both are compared, the key itself first.
  for (const std::string& name : {k.key, k.typed}) {
    if (name == "plus" || name == "equal" || name == "KP_Add") return ZoomStep::In;
    if (name == "minus" || name == "KP_Subtract") return ZoomStep::Out;
    if (name == "0" || name == "KP_0") return ZoomStep::Reset;
  }
  return std::nullopt;
}

}  // namespace vantora::web_page
