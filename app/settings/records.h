#pragma once
// The settings record and its sub-records. Member initialisers are the
// default settings: AppSettings{} is the record a missing settings.json loads
// as, and every key that may be absent when read keeps that value.
// Read with records::from_json<AppSettings>, write with records::to_json
// (compact, declaration order: settings_get) or records::to_value (keys in
// byte order: settings.json).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.h"

namespace vantora::settings {

inline constexpr const char* DEFAULT_HIGHLIGHT_COLOR = "#facc15";
inline constexpr const char* DEFAULT_HIGHLIGHT_TEXT_COLOR = "#000000";
inline constexpr const char* DEFAULT_REFERENCE_POSITION = "below";
inline constexpr const char* DEFAULT_RECORDING_RESOLUTION = "1080p";
inline constexpr const char* DEFAULT_RECORDING_SOURCE = "program";

struct Transcription {
  std::string language = "en";
  bool punctuate = true;
  bool smart_format = true;
  bool interim_results = true;
  bool profanity_filter = false;
  bool operator==(const Transcription&) const = default;
};
VANTORA_RECORD(Transcription);

// Keys of the cloud providers. Normally empty: the keys live in the keychain.
struct ApiKeys {
  std::optional<std::string> deepgram;
  std::optional<std::string> elevenlabs;
  std::optional<std::string> assemblyai;
  std::optional<std::string> gladia;
  std::optional<std::string> bible;
  bool operator==(const ApiKeys&) const = default;
};
VANTORA_RECORD(ApiKeys);

struct NdiResolution {
  int64_t width = 1920;
  int64_t height = 1080;
  bool operator==(const NdiResolution&) const = default;
};
VANTORA_RECORD(NdiResolution);

// The monitor the operator chose for the display window, found again by its
// position in the desktop, else by its name.
struct DisplayMonitor {
  std::string name;
  int64_t x = 0;
  int64_t y = 0;
  bool operator==(const DisplayMonitor&) const = default;
};
VANTORA_RECORD(DisplayMonitor);

struct DisplayBackground {
  std::string background_mode;
  std::string background_color;
  std::string gradient_from;
  std::string gradient_to;
  int64_t gradient_angle = 0;
  std::optional<std::string> background_image;
  bool operator==(const DisplayBackground&) const = default;
};
VANTORA_RECORD(DisplayBackground);

struct DisplayTheme {
  std::string background_mode = "solid";
  std::string background_color = "#000000";
  std::string gradient_from = "#0f172a";
  std::string gradient_to = "#1e1b4b";
  int64_t gradient_angle = 135;
  std::optional<std::string> background_image;
  std::string text_color = "#ffffff";
  bool text_bold = false;
  std::string reference_color = "#9ca3af";
  std::string reference_font_family;
  bool reference_bold = false;
  int64_t reference_font_size = 16;
  std::string reference_align = "center";
  std::string reference_position = DEFAULT_REFERENCE_POSITION;
  std::string font_family = "Georgia, serif";
  int64_t font_size = 48;
  std::string text_align = "center";
  bool text_outline = true;
  std::string text_outline_color = "#000000";
  int64_t text_outline_width = 2;
  bool text_shadow = true;
  std::string text_shadow_color = "rgba(0,0,0,0.8)";
  int64_t text_shadow_blur = 4;
  int64_t text_shadow_x = 2;
  int64_t text_shadow_y = 2;
  bool text_uppercase = false;
  std::string highlight_color = DEFAULT_HIGHLIGHT_COLOR;
  std::string highlight_text_color = DEFAULT_HIGHLIGHT_TEXT_COLOR;
  std::optional<DisplayBackground> song_background;
  std::optional<DisplayBackground> note_background;
  bool operator==(const DisplayTheme&) const = default;
};
VANTORA_RECORD(DisplayTheme);

struct ChurchProfile {
  std::string church_name;
  std::string church_abbreviation;
  std::string pastor_name;
  std::string church_logo;  // a picture path or the account church's logo address
  std::string website;
  std::string social_facebook;
  std::string social_instagram;
  std::string social_twitter;
  std::string social_youtube;
  std::string default_hashtags = "#SundaySermon";
  std::string tagline;
  std::string branch_name;
  std::string church_email;
  std::string country;
  std::string phone;
  bool prefilled_from_account = false;
  bool devotional_own = false;
  std::string devotional_template;
  bool operator==(const ChurchProfile&) const = default;
};
VANTORA_RECORD(ChurchProfile);

struct SocialExportSettings {
  std::string pastor_name;
  std::string church_name;
  std::string default_hashtags = "#SundaySermon";
  std::string image_size = "1080x1080";
  bool include_scriptures = true;
  bool auto_correct = true;
  bool operator==(const SocialExportSettings&) const = default;
};
VANTORA_RECORD(SocialExportSettings);

struct RatePromptState {
  uint32_t sessions_completed = 0;
  std::optional<int64_t> last_prompted_at;
  uint32_t times_prompted = 0;
  uint32_t consecutive_dismissals = 0;
  bool opted_out = false;
  std::optional<int64_t> last_rated_at;
  bool operator==(const RatePromptState&) const = default;
};
VANTORA_RECORD(RatePromptState);

struct FeedbackPromptState {
  uint32_t sessions_completed = 0;
  std::optional<int64_t> last_prompted_at;
  uint32_t times_prompted = 0;
  uint32_t consecutive_dismissals = 0;
  bool opted_out = false;
  std::optional<int64_t> last_submitted_at;
  bool operator==(const FeedbackPromptState&) const = default;
};
VANTORA_RECORD(FeedbackPromptState);

struct FollowPromptState {
  std::optional<int64_t> last_prompted_at;
  uint32_t times_prompted = 0;
  bool opted_out = false;
  bool operator==(const FollowPromptState&) const = default;
};
VANTORA_RECORD(FollowPromptState);

// The Broadcast page's sources and scene, brought back at start: what a
// source needs to start again, never a secret (phone tokens stay in the
// keychain).
struct BroadcastSourceSetting {
  std::string id;
  std::string kind;   // "camera", "screen", "web", "phone", "ndi", "media"
  std::string label;  // as the row showed it
  // The camera's id, the page's address, the phone's id, the NDI source's
  // name or the media file's path.
  std::optional<std::string> device;
  std::optional<int64_t> index;            // the camera's position, the screen or window's id
  std::optional<std::string> target_kind;  // screens: "display" or "window"; phones: their link
  std::optional<std::string> title;        // a window's title, to find it again
  std::optional<double> zoom;              // a web page's zoom
  bool operator==(const BroadcastSourceSetting&) const = default;
};
VANTORA_RECORD(BroadcastSourceSetting);

struct BroadcastSceneSetting {
  std::string layout = "single";
  std::vector<std::optional<std::string>> slots;  // source ids: main, then inset or right
  bool black = false;
  bool operator==(const BroadcastSceneSetting&) const = default;
};
VANTORA_RECORD(BroadcastSceneSetting);

struct BroadcastSettings {
  std::vector<BroadcastSourceSetting> sources;
  BroadcastSceneSetting scene;
  bool operator==(const BroadcastSettings&) const = default;
};
VANTORA_RECORD(BroadcastSettings);

inline constexpr size_t BROADCAST_MAX_SOURCES = 24;
inline constexpr size_t BROADCAST_MAX_TEXT_BYTES = 4096;

struct AppSettings {
  std::string stt_mode = "enhanced";
  std::string stt_provider = "deepgram-ws";
  std::string local_stt_latency = "balanced";  // "accurate", "balanced", "steady", "fast"
  std::string local_stt_model = "parakeet";    // or "sonel-2"
  std::vector<std::string> local_stt_asked;    // accounts that answered the on-device offer
  bool local_stt_testing = false;
  std::optional<std::string> local_stt_tested_engine;
  int64_t local_stt_failed_at = 0;  // Unix ms
  std::optional<std::string> local_stt_failed_engine;
  std::optional<std::string> local_stt_refused_engine;
  Transcription transcription;
  ApiKeys api_keys;
  std::string translation = "KJV";
  std::vector<std::string> pinned_translations;
  std::optional<std::string> follow_mode;
  std::string audio_source = "microphone";
  std::optional<int64_t> mic_device_index;  // unset: the system's default input
  // The chosen device's stable name (a source of the sound server, an ALSA
  // PCM): it finds the device again when plugging one in moves the index.
  std::optional<std::string> mic_device_id;
  int64_t mic_volume = 100;
  std::string output_mode = "windowed";
  // The second translation shown beside verses, kept across runs; unset: none.
  std::optional<std::string> secondary_translation;
  // Unset: the first monitor away from the primary's corner.
  std::optional<DisplayMonitor> display_monitor;
  DisplayTheme display_theme;
  bool overlay_enabled = false;
  bool ndi_enabled = false;
  bool ndi_lower_third = false;
  bool overlay_lower_third = false;
  std::string ndi_name = "Vantora";
  NdiResolution ndi_resolution;
  int64_t ndi_fps = 30;
  SocialExportSettings social_export;
  ChurchProfile church_profile;
  std::string recording_resolution = DEFAULT_RECORDING_RESOLUTION;
  std::string recording_source = DEFAULT_RECORDING_SOURCE;
  bool recording_prompt_before_start = true;
  std::optional<std::string> accepted_legal_version;
  std::optional<int64_t> accepted_legal_at;
  std::optional<int64_t> accepted_legal_version_at;
  bool auto_update_check = true;
  bool prefer_high_performance_gpu = true;
  bool camera_compatibility = false;
  FeedbackPromptState feedback_prompt;
  FollowPromptState follow_prompt;
  RatePromptState rate_prompt;
  // Whether live detection may put verses up by itself; kept like the
  // follow mode so the operator's choice survives a restart.
  bool auto_display = false;
  BroadcastSettings broadcast;
  bool operator==(const AppSettings&) const = default;
};
VANTORA_RECORD(AppSettings);

// The defaults other modules name.
AppSettings app_settings_default();
DisplayTheme display_theme_default();
Transcription transcription_settings_default();
SocialExportSettings social_export_settings_default();

// The names under which provider keys are kept in the keychain, in the
// order of ApiKeys.
inline constexpr const char* PROVIDER_NAMES[] = {"deepgram", "elevenlabs", "assemblyai", "gladia", "bible"};
bool is_provider_name(std::string_view name);

// The dotted path of the first value that stops `object` from reading as
// AppSettings ("display_theme.fontSize"), or "" when the record itself is
// at fault. For log lines only.
std::string failing_settings_path(const records::Json& object);

}  // namespace vantora::settings
