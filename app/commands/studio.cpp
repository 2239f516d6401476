// Commands of studio and social export.
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/base/panic.h"
#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/studio/ai/generate.h"
#include "app/studio/exports/document_exports.h"
#include "app/studio/naveport/naveport.h"
#include "app/api/client.h"
#include "app/studio/social/generate.h"
#include "app/studio/social/post_cards.h"
#include "framework/app.h"

namespace vantora::commands {

using records::Json;
using std::string;
using std::vector;

namespace {

// Progress to every window; a failed emission changes nothing.
std::function<void(const Json&)> emitter(framework::AppHandle* app, std::string event) {
  // The event name is moved into the lambda, so the function can outlive this call. The app is
  // kept as a bare pointer; null turns each progress report into nothing, and the work goes on the
  // same.
  return [app, event = std::move(event)](const Json& payload) {
    if (app) base::catch_panic([&] { app->emit(event, payload); });
  };
}

int64_t now_ms() {
  const int64_t now = base::system_clock()->unix_ms();
  // A clock set before 1970 gives a negative time. It becomes 0 here because one caller casts the
  // result to uint64_t, where -5 would turn into 18446744073709551611.
  return now > 0 ? now : 0;
}

}  // namespace

// In each entry the list of keys follows the order of the lambda's parameters after Call&, not
// their names: "overrideDate" fills date. Changing one side without the other puts values into the
// wrong parameter, unnoticed where both are strings.
void register_studio_commands(Registry& r) {
  // Naveport: none of these rejects a call once its arguments are read.
  r.set("np_link_state", wrap([](Call& c) { return studio::np_link_state(api::api_client_from_state(*c.state())); },
                              {}, Inject::State));
  r.set("np_link_set", wrap([](Call& c, string api_key) {
          return studio::np_link_set(api::api_client_from_state(*c.state()), api_key);
        }, {"apiKey"}, Inject::State));
  r.set("np_link_clear", wrap([](Call& c) { return studio::np_link_clear(api::api_client_from_state(*c.state())); },
                              {}, Inject::State));
  r.set("np_publish_feed", wrap([](Call& c, string text) {
          return studio::np_publish_feed(api::api_client_from_state(*c.state()), text);
        }, {"text"}, Inject::State));
  // Json takes any value, so {"params":null} reaches studio_publish_np, which reports its failure
  // inside the answer; only a missing key is rejected beforehand.
  r.set("studio_publish_np", wrap([](Call& c, Json params) {
          return studio::studio_publish_np(api::api_client_from_state(*c.state()), params);
        }, {"params"}, Inject::State));
  // The return type has to be written out: TRY leaves the lambda early with an error while the
  // last line returns a Json, and both must become one Result.
  r.set("social_export_correct", wrap([](Call& c, string session_id) -> Result<Json> {
          auto text = TRY(studio::social_export_correct(session_id, emitter(c.app(), "social_export_progress")));
          return Json{{"correctedText", std::move(text)}};
        }, {"sessionId"}, Inject::State));
  // Second step of the export: the page hands back the text that social_export_correct answered
  // under the same key, correctedText. Both steps report through one event, so a listener can't
  // tell them apart by its name.
  r.set("social_export_generate", wrap([](Call& c, string session_id, string corrected) {
          return studio::social_export_generate(*c.state(), session_id, corrected,
                                                emitter(c.app(), "social_export_progress"));
        }, {"sessionId", "correctedText"}, Inject::State));
  r.set("studio_export_pdf",
        wrap([](Call& c, string title, string markdown, std::optional<string> date, std::optional<string> logo,
                std::optional<string> file_name) {
               // The braces fill the request by position, in the order title, markdown, date,
               // logo, file name. The app may be null; the export then still succeeds, with an
               // empty path.
               return studio::studio_export_pdf(c.app(), *c.state(), {title, markdown, date, logo, file_name});
             },
             {"title", "markdownContent", "overrideDate", "logo", "fileName"}, Inject::State));
  r.set("studio_export_devotional_pdf", wrap([](Call& c, Json data) {
          return studio::studio_export_devotional_pdf(c.app(), *c.state(), data);
        }, {"data"}, Inject::State));
  r.set("studio_export_devotional_image", wrap([](Call& c, Json data) {
          return studio::studio_export_devotional_image(*c.state(), data);
        }, {"data"}, Inject::State));
  r.set("studio_generate", wrap([](Call& c, Json request) {
          return studio::studio_generate_request(*c.state(), request, std::nullopt,
                                                 emitter(c.app(), "studio_generate_progress"), now_ms());
        }, {"request"}, Inject::State));
  // Differs from studio_generate only in the "refine" passed as the third argument, which there is
  // left to nullopt. Progress of both arrives under studio_generate_progress.
  r.set("studio_refine", wrap([](Call& c, Json request) {
          return studio::studio_generate_request(*c.state(), request, std::string("refine"),
                                                 emitter(c.app(), "studio_generate_progress"), now_ms());
        }, {"request"}, Inject::State));
  // Generation always goes to the cloud: no studio model is ever loaded,
  // and there is nothing of ours to cancel.
  r.set("studio_model_status", wrap([](Call&) { return Json{{"loaded", false}, {"loading", false}}; }));
  r.set("studio_cancel", wrap([](Call&) { return false; }));
  // Only the list itself is checked by the wrapper. Each post stays raw JSON, so {} gets through
  // and receives the title "Post".
  r.set("social_export_post_cards", wrap([](Call& c, vector<Json> posts) {
          return studio::social_export_post_cards(*c.state(), posts);
        }, {"posts"}, Inject::State));
  r.set("social_export_post_images", wrap([](Call& c, vector<Json> posts) {
          // The cast changes no value, since now_ms never returns less than zero.
          return studio::social_export_post_images(*c.state(), posts, static_cast<uint64_t>(now_ms()));
        }, {"posts"}, Inject::State));
  r.set("social_export_save_images", wrap([](Call& c, string session_id) {
          return studio::social_export_save_images(c.app(), *c.state(), session_id);
        }, {"sessionId"}, Inject::State));
  // Takes no state: the images are found by session id alone, in a cache that does not belong to
  // the AppState.
  r.set("social_export_cached_images",
        wrap([](Call&, string session_id) { return studio::social_export_cached_images(session_id); },
             {"sessionId"}));
  // The state only carries the dialog a test puts in place.
  r.set("social_export_save_image", wrap([](Call& c, string data_url, string name) {
          return studio::social_export_save_image(c.app(), *c.state(), data_url, name);
        }, {"dataUrl", "name"}, Inject::State));
}

}  // namespace vantora::commands
