#include "app/transcription/local/crash_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/transcription/local/model_files.h"

namespace vantora::transcription_local {

namespace fs = std::filesystem;

std::atomic<uint64_t> ENGINE_USERS{0};
std::atomic<uint64_t> MODEL_LOADS{0};
std::atomic<bool> APP_QUITTING{false};

namespace {

constexpr size_t CLOSED = std::numeric_limits<size_t>::max();

struct Registry {
  std::mutex lock;
  bool closing = false;
  std::vector<std::pair<fs::path, size_t>> folders;  // never shrinks

  size_t* count(const fs::path& folder) {
    for (auto& [p, n] : folders) {
      if (p == folder) return &n;  // component by component
    }
    return nullptr;
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

std::mutex abort_lock;
std::vector<AbortToken>& abort_flags() {
  static std::vector<AbortToken> flags;
  return flags;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string t = s.str();
  if (!valid_utf8(t)) return std::nullopt;
  return t;
}

std::optional<CrashNote> read_note(const fs::path& p) {
  auto t = read_text(p);
  if (!t) return std::nullopt;
  return parse_crash_note(*t);
}

// Written through to the disk before it returns: the note must outlive a
// crash that follows at once.
bool write_note_file(const fs::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

void write_note_logged(const fs::path& folder, const CrashNote& note, const LogSink& log) {
  if (!write_note_file(folder / LOADING_NOTE, crash_note_text(note))) {
    log("warn", "On-device model: the note that guards against a crash could not be written");
  }
}

void remove_loading_note(const fs::path& folder, const std::function<void()>& pause) {
  fs::path p = folder / LOADING_NOTE;
  std::error_code ec;
  if (fs::remove(p, ec) || !fs::exists(p, ec)) return;
  pause();
  fs::remove(p, ec);
}

void pause_50ms() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

}  // namespace

std::string crash_note_text(const CrashNote& n) {
  return n.stage + "\nmodel=" + n.model + "\ndevices=" + n.devices + "\n";
}

CrashNote parse_crash_note(const std::string& text) {
  CrashNote n;
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty() && line.back() == '\r' && nl != std::string::npos) line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  n.stage = lines.empty() ? "" : trim(lines[0]);
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].rfind("model=", 0) == 0) n.model = trim(lines[i].substr(6));
    if (lines[i].rfind("devices=", 0) == 0) n.devices = trim(lines[i].substr(8));
  }
  return n;
}

fs::path crash_note_path(const fs::path& folder, const std::string& model) {
  if (model.empty()) return folder / ".crashed";
  std::string safe;
  for (size_t i = 0; i < model.size();) {
    unsigned char c = static_cast<unsigned char>(model[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    bool keep = len == 1 && (std::isalnum(c) || c == '-' || c == '.');
    safe += keep ? static_cast<char>(c) : '_';
    i += std::min(len, model.size() - i);
  }
  return folder / (".crashed-" + safe);
}

std::string stage_phrase(const std::string& stage) {
  if (stage == "backends") return "while it was getting the engine ready (processor and graphics card)";
  if (stage == "model") return "while it was loading the speech model";
  if (stage == "listen") return "as it started to listen";
  return "while it was starting";
}

CrashGuard::CrashGuard(fs::path folder, const fs::path& model_path, LogSink log)
    : folder_(std::move(folder)), log_(std::move(log)) {
  note_.stage = "backends";
  note_.model = model_path.filename().string();
  auto& r = registry();
  std::lock_guard g(r.lock);
  if (r.closing) return;
  size_t* n = r.count(folder_);
  if (n && *n == CLOSED) return;
  if (!n) {
    r.folders.emplace_back(folder_, 0);
    n = &r.folders.back().second;
  }
  ++*n;
  registered_ = true;
  write_note_logged(folder_, note_, log_);
}

CrashGuard::~CrashGuard() {
  if (!registered_) return;
  auto& r = registry();
  std::lock_guard g(r.lock);
  size_t* n = r.count(folder_);
  if (!n || *n == 0 || *n == CLOSED) return;
  if (--*n == 0) remove_loading_note(folder_, pause_50ms);
}

void CrashGuard::set_stage(std::string stage) {
  note_.stage = std::move(stage);
  auto& r = registry();
  std::lock_guard g(r.lock);
  size_t* n = r.count(folder_);
  if (n && *n >= 1 && *n != CLOSED) write_note_logged(folder_, note_, log_);
}

void CrashGuard::set_devices(std::string devices) {
  note_.devices = std::move(devices);
  auto& r = registry();
  std::lock_guard g(r.lock);
  size_t* n = r.count(folder_);
  if (n && *n >= 1 && *n != CLOSED) write_note_logged(folder_, note_, log_);
}

std::unique_ptr<CrashGuard> open_crash_guard(state::AppState& app, const fs::path& model_path) {
  auto folder = models_folder(app);
  if (!folder) return nullptr;
  // On a fresh install only the shipped model is in use and nothing has
  // made the folder yet: without it the note could not be written, and a
  // crash would go unnoticed.
  std::error_code ec;
  fs::create_directories(*folder, ec);
  return std::make_unique<CrashGuard>(*folder, model_path);
}

void set_crash_stage(CrashGuard& guard, std::string stage) { guard.set_stage(std::move(stage)); }
void set_crash_devices(CrashGuard& guard, std::string devices) { guard.set_devices(std::move(devices)); }

std::optional<CrashNote> convert_leftover_note(const fs::path& folder, const LogSink&) {
  auto note = read_note(folder / LOADING_NOTE);
  if (!note) return std::nullopt;
  if (write_note_file(crash_note_path(folder, note->model), crash_note_text(*note))) {
    std::error_code ec;
    fs::remove(folder / LOADING_NOTE, ec);
  }
  return note;
}

void move_crash_notes(const fs::path& folder, const std::string& old_name, const std::string& new_name) {
  std::error_code ec;
  fs::path old_note = crash_note_path(folder, old_name);
  if (fs::is_regular_file(old_note, ec)) fs::rename(old_note, crash_note_path(folder, new_name), ec);
  if (auto loading = read_note(folder / LOADING_NOTE); loading && loading->model == old_name) {
    loading->model = new_name;
    write_note_file(folder / LOADING_NOTE, crash_note_text(*loading));
  }
}

std::optional<CrashNote> read_crash_note(const fs::path& folder, const std::string& model) {
  if (auto n = read_note(crash_note_path(folder, model))) return n;
  if (auto n = read_note(folder / ".crashed")) return n;
  auto& r = registry();
  std::lock_guard g(r.lock);
  size_t* count = r.count(folder);
  if (count && *count != 0) return std::nullopt;  // a live guard's note, or closed
  auto loading = read_note(folder / LOADING_NOTE);
  if (loading && (loading->model.empty() || loading->model == model)) return loading;
  return std::nullopt;
}

std::optional<std::string> crash_note_stage_in(const fs::path& folder, const std::string& model) {
  auto n = read_crash_note(folder, model);
  if (!n) return std::nullopt;
  return stage_phrase(trim(n->stage));
}

std::optional<std::string> crash_note_stage(state::AppState& app, const std::string& model) {
  auto folder = models_folder(app);
  if (!folder) return std::nullopt;
  return crash_note_stage_in(*folder, model);
}

void clear_crash_notes(const fs::path& folder, const std::string& model) {
  std::error_code ec;
  fs::remove(crash_note_path(folder, model), ec);
  fs::remove(folder / ".crashed", ec);
  auto& r = registry();
  std::lock_guard g(r.lock);
  size_t* count = r.count(folder);
  if (count && *count != 0) return;
  fs::remove(folder / LOADING_NOTE, ec);
}

AbortToken make_abort_token() { return std::make_shared<std::atomic<bool>>(false); }

void register_abort_token(const AbortToken& token) {
  std::lock_guard g(abort_lock);
  auto& flags = abort_flags();
  std::erase_if(flags, [](const AbortToken& t) { return t->load(); });
  flags.push_back(token);
}

ExitClock real_exit_clock() {
  auto start = std::chrono::steady_clock::now();
  return {[start] { return std::chrono::steady_clock::now() - start; },
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

bool note_model_in_use_at_exit(const ExitClock& clock, const LogSink& log) {
  {
    auto& r = registry();
    std::lock_guard g(r.lock);
    r.closing = true;
    for (auto& [folder, count] : r.folders) {
      remove_loading_note(folder, [&] { clock.sleep(std::chrono::milliseconds(50)); });
      count = CLOSED;
    }
  }
  {
    std::lock_guard g(abort_lock);
    for (auto& t : abort_flags()) t->store(true);
  }
  APP_QUITTING.store(true);
  auto start = clock.elapsed();
  if (ENGINE_USERS.load() == 0) return true;
  using namespace std::chrono;
  nanoseconds deadline = seconds(5);
  bool loads_before = false;
  for (;;) {
    nanoseconds t = clock.elapsed() - start;
    bool loading = MODEL_LOADS.load() != 0;
    if (loading) {
      if (t >= seconds(20)) break;
    } else {
      if (loads_before) deadline = t + seconds(5);
      if (t >= deadline) break;
    }
    loads_before = loading;
    clock.sleep(milliseconds(10));
    if (ENGINE_USERS.load() == 0) return true;
  }
  log("warn", "The on-device model was still in use when the app quit");
  return false;
}

void reset_crash_guard_state_for_tests() {
  auto& r = registry();
  std::lock_guard g(r.lock);
  r.closing = false;
  r.folders.clear();
  APP_QUITTING = false;
  ENGINE_USERS = 0;
  MODEL_LOADS = 0;
  std::lock_guard a(abort_lock);
  abort_flags().clear();
}

}  // namespace vantora::transcription_local
