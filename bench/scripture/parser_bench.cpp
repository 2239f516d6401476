// Reference finder costs: one 40-word utterance (p50, p99), the whole KJV as
// a corpus that should yield almost no references, and typed references per
// second against the npm package bible-passage-reference-parser run under
// Node on the same list (installed for the run only, in a temporary folder).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/scripture/entry_points.h"
#include "app/scripture/finder.h"
#include "app/scripture/kjv_test_corpus.h"
#include "app/scripture/warm_up.h"

extern char** environ;

namespace vantora::scripture {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view UTTERANCE_40 =
    "so let's turn together to the book of Romans chapter eight verse twenty eight and then we will "
    "look at John 3:16 and verses 3, 5 and 7 of Psalm one hundred thirty nine before we pray";

const std::vector<std::string>& typed_references() {
  static const std::vector<std::string> list = {
      "John 3:16-18", "1 Cor 13:4",  "Ps 23",       "Gen 1:1",      "Romans 8:28",  "Rev 21:4",
      "Phil 4:13",    "Isa 40:31",   "Jer 29:11",   "Matt 5:3-12",  "2 Tim 3:16",   "Heb 11:1",
      "Prov 3:5-6",   "Eph 2:8-9",   "1 John 1:9",  "Jude 24",      "Ps 119:105",   "Mark 10:45",
      "Luke 2:10-11", "Acts 2:38",
  };
  return list;
}

void BM_Utterance40Words(benchmark::State& state) {
  warm_up_scripture_parser();
  std::vector<double> samples;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(find_scripture_references(UTTERANCE_40, ReferenceContext{"John", 3}, false));
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(samples.begin(), samples.end());
  state.counters["p50_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}
BENCHMARK(BM_Utterance40Words)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_KjvFalsePositives(benchmark::State& state) {
  static const auto verses = testing::read_kjv_verses();
  if (verses.empty()) {
    state.SkipWithError("the KJV module (sword-text-kjv, diatheke) is not installed");
    return;
  }
  warm_up_scripture_parser();
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const auto& v : verses) found += find_scripture_references(v.text, ReferenceContext{}, false).references.size();
  }
  state.counters["verses"] = static_cast<double>(verses.size());
  state.counters["references"] = static_cast<double>(found);
  state.counters["refs_per_verse"] = static_cast<double>(found) / static_cast<double>(verses.size());
}
BENCHMARK(BM_KjvFalsePositives)->Unit(benchmark::kSecond)->Iterations(1);

// Runs a program with an argument vector; answers its standard output.
std::optional<std::string> run(const std::vector<std::string>& args, const std::string& cwd) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::string old = std::filesystem::current_path();
  std::filesystem::current_path(cwd);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  std::filesystem::current_path(old);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// References per second of the npm parser on the same list, or nothing when
// Node or the package cannot be had.
std::optional<double> peer_rate(size_t rounds) {
  auto dir = std::filesystem::temp_directory_path() / ("vantora-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct Cleanup {
    std::filesystem::path p;
    ~Cleanup() { std::filesystem::remove_all(p); }
  } cleanup{dir};
  if (!run({"npm", "install", "--no-audit", "--no-fund", "--silent", "bible-passage-reference-parser@4.0.0"},
           dir.string()))
    return std::nullopt;
  std::ofstream script(dir / "rate.mjs");
  script << "import { bcv_parser } from 'bible-passage-reference-parser/esm/bcv_parser.js';\n"
            "import * as lang from 'bible-passage-reference-parser/esm/lang/en.js';\n"
            "const bcv = new bcv_parser(lang);\nconst list = [";
  for (const auto& r : typed_references()) script << "'" << r << "',";
  script << "];\nconst rounds = " << rounds
         << ";\nlet n = 0;\nconst t0 = process.hrtime.bigint();\n"
            "for (let i = 0; i < rounds; i++) for (const r of list) { bcv.parse(r).osis(); n++; }\n"
            "const s = Number(process.hrtime.bigint() - t0) / 1e9;\nconsole.log(n / s);\n";
  script.close();
  auto out = run({"node", "rate.mjs"}, dir.string());
  if (!out) return std::nullopt;
  return std::strtod(out->c_str(), nullptr);
}

void BM_TypedReferences(benchmark::State& state) {
  warm_up_scripture_parser();
  const auto& list = typed_references();
  size_t parsed = 0;
  auto t0 = Clock::now();
  for (auto _ : state) {
    for (const auto& r : list) benchmark::DoNotOptimize(parse_references(r, ReferenceContext{}, false));
    parsed += list.size();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  double ours = static_cast<double>(parsed) / seconds;
  state.counters["refs_per_s"] = ours;
  static const std::optional<double> peer = peer_rate(2000);  // one install per run
  if (peer && *peer > 0) {
    state.counters["peer_refs_per_s"] = *peer;
    state.counters["ratio"] = ours / *peer;
  } else {
    state.SetLabel("npm peer not available; ratio left out");
  }
}
BENCHMARK(BM_TypedReferences)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantora::scripture

BENCHMARK_MAIN();
