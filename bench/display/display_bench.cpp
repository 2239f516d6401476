// The display's hot paths: one monitor-watch judgement (every 500 ms per
// output window) and a content command from its call until its last event
// has been handed to the windows.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/display/display.h"
#include "app/broadcast/outputs/monitor_watch.h"
#include "app/state/app_state.h"
#include "framework/headless/headless.h"

namespace vantora::display {
namespace {

void BM_JudgeWatchTick(benchmark::State& s) {
  const broadcast_outputs::MonitorList list{{"DP-1", 0, 0}, {"HDMI-1", 1920, 0}, {"HDMI-2", 3840, 0}};
  auto w = broadcast_outputs::new_monitor_watch(list, 1920, 0);
  const std::optional<broadcast_outputs::MonitorInfo> window = list[1], op = list[0];
  for (auto _ : s) {
    auto v = broadcast_outputs::judge_monitor_watch(w, list, window, op, true);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_JudgeWatchTick);

class NoAssets final : public framework::AssetProvider {
 public:
  std::optional<framework::Bytes> lookup_asset(std::string_view) const override { return std::nullopt; }
  void iterate(const std::function<void(std::string_view, std::span<const uint8_t>)>&) const override {}
  std::vector<std::string> digests_for_page(std::string_view) const override { return {}; }
};

// lyrics_display then lyrics_clear: six events, each written and handed to
// the window system, on the loop thread as a command run at once would be.
void BM_LyricsFromCallToEvent(benchmark::State& s) {
  auto backend = std::make_unique<framework::headless::HeadlessBackend>();
  auto* hb = backend.get();
  size_t events = 0;
  hb->set_emit_observer([&](const framework::headless::DeliveredEvent&) { ++events; });
  framework::Builder b;
  b.invoke_key("k");
  framework::Context c;
  c.assets = std::make_shared<NoAssets>();
  auto app = std::move(*b.build(std::move(c), std::move(backend)));
  (void)app->start({});
  state::AppState state;
  DisplayHooks hooks;
  hooks.note_manual_display = [] {};
  hooks.keep_awake = [](bool) {};
  set_display_hooks(state, hooks);
  LyricFrame frame{12, "local", "Amazing Grace", "Verse 1",
                   {"Amazing grace, how sweet the sound", "That saved a wretch like me"}};
  for (auto _ : s) {
    (void)lyrics_display(app->handle(), state, frame);
    (void)lyrics_clear(app->handle(), state, false);
  }
  s.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LyricsFromCallToEvent);

}  // namespace
}  // namespace vantora::display

BENCHMARK_MAIN();
