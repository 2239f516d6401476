#include "app/settings/value_rules.h"

#include <array>
#include <cstdint>
#include <string>

#include "app/settings/store.h"

namespace vantora::settings {

namespace {

using records::cut_for_message;

AppError refused(std::string_view key, std::string_view why) {
  return AppError::invalid_input("`" + cut_for_message(key) + "` " + std::string(why));
}

template <size_t N>
bool one_of(std::string_view v, const std::array<std::string_view, N>& words) {
  for (auto w : words)
    if (v == w) return true;
  return false;
}

template <size_t N>
std::string word_list(const std::array<std::string_view, N>& words) {
  std::string out;
  for (size_t i = 0; i < N; ++i) {
    out += i == 0 ? "" : i + 1 == N ? " or " : ", ";
    out += words[i];
  }
  return out;
}

template <size_t N>
Result<void> word(std::string_view key, const Json& v, const std::array<std::string_view, N>& words) {
  if (!v.is_string()) return {};  // the record's reading names the type
  const auto& text = v.get_ref<const std::string&>();
  if (!one_of(text, words))
    return fail(refused(key, "must be " + word_list(words) + ", not " + records::describe_found(v)));
  return {};
}

Result<void> range(std::string_view key, const Json& v, int64_t low, int64_t high) {
  if (!v.is_number_integer()) return {};
  const bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= static_cast<uint64_t>(high) && high >= 0 &&
                                                 static_cast<int64_t>(v.get<uint64_t>()) >= low
                                           : v.get<int64_t>() >= low && v.get<int64_t>() <= high;
  if (!fits)
    return fail(refused(key, "must be from " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
                                 records::describe_found(v)));
  return {};
}

// CSS texts and names reach the display's style: short, no control characters.
Result<void> plain_text(std::string_view key, const Json& v, size_t max_bytes) {
  if (!v.is_string()) return {};
  const auto& text = v.get_ref<const std::string&>();
  if (text.size() > max_bytes)
    return fail(refused(key, "is longer than " + std::to_string(max_bytes) + " bytes"));
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return fail(refused(key, "holds a control character"));
  return {};
}

constexpr std::array<std::string_view, 3> OUTPUT_MODES = {"windowed", "fullscreen", "lower-third"};
constexpr std::array<std::string_view, 4> BACKGROUND_MODES = {"solid", "gradient", "image", "transparent"};
constexpr std::array<std::string_view, 2> REFERENCE_POSITIONS = {"below", "above"};
constexpr std::array<std::string_view, 6> ALIGNMENTS = {"left", "center", "right", "justify", "start", "end"};
constexpr std::array<std::string_view, 7> REFERENCE_ALIGNMENTS = {"", "left", "center", "right",
                                                                  "justify", "start", "end"};
constexpr std::array<std::string_view, 4> LOCAL_LATENCIES = {"accurate", "balanced", "steady", "fast"};
constexpr std::array<std::string_view, 2> LOCAL_MODELS = {"parakeet", "sonel-2"};
constexpr std::array<std::string_view, 7> SOURCE_KINDS = {"camera", "screen", "web", "phone", "ndi", "media", "pictures"};
constexpr std::array<std::string_view, 3> SCENE_LAYOUTS = {"single", "inset", "side"};
constexpr size_t CSS_TEXT_BYTES = 512;
constexpr size_t PATH_BYTES = 4096;

// One theme key of an update (prefix "" or "songBackground."), already of
// its type: its words and range.
Result<void> theme_value(const std::string& prefix, const std::string& key, const Json& v) {
  const std::string name = prefix + key;
  if (key == "backgroundMode") return word(name, v, BACKGROUND_MODES);
  if (key == "referencePosition") return word(name, v, REFERENCE_POSITIONS);
  if (key == "textAlign") return word(name, v, ALIGNMENTS);
  if (key == "referenceAlign") return word(name, v, REFERENCE_ALIGNMENTS);
  if (key == "fontSize" || key == "referenceFontSize") return range(name, v, 1, 1000);
  if (key == "textOutlineWidth" || key == "textShadowBlur") return range(name, v, 0, 1000);
  if (key == "textShadowX" || key == "textShadowY") return range(name, v, -1000, 1000);
  if (key == "gradientAngle") return range(name, v, -360, 360);
  if (key == "backgroundImage") return plain_text(name, v, PATH_BYTES);
  return plain_text(name, v, CSS_TEXT_BYTES);
}

}  // namespace

bool is_output_mode(std::string_view mode) { return one_of(mode, OUTPUT_MODES); }

Result<void> check_display_theme_update(const Json& theme, const DisplayTheme& stored) {
  if (!theme.is_object()) return fail(AppError::invalid_input("a theme must be an object, not " +
                                                              records::describe_found(theme)));
  // Unknown keys first: a window would apply them as sent.
  const Json known = records::to_value(DisplayTheme{});
  const Json known_background = records::to_value(DisplayBackground{});
  for (const auto& [key, value] : theme.items()) {
    if (!known.contains(key)) return fail(AppError::invalid_input("unknown theme key `" + cut_for_message(key) + "`"));
    if ((key == "songBackground" || key == "noteBackground") && value.is_object())
      for (const auto& [inner, _] : value.items())
        if (!known_background.contains(inner))
          return fail(AppError::invalid_input("unknown theme key `" + key + "." + cut_for_message(inner) + "`"));
  }
  Json merged = records::to_value(stored);
  merge_json(merged, theme);
  auto read = records::from_json_detailed<DisplayTheme>(merged);
  if (!read) {
    const auto& e = read.error();
    return fail(AppError::invalid_input(e.path.empty() ? e.message
                                                       : "theme key `" + cut_for_message(e.path) + "`: " + e.message));
  }
  for (const auto& [key, value] : theme.items()) {
    if (key == "songBackground" || key == "noteBackground") {
      if (value.is_object())
        for (const auto& [inner, v] : value.items()) TRY(theme_value(key + ".", inner, v));
      continue;
    }
    TRY(theme_value("", key, value));
  }
  return {};
}

namespace {

// The Broadcast page's sources and scene: a bounded number of sources,
// short texts, known words. Types are the record's to check.
Result<void> check_broadcast(const Json& b) {
  if (!b.is_object()) return {};
  auto texts = [](const std::string& at, const Json& item) -> Result<void> {
    if (!item.is_object()) return {};
    for (const auto& [k, v] : item.items()) TRY(plain_text(at + "." + k, v, BROADCAST_MAX_TEXT_BYTES));
    return {};
  };
  if (auto it = b.find("sources"); it != b.end() && it->is_array()) {
    if (it->size() > BROADCAST_MAX_SOURCES)
      return fail(refused("broadcast.sources", "holds more than " + std::to_string(BROADCAST_MAX_SOURCES) + " sources"));
    for (const auto& src : *it) {
      TRY(texts("broadcast.sources", src));
      if (src.is_object())
        if (auto kind = src.find("kind"); kind != src.end()) TRY(word("broadcast.sources.kind", *kind, SOURCE_KINDS));
    }
  }
  if (auto it = b.find("scene"); it != b.end() && it->is_object()) {
    if (auto layout = it->find("layout"); layout != it->end()) TRY(word("broadcast.scene.layout", *layout, SCENE_LAYOUTS));
    if (auto slots = it->find("slots"); slots != it->end() && slots->is_array()) {
      if (slots->size() > 2) return fail(refused("broadcast.scene.slots", "holds more than 2 places"));
      for (const auto& slot : *slots) TRY(plain_text("broadcast.scene.slots", slot, BROADCAST_MAX_TEXT_BYTES));
    }
  }
  return {};
}

}  // namespace

Result<void> check_settings_update(const Json& update, const TranslationKnown& translation_known,
                                   const DisplayTheme& stored_theme) {
  if (!update.is_object()) return {};  // refused by the update itself
  auto translation = [&](std::string_view key, const Json& v) -> Result<void> {
    if (!v.is_string() || !translation_known) return {};
    if (!translation_known(v.get_ref<const std::string&>()))
      return fail(refused(key, "names no translation this program has: " + records::describe_found(v)));
    return {};
  };
  for (const auto& [key, v] : update.items()) {
    if (key == "output_mode") {
      TRY(word(key, v, OUTPUT_MODES));
    } else if (key == "translation") {
      TRY(translation(key, v));
    } else if (key == "pinned_translations" && v.is_array()) {
      for (const auto& code : v) TRY(translation(key, code));
    } else if (key == "mic_volume") {
      // A gain in percent: silence to four times as loud.
      TRY(range(key, v, 0, 400));
    } else if (key == "mic_device_index") {
      TRY(range(key, v, 0, 4096));
    } else if (key == "mic_device_id") {
      TRY(plain_text(key, v, 1024));
    } else if (key == "ndi_fps") {
      TRY(range(key, v, 1, 240));
    } else if (key == "ndi_resolution" && v.is_object()) {
      for (const char* side : {"width", "height"})
        if (auto it = v.find(side); it != v.end()) TRY(range(std::string("ndi_resolution.") + side, *it, 16, 8192));
    } else if (key == "local_stt_latency") {
      TRY(word(key, v, LOCAL_LATENCIES));
    } else if (key == "local_stt_model") {
      TRY(word(key, v, LOCAL_MODELS));
    } else if (key == "display_monitor" && v.is_object()) {
      // A desktop position, as far out as any desk of monitors reaches.
      for (const char* side : {"x", "y"})
        if (auto it = v.find(side); it != v.end()) TRY(range(std::string("display_monitor.") + side, *it, -65536, 65536));
      if (auto it = v.find("name"); it != v.end() && it->is_string() && it->get_ref<const std::string&>().size() > 200)
        return fail(refused("display_monitor.name", "is longer than 200 bytes"));
    } else if (key == "display_theme" && v.is_object()) {
      TRY(check_display_theme_update(v, stored_theme));
    } else if (key == "broadcast") {
      TRY(check_broadcast(v));
    }
  }
  return {};
}

}  // namespace vantora::settings
