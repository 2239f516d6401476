/*
 * Decides where recordings go, measures the free space there and creates the files. The folder is
 * the chosen one if it can be written, else the default, else "recordings" in the app data folder;
 * changing the choice and asking for free space both go through that same decision. Free space
 * comes from finding the mount that holds the folder in the kernel's mount list and asking that
 * mount alone. Default folders that failed are remembered in one set shared by all callers behind
 * a mutex.
 */
#include "app/broadcast/recordings_folder.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

#include "app/library/media_folder.h"
#include "app/recordings/current.h"
#include "app/shell/log.h"
#include "app/shell/text.h"
#include "app/state/app_state.h"
#include "platform/user_folders.h"

namespace vantora::broadcast {

namespace {

// Default folders that failed the write check stay failed for the run.
struct FailedDefaultFolders {
  std::mutex m;
  std::set<std::string> folders;
};
// Allocated once and never destroyed, so a thread still running during process exit cannot meet a
// destroyed mutex or set.
FailedDefaultFolders& failed_defaults() {
  static auto* f = new FailedDefaultFolders();
  return *f;
}

std::string lossy(const fs::path& p) { return utf8_lossy(p.native()); }

constexpr size_t MOUNTINFO_LIMIT_BYTES = 16 * 1024 * 1024;

// Undoes the octal escapes mountinfo uses for characters such as a space: "\040" gives 0*64 + 4*8
// + 0 = 32. A backslash without three valid digits after it is copied as it is.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      // The first digit stops at 3 because "\377" is 255, the largest value a byte holds.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

// Copies what the folder functions need out of the state, so they work on plain values and not on
// the AppState. The app data folder stays unset if it could not be had.
RecordingPlaces recording_places(state::AppState& state) {
  RecordingPlaces places;
  if (auto dir = state.data_dir.lock()) places.app_data_dir = **dir;
  places.videos_dir = platform::user_videos_dir();
  return places;
}

Result<fs::path> app_data_dir(const RecordingPlaces& places) {
  if (!places.app_data_dir) return fail(AppError::configuration(state::APP_DATA_DIR_NOT_RESOLVED));
  return *places.app_data_dir;
}

// Tests by really creating a file, which also catches read-only mounts that permission bits would
// not show. It has a side effect: a missing folder is created, parents included.
bool recordings_write_check(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  const fs::path probe = folder / WRITE_PROBE_FILE;
  // O_NOFOLLOW makes the open fail if the probe's name is a symbolic link, so O_TRUNC cannot empty
  // the file behind it. A probe left over from earlier is simply reused.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  ::close(fd);
  fs::remove(probe, ec);
  return true;
}

Result<fs::path> resolve_recordings_folder(const RecordingPlaces& places) {
  if (places.app_data_dir) {
    if (auto chosen = recordings::chosen_recordings_folder(*places.app_data_dir)) {
      // The chosen folder is tried anew on each call, so a drive plugged back in is used again;
      // only defaults are remembered as bad.
      if (recordings_write_check(*chosen)) return *chosen;
      write_diag_log("broadcast", "Chosen recordings folder cannot be written, using the default: " + lossy(*chosen),
                     "warn");
    }
  }
  const fs::path app_data = TRY(app_data_dir(places));
  const fs::path default_folder = recordings::default_recordings_folder(app_data, places.videos_dir);
  bool known_bad = false;
  {
    // The lock covers just the lookup and, later, the insert, not the disk check between them,
    // which may be slow. Two threads may both run the check; inserting the same folder twice does
    // no harm.
    std::lock_guard<std::mutex> lock(failed_defaults().m);
    known_bad = failed_defaults().folders.contains(default_folder.native());
  }
  if (!known_bad) {
    if (recordings_write_check(default_folder)) return default_folder;
    std::lock_guard<std::mutex> lock(failed_defaults().m);
    failed_defaults().folders.insert(default_folder.native());
  }
  const fs::path fallback = app_data / "recordings";
  write_diag_log("broadcast",
                 "Recordings folder " + lossy(default_folder) + " could not be used; recording to " + lossy(fallback),
                 "warn");
  std::error_code ec;
  fs::create_directories(fallback, ec);
  if (ec) return fail(AppError::io(ec.message()));
  return fallback;
}

// Null, empty or blank text removes the stored choice. Otherwise the folder is checked before
// anything is stored, so a refused one leaves the earlier choice alone. The result is the folder
// now in use.
Result<fs::path> recordings_set_folder(const RecordingPlaces& places, const std::optional<std::string>& path) {
  const fs::path file = TRY(app_data_dir(places)) / RECORDINGS_DIR_FILE;
  const std::string_view trimmed = path ? trim_unicode(*path) : std::string_view();
  if (trimmed.empty()) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return resolve_recordings_folder(places);
  }
  if (!recordings_write_check(fs::path(std::string(trimmed)))) return fail(AppError::msg(UNWRITABLE_FOLDER_MESSAGE));
  // The earlier choice stays in place until the new one is whole.
  TRY(library::write_file_replacing(file, trimmed));
  return resolve_recordings_folder(places);
}

std::vector<fs::path> mount_points_from_mountinfo(std::string_view text) {
  std::vector<fs::path> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // id parent major:minor root mount-point options ...
    size_t pos = 0;
    std::string_view field;
    // After five rounds field holds the mount point: "/mnt" in "36 35 98:0 / /mnt rw". On a
    // shorter line it ends up empty and the line is skipped below.
    for (int i = 0; i < 5; ++i) {
      while (pos < line.size() && line[pos] == ' ') ++pos;
      const size_t field_end = std::min(line.find(' ', pos), line.size());
      field = line.substr(pos, field_end - pos);
      pos = field_end;
    }
    if (field.empty() || field.front() != '/') continue;
    // Unescaped only after the split, or a space inside a mount point would cut the field in two.
    out.emplace_back(unescape_mount_field(field));
  }
  return out;
}

// Gives the index of the deepest mount point that leads to the folder, or nothing if none does.
// Whole path parts are compared, so "/media/usb" does not hold "/media/usb2/a", as a plain text
// prefix would claim.
std::optional<size_t> volume_holding(const fs::path& folder, const std::vector<fs::path>& mount_points) {
  std::optional<size_t> best;
  size_t best_length = 0;
  for (size_t i = 0; i < mount_points.size(); ++i) {
    const fs::path& mount = mount_points[i];
    auto f = folder.begin();
    bool leading = true;
    for (auto m = mount.begin(); m != mount.end(); ++m) {
      if (m->empty()) continue;  // the trailing "" of "/media/usb/"
      while (f != folder.end() && f->empty()) ++f;
      if (f == folder.end() || *f != *m) {
        leading = false;
        break;
      }
      ++f;
    }
    if (!leading) continue;
    const size_t length = mount.native().size();
    // For "/media/usb/rec", "/media/usb" beats "/". On equal length the later entry wins, which
    // suits a mount placed over another at the same point.
    if (!best || length >= best_length) {
      best = i;
      best_length = length;
    }
  }
  return best;
}

std::optional<fs::path> mount_point_holding(const fs::path& folder) {
  std::error_code ec;
  // Links are resolved first, so a folder linked to another drive is counted on that drive. The
  // weak form also accepts a folder that does not exist yet.
  fs::path absolute = fs::weakly_canonical(folder, ec);
  if (ec) absolute = fs::absolute(folder, ec);
  if (ec) return std::nullopt;
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.resize(MOUNTINFO_LIMIT_BYTES);
  // Files in /proc report size 0, so the buffer is sized by the limit and cut to what arrived. The
  // short read sets the stream's fail bit, which is expected here.
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  auto mounts = mount_points_from_mountinfo(text);
  const auto found = volume_holding(absolute, mounts);
  if (!found) return std::nullopt;
  return std::move(mounts[*found]);
}

std::optional<uint64_t> free_bytes_of_volume_holding(const fs::path& folder) {
  // Only the chosen volume is asked, so a hung network mount elsewhere
  // never holds this up.
  const auto mount = mount_point_holding(folder);
  if (!mount) return std::nullopt;
  struct statvfs st{};
  if (::statvfs(mount->c_str(), &st) != 0) return std::nullopt;
  // What this user can fill: blocks kept back for root are not free to us.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

// An error means no folder could be settled on; an empty value inside a success means the folder
// is known but its free space could not be measured.
Result<std::optional<uint64_t>> recording_free_bytes(const RecordingPlaces& places) {
  const fs::path folder = TRY(resolve_recordings_folder(places));
  return free_bytes_of_volume_holding(folder);
}

std::string recording_file_name(int64_t unix_ms, std::string_view ext) {
  // Rounds down on both sides of zero: 1500 ms gives 1, and -1 ms gives -1, where plain division
  // would give 0.
  const time_t seconds = static_cast<time_t>(unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000);
  struct tm local{};
  char stamp[64] = {0};
  if (::localtime_r(&seconds, &local) == nullptr || std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &local) == 0)
    std::snprintf(stamp, sizeof stamp, "%lld", static_cast<long long>(seconds));
  return std::string(recordings::RECORDING_NAME_PREFIX) + stamp + "." + std::string(ext);
}

std::string recording_id(std::string_view prefix, int64_t unix_ms) {
  return std::string(prefix) + std::to_string(unix_ms < 0 ? 0 : unix_ms);
}

// Creates the file under the first free name: the plain one, then numbered ones from 2 to 10000.
// The descriptor goes straight into the returned BufferedFile.
Result<NewRecordingFile> create_recording_file(const fs::path& folder, const std::string& name) {
  constexpr unsigned MAX_NUMBERED = 10000;
  for (unsigned n = 1; n <= MAX_NUMBERED; ++n) {
    const fs::path path = folder / (n == 1 ? name : library::numbered_name(name, n));
    // O_EXCL makes the check and the creation one step, so two recordings starting together cannot
    // share a file and an existing one is never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return NewRecordingFile{path, BufferedFile(fd)};
    // Only a taken name is worth another number; a full disk or a missing folder would fail the
    // same way each time.
    if (errno != EEXIST) return fail(AppError::io(std::strerror(errno)));
  }
  return fail(AppError::io("no free file name for " + name));
}

}  // namespace vantora::broadcast
