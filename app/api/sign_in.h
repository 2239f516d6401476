#pragma once
// The stored sign-in: AuthData in the keychain entry "Vantora.auth" /
// "session", with one cached copy per store. The keychain is read once per
// run (at the first operation); every change goes to the cache and then to
// the keychain, under the store's one lock, so writes land in order.
//
// Nothing here returns an error: a keychain that refuses a write is logged
// and the cache keeps the change for the rest of the run.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/records.h"
#include "platform/keychain.h"

namespace vantora::api {

inline constexpr const char* AUTH_KEYCHAIN_SERVICE = "Vantora.auth";
inline constexpr const char* AUTH_KEYCHAIN_ACCOUNT = "session";

// Texts of the diagnostic log ("auth").
inline constexpr const char* SIGN_IN_SHORTENED =
    "sign-in too long for the keychain; keeping it without the short-lived key";

using DataKey = std::array<uint8_t, 32>;

// The stored form (compact JSON, AuthData's keys in order).
std::string auth_data_text(const AuthData& auth);
// A stored text as AuthData: none when it is not one JSON object of the
// record's keys and types (a key given twice included).
std::optional<AuthData> parse_auth_data_text(std::string_view text);
// 32 bytes of hexadecimal pairs (either case), or none.
std::optional<DataKey> decode_data_key(std::string_view key);

class SignInStore {
 public:
  // Null: the process keychain at the first load.
  explicit SignInStore(std::shared_ptr<platform::Keychain> keychain = nullptr);

  AuthData load_auth_data();
  std::optional<std::string> auth_access_token();
  std::optional<std::string> auth_refresh_token();
  std::optional<std::string> stored_sign_in_user_id();
  // The key only for exactly this user id, and only as 32 bytes.
  std::optional<DataKey> stored_data_key_for_user(std::string_view user_id);

  void save_sign_in_tokens(std::string access_token, std::string refresh_token);
  void save_sign_in_user_id(std::string user_id);
  // A key that is not 32 bytes of hex pairs changes nothing.
  void save_data_key(std::string user_id, std::string_view key, uint32_t version);
  // The empty record, loaded; the entry deleted. When the delete fails for
  // another reason than a missing entry, the entry is overwritten with the
  // empty record instead, so the next run does not sign in again.
  void clear_auth_data();

 private:
  AuthData& loaded(std::unique_lock<std::mutex>& held);
  // Writes `next` to the keychain and the cache (the lock held).
  void write(std::unique_lock<std::mutex>& held, AuthData next);
  std::shared_ptr<platform::Keychain> keychain();

  std::mutex m_;
  std::optional<AuthData> cache_;
  std::shared_ptr<platform::Keychain> keychain_;
};

}  // namespace vantora::api
