#include "app/settings/store.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/settings/provider_keys.h"
#include "app/shell/log.h"

namespace vantora::settings {

namespace fs = std::filesystem;

namespace {

void log_error(std::string message) { write_diag_log("settings", std::move(message), "error"); }

std::string errno_text(int e) { return std::strerror(e); }

FileOps& files_of(const StoreDeps& deps) {
  static FileOps real;
  return deps.files ? *deps.files : real;
}

int64_t now_ms(const StoreDeps& deps) {
  int64_t ms = deps.clock ? deps.clock->unix_ms() : base::system_clock()->unix_ms();
  return std::max<int64_t>(ms, 0);
}

bool valid_utf8(std::string_view s) { return platform::utf16_units(s).has_value(); }

enum class FileState { Missing, Read, Unreadable };

struct FileRead {
  FileState state = FileState::Missing;
  std::string bytes;
  std::string error;
};

FileRead read_whole_file(const fs::path& path) {
  FileRead r;
  // Non-blocking so that a pipe put in the file's place cannot hang the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return r;
    r.state = FileState::Unreadable;
    r.error = errno_text(errno);
    return r;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    r.state = FileState::Unreadable;
    r.error = S_ISDIR(st.st_mode) ? errno_text(EISDIR) : "not a regular file";
    ::close(fd);
    return r;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.state = FileState::Unreadable;
      r.error = errno_text(errno);
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    r.bytes.append(buf, static_cast<size_t>(n));
    if (r.bytes.size() > SETTINGS_FILE_LIMIT_BYTES) {
      r.state = FileState::Unreadable;
      r.error = fmt::format("the file is larger than {} bytes", SETTINGS_FILE_LIMIT_BYTES);
      ::close(fd);
      return r;
    }
  }
  ::close(fd);
  if (!valid_utf8(r.bytes)) {
    r.state = FileState::Unreadable;
    r.error = "the file is not valid UTF-8";
    return r;
  }
  r.state = FileState::Read;
  return r;
}

// The old camera switch becomes camera_compatibility unless that is set.
void migrate_camera_key(Json& object) {
  auto it = object.find("temp_disable_camera_d3d11");
  if (it == object.end()) return;
  Json old = std::move(*it);
  object.erase(it);
  if (!object.contains("camera_compatibility")) object["camera_compatibility"] = std::move(old);
}

Json default_object() { return records::to_value(app_settings_default()); }

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(AppError::io(errno_text(errno)));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// So that the rename itself survives a power cut.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

bool is_unicode_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Decodes the code point starting at s[i] (valid UTF-8 assumed) and its length.
std::pair<uint32_t, size_t> decode_at(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  uint32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, len};
}

std::string_view trim_unicode_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    auto [cp, len] = decode_at(s, start);
    if (!is_unicode_space(cp)) break;
    start += len;
  }
  size_t end = start;
  for (size_t i = start; i < s.size();) {
    auto [cp, len] = decode_at(s, i);
    i += len;
    if (!is_unicode_space(cp)) end = i;
  }
  return s.substr(start, end - start);
}

base::Mutex<std::monostate>& settings_file_mutex() {
  static base::Mutex<std::monostate> m("settings file");
  return m;
}

}  // namespace

std::error_code FileOps::rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

void FileOps::sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

SettingsFileGuard lock_settings_file() {
  // A panic under the lock leaves the file as it was (writes are atomic), so
  // poisoning carries no meaning here.
  return settings_file_mutex().lock_ignoring_poison();
}

fs::path settings_path_in(const fs::path& data_dir) { return data_dir / SETTINGS_FILE_NAME; }

void merge_json(Json& target, const Json& update) {
  if (target.is_object() && update.is_object()) {
    for (const auto& [key, value] : update.items()) {
      auto it = target.find(key);
      if (it == target.end()) target.emplace(key, value);
      else merge_json(*it, value);
    }
    return;
  }
  target = update;
}

namespace detail {

namespace {
std::atomic<bool> g_key_left_noted{false};
}  // namespace

void note_provider_key_left(const AppError& why) {
  // Every load finds the key again until the keychain is back: once a run is
  // enough to tell the operator.
  if (g_key_left_noted.exchange(true)) return;
  log_error("provider key left in settings.json: " + fmt_app_error(why));
}

void reset_provider_key_notice_for_tests() { g_key_left_noted.store(false); }

SettingsRead read_settings_object(const SettingsFileGuard&, const fs::path& path, const StoreDeps& deps) {
  SettingsRead out{default_object(), std::nullopt};
  FileRead file = read_whole_file(path);
  if (file.state == FileState::Missing) return out;
  if (file.state == FileState::Unreadable) {
    log_error(fmt::format("settings.json unreadable ({}); loading defaults", file.error));
    out.untouchable = AppError::io(fmt::format("settings.json unreadable ({}); it was left as it is", file.error));
    return out;
  }
  auto parsed = records::parse_json(file.bytes);
  if (!parsed) {
    fs::path aside = path;
    aside.replace_extension(fmt::format("json.corrupt-{}", now_ms(deps)));
    std::error_code ec = files_of(deps).rename(path, aside);
    std::string line = fmt::format("settings.json did not parse ({}); loading defaults", parsed.error().text());
    if (!ec) {
      line += fmt::format(", corrupt file kept as {}", aside.string());
    } else {
      out.untouchable = AppError::io(fmt::format("settings.json did not parse and could not be set aside ({})", ec.message()));
    }
    log_error(std::move(line));
    return out;
  }
  if (parsed->is_object()) migrate_camera_key(*parsed);
  merge_json(out.object, *parsed);
  return out;
}

KeyMove move_clear_provider_keys(Json& object, const std::vector<std::string>& skip, const StoreDeps& deps) {
  KeyMove move;
  if (!object.is_object()) return move;
  auto keys = object.find("api_keys");
  if (keys == object.end() || !keys->is_object()) return move;
  for (const char* name : PROVIDER_NAMES) {
    auto it = keys->find(name);
    if (it == keys->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) continue;
    if (std::find(skip.begin(), skip.end(), name) == skip.end()) {
      auto r = set_provider_api_key(name, it->get_ref<const std::string&>(), deps.keychain);
      if (!r) {
        if (!move.first_error) move.first_error = r.error();
        continue;
      }
    }
    keys->erase(it);
    move.changed = true;
  }
  return move;
}

}  // namespace detail

Json read_settings_json(const SettingsFileGuard& held, const fs::path& path, const StoreDeps& deps) {
  return detail::read_settings_object(held, path, deps).object;
}

Result<AppSettings> load_settings(const fs::path& path, const StoreDeps& deps) {
  Json object;
  {
    auto held = lock_settings_file();
    auto read = detail::read_settings_object(held, path, deps);
    object = std::move(read.object);
    if (!read.untouchable) {
      // A key found in clear (an older or hand-edited file) goes to the
      // keychain and leaves the file.
      auto moved = detail::move_clear_provider_keys(object, {}, deps);
      if (moved.first_error) detail::note_provider_key_left(*moved.first_error);
      bool lower_third = false;
      if (object.is_object()) {
        auto mode = object.find("output_mode");
        if (mode != object.end() && mode->is_string() && mode->get_ref<const std::string&>() == "lower-third") {
          *mode = "windowed";
          object["ndi_lower_third"] = true;
          lower_third = true;
        }
      }
      if (lower_third || moved.changed) {
        auto saved = save_settings(held, path, object, deps);
        // Only the output-mode rewrite is a failure of the load; keys that
        // could not leave the file are still in the keychain and try again.
        if (!saved && lower_third) return fail(saved.error());
      }
    }
  }
  auto settings = records::from_json<AppSettings>(object);
  if (!settings) {
    std::string where = failing_settings_path(object);
    log_error(fmt::format("settings.json does not read at `{}`: {}", where.empty() ? "(root)" : where,
                          settings.error()));
    return fail(AppError::msg(std::move(settings.error())));
  }
  return std::move(*settings);
}

Result<void> save_settings(const SettingsFileGuard&, const fs::path& path, const Json& object, const StoreDeps& deps) {
  const std::string bytes = records::write_json_pretty(object);
  // A file the store would not read back is never written: the next load
  // would answer the defaults and every later update would be refused.
  if (bytes.size() > SETTINGS_FILE_LIMIT_BYTES)
    return fail(AppError::invalid_input(fmt::format(
        "the settings would take {} bytes, more than the {} bytes settings.json may hold; nothing was changed",
        bytes.size(), SETTINGS_FILE_LIMIT_BYTES)));
  auto written = write_file_atomically(path, bytes, deps);
  if (!written) {
    log_error("settings.json write failed: " + fmt_app_error(written.error()));
    return fail(written.error());
  }
  return {};
}

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes, const StoreDeps& deps) {
  fs::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec.message()));
  }
  fs::path tmp = target;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(AppError::io(errno_text(errno)));
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(AppError::io(errno_text(errno)));
  if (::close(fd) != 0 && written) written = fail(AppError::io(errno_text(errno)));
  if (!written) return written;

  FileOps& ops = files_of(deps);
  std::error_code last;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    last = ops.rename(tmp, target);
    if (!last) {
      sync_folder(folder);
      return {};
    }
    if (attempt < 3) ops.sleep_ms(25 * attempt);
  }
  std::error_code ignored;
  fs::remove(tmp, ignored);
  return fail(AppError::io(last.message()));
}

std::optional<std::string> settings_church_logo_path(const fs::path& path, const StoreDeps& deps) {
  Json object;
  {
    auto held = lock_settings_file();
    object = read_settings_json(held, path, deps);
  }
  if (!object.is_object()) return std::nullopt;
  auto profile = object.find("church_profile");
  if (profile == object.end() || !profile->is_object()) return std::nullopt;
  auto logo = profile->find("church_logo");
  if (logo == profile->end() || !logo->is_string()) return std::nullopt;
  std::string_view trimmed = trim_unicode_space(logo->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace vantora::settings
