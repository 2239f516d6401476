#pragma once
// The web overlay: a transparent page for video mixers' browser sources on
// port 9874, its state document at /state and the theme's pictures at /bg.
// The display module and the settings feed it through the two sources below;
// the overlay reads them at every request and writes /state anew only when
// what they give has changed.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/net/http_server.h"
#include "app/shell/error.h"

namespace vantora::overlay {

// What the overlay shows of the display, copied under the display lock.
struct OverlayDisplaySnapshot {
  std::string mode = "windowed";  // "windowed", "fullscreen" or "lower-third"
  nlohmann::json verse;           // the displayed verse as its display writer gives it, or null
  nlohmann::json lyric;           // the displayed lyric frame as its writer gives it, or null
  std::vector<std::array<uint32_t, 2>> highlights;  // primary text only, in stored order

  bool operator==(const OverlayDisplaySnapshot&) const = default;
};

// Nothing: the display lock was found poisoned (mode, verse, lyric and
// highlights are then all null in /state).
using OverlayDisplaySource = std::function<std::optional<OverlayDisplaySnapshot>()>;
// The saved display theme as its writer gives it; null when the settings
// cannot be read. A source hands out the same object while the theme is
// unchanged, so the overlay can tell it has not changed without comparing.
using OverlayTheme = std::shared_ptr<const nlohmann::json>;
using OverlayThemeSource = std::function<OverlayTheme()>;

// Push form for the display module: the overlay serves the last snapshot set
// (the default source reads it). A poisoned display is set with nothing.
void overlay_set_display_snapshot(std::optional<OverlayDisplaySnapshot> snapshot);
// Pull form: replaces the stored snapshot with a callback run per request.
void overlay_set_display_source(OverlayDisplaySource source);
void overlay_set_theme_source(OverlayThemeSource source);

// Where the server listens. The program keeps the defaults; tests bind
// loopback and port 0.
struct OverlayListen {
  std::string bind_address = "0.0.0.0";
  uint16_t port = 9874;
};
void overlay_set_listen_for_tests(OverlayListen listen);

// Commands.
// The overlay's address. `port`, when given, is the port from now on (the
// operator took the free one offered); a port in use fails with
// "overlay server bind failed on port <port>: <system text>".
Result<std::string> overlay_start(std::optional<uint16_t> port = std::nullopt);
void overlay_stop();
bool overlay_status();
// The address while the server runs, else nothing (the command's answer).
std::optional<std::string> overlay_status_address();
uint16_t overlay_bound_port();  // 0 while off

// The port the overlay is to use, and the first port after it that can be
// bound now (nothing when none of the next hundred can).
struct OverlayPorts {
  uint16_t port = 0;
  std::optional<uint16_t> free;
};
OverlayPorts overlay_free_port();

// The pieces, for tests and the page test.
net::HttpResponse handle_overlay_request(std::string_view target);
std::string overlay_state_document();
std::optional<std::string> theme_background_image(const nlohmann::json& theme, std::string_view kind);
// Where the state document says a kind's picture is: this server's /bg with
// the kind and a version of the chosen picture, never the file's path.
std::string served_background_address(std::string_view kind, std::string_view path);
// The image type of a picture's bytes ("image/png", "image/jpeg",
// "image/gif", "image/webp"), or nothing for anything else.
std::optional<std::string_view> sniff_image_type(std::string_view bytes);

inline constexpr uint64_t MAX_BACKGROUND_BYTES = 64ull * 1024 * 1024;

const std::string& overlay_page_html();

}  // namespace vantora::overlay
