#include "app/phone/adb.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/base/ascii.h"
#include "app/phone/child_process.h"
#include "app/phone/usbmux.h"
#include "app/shell/text.h"

extern char** environ;

namespace vantora::phone {

namespace fs = std::filesystem;

namespace {

base::Mutex<std::optional<fs::path>>& resource_folder_value() {
  static base::Mutex<std::optional<fs::path>> value{"adb resource folder"};
  return value;
}

std::atomic<bool>& kill_server_mark() {
  static std::atomic<bool> mark{false};
  return mark;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// An absolute candidate under the folder a variable names; nothing for an
// unset, empty or relative value (a relative one would pick up whatever sits
// in the current folder).
std::optional<fs::path> candidate_under(const char* variable, const char* below) {
  const char* value = std::getenv(variable);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  fs::path base(value);
  if (value[0] == '\0' || !base.is_absolute()) return std::nullopt;
  return base / below / "adb";
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<AdbDevice> parse_adb_device_line(std::string_view line) {
  std::vector<std::string_view> items = ascii_words(line);
  if (items.size() < 2) return std::nullopt;
  std::string_view serial = items[0];
  std::string_view state = items[1];
  if (state != "device" && state != "unauthorized") return std::nullopt;
  if (serial.starts_with("*") || serial.starts_with("emulator-") || serial.find("._adb-tls-") != std::string_view::npos)
    return std::nullopt;
  // host:port is a phone reached over the network.
  size_t colon = serial.rfind(':');
  if (colon != std::string_view::npos && colon != 0 && all_ascii_digits(serial.substr(colon + 1))) return std::nullopt;
  AdbDevice d;
  d.serial = std::string(serial);
  d.unauthorized = state == "unauthorized";
  for (size_t i = 2; i < items.size(); ++i) {
    if (items[i].starts_with("model:")) {
      d.model = std::string(items[i].substr(6));
      break;
    }
  }
  return d;
}

AdbOutput output_of(ChildOutcome&& o) {
  AdbOutput out;
  switch (o.kind) {
    case ChildOutcome::Kind::Exited:
      if (o.exit_code == 0) {
        out.kind = AdbOutput::Kind::Succeeded;
        out.bytes = std::move(o.out);
      } else {
        out.kind = AdbOutput::Kind::Failed;
        out.bytes = std::move(o.err);
      }
      break;
    case ChildOutcome::Kind::TimedOut:
      out.kind = AdbOutput::Kind::Failed;
      out.bytes = "no answer within " + std::to_string(ADB_RUN_LIMIT_MS / 1000) + " s";
      break;
    case ChildOutcome::Kind::StartFailed:
    case ChildOutcome::Kind::WaitFailed:
      out.kind = AdbOutput::Kind::Io;
      out.error_code = o.error_code;
      out.error_text = std::move(o.error_text);
      break;
  }
  return out;
}

ChildSpec adb_spec(const fs::path& adb, std::vector<std::string> args) {
  ChildSpec spec;
  spec.program = adb.string();
  spec.args = std::move(args);
  spec.env = adb_environment(environ);
  spec.limit_ms = ADB_RUN_LIMIT_MS;
  return spec;
}

// The plain name, found on the search path; a path that does not exist when
// it is nowhere, so the start fails as not found.
fs::path plain_adb() {
  std::string found = find_on_path("adb");
  return found.empty() ? fs::path("/nonexistent/adb") : fs::path(found);
}

bool on_worker_of(base::Runtime& rt) {
  auto cell = rt.new_task_cell<int>();
  cell->finish(0);
  return base::detail::on_worker_of(cell->core);
}

}  // namespace

std::string AdbError::message() const {
  if (kind == Kind::NotFound) return "adb was not found on this computer";
  return "adb: " + text;
}

std::optional<std::string> adb_serial_of_address(std::string_view address) { return serial_after_prefix(address, "adb:"); }

void set_adb_resource_folder(fs::path folder) {
  if (auto g = resource_folder_value().lock()) {
    if (folder.empty()) **g = std::nullopt;
    else **g = std::move(folder);
  }
}

std::optional<fs::path> resource_adb_path() {
  std::optional<fs::path> folder;
  if (auto g = resource_folder_value().lock()) folder = **g;
  if (!folder) return std::nullopt;
  fs::path adb = *folder / "adb";
  if (!is_file(adb)) return std::nullopt;
  return adb;
}

std::vector<fs::path> adb_path() {
  std::vector<fs::path> found;
  for (auto c : {candidate_under("ANDROID_HOME", "platform-tools"), candidate_under("ANDROID_SDK_ROOT", "platform-tools"),
                 candidate_under("HOME", "Android/Sdk/platform-tools"), resource_adb_path()}) {
    if (c && is_file(*c)) found.push_back(*c);
  }
  return found;
}

std::vector<std::string> adb_environment(char** environment) {
  static constexpr std::string_view SECRET_WORDS[] = {"KEY", "SECRET", "PASSWORD", "TOKEN", "SIGNING", "CREDENTIAL"};
  std::vector<std::string> kept;
  for (char** e = environment; e && *e; ++e) {
    std::string_view entry = *e;
    std::string_view name = entry.substr(0, entry.find('='));
    if (is_valid_utf8(name)) {
      std::string upper(name);
      for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      if (!upper.starts_with("ADB_")) {
        bool secret = std::any_of(std::begin(SECRET_WORDS), std::end(SECRET_WORDS),
                                  [&](std::string_view w) { return upper.find(w) != std::string::npos; });
        if (secret) continue;
      }
    }
    kept.emplace_back(entry);
  }
  return kept;
}

base::Task<AdbOutput> run_adb_at(base::Runtime& rt, fs::path adb, std::vector<std::string> args) {
  auto h = run_child(rt, adb_spec(adb, std::move(args)));
  co_return output_of(co_await std::move(h));
}

base::Task<AdbResult<AdbRun>> run_adb(base::Runtime& rt, std::vector<std::string> args) {
  std::vector<fs::path> candidates = adb_path();
  candidates.push_back(plain_adb());
  std::optional<std::string> first_error;
  for (const fs::path& adb : candidates) {
    auto h = run_adb_at(rt, adb, args);
    AdbOutput out = co_await std::move(h);
    if (out.kind == AdbOutput::Kind::Io) {
      if (out.error_code != ENOENT && !first_error) first_error = out.error_text;
      continue;
    }
    note_adb_used(adb);
    co_return AdbRun{adb, std::move(out)};
  }
  if (first_error) co_return std::unexpected(AdbError{AdbError::Kind::Other, *first_error});
  co_return std::unexpected(AdbError{AdbError::Kind::NotFound, {}});
}

void note_adb_used(const fs::path& adb) {
  auto ours = resource_adb_path();
  if (ours && *ours == adb) kill_server_mark().store(true, std::memory_order_release);
}

base::Task<AdbResult<std::vector<AdbDevice>>> adb_list_devices(base::Runtime& rt, AdbListingCache& cache) {
  // The busy mark is cleared however the listing ends.
  struct ClearBusy {
    std::atomic<bool>& busy;
    ~ClearBusy() { busy.store(false); }
  } clear{cache.busy};
  auto h = run_adb(rt, {"devices", "-l"});
  auto run = co_await std::move(h);
  AdbResult<std::vector<AdbDevice>> answer;
  if (!run) {
    answer = std::unexpected(run.error());
  } else if (run->output.kind == AdbOutput::Kind::Failed) {
    answer = std::unexpected(AdbError{AdbError::Kind::Other, adb_error_detail(run->output.bytes, "")});
  } else {
    answer = parse_adb_devices(run->output.bytes);
  }
  if (auto g = cache.slot.lock()) **g = std::make_pair(rt.clock().monotonic_ms(), answer);
  co_return answer;
}

AdbForward& AdbForward::operator=(AdbForward&& o) noexcept {
  if (this != &o) {
    remove();
    rt_ = std::exchange(o.rt_, nullptr);
    adb_ = std::move(o.adb_);
    serial_ = std::move(o.serial_);
    port_ = std::exchange(o.port_, 0);
    o.adb_.clear();
  }
  return *this;
}

void AdbForward::remove() {
  if (rt_ == nullptr || port_ == 0) return;
  base::Runtime& rt = *rt_;
  rt_ = nullptr;
  const uint16_t port = std::exchange(port_, 0);
  if (on_worker_of(rt)) {
    (void)rt.spawn(adb_forward_remove(rt, std::move(adb_), std::move(serial_), port));
    return;
  }
  // Off the runtime (the program's end, when the runtime may be stopping)
  // the removal runs here and is waited for, or the forward would outlive
  // the program.
  base::Runtime own(base::RuntimeOptions{"adb-remove", 1, 2, nullptr, std::chrono::milliseconds(500)});
  auto h = own.spawn(adb_forward_remove(own, std::move(adb_), std::move(serial_), port));
  (void)h.join_for(std::chrono::milliseconds(ADB_RUN_LIMIT_MS + 500));
}

base::Task<AdbResult<AdbForward>> adb_forward_any(base::Runtime& rt, std::string serial) {
  auto h = run_adb(rt, {"-s", serial, "forward", "tcp:0", "tcp:" + std::to_string(PHONE_CAMERA_PORT)});
  auto run = co_await std::move(h);
  if (!run) co_return std::unexpected(run.error());
  if (run->output.kind == AdbOutput::Kind::Failed)
    co_return std::unexpected(AdbError{AdbError::Kind::Other, adb_error_detail(run->output.bytes, serial)});
  auto port = parse_forward_port(utf8_lossy(run->output.bytes));
  if (!port) co_return std::unexpected(AdbError{AdbError::Kind::Other, "the forward named no port"});
  co_return AdbForward(&rt, run->adb, serial, *port);
}

base::Task<std::expected<FixedForward, StartError>> adb_forward_fixed(base::Runtime& rt, fs::path adb, uint16_t port) {
  ChildSpec spec = adb_spec(adb, {"forward", "tcp:" + std::to_string(port), "tcp:" + std::to_string(PHONE_CAMERA_PORT)});
  spec.capture_stdout = false;
  auto h = run_child(rt, std::move(spec));
  ChildOutcome o = co_await std::move(h);
  switch (o.kind) {
    case ChildOutcome::Kind::StartFailed:
    case ChildOutcome::Kind::WaitFailed: co_return std::unexpected(StartError{o.error_code, o.error_text});
    case ChildOutcome::Kind::TimedOut: co_return FixedForward{false, "timed out after 3s"};
    case ChildOutcome::Kind::Exited: break;
  }
  co_return FixedForward{o.exit_code == 0, std::string(trim_unicode(utf8_lossy(o.err)))};
}

base::Task<void> adb_forward_remove(base::Runtime& rt, fs::path adb, std::string serial, uint16_t port) {
  auto h = run_adb_at(rt, std::move(adb), {"-s", std::move(serial), "forward", "--remove", "tcp:" + std::to_string(port)});
  (void)co_await std::move(h);
}

void adb_kill_server() {
  if (!kill_server_mark().exchange(false, std::memory_order_acq_rel)) return;
  auto adb = resource_adb_path();
  if (!adb) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = adb->string();
  std::string arg = "kill-server";
  char* argv[] = {program.data(), arg.data(), nullptr};
  // The same environment rule as every run: secrets stay with us.
  std::vector<std::string> env = adb_environment(environ);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) return;
    if (w < 0 && errno != EINTR) return;
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(2)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  // Reaped without waiting further: a killed child goes at once.
  int status = 0;
  (void)::waitpid(pid, &status, WNOHANG);
}

std::string adb_error_detail(std::string_view output, std::string_view serial) {
  std::string text(trim_unicode(utf8_lossy(output)));
  if (text.empty()) text = "no detail from adb";
  if (serial.empty()) return text;
  // The serial's last four characters are enough to tell phones apart.
  std::string shown = "\u2026";
  size_t chars = utf8_length(serial);
  size_t skip = chars > 4 ? chars - 4 : 0;
  size_t i = 0;
  for (size_t n = 0; n < skip; ++n) utf8_next(serial, i);
  shown += std::string(serial.substr(i));
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(serial, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += shown;
    pos = hit + serial.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::vector<AdbDevice> parse_adb_devices(std::string_view text) {
  std::string decoded = utf8_lossy(text);
  std::vector<AdbDevice> devices;
  for (std::string_view line : text_lines(decoded))
    if (auto d = parse_adb_device_line(line)) devices.push_back(std::move(*d));
  std::stable_sort(devices.begin(), devices.end(), [](const AdbDevice& a, const AdbDevice& b) { return a.serial < b.serial; });
  devices.erase(std::unique(devices.begin(), devices.end(),
                            [](const AdbDevice& a, const AdbDevice& b) { return a.serial == b.serial; }),
                devices.end());
  return devices;
}

std::optional<uint16_t> parse_forward_port(std::string_view text) {
  for (std::string_view raw : text_lines(text)) {
    std::string_view line = trim_unicode(raw);
    if (line.empty()) continue;
    if (line.starts_with("+")) line.remove_prefix(1);
    if (!all_ascii_digits(line) || line.size() > 5) return std::nullopt;
    unsigned value = static_cast<unsigned>(std::stoul(std::string(line)));
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
  }
  return std::nullopt;
}

}  // namespace vantora::phone
