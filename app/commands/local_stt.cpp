// Commands of on-device transcription: local_stt_set_gpu over the
// graphics-card guard (app/transcription/local).
#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/transcription/local/card_guard.h"

namespace vantora::commands {

void register_local_stt_commands(Registry& r) {
  r.set("local_stt_set_gpu",
        wrap([](Call& c, bool on) { transcription_local::local_stt_set_gpu(*c.state(), on); }, {"on"}, Inject::State));
}

}  // namespace vantora::commands
