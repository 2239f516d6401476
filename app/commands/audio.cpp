// Commands of audio capture and cloud transcription.
#include "app/commands/registry.h"
#include "app/shell/log.h"
#include "app/transcription/controls.h"
#include "app/transcription/download.h"
#include "app/transcription/monitor.h"
#include "app/transcription/start.h"
#include "app/transcription/stop.h"
#include "app/transcription/watchdog.h"

namespace vantora::commands {

namespace tx = transcription;

// The bodies only pass their arguments on to the transcription functions, whose results and errors
// become the answers. An argument that does not fit its parameter's type is refused before the
// body runs.
void register_audio_commands(Registry& r) {
  r.set("audio_devices_list", wrap([](Call& c) { return tx::audio_devices_list(*c.state()); }, {}, Inject::State));
  r.set("audio_input_channels",
        wrap([](Call& c) {
          // The state's pointer is copied out so that the work handed to blocking_work does not
          // refer to the call. If that work yields no value, the page gets an empty list and not
          // an error.
          auto* state = c.state();
          return blocking_work([state] { return tx::input_channel_list(*state); })
              .value_or(std::vector<tx::InputDeviceChannels>{});
        }, {}, Inject::State));
  // Any whole number in the 64-bit range gets through, also a negative one; 1.5 and null do not.
  r.set("audio_device_select", wrap([](Call& c, int64_t device_index) {
          return tx::audio_device_select(*c.state(), device_index);
        }, {"deviceIndex"}, Inject::State));
  // The page sends a percentage: a volume of 150 sets the engine's gain to 1.5.
  r.set("audio_volume_change", wrap([](Call& c, double volume) {
          return tx::audio_volume_change(*c.state(), volume);
        }, {"volume"}, Inject::State));
  r.set("audio_monitor_start", wrap([](Call& c) { tx::audio_monitor_start(*c.state()); }, {}, Inject::State));
  r.set("audio_monitor_stop", wrap([](Call& c) {
          write_diag_log("audio-monitor", "monitor-stop requested", "info");
          tx::audio_monitor_stop(*c.state());
        }, {}, Inject::State));
  r.set("transcription_start", wrap([](Call& c) { return tx::start_transcription(*c.state()); }, {}, Inject::State));
  r.set("transcription_stop", wrap([](Call& c) -> Result<void> {
          // TRY returns early with the error if stopping fails. On success the value of
          // stop_transcription is dropped, so the page gets null.
          TRY(tx::stop_transcription(*c.state(), nullptr, tx::StopReason::Requested));
          return {};
        }, {}, Inject::State));
  r.set("transcription_pause", wrap([](Call& c) { return tx::transcription_pause(*c.state()); }, {}, Inject::State));
  r.set("transcription_resume", wrap([](Call& c) { return tx::transcription_resume(*c.state()); }, {}, Inject::State));
  r.set("transcription_keep_listening",
        wrap([](Call& c) { return tx::transcription_keep_listening(*c.state()); }, {}, Inject::State));
  // The word is passed on unchecked here. stt_mode_change itself refuses an unknown one, such as
  // "file", with an error that lists the accepted words.
  r.set("stt_mode_change", wrap([](Call& c, std::string mode) { return tx::stt_mode_change(*c.state(), mode); },
                                {"mode"}, Inject::State));
  r.set("audio_source_change",
        wrap([](Call& c, std::string source) { return tx::audio_source_change(*c.state(), source); }, {"source"},
             Inject::State));
  r.set("local_stt_set_mode", wrap([](Call& c, std::string mode) { return tx::local_stt_set_mode(*c.state(), mode); },
                                   {"mode"}, Inject::State));
  r.set("local_stt_test_again", wrap([](Call& c) { return tx::local_stt_test_again(*c.state()); }, {}, Inject::State));
  r.set("local_stt_models_folder",
        wrap([](Call& c) { return tx::local_stt_models_folder(*c.state()); }, {}, Inject::State));
  r.set("local_stt_download", wrap([](Call& c) { return tx::local_stt_download(*c.state()); }, {}, Inject::State));
  r.set("local_stt_use_model_file",
        wrap([](Call& c, std::string path) { return tx::local_stt_use_model_file(*c.state(), path); }, {"path"},
             Inject::State));
  // The cancel returns nothing, so the answer does not say whether a download was running.
  r.set("local_stt_download_cancel",
        wrap([](Call& c) { tx::local_stt_download_cancel(*c.state()); }, {}, Inject::State));
}

}  // namespace vantora::commands
