// Commands whose bodies are not built yet: each answers "<name> is not
// available yet". Remove a name here when its family file installs it.
#include <array>
#include <string>

#include "app/commands/registry.h"

namespace vantora::commands {
namespace {

constexpr std::string_view PENDING[] = {
    // application state and data home
    // audio capture and cloud transcription
    // Bible library
    // live scripture detection
    "scripture_search_open",
    // display outputs and overlays
    // on-device transcription
    "local_stt_warm_up",
    // songs and media library
    // capture sources and media
    "browser_close",
    "browser_display_selection",
    "browser_focus",
    "browser_is_open",
    "browser_nav",
    "browser_navigate",
    "browser_open",
    "lyrics_search_close",
    "lyrics_search_open",
    "lyrics_search_url",
    "media_convert",
    "media_convert_cancel",
    "media_convert_info",
    "media_converted_copy",
    "media_converter_available",
    "screen_capture_start",
    "screen_capture_stop",
    "screen_targets",
    "source_interact_close",
    "source_interact_open",
    "web_page_bar_state",
    "web_page_interact",
    "web_page_reload",
    "web_page_set_zoom",
    "web_page_start",
    "web_page_stop",
    "web_page_zoom_step",
    // recording and streaming
    "custom_overlay_export",
    "custom_overlay_import",
    "media_unplayable_codec",
    "monitor_list",
    "output_close",
    "output_open",
    "select_folder",
    "select_music_files",
    "stage_close",
    "stage_open",
    "stream_send",
    "stream_stop",
    // phone camera
    "phone_connect",
    "phone_control",
    "phone_disconnect",
    "phone_forget_pairing",
    "phone_is_connected",
    "phone_link",
    "phone_session_state",
    "phone_usb_list",
    // NDI and virtual camera
    "ndi_available",
    "ndi_find_sources",
    "ndi_output_frame",
    "ndi_output_start",
    "ndi_output_status",
    "ndi_output_stop",
    "ndi_source_start",
    // studio and social export
    "chat_close",
    "chat_is_open",
    "chat_open",
    "chat_resolve_live",
    "np_link_clear",
    "np_link_set",
    "np_link_state",
    "np_publish_feed",
    "stock_download",
    "stock_preview",
    "stock_providers",
    "stock_search",
    "stock_thumb",
    "studio_publish_np",
};

}  // namespace

std::span<const std::string_view> pending_commands() { return PENDING; }

std::string not_available_text(std::string_view name) {
  return std::string(name) + " is not available yet";
}

}  // namespace vantora::commands
