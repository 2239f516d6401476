/*
 * Decides which folder the library copies into, and makes the copies there without replacing what
 * already exists. An operator's choice is kept as text in MEDIA_DIR_FILE: set_media_folder writes
 * it and resolve_media_dir reads it again on each call, so nothing is cached in memory.
 * copy_into_media_dir starts from that resolved folder, and the path helpers tell it whether the
 * source already lies inside.
 */
#include "app/library/media_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/base/whole_file.h"
#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora::library {

namespace {

AppError io_error(const std::error_code& ec) { return AppError::io(ec.message()); }
AppError errno_error(int err) { return AppError::io(std::strerror(err)); }

Result<fs::path> app_data(const Folders& folders) {
  if (!folders.app_data_dir) return fail(AppError::configuration("app data dir not resolved"));
  return *folders.app_data_dir;
}

Result<void> create_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(io_error(ec));
  // Makes sure that what stands at the path is a folder, also when creating it reported no error.
  if (!fs::is_directory(dir, ec)) return fail(AppError::io("not a folder: " + dir.string()));
  return {};
}

// A missing file, one that cannot be opened and a blank one all answer nothing, which sends
// resolve_media_dir to its default.
std::optional<std::string> chosen_folder_text(const Folders& folders) {
  if (!folders.app_data_dir) return std::nullopt;
  std::ifstream in(*folders.app_data_dir / MEDIA_DIR_FILE, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string whole = text.str();
  // The view points into whole, so the text is copied into a new string before it is returned.
  std::string_view trimmed = trim_unicode(whole);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Looks at the name itself without following a link, so a link whose target is missing still
// counts as taken.
bool something_exists(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

AppError file_error(const base::FileError& e) { return AppError::io(e.message); }

}  // namespace

Result<void> write_file_replacing(const fs::path& file, std::string_view text) {
  if (auto written = base::write_whole_file(file, text); !written) return fail(file_error(written.error()));
  return {};
}

// The path must exist to have a canonical form, so a missing file answers nothing.
std::optional<fs::path> canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path c = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return c;
}

bool canonical_inside(const fs::path& path, const fs::path& folder) {
  auto p = canonical_path(path);
  auto f = canonical_path(folder);
  if (!p || !f) return false;
  auto pi = p->begin();
  // Compares whole path components, so "/m/inside-other" does not count as lying in "/m/inside",
  // as it would if the texts were compared by prefix.
  for (auto fi = f->begin(); fi != f->end(); ++fi, ++pi) {
    if (pi == p->end() || *pi != *fi) return false;
  }
  // Something must be left after the folder's own components. For "/m/a.png" in "/m" that is
  // "a.png"; for "/m" itself nothing is left, and the answer is false.
  return pi != p->end();
}

Result<fs::path> resolve_media_dir(const Folders& folders) {
  if (auto chosen = chosen_folder_text(folders)) {
    fs::path dir(*chosen);
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
    // A failure here is not passed on: the line below logs it and the default folder is used, so a
    // chosen drive that is away does not stop the library.
    if (create_folder(dir)) return dir;
    write_diag_log("library", "Custom media folder unavailable, using default: " + *chosen, "warn");
  }
  fs::path dir;
  if (folders.videos_dir) {
    dir = *folders.videos_dir / DEFAULT_MEDIA_FOLDER;
  } else {
    auto base = app_data(folders);
    if (!base) return fail(std::move(base).error());
    dir = *base / "media";
  }
  if (auto made = create_folder(dir); !made) return fail(std::move(made).error());
  return dir;
}

Result<fs::path> set_media_folder(const Folders& folders, const std::optional<std::string>& path) {
  // The app data folder is needed even to go back to the default, because the stored choice lies
  // there.
  auto base = app_data(folders);
  if (!base) return fail(std::move(base).error());
  const fs::path file = *base / MEDIA_DIR_FILE;
  std::string_view trimmed = path ? trim_unicode(*path) : std::string_view();
  if (trimmed.empty()) {
    std::error_code ignored;
    fs::remove(file, ignored);
  } else {
    // The folder is made before the choice is stored, so a path that cannot be created leaves the
    // earlier choice as it was.
    if (auto made = create_folder(fs::path(std::string(trimmed))); !made) return fail(std::move(made).error());
    if (auto written = write_file_replacing(file, trimmed); !written) return fail(std::move(written).error());
  }
  // Answers from what is stored now, not from the argument.
  return resolve_media_dir(folders);
}

Result<fs::path> library_thumbs_dir(const Folders& folders) {
  auto base = app_data(folders);
  if (!base) return fail(std::move(base).error());
  fs::path dir = *base / "library" / "thumbs";
  if (auto made = create_folder(dir); !made) return fail(std::move(made).error());
  return dir;
}

Result<fs::path> converted_dir(const Folders& folders) {
  auto base = app_data(folders);
  if (!base) return fail(std::move(base).error());
  return *base / "converted";
}

std::string numbered_name(const std::string& name, unsigned n) {
  const size_t dot = name.rfind('.');
  // A dot at the very start belongs to the name and does not begin an extension. Otherwise the
  // last dot splits, so "talk.tar.gz" with 2 becomes "talk.tar (2).gz".
  const bool split = dot != std::string::npos && dot != 0;
  const std::string stem = split ? name.substr(0, dot) : name;
  const std::string ext = split ? name.substr(dot) : std::string();
  return stem + " (" + std::to_string(n) + ")" + ext;
}

Result<fs::path> copy_into_media_dir(const Folders& folders, const fs::path& source) {
  auto dir = resolve_media_dir(folders);
  if (!dir) return fail(std::move(dir).error());
  // Answers the path as it was given, not its canonical form.
  if (canonical_inside(source, *dir)) return source;
  const std::string name = source.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
    return fail(AppError::invalid_input("file has no name"));
  }
  // O_NONBLOCK keeps the open from waiting for a writer when the source is a named pipe. The check
  // below then turns it away, and it examines the open descriptor, so the file checked is the file
  // copied.
  int from = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (from < 0) return fail(errno_error(errno));
  struct stat st{};
  if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(from);
    return fail(AppError::io("not a regular file: " + source.string()));
  }
  // Keeps the ordinary permission bits and adds read and write for the owner, so a source with
  // mode 0444 gives a copy with 0644.
  const mode_t mode = (st.st_mode & 0777) | S_IRUSR | S_IWUSR;
  // The copy is made whole under a hidden name first and only then takes a
  // free name, so a kill mid-copy never leaves a cut file that looks real.
  auto part = base::PartFile::create(*dir / name, mode);
  if (!part) {
    ::close(from);
    return fail(file_error(part.error()));
  }
  auto copied = part->copy_from(from);
  ::close(from);
  if (!copied) return fail(file_error(copied.error()));
  // With n = 1 the source's own name is tried, and numbering starts at 2. The look only skips
  // names known to be taken; place_new has the final say, and false from it means trying the next
  // number, while an error ends the copy.
  for (unsigned n = 1; n < 100000; ++n) {
    fs::path target = *dir / (n == 1 ? name : numbered_name(name, n));
    if (something_exists(target)) continue;
    auto placed = part->place_new(target);
    if (!placed) return fail(file_error(placed.error()));
    if (*placed) return target;
    // Taken between the look and the rename: the next name.
  }
  return fail(AppError::io("no free name for " + name));
}

}  // namespace vantora::library
