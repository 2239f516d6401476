// Commands of recording and streaming.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/broadcast/container.h"
#include "app/broadcast/encoded.h"
#include "app/broadcast/past_recordings.h"
#include "app/broadcast/recordings_folder.h"
#include "app/commands/raw_body.h"
#include "app/commands/registry.h"
#include "app/overlay/remote.h"
#include "app/recordings/current.h"
#include "app/shell/text.h"

namespace vantora::commands {

namespace {

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

// Container blocks that went to a worker and are not yet appended. While
// there is one, later blocks go the same way, so no block overtakes an
// earlier one whatever path each took.
std::atomic<size_t> g_appends_on_workers{0};

class AppendOnWorker {
 public:
  AppendOnWorker() { g_appends_on_workers.fetch_add(1, std::memory_order_relaxed); }
  AppendOnWorker(AppendOnWorker&& o) noexcept : held_(std::exchange(o.held_, false)) {}
  AppendOnWorker& operator=(AppendOnWorker&&) = delete;
  ~AppendOnWorker() { release(); }
  void release() {
    if (std::exchange(held_, false)) g_appends_on_workers.fetch_sub(1, std::memory_order_release);
  }

 private:
  bool held_ = true;
};

// Bytes for a running recording: its id in x-recording-id, the bytes as the
// body (a container's block, or an encoded recording's chunk batch). The
// file work runs on a worker of this task.
using RecordingBytesWork = Result<void> (*)(const std::string&, std::span<const uint8_t>);

// The id of a call that carries its header and a raw body; nothing once the
// call is refused.
std::optional<std::string> bytes_call_id(Call& call) {
  auto id = visible_header(call.request(), "x-recording-id");
  if (!id) {
    call.reject(AppError::msg("missing x-recording-id header"));
  } else if (call.request().raw() == nullptr) {
    call.reject(AppError::msg("expected raw body"));
    id.reset();
  }
  return id;
}

void recording_bytes(Call& call, RecordingBytesWork work, AppendOnWorker* held = nullptr) {
  const auto id = bytes_call_id(call);
  if (!id) return;
  auto written = blocking_work([&] { return work(*id, *call.request().raw()); });
  // Released before the answer, so the block the page sends next may take
  // the quick way again.
  if (held != nullptr) held->release();
  if (!written) return call.reject(AppError::msg("recording write: the worker ended without a result"));
  if (!*written) return call.reject(written->error());
  call.answer_null();
}

// Most blocks only need copying into the recording's memory buffer: that is
// done and answered on the calling thread, with no hop to a worker. A block
// that needs the file written, or finds the registry held by a write, goes to
// a worker as the whole command does.
TaskRest recording_append_at_once(Call& call) {
  const auto id = bytes_call_id(call);
  if (!id) return {};
  if (g_appends_on_workers.load(std::memory_order_acquire) == 0) {
    if (auto taken = broadcast::append_recording_bytes_in_memory(*id, *call.request().raw())) {
      if (!*taken) call.reject(taken->error());
      else call.answer_null();
      return {};
    }
  }
  return [held = AppendOnWorker()](Call& call) mutable {
    recording_bytes(call, broadcast::append_recording_bytes, &held);
  };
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

  // Recordings made before, from the recordings index: files on disk, on a
  // worker of each task.
  r.set("recordings_list", wrap([](Call&) -> Result<std::vector<broadcast::PastRecording>> {
          auto listed = blocking_work([] { return broadcast::list_past_recordings(); });
          if (!listed) return fail(AppError::msg("The list of recordings could not be read."));
          return std::move(*listed);
        }));
  r.set("recording_rename", wrap([](Call&, std::string path, std::string name) -> Result<std::string> {
          auto renamed = blocking_work([&] { return broadcast::rename_past_recording(path, name); });
          if (!renamed) return fail(AppError::msg("The recording could not be renamed."));
          return std::move(*renamed);
        }, {"path", "name"}));
  r.set("recording_trash", wrap([](Call&, std::string path) -> Result<void> {
          auto trashed = blocking_work([&] { return broadcast::trash_past_recording(path, *platform::gio_trash()); });
          if (!trashed) return fail(AppError::msg("The recording could not be moved to the trash."));
          return *trashed;
        }, {"path"}));
  r.set("recording_play", wrap([](Call&, std::string path) -> Result<void> {
          auto played = blocking_work([&] { return broadcast::play_past_recording(path, *platform::gio_uri_launcher()); });
          if (!played) return fail(AppError::msg("The recording could not be opened."));
          return *played;
        }, {"path"}));

  r.set("recording_start", wrap([](Call& call, std::string ext) -> Result<broadcast::StartedRecording> {
          return broadcast::container_recording_start(broadcast::recording_places(*call.state()), ext);
        }, {"ext"}, Inject::State));
  r.set("recording_append", [](Call& call) { recording_bytes(call, broadcast::append_recording_bytes); });
  r.set_first_step("recording_append", recording_append_at_once);
  r.set("recording_finish", wrap([](Call&, std::string id) -> Result<std::string> {
          return path_text(TRY(broadcast::container_recording_finish(id)));
        }, {"id"}));

  // The rate the recording keeps: the page's drawing rate, 30 unless told;
  // `sound`: the page encodes sound too; `startUs`: the start on the page's
  // clock, from which the file counts.
  r.set("encoded_recording_start", wrap([](Call& call, uint16_t width, uint16_t height, std::optional<uint32_t> fps,
                                           std::optional<bool> sound, std::optional<uint64_t> start_us)
                                            -> Result<broadcast::StartedRecording> {
          return broadcast::encoded_recording_start(broadcast::recording_places(*call.state()), width, height,
                                                    *base::system_clock(), fps.value_or(30), sound.value_or(false),
                                                    start_us);
        }, {"width", "height", "fps", "sound", "startUs"}, Inject::State));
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
