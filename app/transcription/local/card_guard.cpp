#include "app/transcription/local/card_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/shell/text.h"
#include "app/transcription/local/engine_api.h"
#include "app/transcription/local/model_files.h"

extern char** environ;

namespace vantora::transcription_local {

namespace fs = std::filesystem;

namespace {

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::optional<fs::path> own_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::string> read_gpu_off_reason(const fs::path& folder) {
  auto t = read_file(folder / GPU_OFF_MARKER);
  if (!t) return std::nullopt;
  std::string r = trim(*t);
  if (r.empty()) return std::nullopt;
  return r;
}

bool gpu_off_present(const fs::path& folder) {
  struct stat st {};
  return ::lstat((folder / GPU_OFF_MARKER).c_str(), &st) == 0;
}

uint32_t read_gpu_strikes(const fs::path& folder) {
  auto t = read_file(folder / GPU_STRIKES_MARKER);
  if (!t) return 0;
  std::string s = trim(*t);
  if (!s.empty() && s.front() == '+') s.erase(0, 1);
  if (s.empty() || s.size() > 10) return 0;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v > UINT32_MAX ? 0 : static_cast<uint32_t>(v);
}

void write_gpu_strikes(const fs::path& folder, uint32_t count) {
  std::error_code ec;
  if (count == 0) {
    fs::remove(folder / GPU_STRIKES_MARKER, ec);
    return;
  }
  fs::create_directories(folder, ec);
  write_file(folder / GPU_STRIKES_MARKER, std::to_string(count));
}

void write_gpu_off_marker(const fs::path& folder, const std::string& reason) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  write_file(folder / GPU_OFF_MARKER, reason);
}

void clear_gpu_markers(const fs::path& folder) {
  std::error_code ec;
  fs::remove(folder / GPU_OFF_MARKER, ec);
  fs::remove(folder / GPU_STRIKES_MARKER, ec);
}

namespace {

// The one message from the reader to the waiting thread.
struct Mailbox {
  std::mutex lock;
  std::condition_variable cv;
  bool sent = false;
  std::optional<std::string> answer;  // none: the output ended without one
};

void read_probe_output(int fd, std::shared_ptr<Mailbox> box) {
  std::string pending;
  std::optional<std::string> answer;
  char buf[8192];
  auto take_line = [&](std::string line) {
    std::string text = utf8_lossy(line);
    auto end = text.find_last_not_of(" \t\r\n\f\v");
    text = end == std::string::npos ? "" : text.substr(0, end + 1);
    if (!answer && text.rfind(CARD_ANSWER_MARK, 0) == 0) answer = trim(text.substr(std::string(CARD_ANSWER_MARK).size()));
  };
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while (!answer && (nl = pending.find('\n')) != std::string::npos) {
      take_line(pending.substr(0, nl + 1));
      pending.erase(0, nl + 1);
    }
    if (answer) break;
  }
  if (!answer && !pending.empty()) take_line(pending);
  ::close(fd);
  std::lock_guard g(box->lock);
  box->sent = true;
  box->answer = answer;
  box->cv.notify_all();
}

}  // namespace

ProbeResult spawn_card_probe(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                             std::chrono::milliseconds limit) {
  if (argv.empty()) return {ProbeResult::NotStarted, ""};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {ProbeResult::NotStarted, ""};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra_env) replaced = replaced || x.substr(0, x.find('=')) == key;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return {ProbeResult::NotStarted, ""};
  }

  auto box = std::make_shared<Mailbox>();
  std::thread(read_probe_output, fds[0], box).detach();

  ProbeResult result{ProbeResult::Stalled, ""};
  {
    std::unique_lock g(box->lock);
    if (box->cv.wait_for(g, limit, [&] { return box->sent; })) {
      result = box->answer ? ProbeResult{ProbeResult::Answer, *box->answer} : ProbeResult{ProbeResult::Failed, ""};
    }
  }
  // The caller does not wait for the child to go.
  std::thread([pid] {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return result;
}

TrialOutcome card_trial_outcome(const ProbeResult& r, uint32_t old, double seconds) {
  char t[32];
  std::snprintf(t, sizeof t, "%.1f", seconds);
  TrialOutcome o;
  switch (r.kind) {
    case ProbeResult::Answer:
      o.usable = true;
      o.strikes = 0;
      o.message = std::string("the graphics card answered in ") + t + " s: " + (r.answer.empty() ? "nothing found" : r.answer);
      break;
    case ProbeResult::Failed:
      o.usable = false;
      o.strikes = old + 1;
      if (o.strikes >= 2) o.off_reason = "It failed while starting the graphics card";
      o.message = std::string("trying the graphics card failed after ") + t + " s (time " + std::to_string(o.strikes) +
                  " in a row); using the processor";
      break;
    case ProbeResult::Stalled:
      o.usable = false;
      o.strikes = old + 1;
      if (o.strikes >= 2) o.off_reason = "It stalled while starting the graphics card";
      o.message = std::string("the graphics card did not answer in ") + t + " s (time " + std::to_string(o.strikes) +
                  " in a row); using the processor";
      break;
    case ProbeResult::NotStarted:
      o.usable = true;
      o.strikes = old;
      o.message = "the graphics card could not be tried first; going ahead";
      break;
  }
  return o;
}

CardTrialEnv program_card_trial_env() {
  CardTrialEnv env;
  env.program_folder = engine_folder();
  env.executable = own_executable();
  return env;
}

bool try_graphics_card(const std::optional<fs::path>& folder, const CardTrialEnv& env) {
  std::error_code ec;
  if (!env.program_folder || !env.executable || !fs::is_directory(*env.program_folder / "vulkan", ec)) return true;
  env.log("info", "On-device STT: trying the graphics card");
  auto start = std::chrono::steady_clock::now();
  ProbeResult r = spawn_card_probe({env.executable->string(), CARD_TEST_SWITCH}, env.extra_env, env.limit);
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uint32_t old = folder ? read_gpu_strikes(*folder) : 0;
  TrialOutcome o = card_trial_outcome(r, old, t);
  env.log(o.usable ? "info" : "warn", "On-device STT: " + o.message);
  if (folder) {
    write_gpu_strikes(*folder, o.strikes);
    if (o.off_reason) write_gpu_off_marker(*folder, *o.off_reason);
  }
  return o.usable;
}

std::string card_answer_line(const std::vector<ComputeDevice>& devices) {
  std::string line = std::string(CARD_ANSWER_MARK) + " ";
  for (size_t i = 0; i < devices.size(); ++i) line += (i ? ", " : "") + device_label_marked(devices[i]);
  return line;
}

void card_test_mode(const std::vector<std::string>& args) {
  bool present = false;
  for (const auto& a : args) present = present || a == CARD_TEST_SWITCH;
  if (!present) return;
  // A card that hangs must not keep the child alive.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::_Exit(1);
  }).detach();
  const auto& e = engine();
  if (e) (*e)->transcribe_log_set(nullptr, nullptr);
  auto folder = engine_folder();
  if (!folder) std::_Exit(1);
  init_backends(*folder / "vulkan");
  std::string line = card_answer_line(list_devices()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::_Exit(1);
}

namespace {
std::once_flag verdict_once;
std::atomic<int> verdict_state{-1};  // -1 unsettled, 0 no, 1 yes
}  // namespace

bool card_trial_verdict(state::AppState& app, const CardTrialEnv& env) {
  std::call_once(verdict_once, [&] {
    auto folder = models_folder(app);
    bool usable = folder && gpu_off_present(*folder) ? false : try_graphics_card(folder, env);
    verdict_state.store(usable ? 1 : 0);
  });
  return verdict_state.load() == 1;
}

std::optional<bool> card_trial_verdict_if_settled() {
  int v = verdict_state.load();
  if (v < 0) return std::nullopt;
  return v == 1;
}

std::atomic<uint64_t> STALL_MARKS{0};

void card_stall_callback(const fs::path& folder, const StallMark& mark, const std::string& step, const LogSink& log) {
  mark->store(true);
  STALL_MARKS.fetch_add(1);
  if (gpu_off_present(folder)) return;
  write_gpu_off_marker(folder, "It stalled " + step);
  log("warn", "On-device STT: the graphics card is turned off for transcription; restart Vantora to use the processor");
}

void card_ready_after_stall(const std::optional<fs::path>& folder, bool card_in_use, const StallMark& mark,
                            const LogSink& log) {
  if (!card_in_use || !mark->exchange(false)) return;
  uint64_t before = STALL_MARKS.load();
  while (before > 0 && !STALL_MARKS.compare_exchange_weak(before, before - 1)) {
  }
  if (before >= 2) return;
  if (!folder) return;
  auto t = read_file(*folder / GPU_OFF_MARKER);
  std::string reason = t ? trim(*t) : "";
  if (reason.size() >= 10 && reason.rfind("It stalled", 0) == 0) {
    clear_gpu_markers(*folder);
    log("info", "On-device STT: the graphics card got ready after all; it stays on");
  }
}

void local_stt_set_gpu(state::AppState& app, bool on, const LogSink& log) {
  auto folder = models_folder(app);
  if (!folder) return;
  if (on) {
    clear_gpu_markers(*folder);
  } else {
    write_gpu_off_marker(*folder, "");
  }
  log("info", std::string("On-device STT: graphics card turned ") + (on ? "on" : "off") +
                  " for transcription (from the next launch)");
}

LocalSttGpuStatus local_stt_gpu_status(state::AppState& app) {
  LocalSttGpuStatus s;
  auto folder = models_folder(app);
  auto verdict = card_trial_verdict_if_settled();
  if (!folder) {
    // No marker can be read: the card counts as on.
    s.restart_needed = verdict && !*verdict;
    return s;
  }
  s.on = !gpu_off_present(*folder);
  s.off_because = read_gpu_off_reason(*folder);
  s.restart_needed = verdict && *verdict != s.on;
  s.test_failed = read_gpu_strikes(*folder) != 0;
  return s;
}

}  // namespace vantora::transcription_local
