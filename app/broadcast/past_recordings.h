#pragma once
// The recordings made before, as the recordings index knows them: listed for
// the Broadcast page, played with the desktop's video player, renamed in
// their folder and moved to the trash. Only files the index holds are
// touched, so a page can never name another file; one still being written is
// left alone.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.h"
#include "app/shell/error.h"
#include "platform/trash.h"
#include "platform/uri_launcher.h"

namespace vantora::broadcast {

struct PastRecording {
  std::string path;
  std::string name;  // the file's name
  std::optional<int64_t> startedAtMs;
  uint64_t bytes = 0;
  int64_t markers = 0;
  bool operator==(const PastRecording&) const = default;
};
VANTORA_RECORD(PastRecording);

inline constexpr size_t MAX_RECORDING_NAME_BYTES = 120;

// The indexed recordings whose files are still there, newest first.
Result<std::vector<PastRecording>> list_past_recordings();
// `name` without its extension (the file keeps its own); the new path.
Result<std::string> rename_past_recording(const std::string& path, const std::string& name);
Result<void> trash_past_recording(const std::string& path, platform::Trash& trash);
Result<void> play_past_recording(const std::string& path, platform::UriLauncher& launcher);

}  // namespace vantora::broadcast
