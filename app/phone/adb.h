#pragma once
// Android phones on the cable, through the adb program of the platform
// tools: the attached phones, a forward from a free loopback port to the
// camera app's port on one phone, a forward of a fixed port to the only
// attached phone, and the stop of the adb server we started ourselves.
//
// adb runs as a short-lived child: found among absolute candidates, its
// environment without secrets, 3 s at most, killed when abandoned.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/mutex.h"
#include "app/base/runtime.h"

namespace vantora::phone {

inline constexpr int64_t ADB_RUN_LIMIT_MS = 3000;

struct AdbDevice {
  std::string serial;
  std::string model;
  bool unauthorized = false;
  bool operator==(const AdbDevice&) const = default;
};

struct AdbOutput {
  enum class Kind { Succeeded, Failed, Io };
  Kind kind = Kind::Io;
  std::string bytes;       // standard output (Succeeded) or error (Failed)
  int error_code = 0;      // Io: errno
  std::string error_text;  // Io: the system's text
};

struct AdbError {
  enum class Kind { NotFound, Other };
  Kind kind = Kind::Other;
  std::string text;
  // "adb was not found on this computer" or "adb: <text>"
  std::string message() const;
};

template <class T>
using AdbResult = std::expected<T, AdbError>;

// "adb:<serial>" in any letter case, trimmed; nothing for other addresses.
std::optional<std::string> adb_serial_of_address(std::string_view address);

// The resource folder that may hold an adb of ours; set once at start-up.
void set_adb_resource_folder(std::filesystem::path folder);
std::optional<std::filesystem::path> resource_adb_path();
// Existing absolute candidates in order: $ANDROID_HOME, $ANDROID_SDK_ROOT,
// $HOME/Android/Sdk (each /platform-tools/adb), the resource folder's adb.
std::vector<std::filesystem::path> adb_path();

// The program's environment without variables whose upper-cased name holds
// KEY, SECRET, PASSWORD, TOKEN, SIGNING or CREDENTIAL (ADB_* always pass).
std::vector<std::string> adb_environment(char** environment);

base::Task<AdbOutput> run_adb_at(base::Runtime& rt, std::filesystem::path adb, std::vector<std::string> args);
struct AdbRun {
  std::filesystem::path adb;
  AdbOutput output;
};
base::Task<AdbResult<AdbRun>> run_adb(base::Runtime& rt, std::vector<std::string> args);
void note_adb_used(const std::filesystem::path& adb);

// The last listing, shared by the USB listing's calls.
struct AdbListingCache {
  base::Mutex<std::optional<std::pair<int64_t, AdbResult<std::vector<AdbDevice>>>>> slot{"adb listing"};
  std::atomic<bool> busy{false};
};
base::Task<AdbResult<std::vector<AdbDevice>>> adb_list_devices(base::Runtime& rt, AdbListingCache& cache);

// A live forward; dropping it removes it (in a task when dropped on a worker
// of the runtime, else at once, within the run limit).
class AdbForward {
 public:
  AdbForward() = default;
  AdbForward(base::Runtime* rt, std::filesystem::path adb, std::string serial, uint16_t port)
      : rt_(rt), adb_(std::move(adb)), serial_(std::move(serial)), port_(port) {}
  AdbForward(AdbForward&& o) noexcept { *this = std::move(o); }
  AdbForward& operator=(AdbForward&& o) noexcept;
  AdbForward(const AdbForward&) = delete;
  ~AdbForward() { remove(); }
  uint16_t port() const { return port_; }
  const std::string& serial() const { return serial_; }
  const std::filesystem::path& adb() const { return adb_; }

 private:
  void remove();
  base::Runtime* rt_ = nullptr;
  std::filesystem::path adb_;
  std::string serial_;
  uint16_t port_ = 0;
};

base::Task<AdbResult<AdbForward>> adb_forward_any(base::Runtime& rt, std::string serial);
struct FixedForward {
  bool ok = false;
  std::string detail;
};
// The system error (errno and text) when adb could not be started.
struct StartError {
  int code = 0;
  std::string text;
};
base::Task<std::expected<FixedForward, StartError>> adb_forward_fixed(base::Runtime& rt, std::filesystem::path adb,
                                                                      uint16_t port);
base::Task<void> adb_forward_remove(base::Runtime& rt, std::filesystem::path adb, std::string serial, uint16_t port);

// Stops the adb server when the resource folder's adb ran in this run (once;
// blocks up to about 2 s).
void adb_kill_server();

std::string adb_error_detail(std::string_view output, std::string_view serial);
std::vector<AdbDevice> parse_adb_devices(std::string_view text);
std::optional<uint16_t> parse_forward_port(std::string_view text);

}  // namespace vantora::phone
