#pragma once
// The signed-in account as the service describes it (GET /api/v1/auth/me):
// the user, the church, the branch and a warning, with their JSON forms
// toward the user interface. Kept in memory only.
#include <optional>
#include <string>
#include <variant>

#include "app/api/client.h"
#include "app/records/json.h"
#include "app/records/record.h"

namespace vantora::api {

inline constexpr const char* PROFILE_PATH = "/api/v1/auth/me";

struct ChurchInfo {
  std::string id;
  std::string name;
  std::optional<std::string> abbreviation;
  std::optional<std::string> logo_url;
  std::optional<std::string> branch_name;
  std::optional<std::string> email;
  std::optional<std::string> country;
  std::optional<std::string> phone;
  bool operator==(const ChurchInfo&) const = default;
};
VANTORA_RECORD(ChurchInfo);

struct BranchInfo {
  std::optional<std::string> name;
  bool set_up = false;
  bool operator==(const BranchInfo&) const = default;
};
VANTORA_RECORD(BranchInfo);

struct AccountWarning {
  std::string reason;
  std::string told;
  std::optional<std::string> message;
  std::optional<std::string> deadline;
  std::string contact;
  bool operator==(const AccountWarning&) const = default;
};
VANTORA_RECORD(AccountWarning);

struct UserProfile {
  std::string id;
  std::string email;
  std::string name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> title_role;
  bool onboarded = false;
  std::optional<ChurchInfo> church;
  std::string role = "owner";
  std::optional<BranchInfo> branch;
  std::optional<std::string> managed_by;
  std::optional<AccountWarning> warning;
  bool operator==(const UserProfile&) const = default;
};
VANTORA_RECORD(UserProfile);

// None only when the answer has no top-level "user"; every mistyped or
// missing value takes its default.
std::optional<UserProfile> parse_account_profile(const records::Json& answer);

struct ProfileLoaded {
  UserProfile profile;
};
struct ProfileRefused {};  // 401 or 403 after send_core's refresh
struct ProfileFailed {};
using ProfileFetchOutcome = std::variant<ProfileLoaded, ProfileRefused, ProfileFailed>;

ProfileFetchOutcome fetch_account_profile(const ApiClient& client);

}  // namespace vantora::api
