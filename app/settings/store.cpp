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
#include "app/settings/recovery.h"
#include "app/shell/file_notices.h"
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

namespace {

// What a read found wrong with the file and mended.
struct Damage {
  bool not_utf8 = false;
  std::optional<std::string> parse_error;  // the file did not parse; `carried` members were read before the fault
  size_t carried = 0;
  std::vector<std::string> missing;   // top-level keys the cut took
  std::vector<std::string> set_back;  // key paths set back to the default
  bool any() const { return not_utf8 || parse_error || !set_back.empty(); }
};

void tell_operator(const fs::path& path, std::optional<fs::path> kept, std::string text) {
  add_file_notice(FileNotice{path.filename().string(), "Settings file damaged", std::move(text),
                             kept ? std::optional<std::string>(kept->string()) : std::nullopt, 0, ""});
}

// "a, b and c", at most `shown` of them and a count of the rest.
std::string listed(const std::vector<std::string>& items, size_t shown = 6) {
  std::string out;
  const size_t n = std::min(items.size(), shown);
  for (size_t i = 0; i < n; ++i) {
    if (i) out += (i + 1 == n && items.size() <= shown) ? " and " : ", ";
    out += items[i];
  }
  if (items.size() > shown) out += fmt::format(" and {} more", items.size() - shown);
  return out;
}

// The settings after the break: the file lists its keys in byte order, so
// those after the last one read are the ones the cut took.
std::vector<std::string> missing_keys(const Json& read) {
  std::vector<std::string> out;
  if (!read.is_object() || read.empty()) return out;
  const std::string last = std::prev(read.end()).key();
  const Json defaults = default_object();
  for (const auto& [key, value] : defaults.items())
    if (key > last) out.push_back(setting_label(key));
  return out;
}

fs::path corrupt_path(const fs::path& path, const StoreDeps& deps) {
  fs::path aside = path;
  aside.replace_extension(fmt::format("json.corrupt-{}", now_ms(deps)));
  return aside;
}

// A file with nothing readable in it is set aside whole, and the defaults
// answered.
detail::SettingsRead& set_aside_unreadable(const fs::path& path, const std::string& error, const StoreDeps& deps,
                                   detail::SettingsRead& out) {
  const fs::path aside = corrupt_path(path, deps);
  std::error_code ec = files_of(deps).rename(path, aside);
  std::string line = fmt::format("settings.json did not parse ({}); loading defaults", error);
  if (!ec) {
    line += fmt::format(", corrupt file kept as {}", aside.string());
    tell_operator(path, aside, fmt::format("Vantora's settings file was damaged and nothing in it could be read, so "
                                           "every setting is back to its default. The damaged file is kept as {}.",
                                           aside.filename().string()));
  } else {
    out.untouchable = AppError::io(fmt::format("settings.json did not parse and could not be set aside ({})", ec.message()));
    tell_operator(path, {}, "Vantora's settings file was damaged and could not be read, so it runs on the default "
                            "settings for now. The file was left as it is.");
  }
  log_error(std::move(line));
  return out;
}

std::string damage_sentence(const Damage& d, const fs::path& kept) {
  std::vector<std::string> parts;
  if (d.parse_error) {
    std::string s = fmt::format("Vantora's settings file was damaged (it breaks off part-way through). "
                                "The {} {} before the break {} taken back",
                                d.carried, d.carried == 1 ? "setting" : "settings", d.carried == 1 ? "was" : "were");
    if (!d.missing.empty()) s += fmt::format("; those after it ({}) are at their defaults", listed(d.missing, 4));
    parts.push_back(s + ".");
  }
  if (d.not_utf8)
    parts.push_back("Some letters in the settings file were not saved as UTF-8 text; they were read as Western "
                    "(Windows-1252) letters and the file was saved again as UTF-8.");
  const bool whole = std::find(d.set_back.begin(), d.set_back.end(), "") != d.set_back.end();
  if (whole) {
    parts.push_back("The settings file did not hold settings Vantora can read, so every setting is back to its default.");
  } else if (!d.set_back.empty()) {
    std::vector<std::string> labels;
    for (const auto& p : d.set_back) labels.push_back(setting_label(p));
    parts.push_back(fmt::format("The saved {} of {} could not be read, so {} set back to {} default; your other "
                                "settings are kept.",
                                labels.size() == 1 ? "value" : "values", listed(labels),
                                labels.size() == 1 ? "it was" : "they were", labels.size() == 1 ? "its" : "their"));
  }
  parts.push_back(fmt::format("The old file is kept as {} in the same folder.", kept.filename().string()));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// Files already kept this run, by their content: a file that cannot be
// rewritten is met again at every read, and is kept once.
std::vector<std::pair<std::string, fs::path>>& kept_this_run() {
  static std::vector<std::pair<std::string, fs::path>> kept;
  return kept;
}

// Keeps the damaged file beside the new one first, then writes what was
// read, so the old file is gone only once both are safely in place.
void keep_and_repair(const SettingsFileGuard& held, const fs::path& path, const std::string& original,
                     const Damage& damage, const StoreDeps& deps, detail::SettingsRead& out) {
  fs::path aside;
  for (const auto& [bytes, where] : kept_this_run())
    if (bytes == original && fs::exists(where)) aside = where;
  if (aside.empty()) {
    aside = corrupt_path(path, deps);
    if (auto kept = write_file_atomically(aside, original, deps); !kept) {
      log_error(fmt::format("settings.json is damaged and could not be kept aside ({}); it was left as it is",
                            fmt_app_error(kept.error())));
      tell_operator(path, {}, damage_sentence(damage, path) + " It could not be saved mended, so it was left as it is.");
      out.untouchable = AppError::io("settings.json is damaged and could not be kept aside; it was left as it is");
      return;
    }
    if (kept_this_run().size() >= 8) kept_this_run().erase(kept_this_run().begin());
    kept_this_run().emplace_back(original, aside);
  }
  std::string what;
  if (damage.parse_error) what += fmt::format("did not parse ({}), {} keys carried over; ", *damage.parse_error, damage.carried);
  if (damage.not_utf8) what += "held bytes that are not UTF-8, read as Windows-1252; ";
  for (const auto& p : damage.set_back) what += fmt::format("`{}` did not read and was set back; ", p.empty() ? "(root)" : p);
  log_error(fmt::format("settings.json {}corrupt file kept as {}", what, aside.string()));
  tell_operator(path, aside, damage_sentence(damage, aside));
  // Without the rewrite the same mending happens at the next read.
  (void)save_settings(held, path, out.object, deps);
}

}  // namespace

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

SettingsRead read_settings_object(const SettingsFileGuard& held, const fs::path& path, const StoreDeps& deps) {
  SettingsRead out{default_object(), std::nullopt};
  FileRead file = read_whole_file(path);
  if (file.state == FileState::Missing) return out;
  if (file.state == FileState::Unreadable) {
    log_error(fmt::format("settings.json unreadable ({}); loading defaults", file.error));
    tell_operator(path, {}, fmt::format("Vantora could not open its settings file ({}), so it runs on the default "
                                        "settings for now. The file was left as it is.", file.error));
    out.untouchable = AppError::io(fmt::format("settings.json unreadable ({}); it was left as it is", file.error));
    return out;
  }
  Damage damage;
  const std::string& original = file.bytes;
  std::string text = original;
  if (auto mended = mend_utf8(text)) {
    text = std::move(*mended);
    damage.not_utf8 = true;
  }
  auto parsed = records::parse_json(text);
  if (!parsed) {
    auto salvaged = salvage_json_object(text);
    if (!salvaged || salvaged->empty()) return set_aside_unreadable(path, parsed.error().text(), deps, out);
    damage.parse_error = parsed.error().text();
    damage.carried = salvaged->size();
    parsed = std::move(*salvaged);
  }
  if (parsed->is_object()) migrate_camera_key(*parsed);
  merge_json(out.object, *parsed);
  damage.set_back = set_back_unreadable(out.object, default_object());
  if (damage.any()) {
    if (damage.parse_error) damage.missing = missing_keys(*parsed);
    keep_and_repair(held, path, original, damage, deps, out);
  }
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
