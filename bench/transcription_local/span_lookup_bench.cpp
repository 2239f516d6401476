// lookup_word_span over a long stream against std::lower_bound alone on the
// same marks: 10^6 lookups (start and end of each word) over 10^6 marks.
#include <algorithm>
#include <random>

#include "app/transcription/local/segmenter.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace vb = vantora::bench;
using vantora::transcription_local::FeedMark;
using vantora::transcription_local::LocalWord;

namespace {

void BM_SpanLookupAgainstLowerBound(benchmark::State& state) {
  // Blocks of 10 to 40 ms of audio, stamped on a clock that drifts a little.
  std::mt19937_64 rng(7);
  std::vector<FeedMark> marks;
  marks.reserve(1'000'000);
  int64_t fed = 0, clock = 1'700'000'000'000;
  for (int i = 0; i < 1'000'000; ++i) {
    const int64_t block = 160 * static_cast<int64_t>(1 + rng() % 4);
    fed += block;
    clock += block / 16 + static_cast<int64_t>(rng() % 3) - 1;
    marks.push_back({fed, clock});
  }
  const int64_t stream_ms = fed / 16;
  std::vector<LocalWord> words;
  for (int i = 0; i < 500'000; ++i) {
    const int64_t start = static_cast<int64_t>(rng() % static_cast<uint64_t>(stream_ms));
    words.push_back({"word", start, start + static_cast<int64_t>(rng() % 900)});
  }
  for (auto _ : state) {
    int64_t checked_program = 0, checked_peer = 0;
    auto pairs = vb::interleaved_pairs(
        10,
        [&] {
          int64_t sum = 0;
          double s = vb::seconds_of([&] {
            for (const LocalWord& w : words) {
              auto span = vantora::transcription_local::lookup_word_span(marks, w);
              sum += span->start_ms + span->end_ms;
            }
          });
          checked_program = sum;
          return s;
        },
        [&] {
          int64_t sum = 0;
          double s = vb::seconds_of([&] {
            for (const LocalWord& w : words) {
              // The same clock time of each end (the mark at or after it,
              // less the samples between), the end not before the start.
              int64_t start = 0;
              for (int64_t t : {w.start_ms, w.end_ms}) {
                const int64_t p = 16 * t;
                auto it = std::lower_bound(marks.begin(), marks.end(), p,
                                           [](const FeedMark& m, int64_t v) { return m.samples_fed < v; });
                if (it == marks.end()) --it;
                const int64_t at = it->clock_ms - (it->samples_fed - p) / 16;
                if (t == w.start_ms) start = at;
                sum += t == w.start_ms ? at : std::max(at, start);
              }
            }
          });
          checked_peer = sum;
          return s;
        });
    if (checked_program == 0 || checked_peer == 0) return state.SkipWithError("no lookup answered");
    if (checked_program != checked_peer) return state.SkipWithError("the two sides found different times");
    vb::set_spread(state, "ratio_to_lower_bound", vb::time_ratios(pairs));
  }
}
BENCHMARK(BM_SpanLookupAgainstLowerBound)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN();
