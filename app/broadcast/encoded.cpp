/*
 * Writes recordings that arrive as encoded pictures and sound into MP4 files through an
 * fmp4::Fmp4Writer. Encoded recordings live in a registry by id and are fed in batches, which are
 * parsed and then pushed chunk by chunk. The unified recording has a single slot and takes its
 * chunks one at a time. Both kinds are built by new_writer, fed by mux_push_chunk and ended by
 * finish, which needs the recording to be out of its registry or slot already. Registry, slot and
 * stream config source each have a mutex of their own.
 */
#include "app/broadcast/encoded.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "app/base/mutex.h"
#include "app/broadcast/running.h"
#include "app/broadcast/file_sink.h"
#include "app/recordings/current.h"
#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora::broadcast {

namespace fs = std::filesystem;

namespace {

struct EncodedRecording {
  fmp4::Fmp4Writer writer;
  std::string key;  // how recordings.db and the markers know it
};

base::Mutex<std::map<std::string, EncodedRecording>>& encoded_registry() {
  static auto* r = new base::Mutex<std::map<std::string, EncodedRecording>>("encoded recordings");
  return *r;
}
// An empty optional means that no unified recording is running; starts, pushes and finishes all
// decide by it.
base::Mutex<std::optional<EncodedRecording>>& unified_slot() {
  static auto* s = new base::Mutex<std::optional<EncodedRecording>>("unified recording");
  return *s;
}
struct ConfigSource {
  std::mutex m;
  StreamConfigSource source;
};
ConfigSource& config_source() {
  static auto* c = new ConfigSource();
  return *c;
}

std::string lossy(const fs::path& p) { return utf8_lossy(p.native()); }

// Reads big-endian: six zero bytes followed by 1 and 2 give 258. The caller must have checked that
// eight bytes are there.
uint64_t u64_at(std::span<const uint8_t> b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = v << 8 | b[at + i];
  return v;
}

Result<EncodedRecording> new_writer(const RecordingPlaces& places, uint16_t width, uint16_t height,
                                    const base::Clock& clock, uint32_t fps) {
  const std::string name = recording_file_name(clock.unix_ms(), "mp4");
  const fs::path folder = TRY(resolve_recordings_folder(places));
  NewRecordingFile created = TRY(create_recording_file(folder, name));
  const std::string key = recordings::recording_key_path(created.path);
  // The writer owns the file through this sink. Only the file is moved out of created; its path is
  // still needed for the writer.
  auto sink = std::make_unique<FileSink>(std::move(created.file));
  return EncodedRecording{fmp4::fmp4_create(std::move(sink), created.path, width, height, fps), key};
}

// The finish of a recording already taken out of its registry or slot.
Result<fs::path> finish(EncodedRecording&& rec, const char* saved_line) {
  // Key, counts and rate are copied out first, because the writer is moved away by the finishing
  // call.
  const std::string key = rec.key;
  const fmp4::Fmp4Counts c = rec.writer.counts;
  const uint32_t fps = rec.writer.fps;
  auto done = fmp4::fmp4_finish(std::move(rec.writer));
  write_diag_log("broadcast",
                 fmt::format("Recording kept {} fps: {} pictures, {} places held by the picture before, {} moved to "
                             "the next place, {} left out after a lost fragment",
                             fps, c.frames, c.held, c.retimed, c.dropped),
                 "info");
  // The markers stop whether or not the writer finished cleanly, unless a later recording has
  // become the current one.
  recordings::clear_current_recording_if(key);
  if (done) write_diag_log("broadcast", std::string(saved_line) + lossy(*done), "info");
  return done;
}

}  // namespace

// Each chunk is a 14-byte header and its payload: kind at 0, key flag at 1, big-endian time at 2
// to 9, big-endian length at 10 to 13. One bad chunk refuses the whole batch, and an empty body
// gives an empty list. The chunks point into body, which must outlive them.
Result<std::vector<MediaChunk>> parse_chunk_batch(std::span<const uint8_t> body) {
  std::vector<MediaChunk> out;
  size_t at = 0;
  while (at < body.size()) {
    if (body.size() - at < 14 || body[at] > 3) return fail(AppError::msg(BAD_CHUNK_BATCH));
    const uint32_t n = uint32_t{body[at + 10]} << 24 | uint32_t{body[at + 11]} << 16 | uint32_t{body[at + 12]} << 8 |
                       body[at + 13];
    // Compared by subtraction so that a huge length cannot overflow; the check above ensures that
    // at least 14 bytes remain. With 20 bytes left, a length of 6 passes and 7 is refused.
    if (n > body.size() - at - 14) return fail(AppError::msg(BAD_CHUNK_BATCH));
    out.push_back(MediaChunk{static_cast<MediaChunkKind>(body[at]), body[at + 1] == 1, u64_at(body, at + 2),
                             body.subspan(at + 14, n)});
    at += 14 + size_t{n};
  }
  return out;
}

// Only a video frame can make this answer a failure; the other kinds answer success once handed
// over.
Result<void> mux_push_chunk(fmp4::Fmp4Writer& w, MediaChunkKind kind, uint64_t ts_us, bool key,
                            std::span<const uint8_t> bytes) {
  switch (kind) {
    case MediaChunkKind::VideoConfig:
      fmp4::fmp4_set_video_config(w, bytes);
      return {};
    case MediaChunkKind::VideoFrame:
      return fmp4::fmp4_push_video_sample(w, ts_us, key, bytes);
    case MediaChunkKind::AudioConfig:
      fmp4::fmp4_set_audio_config(w, bytes);
      return {};
    case MediaChunkKind::AudioFrame:
      fmp4::fmp4_push_audio_sample(w, ts_us, bytes);
      return {};
  }
  return {};
}

Result<StartedRecording> encoded_recording_start(const RecordingPlaces& places, uint16_t width, uint16_t height,
                                                 const base::Clock& clock, uint32_t fps, bool sound,
                                                 std::optional<uint64_t> start_us) {
  const int64_t now_ms = clock.unix_ms();
  EncodedRecording rec = TRY(new_writer(places, width, height, clock, fps));
  // The sound flag and the starting time are set before the recording enters the registry, so no
  // chunk can reach the writer ahead of them.
  rec.writer.expect_audio = sound;
  if (start_us) fmp4::fmp4_count_from(rec.writer, *start_us);
  // Copied now, since rec is moved into the registry before the path is used for the markers and
  // the answer.
  const fs::path path = rec.writer.path;
  write_diag_log("broadcast", "Recording started: " + lossy(path), "info");
  std::string id = recording_id("enc_", now_ms);
  {
    auto guard = encoded_registry().lock();
    if (!guard) return fail(from_poison(guard.error()));
    id = free_id(**guard, id);
    (*guard)->emplace(id, std::move(rec));
  }
  (void)recordings::register_current_recording(path, clock);
  return StartedRecording{id, lossy(path)};
}

Result<void> write_encoded_chunks(const std::string& id, std::span<const uint8_t> body) {
  // Parsing comes before the lock and the look-up, so a malformed batch is refused before any of
  // its chunks reaches the writer.
  const auto chunks = TRY(parse_chunk_batch(body));
  auto guard = encoded_registry().lock();
  if (!guard) return fail(from_poison(guard.error()));
  auto it = (*guard)->find(id);
  if (it == (*guard)->end()) return fail(AppError::not_found(RECORDING_NOT_ACTIVE));
  Result<void> first = {};
  for (const auto& c : chunks) {
    auto pushed = mux_push_chunk(it->second.writer, c.kind, c.ts_us, c.key, c.bytes);
    // A failed chunk does not stop the batch: if the second of five fails, the other three are
    // still pushed and the second's error is the answer.
    if (!pushed && first) first = std::move(pushed);
  }
  return first;
}

Result<fs::path> encoded_recording_finish(const std::string& id) {
  auto taken = TRY(take_running(encoded_registry(), id));
  return finish(std::move(taken), "Recording saved: ");
}

void set_stream_config_source(StreamConfigSource source) {
  std::lock_guard<std::mutex> lock(config_source().m);
  config_source().source = std::move(source);
}

Result<fs::path> unified_recording_start(const RecordingPlaces& places, uint16_t width, uint16_t height,
                                         const base::Clock& clock, uint32_t fps) {
  // The slot stays locked for the whole start, so two starts cannot both find it empty, and pushes
  // wait until the configs are set. A failure on the way leaves the slot empty.
  auto guard = unified_slot().lock();
  if (!guard) return fail(from_poison(guard.error()));
  if (**guard) return fail(AppError::msg("already recording"));
  EncodedRecording rec = TRY(new_writer(places, width, height, clock, fps));
  rec.writer.expect_audio = true;  // the stream always carries sound, silence at least
  StreamConfigSource source;
  {
    // The source is copied under its lock and called after the lock is released, so a slow call
    // does not hold up set_stream_config_source.
    std::lock_guard<std::mutex> lock(config_source().m);
    source = config_source().source;
  }
  if (source) {
    // The configs the source has are handed over before the first pushed frame; one it lacks can
    // still come later as a config chunk.
    auto [video, audio] = source();
    if (video) fmp4::fmp4_set_video_config(rec.writer, *video);
    if (audio) fmp4::fmp4_set_audio_config(rec.writer, *audio);
  }
  const fs::path path = rec.writer.path;
  write_diag_log("broadcast", "Unified recording started: " + lossy(path), "info");
  (void)recordings::register_current_recording(path, clock);
  **guard = std::move(rec);
  return path;
}

Result<fs::path> unified_recording_finish() {
  std::optional<EncodedRecording> taken;
  {
    auto guard = unified_slot().lock();
    if (!guard) return fail(from_poison(guard.error()));
    if (!**guard) return fail(AppError::not_found("no unified recording"));
    // Moving out of an optional leaves it holding a moved-from value, so it must also be reset
    // before the slot counts as empty. The slow finish then runs without the lock.
    taken = std::move(**guard);
    (*guard)->reset();
  }
  return finish(std::move(*taken), "Unified recording saved: ");
}

Result<void> unified_recording_push(MediaChunkKind kind, uint64_t ts_us, bool key, std::span<const uint8_t> bytes) {
  auto guard = unified_slot().lock();
  if (!guard) return fail(from_poison(guard.error()));
  // With no unified recording running the chunk is dropped and the answer is success, so the
  // sender need not know whether one is.
  if (!**guard) return {};
  return mux_push_chunk((**guard)->writer, kind, ts_us, key, bytes);
}

size_t finish_all_fmp4_recordings() {
  std::map<std::string, EncodedRecording> encoded;
  std::optional<EncodedRecording> unified;
  // The locks are taken one after the other and held only to empty the registry and the slot; one
  // that cannot be locked is passed over and its recordings are not counted.
  if (auto guard = encoded_registry().lock()) encoded.swap(**guard);
  if (auto guard = unified_slot().lock()) {
    unified = std::move(**guard);
    (*guard)->reset();
  }
  size_t n = 0;
  auto one = [&](EncodedRecording&& rec, const char* saved) {
    // Counted before the outcome is known, so recordings that fail to finish are included.
    ++n;
    const fs::path path = rec.writer.path;
    if (auto done = finish(std::move(rec), saved); !done)
      write_diag_log("broadcast", "Recording " + lossy(path) + " at exit: " + fmt_app_error(done.error()), "warn");
  };
  for (auto& [id, rec] : encoded) one(std::move(rec), "Recording saved: ");
  if (unified) one(std::move(*unified), "Unified recording saved: ");
  return n;
}

// Encoded recordings come first in id order, then the unified one.
std::vector<fs::path> fmp4_recording_paths() {
  std::vector<fs::path> out;
  if (auto guard = encoded_registry().lock())
    for (const auto& [id, rec] : **guard) out.push_back(rec.writer.path);
  if (auto guard = unified_slot().lock(); guard && **guard) out.push_back((**guard)->writer.path);
  return out;
}

}  // namespace vantora::broadcast
