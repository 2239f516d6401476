// Commands of NDI and the virtual camera.
#include <fmt/format.h>

#include "app/capture/registry.h"
#include "app/commands/audio_sinks.h"
#include "app/commands/registry.h"

namespace vantora::commands {

namespace {
SinkSlot<NdiAudioSink> g_ndi_audio;

void ndi_output_audio(Call& call) {
  auto block = read_audio_block(call.request());
  if (!block) return call.reject(block.error());
  std::string id = "external";
  if (auto h = visible_header(call.request(), "x-id")) id = std::move(*h);
  if (id != "present" && id != "external")
    return call.reject(AppError::msg(fmt::format("unknown NDI output id '{}'", id)));
  g_ndi_audio.call(id, std::move(*block));
  call.answer_null();
}
}  // namespace

void set_ndi_audio_sink(NdiAudioSink sink) { g_ndi_audio.set(std::move(sink)); }

void register_ndi_commands(Registry& r) {
  // Both names lead to one command: nothing to approve or set up here.
  auto approve = wrap([](Call&) {});
  r.set("vcam_open_approval", approve);
  r.set("vcam_set_up", approve);
  r.set("ndi_output_audio", ndi_output_audio);
  r.set("ndi_source_stop", wrap([](Call&, std::string source_id) { capture::stop_capture(source_id); }, {"sourceId"}));
}

}  // namespace vantora::commands
