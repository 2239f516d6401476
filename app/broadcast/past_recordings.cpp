/*
 * Turns rows of the recordings index into the list the page shows, and renames, trashes or plays
 * one of them. The three actions take a path from the page and pass it through listed_recording
 * first, which ties it to an index row and to a regular file that no recorder is writing. Rename
 * and trash change the file first and the index row after, so a failed file operation leaves the
 * row as it was.
 */
#include "app/broadcast/past_recordings.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "app/broadcast/active.h"
#include "app/recordings/index.h"
#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora::broadcast {

namespace fs = std::filesystem;

// Pairs each field with the name it has in the record. The descriptor is a local static, built on
// the first call and shared afterwards; a field added to the struct needs an entry here to be
// described.
VANTORA_RECORD(PastRecording) {
  static const records::RecordDesc<PastRecording> d(
      "PastRecording", {records::field<&PastRecording::path>("path"), records::field<&PastRecording::name>("name"),
                        records::field<&PastRecording::startedAtMs>("startedAtMs"),
                        records::field<&PastRecording::bytes>("bytes"),
                        records::field<&PastRecording::markers>("markers")});
  return d;
}

namespace {

constexpr const char* NOT_LISTED = "That recording is not in the list of recordings any more.";
constexpr const char* STILL_WRITING = "That recording is still being made: stop it first.";

// The extensions our recorders write; only these are ever opened with a player.
constexpr std::array<std::string_view, 3> VIDEO_EXTENSIONS = {".mp4", ".webm", ".mkv"};

bool is_video(const fs::path& p) {
  std::string ext = p.extension().string();
  // Lower-casing lets "A.MP4" match ".mp4". The unsigned char parameter matters: tolower is
  // undefined for negative values, which plain char can give for bytes above 127.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(VIDEO_EXTENSIONS.begin(), VIDEO_EXTENSIONS.end(), ext) != VIDEO_EXTENSIONS.end();
}

bool being_written(const fs::path& p) {
  std::error_code ec;
  for (const auto& running : active_recording_paths()) {
    // Compares the files themselves and not the spelling of the paths, so a running recording is
    // recognised through a differently written path too. A comparison that fails counts as no
    // match.
    if (fs::equivalent(running, p, ec)) return true;
  }
  return false;
}

// A path the page sent that is one of the index's recordings, still on disk,
// a regular file (not a link to elsewhere), and not being written.
Result<fs::path> listed_recording(const std::string& path) {
  const fs::path p(path);
  std::error_code ec;
  // The index is asked for the exact string the page sent, before the disk is touched.
  if (path.empty() || !p.is_absolute() || !recordings::recording_index_has(path)) return fail(AppError::msg(NOT_LISTED));
  // symlink_status does not follow links, so a link put in place of the recording is refused even
  // when it points to a regular file.
  const auto status = fs::symlink_status(p, ec);
  if (ec || !fs::is_regular_file(status)) {
    return fail(AppError::msg("That recording's file is no longer in its folder: it was moved or deleted outside Vantora."));
  }
  if (being_written(p)) return fail(AppError::msg(STILL_WRITING));
  return p;
}

// A file name the operator typed: one name in the same folder, nothing that
// climbs out of it or hides the file.
Result<std::string> checked_name(const std::string& typed) {
  const std::string name(trim_unicode(typed));
  if (name.empty()) return fail(AppError::msg("Type a name for the recording."));
  // The limit counts UTF-8 bytes after trimming: 120 pass and 121 are refused, and a letter such
  // as "é" uses two.
  if (name.size() > MAX_RECORDING_NAME_BYTES) return fail(AppError::msg("That name is too long: keep it under 120 letters."));
  if (name.find_first_of("/\\:*?\"<>|") != std::string::npos || name.find('\0') != std::string::npos ||
      name.front() == '.' || std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20; })) {
    return fail(AppError::msg("A recording's name cannot hold / \\ : * ? \" < > | or start with a dot."));
  }
  return name;
}

}  // namespace

Result<std::vector<PastRecording>> list_past_recordings() {
  auto rows = recordings::recording_index_list();
  if (!rows) return fail(AppError::msg("The list of recordings could not be read."));
  std::vector<PastRecording> out;
  // Rows keep the order the index gives them; nothing is sorted here. A row whose file is gone is
  // skipped but stays in the index.
  for (const auto& r : *rows) {
    const fs::path p(r.key);
    std::error_code ec;
    const auto status = fs::symlink_status(p, ec);
    if (ec || !fs::is_regular_file(status)) continue;
    PastRecording rec;
    rec.path = r.key;
    rec.name = utf8_lossy(p.filename().string());
    rec.startedAtMs = r.started_at_ms;
    rec.bytes = fs::file_size(p, ec);
    // The file may vanish between the status check and this call; the size then becomes 0 instead
    // of the error value file_size returns.
    if (ec) rec.bytes = 0;
    rec.markers = r.points;
    out.push_back(std::move(rec));
  }
  return out;
}

Result<std::string> rename_past_recording(const std::string& path, const std::string& typed) {
  const fs::path from = TRY(listed_recording(path));
  std::string name = TRY(checked_name(typed));
  // "Easter.mp4" typed for an .mp4 names it "Easter", not "Easter.mp4.mp4".
  const std::string ext = from.extension().string();
  // The size must be strictly greater, so typing just the extension cannot leave an empty name.
  // Another extension is kept as part of the name: "Easter.webm" for an .mp4 gives
  // "Easter.webm.mp4".
  if (name.size() > ext.size() && equal_ignoring_ascii_case(std::string_view(name).substr(name.size() - ext.size()), ext)) {
    name.resize(name.size() - ext.size());
  }
  const fs::path to = from.parent_path() / (name + from.extension().string());
  // Typing the present name again succeeds without touching the disk; without this the file would
  // be reported as its own name clash.
  if (to == from) return from.string();
  std::error_code ec;
  // Checked because rename replaces an existing file on POSIX without asking. symlink_status makes
  // a dangling link count as a taken name too.
  if (fs::exists(fs::symlink_status(to, ec))) {
    return fail(AppError::msg("Another file in the recordings folder already has that name: choose another."));
  }
  fs::rename(from, to, ec);
  if (ec) return fail(AppError::io("the recording could not be renamed: " + ec.message()));
  // The file moved: the index follows it, or its markers would be lost.
  if (!recordings::recording_index_rename(path, to.string())) {
    write_diag_log("broadcast", "recording renamed but its index row kept the old name", "warn");
  }
  write_diag_log("broadcast", "recording renamed", "info");
  return to.string();
}

Result<void> trash_past_recording(const std::string& path, platform::Trash& trash) {
  const fs::path p = TRY(listed_recording(path));
  // Both failures return before the row is forgotten, so a kept recording stays listed. There is
  // no fallback to deleting for good.
  if (auto moved = trash.move_to_trash(p); !moved) {
    if (moved.error().kind == platform::TrashFailure::NoTrash) {
      return fail(AppError::msg("The drive that holds this recording has no trash, so it was kept. Delete it from its folder if it must go."));
    }
    return fail(AppError::msg("The recording could not be moved to the trash, so it was kept: " + moved.error().message));
  }
  (void)recordings::recording_index_forget(path);
  write_diag_log("broadcast", "recording moved to the trash", "info");
  return {};
}

Result<void> play_past_recording(const std::string& path, platform::UriLauncher& launcher) {
  const fs::path p = TRY(listed_recording(path));
  // Being indexed is not enough: the desktop picks the program by file type, so other extensions
  // stop here.
  if (!is_video(p)) return fail(AppError::msg("Only video recordings are opened for playing."));
  if (auto opened = launcher.open_uri(platform::file_uri(p)); !opened) {
    return fail(AppError::msg("No video player could open the recording. Show it in its folder and open it from there."));
  }
  return {};
}

}  // namespace vantora::broadcast
