/*
 * Sends the onboarding form and, once the service has accepted it, carries the result into the
 * settings file and the account held in memory. A logo goes along only if its path matches a
 * remembered pick and its bytes look like a picture; otherwise the form is sent without it. The
 * same file sends two single-key church changes and turns the user's picture into a data URL,
 * passing the address through a host check, a one-entry cache, a fetch and a check of the answer,
 * in that order.
 */
#include "app/api/onboarding.h"

#include <algorithm>

#include "app/api/account.h"
#include "app/base/base64.h"
#include "app/base/file.h"
#include "app/settings/store.h"
#include "app/settings/update.h"
#include "app/shell/log.h"
#include "app/shell/text.h"
#include "app/state/app_state.h"

namespace vantora::api {

namespace fs = std::filesystem;
using records::field;

VANTORA_RECORD(OnboardData) {
  static const records::RecordDesc<OnboardData> d("OnboardData", {
      field<&OnboardData::full_name>("fullName"),
      field<&OnboardData::abbreviation>("abbreviation"),
      field<&OnboardData::country>("country"),
      field<&OnboardData::phone>("phone"),
      field<&OnboardData::church_name>("churchName"),
      field<&OnboardData::branch_name>("branchName"),
      field<&OnboardData::church_email>("churchEmail"),
      field<&OnboardData::title_role>("titleRole"),
      field<&OnboardData::logo_path>("logoPath"),
  });
  return d;
}

// ---- files picked in this run ---------------------------------------------

void PickedFiles::remember(const fs::path& path) {
  // Canonicalising needs an existing file, so a path that cannot be resolved is silently not
  // remembered. The file system is consulted before the lock is taken, which then covers only the
  // list.
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return;
  std::lock_guard<std::mutex> l(m_);
  for (const auto& p : picked_)
    if (p == canonical) return;
  picked_.push_back(std::move(canonical));
}

// Both sides are canonical, so "dir/./a.png" finds a pick remembered as "dir/a.png". The path is
// resolved anew on each call: a pick that has since been removed fails here although it is still
// in the list.
std::optional<fs::path> PickedFiles::find(std::string_view path) const {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(std::string(path)), ec);
  if (ec || !fs::is_regular_file(canonical, ec)) return std::nullopt;
  std::lock_guard<std::mutex> l(m_);
  for (const auto& p : picked_)
    if (p == canonical) return canonical;
  return std::nullopt;
}

PickedFiles& picked_files(state::AppState& state) { return state.part<PickedFiles>(); }

bool has_image_signature(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return true;
  if (b.starts_with("\xff\xd8\xff")) return true;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return true;
  // Bytes 4 to 7 of a RIFF file hold its size and are skipped; the length test keeps substr within
  // range and the tag complete.
  return b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP";
}

// ---- onboarding -------------------------------------------------------------

std::vector<FormField> onboard_form_fields(const OnboardData& d) {
  std::vector<FormField> f;
  f.emplace_back("churchName", d.church_name);
  if (d.branch_name) f.emplace_back("branchName", *d.branch_name);
  f.emplace_back("churchEmail", d.church_email);
  f.emplace_back("fullName", d.full_name);
  f.emplace_back("titleRole", d.title_role);
  f.emplace_back("country", d.country);
  if (d.phone) f.emplace_back("phone", *d.phone);
  if (d.abbreviation) f.emplace_back("abbreviation", *d.abbreviation);
  return f;
}

// The checks run from cheap to costly: picked, can be opened, within the size limit, picture
// signature. A failure at any of them returns none, and the caller still sends the form.
std::optional<UploadPart> onboard_logo_part(state::AppState& state, const std::optional<std::string>& logo_path) {
  if (!logo_path) return std::nullopt;
  auto picked = picked_files(state).find(*logo_path);
  if (!picked) {
    write_diag_log("auth", "onboarding logo left out: not a file picked in this run", "warn");
    return std::nullopt;
  }
  auto file = base::RegularFile::open(*picked);
  if (!file) return std::nullopt;
  auto bytes = file->read_all(LOGO_MAX_BYTES);
  if (!bytes) return std::nullopt;
  if (!has_image_signature(*bytes)) {
    write_diag_log("auth", "onboarding logo left out: not a picture", "warn");
    return std::nullopt;
  }
  // Named as the front end named it: the service sees the user's file name.
  const fs::path named(*logo_path);
  // The name and content type come from the path as given, while the bytes were read through the
  // canonical path, which may have another name if a link was picked.
  return UploadPart{"logo", upload_file_name(named), upload_content_type(named), std::move(*bytes)};
}

records::Json auth_onboard(state::AppState& state, const ApiClient& client, const OnboardData& data) {
  const std::string boundary = multipart_boundary();
  std::vector<UploadPart> parts;
  // Only a logo that was accepted for the upload is kept in the settings.
  OnboardData seeded = data;
  if (auto logo = onboard_logo_part(state, data.logo_path)) parts.push_back(std::move(*logo));
  else seeded.logo_path.reset();

  ApiRequest req;
  req.method = "POST";
  req.path = ONBOARD_PATH;
  req.content_type = "multipart/form-data; boundary=" + boundary;
  // The fields are built from the data as given, which is harmless for a refused logo:
  // onboard_form_fields never sends the path as text.
  req.body = build_multipart_body(boundary, onboard_form_fields(data), parts);
  auto answer = send_core(client, req);
  // Returning here comes before both local updates, so a failed onboarding leaves the settings and
  // the held account as they were.
  if (!answer || answer->status < 200 || answer->status > 299) return records::Json{{"success", false}};

  // A 2xx answer counts as success whatever its body: text that is not JSON becomes an empty
  // object, and church and user are then answered as null.
  const records::Json body = json_body(*answer).value_or(records::Json::object());
  auto top = [&](const char* key) {
    return body.is_object() && body.contains(key) ? body[key] : records::Json(nullptr);
  };
  records::Json out = records::Json::object();
  out["church"] = top("church");
  out["success"] = true;
  out["user"] = top("user");
  seed_church_profile(state, seeded);
  note_church_set_up(state, top("church"), data.church_name);
  return out;
}

void note_church_set_up(state::AppState& state, const records::Json& church, const std::string& typed_name) {
  // Works on a copy of the account state, which is changed and then stored whole.
  AccountState next = current_account_state(state);
  if (!next.logged_in || !next.user) return;
  // The church as the service answered it, else as it was typed: the
  // account is not read again from the service until the next start.
  auto parsed = parse_account_profile(records::Json{{"user", records::Json::object()}, {"church", church}});
  // Order of preference: a church answered with a name, then the church the account already has,
  // then the typed name. With {"name":""} answered, no church held and "  Grace Chapel " typed,
  // the account gets "Grace Chapel".
  if (parsed && parsed->church && !parsed->church->name.empty()) {
    next.user->church = parsed->church;
  } else if (!next.user->church) {
    ChurchInfo typed;
    typed.name = std::string(trim_unicode(typed_name));
    next.user->church = std::move(typed);
  }
  next.user->onboarded = true;
  // Stored before the event goes out, so a page that reads the account in response finds the new
  // state.
  store_account_state(state, next);
  emit_auth_state_changed(state, next);
}

void insert_trimmed_text_field(records::Json& object, std::string_view key, const std::optional<std::string>& text) {
  if (!text) return;
  const std::string_view t = trim_unicode(*text);
  if (t.empty()) return;
  object[std::string(key)] = std::string(t);
}

void insert_opt_string_field(records::Json& object, std::string_view key, const std::string& text) {
  if (!text.empty()) object[std::string(key)] = text;
}

void seed_church_profile(state::AppState& state, const OnboardData& d) {
  auto path = state::settings_path(state);
  if (!path) return;
  records::Json profile = records::Json::object();
  insert_trimmed_text_field(profile, "church_name", d.church_name);
  insert_trimmed_text_field(profile, "church_abbreviation", d.abbreviation);
  insert_trimmed_text_field(profile, "branch_name", d.branch_name);
  insert_trimmed_text_field(profile, "church_email", d.church_email);
  insert_trimmed_text_field(profile, "country", d.country);
  insert_trimmed_text_field(profile, "phone", d.phone);
  insert_trimmed_text_field(profile, "church_logo", d.logo_path);
  // Must come before the flag below is set, or a blank form would never count as empty and would
  // still write to the settings.
  if (profile.empty()) return;
  profile["prefilled_from_account"] = false;
  // Only the keys present in profile are changed; others already under church_profile stay, which
  // is why blank fields are left out and not written as empty text.
  auto done = settings::update_settings(*path, records::Json{{"church_profile", std::move(profile)}});
  if (!done) write_diag_log("auth", "church profile seed failed: " + fmt_app_error(done.error()), "warn");
}

// ---- church details -----------------------------------------------------------

namespace {

// Building the body with the JSON writer escapes quotes in the value. An unreachable service and a
// refusal both give false.
bool patch_one_key(const ApiClient& client, const char* path, const char* key, const std::string& value) {
  ApiRequest req;
  req.method = "PATCH";
  req.path = path;
  req.body = records::write_json(records::Json{{key, value}});
  auto answer = send_core(client, req);
  return answer && answer->status >= 200 && answer->status <= 299;
}

}  // namespace

bool update_church_country(const ApiClient& client, const std::string& country) {
  return patch_one_key(client, CHURCH_COUNTRY_PATH, "country", country);
}

bool set_branch_name(const ApiClient& client, const std::string& name) {
  return patch_one_key(client, BRANCH_NAME_PATH, "name", name);
}

// ---- the account picture ------------------------------------------------------

bool is_allowed_avatar_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= 8 || !url.starts_with(scheme)) return false;
  std::string_view rest = url.substr(scheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?\\#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  const std::string_view host = authority.substr(0, authority.find(':'));
  if (host == AVATAR_DOMAIN) return true;
  // A subdomain must be set off by a dot. In "evilgoogleusercontent.com" the character before the
  // 21-character domain is "l", so it is refused; the size test keeps that index valid and demands
  // something before the dot.
  return host.size() > AVATAR_DOMAIN.size() + 1 && host.ends_with(AVATAR_DOMAIN) &&
         host[host.size() - AVATAR_DOMAIN.size() - 1] == '.';
}

std::optional<std::string> avatar_data_url_of(const net::ClientResponse& response) {
  if (response.status < 200 || response.status > 299) return std::nullopt;
  std::string_view type;
  if (auto h = response.header("Content-Type")) {
    type = *h;
    for (char c : type) {
      const auto u = static_cast<unsigned char>(c);
      // A control or non-ASCII character empties the type, which then fails the "image/" test. The
      // type is copied into the data URL, so such bytes must not get through.
      if (u != '\t' && (u < 0x20 || u > 0x7e)) {
        type = {};
        break;
      }
    }
  }
  // Parameters are dropped before trimming: " image/png ; charset=binary" becomes "image/png".
  // Without a semicolon find gives npos and the whole type is kept.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  if (!type.starts_with("image/")) return std::nullopt;
  if (response.body.size() > AVATAR_MAX_BYTES) return std::nullopt;
  return "data:" + std::string(type) + ";base64," + base::base64_encode(response.body);
}

AvatarFetch default_avatar_fetch() {
  return [](const std::string& url) -> std::optional<net::ClientResponse> {
    // Its own client: no redirect is followed, nothing of the API's is shared.
    static const auto http = std::make_shared<net::HttpClient>(net::HttpClientOptions{});
    net::ClientRequest req;
    req.url = url;
    req.timeout = std::chrono::milliseconds(AVATAR_TIMEOUT_MS);
    req.max_body_bytes = AVATAR_MAX_BYTES;
    auto answer = http->send(req);
    if (!answer) return std::nullopt;
    return std::move(*answer);
  };
}

namespace {

struct AvatarCache {
  std::string url;
  std::string data_url;
};
// One entry for the whole process, not one per AppState; a picture at another address replaces it.
base::Mutex<std::optional<AvatarCache>>& avatar_cache() {
  static base::Mutex<std::optional<AvatarCache>> cache{"avatar data url cache"};
  return cache;
}

}  // namespace

std::optional<std::string> auth_avatar_data_url(state::AppState& state, const AvatarFetch& fetch) {
  std::optional<std::string> url;
  {
    // The address is copied out in its own scope so that the account lock is released before the
    // fetch, which may take seconds.
    auto guard = state.part<AccountSlot>().state.lock();
    if (!guard) return std::nullopt;
    if ((*guard)->user) url = (*guard)->user->avatar_url;
  }
  if (!url || !is_allowed_avatar_url(*url)) return std::nullopt;
  if (auto guard = avatar_cache().lock(); guard && **guard && (**guard)->url == *url) return (**guard)->data_url;

  auto answer = fetch(*url);
  if (!answer) return std::nullopt;
  auto data_url = avatar_data_url_of(*answer);
  if (!data_url) return std::nullopt;
  // Reached only with a usable picture, so a failure is not remembered and the next call fetches
  // again.
  if (auto guard = avatar_cache().lock()) **guard = AvatarCache{*url, *data_url};
  return data_url;
}

Result<void> note_local_stt_offer_answered(state::AppState& state, const std::optional<std::string>& user_id) {
  if (!user_id || user_id->empty()) return {};
  auto path = state::settings_path(state);
  if (!path) return {};
  auto settings = TRY(settings::load_settings(*path));
  auto asked = settings.local_stt_asked;
  // An id already listed returns before any write, so repeated answers leave the file alone.
  if (std::find(asked.begin(), asked.end(), *user_id) != asked.end()) return {};
  asked.push_back(*user_id);
  // The new id is at the end, so with 16 already listed it is the one cut off.
  if (asked.size() > 16) asked.resize(16);
  TRY(settings::update_settings(*path, records::Json{{"local_stt_asked", asked}}));
  return {};
}

}  // namespace vantora::api
