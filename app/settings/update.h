#pragma once
// Changing the settings: partial updates merged over the stored settings
// under the settings-file lock, checked as AppSettings and written whole.
// Provider keys that come with an update go to the keychain, never the file.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/settings/store.h"

namespace vantora::settings {

// Applies `update` (a JSON object of any subset of the settings keys, at any
// depth). "provider" with "api_key", and "api_keys", are taken out first and
// written to the keychain. The merged result must read as AppSettings, or
// nothing is written. Emits nothing. Answers the settings as written.
Result<AppSettings> update_settings(const std::filesystem::path& path, Json update, const StoreDeps& deps = {});

// Sends one event to every window; set by the application assembly.
using EventSink = std::function<void(std::string_view event, const Json& payload)>;

// The command settings_update: update_settings, then "settings_updated" with
// a null payload once the file is in place. Answers true.
Result<bool> settings_update(const std::filesystem::path& path, Json updates, const EventSink& emit,
                             const StoreDeps& deps = {});

// The command settings_get: the settings as loaded now, as compact JSON in
// declaration order.
Result<std::string> settings_get(const std::filesystem::path& path, const StoreDeps& deps = {});

}  // namespace vantora::settings
