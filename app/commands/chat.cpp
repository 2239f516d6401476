// Commands of the live chat window.
#include <string>

#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/state/app_state.h"
#include "app/studio/chat/chat.h"
#include "app/studio/outside/outside_http.h"
#include "framework/app.h"

namespace vantora::commands {

void register_chat_commands(Registry& r) {
  r.set("chat_resolve_live", wrap([](Call& c, std::string live_url) {
          return studio::chat_resolve_live(studio::outside_client_options(*c.state()), live_url);
        }, {"liveUrl"}, Inject::State));
  // Without a window system (the headless runner) there is no window.
  r.set("chat_open", wrap([](Call& c, std::string video_id) -> Result<void> {
          if (!c.app()) return fail(AppError::msg("no window system"));
          return studio::chat_open(*c.app(), state::data_dir_for_open(*c.state()), video_id);
        }, {"videoId"}, Inject::State));
  r.set("chat_close", wrap([](Call& c) {
          if (c.app()) studio::chat_close(*c.app());
        }));
  r.set("chat_is_open", wrap([](Call& c) { return c.app() && studio::chat_is_open(*c.app()); }));
}

}  // namespace vantora::commands
