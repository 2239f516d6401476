/*
 * Fills a hidden part in the target's folder, syncs it and renames it to the target name.
 * PartFile::create opens the part, write and copy_from append to it, and replace or place_new
 * flush it and finish in placed, after which the destructor has nothing left to unlink. A
 * process-wide set of paths, guarded by a mutex, records the parts in progress, so
 * remove_abandoned_parts can tell this process's live parts from its leftovers. Parts of other
 * processes are judged by the pid in their names.
 */
#include "app/base/whole_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

namespace vantora::base {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view PART_SUFFIX = ".part";
// Room for the pid, the serial and the suffix within a name's 255 bytes.
constexpr size_t PART_NAME_HEAD_MAX = 200;

// ENOTDIR counts as missing too: when a folder in the path is really a plain file, nothing can
// exist below it.
FileError error_of(int code) {
  return FileError{code == ENOENT || code == ENOTDIR ? FileError::Kind::Missing : FileError::Kind::Io, code,
                   std::strerror(code)};
}

// The parts this process is writing now; any other part of its pid is a
// leftover of an earlier failure.
struct Writing {
  std::mutex m;
  std::set<std::string> paths;
};
Writing& writing() {
  static Writing w;
  return w;
}
void hold(const fs::path& p) {
  std::lock_guard l(writing().m);
  writing().paths.insert(p.string());
}
void let_go(const fs::path& p) {
  std::lock_guard l(writing().m);
  writing().paths.erase(p.string());
}
bool held(const fs::path& p) {
  std::lock_guard l(writing().m);
  return writing().paths.contains(p.string());
}

// Syncs the folder because fsync on a file does not cover the directory entry that names it. This
// is best effort: the file already has its name by now, so a failure is not reported. An empty
// folder, from a bare file name, means the current directory.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The pid a part's name carries, or nothing when the name is no part's.
std::optional<pid_t> part_pid(std::string_view name) {
  if (name.size() < 2 + PART_SUFFIX.size() || name.front() != '.' || !name.ends_with(PART_SUFFIX)) return {};
  std::string_view rest = name.substr(0, name.size() - PART_SUFFIX.size());
  // Split from the right, since the target's own name may hold dots: ".talk.mp4.12-0" gives the
  // tag "12-0". A last dot at index 0 is just the leading one, so there is no tag.
  const size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view tag = rest.substr(dot + 1);  // "<pid>-<n>"
  const size_t dash = tag.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == tag.size()) return {};
  for (char c : tag)
    if (c != '-' && (c < '0' || c > '9')) return {};
  if (tag.find('-', dash + 1) != std::string_view::npos) return {};
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(tag.data(), tag.data() + dash, pid);
  // Digits too large for a pid_t fail here. Zero is refused as well, because kill with pid 0
  // addresses the caller's whole process group.
  if (ec != std::errc() || end != tag.data() + dash || pid <= 0) return {};
  return pid;
}

}  // namespace

PartFile::PartFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) { hold(path_); }

// The source gives up descriptor and path, so its destructor neither closes nor unlinks. The path
// stays registered under the same text, so the new owner need not call hold again.
PartFile::PartFile(PartFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_), flushed_(o.flushed_) {
  o.fd_ = -1;
  o.path_.clear();
}

PartFile::~PartFile() {
  if (fd_ >= 0) ::close(fd_);
  // An empty path marks a part that was placed or moved from. Otherwise the registration ends even
  // if the unlink fails, which leaves the file to a later scan.
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  let_go(path_);
}

std::expected<PartFile, FileError> PartFile::create(const fs::path& target, mode_t mode) {
  static std::atomic<uint64_t> serial{0};
  std::string head = target.filename().string();
  if (head.size() > PART_NAME_HEAD_MAX) head.resize(PART_NAME_HEAD_MAX);
  // The serial advances on each try, so a name left behind by an earlier process with the same pid
  // is stepped over. O_EXCL makes the open itself the test for a taken name.
  for (int tries = 0; tries < 100; ++tries) {
    const fs::path part = target.parent_path() / ("." + head + "." + std::to_string(::getpid()) + "-" +
                                                  std::to_string(serial.fetch_add(1)) + std::string(PART_SUFFIX));
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return PartFile(part, fd);
    if (errno != EEXIST) return std::unexpected(error_of(errno));
  }
  return std::unexpected(error_of(EEXIST));
}

std::expected<void, FileError> PartFile::write(std::string_view bytes) {
  // The kernel may take fewer bytes than offered, so the rest is sent again. A result of zero
  // would loop forever and is reported as EIO.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(error_of(errno));
    if (n == 0) return std::unexpected(error_of(EIO));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<void, FileError> PartFile::copy_from(int from) {
  // Moves the caller's own file offset, and fails for input that cannot seek, such as a pipe.
  if (::lseek(from, 0, SEEK_SET) < 0) return std::unexpected(error_of(errno));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n == 0) return {};
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(error_of(errno));
    if (auto w = write(std::string_view(buf, static_cast<size_t>(n))); !w) return w;
  }
}

std::expected<void, FileError> PartFile::flush() {
  // A second place_new, after the first found its name taken, arrives here with the descriptor
  // already closed.
  if (flushed_) return {};
  if (::fsync(fd_) != 0) return std::unexpected(error_of(errno));
  const int fd = fd_;
  // Cleared before the close: Linux releases the descriptor even when close reports an error, so
  // the destructor must not close that number again.
  fd_ = -1;
  if (::close(fd) != 0) return std::unexpected(error_of(errno));
  flushed_ = true;
  return {};
}

void PartFile::placed(const fs::path& target) {
  let_go(path_);
  path_.clear();
  sync_folder(target.parent_path());
}

std::expected<void, FileError> PartFile::replace(const fs::path& target) {
  if (auto f = flush(); !f) return f;
  if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(error_of(errno));
  placed(target);
  return {};
}

std::expected<bool, FileError> PartFile::place_new(const fs::path& target) {
  if (auto f = flush(); !f) return std::unexpected(f.error());
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    placed(target);
    return true;
  }
  if (errno == EEXIST) return false;
  // These codes can mean that the no-replace rename is unsupported here; other errors are final.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(error_of(errno));
  // A file system without that rename: a hard link never replaces either.
  if (::link(path_.c_str(), target.c_str()) == 0) {
    ::unlink(path_.c_str());
    placed(target);
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return std::unexpected(error_of(errno));
  // Neither (FAT, exFAT): look, then rename.
  struct stat st{};
  // lstat does not follow links, so a dangling symlink also counts as a taken name.
  if (::lstat(target.c_str(), &st) == 0) return false;
  if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(error_of(errno));
  placed(target);
  return true;
}

std::expected<void, FileError> write_whole_file(const fs::path& target, std::string_view bytes, mode_t mode) {
  auto part = PartFile::create(target, mode);
  if (!part) return std::unexpected(part.error());
  // On an early return the part's destructor unlinks what was written, and the target stays as it
  // was.
  if (auto w = part->write(bytes); !w) return w;
  return part->replace(target);
}

bool is_part_file_name(std::string_view name) { return part_pid(name).has_value(); }

size_t remove_abandoned_parts(const fs::path& folder) {
  std::error_code ec;
  size_t removed = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto pid = part_pid(name);
    if (!pid) continue;
    // Signal 0 only probes. Just ESRCH proves the process gone, so EPERM, from another user's
    // process, keeps the part. For this pid the registry decides instead.
    const bool gone = *pid == ::getpid() ? !held(it->path()) : (::kill(*pid, 0) != 0 && errno == ESRCH);
    std::error_code kind;
    // is_regular_file follows links, so symlinks need a test of their own.
    if (!gone || !it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace vantora::base
