// The spoken passages through the real capture path: each clip is the
// microphone of one vantora-invoke run (Start, the clip, Stop), the
// on-device engine hears it and live detection acts on what it hears, as in
// a service. What the operator's list gets is compared with the passage's
// references; the moment each detection reaches the page is taken against
// the clip's own time line (the clip or the WAV microphone says when its
// first sample went in).
#include "bench/accuracy/audio_mode.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>


#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/records/json.h"
#include "app/scripture/live/replay.h"
#include "bench/accuracy/said_words.h"
#include "bench/common/engine_version.h"

extern char** environ;

namespace vantora::bench_accuracy {
namespace {

namespace fs = std::filesystem;
namespace vs = vantora::scripture;
using records::Json;
using Clock = std::chrono::steady_clock;

constexpr size_t MAX_WORKERS = 6;
// After the clip: Stop, then the held reference's release and the last
// final's way through the pipeline.
constexpr int64_t AFTER_STOP_MS = 2500;

struct Clip {
  std::string id, category, voice, wav, words;
  std::string room = "dry";  // "dry", "room" or "hall"
  std::optional<double> ref_end_s;
  double pause_after_s = 0;  // quiet after the reference, as a preacher who stops there
  double duration_s = 0;
  std::vector<std::string> expect;
  std::string second_listen;  // "on" or "off" when the run sets it
  std::string condition() const {
    std::string c = room == "dry" ? voice : voice + "-" + room;
    if (pause_after_s > 0) c += fmt::format(" pause {:g}s", pause_after_s);
    if (!second_listen.empty()) c += " listen " + second_listen;
    return c;
  }
};

struct Heard {
  std::vector<std::string> labels;          // in the order they went up
  std::vector<double> detected_at_s;        // clip time of each
  std::string finals;                       // the transcript's final text
  std::string engine;                       // the model file the status named right after the start
  double cpu_s = 0;                         // processor time of the whole run (start-up included)
  std::vector<std::string> interims_shown;  // labels put up from an interim and later replaced
  // What the operator's page was told, in order: {"at_s", "event", "text"}
  // for the transcript's interims and finals and the verses, to replay a
  // passage that went wrong.
  Json trace = Json::array();
  std::string error;
};

std::optional<std::vector<Clip>> read_manifest(const std::string& dir) {
  std::ifstream in(fs::path(dir) / "manifest.jsonl");
  if (!in) {
    fmt::print(stderr, "no manifest.jsonl in {}: make the clips with bench/accuracy/make_passages.py\n", dir);
    return std::nullopt;
  }
  std::vector<Clip> clips;
  std::string line;
  for (size_t n = 1; std::getline(in, line); ++n) {
    if (line.empty()) continue;
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      fmt::print(stderr, "manifest.jsonl:{}: not a JSON object\n", n);
      return std::nullopt;
    }
    Clip c;
    c.id = j.value("id", "");
    c.category = j.value("category", "");
    c.voice = j.value("voice", "");
    c.wav = j.value("wav", "");
    c.words = j.value("words", "");
    if (j.contains("room") && j["room"].is_string()) c.room = j["room"].get<std::string>();
    else if (j.value("room", false)) c.room = "room";
    c.duration_s = j.value("duration_s", 0.0);
    if (j.contains("ref_end_s") && j["ref_end_s"].is_number()) c.ref_end_s = j["ref_end_s"].get<double>();
    c.pause_after_s = j.value("pause_after_s", 0.0);
    for (const auto& e : j.value("expect", Json::array())) c.expect.push_back(e.get<std::string>());
    if (c.id.empty() || c.wav.empty() || c.duration_s <= 0) {
      fmt::print(stderr, "manifest.jsonl:{}: a clip needs id, wav and duration_s\n", n);
      return std::nullopt;
    }
    clips.push_back(std::move(c));
  }
  return clips;
}

// One child with its standard input given at once and its output read line
// by line, each line stamped as it arrives.
struct Child {
  pid_t pid = -1;
  int out_fd = -1;
};

std::optional<Child> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                           const std::string& input, std::string& error) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return error = "pipe", std::nullopt;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return error = "pipe", std::nullopt;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  for (const auto& e : extra_env) env_text.push_back(e);
  std::vector<char*> envp, args;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return error = fmt::format("cannot start {}: {}", argv[0], strerror(rc)), std::nullopt;
  }
  // The script is small; the child reads it line by line as it goes.
  size_t at = 0;
  while (at < input.size()) {
    const ssize_t n = write(in_pipe[1], input.data() + at, input.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  close(in_pipe[1]);
  return Child{pid, out_pipe[0]};
}

struct Line {
  Clock::time_point at;
  std::string text;
};

// Reads until the child closes its output or the deadline passes (then the
// child's group is ended); answers its lines and whether it ended on time.
std::vector<Line> read_all(Child& c, Clock::time_point deadline, bool& on_time, double& cpu_s) {
  std::vector<Line> lines;
  std::string pending;
  char buf[65536];
  on_time = true;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      on_time = false;
      break;
    }
    pollfd p{c.out_fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    const ssize_t n = read(c.out_fd, buf, sizeof buf);
    if (n <= 0) break;
    const auto now = Clock::now();
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      lines.push_back({now, pending.substr(0, nl)});
      pending.erase(0, nl + 1);
    }
  }
  close(c.out_fd);
  if (!on_time) kill(-c.pid, SIGKILL);
  int status = 0;
  rusage use{};
  while (wait4(c.pid, &status, 0, &use) < 0 && errno == EINTR) {
  }
  cpu_s = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
          static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
  return lines;
}

size_t edit_distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// The version the speed test's record is tied to.
std::string engine_version() {
  static const std::string version = vantora::bench::engine_library_version(VANTORA_ENGINE_DIR);
  return version;
}

Json model_record(const AudioOptions& o) {
  const std::string name = fs::path(o.model).filename().string();
  const std::string quant = name.find("q8_0") != std::string::npos  ? "q8_0"
                            : name.find("q5") != std::string::npos  ? "q5"
                            : name.find("f16") != std::string::npos ? "f16"
                                                                     : "";
  return Json{{"model", ""},
              {"label", name},
              {"repo", ""},
              {"revision", ""},
              {"quant", quant},
              {"source", "folder"},
              {"speed", {{"engine", engine_version()}, {"verdict", o.model_verdict}, {"usualX", 0.0}, {"largerX", nullptr}}}};
}

Heard hear(const Clip& clip, const AudioOptions& o, const fs::path& scratch) {
  Heard h;
  std::error_code ec;
  fs::remove_all(scratch, ec);
  fs::create_directories(scratch / "data", ec);
  std::ofstream(scratch / "data" / "settings.json")
      << R"({"stt_provider": "local-parakeet", "local_stt_testing": true, "mic_device_index": 0})";
  if (!o.model.empty()) {
    // The model as the program keeps a downloaded one: the file under its
    // name in the models folder and the record of its speed test beside it.
    const fs::path models = scratch / "data" / "models";
    fs::create_directories(models, ec);
    fs::create_symlink(fs::absolute(o.model), models / "speech-en-1.bin", ec);
    if (ec) {
      h.error = "cannot link the model: " + ec.message();
      return h;
    }
    std::ofstream(models / "speech-en-1.json") << model_record(o).dump(2) << "\n";
  }
  std::vector<std::string> env;
  if (!clip.second_listen.empty()) env.push_back("VANTORA_SECOND_LISTEN=" + clip.second_listen);
  const fs::path started_file = scratch / "wav-microphone-started";
  if (o.alsa) {
    const fs::path conf = scratch / "asound.conf";
    std::ofstream(conf) << "pcm_type.vantora_wav { lib \"" << VANTORA_WAV_MICROPHONE << "\" }\n"
                        << "pcm.vantora_passage { type vantora_wav file \"" << clip.wav
                        << "\" hint { show on description \"Passage microphone\" } }\n";
    env.push_back("ALSA_CONFIG_PATH=" + conf.string());
    env.push_back("VANTORA_WAV_MICROPHONE_STARTED=" + started_file.string());
  }
  const double speed = o.alsa ? 1.0 : o.speed;
  // The clip, then time for an engine that runs behind on a busy machine.
  const int64_t play_ms = static_cast<int64_t>(clip.duration_s * 1000 / speed) + 6000;
  std::ostringstream script;
  if (!o.alsa) script << R"({"audio": )" << Json(clip.wav).dump() << R"(, "speed": )" << speed << "}\n";
  // The status right after the start names the model the program chose.
  script << R"({"cmd": "transcription_start"})" << "\n"
         << R"({"cmd": "local_stt_status"})" << "\n"
         << R"({"wait_ms": )" << play_ms << "}\n"
         << R"({"cmd": "transcription_stop"})" << "\n"
         << R"({"wait_ms": )" << AFTER_STOP_MS << "}\n";
  std::string error;
  auto child = spawn({o.invoke, "--app-data", (scratch / "data").string()}, env, script.str(), error);
  if (!child) {
    h.error = error;
    return h;
  }
  bool on_time = true;
  // Start-up, the clip and the tail, with room for a loaded machine.
  auto lines =
      read_all(*child, Clock::now() + std::chrono::milliseconds(play_ms + AFTER_STOP_MS + 90'000), on_time, h.cpu_s);
  if (!on_time) h.error = "vantora-invoke did not finish in time";
  std::optional<int64_t> started_ns;
  std::vector<vs::ReplayedEvent> events;
  std::vector<Clock::time_point> event_at;
  struct Traced {
    Clock::time_point at;
    std::string event, text;
  };
  std::vector<Traced> traced;
  for (const auto& l : lines) {
    Json j = Json::parse(l.text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;
    if (j.contains("audio_started")) {
      started_ns = j["audio_started"].value("steady_ns", int64_t{0});
      continue;
    }
    if (j.value("cmd", "") == "local_stt_status" && j.contains("value") && j["value"].is_object()) {
      const Json& v = j["value"];
      if (v.contains("path") && v["path"].is_string())
        h.engine = v.value("engine", "") + " " + fs::path(v["path"].get<std::string>()).filename().string();
      continue;
    }
    if (!j.contains("event") || !j["event"].is_string()) continue;
    const std::string name = j["event"];
    // Events for every window come once each; the operator's list is main's.
    if (j.contains("target") && j["target"] != "main") continue;
    const Json& payload = j.contains("payload") ? j["payload"] : Json();
    if (name == "transcript_update" && payload.is_object() && payload.value("isFinal", false))
      h.finals += payload.value("text", "") + " ";
    if (name == "transcript_update" && payload.is_object())
      traced.push_back({l.at, payload.value("isFinal", false) ? "final" : "interim", payload.value("text", "")});
    if (name == "scripture_detected") {
      events.push_back({name, payload.dump()});
      event_at.push_back(l.at);
      auto one = vs::detected_labels({events.back()});
      traced.push_back({l.at, "verse", one.empty() ? std::string() : one[0]});
    }
  }
  if (o.alsa) {
    std::ifstream in(started_file);
    int64_t ns = 0;
    if (in >> ns) started_ns = ns;
  }
  if (!started_ns && h.error.empty()) h.error = "the microphone never started";
  const auto clip_s = [&](Clock::time_point at) {
    return started_ns ? (std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count() -
                         *started_ns) * 1e-9 * speed
                      : 0;
  };
  for (const auto& t : traced) h.trace.push_back({{"at_s", clip_s(t.at)}, {"event", t.event}, {"text", t.text}});
  for (size_t i = 0; i < events.size(); ++i) {
    auto one = vs::detected_labels({events[i]});
    if (one.empty()) continue;
    h.labels.push_back(one[0]);
    h.detected_at_s.push_back(clip_s(event_at[i]));
  }
  fs::remove_all(scratch, ec);
  return h;
}

struct Tally {
  size_t passages = 0, exact = 0, hits = 0, got = 0, expected = 0, errors = 0;
  size_t ref_words = 0, word_errors = 0;
  size_t wrong_first = 0;  // a wrong verse went up before the right one
  std::vector<double> delays_ms;
  double cpu_s = 0, audio_s = 0;
  void add(const Tally& t) {
    passages += t.passages;
    exact += t.exact;
    hits += t.hits;
    got += t.got;
    expected += t.expected;
    errors += t.errors;
    ref_words += t.ref_words;
    word_errors += t.word_errors;
    wrong_first += t.wrong_first;
    cpu_s += t.cpu_s;
    audio_s += t.audio_s;
    delays_ms.insert(delays_ms.end(), t.delays_ms.begin(), t.delays_ms.end());
  }
};

double pct(size_t a, size_t b) { return b == 0 ? 100.0 : 100.0 * static_cast<double>(a) / static_cast<double>(b); }

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double pos = q * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(pos);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " | ") + s;
  return out.empty() ? "(nothing)" : out;
}

Tally score(const Clip& clip, const Heard& h, double speed) {
  Tally t;
  t.passages = 1;
  if (!h.error.empty()) t.errors = 1;
  t.cpu_s = h.cpu_s;
  t.audio_s = clip.duration_s;
  // A verse put up again (the final confirming its interim) is one entry.
  std::vector<std::string> shown = h.labels;
  std::vector<double> at = h.detected_at_s;
  for (size_t i = 1; i < shown.size();) {
    if (shown[i] == shown[i - 1]) {
      shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(i));
      at.erase(at.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  t.got = shown.size();
  t.expected = clip.expect.size();
  std::vector<bool> used(clip.expect.size(), false);
  for (const auto& s : shown)
    for (size_t k = 0; k < clip.expect.size(); ++k)
      if (!used[k] && clip.expect[k] == s) {
        used[k] = true;
        ++t.hits;
        break;
      }
  t.exact = shown == clip.expect && h.error.empty() ? 1 : 0;
  if (!shown.empty() && !clip.expect.empty() && shown.front() != clip.expect.front() && t.hits > 0)
    t.wrong_first = 1;
  // Delay: the end of the spoken reference to the last expected verse going up.
  if (clip.ref_end_s && !clip.expect.empty()) {
    for (size_t i = 0; i < shown.size(); ++i)
      if (shown[i] == clip.expect.back()) {
        t.delays_ms.push_back((at[i] - *clip.ref_end_s) * 1000 / speed);
        break;
      }
  }
  const auto ref = said_words(clip.words);
  t.ref_words = ref.size();
  t.word_errors = edit_distance(ref, said_words(h.finals));
  return t;
}

void print_header() {
  fmt::print("{:<24} {:>8} {:>6} {:>7} {:>9} {:>7} {:>6} {:>9} {:>9} {:>7} {:>7}\n", "voice", "passages", "exact",
             "exact%", "precision", "recall", "WER%", "delay p50", "delay p95", "wrong1st", "cpu/s");
}

void print_row(const std::string& name, const Tally& t) {
  // No verse put up: no delay to tell, not a delay of nothing.
  auto delay = [&](double q) { return t.delays_ms.empty() ? std::string("-") : fmt::format("{:.0f}ms", quantile(t.delays_ms, q)); };
  fmt::print("{:<24} {:>8} {:>6} {:>6.1f}% {:>8.1f}% {:>6.1f}% {:>5.1f}% {:>9} {:>9} {:>7} {:>7.2f}{}\n", name,
             t.passages, t.exact, pct(t.exact, t.passages), pct(t.hits, t.got), pct(t.hits, t.expected),
             pct(t.word_errors, t.ref_words), delay(0.5), delay(0.95),
             t.wrong_first, t.audio_s > 0 ? t.cpu_s / t.audio_s : 0.0,
             t.errors ? fmt::format("  ({} runs failed)", t.errors) : "");
}

int hear_all(const AudioOptions& o, std::vector<Clip> chosen, const fs::path& scratch_root);

}  // namespace

int run_audio_mode(const AudioOptions& o) {
  auto clips = read_manifest(o.dir);
  if (!clips) return 2;
  std::vector<Clip> chosen;
  std::map<std::string, size_t> passage_index;  // in the manifest's order, the same for every voice
  for (auto& c : *clips) {
    const size_t index = passage_index.try_emplace(c.id, passage_index.size()).first->second;
    if (o.sample > 1 && index % o.sample != 0) continue;
    if (o.only.empty() || c.id == o.only || c.category == o.only || c.condition() == o.only || c.voice == o.only ||
        o.only == c.room)
      chosen.push_back(std::move(c));
  }
  if (chosen.empty()) {
    fmt::print(stderr, "no clip matches {}\n", o.only);
    return 2;
  }
  if (o.second_listen == "both") {
    // Each clip with and without, next to each other, which goes first
    // taking turns, so the machine's load falls on both alike.
    std::vector<Clip> pairs;
    for (size_t i = 0; i < chosen.size(); ++i) {
      for (const char* mend : i % 2 ? std::array{"off", "on"} : std::array{"on", "off"}) {
        pairs.push_back(chosen[i]);
        pairs.back().second_listen = mend;
      }
    }
    chosen = std::move(pairs);
  } else if (!o.second_listen.empty()) {
    for (auto& c : chosen) c.second_listen = o.second_listen;
  }
  const fs::path scratch_root = fs::path(VANTORA_BINARY_DIR) / "bench-scratch" / fmt::format("audio-{}", getpid());
  return hear_all(o, std::move(chosen), scratch_root);
}

namespace {

// A whisper run decodes on two threads to keep up with the clip; the
// shipped engine on one.
size_t chosen_workers(const AudioOptions& o) {
  if (o.workers > 0) return std::min<size_t>(o.workers, MAX_WORKERS);
  cpu_set_t set;
  CPU_ZERO(&set);
  const size_t processors =
      sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<size_t>(CPU_COUNT(&set)) : size_t{1};
  const size_t per_run = o.model.empty() ? 1 : 2;
  return std::clamp<size_t>(processors / per_run, 1, 4);
}

int hear_all(const AudioOptions& o, std::vector<Clip> chosen, const fs::path& scratch_root) {
  const size_t workers = chosen_workers(o);
  const double speed = o.alsa ? 1.0 : o.speed;
  std::vector<Heard> heard(chosen.size());
  std::atomic<size_t> next{0}, done{0};
  std::mutex print_mutex;
  std::vector<std::thread> pool;
  for (size_t w = 0; w < workers; ++w)
    pool.emplace_back([&, w] {
      for (size_t i; (i = next.fetch_add(1)) < chosen.size();) {
        heard[i] = hear(chosen[i], o, scratch_root / fmt::format("w{}", w));
        const size_t n = ++done;
        std::lock_guard lock(print_mutex);
        fmt::print(stderr, "\r{}/{} clips heard", n, chosen.size());
      }
    });
  for (auto& t : pool) t.join();
  fmt::print(stderr, "\n");
  std::error_code ec;
  fs::remove_all(scratch_root, ec);

  std::map<std::string, Tally> by_condition;
  std::vector<std::string> order;
  std::map<std::string, std::map<std::string, Tally>> by_room;  // by room, then second listen
  std::map<std::string, size_t> engines;
  std::ofstream json;
  if (!o.json_out.empty()) json.open(o.json_out);
  for (size_t i = 0; i < chosen.size(); ++i) {
    const Clip& c = chosen[i];
    const Tally t = score(c, heard[i], speed);
    if (!by_condition.contains(c.condition())) order.push_back(c.condition());
    by_condition[c.condition()].add(t);
    by_room[c.room][c.second_listen].add(t);
    ++engines[heard[i].engine.empty() ? "(no status)" : heard[i].engine];
    if (o.failures && !t.exact) {
      fmt::print("FAIL {} [{} {}]\n  said:     {}\n  heard:    {}\n  expected: {}\n  got:      {}\n", c.id,
                 c.condition(), c.category, c.words, heard[i].finals, join(c.expect), join(heard[i].labels));
      if (!heard[i].error.empty()) fmt::print("  error:    {}\n", heard[i].error);
    }
    if (json.is_open()) {
      Json row = {{"id", c.id},          {"condition", c.condition()}, {"category", c.category},
                  {"expect", c.expect},  {"got", heard[i].labels},     {"at_s", heard[i].detected_at_s},
                  {"heard", heard[i].finals}, {"exact", t.exact == 1}, {"error", heard[i].error},
                  {"engine", heard[i].engine}, {"cpu_s", heard[i].cpu_s}, {"duration_s", c.duration_s},
                  {"trace", heard[i].trace}};
      json << row.dump() << "\n";
    }
  }
  fmt::print("\nspoken passages through the {} at {}x, on-device engine{}\n",
             o.alsa ? "WAV ALSA microphone" : "clip microphone", speed,
             o.model.empty() ? " as shipped" : ", model " + fs::path(o.model).filename().string());
  for (const auto& [engine, n] : engines) fmt::print("  {} runs listened with {}\n", n, engine);
  fmt::print("  {} clip{} heard at a time\n", workers, workers == 1 ? "" : "s");
  fmt::print("  cpu/s: processor seconds of the whole run (start-up included) a second of clip\n");
  print_header();
  for (const auto& c : order) print_row(c, by_condition[c]);
  for (const char* room : {"dry", "room", "hall"})
    for (auto& [mend, t] : by_room[room]) print_row(fmt::format("all {}{}", room, mend.empty() ? "" : " listen " + mend), t);
  return 0;
}

}  // namespace

}  // namespace vantora::bench_accuracy
