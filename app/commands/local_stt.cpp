// Commands of on-device transcription over app/transcription/local: the
// graphics-card switch, the model status, the warm-up and the two recovery
// commands.
#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/transcription/local/card_guard.h"
#include "app/transcription/local/loading.h"
#include "app/transcription/local/model_status.h"

namespace vantora::commands {

void register_local_stt_commands(Registry& r) {
  r.set("local_stt_set_gpu",
        wrap([](Call& c, bool on) { transcription_local::local_stt_set_gpu(*c.state(), on); }, {"on"}, Inject::State));
  r.set("local_stt_status",
        wrap([](Call& c) { return transcription_local::local_stt_status(*c.state()); }, {}, Inject::State));
  r.set("local_stt_try_again", wrap([](Call& c) { transcription_local::local_stt_try_again(*c.state()); }, {},
                                    Inject::State));
  // The model loads on a thread of its own; the answer does not wait for it.
  r.set("local_stt_warm_up",
        wrap([](Call& c) { transcription_local::preload_local_model(*c.state()); }, {}, Inject::State));
  r.set("local_stt_mend", wrap([](Call& c) { transcription_local::local_stt_mend(*c.state()); }, {}, Inject::State));
}

}  // namespace vantora::commands
