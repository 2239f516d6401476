// Live detection per segment on the shipped bible.db: interim and final
// handling (the p99 is reported beside the mean), the lateness of a hold's
// release against its scheduled time on the runtime, and claiming a
// navigation command in a 200-word text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "app/base/channel.h"
#include "app/base/runtime.h"
#include "app/scripture/live/feed.h"
#include "app/scripture/live/holds.h"
#include "app/scripture/live/pipeline.h"
#include "app/scripture/live/spoken_navigation.h"
#include "app/scripture/warm_up.h"
#include "app/state/app_state.h"

namespace vs = vantora::scripture;
using Clock = std::chrono::steady_clock;

namespace {

class NoEvents : public vs::LiveEvents {
 public:
  void emit(std::string_view, const std::string&) override {}
};

bool prepare(vantora::state::AppState& state, benchmark::State& bs) {
  **state.resource_dir.lock() = std::filesystem::path(VANTORA_BINARY_DIR);
  if (!vantora::state::bible_db_ready(state)) {
    bs.SkipWithError("bible.db missing: build the bible_db target first");
    return false;
  }
  vs::warm_up_scripture_parser();
  vs::live_state(state).set_events(std::make_shared<NoEvents>());
  return true;
}

void report_p99(benchmark::State& bs, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  bs.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void run_segments(benchmark::State& bs, bool is_final) {
  vantora::state::AppState state;
  if (!prepare(state, bs)) return;
  const std::vector<std::string> texts = {
      "so this morning turn with me to the book of Romans chapter eight verse twenty eight and we know",
      "and John 3:16 says for God so loved the world that he gave his only begotten son",
      "we will read from Psalms 23 and then go on to the next verse together",
  };
  std::vector<double> us;
  size_t i = 0;
  for (auto _ : bs) {
    const auto t0 = Clock::now();
    vs::process_live_utterance(state, texts[i++ % texts.size()], is_final);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    vs::reset_live_session(state);
  }
  report_p99(bs, us);
}

}  // namespace

static void BM_InterimSegment(benchmark::State& bs) { run_segments(bs, false); }
BENCHMARK(BM_InterimSegment)->Unit(benchmark::kMicrosecond);

static void BM_FinalSegment(benchmark::State& bs) { run_segments(bs, true); }
BENCHMARK(BM_FinalSegment)->Unit(benchmark::kMicrosecond);

// How late a release marker arrives after its wait, on the process runtime.
static void BM_ReleaseLateness(benchmark::State& bs) {
  vantora::base::Runtime& rt = vantora::base::global_runtime();
  auto channel = std::make_shared<vs::TranscriptPipeline>();
  std::vector<double> late_us;
  for (auto _ : bs) {
    const auto due = Clock::now() + std::chrono::milliseconds(2);
    rt.spawn([](vantora::base::Runtime* r, std::shared_ptr<vs::TranscriptPipeline> c) -> vantora::base::Task<void> {
      co_await r->sleep_for(std::chrono::milliseconds(2));
      c->send(vs::ReleaseRequest{1, 0});
    }(&rt, channel));
    auto m = channel->recv();
    benchmark::DoNotOptimize(m);
    late_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - due).count());
  }
  report_p99(bs, late_us);
}
BENCHMARK(BM_ReleaseLateness)->Unit(benchmark::kMillisecond)->Iterations(200);

static void BM_ClaimNavigation200Words(benchmark::State& bs) {
  std::string text;
  for (int i = 0; i < 196; ++i) text += (i % 5 == 0 ? "and " : "the word ");
  text += "go to the next verse";
  auto command = vs::find_last_navigation_command(text);
  for (auto _ : bs) {
    vs::NavigationWords counters;
    auto out = vs::claim_navigation_command(command, counters, false, text);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ClaimNavigation200Words)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
