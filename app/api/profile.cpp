#include "app/api/profile.h"

#include "app/records/json_member.h"

namespace vantora::api {
namespace {

using records::Json;

std::optional<std::string> text_of(const Json& v, const char* key) {
  const Json* m = records::json_member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

bool bool_of(const Json& v, const char* key) {
  const Json* m = records::json_member(v, key);
  return m && m->is_boolean() && m->get<bool>();
}

}  // namespace

using records::field;
using records::Presence;

VANTORA_RECORD(ChurchInfo) {
  static const records::RecordDesc<ChurchInfo> d("ChurchInfo", {
      field<&ChurchInfo::id>("id"),
      field<&ChurchInfo::name>("name"),
      field<&ChurchInfo::abbreviation>("abbreviation"),
      field<&ChurchInfo::logo_url>("logoUrl"),
      field<&ChurchInfo::branch_name>("branchName"),
      field<&ChurchInfo::email>("email"),
      field<&ChurchInfo::country>("country"),
      field<&ChurchInfo::phone>("phone"),
  });
  return d;
}

VANTORA_RECORD(BranchInfo) {
  static const records::RecordDesc<BranchInfo> d("BranchInfo", {
      field<&BranchInfo::name>("name"),
      field<&BranchInfo::set_up>("setUp"),
  });
  return d;
}

VANTORA_RECORD(AccountWarning) {
  static const records::RecordDesc<AccountWarning> d("AccountWarning", {
      field<&AccountWarning::reason>("reason"),
      field<&AccountWarning::told>("told"),
      field<&AccountWarning::message>("message"),
      field<&AccountWarning::deadline>("deadline"),
      field<&AccountWarning::contact>("contact"),
  });
  return d;
}

VANTORA_RECORD(UserProfile) {
  static const records::RecordDesc<UserProfile> d("UserProfile", {
      field<&UserProfile::id>("id"),
      field<&UserProfile::email>("email"),
      field<&UserProfile::name>("name"),
      field<&UserProfile::avatar_url>("avatarUrl"),
      field<&UserProfile::title_role>("titleRole"),
      field<&UserProfile::onboarded>("onboarded"),
      field<&UserProfile::church>("church"),
      field<&UserProfile::role>("role", Presence::Defaulted),
      field<&UserProfile::branch>("branch").omit_if_unset(),
      field<&UserProfile::managed_by>("managedBy"),
      field<&UserProfile::warning>("warning").omit_if_unset(),
  });
  return d;
}

std::optional<UserProfile> parse_account_profile(const Json& answer) {
  const Json* user_p = records::json_member(answer, "user");
  if (!user_p) return std::nullopt;
  const Json& user = *user_p;
  UserProfile p;
  p.id = text_of(user, "id").value_or("");
  p.email = text_of(user, "email").value_or("");
  p.name = text_of(user, "name").value_or("");
  p.avatar_url = text_of(user, "avatar_url");
  p.title_role = text_of(user, "title_role");
  p.onboarded = bool_of(user, "onboarded");
  p.role = text_of(user, "role").value_or("owner");
  p.managed_by = text_of(user, "managedBy");
  if (const Json* church = records::json_member(answer, "church"); church && !church->is_null()) {
    ChurchInfo c;
    c.id = text_of(*church, "id").value_or("");
    c.name = text_of(*church, "name").value_or("");
    c.abbreviation = text_of(*church, "abbreviation");
    c.logo_url = text_of(*church, "logo_url");
    c.branch_name = text_of(*church, "branch_name");
    c.email = text_of(*church, "email");
    c.country = text_of(*church, "country");
    c.phone = text_of(*church, "phone");
    p.church = std::move(c);
  }
  if (const Json* w = records::json_member(user, "warning"); w && w->is_object()) {
    if (auto read = records::from_json<AccountWarning>(*w)) p.warning = std::move(*read);
  }
  if (const Json* b = records::json_member(answer, "branch"); b && b->is_object()) {
    p.branch = BranchInfo{text_of(*b, "name"), bool_of(*b, "setUp")};
  }
  return p;
}

ProfileFetchOutcome fetch_account_profile(const ApiClient& client) {
  ApiRequest req;
  req.path = PROFILE_PATH;
  auto answer = send_core(client, req);
  if (!answer) return ProfileFailed{};
  if (answer->status >= 200 && answer->status <= 299) {
    auto body = json_body(*answer);
    if (!body) return ProfileFailed{};
    if (auto p = parse_account_profile(*body)) return ProfileLoaded{std::move(*p)};
    return ProfileFailed{};
  }
  if (answer->status == 401 || answer->status == 403) return ProfileRefused{};
  return ProfileFailed{};
}

}  // namespace vantora::api
