#pragma once
// The account's records: the stored sign-in (AuthData, the keychain's text)
// and the notice of a blocked account.
#include <cstdint>
#include <optional>
#include <string>

#include "app/records/record.h"

namespace vantora::api {

// The stored sign-in. A record is a sign-in when it holds either token.
struct AuthData {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> user_id;
  std::optional<std::string> data_key;  // 64 lower-case hex digits
  std::optional<std::string> data_key_user;
  std::optional<uint32_t> data_key_version;

  bool is_sign_in() const { return access_token.has_value() || refresh_token.has_value(); }
  bool operator==(const AuthData&) const = default;
};
VANTORA_RECORD(AuthData);

// Why the service signed this account out: suspended or closed.
struct AccountNotice {
  std::string kind;  // "suspended" or "closed"
  std::string reason;
  std::string told;
  std::optional<std::string> message;
  std::optional<std::string> since;
  std::string appeal_to;

  bool operator==(const AccountNotice&) const = default;
};
VANTORA_RECORD(AccountNotice);

}  // namespace vantora::api
