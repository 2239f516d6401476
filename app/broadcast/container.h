#pragma once
// Recordings whose bytes, container and all, the operator page makes itself:
// the program creates the file, appends the blocks it is sent through a
// 1 MiB buffer, and closes it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"
#include "app/broadcast/recordings_folder.h"
#include "app/broadcast/running.h"
#include "app/records/record.h"
#include "app/shell/error.h"

namespace vantora::broadcast {

// The answer of a recording start: {"id", "path"}.
struct StartedRecording {
  std::string id;
  std::string path;
  bool operator==(const StartedRecording&) const = default;
};
VANTORA_RECORD(StartedRecording);

// "webm" for exactly that word, "mp4" for anything else.
std::string_view container_extension(std::string_view ext);

// A new file in the recordings folder, named by the clock's local time, and
// an id "rec_<ms>" (an id already running gets "_2", "_3"...). The recording
// becomes the one markers go to.
Result<StartedRecording> container_recording_start(const RecordingPlaces& places, std::string_view ext,
                                                   const base::Clock& clock = *base::system_clock());
// Not found "recording not active" for an id not running; an io error keeps
// the recording open and the block unaccepted.
Result<void> append_recording_bytes(const std::string& id, std::span<const uint8_t> bytes);
// The same append when it costs only a copy into memory, never waiting: the
// block fits the recording's free buffer space and the registry is not held
// elsewhere (a write in progress). Nothing, with nothing done, otherwise; an
// id not running answers not found at once.
std::optional<Result<void>> append_recording_bytes_in_memory(const std::string& id, std::span<const uint8_t> bytes);
// Writes out what is buffered and closes; answers the path. The recording
// ends either way; only a clean finish stops its markers.
Result<std::filesystem::path> container_recording_finish(const std::string& id);
// The program's exit: every open recording written out and closed, so no
// appended byte is lost. Answers how many there were.
size_t finish_all_container_recordings();
// The files of the running container recordings, in id order.
std::vector<std::filesystem::path> container_recording_paths();

}  // namespace vantora::broadcast
