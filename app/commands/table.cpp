// The command table: every name a page may call, sorted by length then
// bytes, with its route. Lookup compares whole names of the same length only.
#include "app/commands/table.h"

#include <array>
#include <cstring>

namespace vantora::commands {
namespace {

constexpr Route O = Route::AtOnce;
constexpr Route T = Route::Task;

// The array's length is COMMAND_COUNT, so adding or removing a command also changes that constant:
// one row too many does not compile, and a slot left over has an empty name, which
// sorted_and_unique rejects because it follows a longer one. FIRST and PREFIX are computed from
// these rows and follow by themselves. A new row goes behind all shorter names and in byte order
// among those of its own length: note_clear, with ten bytes, stands between keep_awake and
// notes_list.
constexpr std::array<CommandName, COMMAND_COUNT> TABLE = {{
    {"ping", O, false},
    {"chat_open", T, false},
    {"docs_open", T, false},
    {"notes_get", O, false},
    {"songs_get", O, false},
    {"vcam_stop", T, false},
    {"chat_close", O, false},
    {"keep_awake", O, false},
    {"note_clear", O, false},
    {"notes_list", O, false},
    {"notes_save", O, false},
    {"phone_link", O, false},
    {"remote_url", O, false},
    {"songs_list", O, false},
    {"stage_open", T, false},
    {"vcam_start", T, false},
    {"app_restart", O, false},
    {"auth_logout", T, false},
    {"browser_nav", O, false},
    {"diag_log_js", O, false},
    {"library_add", O, false},
    {"np_link_set", T, false},
    {"output_open", T, false},
    {"rating_mine", T, false},
    {"rating_save", T, false},
    {"remote_stop", O, false},
    {"reveal_path", O, false},
    {"select_file", T, false},
    {"stage_close", O, false},
    {"stock_thumb", T, false},
    {"stream_send", T, true},
    {"stream_stop", T, false},
    {"vcam_remove", T, false},
    {"vcam_set_up", O, false},
    {"vcam_status", T, false},
    {"app_platform", O, false},
    {"auth_onboard", T, false},
    {"browser_open", T, false},
    {"chat_is_open", O, false},
    {"library_list", T, false},
    {"lyrics_clear", O, false},
    {"monitor_list", T, false},
    {"note_display", O, false},
    {"notes_delete", O, false},
    {"notes_export", T, false},
    {"notes_popout", T, false},
    {"output_close", T, false},
    {"overlay_stop", O, false},
    {"remote_start", T, false},
    {"settings_get", T, false},
    {"songs_delete", O, false},
    {"songs_import", O, false},
    {"songs_search", O, false},
    {"songs_upsert", O, false},
    {"stock_search", T, false},
    {"stream_start", O, false},
    {"stream_stats", O, false},
    {"system_stats", T, false},
    {"app_whats_new", O, false},
    {"browser_close", O, false},
    {"browser_focus", O, false},
    {"data_securing", O, false},
    {"designer_open", T, false},
    {"diag_get_logs", O, false},
    {"display_black", O, false},
    {"media_convert", T, false},
    {"ndi_available", T, false},
    {"np_link_clear", T, false},
    {"np_link_state", T, false},
    {"open_external", O, false},
    {"overlay_start", O, false},
    {"phone_connect", T, false},
    {"phone_control", O, false},
    {"select_folder", T, false},
    {"stock_preview", T, false},
    {"studio_cancel", O, false},
    {"studio_refine", T, false},
    {"web_page_stop", O, false},
    {"app_update_run", T, false},
    {"auth_get_state", T, false},
    {"bible_db_ready", O, false},
    {"camera_devices", O, false},
    {"designer_close", T, false},
    {"library_relink", O, false},
    {"library_remove", O, false},
    {"library_update", O, false},
    {"local_stt_mend", O, false},
    {"lyrics_display", O, false},
    {"operator_close", O, false},
    {"overlay_status", O, false},
    {"phone_usb_list", T, false},
    {"screen_targets", O, false},
    {"scripture_hold", O, false},
    {"stock_download", T, false},
    {"stream_key_set", O, false},
    {"web_page_start", T, false},
    {"bible_get_books", O, false},
    {"browser_is_open", O, false},
    {"diag_support_id", O, false},
    {"display_go_live", T, false},
    {"ndi_output_stop", O, false},
    {"ndi_source_stop", O, false},
    {"np_publish_feed", T, false},
    {"recording_start", O, false},
    {"remote_new_link", O, false},
    {"room_sound_push", O, true},
    {"room_sound_stop", T, false},
    {"scripture_clear", O, false},
    {"settings_update", O, false},
    {"song_files_pick", T, false},
    {"stock_providers", T, false},
    {"stream_keys_get", O, false},
    {"stt_mode_change", O, false},
    {"studio_generate", T, false},
    {"submit_feedback", T, false},
    {"web_page_reload", O, false},
    {"app_update_check", T, false},
    {"asset_media_size", O, false},
    {"bible_get_verses", T, false},
    {"browser_navigate", O, false},
    {"easyworship_read", O, false},
    {"local_stt_status", O, false},
    {"ndi_find_sources", T, false},
    {"ndi_output_audio", O, true},
    {"ndi_output_frame", T, true},
    {"ndi_output_start", O, false},
    {"ndi_source_start", O, false},
    {"phone_disconnect", O, false},
    {"presentation_get", T, false},
    {"recording_append", T, true},
    {"recording_finish", O, false},
    {"recording_marker", T, false},
    {"room_sound_delay", O, false},
    {"room_sound_start", T, false},
    {"scripture_lookup", T, false},
    {"scripture_search", T, false},
    {"song_folder_read", T, false},
    {"song_read_pasted", O, false},
    {"stt_validate_key", T, false},
    {"asset_allow_media", O, false},
    {"auth_login_google", T, false},
    {"bible_import_list", O, false},
    {"bible_search_book", T, false},
    {"bible_search_text", T, false},
    {"chat_resolve_live", T, false},
    {"check_system_time", T, false},
    {"display_get_state", T, false},
    {"library_mark_used", O, false},
    {"library_read_head", O, false},
    {"local_stt_set_gpu", O, false},
    {"local_stt_warm_up", O, false},
    {"lyrics_search_url", O, false},
    {"ndi_output_status", O, false},
    {"overlay_free_port", O, false},
    {"presentation_save", T, false},
    {"recordings_folder", O, false},
    {"scripture_confirm", T, false},
    {"scripture_dismiss", O, false},
    {"scripture_display", T, false},
    {"studio_export_pdf", T, false},
    {"studio_publish_np", T, false},
    {"web_page_interact", O, false},
    {"web_page_set_zoom", O, false},
    {"app_whats_new_seen", O, false},
    {"audio_devices_list", O, false},
    {"audio_monitor_stop", O, false},
    {"bible_get_chapters", O, false},
    {"bible_load_chapter", T, false},
    {"check_force_update", T, false},
    {"library_pick_files", T, false},
    {"library_save_thumb", O, false},
    {"list_folder_images", O, false},
    {"local_stt_download", T, false},
    {"local_stt_set_mode", O, false},
    {"lyrics_search_open", T, false},
    {"media_convert_info", T, false},
    {"phone_is_connected", O, false},
    {"phone_pairing_stop", O, false},
    {"presentations_list", T, false},
    {"read_file_data_url", O, false},
    {"room_sound_devices", T, false},
    {"select_music_files", T, false},
    {"studio_get_content", O, false},
    {"transcription_stop", T, false},
    {"translation_change", O, false},
    {"vcam_open_approval", O, false},
    {"web_page_bar_state", O, false},
    {"web_page_zoom_step", O, false},
    {"audio_device_select", O, false},
    {"audio_monitor_start", O, false},
    {"audio_source_change", O, false},
    {"audio_volume_change", O, false},
    {"auth_complete_oauth", T, false},
    {"bible_import_commit", O, false},
    {"bible_import_remove", O, false},
    {"bible_import_rename", O, false},
    {"bible_search_phrase", T, false},
    {"camera_capture_stop", O, false},
    {"crash_latest_report", O, false},
    {"display_mode_change", T, false},
    {"library_scan_folder", O, false},
    {"local_stt_try_again", O, false},
    {"lyrics_search_close", O, false},
    {"open_windows_update", O, false},
    {"phone_pairing_start", O, false},
    {"phone_session_state", O, false},
    {"presentation_delete", T, false},
    {"presentation_rename", T, false},
    {"remote_state_update", O, false},
    {"screen_capture_stop", O, false},
    {"service_plans_fetch", T, false},
    {"service_session_get", O, false},
    {"songs_existing_keys", O, false},
    {"studio_model_status", O, false},
    {"studio_save_content", O, false},
    {"transcription_pause", O, false},
    {"transcription_start", T, false},
    {"account_block_notice", O, false},
    {"audio_input_channels", T, false},
    {"auth_avatar_data_url", T, false},
    {"auth_set_branch_name", T, false},
    {"bible_get_verse_text", T, false},
    {"bible_import_analyze", O, false},
    {"camera_access_status", O, false},
    {"camera_capture_start", O, false},
    {"check_backend_health", T, false},
    {"diag_open_log_folder", O, false},
    {"display_theme_update", T, false},
    {"display_toggle_frame", O, false},
    {"library_media_folder", O, false},
    {"local_stt_test_again", O, false},
    {"media_convert_cancel", O, false},
    {"media_converted_copy", T, false},
    {"open_camera_settings", O, false},
    {"phone_forget_pairing", O, false},
    {"recording_free_bytes", O, false},
    {"related_verses_clear", O, false},
    {"screen_capture_start", O, false},
    {"service_plans_cached", O, false},
    {"service_session_save", O, false},
    {"song_import_from_url", T, false},
    {"source_interact_open", T, false},
    {"transcription_export", O, false},
    {"transcription_resume", O, false},
    {"transcription_search", O, false},
    {"camera_access_request", T, false},
    {"crash_record_frontend", O, false},
    {"custom_overlay_export", T, false},
    {"custom_overlay_import", T, false},
    {"diag_service_log_size", O, false},
    {"pick_background_image", T, false},
    {"recordings_set_folder", O, false},
    {"related_verses_toggle", O, false},
    {"scripture_follow_mode", O, false},
    {"scripture_search_open", T, false},
    {"scripture_set_context", O, false},
    {"service_sessions_list", O, false},
    {"social_export_correct", O, false},
    {"source_interact_close", O, false},
    {"bible_get_translations", O, false},
    {"bible_import_pick_file", T, false},
    {"bible_import_read_file", O, false},
    {"bible_verses_with_text", T, false},
    {"encoded_recording_send", T, true},
    {"media_unplayable_codec", T, false},
    {"related_verses_dismiss", O, false},
    {"scripture_stop_passage", O, false},
    {"service_session_delete", O, false},
    {"social_export_generate", T, false},
    {"studio_get_all_content", O, false},
    {"diag_broadcast_log_size", O, false},
    {"easyworship_pick_folder", T, false},
    {"encoded_recording_start", O, false},
    {"library_collection_save", O, false},
    {"local_service_plan_save", O, false},
    {"local_stt_models_folder", O, false},
    {"related_verses_suppress", O, false},
    {"scripture_reset_context", O, false},
    {"unified_recording_start", O, false},
    {"bible_verse_translations", T, false},
    {"diag_verify_support_code", O, false},
    {"display_toggle_secondary", O, false},
    {"encoded_recording_finish", T, false},
    {"graphics_has_nvidia_card", T, false},
    {"library_collections_list", O, false},
    {"library_copy_into_folder", O, false},
    {"library_set_media_folder", O, false},
    {"local_service_plans_list", O, false},
    {"local_stt_offer_answered", O, false},
    {"presentation_editor_open", T, false},
    {"presentation_editor_quit", T, false},
    {"scripture_follow_passage", O, false},
    {"scripture_set_highlights", T, false},
    {"social_export_post_cards", T, false},
    {"social_export_save_image", T, false},
    {"unified_recording_finish", O, false},
    {"bible_import_screen_names", O, false},
    {"browser_display_selection", O, false},
    {"display_toggle_fullscreen", O, false},
    {"library_collection_remove", O, false},
    {"library_collection_rename", O, false},
    {"local_service_plan_delete", O, false},
    {"media_converter_available", O, false},
    {"presentation_editor_close", T, false},
    {"presentation_editor_dirty", O, false},
    {"settings_church_logo_path", O, false},
    {"social_export_post_images", T, false},
    {"social_export_save_images", T, false},
    {"transcription_get_session", O, false},
    {"auth_update_church_country", T, false},
    {"bible_import_commit_parsed", O, false},
    {"presentation_editor_target", O, false},
    {"transcription_get_sessions", O, false},
    {"bible_import_analyze_parsed", O, false},
    {"presentation_editor_showing", O, false},
    {"social_export_cached_images", T, false},
    {"display_set_secondary_layout", O, false},
    {"studio_export_devotional_pdf", T, false},
    {"transcription_delete_session", O, false},
    {"transcription_keep_listening", O, false},
    {"transcription_merge_sessions", O, false},
    {"transcription_rename_session", O, false},
    {"service_sessions_prune_beyond", O, false},
    {"transcription_search_sessions", O, false},
    {"presentation_editor_quit_shown", O, false},
    {"studio_export_devotional_image", T, false},
    {"display_set_secondary_translation", O, false},
    {"presentation_editor_quit_answered", O, false},
}};

// Length of the longest names, such as display_set_secondary_translation. A longer command needs a
// higher value here, because find_command turns away every name above it before looking at the
// table.
constexpr size_t MAX_NAME = 33;

// first[len]..first[len + 1]: the names of that length.
constexpr std::array<uint16_t, MAX_NAME + 2> make_first() {
  std::array<uint16_t, MAX_NAME + 2> first{};
  // Only moves forward, so one pass over the table fills all lengths; this relies on the rows
  // being in order of length. With ping alone at four bytes and five names of nine, first[4] is 0,
  // first[5] to first[9] are 1 and first[10] is 6, which makes rows 1 to 5 the names of nine
  // bytes.
  size_t i = 0;
  // Runs one step past MAX_NAME, so that the longest names have an end too: at 34 the inner loop
  // reaches the end of the table, and first[34] is the number of rows.
  for (size_t len = 0; len <= MAX_NAME + 1; ++len) {
    while (i < TABLE.size() && TABLE[i].name.size() < len) ++i;
    // A length that no name has gets the same value as the length after it, which makes its range
    // empty. The 16 bits hold row numbers up to 65535.
    first[len] = static_cast<uint16_t>(i);
  }
  return first;
}
// Computed by the compiler, like PREFIX below. Lookups therefore work before main starts and from
// several threads at once, with nothing to set up or lock.
constexpr auto FIRST = make_first();

// Compares each row with the one before it. Length decides first, so ping stands before chat_open
// although p comes after c; bytes decide only between names of equal length.
constexpr bool sorted_and_unique() {
  for (size_t i = 1; i < TABLE.size(); ++i) {
    const auto& a = TABLE[i - 1].name;
    const auto& b = TABLE[i].name;
    // The test is !(a < b), not a > b, so two equal names fail as well. A name listed twice could
    // otherwise have two different routes, and the search would pick one of them by chance of
    // position.
    if (a.size() > b.size() || (a.size() == b.size() && !(a < b))) return false;
  }
  return true;
}
// Both make_first and the binary search depend on this order. A misplaced row would make
// find_command miss names that are in the table, so it has to stop the build.
static_assert(sorted_and_unique(), "the command table must be sorted by length, then bytes");

// The first eight bytes (zero-padded) as a big-endian number.
constexpr uint64_t prefix_of(std::string_view s) {
  // Each step shifts the earlier bytes up, so the first character ends in the highest byte and
  // weighs most when two numbers are compared. "ping" becomes 0x70696E6700000000.
  uint64_t v = 0;
  // Always eight rounds, also for short names: the zeros fill the low end and the characters keep
  // their places. The cast to uint8_t keeps a character above 127 from becoming negative and
  // setting all the bits above it, and gives the same unsigned order that string_view and memcmp
  // use.
  for (size_t i = 0; i < 8; ++i)
    v = (v << 8) | (i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  return v;
}

// Has the same indexes as TABLE: entry i belongs to row i, so a position found here is the
// command's row without any mapping.
constexpr std::array<uint64_t, COMMAND_COUNT> make_prefixes() {
  std::array<uint64_t, COMMAND_COUNT> p{};
  for (size_t i = 0; i < TABLE.size(); ++i) p[i] = prefix_of(TABLE[i].name);
  return p;
}
constexpr auto PREFIX = make_prefixes();

}  // namespace

// The span points to a constant that lives as long as the program, so callers may keep it. The
// index from find_command is an index into it.
std::span<const CommandName> command_table() { return TABLE; }

// Gives the row number, not the row, or nullopt for a name that is not a command. Names must match
// in every byte: "Ping" and "ping " are not found. It allocates nothing and can't throw, so it can
// be called with whatever a page sends.
std::optional<size_t> find_command(std::string_view name) noexcept {
  const size_t len = name.size();
  // Has to come before FIRST is read: with len at most 33, len + 1 is at most 34, the last index
  // of that array.
  if (len == 0 || len > MAX_NAME) return std::nullopt;
  // From here on only rows of exactly this length are looked at, which is why the comparison below
  // never has to consider that one name is the beginning of another.
  size_t lo = FIRST[len];
  size_t hi = FIRST[len + 1];
  // No command has this length, as with five bytes, where both ends are 1. The loop would find
  // nothing either; this saves working out the key.
  if (lo == hi) return std::nullopt;
  // Names of one length are in byte order, so their first eight bytes read
  // big-endian are in the same order: search on that, then compare the rest.
  const uint64_t key = prefix_of(name);
  // If the name is in the table, its row is in lo up to but not including hi. For songs_get that
  // is 1 to 6: row 3, notes_get, is smaller, so lo becomes 4; row 5, vcam_stop, is greater, so hi
  // becomes 5; row 4 matches and is returned.
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    uint64_t p = PREFIX[mid];
    // Compared, not subtracted: the difference of two 64-bit numbers does not fit an int and could
    // come out with the wrong sign.
    int c = p < key ? -1 : p > key ? 1 : 0;
    // Equal prefixes settle names of up to eight bytes. Longer ones may still differ: stream_start
    // and stream_stats share "stream_s", and only the r against the t further on tells them apart.
    // Reading len - 8 bytes stays inside both names, because every row in the range has length
    // len.
    if (c == 0 && len > 8) c = std::memcmp(TABLE[mid].name.data() + 8, name.data() + 8, len - 8);
    if (c == 0) return mid;
    // Row mid has been ruled out, so lo goes past it; hi may be set to mid itself because hi is
    // not part of the range. The range shrinks in either case, and the loop ends.
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  // The range ran empty: there are commands of this length, but none with this name.
  return std::nullopt;
}

}  // namespace vantora::commands
