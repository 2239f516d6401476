/*
 * Runs recordings that arrive as ready-made container bytes, kept by id in one process-wide
 * registry behind a mutex. A start creates the file and enters it; appends look the id up and
 * write while the lock is held; a finish takes the entry out before closing its file. The
 * current-recording state that markers use is set after the entry is in place and released by key.
 */
#include "app/broadcast/container.h"

#include <map>
#include <optional>
#include <utility>

#include "app/base/mutex.h"
#include "app/broadcast/running.h"
#include "app/recordings/current.h"
#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora::broadcast {

namespace {

// Move-only through its BufferedFile: the holder of an entry owns the descriptor, and destroying
// the entry writes out and closes the file.
struct ContainerRecording {
  BufferedFile file;
  std::filesystem::path path;
  std::string key;  // how recordings.db and the markers know it
};

using Registry = std::map<std::string, ContainerRecording>;

// Allocated once and never deleted, so the registry outlives the destruction of other statics at
// exit.
base::Mutex<Registry>& registry() {
  static auto* r = new base::Mutex<Registry>("container recordings");
  return *r;
}

std::string lossy(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

}  // namespace

VANTORA_RECORD(StartedRecording) {
  static const records::RecordDesc<StartedRecording> d(
      "StartedRecording", {records::field<&StartedRecording::id>("id"), records::field<&StartedRecording::path>("path")});
  return d;
}

std::string_view container_extension(std::string_view ext) { return ext == "webm" ? "webm" : "mp4"; }

Result<StartedRecording> container_recording_start(const RecordingPlaces& places, std::string_view ext,
                                                   const base::Clock& clock) {
  // One reading of the clock serves both the file name and the id, so the two tell the same
  // moment.
  const int64_t now_ms = clock.unix_ms();
  const std::string name = recording_file_name(now_ms, container_extension(ext));
  const std::filesystem::path folder = TRY(resolve_recordings_folder(places));
  NewRecordingFile created = TRY(create_recording_file(folder, name));
  write_diag_log("broadcast", "Recording started: " + lossy(created.path), "info");
  const std::string key = recordings::recording_key_path(created.path);
  std::string id = recording_id("rec_", now_ms);
  {
    // Choosing the id and entering it happen under one lock, or two starts in the same millisecond
    // could both find the same id free.
    auto guard = registry().lock();
    if (!guard) return fail(from_poison(guard.error()));
    id = free_id(**guard, id);
    (*guard)->emplace(id, ContainerRecording{std::move(created.file), created.path, key});
  }
  (void)recordings::register_current_recording(created.path, clock);
  return StartedRecording{id, lossy(created.path)};
}

Result<void> append_recording_bytes(const std::string& id, std::span<const uint8_t> bytes) {
  auto guard = registry().lock();
  if (!guard) return fail(from_poison(guard.error()));
  auto it = (*guard)->find(id);
  if (it == (*guard)->end()) return fail(AppError::not_found(RECORDING_NOT_ACTIVE));
  // Writing under the lock keeps a finish from taking the file away halfway through a block.
  return it->second.file.append(bytes);
}

std::optional<Result<void>> append_recording_bytes_in_memory(const std::string& id,
                                                             std::span<const uint8_t> bytes) {
  auto guard = registry().try_lock();
  if (!guard) return std::nullopt;  // busy, or poisoned: the full append reports that
  auto it = (*guard)->find(id);
  if (it == (*guard)->end()) return fail(AppError::not_found(RECORDING_NOT_ACTIVE));
  if (!it->second.file.buffer_if_room(bytes)) return std::nullopt;
  return Result<void>{};
}

Result<std::filesystem::path> container_recording_finish(const std::string& id) {
  auto taken = TRY(take_running(registry(), id));
  TRY(taken.file.close());
  // Clearing by key matters when a later recording has become the current one: its markers then go
  // on.
  recordings::clear_current_recording_if(taken.key);
  write_diag_log("broadcast", "Recording saved: " + lossy(taken.path), "info");
  return taken.path;
}

size_t finish_all_container_recordings() {
  // The entries are swapped out under the lock and closed after it is released, so slow disk
  // writes do not hold up other callers, who find an empty registry.
  Registry open;
  {
    auto guard = registry().lock();
    if (!guard) return 0;
    open.swap(**guard);
  }
  for (auto& [id, rec] : open) {
    if (auto closed = rec.file.close(); !closed) {
      write_diag_log("broadcast", "Recording " + lossy(rec.path) + " could not be written out at exit: " +
                                      fmt_app_error(closed.error()), "error");
    } else {
      write_diag_log("broadcast", "Recording saved: " + lossy(rec.path), "info");
    }
  }
  // Recordings whose close failed are counted too.
  return open.size();
}

std::vector<std::filesystem::path> container_recording_paths() {
  std::vector<std::filesystem::path> out;
  auto guard = registry().lock();
  if (!guard) return out;
  for (const auto& [id, rec] : **guard) out.push_back(rec.path);
  return out;
}

}  // namespace vantora::broadcast
