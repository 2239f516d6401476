/*
 * Builds the JSON body for an AI text request from the caller's request and the saved church
 * profile, sends it, and reduces the answer to content, time and type. studio_generate_request
 * loads the settings, has studio_request_body assemble the body without any I/O, then calls the
 * API. Progress is reported before the settings load and after the answer arrives. A failed step
 * returns its error early, so the "done" stage is sent only on success.
 */
#include "app/studio/ai/generate.h"

#include <limits>

#include "app/api/client.h"
#include "app/api/requests.h"
#include "app/records/json_member.h"
#include "app/settings/store.h"
#include "app/shell/text.h"
#include "app/state/app_state.h"

namespace vantora::studio {

using records::Json;

namespace {

// A missing key, a non-string value and an empty string all count as absent.
std::optional<std::string> non_empty_text(const Json& obj, const char* key) {
  const Json* v = records::json_member(obj, key);
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

// The template cut after the last character that keeps it within the limit
// of UTF-16 code units; a character is never split.
std::string cut_template(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    // Remembers where the character starts, because utf8_next moves i past it and the cut must
    // fall before it.
    const size_t at = i;
    const char32_t c = utf8_next(text, i);
    // Characters from 0x10000 up take two UTF-16 units. With a limit of 10 and 9 units used, such
    // a character makes 11 and is left out whole.
    units += c >= 0x10000 ? 2 : 1;
    if (units > DEVOTIONAL_TEMPLATE_MAX_UTF16) return std::string(text.substr(0, at));
  }
  return std::string(text);
}

// One unsuitable element rejects the whole list. An empty array qualifies, and the length of 10 is
// counted in bytes.
bool dates_qualify(const Json& dates) {
  if (!dates.is_array() || dates.size() > 7) return false;
  for (const auto& d : dates) {
    if (!d.is_string() || d.get_ref<const std::string&>().size() != 10) return false;
  }
  return true;
}

}  // namespace

Json studio_request_body(const settings::ChurchProfile& profile, const Json& request,
                         const std::optional<std::string>& type_override) {
  const Json* meta_member = records::json_member(request, "metadata");
  // Stands in for metadata that is missing or not an object, so the look-ups below find nothing;
  // as a named const value it lets meta bind without a copy.
  const Json empty = Json::object();
  const Json& meta = meta_member && meta_member->is_object() ? *meta_member : empty;

  Json context = Json::object();
  // The request wins over the profile, but an empty string in the request falls back to the
  // profile, and when both are empty the key is left out.
  auto request_or_profile = [&](const char* key, const std::string& fallback) -> std::optional<std::string> {
    if (auto v = non_empty_text(meta, key)) return v;
    if (!fallback.empty()) return fallback;
    return std::nullopt;
  };
  if (auto v = request_or_profile("pastor", profile.pastor_name)) context["pastor"] = *v;
  if (auto v = request_or_profile("church", profile.church_name)) context["church"] = *v;
  if (auto v = non_empty_text(meta, "date")) context["date"] = *v;
  if (!profile.tagline.empty()) context["tagline"] = profile.tagline;
  if (!profile.website.empty()) context["website"] = profile.website;
  if (!profile.default_hashtags.empty()) context["hashtags"] = profile.default_hashtags;
  std::vector<std::string> handles;
  if (!profile.social_instagram.empty()) handles.push_back("IG: " + profile.social_instagram);
  if (!profile.social_facebook.empty()) handles.push_back("FB: " + profile.social_facebook);
  if (!profile.social_twitter.empty()) handles.push_back("X: " + profile.social_twitter);
  if (!profile.social_youtube.empty()) handles.push_back("YT: " + profile.social_youtube);
  if (!handles.empty()) context["socialHandles"] = join(handles, ", ");

  // The override comes first, then a string type in the request, then "summary".
  std::string type = "summary";
  if (type_override) {
    type = *type_override;
  } else if (const Json* t = records::json_member(request, "type"); t && t->is_string()) {
    type = t->get<std::string>();
  }

  Json body = Json::object();
  if (type == "devotional") {
    if (profile.devotional_own) {
      const std::string_view tmpl = trim_unicode(profile.devotional_template);
      // The template is sent only when the profile has its own switched on and it is not blank;
      // trimming first keeps outer whitespace from using up the limit.
      if (!tmpl.empty()) body["devotionalTemplate"] = cut_template(tmpl);
    }
    if (const Json* dates = records::json_member(request, "devotionalDates"); dates && dates_qualify(*dates)) {
      body["devotionalDates"] = *dates;
    }
  }
  body["type"] = type;
  const Json* session_text = records::json_member(request, "sessionText");
  // The key is always sent: a present value is copied whatever its JSON type, and a missing one
  // becomes an empty string.
  body["sessionText"] = session_text ? *session_text : Json("");
  Json scriptures = Json::array();
  if (const Json* list = records::json_member(request, "scriptures"); list && list->is_array()) {
    for (const auto& el : *list) {
      // An element that is not an object still adds an empty one, so the output keeps the length
      // and order of the input list.
      Json kept = Json::object();
      if (el.is_object()) {
        for (const char* key : {"book", "chapter", "verse_start", "translation"}) {
          if (auto it = el.find(key); it != el.end()) kept[key] = *it;
        }
        // A null verse_end is dropped, while the four keys above are copied even when null.
        if (auto it = el.find("verse_end"); it != el.end() && !it->is_null()) kept["verse_end"] = *it;
      }
      scriptures.push_back(std::move(kept));
    }
  }
  body["scriptures"] = std::move(scriptures);
  body["metadata"] = std::move(context);
  for (const char* key : {"platform", "tone", "currentContent", "instruction"}) {
    if (const Json* v = records::json_member(request, key); v && !v->is_null()) body[key] = *v;
  }
  return body;
}

Result<Json> studio_generate_request(state::AppState& state, const Json& request,
                                     const std::optional<std::string>& type_override, const GenerateProgress& progress,
                                     int64_t now_unix_ms) {
  auto emit = [&](Json payload) {
    if (progress) progress(payload);
  };
  emit(Json{{"stage", "generating"}, {"type", "stage"}});
  const auto path = TRY(state::settings_path(state));
  const auto settings = TRY(settings::load_settings(path));
  const Json body = studio_request_body(settings.church_profile, request, type_override);
  const Json answer = TRY(api::ai_generate_request(api::api_client_from_state(state), body));

  std::string content;
  if (const Json* c = records::json_member(answer, "content"); c && c->is_string()) content = c->get<std::string>();
  // The whole text goes out as a single token event, and empty content sends none.
  if (!content.empty()) emit(Json{{"token", content}, {"type", "token"}});
  emit(Json{{"stage", "done"}, {"type", "stage"}});

  // Reading a const Json by key needs the key to exist; studio_request_body always sets "type" to
  // a string.
  std::string type = body["type"].get<std::string>();
  if (const Json* t = records::json_member(answer, "type"); t && t->is_string()) type = t->get<std::string>();
  // This fallback stays when the answer's generatedAt is missing or not an integer.
  int64_t generated_at = now_unix_ms > 0 ? now_unix_ms : 0;
  if (const Json* g = records::json_member(answer, "generatedAt")) {
    // Unsigned is tested first because is_number_integer is true for unsigned values too; one
    // above the int64_t maximum keeps the fallback instead of wrapping.
    if (g->is_number_unsigned()) {
      if (g->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        generated_at = static_cast<int64_t>(g->get<uint64_t>());
      }
    } else if (g->is_number_integer()) {
      generated_at = g->get<int64_t>();
    }
  }
  return Json{{"content", content}, {"generatedAt", generated_at}, {"type", type}};
}

}  // namespace vantora::studio
