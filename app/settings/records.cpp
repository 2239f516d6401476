// Field tables of the settings records: keys, declaration order and which
// keys may be absent. The order is the written order and the array form.
#include "app/settings/records.h"

#include <string_view>

namespace vantora::settings {

using records::field;
using records::Presence;
using records::RecordDesc;
// Marks a key that may be absent. A field listed without it must be present, or the whole record
// fails to read.
constexpr auto DEFAULTED = Presence::Defaulted;

// In this and the tables below, the descriptor is a function-local static: it is built once, on
// first use, and C++ makes that first construction thread-safe.
VANTORA_RECORD(Transcription) {
  static const RecordDesc<Transcription> d("Transcription", {
      field<&Transcription::language>("language"),
      field<&Transcription::punctuate>("punctuate"),
      field<&Transcription::smart_format>("smartFormat"),
      field<&Transcription::interim_results>("interimResults"),
      field<&Transcription::profanity_filter>("profanityFilter"),
  });
  return d;
}

// Each key may be absent, so an empty object reads as a record with no keys set.
VANTORA_RECORD(ApiKeys) {
  // Any shorter array reads, and only keys that hold a value are written.
  static const RecordDesc<ApiKeys> d("ApiKeys", {
      field<&ApiKeys::deepgram>("deepgram", DEFAULTED).omit_if_unset(),
      field<&ApiKeys::elevenlabs>("elevenlabs", DEFAULTED).omit_if_unset(),
      field<&ApiKeys::assemblyai>("assemblyai", DEFAULTED).omit_if_unset(),
      field<&ApiKeys::gladia>("gladia", DEFAULTED).omit_if_unset(),
      field<&ApiKeys::bible>("bible", DEFAULTED).omit_if_unset(),
  });
  return d;
}

// A size needs both numbers; neither has a fallback.
VANTORA_RECORD(NdiResolution) {
  static const RecordDesc<NdiResolution> d("NdiResolution", {
      field<&NdiResolution::width>("width"),
      field<&NdiResolution::height>("height"),
  });
  return d;
}

VANTORA_RECORD(DisplayMonitor) {
  // The position is required, but a monitor without a name still reads.
  static const RecordDesc<DisplayMonitor> d("DisplayMonitor", {
      field<&DisplayMonitor::name>("name", DEFAULTED),
      field<&DisplayMonitor::x>("x"),
      field<&DisplayMonitor::y>("y"),
  });
  return d;
}

// The shape of songBackground and noteBackground in the theme. All six keys are required, so a
// background is given whole or not at all.
VANTORA_RECORD(DisplayBackground) {
  static const RecordDesc<DisplayBackground> d("DisplayBackground", {
      field<&DisplayBackground::background_mode>("backgroundMode"),
      field<&DisplayBackground::background_color>("backgroundColor"),
      field<&DisplayBackground::gradient_from>("gradientFrom"),
      field<&DisplayBackground::gradient_to>("gradientTo"),
      field<&DisplayBackground::gradient_angle>("gradientAngle"),
      field<&DisplayBackground::background_image>("backgroundImage"),
  });
  return d;
}

VANTORA_RECORD(DisplayTheme) {
  using T = DisplayTheme;
  // A field's place in this list is its place in the array form: inserting or moving a line
  // changes which value each later field gets from an array already written. Most keys are
  // required here, so a partial theme object is refused instead of being filled in.
  static const RecordDesc<T> d("DisplayTheme", {
      field<&T::background_mode>("backgroundMode"),
      field<&T::background_color>("backgroundColor"),
      field<&T::gradient_from>("gradientFrom"),
      field<&T::gradient_to>("gradientTo"),
      field<&T::gradient_angle>("gradientAngle"),
      field<&T::background_image>("backgroundImage"),
      field<&T::text_color>("textColor"),
      field<&T::text_bold>("textBold"),
      field<&T::reference_color>("referenceColor"),
      field<&T::reference_font_family>("referenceFontFamily"),
      field<&T::reference_bold>("referenceBold"),
      field<&T::reference_font_size>("referenceFontSize"),
      field<&T::reference_align>("referenceAlign"),
      field<&T::reference_position>("referencePosition", DEFAULTED),
      field<&T::font_family>("fontFamily"),
      field<&T::font_size>("fontSize"),
      field<&T::text_align>("textAlign"),
      field<&T::text_outline>("textOutline"),
      field<&T::text_outline_color>("textOutlineColor"),
      field<&T::text_outline_width>("textOutlineWidth"),
      field<&T::text_shadow>("textShadow"),
      field<&T::text_shadow_color>("textShadowColor"),
      field<&T::text_shadow_blur>("textShadowBlur"),
      field<&T::text_shadow_x>("textShadowX"),
      field<&T::text_shadow_y>("textShadowY"),
      field<&T::text_uppercase>("textUppercase"),
      field<&T::highlight_color>("highlightColor", DEFAULTED),
      field<&T::highlight_text_color>("highlightTextColor", DEFAULTED),
      // An array that ends before the two backgrounds leaves them unset.
      field<&T::song_background>("songBackground", DEFAULTED),
      field<&T::note_background>("noteBackground", DEFAULTED),
  });
  return d;
}

// Keys are in snake_case here, unlike the theme's camelCase, and have to match the written files
// exactly.
VANTORA_RECORD(ChurchProfile) {
  using T = ChurchProfile;
  // The first eleven keys are required and the last seven may be absent, so a profile holding only
  // the first eleven reads.
  static const RecordDesc<T> d("ChurchProfile", {
      field<&T::church_name>("church_name"),
      field<&T::church_abbreviation>("church_abbreviation"),
      field<&T::pastor_name>("pastor_name"),
      field<&T::church_logo>("church_logo"),
      field<&T::website>("website"),
      field<&T::social_facebook>("social_facebook"),
      field<&T::social_instagram>("social_instagram"),
      field<&T::social_twitter>("social_twitter"),
      field<&T::social_youtube>("social_youtube"),
      field<&T::default_hashtags>("default_hashtags"),
      field<&T::tagline>("tagline"),
      field<&T::branch_name>("branch_name", DEFAULTED),
      field<&T::church_email>("church_email", DEFAULTED),
      field<&T::country>("country", DEFAULTED),
      field<&T::phone>("phone", DEFAULTED),
      field<&T::prefilled_from_account>("prefilled_from_account", DEFAULTED),
      field<&T::devotional_own>("devotional_own", DEFAULTED),
      field<&T::devotional_template>("devotional_template", DEFAULTED),
  });
  return d;
}

VANTORA_RECORD(SocialExportSettings) {
  using T = SocialExportSettings;
  // All six are required. pastor_name, church_name and default_hashtags also appear in
  // ChurchProfile, but these are separate values and nothing in the tables ties them together.
  static const RecordDesc<T> d("SocialExportSettings", {
      field<&T::pastor_name>("pastor_name"),
      field<&T::church_name>("church_name"),
      field<&T::default_hashtags>("default_hashtags"),
      field<&T::image_size>("image_size"),
      field<&T::include_scriptures>("include_scriptures"),
      field<&T::auto_correct>("auto_correct"),
  });
  return d;
}

// No key is required, so an empty object reads as the starting state.
VANTORA_RECORD(RatePromptState) {
  using T = RatePromptState;
  static const RecordDesc<T> d("RatePromptState", {
      field<&T::sessions_completed>("sessions_completed", DEFAULTED),
      field<&T::last_prompted_at>("last_prompted_at", DEFAULTED),
      field<&T::times_prompted>("times_prompted", DEFAULTED),
      field<&T::consecutive_dismissals>("consecutive_dismissals", DEFAULTED),
      field<&T::opted_out>("opted_out", DEFAULTED),
      field<&T::last_rated_at>("last_rated_at", DEFAULTED),
  });
  return d;
}

// Has the layout of RatePromptState except for the last key, last_submitted_at in place of
// last_rated_at. They are separate types, so a change to one table doesn't reach the other.
VANTORA_RECORD(FeedbackPromptState) {
  using T = FeedbackPromptState;
  static const RecordDesc<T> d("FeedbackPromptState", {
      field<&T::sessions_completed>("sessions_completed", DEFAULTED),
      field<&T::last_prompted_at>("last_prompted_at", DEFAULTED),
      field<&T::times_prompted>("times_prompted", DEFAULTED),
      field<&T::consecutive_dismissals>("consecutive_dismissals", DEFAULTED),
      field<&T::opted_out>("opted_out", DEFAULTED),
      field<&T::last_submitted_at>("last_submitted_at", DEFAULTED),
  });
  return d;
}

// Keeps neither a session count nor a count of dismissals, unlike the two prompts above.
VANTORA_RECORD(FollowPromptState) {
  using T = FollowPromptState;
  static const RecordDesc<T> d("FollowPromptState", {
      field<&T::last_prompted_at>("last_prompted_at", DEFAULTED),
      field<&T::times_prompted>("times_prompted", DEFAULTED),
      field<&T::opted_out>("opted_out", DEFAULTED),
  });
  return d;
}

VANTORA_RECORD(BroadcastSourceSetting) {
  using T = BroadcastSourceSetting;
  // Only id and kind are required. label may be absent when read but is still written, while the
  // five keys after it are left out of the output when they hold no value.
  static const RecordDesc<T> d("BroadcastSourceSetting", {
      field<&T::id>("id"),
      field<&T::kind>("kind"),
      field<&T::label>("label", DEFAULTED),
      field<&T::device>("device", DEFAULTED).omit_if_unset(),
      field<&T::index>("index", DEFAULTED).omit_if_unset(),
      field<&T::target_kind>("target_kind", DEFAULTED).omit_if_unset(),
      field<&T::title>("title", DEFAULTED).omit_if_unset(),
      field<&T::zoom>("zoom", DEFAULTED).omit_if_unset(),
  });
  return d;
}

// An empty object is a valid scene, since no key is required.
VANTORA_RECORD(BroadcastSceneSetting) {
  using T = BroadcastSceneSetting;
  static const RecordDesc<T> d("BroadcastSceneSetting", {
      field<&T::layout>("layout", DEFAULTED),
      field<&T::slots>("slots", DEFAULTED),
      field<&T::black>("black", DEFAULTED),
  });
  return d;
}

// Either part may be absent, but a source inside the list still needs its own id and kind.
VANTORA_RECORD(BroadcastSettings) {
  using T = BroadcastSettings;
  static const RecordDesc<T> d("BroadcastSettings", {
      field<&T::sources>("sources", DEFAULTED),
      field<&T::scene>("scene", DEFAULTED),
  });
  return d;
}

VANTORA_RECORD(AppSettings) {
  using T = AppSettings;
  // One missing key without DEFAULTED fails the whole settings reading. A setting added later
  // therefore needs DEFAULTED, or files written before it existed stop reading, and it belongs at
  // the end so that the places in the array form don't shift. The last two keys are also left out
  // of the output when unset.
  static const RecordDesc<T> d("AppSettings", {
      field<&T::stt_mode>("stt_mode"),
      field<&T::stt_provider>("stt_provider"),
      field<&T::local_stt_latency>("local_stt_latency", DEFAULTED),
      field<&T::local_stt_model>("local_stt_model", DEFAULTED),
      field<&T::local_stt_asked>("local_stt_asked", DEFAULTED),
      field<&T::local_stt_testing>("local_stt_testing", DEFAULTED),
      field<&T::local_stt_tested_engine>("local_stt_tested_engine", DEFAULTED),
      field<&T::local_stt_failed_at>("local_stt_failed_at", DEFAULTED),
      field<&T::local_stt_failed_engine>("local_stt_failed_engine", DEFAULTED),
      field<&T::local_stt_refused_engine>("local_stt_refused_engine", DEFAULTED),
      field<&T::transcription>("transcription", DEFAULTED),
      field<&T::api_keys>("api_keys"),
      field<&T::translation>("translation"),
      field<&T::pinned_translations>("pinned_translations"),
      field<&T::follow_mode>("follow_mode", DEFAULTED),
      field<&T::audio_source>("audio_source"),
      // The one optional value the array form must hold.
      field<&T::mic_device_index>("mic_device_index"),
      field<&T::mic_volume>("mic_volume"),
      field<&T::output_mode>("output_mode"),
      field<&T::display_theme>("display_theme"),
      field<&T::overlay_enabled>("overlay_enabled"),
      field<&T::ndi_enabled>("ndi_enabled"),
      field<&T::ndi_lower_third>("ndi_lower_third"),
      field<&T::overlay_lower_third>("overlay_lower_third"),
      field<&T::ndi_name>("ndi_name"),
      field<&T::ndi_resolution>("ndi_resolution"),
      field<&T::ndi_fps>("ndi_fps"),
      field<&T::social_export>("social_export"),
      field<&T::church_profile>("church_profile"),
      field<&T::recording_resolution>("recording_resolution", DEFAULTED),
      field<&T::recording_source>("recording_source", DEFAULTED),
      field<&T::recording_prompt_before_start>("recording_prompt_before_start", DEFAULTED),
      field<&T::accepted_legal_version>("accepted_legal_version", DEFAULTED),
      field<&T::accepted_legal_at>("accepted_legal_at", DEFAULTED),
      field<&T::accepted_legal_version_at>("accepted_legal_version_at", DEFAULTED),
      field<&T::auto_update_check>("auto_update_check", DEFAULTED),
      field<&T::prefer_high_performance_gpu>("prefer_high_performance_gpu", DEFAULTED),
      field<&T::camera_compatibility>("camera_compatibility", DEFAULTED),
      field<&T::feedback_prompt>("feedback_prompt", DEFAULTED),
      field<&T::follow_prompt>("follow_prompt", DEFAULTED),
      field<&T::rate_prompt>("rate_prompt", DEFAULTED),
      field<&T::auto_display>("auto_display", DEFAULTED),
      field<&T::display_monitor>("display_monitor", DEFAULTED),
      field<&T::broadcast>("broadcast", DEFAULTED),
      field<&T::mic_device_id>("mic_device_id", DEFAULTED).omit_if_unset(),
      field<&T::secondary_translation>("secondary_translation", DEFAULTED).omit_if_unset(),
  });
  return d;
}

// The defaults in these four functions come from the structs' own member initialisers, so they are
// changed there and not here.
AppSettings app_settings_default() { return AppSettings{}; }
DisplayTheme display_theme_default() { return DisplayTheme{}; }
Transcription transcription_settings_default() { return Transcription{}; }
SocialExportSettings social_export_settings_default() { return SocialExportSettings{}; }

// Compares whole names, letter case included. set_provider_api_key uses this as its gate before it
// touches the keychain.
bool is_provider_name(std::string_view name) {
  for (const char* p : PROVIDER_NAMES)
    if (name == p) return true;
  return false;
}

// ---- where a reading failed --------------------------------------------------

namespace {

using Locator = void (*)(const records::Json&, std::string&);

// The locator of a record-valued field, for the records that hold others.
template <class R>
Locator nested_locator(std::string_view) {
  // The general case: no deeper locator, so the path ends at the field's own key. Records that
  // hold other records specialise this.
  return nullptr;
}
// Declared ahead of locate, which calls it: a specialisation has to be declared before the first
// use that would otherwise instantiate the general template.
template <>
Locator nested_locator<DisplayTheme>(std::string_view key);
template <>
Locator nested_locator<AppSettings>(std::string_view key);

// Finds the first bad member by reading each one alone, appends its key to the path and descends
// if that member is a record with a locator. If gradientAngle inside the theme's songBackground
// can't be read, the calls add one key each and give "display_theme.songBackground.gradientAngle".
template <class R>
void locate(const records::Json& v, std::string& path) {
  // Without keys there is nothing to name, so the path keeps what was gathered so far: a number in
  // place of api_keys gives just "api_keys".
  if (!v.is_object()) return;
  // The same table the real reading uses, so both agree on which keys exist and how each is read.
  const auto& desc = records::desc_of<R>();
  // Members are read in the object's order, so the first that fails alone
  // is the one the whole reading stopped at.
  for (const auto& [key, value] : v.items()) {
    int idx = desc.shape().find(key);
    // A key that isn't in the table has no reader to try, so it can't be reported as the failing
    // one.
    if (idx < 0) continue;
    // A throwaway record: the value read into it and the error text are both dropped, since only
    // the success of the reading matters here.
    R scratch{};
    records::ReadError err;
    if (desc.fields()[static_cast<size_t>(idx)].read(records::In{value, nullptr}, scratch, err)) continue;
    // The dot goes between keys only, so a top-level key gets none in front.
    if (!path.empty()) path += '.';
    path += key;
    // The descent may add nothing. If a background lacks a required key but its present members
    // all read, the path stops at "display_theme.songBackground".
    if (Locator deeper = nested_locator<R>(key)) deeper(value, path);
    // Stops at the first failure, so the path names one place even when several members are bad.
    return;
  }
}

template <>
Locator nested_locator<DisplayTheme>(std::string_view key) {
  // The two theme members that are records themselves; a failure in any other ends the path at its
  // key.
  if (key == "songBackground" || key == "noteBackground") return &locate<DisplayBackground>;
  return nullptr;
}

template <>
Locator nested_locator<AppSettings>(std::string_view key) {
  struct Entry {
    std::string_view key;
    Locator locator;
  };
  // The keys repeat those of the AppSettings table and the template argument must be the record
  // type of that field, because locate reads with that type's table. Renaming a key there means
  // renaming it here. A key without an entry still appears in the path, which then ends with it.
  static const Entry table[] = {
      {"transcription", &locate<Transcription>},
      {"api_keys", &locate<ApiKeys>},
      {"display_theme", &locate<DisplayTheme>},
      {"ndi_resolution", &locate<NdiResolution>},
      {"social_export", &locate<SocialExportSettings>},
      {"church_profile", &locate<ChurchProfile>},
      {"feedback_prompt", &locate<FeedbackPromptState>},
      {"follow_prompt", &locate<FollowPromptState>},
      {"rate_prompt", &locate<RatePromptState>},
  };
  for (const auto& e : table)
    if (e.key == key) return e.locator;
  // Null tells locate not to descend.
  return nullptr;
}

}  // namespace

// Gives an empty path when no single member is to blame: the value isn't an object, or the present
// members all read and a required one such as stt_mode is absent. A caller has to allow for that
// when it builds a message.
std::string failing_settings_path(const records::Json& object) {
  std::string path;
  locate<AppSettings>(object, path);
  return path;
}

}  // namespace vantora::settings
