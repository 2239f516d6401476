// Live detection on the shipped bible.db, in the program as it is assembled
// (on the headless backend; its set-up wires live detection to the
// application's events):
//  - a final segment from the moment it enters the pipeline (published from a
//    listening thread, as the speech engines publish theirs) to the moment its
//    `scripture_detected` event reaches the application's event channel, over
//    the 1,000-odd varied finals of bench/scripture_live/finals.txt (p50, p99);
//    the operator window listens for the event and must have received one per
//    detected final; a transcript-history session is open, as while
//    listening, and must hold every final's words at the end; the live
//    session is reset between finals, outside the timing;
//  - one interim segment handled in place (p50, p99);
//  - the lateness of a hold's release against its scheduled time on the
//    runtime, and claiming a navigation command in a 200-word text.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/base/channel.h"
#include "app/base/runtime.h"
#include "app/history/access.h"
#include "app/main/assembly.h"
#include "app/scripture/book_names.h"
#include "app/scripture/live/feed.h"
#include "app/scripture/live/holds.h"
#include "app/scripture/live/pipeline.h"
#include "app/scripture/live/spoken_navigation.h"
#include "app/scripture/warm_up.h"
#include "app/state/app_state.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"
#include "framework/headless/headless.h"

namespace vs = vantora::scripture;
namespace vb = vantora::bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

// A final and the verse it names, as "Book C:V" or "Book C:V-E".
struct Final {
  std::string text;
  std::string named;
};

std::vector<Final> finals() {
  std::ifstream in(fs::path(VANTORA_SOURCE_DIR) / "bench" / "scripture_live" / "finals.txt");
  std::vector<Final> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The text, the verse as written, and its book's number: the verse in
    // the program's own book names.
    const size_t tab = line.find('\t'), second = line.find('\t', tab + 1);
    if (second == std::string::npos) continue;
    const std::string written = line.substr(tab + 1, second - tab - 1);
    const auto book = vantora::scripture::book_name(std::atoi(line.c_str() + second + 1));
    if (!book) continue;
    out.push_back({line.substr(0, tab), std::string(*book) + written.substr(written.rfind(' '))});
  }
  return out;
}

// The verse a `scripture_detected` payload puts up, in the form above.
std::string detected_label(const Json& payload) {
  const auto& r = payload.value("reference", Json::object());
  std::string label = r.value("book", "") + " " + std::to_string(r.value("chapter", 0)) + ":" +
                      std::to_string(r.value("verseStart", 0));
  if (r.contains("verseEnd") && r["verseEnd"].is_number() && r["verseEnd"].get<int>() != r.value("verseStart", 0))
    label += "-" + std::to_string(r["verseEnd"].get<int>());
  return label;
}

// The program assembled as the script driver assembles it, its operator
// window open and listening for detections.
struct Program {
  fs::path data_dir;
  std::unique_ptr<vantora::framework::App> app;
  vantora::framework::headless::HeadlessBackend* backend = nullptr;
  vantora::state::AppState* state = nullptr;
  std::string window;
  std::string history_session;

  ~Program() {
    if (app) {
      app->handle().exit(0);
      (void)app->finish();
    }
    fs::remove_all(data_dir);
  }
};

std::unique_ptr<Program> start_program(std::string& why) {
  auto p = std::make_unique<Program>();
  p->data_dir = fs::temp_directory_path() / ("vantora-live-bench-" + std::to_string(getpid()));
  vantora::app_main::RunOptions run;
  run.argv = {"bench_scripture_live"};
  run.app_data_dir = p->data_dir;
  auto builder = vantora::app_main::assemble(run);
  auto context = vantora::app_main::build_context_on_own_thread();
  if (!context) {
    why = "the context could not be built";
    return nullptr;
  }
  auto backend = std::make_unique<vantora::framework::headless::HeadlessBackend>();
  p->backend = backend.get();
  auto app = builder.build(std::move(*context), std::move(backend));
  if (!app) {
    why = app.error().message;
    return nullptr;
  }
  p->app = std::move(*app);
  if (auto started = p->app->start(vantora::app_main::on_run_event); !started) {
    why = started.error().message;
    return nullptr;
  }
  p->backend->pump();
  p->state = p->app->handle().state<vantora::state::AppState>();
  if (!p->state) {
    why = "no application state";
    return nullptr;
  }
  **p->state->resource_dir.lock() = fs::path(VANTORA_BINARY_DIR);
  if (!vantora::state::bible_db_ready(*p->state)) {
    why = "bible.db missing: build the bible_db target first";
    return nullptr;
  }
  auto labels = p->backend->window_labels();
  if (labels.empty()) {
    why = "the operator window did not open";
    return nullptr;
  }
  p->window = labels.front();
  auto listened = p->backend->call(p->window, "plugin:event|listen", {{"event", "scripture_detected"}});
  if (!listened.ok) {
    why = "the window could not listen: " + listened.json;
    return nullptr;
  }
  // The set-up hook has wired live detection to the application already.
  // The program's start-up warms the parser this way before any final.
  vs::warm_up_scripture_parser();
  vs::warm_up_reference_automata();
  // Listening opens a session of the transcript history, as in a service:
  // each final's words and the verses heard in it are written to it.
  auto session = vantora::history::history_create_session(std::string("this-computer"), std::nullopt);
  if (!session) {
    why = "no history session: " + session.error().message;
    return nullptr;
  }
  p->history_session = *session;
  return p;
}

// Feeds every final, after a warm-up of 50, and reports the time from each
// final's hand-over to its first `scripture_detected` at the application's
// event channel. `through_feed`: the final goes through the pipeline's
// channel to the detection thread, as the speech side sends it; otherwise it
// is handled in place on the loop's thread. The benchmark's argument is the
// pause between finals in milliseconds: in a service finals come seconds
// apart, so what a final leaves to do in the background (one-time keys for
// its sealed log lines) is done before the next, but the caches have gone
// cold meanwhile; back to back (0) they stay warm and the keys run out.
void time_finals(benchmark::State& bs, bool through_feed) {
  const auto gap = std::chrono::milliseconds(bs.range(0));
  const auto texts = finals();
  if (texts.size() < 1000) {
    bs.SkipWithError("bench/scripture_live/finals.txt holds fewer than 1,000 finals");
    return;
  }
  std::string why;
  auto program = start_program(why);
  if (!program) {
    bs.SkipWithError(why.c_str());
    return;
  }
  auto& state = *program->state;
  auto& live = vs::live_state(state);
  auto& backend = *program->backend;
  size_t seen = 0;
  Clock::time_point arrived;
  std::string first_label;
  // The event has arrived when its text reaches the backend; the headless
  // stand-in's reading of it as JSON (which the program's window does not
  // do) comes after the time is taken.
  bool arrived_seen = false;
  backend.set_emit_arrival([&](const std::string& text) {
    if (arrived_seen || !text.starts_with(R"({"event":"scripture_detected")")) return;
    arrived_seen = true;
    arrived = Clock::now();
  });
  backend.set_emit_observer([&](const vantora::framework::headless::DeliveredEvent& e) {
    if (e.message.value("event", "") != "scripture_detected") return;
    if (seen++ == 0) first_label = detected_label(e.message.value("payload", Json::object()));
  });
  // The speech side publishes its finals from a listening thread of its own,
  // never from the thread that runs the application's loop; the final
  // enters the pipeline there.
  vantora::base::Channel<vs::TranscriptItem> heard;
  std::atomic<int64_t> sent_at{0};
  std::atomic<bool> sent{false};
  std::thread listening;
  if (through_feed)
    listening = std::thread([&] {
      while (auto item = heard.recv()) {
        const auto t = Clock::now();
        sent_at.store(t.time_since_epoch().count());
        vs::send_transcript_item(state, std::move(*item));
        sent.store(true);
      }
    });
  struct Join {
    vantora::base::Channel<vs::TranscriptItem>& heard;
    std::thread& listening;
    ~Join() {
      heard.close();
      if (listening.joinable()) listening.join();
    }
  } join{heard, listening};
  auto idle = [&] { return sent.load() && vs::pipeline_idle(state); };
  size_t wrong = 0;
  // The time to the final's first detection, which must name its verse.
  auto feed = [&](const Final& final) -> std::optional<double> {
    const std::string& text = final.text;
    vs::reset_live_session(state);
    live.session_generation.fetch_add(1);
    backend.pump();
    seen = 0;
    arrived_seen = false;
    auto t0 = Clock::now();
    if (through_feed) {
      vs::TranscriptItem item;
      item.text = text;
      item.is_final = true;
      item.timestamp = static_cast<uint64_t>(live.clock()->unix_ms());
      item.generation = live.session_generation.load();
      sent.store(false);
      heard.send(std::move(item));
      const auto deadline = t0 + std::chrono::seconds(5);
      while (!backend.pump_until([&] { return seen > 0 || idle(); }, std::chrono::milliseconds(5)))
        if (Clock::now() > deadline) break;
      // Anything the final still posts (its other events) is handled before
      // the next one starts. Detection counts its work in atomics without
      // waking the loop, so the loop looks again every millisecond.
      while (!backend.pump_until(idle, std::chrono::milliseconds(1)))
        if (Clock::now() > deadline) break;
      t0 = Clock::time_point(Clock::duration(sent_at.load()));
    } else {
      // The history waits for the final's verse here too, as on the feed.
      vs::HistoryWritesAfter history_after;
      vs::process_live_utterance(state, text, true);
    }
    backend.pump();
    std::this_thread::sleep_for(gap);
    if (seen == 0) return std::nullopt;
    if (first_label != final.named) {
      if (++wrong <= 10)
        std::fprintf(stderr, "bench_scripture_live: \"%s\" put up %s, not %s\n", text.c_str(), first_label.c_str(),
                     final.named.c_str());
      return std::nullopt;
    }
    return std::chrono::duration<double, std::micro>(arrived - t0).count();
  };
  for (size_t i = 0; i < 50; ++i) feed(texts[i % texts.size()]);
  (void)backend.take_events(program->window);
  std::vector<double> us;
  size_t missed = 0;
  for (auto _ : bs) {
    for (const auto& final : texts) {
      const size_t wrong_before = wrong;
      if (auto t = feed(final)) {
        us.push_back(*t);
      } else if (wrong == wrong_before && ++missed <= 10 && through_feed) {
        std::fprintf(stderr, "bench_scripture_live: no detection for \"%s\"\n", final.text.c_str());
      }
    }
  }
  size_t received = 0;
  for (const auto& e : backend.take_events(program->window))
    received += e.message.value("event", "") == "scripture_detected";
  bs.counters["finals"] = static_cast<double>(texts.size());
  bs.counters["detected"] = static_cast<double>(us.size());
  bs.counters["window_received"] = static_cast<double>(received);
  bs.counters["missed"] = static_cast<double>(missed);
  bs.counters["wrong_verse"] = static_cast<double>(wrong);
  // Every final through the feed left its words in the history.
  auto kept = vantora::history::history_load_session(program->history_session);
  const size_t segments = kept && *kept ? (*kept)->segments.size() : 0;
  bs.counters["history_segments"] = static_cast<double>(segments);
  if (through_feed && segments < texts.size()) {
    bs.SkipWithError("the finals' words did not reach the transcript history");
    return;
  }
  if (us.empty() || received < us.size()) {
    bs.SkipWithError("detections did not reach the operator window");
    return;
  }
  // A detection of the wrong verse is a failure whatever its speed.
  if (wrong * 100 > texts.size()) {
    bs.SkipWithError("more than 1 % of the finals put up a verse they did not name");
    return;
  }
  const double p99 = vb::quantile(us, 0.99);
  bs.counters["p50_us"] = vb::quantile(us, 0.50);
  bs.counters["p99_us"] = p99;
  if (through_feed && gap.count() > 0)
    vb::set_target(bs, "p99 <= 250 us", p99 <= 250 && missed * 20 < texts.size() && wrong == 0);
}

void BM_FinalToDetectedEvent(benchmark::State& bs) { time_finals(bs, true); }
BENCHMARK(BM_FinalToDetectedEvent)->ArgName("gap_ms")->Arg(5)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same finals handed to live detection in place, on the thread that
// runs the application's loop, so the event is delivered before the call
// returns: the pipeline's own work, without the two thread hand-offs (which
// on a busy machine cost whatever the scheduler makes them cost).
void BM_FinalToDetectedEventInPlace(benchmark::State& bs) { time_finals(bs, false); }
BENCHMARK(BM_FinalToDetectedEventInPlace)->ArgName("gap_ms")->Arg(5)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

// The floor under the time through the feed: a task posted to the loop from
// a thread of its own after the same pause, and the time until the loop runs
// it. No detection work, only the scheduler waking the sleeping loop, which
// every detection's event also waits for.
void BM_LoopHandOffAfterPause(benchmark::State& bs) {
  const auto gap = std::chrono::milliseconds(bs.range(0));
  vantora::framework::headless::HeadlessBackend backend;
  vantora::base::Channel<int> go;
  std::atomic<int64_t> posted{0}, ran{0};
  std::thread poster([&] {
    while (go.recv()) {
      posted.store(Clock::now().time_since_epoch().count());
      backend.post([&] { ran.store(Clock::now().time_since_epoch().count()); });
    }
  });
  struct Join {
    vantora::base::Channel<int>& go;
    std::thread& poster;
    ~Join() {
      go.close();
      poster.join();
    }
  } join{go, poster};
  std::vector<double> us;
  for (auto _ : bs) {
    for (int i = 0; i < 1016; ++i) {
      ran.store(0);
      go.send(1);
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (!backend.pump_until([&] { return ran.load() != 0; }, std::chrono::milliseconds(5)))
        if (Clock::now() > deadline) {
          bs.SkipWithError("a task posted to the loop did not run within 5 s");
          return;
        }
      us.push_back(static_cast<double>(ran.load() - posted.load()) / 1000.0);
      std::this_thread::sleep_for(gap);
    }
  }
  bs.counters["p50_us"] = vb::quantile(us, 0.50);
  bs.counters["p99_us"] = vb::quantile(us, 0.99);
}
BENCHMARK(BM_LoopHandOffAfterPause)->ArgName("gap_ms")->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1);

class CountingEvents : public vs::LiveEvents {
 public:
  void emit(std::string_view event, const std::string&) override { detected += event == "scripture_detected"; }
  size_t detected = 0;
};

void BM_InterimSegment(benchmark::State& bs) {
  vantora::state::AppState state;
  **state.resource_dir.lock() = fs::path(VANTORA_BINARY_DIR);
  if (!vantora::state::bible_db_ready(state)) {
    bs.SkipWithError("bible.db missing: build the bible_db target first");
    return;
  }
  vs::warm_up_scripture_parser();
  vs::warm_up_reference_automata();
  auto events = std::make_shared<CountingEvents>();
  vs::live_state(state).set_events(events);
  const auto texts = finals();
  std::vector<double> us;
  size_t i = 0;
  for (auto _ : bs) {
    bs.PauseTiming();
    vs::reset_live_session(state);
    bs.ResumeTiming();
    const auto t0 = Clock::now();
    vs::process_live_utterance(state, texts[i++ % texts.size()].text, false);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  bs.counters["p50_us"] = vb::quantile(us, 0.50);
  bs.counters["p99_us"] = vb::quantile(us, 0.99);
  bs.counters["detected"] = static_cast<double>(events->detected);
}
BENCHMARK(BM_InterimSegment)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// How late a release marker arrives after its wait, on the process runtime.
void BM_ReleaseLateness(benchmark::State& bs) {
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
  bs.counters["p99_us"] = vb::quantile(late_us, 0.99);
}
BENCHMARK(BM_ReleaseLateness)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ClaimNavigation200Words(benchmark::State& bs) {
  std::string text;
  for (int i = 0; i < 196; ++i) text += (i % 5 == 0 ? "and " : "the word ");
  text += "go to the next verse";
  auto command = vantora::scripture::find_last_navigation_command(text);
  if (!command) {
    bs.SkipWithError("no navigation command found");
    return;
  }
  for (auto _ : bs) {
    vs::NavigationWords counters;
    auto out = vs::claim_navigation_command(command, counters, false, text);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ClaimNavigation200Words)->Unit(benchmark::kMicrosecond);

}  // namespace

VANTORA_BENCH_MAIN()
