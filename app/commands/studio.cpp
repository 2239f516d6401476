// Commands of studio and social export.
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/studio/social/post_cards.h"

namespace vantora::commands {

using records::Json;
using std::string;
using std::vector;

void register_studio_commands(Registry& r) {
  r.set("social_export_post_cards", wrap([](Call& c, vector<Json> posts) {
          return studio::social_export_post_cards(*c.state(), posts);
        }, {"posts"}, Inject::State));
  r.set("social_export_post_images", wrap([](Call& c, vector<Json> posts) {
          const int64_t now = base::system_clock()->unix_ms();
          return studio::social_export_post_images(*c.state(), posts, now > 0 ? static_cast<uint64_t>(now) : 0);
        }, {"posts"}, Inject::State));
  r.set("social_export_save_images", wrap([](Call& c, string session_id) {
          return studio::social_export_save_images(c.app(), *c.state(), session_id);
        }, {"sessionId"}, Inject::State));
  r.set("social_export_cached_images",
        wrap([](Call&, string session_id) { return studio::social_export_cached_images(session_id); },
             {"sessionId"}));
  // The state only carries the dialog a test puts in place.
  r.set("social_export_save_image", wrap([](Call& c, string data_url, string name) {
          return studio::social_export_save_image(c.app(), *c.state(), data_url, name);
        }, {"dataUrl", "name"}, Inject::State));
}

}  // namespace vantora::commands
