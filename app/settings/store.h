#pragma once
// The settings.json store. Every reader calls load_settings, which reads the
// file anew and lays it over the defaults; one process-wide lock serialises
// every read and write of the file; writes go through settings.json.tmp and a
// rename, so no reader ever sees half a file.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "app/base/clock.h"
#include "app/base/mutex.h"
#include "app/records/json.h"
#include "app/settings/records.h"
#include "app/shell/error.h"
#include "platform/keychain.h"

namespace vantora::settings {

using records::Json;

inline constexpr const char* SETTINGS_FILE_NAME = "settings.json";
// A settings.json larger than this is not read (it is left in place).
inline constexpr size_t SETTINGS_FILE_LIMIT_BYTES = 16 * 1024 * 1024;
inline constexpr const char* KEYCHAIN_SERVICE = "Vantora";

// The file operations whose failures the store retries or reports; tests
// put their own in place to make renames fail.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual void sleep_ms(int ms);
};

// What the store works with besides the file. Left empty, each is the
// process's own: the real file operations, the system clock, the process
// keychain.
struct StoreDeps {
  FileOps* files = nullptr;
  const base::Clock* clock = nullptr;
  std::shared_ptr<platform::Keychain> keychain;
};

// The settings-file lock. Not reentrant. A holder that panicked leaves it
// poisoned, and later takers go on all the same.
using SettingsFileGuard = base::Mutex<std::monostate>::Guard;
SettingsFileGuard lock_settings_file();

// <data folder>/settings.json.
std::filesystem::path settings_path_in(const std::filesystem::path& data_dir);

// Deep merge: objects merge key by key, anything else replaces (an array
// whole, null as null). Never removes a key.
void merge_json(Json& target, const Json& update);

// The settings object: the default record as a JSON object with the file
// merged over it, the old camera key moved. A missing, unreadable or
// unparsable file gives the defaults (an unparsable one is set aside as
// settings.json.corrupt-<ms>). Never fails.
Json read_settings_json(const SettingsFileGuard& held, const std::filesystem::path& path, const StoreDeps& deps = {});

// Reads the settings anew. Fails only when the file parses but does not read
// as AppSettings (the reader's text, plain-message kind), or when the write
// of a migration fails.
Result<AppSettings> load_settings(const std::filesystem::path& path, const StoreDeps& deps = {});

// The settings object as pretty JSON through write_file_atomically; logs
// "settings.json write failed: <error>" when it fails. Text larger than
// SETTINGS_FILE_LIMIT_BYTES is refused before anything is written.
Result<void> save_settings(const SettingsFileGuard& held, const std::filesystem::path& path, const Json& object,
                           const StoreDeps& deps = {});

// Writes <target>.tmp (for settings.json: settings.json.tmp), flushes it to
// disk and renames it onto the target, with up to three renames 25 ms and
// 50 ms apart. The target is never left half-written.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                   const StoreDeps& deps = {});

// The church logo of the settings object, trimmed of white space, or nothing
// when it is missing, not a string or blank. Cannot fail.
std::optional<std::string> settings_church_logo_path(const std::filesystem::path& path, const StoreDeps& deps = {});

// ---- used by the update path ----

namespace detail {
// The settings object as read_settings_json builds it, and why the file, if
// it exists, could not be taken as it is (unreadable, or unparsable and not
// set aside): an update must then not write over it.
struct SettingsRead {
  Json object;
  std::optional<AppError> untouchable;
};
SettingsRead read_settings_object(const SettingsFileGuard& held, const std::filesystem::path& path,
                                  const StoreDeps& deps);
// Moves provider keys found in clear under "api_keys" into the keychain and
// out of the object, except those named in `skip` (which are only removed).
// Answers whether the object changed, or the first keychain error.
struct KeyMove {
  bool changed = false;
  std::optional<AppError> first_error;  // the keys that failed stay in the object
};
KeyMove move_clear_provider_keys(Json& object, const std::vector<std::string>& skip, const StoreDeps& deps);
// "provider key left in settings.json: <why>", once per run.
void note_provider_key_left(const AppError& why);
void reset_provider_key_notice_for_tests();
}  // namespace detail

}  // namespace vantora::settings
