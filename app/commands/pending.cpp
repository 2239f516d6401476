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
    // presentations, notes and service plans
    "designer_close",
    "designer_open",
    "docs_open",
    "local_service_plan_delete",
    "local_service_plan_save",
    "local_service_plans_list",
    "notes_delete",
    "notes_export",
    "notes_get",
    "notes_list",
    "notes_popout",
    "notes_save",
    "presentation_delete",
    "presentation_editor_close",
    "presentation_editor_dirty",
    "presentation_editor_open",
    "presentation_editor_quit",
    "presentation_editor_quit_answered",
    "presentation_editor_quit_shown",
    "presentation_editor_showing",
    "presentation_editor_target",
    "presentation_get",
    "presentation_rename",
    "presentation_save",
    "presentations_list",
    "service_plans_cached",
    "service_plans_fetch",
    "service_session_delete",
    "service_session_get",
    "service_session_save",
    "service_sessions_list",
    "service_sessions_prune_beyond",
    // capture sources and media
    "browser_close",
    "browser_display_selection",
    "browser_focus",
    "browser_is_open",
    "browser_nav",
    "browser_navigate",
    "browser_open",
    "camera_capture_start",
    "camera_capture_stop",
    "camera_devices",
    "lyrics_search_close",
    "lyrics_search_open",
    "lyrics_search_url",
    "media_convert",
    "media_convert_cancel",
    "media_convert_info",
    "media_converted_copy",
    "media_converter_available",
    "ndi_source_stop",
    "room_sound_delay",
    "room_sound_devices",
    "room_sound_start",
    "room_sound_stop",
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
    "camera_access_request",
    "custom_overlay_export",
    "custom_overlay_import",
    "encoded_recording_finish",
    "encoded_recording_send",
    "encoded_recording_start",
    "keep_awake",
    "list_folder_images",
    "media_unplayable_codec",
    "monitor_list",
    "open_camera_settings",
    "output_close",
    "output_open",
    "recording_append",
    "recording_finish",
    "recording_free_bytes",
    "recording_start",
    "recordings_folder",
    "recordings_set_folder",
    "reveal_path",
    "select_folder",
    "select_music_files",
    "stage_close",
    "stage_open",
    "stream_send",
    "stream_stop",
    "unified_recording_finish",
    "unified_recording_start",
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
    "vcam_remove",
    "vcam_start",
    "vcam_status",
    "vcam_stop",
    // studio and social export
    "chat_close",
    "chat_is_open",
    "chat_open",
    "chat_resolve_live",
    "np_link_clear",
    "np_link_set",
    "np_link_state",
    "np_publish_feed",
    "social_export_correct",
    "social_export_generate",
    "stock_download",
    "stock_preview",
    "stock_providers",
    "stock_search",
    "stock_thumb",
    "studio_cancel",
    "studio_export_devotional_image",
    "studio_export_devotional_pdf",
    "studio_export_pdf",
    "studio_generate",
    "studio_model_status",
    "studio_publish_np",
    "studio_refine",
};

}  // namespace

std::span<const std::string_view> pending_commands() { return PENDING; }

std::string not_available_text(std::string_view name) {
  return std::string(name) + " is not available yet";
}

}  // namespace vantora::commands
