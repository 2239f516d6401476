// Commands of related verses and key terms.
#include "app/commands/registry.h"
#include "app/related/operator.h"
#include "app/state/app_state.h"
#include "framework/app.h"

namespace vantora::commands {

namespace {

// The list goes to every window through the caller's handle; without one
// (a test's bare call) nothing is sent.
related::RelatedEmit emitter(Call& call) {
  framework::AppHandle* app = call.app();
  if (app == nullptr) return {};
  return [handle = *app](const std::string& list_json) mutable {
    handle.emit_json("related_verses_update", list_json);
  };
}

}  // namespace

void register_related_commands(Registry& r) {
  r.set("related_verses_clear",
        wrap([](Call& c) { return related::related_verses_clear(*c.state(), emitter(c)); }, {}, Inject::State));
  r.set("related_verses_dismiss", wrap([](Call& c, std::string id) {
          return related::related_verses_dismiss(*c.state(), emitter(c), id);
        }, {"id"}, Inject::State));
  r.set("related_verses_suppress", wrap([](Call& c, std::string key) {
          return related::related_verses_suppress(*c.state(), emitter(c), key);
        }, {"verseKey"}, Inject::State));
  r.set("related_verses_toggle",
        wrap([](Call& c) { return related::related_verses_toggle(*c.state()); }, {}, Inject::State));
}

}  // namespace vantora::commands
