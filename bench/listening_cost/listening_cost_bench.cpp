// What listening costs the rest of the program on a computer of two cores
// (run the whole benchmark under `taskset -c <two cores>`): the same
// program listening to spoken passages through the clip microphone with a
// whisper model, and not listening, take turns on the same work.
//  - BM_LookupWhileListening: the operator page's verse lookup
//    (scripture_lookup "John 3:16", answered with the verse's text) in the
//    listening process itself.
//  - BM_StartWhileListening: process start to the operator window answering
//    (as BM_ProcessStartToOperatorWindow: the page's bridge answered pong),
//    the program started beside a listening one.
//  - BM_LiveRealTimeFactor: the listening loop's own figure of the whole
//    session (ms of engine work per second of audio) for each model.
//  - BM_SpeedTestVerdict: the program's own speed test of a chosen model
//    file (local_stt_use_model_file, as after a download) and its verdict.
//  - BM_ServiceSoak: a three-hour service in fast time: listening all along
//    to the passages looped, songs at its start and end, verses shown
//    through the sermon, a recording written the whole time; the program's
//    resident memory and processor share over it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/records/json.h"
#include "bench/common/paired.h"
#include "tests/e2e/framework/child.h"
#include "bench/common/engine_version.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;
using vantora::records::Json;
using Clock = std::chrono::steady_clock;

// VANTORA_BENCH_PAIRS=<n> takes more pairs, for a closer median.
size_t pairs_or(size_t usual) {
  const char* n = std::getenv("VANTORA_BENCH_PAIRS");
  return n && std::atoi(n) > 0 ? static_cast<size_t>(std::atoi(n)) : usual;
}
const size_t LOOKUP_PAIRS = pairs_or(12);
constexpr size_t LOOKUPS_A_TURN = 10;
const size_t START_PAIRS = pairs_or(12);
// Listening is under way (the model loaded, the first utterances decoding)
// before a turn's work begins.
constexpr int64_t LISTEN_LEAD_MS = 4000;
constexpr int64_t LIVE_LISTEN_MS = 90'000;

const char* const VERSE_START = "For God so loved the world";

std::string models_dir() {
  const char* d = std::getenv("VANTORA_BENCH_MODELS");
  return d ? d : "/tmp/hub/converted";
}

fs::path model_path(const std::string& name) { return fs::path(models_dir()) / ("ggml-" + name + ".bin"); }

fs::path clips_dir() {
  const char* d = std::getenv("VANTORA_BENCH_AUDIO");
  return d ? fs::path(d) : fs::path(VANTORA_SOURCE_DIR) / "build-bench" / "bench-audio";
}

// The spoken passages one after the other, in the corpus's order, each
// clip with its own quiet after the speech: the microphone of every
// listening turn, which no turn outlasts. Festival's slt voice (42 passages,
// about four and a half minutes); a voice made at another rate (piper's) is
// left out, as one file has one rate.
std::optional<fs::path> passage_loop(std::string& error) {
  const fs::path out = fs::path(VANTORA_BINARY_DIR) / "bench-scratch" / "listening-passages.wav";
  if (fs::exists(out)) return out;
  std::ifstream manifest(clips_dir() / "manifest.jsonl");
  if (!manifest) {
    error = "no manifest.jsonl in " + clips_dir().string() + ": make the clips with bench/accuracy/make_passages.py";
    return std::nullopt;
  }
  std::vector<int16_t> pcm;
  uint32_t rate = 0;
  std::string line;
  for (const char* voice : {"slt", "piper"}) {
    manifest.clear();
    manifest.seekg(0);
    while (std::getline(manifest, line)) {
      Json j = Json::parse(line, nullptr, false);
      if (!j.is_object() || j.value("voice", "") != voice || j.value("room", "dry") != "dry" ||
          j.contains("pause_after_s"))
        continue;
      std::ifstream wav(j.value("wav", ""), std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(wav)), {});
      // A plain 16-bit mono PCM file: "fmt " then "data".
      size_t at = 12;
      uint32_t this_rate = 0;
      uint16_t channels = 0, bits = 0;
      while (at + 8 <= bytes.size()) {
        uint32_t size;
        std::memcpy(&size, &bytes[at + 4], 4);
        const std::string id(&bytes[at], 4);
        if (id == "fmt " && at + 24 <= bytes.size()) {
          std::memcpy(&channels, &bytes[at + 10], 2);
          std::memcpy(&this_rate, &bytes[at + 12], 4);
          std::memcpy(&bits, &bytes[at + 22], 2);
        } else if (id == "data") {
          if (channels != 1 || bits != 16 || (rate && this_rate != rate)) break;
          rate = this_rate;
          const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
          const size_t old = pcm.size();
          pcm.resize(old + n);
          std::memcpy(pcm.data() + old, &bytes[at + 8], n * 2);
          break;
        }
        at += 8 + size + (size & 1);
      }
    }
  }
  if (pcm.empty()) {
    error = "no dry slt or piper clip in " + clips_dir().string();
    return std::nullopt;
  }
  fs::create_directories(out.parent_path());
  const fs::path tmp = out.string() + ".tmp";
  std::ofstream w(tmp, std::ios::binary);
  auto u32 = [&](uint32_t v) { w.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { w.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t data_bytes = static_cast<uint32_t>(pcm.size() * 2);
  w.write("RIFF", 4);
  u32(36 + data_bytes);
  w.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  w.write("data", 4);
  u32(data_bytes);
  w.write(reinterpret_cast<const char*>(pcm.data()), data_bytes);
  w.close();
  fs::rename(tmp, out);
  return out;
}

// The version the speed test's record is tied to.
std::string engine_version() {
  static const std::string version = vantora::bench::engine_library_version(VANTORA_ENGINE_DIR);
  return version;
}

// A data folder of its own; with a model, placed as bench_accuracy --model
// places one: the file under its name in the models folder and the record
// of a passed speed test beside it.
fs::path make_data_folder(const std::string& name, const std::string& model) {
  const fs::path data = fs::path(VANTORA_BINARY_DIR) / "bench-scratch" / ("listening-" + std::to_string(getpid())) / name;
  std::error_code ec;
  fs::remove_all(data, ec);
  fs::create_directories(data / "models");
  std::ofstream(data / "settings.json")
      << R"({"stt_provider": "local-parakeet", "local_stt_testing": true, "mic_device_index": 0})";
  if (!model.empty()) {
    fs::create_symlink(model_path(model), data / "models" / "speech-en-1.bin");
    const std::string quant = model.find("q8_0") != std::string::npos ? "q8_0" : "f16";
    Json record = {{"model", ""},
                   {"label", model_path(model).filename().string()},
                   {"repo", ""},
                   {"revision", ""},
                   {"quant", quant},
                   {"source", "folder"},
                   {"speed", {{"engine", engine_version()}, {"verdict", "usual"}, {"usualX", 0.0}, {"largerX", nullptr}}}};
    std::ofstream(data / "models" / "speech-en-1.json") << record.dump(2) << "\n";
  }
  return data;
}

struct Line {
  Clock::time_point at;
  std::string text;
};

// The driver (the program's script runner) kept running; lines go in one at
// a time, every line out is kept with the moment it came.
class Program {
 public:
  static std::optional<Program> start(const fs::path& data, std::string& error) {
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return error = "pipe", std::nullopt;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {VANTORA_LISTENING_DRIVER, "--app-data", data.string()};
    // For measuring: the listening program at a lower priority
    // (VANTORA_BENCH_LISTENER_NICE=<n>), as its decoder's thread would be.
    if (const char* n = std::getenv("VANTORA_BENCH_LISTENER_NICE"); n && *n)
      argv.insert(argv.begin(), {"/usr/bin/nice", "-n", n});
    // For finding what grows: the listening program run under a tool
    // (VANTORA_BENCH_LISTENER_WRAP="heaptrack -o /tmp/soak"), split at spaces.
    if (const char* w = std::getenv("VANTORA_BENCH_LISTENER_WRAP"); w && *w) {
      std::istringstream words(w);
      std::vector<std::string> wrap;
      for (std::string word; words >> word;) wrap.push_back(word);
      argv.insert(argv.begin(), wrap.begin(), wrap.end());
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (rc != 0) {
      close(in_pipe[1]);
      close(out_pipe[0]);
      return error = std::string("cannot start the driver: ") + strerror(rc), std::nullopt;
    }
    return Program(pid, in_pipe[1], out_pipe[0]);
  }
  Program(Program&& o) noexcept
      : pid_(std::exchange(o.pid_, -1)), in_(std::exchange(o.in_, -1)), out_(std::exchange(o.out_, -1)), st_(o.st_) {
    o.st_.reset();
  }
  ~Program() {
    if (pid_ < 0) return;
    close(in_);
    // The script's end stops listening and exits; a stuck one is ended.
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (pid_ >= 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (st_ && st_->reader.joinable()) st_->reader.join();
    close(out_);
  }

  // The program's resident memory now, in MB.
  double rss_mb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string l; std::getline(in, l);)
      if (l.starts_with("VmRSS:")) return std::atof(l.c_str() + 6) / 1024.0;
    return 0;
  }

  // Processor seconds the program has used so far (all its threads).
  double cpu_s() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return 0;
    std::istringstream fields(text.substr(close_paren + 2));
    std::string f;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
      if (i == 14) utime = std::stod(f);
      if (i == 15) {
        stime = std::stod(f);
        break;
      }
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  void send(const std::string& line) {
    const std::string s = line + "\n";
    size_t at = 0;
    while (at < s.size()) {
      const ssize_t n = write(in_, s.data() + at, s.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
  size_t mark() {
    std::lock_guard l(st_->m);
    return st_->lines.size();
  }
  // The first line from `from` on that `match` takes, waiting up to `timeout`.
  std::optional<Line> wait_for(size_t from, const std::function<bool(const std::string&)>& match,
                               std::chrono::milliseconds timeout) {
    std::unique_lock l(st_->m);
    const auto until = Clock::now() + timeout;
    for (size_t i = from;; ) {
      for (; i < st_->lines.size(); ++i)
        if (match(st_->lines[i].text)) return st_->lines[i];
      if (st_->ended || st_->cv.wait_until(l, until) == std::cv_status::timeout) {
        for (; i < st_->lines.size(); ++i)
          if (match(st_->lines[i].text)) return st_->lines[i];
        return std::nullopt;
      }
    }
  }
  std::vector<std::string> lines_since(size_t from) {
    std::lock_guard l(st_->m);
    std::vector<std::string> out;
    for (size_t i = from; i < st_->lines.size(); ++i) out.push_back(st_->lines[i].text);
    return out;
  }
  // A command's answer (its value or error) and the seconds from sending it
  // to its answer's arrival.
  std::optional<std::pair<Json, double>> ask(const std::string& cmd, const Json& args = Json::object(),
                                             int64_t timeout_ms = 30000) {
    const std::string id = "q" + std::to_string(++asked_);
    const size_t from = mark();
    Json line = {{"cmd", cmd}, {"args", args}, {"id", id}, {"timeout_ms", timeout_ms}};
    const auto t0 = Clock::now();
    send(line.dump());
    const std::string needle = "\"id\":\"" + id + "\"";
    auto got = wait_for(from, [&](const std::string& t) { return t.find(needle) != std::string::npos; },
                        std::chrono::milliseconds(timeout_ms + 5000));
    if (!got) return std::nullopt;
    Json j = Json::parse(got->text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    return std::pair{j, std::chrono::duration<double>(got->at - t0).count()};
  }
  // Lets n ms pass with the program's loop running, then answers.
  bool pause(int64_t ms) {
    send(Json{{"wait_ms", ms}}.dump());
    return ask("ping", Json::object(), 30000 + ms).has_value();
  }

 private:
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Line> lines;
    bool ended = false;
    std::thread reader;
  };
  Program(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out), st_(std::make_shared<Shared>()) {
    st_->reader = std::thread([st = st_, fd = out] {
      std::string pending;
      char buf[65536];
      for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const auto now = Clock::now();
        pending.append(buf, static_cast<size_t>(n));
        std::lock_guard l(st->m);
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
          st->lines.push_back({now, pending.substr(0, nl)});
          pending.erase(0, nl + 1);
        }
        st->cv.notify_all();
      }
      std::lock_guard l(st->m);
      st->ended = true;
      st->cv.notify_all();
    });
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::shared_ptr<Shared> st_;
  size_t asked_ = 0;
};

bool answered_ok(const std::optional<std::pair<Json, double>>& a) { return a && a->first.value("ok", false); }

// The listening loop's figure of a session, from its last line:
// "On-device STT, the whole session: <n> ms of work per second of audio
// (...), at most <s> s behind the microphone".
struct SessionFigure {
  double ms_per_s = 0, behind_s = 0;
};

std::optional<SessionFigure> session_figure(Program& p, size_t from, std::chrono::milliseconds timeout) {
  auto got = p.wait_for(from, [](const std::string& t) {
    return t.starts_with("{\"diag_open\"") && t.find("the whole session") != std::string::npos;
  }, timeout);
  if (!got) return std::nullopt;
  std::smatch m;
  static const std::regex re(R"(whole session: ([0-9.]+) ms of work per second of audio.*at most ([0-9.]+) s behind)");
  if (!std::regex_search(got->text, m, re)) return std::nullopt;
  return SessionFigure{std::stod(m[1]), std::stod(m[2])};
}

size_t count_containing(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                           [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// A program listening with `model` (its engine checked: whisper with that
// file), or the reason it could not be made.
struct Listening {
  Program program;
  fs::path wav;
};

std::optional<Listening> start_listening_program(const std::string& model, std::string& error) {
  auto wav = passage_loop(error);
  if (!wav) return std::nullopt;
  auto p = Program::start(make_data_folder(model, model), error);
  if (!p) return std::nullopt;
  auto status = p->ask("local_stt_status");
  if (!answered_ok(status)) return error = "no status from the program", std::nullopt;
  const Json& v = status->first["value"];
  if (v.value("engine", "") != "whisper") {
    error = "the program listens with " + v.value("engine", "?") + ": " + v.value("engineReason", "");
    return std::nullopt;
  }
  return Listening{std::move(*p), *wav};
}

// Start: the clip from its beginning as the microphone, then Start, then
// the lead; false when the program did not start listening.
bool listen(Listening& l) {
  l.program.send(Json{{"audio", l.wav.string()}}.dump());
  if (!answered_ok(l.program.ask("transcription_start"))) return false;
  return l.program.pause(LISTEN_LEAD_MS);
}

// Stop, and the session's own figure once the loop has written it.
std::optional<SessionFigure> stop_listening(Listening& l) {
  const size_t from = l.program.mark();
  if (!answered_ok(l.program.ask("transcription_stop"))) return std::nullopt;
  l.program.pause(300);
  return session_figure(l.program, from, std::chrono::seconds(120));
}

bool heard_speech(Program& p, size_t from) { return count_containing(p.lines_since(from), "\"transcript_update\"") > 0; }

void report_sessions(benchmark::State& s, const std::vector<SessionFigure>& sessions) {
  std::vector<double> ms, behind;
  for (const auto& f : sessions) {
    ms.push_back(f.ms_per_s);
    behind.push_back(f.behind_s);
  }
  s.counters["engine_ms_per_audio_s"] = vb::quantile(ms, 0.5);
  s.counters["behind_s_max"] = behind.empty() ? 0 : *std::max_element(behind.begin(), behind.end());
}

void BM_LookupWhileListening(benchmark::State& s, const std::string& model) {
  std::string error;
  auto l = start_listening_program(model, error);
  if (!l) {
    s.SkipWithError(error.c_str());
    return;
  }
  vb::Checks checks;
  const Json args = {{"query", "John 3:16"}, {"translation", "KJV"}};
  // A turn: the lookups one after another, a tenth of a second apart as
  // typing does, the loop running between them; the sum of their times.
  auto lookups = [&] {
    double total = 0;
    for (size_t i = 0; i < LOOKUPS_A_TURN; ++i) {
      auto a = l->program.ask("scripture_lookup", args);
      const bool right = answered_ok(a) && a->first["value"].contains("verse") &&
                         a->first["value"]["verse"].value("text", "").starts_with(VERSE_START);
      checks.expect(right);
      total += a ? a->second : 0;
      l->program.pause(100);
    }
    return total;
  };
  (void)lookups();  // the database and the parser warmed
  std::vector<SessionFigure> sessions;
  std::vector<vb::PairTimes> pairs;
  for (auto _ : s)
    pairs = vb::interleaved_pairs(
        LOOKUP_PAIRS,
        [&] {
          const size_t from = l->program.mark();
          checks.expect(listen(*l));
          const double t = lookups();
          checks.expect(heard_speech(l->program, from));
          auto f = stop_listening(*l);
          checks.expect(f.has_value());
          if (f) sessions.push_back(*f);
          return t;
        },
        [&] { return lookups(); });
  if (!checks.report(s)) return;
  std::vector<double> ours, theirs;
  for (const auto& p : pairs) {
    ours.push_back(p.program_s * 1e3 / LOOKUPS_A_TURN);
    theirs.push_back(p.peer_s * 1e3 / LOOKUPS_A_TURN);
  }
  const auto ratio = vb::time_ratios(pairs);
  s.counters["listening_ms"] = vb::quantile(ours, 0.5);
  s.counters["quiet_ms"] = vb::quantile(theirs, 0.5);
  report_sessions(s, sessions);
  vb::set_spread(s, "time_vs_not_listening", ratio);
  vb::set_target(s, "<= 1.1x not listening", ratio.median <= 1.1);
}

int64_t monotonic_ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The time between one traced start-up step and the next ("from -> to",
// ms), as BM_ProcessStartToOperatorWindow reads the program's
// "vantora start-up step <ns> <step>" lines on the shared monotonic clock.
std::map<std::string, double> step_gaps(const std::string& output, int64_t start_ns, int64_t end_ns) {
  std::map<std::string, double> gaps;
  std::string previous = "started";
  int64_t previous_ns = start_ns;
  const std::string prefix = "vantora start-up step ";
  for (size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1)) {
    const size_t eol = output.find('\n', at);
    const size_t from = at + prefix.size();
    const std::string line = output.substr(from, eol == std::string::npos ? std::string::npos : eol - from);
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const int64_t ns = std::stoll(line.substr(0, space));
    if (ns > end_ns) break;
    std::string step = line.substr(space + 1);
    gaps[previous + " -> " + step] += (ns - previous_ns) / 1e6;
    previous = std::move(step);
    previous_ns = ns;
  }
  gaps[previous + " -> window answered"] += (end_ns - previous_ns) / 1e6;
  return gaps;
}

// The three steps that grew most while listening (median against median).
void print_grown_steps(const std::vector<std::map<std::string, double>>& listening,
                       const std::vector<std::map<std::string, double>>& quiet) {
  auto medians = [](const std::vector<std::map<std::string, double>>& turns) {
    std::map<std::string, std::vector<double>> by_step;
    for (const auto& t : turns)
      for (const auto& [name, ms] : t) by_step[name].push_back(ms);
    std::map<std::string, double> out;
    for (auto& [name, v] : by_step) out[name] = vb::quantile(v, 0.5);
    return out;
  };
  const auto a = medians(listening), b = medians(quiet);
  std::vector<std::tuple<double, std::string, double, double>> grown;
  for (const auto& [name, ms] : a)
    if (auto q = b.find(name); q != b.end()) grown.emplace_back(ms - q->second, name, ms, q->second);
  std::sort(grown.rbegin(), grown.rend());
  std::printf("start-up steps that grew most while listening (median of %zu starts each):\n", listening.size());
  for (size_t i = 0; i < grown.size() && i < 3; ++i)
    std::printf("  %+8.1f ms  %s (%.1f against %.1f)\n", std::get<0>(grown[i]), std::get<1>(grown[i]).c_str(),
                std::get<2>(grown[i]), std::get<3>(grown[i]));
  std::fflush(stdout);
}

void BM_StartWhileListening(benchmark::State& s, const std::string& model) {
  auto x = vantora::e2e::XDisplay::start();
  if (!x) {
    s.SkipWithError(x.error().c_str());
    return;
  }
  std::string error;
  auto l = start_listening_program(model, error);
  if (!l) {
    s.SkipWithError(error.c_str());
    return;
  }
  const fs::path home = fs::path(VANTORA_BINARY_DIR) / "bench-scratch" / ("listening-start-" + std::to_string(getpid()));
  const std::vector<std::string> program = {std::string(VANTORA_BINARY_DIR) + "/app/main/vantora"};
  vb::Checks checks;
  // One start as BM_ProcessStartToOperatorWindow makes it: a fresh home,
  // timed to the page's bridge answering.
  std::vector<std::map<std::string, double>> listening_steps, quiet_steps;
  std::vector<std::map<std::string, double>>* steps_to = nullptr;
  auto start_once = [&] {
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(home);
    const auto t0 = Clock::now();
    auto c = vantora::e2e::Child::start(program,
                                        {{"DISPLAY", x->name()},
                                         {"HOME", home.string()},
                                         {"XDG_DATA_HOME", (home / "data").string()},
                                         {"XDG_CACHE_HOME", (home / "cache").string()},
                                         {"XDG_CONFIG_HOME", (home / "config").string()},
                                         {"VANTORA_WEBVIEW_CONSOLE", "1"},
                                         {"VANTORA_STARTUP_TRACE", "1"}},
                                        true);
    const bool up = c && c->wait_for_line("vantora: core answered pong", std::chrono::seconds(90));
    const auto t1 = Clock::now();
    const double t = std::chrono::duration<double>(t1 - t0).count();
    checks.expect(up);
    if (up && steps_to) steps_to->push_back(step_gaps(c->output(), monotonic_ns(t0), monotonic_ns(t1)));
    if (c) {
      c->signal(SIGTERM);
      c->wait(std::chrono::seconds(30));
    }
    return t;
  };
  (void)start_once();  // its files in the page cache
  std::vector<SessionFigure> sessions;
  std::vector<double> listener_cores;  // the listening program's processors while a start ran
  std::vector<vb::PairTimes> pairs;
  for (auto _ : s)
    pairs = vb::interleaved_pairs(
        START_PAIRS,
        [&] {
          const size_t from = l->program.mark();
          checks.expect(listen(*l));
          const double cpu0 = l->program.cpu_s();
          steps_to = &listening_steps;
          const double t = start_once();
          listener_cores.push_back((l->program.cpu_s() - cpu0) / t);
          checks.expect(heard_speech(l->program, from));
          auto f = stop_listening(*l);
          checks.expect(f.has_value());
          if (f) sessions.push_back(*f);
          return t;
        },
        [&] {
          steps_to = &quiet_steps;
          return start_once();
        });
  std::error_code ec;
  fs::remove_all(home, ec);
  print_grown_steps(listening_steps, quiet_steps);
  if (!checks.report(s)) return;
  std::vector<double> ours, theirs;
  for (const auto& p : pairs) {
    ours.push_back(p.program_s * 1e3);
    theirs.push_back(p.peer_s * 1e3);
  }
  const auto ratio = vb::time_ratios(pairs);
  s.counters["listening_ms"] = vb::quantile(ours, 0.5);
  s.counters["quiet_ms"] = vb::quantile(theirs, 0.5);
  s.counters["listener_cores"] = vb::quantile(listener_cores, 0.5);
  report_sessions(s, sessions);
  vb::set_spread(s, "time_vs_not_listening", ratio);
  vb::set_target(s, "<= 1.1x not listening", ratio.median <= 1.1);
}

// 90 s of the passages heard live; the loop's own figure, the verses put
// up and the finals written beside it.
void BM_LiveRealTimeFactor(benchmark::State& s, const std::string& model) {
  std::string error;
  auto l = start_listening_program(model, error);
  if (!l) {
    s.SkipWithError(error.c_str());
    return;
  }
  std::optional<SessionFigure> f;
  size_t verses = 0, finals = 0, john = 0;
  double cores = 0;  // the program's processors while it listened
  for (auto _ : s) {
    const size_t from = l->program.mark();
    l->program.send(Json{{"audio", l->wav.string()}}.dump());
    if (!answered_ok(l->program.ask("transcription_start"))) break;
    const double cpu0 = l->program.cpu_s();
    l->program.pause(LIVE_LISTEN_MS);
    cores = (l->program.cpu_s() - cpu0) / (LIVE_LISTEN_MS / 1000.0);
    f = stop_listening(*l);
    const auto lines = l->program.lines_since(from);
    for (const auto& t : lines) {
      // An event for every window comes once each; the operator's is main's.
      if (t.find("\"target\":") != std::string::npos && t.find("\"target\":\"main\"") == std::string::npos) continue;
      if (t.find("\"event\":\"scripture_detected\"") != std::string::npos) {
        ++verses;
        if (t.find("John") != std::string::npos) ++john;
      }
      if (t.find("\"event\":\"transcript_update\"") != std::string::npos && t.find("\"isFinal\":true") != std::string::npos)
        ++finals;
    }
  }
  if (!f) {
    s.SkipWithError("no figure of the session from the listening loop");
    return;
  }
  s.counters["engine_ms_per_audio_s"] = f->ms_per_s;
  s.counters["real_time_factor"] = f->ms_per_s / 1000.0;
  s.counters["behind_s_max"] = f->behind_s;
  s.counters["program_cores"] = cores;
  s.counters["verses_put_up"] = static_cast<double>(verses);
  s.counters["finals"] = static_cast<double>(finals);
  if (john == 0) {
    s.SkipWithError("John 3:16, the first passage, never went up");
    return;
  }
  s.SetLabel(f->ms_per_s < 1000 ? "keeps up" : "falls behind");
}

// The verdict the program's own test gives a model file it was handed, as
// after a download, and what it offers next.
void BM_SpeedTestVerdict(benchmark::State& s, const std::string& model) {
  std::string error;
  const fs::path data = make_data_folder("speed-" + model, "");
  auto p = Program::start(data, error);
  if (!p) {
    s.SkipWithError(error.c_str());
    return;
  }
  Json record, status;
  std::string answer;
  for (auto _ : s) {
    for (int tries = 0; tries < 20; ++tries) {
      auto a = p->ask("local_stt_use_model_file", {{"path", model_path(model).string()}}, 600'000);
      if (!a) break;
      answer = a->first.contains("value") ? a->first["value"].dump() : a->first.value("error", Json()).dump();
      // "later": the upkeep's own test was running.
      if (answer != "\"later\"") break;
      p->pause(2000);
    }
    auto st = p->ask("local_stt_status");
    if (answered_ok(st)) status = st->first["value"];
  }
  std::ifstream in(data / "models" / "speech-en-1.json");
  record = Json::parse(in, nullptr, false);
  if (!record.is_object() || !record.contains("speed")) {
    s.SkipWithError(("no speed test record; the answer was " + answer).c_str());
    return;
  }
  const Json& speed = record["speed"];
  s.counters["usual_x"] = speed.value("usualX", 0.0);
  if (speed.contains("largerX") && speed["largerX"].is_number()) s.counters["larger_x"] = speed["largerX"].get<double>();
  const std::string offer = status.contains("offer") && status["offer"].is_object() ? status["offer"].value("model", "") : "";
  s.SetLabel("verdict " + speed.value("verdict", "?") + ", answer " + answer + ", listens with " +
             status.value("engine", "?") + (offer.empty() ? ", nothing offered" : ", offers " + offer));
}


// A three-hour service (VANTORA_SOAK_HOURS) in fast time (the microphone
// and the service's clock VANTORA_SOAK_SPEED times real time, 2 unless
// said; the engine must keep up at it): the program listens all along to
// the spoken passages, looped, with the engine it ships with (or
// VANTORA_SOAK_MODEL, a converted whisper file's name); a recording is
// written the whole time at the program's recording rate (6 Mbit/s, a
// piece a second, as the page sends them); a song set of
// hymns opens and closes the service (a part every 40 s); through the
// sermon between them a verse is looked up and shown every two minutes and
// taken down a minute later. Resident memory is read every service minute:
// its growth after the first ten minutes is the figure (target under 50 MB),
// with the program's processors over the service. For finding what grows,
// VANTORA_SOAK_PARTS names the parts that run (of "listen,record,songs,verses",
// all of them unless said).
double env_number(const char* name, double usual) {
  const char* v = std::getenv(name);
  return v && std::atof(v) > 0 ? std::atof(v) : usual;
}

const char* const SOAK_REFERENCES[] = {"John 3:16",     "Romans 8:28",  "Psalm 23:1",  "Philippians 4:13",
                                       "Isaiah 40:31",  "Proverbs 3:5", "Matthew 5:9", "Genesis 1:1",
                                       "Hebrews 11:1", "1 Corinthians 13:4", "Ephesians 2:8", "James 1:5"};
const char* const SOAK_HYMNS[] = {"Amazing", "Holy", "Great", "Rock"};

// A hymn's parts as the songs page shows them: its lyrics split at blank lines.
std::vector<Json> song_frames(Program& p, const std::string& query) {
  std::vector<Json> frames;
  auto found = p.ask("songs_search", {{"query", query}});
  if (!answered_ok(found) || !found->first["value"].is_array() || found->first["value"].empty()) return frames;
  const Json& song = found->first["value"][0];
  std::istringstream lyrics(song.value("lyrics", ""));
  std::vector<std::string> lines;
  auto part = [&] {
    if (lines.empty()) return;
    frames.push_back({{"songId", song.value("id", int64_t{0})},
                      {"source", song.value("source", "")},
                      {"title", song.value("title", "")},
                      {"section", "Part " + std::to_string(frames.size() + 1)},
                      {"lines", lines}});
    lines.clear();
  };
  for (std::string l; std::getline(lyrics, l);) {
    if (l.find_first_not_of(" \t\r") == std::string::npos) part();
    else lines.push_back(l);
  }
  part();
  return frames;
}

void BM_ServiceSoak(benchmark::State& s) {
  const double hours = env_number("VANTORA_SOAK_HOURS", 3), speed = env_number("VANTORA_SOAK_SPEED", 2);
  const char* model_env = std::getenv("VANTORA_SOAK_MODEL");
  const std::string model = model_env ? model_env : "";
  const char* parts_env = std::getenv("VANTORA_SOAK_PARTS");
  const std::string parts = parts_env && *parts_env ? parts_env : "listen,record,songs,verses";
  auto part = [&](const char* name) { return ("," + parts + ",").find("," + std::string(name) + ",") != std::string::npos; };
  const bool listening = part("listen"), recording = part("record"), songs = part("songs"), verses = part("verses");
  std::string error;
  auto wav = passage_loop(error);
  if (!wav) return s.SkipWithError(error.c_str());
  const fs::path data = make_data_folder("soak", model);
  const fs::path scratch = data.parent_path();
  const fs::path recordings = scratch / "soak-recordings";
  fs::create_directories(recordings);
  auto p = Program::start(data, error);
  if (!p) return s.SkipWithError(error.c_str());
  vb::Checks checks;
  // A failed step is said once by what it was, and fails the run.
  std::map<std::string, size_t> failed_steps;
  auto must = [&](bool ok, const std::string& what) {
    checks.expect(ok);
    if (!ok && failed_steps[what]++ == 0) std::fprintf(stderr, "BM_ServiceSoak: %s failed\n", what.c_str());
    return ok;
  };
  must(answered_ok(p->ask("recordings_set_folder", {{"path", recordings.string()}})), "recordings_set_folder");
  std::vector<std::vector<Json>> hymns;
  for (const char* h : SOAK_HYMNS)
    if (auto f = song_frames(*p, h); !f.empty()) hymns.push_back(std::move(f));
  if (hymns.size() < 2) return s.SkipWithError("the shipped hymns were not found");
  // A second of the recording, its bytes varied.
  const fs::path piece = scratch / "soak-piece.bin";
  {
    std::string bytes(6'000'000 / 8, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(piece, std::ios::binary) << bytes;
  }
  const uintmax_t piece_bytes = fs::file_size(piece);

  const double service_s = hours * 3600, songs_s = std::min(25 * 60.0, service_s / 6);
  std::vector<std::pair<double, double>> rss;  // service minute, MB
  size_t verses_shown = 0, parts_shown = 0, pieces = 0;
  double cpu_s = 0, wall_s = 0;
  std::string recording_path;
  std::optional<SessionFigure> figure;
  size_t from = 0;
  std::vector<size_t> half_hours;  // the first line of each half hour of the service
  for (auto _ : s) {
    from = p->mark();
    if (listening) {
      p->send(Json{{"audio", wav->string()}, {"speed", speed}, {"loop", true}}.dump());
      must(answered_ok(p->ask("transcription_start")), "transcription_start");
    }
    std::string recording_id;
    if (recording) {
      auto started = p->ask("recording_start", {{"ext", "webm"}});
      must(answered_ok(started), "recording_start");
      if (!answered_ok(started)) break;
      recording_id = started->first["value"].value("id", "");
      recording_path = started->first["value"].value("path", "");
    }
    const double cpu0 = p->cpu_s();
    const auto t0 = Clock::now();
    size_t ref = 0;
    for (double at = 0; at < service_s; at += 1) {
      // A piece of the recording every service second; its answer is read at the end.
      if (recording) {
        p->send(Json{{"cmd", "recording_append"},
                     {"rawFile", piece.string()},
                     {"headers", {{"x-recording-id", recording_id}}},
                     {"id", "rec"}}
                    .dump());
        ++pieces;
      }
      const long second = static_cast<long>(at);
      const bool singing = at < songs_s || at >= service_s - songs_s;
      if (singing && !songs) {
      } else if (singing && second % 40 == 0) {
        // The hymn of this stretch (four minutes each), its parts in turn.
        const long stretch = static_cast<long>(at < songs_s ? at : at - (service_s - songs_s));
        const auto& hymn = hymns[static_cast<size_t>(stretch / 240) % hymns.size()];
        const bool ok =
            answered_ok(p->ask("lyrics_display", {{"frame", hymn[static_cast<size_t>(stretch / 40) % hymn.size()]}}));
        must(ok, "lyrics_display");
        parts_shown += ok;
      } else if (!verses) {
      } else if (!singing && second % 120 == 0) {
        must(answered_ok(p->ask("lyrics_clear")), "lyrics_clear");
        const char* reference = SOAK_REFERENCES[ref++ % std::size(SOAK_REFERENCES)];
        auto found = p->ask("scripture_lookup", {{"query", reference}, {"translation", "KJV"}});
        const bool right = answered_ok(found) && found->first["value"].is_object() &&
                           !found->first["value"].value("verse", Json::object()).value("text", "").empty();
        must(right, "scripture_lookup");
        if (right) {
          const bool shown = answered_ok(p->ask("scripture_display", {{"verse", found->first["value"]["verse"]}}));
          must(shown, "scripture_display");
          verses_shown += shown;
        }
      } else if (!singing && second % 120 == 60) {
        must(answered_ok(p->ask("scripture_clear")), "scripture_clear");
      }
      if (second % 60 == 0) {
        rss.emplace_back(at / 60, p->rss_mb());
        // Said as it comes, so a run cut short still tells its curve.
        if (second % 600 == 0) {
          const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
          std::fprintf(stderr, "BM_ServiceSoak: %ld min %.1f MB, %.2f processors so far\n", second / 60,
                       rss.back().second, wall > 0 ? (p->cpu_s() - cpu0) / wall : 0.0);
        }
      }
      if (second % 1800 == 0) half_hours.push_back(p->mark());
      // The program's loop runs until the next service second's moment.
      const auto next = t0 + std::chrono::microseconds(static_cast<int64_t>((at + 1) * 1e6 / speed));
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      must(p->pause(std::max<int64_t>(left, 0)), "the loop's run to the next service second");
    }
    wall_s = std::chrono::duration<double>(Clock::now() - t0).count();
    cpu_s = p->cpu_s() - cpu0;
    rss.emplace_back(service_s / 60, p->rss_mb());
    if (listening) {
      const size_t stop_from = p->mark();
      must(answered_ok(p->ask("transcription_stop")), "transcription_stop");
      p->pause(300);
      figure = session_figure(*p, stop_from, std::chrono::seconds(120));
    }
    if (recording) must(answered_ok(p->ask("recording_finish", {{"id", recording_id}})), "recording_finish");
  }
  // Every piece written whole, and the listening heard all along.
  const auto lines = p->lines_since(from);
  size_t pieces_ok = 0, verses_heard = 0, finals = 0;
  std::vector<size_t> finals_by_half_hour(half_hours.size(), 0);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& t = lines[i];
    if (t.find("\"id\":\"rec\"") != std::string::npos && t.find("\"ok\":true") != std::string::npos) ++pieces_ok;
    if (t.find("\"target\":") != std::string::npos && t.find("\"target\":\"main\"") == std::string::npos) continue;
    if (t.find("\"event\":\"scripture_detected\"") != std::string::npos) ++verses_heard;
    if (t.find("\"event\":\"transcript_update\"") != std::string::npos && t.find("\"isFinal\":true") != std::string::npos) {
      ++finals;
      const auto half = std::upper_bound(half_hours.begin(), half_hours.end(), from + i) - half_hours.begin();
      if (half > 0) ++finals_by_half_hour[static_cast<size_t>(half - 1)];
    }
  }
  std::error_code ec;
  uintmax_t written = 0;
  if (recording) {
    written = fs::file_size(recording_path, ec);
    must(pieces_ok == pieces, "a recording_append");
    must(!ec && written == pieces * piece_bytes, "the recording holding every piece");
  }
  fs::remove_all(recordings, ec);
  if (!checks.report(s)) return;
  if (listening) {
    if (!figure) return s.SkipWithError("no figure of the session from the listening loop");
    // The clip plays `speed` times faster than the program's own clock, so
    // its lag figure cannot tell an engine that falls behind: the audio it
    // has not heard queues up and is counted as growth. The engine's work
    // per second of audio, times the speed, must leave room on its thread.
    if (figure->ms_per_s * speed >= 900)
      return s.SkipWithError(("the engine does not keep up at this speed (" + std::to_string(figure->ms_per_s) +
                              " ms of work a second of audio): the audio it has not heard queues up; run slower")
                                 .c_str());
    if (verses_heard == 0) return s.SkipWithError("the listening put up no verse");
    if (std::count(finals_by_half_hour.begin(), finals_by_half_hour.end(), 0u) > 0)
      return s.SkipWithError("a half hour of the service went by with no final written");
  }
  // The growth after the first ten minutes: the highest reading since
  // against the reading at ten minutes.
  double at_ten = 0, highest = 0;
  for (const auto& [minute, mb] : rss) {
    if (minute <= 10) at_ten = mb;
    else highest = std::max(highest, mb);
  }
  const double growth = highest - at_ten;
  s.counters["rss_mb_start"] = rss.front().second;
  s.counters["rss_mb_at_10_min"] = at_ten;
  s.counters["rss_mb_end"] = rss.back().second;
  s.counters["rss_mb_highest"] = highest;
  s.counters["rss_growth_mb_after_10_min"] = growth;
  s.counters["cores_over_the_service"] = wall_s > 0 ? cpu_s / wall_s : 0;
  s.counters["cores_a_real_time_second"] = wall_s > 0 ? cpu_s / wall_s / speed : 0;
  if (figure) {
    s.counters["engine_ms_per_audio_s"] = figure->ms_per_s;
    s.counters["behind_s_max"] = figure->behind_s;
  }
  s.counters["verses_shown"] = static_cast<double>(verses_shown);
  s.counters["verses_heard"] = static_cast<double>(verses_heard);
  s.counters["song_parts_shown"] = static_cast<double>(parts_shown);
  s.counters["finals"] = static_cast<double>(finals);
  s.counters["recording_mb"] = static_cast<double>(written) / 1e6;
  s.counters["speed"] = speed;
  if (figure) s.counters["engine_share_at_speed"] = figure->ms_per_s * speed / 1000;
  // The memory curve, a reading each ten minutes.
  std::printf("resident memory over the service (%.1f h at %.0fx, %s):", hours, speed, parts.c_str());
  for (const auto& [minute, mb] : rss)
    if (static_cast<long>(minute) % 10 == 0) std::printf("  %.0f min %.1f MB", minute, mb);
  std::printf("\n");
  std::fflush(stdout);
  vb::set_target(s, "resident memory grows < 50 MB after the first ten minutes", growth < 50);
}

const std::vector<std::string> ALL_MODELS = {"tiny.en-q8_0", "tiny.en-f16", "base.en-q8_0",
                                             "base.en-f16", "small.en-q8_0", "small.en-f16"};

int register_all() {
  // The data folders go with the run; the passages' file is kept for the next.
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(fs::path(VANTORA_BINARY_DIR) / "bench-scratch" / ("listening-" + std::to_string(getpid())), ec);
  });
  for (const char* m : {"base.en-q8_0", "tiny.en-q8_0"}) {
    benchmark::RegisterBenchmark((std::string("BM_LookupWhileListening/") + m).c_str(), BM_LookupWhileListening, m)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_StartWhileListening/") + m).c_str(), BM_StartWhileListening, m)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  for (const auto& m : ALL_MODELS)
    benchmark::RegisterBenchmark(("BM_SpeedTestVerdict/" + m).c_str(), BM_SpeedTestVerdict, m)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  for (const auto& m : ALL_MODELS)
    benchmark::RegisterBenchmark(("BM_LiveRealTimeFactor/" + m).c_str(), BM_LiveRealTimeFactor, m)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_ServiceSoak", BM_ServiceSoak)->Iterations(1)->Unit(benchmark::kSecond);
  return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
