// Commands of recording and streaming.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/broadcast/container.h"
#include "app/broadcast/encoded.h"
#include "app/broadcast/recordings_folder.h"
#include "app/commands/raw_body.h"
#include "app/commands/registry.h"
#include "app/overlay/remote.h"
#include "app/recordings/current.h"
#include "app/shell/text.h"

namespace vantora::commands {

namespace {

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

// Bytes for a running recording: its id in x-recording-id, the bytes as the
// body (a container's block, or an encoded recording's chunk batch). The
// file work runs on a worker of this task.
using RecordingBytesWork = Result<void> (*)(const std::string&, std::span<const uint8_t>);
void recording_bytes(Call& call, RecordingBytesWork work) {
  auto id = visible_header(call.request(), "x-recording-id");
  if (!id) return call.reject(AppError::msg("missing x-recording-id header"));
  const RawBody* body = call.request().raw();
  if (body == nullptr) return call.reject(AppError::msg("expected raw body"));
  auto written = blocking_work([&] { return work(*id, *body); });
  if (!written) return call.reject(AppError::msg("recording write: the worker ended without a result"));
  if (!*written) return call.reject(written->error());
  call.answer_null();
}

}  // namespace

void register_recording_commands(Registry& r) {
  // Starting the web remote binds a port and reads the keychain: blocking
  // work on a worker of the task that runs this command.
  r.set("remote_start", wrap([](Call&) -> Result<std::string> {
          auto started = blocking_work([] { return overlay::start_remote_server(); });
          if (!started) return fail(AppError::msg("remote start failed: the worker ended without a result"));
          return std::move(*started);
        }));
  // A point of the current recording; none running stores nothing. The
  // database write runs on a worker of this task.
  r.set("recording_marker", wrap([](Call&, int64_t ts_ms, std::string label) -> Result<void> {
          if (!blocking_work([&] { recordings::add_recording_point(ts_ms, label); }))
            return fail(AppError::msg("marker write failed: the worker ended without a result"));
          return {};
        }, {"tsMs", "label"}));

  r.set("recordings_folder", wrap([](Call& call) -> Result<std::string> {
          return path_text(TRY(broadcast::resolve_recordings_folder(broadcast::recording_places(*call.state()))));
        }, {}, Inject::State));
  r.set("recordings_set_folder", wrap([](Call& call, std::optional<std::string> path) -> Result<std::string> {
          const auto places = broadcast::recording_places(*call.state());
          return path_text(TRY(broadcast::recordings_set_folder(places, path)));
        }, {"path"}, Inject::State));
  r.set("recording_free_bytes", wrap([](Call& call) -> Result<std::optional<uint64_t>> {
          return broadcast::recording_free_bytes(broadcast::recording_places(*call.state()));
        }, {}, Inject::State));

  r.set("recording_start", wrap([](Call& call, std::string ext) -> Result<broadcast::StartedRecording> {
          return broadcast::container_recording_start(broadcast::recording_places(*call.state()), ext);
        }, {"ext"}, Inject::State));
  r.set("recording_append", [](Call& call) { recording_bytes(call, broadcast::append_recording_bytes); });
  r.set("recording_finish", wrap([](Call&, std::string id) -> Result<std::string> {
          return path_text(TRY(broadcast::container_recording_finish(id)));
        }, {"id"}));

  // The rate the recording keeps: the page's drawing rate, 30 unless told.
  r.set("encoded_recording_start", wrap([](Call& call, uint16_t width, uint16_t height, std::optional<uint32_t> fps)
                                            -> Result<broadcast::StartedRecording> {
          return broadcast::encoded_recording_start(broadcast::recording_places(*call.state()), width, height,
                                                    *base::system_clock(), fps.value_or(30));
        }, {"width", "height", "fps"}, Inject::State));
  r.set("encoded_recording_send", [](Call& call) { recording_bytes(call, broadcast::write_encoded_chunks); });
  // The last fragment and the close run on a worker of this task.
  r.set("encoded_recording_finish", wrap([](Call&, std::string id) -> Result<std::string> {
          auto finished = blocking_work([&] { return broadcast::encoded_recording_finish(id); });
          if (!finished) return fail(AppError::msg("recording finish: the worker ended without a result"));
          return path_text(TRY(std::move(*finished)));
        }, {"id"}));
  r.set("unified_recording_start", wrap([](Call& call, uint16_t width, uint16_t height, std::optional<uint32_t> fps)
                                            -> Result<std::string> {
          const auto places = broadcast::recording_places(*call.state());
          return path_text(TRY(broadcast::unified_recording_start(places, width, height, *base::system_clock(),
                                                                  fps.value_or(30))));
        }, {"width", "height", "fps"}, Inject::State));
  r.set("unified_recording_finish", wrap([](Call&) -> Result<std::string> {
          return path_text(TRY(broadcast::unified_recording_finish()));
        }));
}

}  // namespace vantora::commands
