// Pattern engine costs: compiling the whole pattern set, normalising one
// utterance, and a gated search with no candidate against the full
// backtracking form alone.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/scripture/normalize.h"
#include "app/scripture/pattern_texts.h"

namespace vantora::scripture {
namespace {

// 60 words of ordinary preaching with spoken numbers and no reference.
constexpr std::string_view UTTERANCE_60 =
    "so this morning uh we are going to think about how twenty one people in a small town "
    "gave one hundred and five days of their lives to serve the poor and um the last verses "
    "of that story remind us that chapters three and four of our own lives are still being "
    "written by a patient and loving God who never gives up on anyone";

constexpr std::string_view NO_CANDIDATE =
    "we gathered on a quiet morning to sing and to pray for every family in our town, "
    "remembering those who are sick and those who travel, and giving thanks for bread, "
    "for friends and for the long patience of the Lord with all of us here today";

void BM_CompileEveryPattern(benchmark::State& state) {
  for (auto _ : state) {
    size_t n = 0;
    for (const auto* cell : all_pattern_cells()) n += cell->compile_fresh()->is_plain();
    benchmark::DoNotOptimize(n);
  }
  state.counters["patterns"] = static_cast<double>(all_pattern_cells().size());
}
BENCHMARK(BM_CompileEveryPattern)->Unit(benchmark::kMillisecond);

void BM_Normalise60Words(benchmark::State& state) {
  normalize_spoken_numbers(UTTERANCE_60);
  for (auto _ : state) benchmark::DoNotOptimize(normalize_spoken_numbers(UTTERANCE_60));
}
BENCHMARK(BM_Normalise60Words)->Unit(benchmark::kMicrosecond);

size_t count_matches(const ScripturePattern& p, std::string_view text, bool full_only) {
  size_t n = 0;
  MatchIterator it(p, text, full_only);
  while (it.next()) ++n;
  return n;
}

// Every gated pattern over a text where none of them can match: gate alone
// against the backtracking engine tried at every position; the ratio counter
// is full-form time over gated time.
void BM_GatedAgainstFullForm(benchmark::State& state) {
  std::vector<const ScripturePattern*> gated;
  for (const auto* cell : all_pattern_cells())
    if (!cell->get().is_plain()) gated.push_back(&cell->get());
  using clock = std::chrono::steady_clock;
  clock::duration gated_time{}, full_time{};
  for (auto _ : state) {
    auto t0 = clock::now();
    for (const auto* p : gated) benchmark::DoNotOptimize(count_matches(*p, NO_CANDIDATE, false));
    auto t1 = clock::now();
    for (const auto* p : gated) benchmark::DoNotOptimize(count_matches(*p, NO_CANDIDATE, true));
    auto t2 = clock::now();
    gated_time += t1 - t0;
    full_time += t2 - t1;
  }
  double iterations = static_cast<double>(state.iterations());
  state.counters["gated_us"] = std::chrono::duration<double, std::micro>(gated_time).count() / iterations;
  state.counters["full_us"] = std::chrono::duration<double, std::micro>(full_time).count() / iterations;
  state.counters["ratio"] = std::chrono::duration<double>(full_time).count() /
                            std::chrono::duration<double>(gated_time).count();
}
BENCHMARK(BM_GatedAgainstFullForm)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantora::scripture

BENCHMARK_MAIN();
