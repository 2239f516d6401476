#pragma once
// Onboarding and the church details: the onboarding form sent as a
// multipart request (with the church logo), the church profile seeded into
// the settings, the country and branch-name changes, and the account
// picture as a data URL. Files the front end names for upload must have
// come from the native picker in this run (PickedFiles).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/client.h"
#include "app/api/payload.h"
#include "app/records/json.h"
#include "app/records/record.h"

namespace vantora::state {
class AppState;
}

namespace vantora::api {

inline constexpr const char* ONBOARD_PATH = "/api/v1/auth/onboard";
inline constexpr const char* CHURCH_COUNTRY_PATH = "/api/v1/auth/church/country";
inline constexpr const char* BRANCH_NAME_PATH = "/api/v1/subscriptions/branch";
// The account-picture host (and its subdomains) the picture is fetched from.
inline constexpr std::string_view AVATAR_DOMAIN = "googleusercontent.com";
inline constexpr uint64_t AVATAR_MAX_BYTES = 524'288;
inline constexpr int64_t AVATAR_TIMEOUT_MS = 10'000;
// A logo larger than this is left out of the form.
inline constexpr uint64_t LOGO_MAX_BYTES = 10'485'760;

struct OnboardData {
  std::string full_name;
  std::optional<std::string> abbreviation;
  std::string country;
  std::optional<std::string> phone;
  std::string church_name;
  std::optional<std::string> branch_name;
  std::string church_email;
  std::string title_role;
  std::optional<std::string> logo_path;
  bool operator==(const OnboardData&) const = default;
};
VANTORA_RECORD(OnboardData);

// Files the native picker returned in this run. Only these may be read for
// an upload the front end asks for, so a page cannot have any file of the
// user's sent to the service by naming its path.
class PickedFiles {
 public:
  void remember(const std::filesystem::path& path);
  // The file as picked, when `path` names one picked in this run that is
  // still a regular file (compared after canonicalising).
  std::optional<std::filesystem::path> find(std::string_view path) const;

 private:
  mutable std::mutex m_;
  std::vector<std::filesystem::path> picked_;  // canonical
};
PickedFiles& picked_files(state::AppState& state);

// True when the bytes begin like a PNG, JPEG, GIF or WebP picture.
bool has_image_signature(std::string_view bytes);

// The text fields of the onboarding request, in the order they are sent.
std::vector<FormField> onboard_form_fields(const OnboardData& data);
// The "logo" part: a picked regular file with an image signature, at most
// LOGO_MAX_BYTES; none otherwise.
std::optional<UploadPart> onboard_logo_part(state::AppState& state, const std::optional<std::string>& logo_path);

// auth_onboard: {"church","success","user"} (keys in alphabetical order), or
// {"success":false} when the service was not reached or refused.
records::Json auth_onboard(state::AppState& state, const ApiClient& client, const OnboardData& data);
// After a successful onboarding: the account held for the pages has the
// church (as answered, else as typed) and is onboarded; auth_state_changed
// tells the pages. Nothing while signed out.
void note_church_set_up(state::AppState& state, const records::Json& church, const std::string& typed_name);
// Copies the church details into settings.json under "church_profile";
// logs a refused update, otherwise silent.
void seed_church_profile(state::AppState& state, const OnboardData& data);

// The signed-in account (`user_id`) has answered the offer of on-device
// transcription: its id joins the settings list "local_stt_asked" (the first
// 16 kept). Without an account, or with no settings file to keep it in,
// nothing changes.
Result<void> note_local_stt_offer_answered(state::AppState& state, const std::optional<std::string>& user_id);

// Trimmed, non-blank text under `key`; anything else leaves `object` alone.
void insert_trimmed_text_field(records::Json& object, std::string_view key, const std::optional<std::string>& text);
// Non-empty text under `key`, unchanged.
void insert_opt_string_field(records::Json& object, std::string_view key, const std::string& text);

// auth_update_church_country and auth_set_branch_name: true on a 2xx answer.
bool update_church_country(const ApiClient& client, const std::string& country);
bool set_branch_name(const ApiClient& client, const std::string& name);

bool is_allowed_avatar_url(std::string_view url);

// Fetches a picture address: no credential, no redirect followed, a 10 s
// limit, at most AVATAR_MAX_BYTES of body. Tests hand in their own.
using AvatarFetch = std::function<std::optional<net::ClientResponse>(const std::string& url)>;
AvatarFetch default_avatar_fetch();

// The data URL of a fetched picture: the content type must begin "image/";
// none for a failed or oversized answer.
std::optional<std::string> avatar_data_url_of(const net::ClientResponse& response);
// auth_avatar_data_url: the signed-in user's picture, fetched at most once
// per address while the program runs.
std::optional<std::string> auth_avatar_data_url(state::AppState& state, const AvatarFetch& fetch);

}  // namespace vantora::api
