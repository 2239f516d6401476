// The program's whisper engine against faster-whisper on the same clips and
// the same processors: each clip is transcribed whole by both, one after the
// other, who goes first taking turns, so the machine's load falls on both
// alike. Printed per voice and room: the real-time factor of each (seconds
// of work a second of audio, median), the median of the clips' ratios
// (ours ÷ peer) with the lowest and highest, and each side's word error rate
// against the words said.
//
//   bench_whisper_peer --audio DIR --model GGML --peer-model CT2_DIR
//                      [--compute-type int8|float32] [--threads N]
//                      [--python PATH] [--sample N] [--only VOICE-ROOM-OR-ROOM]
//                      [--json FILE]
//
// DIR is make_passages.py's --out (its manifest.jsonl). The peer is
// bench/accuracy/whisper_peer.py run by --python (the benchmark's virtual
// environment, bench_venv.sh). Pair a ggml f16 file with --compute-type
// float32 and a q8_0 file with int8: on the processor neither side computes
// in half precision. Run it under `taskset -c 0,1` for two processors.
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/json.h"
#include "app/transcription/local/backends.h"
#include "app/transcription/local/engine_api.h"
#include "app/transcription/local/test_speech.h"
#include "bench/accuracy/said_words.h"
#include "bench/common/peer_process.h"

// Times two speech-to-text engines on the same clips and prints speed and word error rates. The
// manifest is read into clips, which sox turns into 16 kHz files; one engine gets the decoded
// samples in memory, the other, a child process, the path of the same file. Each clip gives two
// turns, which become a small tally added to its condition's tally, and those are summed for the
// last row. The engine, its back-ends, the model, the session and the peer must all be ready
// before the untimed warm-up turn and the timed loop.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace tl = vantora::transcription_local;
using vantora::records::Json;
using Clock = std::chrono::steady_clock;

// The first three strings must be given, or main stops with its usage line. An empty only keeps
// every clip, and an empty json_out writes no rows.
struct Options {
  std::string audio, model, peer_model, json_out, only;
  std::string compute_type = "int8";
  std::string python = "python3";
  int threads = 2;
  size_t sample = 1;
};

// One recording to transcribe. wav starts as the manifest's path and is replaced by the scratch
// file's once sox has converted it, so samples, audio_s and wav describe the same audio.
struct Clip {
  std::string id, condition, wav, words;
  std::vector<float> samples;  // 16 kHz mono
  double audio_s = 0;
};

// One side's work on one clip. A non-empty error or seconds of zero makes main count the clip as
// failed for both sides.
struct Turn {
  double seconds = 0, cpu_s = 0;
  std::string text, error;
};

// User and system time of all threads in this process. The peer is a child process, so its work is
// not in this figure; it reports its own.
double process_cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

bool run_quiet(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The spawn call wants writable char pointers, so they point into this copy, which must stay
  // unchanged and alive until the call returns.
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  // A signal can interrupt the wait before the child has ended, so EINTR waits again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal counts as a failure too, not just a non-zero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The 16-bit samples of a 16 kHz mono WAV made by sox (a plain header).
std::optional<std::vector<float>> read_wav16(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = data.find("data");
  // Eight bytes follow from the tag's start to the first sample: four for "data" and four for the
  // chunk's length. A file that cannot be opened reads as empty and ends here as well.
  if (at == std::string::npos || at + 8 > data.size()) return std::nullopt;
  std::vector<float> out;
  for (size_t i = at + 8; i + 1 < data.size(); i += 2) {
    // Low byte first: the bytes 00 80 make 0x8000, which is -32768 as a signed value and -1.0
    // after the division. A single odd byte at the end is left out by the loop's bound.
    const auto v = static_cast<int16_t>(static_cast<uint8_t>(data[i]) | (static_cast<uint8_t>(data[i + 1]) << 8));
    out.push_back(static_cast<float>(v) / 32768.0f);
  }
  return out;
}

std::optional<std::vector<Clip>> read_clips(const Options& o, const fs::path& scratch) {
  std::ifstream in(fs::path(o.audio) / "manifest.jsonl");
  if (!in) {
    fmt::print(stderr, "no manifest.jsonl in {}\n", o.audio);
    return std::nullopt;
  }
  std::vector<Clip> clips;
  std::map<std::string, size_t> passage_index;
  std::string line;
  while (std::getline(in, line)) {
    Json j = Json::parse(line, nullptr, false);
    // Blank or malformed lines are passed over, not treated as an error.
    if (j.is_discarded() || !j.is_object()) continue;
    Clip c;
    c.id = j.value("id", "");
    const std::string voice = j.value("voice", "");
    std::string room = "dry";
    // A missing or null room leaves the clip as "dry", whose condition is the bare voice; any
    // other room is added after a hyphen.
    if (j.contains("room") && j["room"].is_string()) room = j["room"].get<std::string>();
    c.condition = room == "dry" ? voice : voice + "-" + room;
    c.wav = j.value("wav", "");
    c.words = j.value("words", "");
    // Numbers the passages by first appearance: a new id gets the map's size before the insertion,
    // a repeated id keeps its number. This comes before both filters, so --only does not change
    // which passages --sample picks.
    const size_t index = passage_index.try_emplace(c.id, passage_index.size()).first->second;
    // With --sample 3 the passages 0, 3 and 6 stay, in every voice and room they were recorded in,
    // so the conditions are compared on the same texts.
    if (o.sample > 1 && index % o.sample != 0) continue;
    if (!o.only.empty() && o.only != c.condition && o.only != room && o.only != voice && o.only != c.id) continue;
    clips.push_back(std::move(c));
  }
  fs::create_directories(scratch);
  for (size_t i = 0; i < clips.size(); ++i) {
    // Both sides read the same 16 kHz file, so neither's resampler is measured.
    const fs::path out = scratch / fmt::format("{}.wav", i);
    if (!run_quiet({"sox", clips[i].wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", out.string()})) {
      fmt::print(stderr, "sox could not read {}\n", clips[i].wav);
      return std::nullopt;
    }
    auto s = read_wav16(out);
    // A header with no samples gives an empty vector; stopping here also keeps audio_s above zero,
    // which main divides by.
    if (!s || s->empty()) {
      fmt::print(stderr, "cannot read {}\n", out.string());
      return std::nullopt;
    }
    clips[i].samples = std::move(*s);
    // One channel at 16000 samples a second: 48000 samples are 3 seconds.
    clips[i].audio_s = static_cast<double>(clips[i].samples.size()) / 16000.0;
    clips[i].wav = out.string();
  }
  return clips;
}

// Transcribes the clip in this process. Fetching the words is inside the timed span, joining them
// into text is not.
Turn ours(tl::Session& session, const Clip& c) {
  Turn t;
  const auto start = Clock::now();
  const double cpu0 = process_cpu_s();
  auto r = tl::run_once(session, c.samples.data(), c.samples.size());
  auto words = tl::session_words(session);
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  t.cpu_s = process_cpu_s() - cpu0;
  if (!r) t.error = r.error();
  for (const auto& w : words) t.text += (t.text.empty() ? "" : " ") + w.text;
  return t;
}

// Sends the clip's path and takes the times from the peer's own answer, so the exchange between
// the processes is not counted. An answer without "seconds" leaves 0, which main counts as failed.
Turn peer(vantora::bench::PeerProcess& p, const Clip& c) {
  Turn t;
  auto answer = p.ask(c.wav);
  if (!answer) {
    t.error = "the peer ended";
    return t;
  }
  Json j = Json::parse(*answer, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    t.error = "the peer answered " + *answer;
    return t;
  }
  t.error = j.value("error", "");
  t.seconds = j.value("seconds", 0.0);
  t.cpu_s = j.value("cpu_s", 0.0);
  t.text = j.value("text", "");
  return t;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double pos = q * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(pos);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

// Keeps each clip's raw values, not medians, so the "all" row is a median over clips and not a
// median of medians.
struct Tally {
  std::vector<double> ours_rtf, peer_rtf, ours_cpu, peer_cpu, ratios;
  size_t words = 0, ours_errors = 0, peer_errors = 0, failed = 0, empty_ours = 0, empty_peer = 0;
  void add(const Tally& t) {
    // Naming std::pair in the first element fixes the list's type for the others.
    for (auto [dst, src] : {std::pair{&ours_rtf, &t.ours_rtf}, {&peer_rtf, &t.peer_rtf}, {&ours_cpu, &t.ours_cpu},
                            {&peer_cpu, &t.peer_cpu}, {&ratios, &t.ratios}})
      dst->insert(dst->end(), src->begin(), src->end());
    words += t.words;
    ours_errors += t.ours_errors;
    peer_errors += t.peer_errors;
    failed += t.failed;
    empty_ours += t.empty_ours;
    empty_peer += t.empty_peer;
  }
};

void print_header() {
  fmt::print("{:<14} {:>5} {:>9} {:>9} {:>22} {:>9} {:>9} {:>8} {:>8}\n", "voice", "clips", "RTF ours", "RTF peer",
             "ours/peer (range)", "cpu ours", "cpu peer", "WER ours", "WER peer");
}

void print_row(const std::string& name, const Tally& t) {
  // Errors are pooled over words: 3 in 100 and 1 in 10 give 4 in 110, about 3.6%. The floor of 1
  // avoids dividing by zero when no words were counted.
  const double n = static_cast<double>(std::max<size_t>(1, t.words));
  fmt::print("{:<14} {:>5} {:>9.3f} {:>9.3f} {:>7.2f} ({:>5.2f}–{:>5.2f}) {:>9.3f} {:>9.3f} {:>7.1f}% {:>7.1f}%{}\n", name,
             t.ratios.size(), quantile(t.ours_rtf, 0.5), quantile(t.peer_rtf, 0.5), quantile(t.ratios, 0.5),
             quantile(t.ratios, 0), quantile(t.ratios, 1), quantile(t.ours_cpu, 0.5), quantile(t.peer_cpu, 0.5),
             100.0 * static_cast<double>(t.ours_errors) / n, 100.0 * static_cast<double>(t.peer_errors) / n,
             t.failed ? fmt::format("  ({} failed)", t.failed) : "");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i on to the argument's value, so the loop does not read that value as an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        fmt::print(stderr, "{} needs a value\n", a);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--audio") o.audio = value();
    else if (a == "--model") o.model = value();
    else if (a == "--peer-model") o.peer_model = value();
    else if (a == "--compute-type") o.compute_type = value();
    else if (a == "--threads") o.threads = std::max(1, std::atoi(value().c_str()));
    else if (a == "--python") o.python = value();
    else if (a == "--sample") o.sample = static_cast<size_t>(std::max(1, std::atoi(value().c_str())));
    else if (a == "--only") o.only = value();
    else if (a == "--json") o.json_out = value();
    else {
      fmt::print(stderr, "unknown argument {}\n", a);
      return 2;
    }
  }
  if (o.audio.empty() || o.model.empty() || o.peer_model.empty()) {
    fmt::print(stderr, "bench_whisper_peer --audio DIR --model GGML --peer-model CT2_DIR [...]\n");
    return 2;
  }
  // The process id in the name keeps runs at the same time from overwriting each other's clips.
  const fs::path scratch = fs::path(VANTORA_BINARY_DIR) / "bench-scratch" / fmt::format("whisper-peer-{}", getpid());
  auto clips = read_clips(o, scratch);
  if (!clips || clips->empty()) {
    fmt::print(stderr, "no clips\n");
    return 2;
  }
  if (!tl::engine()) {
    fmt::print(stderr, "engine: {}\n", tl::engine().error());
    return 2;
  }
  if (auto e = tl::init_backends(VANTORA_ENGINE_DIR)) {
    fmt::print(stderr, "back-ends: {}\n", *e);
    return 2;
  }
  auto model = tl::load_model(o.model, nullptr, o.threads);
  if (!model) {
    fmt::print(stderr, "{}: {}\n", o.model, model.error());
    return 2;
  }
  auto session = tl::open_session(*model, o.threads);
  if (!session) {
    fmt::print(stderr, "session: {}\n", session.error());
    return 2;
  }
  auto p = vantora::bench::PeerProcess::start({o.python, std::string(VANTORA_SOURCE_DIR) + "/bench/accuracy/whisper_peer.py",
                                               o.peer_model, "--compute-type", o.compute_type, "--threads",
                                               std::to_string(o.threads)});
  if (!p) {
    fmt::print(stderr, "cannot start the peer with {}\n", o.python);
    return 2;
  }
  // A turn each before the timed ones: the models loaded and warm.
  (void)ours(**session, clips->front());
  // The peer's warm-up must succeed for the run to go on. This side's result is dropped, and an
  // engine that fails shows up as failed clips below.
  if (auto w = peer(*p, clips->front()); !w.error.empty()) {
    fmt::print(stderr, "the peer: {}\n", w.error);
    return 2;
  }
  std::map<std::string, Tally> by_condition;
  std::vector<std::string> order;
  std::ofstream json;
  if (!o.json_out.empty()) json.open(o.json_out);
  for (size_t i = 0; i < clips->size(); ++i) {
    const Clip& c = (*clips)[i];
    Turn a, b;
    if (i % 2 == 0) {
      a = ours(**session, c);
      b = peer(*p, c);
    } else {
      b = peer(*p, c);
      a = ours(**session, c);
    }
    Tally t;
    // A clip counts for both sides or for neither, so the medians and error rates cover the same
    // clips. Zero seconds would also spoil the ratio.
    if (!a.error.empty() || !b.error.empty() || a.seconds <= 0 || b.seconds <= 0) {
      t.failed = 1;
      fmt::print(stderr, "{} [{}]: ours {} / peer {}\n", c.id, c.condition, a.error, b.error);
    } else {
      t.ours_rtf.push_back(a.seconds / c.audio_s);
      t.peer_rtf.push_back(b.seconds / c.audio_s);
      t.ours_cpu.push_back(a.cpu_s / c.audio_s);
      t.peer_cpu.push_back(b.cpu_s / c.audio_s);
      t.ratios.push_back(a.seconds / b.seconds);
      using vantora::bench_accuracy::said_words;
      const auto ref = said_words(c.words);
      t.words = ref.size();
      t.ours_errors = tl::testing::word_errors(ref, said_words(a.text));
      t.peer_errors = tl::testing::word_errors(ref, said_words(b.text));
      t.empty_ours = a.text.empty();
      t.empty_peer = b.text.empty();
    }
    // The map sorts by name, so order keeps the manifest's order for printing. The test must come
    // before the next line, whose operator[] creates the entry.
    if (!by_condition.contains(c.condition)) order.push_back(c.condition);
    by_condition[c.condition].add(t);
    // Failed clips are written here too, with whatever times and texts they have.
    if (json.is_open())
      json << Json{{"id", c.id}, {"condition", c.condition}, {"audio_s", c.audio_s}, {"ours_s", a.seconds},
                   {"peer_s", b.seconds}, {"ours", a.text}, {"peer", b.text}, {"said", c.words}}
                  .dump()
           << "\n";
    fmt::print(stderr, "\r{}/{} clips", i + 1, clips->size());
  }
  fmt::print(stderr, "\n");
  std::error_code ec;
  // With an error code, a directory that cannot be removed does not throw and lose the results.
  fs::remove_all(scratch, ec);
  Tally all;
  for (const auto& c : order) all.add(by_condition[c]);
  // Void when no clip succeeded or when one side's text was empty for every counted clip; a single
  // clip with text is enough to pass. It exits with 1, while set-up failures exit with 2.
  if (all.ratios.empty() || all.empty_ours == all.ratios.size() || all.empty_peer == all.ratios.size()) {
    fmt::print(stderr, "a side transcribed nothing: the comparison is void\n");
    return 1;
  }
  fmt::print("\n{} against faster-whisper ({}, {}), {} threads each, clips whole, who goes first taking turns\n",
             fs::path(o.model).filename().string(), fs::path(o.peer_model).filename().string(), o.compute_type,
             o.threads);
  fmt::print("RTF: seconds of work a second of audio (median); cpu: processor seconds a second of audio\n");
  print_header();
  for (const auto& c : order) print_row(c, by_condition[c]);
  print_row("all", all);
  return 0;
}
