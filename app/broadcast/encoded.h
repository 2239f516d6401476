#pragma once
// Recordings of the operator page's encoded H.264 and AAC, written as
// fragmented MP4 by the program: encoded recordings fed in chunk batches,
// and the one unified recording fed with exactly what goes out on the stream.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/base/clock.h"
#include "app/broadcast/container.h"
#include "app/broadcast/fmp4/writer.h"
#include "app/broadcast/recordings_folder.h"
#include "app/shell/error.h"

namespace vantora::broadcast {

enum class MediaChunkKind : uint8_t { VideoConfig = 0, VideoFrame = 1, AudioConfig = 2, AudioFrame = 3 };

// One chunk of a batch; its bytes point into the batch.
struct MediaChunk {
  MediaChunkKind kind = MediaChunkKind::VideoFrame;
  bool key = false;
  uint64_t ts_us = 0;
  std::span<const uint8_t> bytes;
};

inline constexpr const char* BAD_CHUNK_BATCH = "bad chunk batch";
inline constexpr const char* NOTHING_RECORDED = "nothing was recorded: no video reached the file";

// Records of kind (1 byte, 0..3), key (1 byte, 1 = key frame), timestamp
// (u64 µs) and length (u32), big-endian, each followed by its bytes, with
// nothing between them. Any bad record refuses the whole batch.
Result<std::vector<MediaChunk>> parse_chunk_batch(std::span<const uint8_t> body);

// One chunk into a writer whose owner's lock is held. Only a video frame's
// fragment write can fail.
Result<void> mux_push_chunk(fmp4::Fmp4Writer& w, MediaChunkKind kind, uint64_t ts_us, bool key,
                            std::span<const uint8_t> bytes);

// {"id": "enc_<ms>", "path"}; the recording receives the markers. Its
// video keeps `fps` (fmp4::fmp4_create); with `sound`, the file waits for
// the sound's configuration before it declares its tracks. `start_us`: the
// moment Record was pressed on the chunks' clock (fmp4::fmp4_count_from);
// without it the file starts at its first key frame.
Result<StartedRecording> encoded_recording_start(const RecordingPlaces& places, uint16_t width, uint16_t height,
                                                 const base::Clock& clock = *base::system_clock(),
                                                 uint32_t fps = fmp4::DEFAULT_FPS, bool sound = false,
                                                 std::optional<uint64_t> start_us = std::nullopt);
// A whole batch to the recording `id`: the first failure is answered, the
// later chunks still applied.
Result<void> write_encoded_chunks(const std::string& id, std::span<const uint8_t> body);
Result<std::filesystem::path> encoded_recording_finish(const std::string& id);

// The stream's latest configuration records (video, audio), which a unified
// recording started while the stream runs begins with. Set by the program's
// wiring once streaming exists; none until then.
using StreamConfigSource = std::function<std::pair<std::optional<fmp4::Bytes>, std::optional<fmp4::Bytes>>()>;
void set_stream_config_source(StreamConfigSource source);

// "already recording" while one runs.
Result<std::filesystem::path> unified_recording_start(const RecordingPlaces& places, uint16_t width, uint16_t height,
                                                      const base::Clock& clock = *base::system_clock(),
                                                      uint32_t fps = fmp4::DEFAULT_FPS);
// Not found "no unified recording" when none runs.
Result<std::filesystem::path> unified_recording_finish();
// A chunk that went out on the stream, into the unified recording when one
// runs (under its lock); nothing otherwise.
Result<void> unified_recording_push(MediaChunkKind kind, uint64_t ts_us, bool key, std::span<const uint8_t> bytes);

// The program's exit: every encoded and unified recording finished, so its
// last group of pictures reaches the file. Answers how many there were.
size_t finish_all_fmp4_recordings();
// Output paths of the encoded recordings (id order), then the unified one.
std::vector<std::filesystem::path> fmp4_recording_paths();

}  // namespace vantora::broadcast
