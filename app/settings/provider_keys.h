#pragma once
// Cloud-provider keys in the system keychain: service "Vantora", account the
// provider's name. They are written here and never stored in settings.json.
#include <memory>
#include <optional>
#include <string_view>

#include "app/shell/error.h"
#include "platform/keychain.h"

namespace vantora::settings {

// Stores `key` for the provider, or deletes the entry when the key is absent
// or empty (deleting an entry that is not there succeeds). Names outside
// PROVIDER_NAMES are refused as invalid input. Errors: "keychain entry:
// <error>" or "keychain set: <error>", configuration kind.
Result<void> set_provider_api_key(std::string_view provider, std::optional<std::string_view> key,
                                  std::shared_ptr<platform::Keychain> keychain = nullptr);

// The refusal of a name that is not a provider's.
AppError unknown_provider(std::string_view provider);

}  // namespace vantora::settings
