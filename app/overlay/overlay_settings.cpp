#include "app/overlay/overlay_settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "app/base/mutex.h"
#include "app/records/record.h"
#include "app/settings/store.h"

namespace vantora::overlay {

namespace {
// What identifies one version of settings.json on disk. The store writes a
// new file and renames it over the old one, so a save changes the inode as
// well as the times; an edit in place still changes the size or the times.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileStamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

// Nothing when the file cannot be looked at (then it is read uncached).
std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileStamp{};  // a missing file reads as the defaults
    return std::nullopt;
  }
  return FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

OverlayTheme load_theme(const std::filesystem::path& path) {
  auto loaded = settings::load_settings(path);
  if (!loaded) return nullptr;
  return std::make_shared<const nlohmann::json>(records::to_value(loaded->display_theme));
}

// Two saves within one tick of the file system's clock could in theory come
// back to the cached inode and size: the file is read again at least this
// often whatever its stamp says.
constexpr auto MAX_THEME_AGE = std::chrono::seconds(1);

struct CachedTheme {
  std::filesystem::path path;
  FileStamp stamp;
  std::chrono::steady_clock::time_point read_at;
  OverlayTheme theme;
};
}  // namespace

OverlayThemeSource overlay_theme_from_settings(std::function<Result<std::filesystem::path>()> settings_path) {
  // Every video mixer polls /state several times a second: the file is read
  // and parsed again only when it has changed on disk.
  auto cache = std::make_shared<base::Mutex<std::optional<CachedTheme>>>("overlay theme cache");
  return [settings_path = std::move(settings_path), cache]() -> OverlayTheme {
    if (!settings_path) return nullptr;
    auto path = settings_path();
    if (!path) return nullptr;
    auto stamp = stamp_of(*path);
    if (!stamp) return load_theme(*path);
    const auto now = std::chrono::steady_clock::now();
    {
      auto g = cache->lock_ignoring_poison();
      if (*g && (*g)->path == *path && (*g)->stamp == *stamp && now - (*g)->read_at < MAX_THEME_AGE)
        return (*g)->theme;
    }
    auto theme = load_theme(*path);
    // Stored under the stamp taken before the read: a save during the read
    // changes the stamp, so the next request reads again.
    *cache->lock_ignoring_poison() = CachedTheme{*path, *stamp, now, theme};
    return theme;
  };
}

}  // namespace vantora::overlay
