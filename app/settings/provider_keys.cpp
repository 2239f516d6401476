/*
 * Stores or deletes one provider's key in the keychain. A refused name, an entry that can't be
 * opened and a failed store each come back as an AppError, the last two with a prefix saying which
 * step failed.
 */
#include "app/settings/provider_keys.h"

#include <fmt/format.h>

#include "app/settings/records.h"
#include "app/settings/store.h"

namespace vantora::settings {

AppError unknown_provider(std::string_view provider) {
  // Echo at most a short prefix of a name that came from outside.
  constexpr size_t SHOWN = 64;
  std::string shown(provider.substr(0, SHOWN));
  // A name of 70 bytes is shown as its first 64 and three dots; one of exactly 64 is shown whole.
  if (provider.size() > SHOWN) shown += "...";
  return AppError::invalid_input(fmt::format("no provider key is kept for `{}`", shown));
}

Result<void> set_provider_api_key(std::string_view provider, std::optional<std::string_view> key,
                                  std::shared_ptr<platform::Keychain> keychain) {
  // Checked first, so an unknown name never opens an entry.
  if (!is_provider_name(provider)) return fail(unknown_provider(provider));
  auto entry = platform::KeychainEntry::open(KEYCHAIN_SERVICE, std::string(provider),
                                             keychain ? std::move(keychain) : platform::process_keychain());
  if (!entry) return fail(AppError::configuration("keychain entry: " + entry.error().message));
  if (key && !key->empty()) {
    if (auto r = entry->set_secret(*key); !r) return fail(AppError::configuration("keychain set: " + r.error().message));
    return {};
  }
  (void)entry->delete_credential();  // nothing to delete is fine
  return {};
}

}  // namespace vantora::settings
