#include "app/settings/update.h"

#include <optional>
#include <vector>

#include "app/settings/provider_keys.h"

namespace vantora::settings {

namespace fs = std::filesystem;

namespace {

struct KeyWrite {
  std::string provider;
  std::optional<std::string> key;  // absent: delete the entry
};

std::optional<std::string> key_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

// Takes "provider", "api_key" and "api_keys" out of the update, in the order
// their keychain writes happen.
std::vector<KeyWrite> take_key_writes(Json& update) {
  std::vector<KeyWrite> writes;
  auto provider = update.find("provider");
  auto api_key = update.find("api_key");
  if (provider != update.end() && provider->is_string() && api_key != update.end())
    writes.push_back({provider->get<std::string>(), key_text(*api_key)});
  auto keys = update.find("api_keys");
  if (keys != update.end() && keys->is_object())
    for (const auto& [name, value] : keys->items()) writes.push_back({name, key_text(value)});
  update.erase("provider");
  update.erase("api_key");
  update.erase("api_keys");
  return writes;
}

// What is left under "api_keys" once the keys went to the keychain: only
// those it could not take; blank entries go.
ApiKeys keys_still_in_clear(ApiKeys keys) {
  for (std::optional<std::string>* k : {&keys.deepgram, &keys.elevenlabs, &keys.assemblyai, &keys.gladia, &keys.bible})
    if (*k && (*k)->empty()) k->reset();
  return keys;
}

}  // namespace

Result<AppSettings> update_settings(const fs::path& path, Json update, const StoreDeps& deps) {
  if (!update.is_object()) return fail(AppError::invalid_input("settings update must be an object"));

  std::vector<KeyWrite> writes = take_key_writes(update);
  // Every name is checked before the first write, so a refused update leaves
  // the keychain as it was.
  for (const auto& w : writes)
    if (!is_provider_name(w.provider)) return fail(unknown_provider(w.provider));
  std::vector<std::string> handled;
  for (const auto& w : writes) {
    TRY(set_provider_api_key(w.provider, w.key ? std::optional<std::string_view>(*w.key) : std::nullopt,
                             deps.keychain));
    handled.push_back(w.provider);
  }

  auto held = lock_settings_file();
  auto read = detail::read_settings_object(held, path, deps);
  // Writing the defaults over a file we could not read would lose it.
  if (read.untouchable) return fail(*read.untouchable);
  Json object = std::move(read.object);
  // Keys still in clear in the file reach the keychain before the file is
  // rewritten without them; the ones this update set win.
  // A key that cannot reach the keychain now stays where it is, and the
  // update, which does not touch it, still goes through.
  auto moved = detail::move_clear_provider_keys(object, handled, deps);
  if (moved.first_error) detail::note_provider_key_left(*moved.first_error);

  merge_json(object, update);
  auto settings = records::from_json_detailed<AppSettings>(object);
  if (!settings) {
    // Named by its key, so the operator knows which value was refused.
    const auto& e = settings.error();
    if (e.path.empty()) return fail(AppError::msg(e.message));
    return fail(AppError::msg("settings key `" + records::cut_for_message(e.path) + "`: " + e.message));
  }
  settings->api_keys = keys_still_in_clear(settings->api_keys);
  TRY(save_settings(held, path, records::to_value(*settings), deps));
  return std::move(*settings);
}

Result<bool> settings_update(const fs::path& path, Json updates, const EventSink& emit, const StoreDeps& deps) {
  TRY(update_settings(path, std::move(updates), deps));
  if (emit) {
    try {
      emit("settings_updated", Json(nullptr));
    } catch (...) {
      // A window that cannot take the event is no failure of the update.
    }
  }
  return true;
}

Result<std::string> settings_get(const fs::path& path, const StoreDeps& deps) {
  auto settings = TRY(load_settings(path, deps));
  return records::to_json(settings);
}

}  // namespace vantora::settings
