// Commands of NDI and the virtual camera.
#include <fmt/format.h>

#include <map>
#include <mutex>

#include "app/base/byte_pool.h"
#include "app/capture/registry.h"
#include "app/commands/audio_sinks.h"
#include "app/commands/raw_body.h"
#include "app/commands/registry.h"
#include "app/ndi/outputs.h"
#include "app/ndi/receiver.h"
#include "app/ndi/runtime.h"
#include "app/settings/store.h"
#include "app/shell/utilities.h"
#include "app/state/app_state.h"

namespace vantora::commands {

namespace {

// Absent, or not plain visible text: the command's own default.
Result<std::string> header_output_id(const InvokeRequest& request, const char* fallback) {
  auto id = visible_header(request, "x-id");
  // The fallback goes through the same check as a sent id, so callers get either an accepted id or
  // an error.
  return ndi::read_output_id(id ? id : std::optional<std::string>(fallback));
}

// The picture each output was sent last, for a page whose picture stands
// still: it says so instead of reading back and sending the same 3.7 MB.
struct LastPicture {
  // Shared with the feed, not copied. The buffer stays in use here until the output's next picture
  // replaces it or a stop erases it.
  ndi::SharedPixels pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};
// Guards g_last and is held only while the map is touched, not while a picture is pushed.
std::mutex g_last_m;
std::map<std::string, LastPicture> g_last;

// Every check comes before the bytes are taken, so a rejected request queues nothing and leaves
// the output's last picture as it was.
void ndi_output_frame(Call& call) {
  const InvokeRequest& req = call.request();
  // The limits also bound the size product below: 8192 x 8192 x 4 is 268,435,456 bytes.
  auto width = header_integer(req.headers.get("x-width"), "x-width", 1, 8192);
  if (!width) return call.reject(width.error());
  auto height = header_integer(req.headers.get("x-height"), "x-height", 1, 8192);
  if (!height) return call.reject(height.error());
  const RawBody* raw = req.raw();
  if (raw == nullptr) return call.reject(AppError::msg("expected raw body"));
  // Four bytes a pixel with no padding between rows: 1920 x 1080 needs exactly 8,294,400 bytes.
  // The factors are widened before they are multiplied.
  if (raw->size() != static_cast<size_t>(*width) * static_cast<size_t>(*height) * 4)
    return call.reject(AppError::msg("frame size mismatch"));
  auto id = header_output_id(req, "present");
  if (!id) return call.reject(id.error());
  // The page's bytes themselves, shared by the feed and the virtual camera;
  // their buffer is used again for a later picture.
  auto pixels = base::shared_reused(std::move(*call.take_raw()));
  // The bytes have been moved out of the request by now, so `raw` must not be used from here on.
  // The casts lose nothing, as both values passed the range check.
  const auto w = static_cast<uint32_t>(*width), h = static_cast<uint32_t>(*height);
  {
    std::lock_guard l(g_last_m);
    // This takes a second share of the pixels and must come before the push, which moves `pixels`
    // away; the other way round, an empty picture would be remembered.
    g_last[*id] = LastPicture{pixels, w, h};
  }
  ndi::ndi_outputs().push_frame(*id, std::move(pixels), w, h);
  call.answer_null();
}

// An id without a picture is fine: erasing a missing key does nothing.
void forget_last_picture(const std::string& id) {
  std::lock_guard l(g_last_m);
  g_last.erase(id);
}

// The last picture sent to the output, sent again; false when it has none
// (the page then sends the whole picture).
Result<bool> ndi_output_repeat(const std::optional<std::string>& id) {
  // An absent id means "present", the same default as for a posted frame, so a page that names no
  // output repeats what it sent.
  auto which = TRY(ndi::read_output_id(id ? id : std::optional<std::string>("present")));
  LastPicture last;
  {
    std::lock_guard l(g_last_m);
    auto it = g_last.find(which);
    if (it == g_last.end()) return false;
    // Copied under the lock, so a stop or a new frame that arrives before the push cannot take
    // these pixels away.
    last = it->second;
  }
  ndi::ndi_outputs().push_frame(which, std::move(last.pixels), last.width, last.height);
  return true;
}

// Sound goes through a sink that can be replaced, whereas pictures go straight to ndi_outputs().
SinkSlot<NdiAudioSink> g_ndi_audio;

void ndi_output_audio(Call& call) {
  auto block = read_audio_block(call.request());
  if (!block) return call.reject(block.error());
  // Sound goes to "external" unless told otherwise (pictures to "present").
  auto id = header_output_id(call.request(), "external");
  if (!id) return call.reject(id.error());
  g_ndi_audio.call(*id, std::move(*block));
  call.answer_null();
}

Result<ndi::OutputSettings> stored_output_settings(state::AppState& state) {
  auto path = TRY(state::settings_path(state));
  auto s = TRY(settings::load_settings(path));
  // A negative rate is raised to 0 before the cast; -1 would otherwise turn into
  // 18446744073709551615.
  return ndi::OutputSettings{s.ndi_name, static_cast<uint64_t>(std::max<int64_t>(s.ndi_fps, 0))};
}

}  // namespace

void set_ndi_audio_sink(NdiAudioSink sink) { g_ndi_audio.set(std::move(sink)); }

// Only builds the function; sound reaches the outputs once it has been handed to
// set_ndi_audio_sink. The samples are moved, not copied.
NdiAudioSink ndi_output_audio_sink() {
  return [](const std::string& id, AudioBlock b) {
    ndi::ndi_outputs().push_audio(id, {std::move(b.data), static_cast<uint32_t>(b.rate),
                                       static_cast<uint32_t>(b.channels), static_cast<uint32_t>(b.samples)});
  };
}

void register_ndi_commands(Registry& r) {
  // Both names lead to one command: nothing to approve or set up here.
  auto approve = wrap([](Call&) {});
  r.set("vcam_open_approval", approve);
  r.set("vcam_set_up", approve);
  // If the worker ends without a result, NDI counts as not available.
  r.set("ndi_available", wrap([](Call&) { return blocking_work(ndi::ndi_available).value_or(false); }), Json(false));
  r.set("ndi_find_sources", wrap([](Call&, std::optional<uint32_t> timeout_ms) -> Result<std::vector<ndi::NdiSource>> {
          // The wait is capped by the page's timeout or the default one. An empty result here
          // means the task broke off, which is told apart from a search that found no sources.
          auto found = blocking_work([&] { return ndi::discover_ndi_sources(timeout_ms.value_or(ndi::DEFAULT_FIND_TIMEOUT_MS)); });
          if (!found) return fail(AppError::msg("NDI discovery task failed: the task ended without an answer"));
          return std::move(*found);
        }, {"timeoutMs"}));
  r.set("ndi_source_start", wrap([](Call&, std::string source_id, std::string source_name) {
          return ndi::ndi_source_start(source_id, source_name);
        }, {"sourceId", "sourceName"}));
  // Captures of NDI sources carry the prefix "ndi-": stopping "cam 1" ends the capture "ndi-cam 1"
  // and leaves one named plain "cam 1" running.
  r.set("ndi_source_stop",
        wrap([](Call&, std::string source_id) { capture::stop_capture("ndi-" + source_id); }, {"sourceId"}));
  r.set("ndi_output_start",
        wrap([](Call& c, std::optional<std::string> id, std::optional<std::string> name,
                std::optional<uint64_t> fps) -> Result<ndi::NdiStartAnswer> {
               auto which = TRY(ndi::read_output_id(id));
               // The stored settings are passed as a function, so the settings file is read only
               // if resolve_output_settings calls it.
               auto settings = ndi::resolve_output_settings(name, fps, [&] { return stored_output_settings(*c.state()); });
               return ndi::ndi_outputs().start(which, settings.name, settings.fps);
             },
             {"id", "name", "fps"}, Inject::State));
  r.set("ndi_output_stop", wrap([](Call&, std::optional<std::string> id) -> Result<void> {
          const std::string which = TRY(ndi::read_output_id(id));
          ndi::ndi_outputs().stop(which);
          // Without this, ndi_output_repeat would go on sending the old picture to an output that
          // was stopped.
          forget_last_picture(which);
          return {};
        }, {"id"}));
  // An unknown id is answered with false, not with an error; the && keeps `which` from being read
  // when it holds an error.
  r.set("ndi_output_status", wrap([](Call&, std::optional<std::string> id) {
          auto which = ndi::read_output_id(id);
          return which && ndi::ndi_outputs().status(*which);
        }, {"id"}));
  r.set("ndi_output_frame", ndi_output_frame);
  r.set("ndi_output_repeat", wrap([](Call&, std::optional<std::string> id) { return ndi_output_repeat(id); }, {"id"}));
  r.set("ndi_output_audio", ndi_output_audio);
}

}  // namespace vantora::commands
