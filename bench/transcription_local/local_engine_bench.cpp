// The on-device engine layer and the listening loop:
// - pocketsphinx's real-time factor on one core and on four, on the
//   Festival sermon set (word error rate and references right beside);
// - the second listen's cost on one core, off against on;
// - whisper.cpp with weightless models of three sizes through the windowed
//   recognizer the program uses for it. A weightless model decodes
//   placeholder tokens, so this is the processor's cost per second of audio
//   of the encoder passes and a nonsense decode, not a real-time factor of
//   a real model, and says nothing of accuracy;
// - how long a feed takes to stop once its abort flag is raised;
// - Stop to the listening loop's end, pocketsphinx against a zero-cost
//   engine in the same loop;
// - the loop's processor time per minute of 48 kHz capture with a zero-cost
//   engine, against a bare loop doing the same reads.
// Sides take turns, the first alternating; ratios are medians of the pairs
// with their range.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/state/app_state.h"
#include "app/transcription/engine.h"
#include "app/transcription/local/backends.h"
#include "app/transcription/local/engine/ggml_check.h"
#include "app/transcription/local/engine_api.h"
#include "app/transcription/local/listen.h"
#include "app/transcription/local/test_speech.h"
#include "app/transcription/local/window.h"
#include "bench/common/paired.h"

namespace tl = vantora::transcription_local;
namespace te = vantora::transcribe_engine;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<tl::testing::SpokenSentence>& sentences() {
  static auto s = [] {
    std::string error;
    auto v = tl::testing::spoken_sermon_sentences(fs::path(VANTORA_TESTDATA_DIR) / "sermon_sentences.txt",
                                                  fs::path(VANTORA_BINARY_DIR) / "test-speech", error);
    if (v.empty()) std::fprintf(stderr, "no test speech: %s\n", error.c_str());
    return v;
  }();
  return s;
}

bool engine_ready() {
  static bool ok = [] {
    if (!tl::engine()) return false;
    return !tl::init_backends(VANTORA_ENGINE_DIR).has_value();
  }();
  return ok;
}

double thread_cpu_s();
double process_cpu_s();

struct Score {
  double seconds = 0, cpu_seconds = 0, audio_seconds = 0;
  double process_cpu_seconds = 0;  // every thread of the process: the second listen's too
  size_t errors = 0, words = 0, refs = 0;
};

// Every sentence through one stream each.
Score transcribe_all(tl::Session& session) {
  Score s;
  for (const auto& sent : sentences()) {
    auto start = Clock::now();
    const double cpu0 = thread_cpu_s(), all0 = process_cpu_s();
    auto stream = tl::Stream::begin(session);
    if (!stream) continue;
    for (size_t at = 0; at < sent.samples.size(); at += 3200) {
      (void)(*stream)->feed(sent.samples.data() + at, std::min<size_t>(3200, sent.samples.size() - at));
    }
    (void)(*stream)->finalize();
    auto texts = (*stream)->texts();
    s.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    s.cpu_seconds += thread_cpu_s() - cpu0;
    s.process_cpu_seconds += process_cpu_s() - all0;
    s.audio_seconds += static_cast<double>(sent.samples.size()) / 16000.0;
    auto hyp = tl::testing::split_words(texts ? texts->settled : "");
    auto ref = tl::testing::split_words(sent.words);
    s.errors += tl::testing::word_errors(ref, hyp);
    s.words += ref.size();
    s.refs += tl::testing::contains_words(hyp, tl::testing::split_words(sent.reference)) ? 1 : 0;
  }
  return s;
}

struct Backend {
  std::string name;
  fs::path model;
};

const std::vector<Backend>& backends() {
  static std::vector<Backend> b = [] {
    std::vector<Backend> out{{"pocketsphinx", fs::path(VANTORA_ENGINE_DIR) / "sphinx" / "en-us-bible.manifest"}};
    fs::path dir = fs::temp_directory_path() / "vantora-bench-whisper";
    fs::create_directories(dir);
    for (auto size : {te::WhisperSize::Tiny, te::WhisperSize::Base, te::WhisperSize::Small}) {
      fs::path p = dir / (std::string("weightless-") + te::whisper_size_name(size) + ".bin");
      te::write_weightless_whisper_model(p.string(), size);
      out.push_back({std::string("whisper.cpp ") + te::whisper_size_name(size) + " (weightless)", p});
    }
    return out;
  }();
  return b;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// All the sentences one after the other: about a minute of speech.
const std::vector<float>& sermon_audio() {
  static const std::vector<float> all = [] {
    std::vector<float> out;
    for (const auto& s : sentences()) out.insert(out.end(), s.samples.begin(), s.samples.end());
    return out;
  }();
  return all;
}

// Pairs of (1 core, 4 cores) runs of pocketsphinx on the same sentences,
// the order alternating; counters: real-time factor of each and the median
// ratio.
void BM_RealTimeFactor(benchmark::State& state) {
  const Backend& b = backends()[0];
  state.SetLabel(b.name);
  if (!engine_ready() || sentences().empty()) {
    state.SkipWithError("engine or test speech missing");
    return;
  }
  auto one = tl::load_model(b.model, nullptr, 1), four = tl::load_model(b.model, nullptr, 4);
  if (!one || !four) {
    state.SkipWithError("model did not load");
    return;
  }
  auto s1 = tl::open_session(*one, 1), s4 = tl::open_session(*four, 4);
  std::vector<double> rtf1, rtf4, cpu1, ratios;
  Score last;
  int round = 0;
  for (auto _ : state) {
    Score a, c;
    if (round++ % 2 == 0) {
      a = transcribe_all(**s1);
      c = transcribe_all(**s4);
    } else {
      c = transcribe_all(**s4);
      a = transcribe_all(**s1);
    }
    if (a.words == 0 || c.words == 0) {
      state.SkipWithError("nothing was transcribed");
      return;
    }
    rtf1.push_back(a.seconds / a.audio_seconds);
    cpu1.push_back(a.cpu_seconds / a.audio_seconds);
    rtf4.push_back(c.seconds / c.audio_seconds);
    ratios.push_back(rtf1.back() / rtf4.back());
    last = a;
  }
  state.counters["rtf_1core"] = median(rtf1);
  state.counters["rtf_4cores"] = median(rtf4);
  // Processor seconds per second of audio (pocketsphinx decodes on the
  // calling thread): the figure that holds on a busy machine.
  state.counters["cpu_rtf_1core"] = median(cpu1);
  state.counters["speedup_4v1"] = median(ratios);
  state.counters["speedup_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["speedup_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["wer_pct"] = 100.0 * static_cast<double>(last.errors) / static_cast<double>(std::max<size_t>(1, last.words));
  state.counters["refs_right"] = static_cast<double>(last.refs);
  state.counters["refs_total"] = static_cast<double>(sentences().size());
}
BENCHMARK(BM_RealTimeFactor)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// The second listen's cost: pairs of runs on the sermon set with it off and
// on (the order alternating), the whole process held to one core so the
// reference decoder's thread shares it with the first pass. Counters: the
// real-time factor on that core and the processor seconds per second of
// audio of each, the median on/off ratio with its range, and what each
// heard.
void BM_SecondListenCost(benchmark::State& state) {
  if (!engine_ready() || sentences().empty()) {
    state.SkipWithError("engine or test speech missing");
    return;
  }
  // This thread is held to one core before the models are loaded, so the
  // reference decoder's thread, made with the model, inherits the core.
  cpu_set_t all{}, one{};
  sched_getaffinity(0, sizeof all, &all);
  int core = 0;
  while (core < CPU_SETSIZE && !CPU_ISSET(core, &all)) ++core;
  CPU_SET(core, &one);
  sched_setaffinity(0, sizeof one, &one);
  struct Unpin {
    cpu_set_t* all;
    ~Unpin() { sched_setaffinity(0, sizeof *all, all); }
  } unpin{&all};
  const fs::path manifest = backends()[0].model;
  setenv("VANTORA_SECOND_LISTEN", "off", 1);
  auto off_model = tl::load_model(manifest, nullptr, 1);
  unsetenv("VANTORA_SECOND_LISTEN");
  auto on_model = tl::load_model(manifest, nullptr, 1);
  if (!off_model || !on_model) {
    state.SkipWithError("model did not load");
    return;
  }
  auto off = tl::open_session(*off_model, 1), on = tl::open_session(*on_model, 1);
  if (!off || !on) {
    state.SkipWithError("no session");
    return;
  }
  std::vector<double> rtf_off, rtf_on, cpu_off, cpu_on, ratios;
  Score last_off, last_on;
  int round = 0;
  for (auto _ : state) {
    Score a, b;
    if (round++ % 2 == 0) {
      a = transcribe_all(**off);
      b = transcribe_all(**on);
    } else {
      b = transcribe_all(**on);
      a = transcribe_all(**off);
    }
    if (a.words == 0 || b.words == 0) {
      state.SkipWithError("nothing was transcribed");
      break;
    }
    rtf_off.push_back(a.seconds / a.audio_seconds);
    rtf_on.push_back(b.seconds / b.audio_seconds);
    cpu_off.push_back(a.process_cpu_seconds / a.audio_seconds);
    cpu_on.push_back(b.process_cpu_seconds / b.audio_seconds);
    ratios.push_back(cpu_on.back() / cpu_off.back());
    last_off = a;
    last_on = b;
  }
  if (ratios.empty()) return;
  state.counters["rtf_1core_off"] = median(rtf_off);
  state.counters["rtf_1core_on"] = median(rtf_on);
  state.counters["cpu_rtf_off"] = median(cpu_off);
  state.counters["cpu_rtf_on"] = median(cpu_on);
  state.counters["cpu_on_v_off"] = median(ratios);
  state.counters["cpu_on_v_off_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["cpu_on_v_off_max"] = *std::max_element(ratios.begin(), ratios.end());
  auto wer = [](const Score& s) {
    return 100.0 * static_cast<double>(s.errors) / static_cast<double>(std::max<size_t>(1, s.words));
  };
  state.counters["wer_pct_off"] = wer(last_off);
  state.counters["wer_pct_on"] = wer(last_on);
  state.counters["refs_right_off"] = static_cast<double>(last_off.refs);
  state.counters["refs_right_on"] = static_cast<double>(last_on.refs);
  state.counters["refs_total"] = static_cast<double>(sentences().size());
}
BENCHMARK(BM_SecondListenCost)->Iterations(5)->Unit(benchmark::kSecond)->UseRealTime();

// Seconds of processor work per second of audio through the windowed
// recognizer (heard again every second, as the program runs a model that
// cannot stream), on 1 core and on 4, in pairs. The first 4 s of the sermon
// audio (each second costs a whole window's pass); each turn checks every
// feed and the finalize succeeded.
void BM_WhisperCostPerAudioSecond(benchmark::State& state) {
  const Backend& b = backends()[static_cast<size_t>(state.range(0))];
  state.SetLabel(b.name + ": cost per second of audio, not a real-time factor");
  constexpr size_t SECONDS = 4;
  if (!engine_ready() || sermon_audio().size() < SECONDS * 16000) {
    state.SkipWithError("engine or test speech missing");
    return;
  }
  const std::vector<float> audio(sermon_audio().begin(), sermon_audio().begin() + SECONDS * 16000);
  auto opened = [&](int threads) -> std::shared_ptr<tl::SharedSession> {
    auto m = tl::load_model(b.model, nullptr, threads);
    if (!m) return nullptr;
    auto s = tl::open_session(*m, threads);
    if (!s) return nullptr;
    auto shared = std::make_shared<tl::SharedSession>();
    shared->session = std::move(*s);
    return shared;
  };
  auto s1 = opened(1), s4 = opened(4);
  if (!s1 || !s4) {
    state.SkipWithError("model did not load");
    return;
  }
  bool ran = true;
  auto turn = [&](const std::shared_ptr<tl::SharedSession>& session) {
    tl::LocalRunOptions o;
    o.kind = tl::LocalRunOptions::Kind::Windowed;
    o.session = session;
    o.carry = std::make_shared<tl::WindowCarry>();
    auto start = Clock::now();
    auto rec = tl::open_window_recognizer(o);
    if (!rec) {
      ran = false;
      return 0.0;
    }
    for (size_t at = 0; at < audio.size(); at += 1600) {
      ran = (*rec)->feed(audio.data() + at, std::min<size_t>(1600, audio.size() - at)).has_value() && ran;
    }
    ran = (*rec)->finalize().has_value() && ran;
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  // Processor seconds of the whole process (whisper.cpp's own threads
  // included) for one turn: what holds on a busy machine.
  auto cpu_of = [&](const std::shared_ptr<tl::SharedSession>& session, std::vector<double>& out) {
    timespec a{}, b{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    const double wall = turn(session);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    out.push_back((static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9) /
                  SECONDS);
    return wall;
  };
  std::vector<double> one, four, cpu1, cpu4;
  std::vector<vantora::bench::PairTimes> pairs;
  for (auto _ : state) {
    auto p = vantora::bench::timed_pair(pairs.size() % 2 == 0, [&] { return cpu_of(s1, cpu1); },
                                        [&] { return cpu_of(s4, cpu4); });
    pairs.push_back(p);
    one.push_back(p.program_s / SECONDS);
    four.push_back(p.peer_s / SECONDS);
  }
  if (!ran) {
    state.SkipWithError("a feed failed");
    return;
  }
  state.counters["cost_s_per_audio_s_1core"] = median(one);
  state.counters["cost_s_per_audio_s_4cores"] = median(four);
  state.counters["cpu_s_per_audio_s_1core"] = median(cpu1);
  state.counters["cpu_s_per_audio_s_4cores"] = median(cpu4);
  vantora::bench::set_spread(state, "speedup_4v1", vantora::bench::time_ratios(pairs));
}
BENCHMARK(BM_WhisperCostPerAudioSecond)->DenseRange(1, 3)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

// From raising the abort flag (on another thread, at a different moment
// of a long feed in each round) to the feed's return. A round whose feed
// ended before the flag went up proves nothing and is an error of its own.
void BM_AbortLatency(benchmark::State& state) {
  const Backend& b = backends()[static_cast<size_t>(state.range(0))];
  state.SetLabel(b.name);
  if (!engine_ready() || sermon_audio().empty()) {
    state.SkipWithError("engine or test speech missing");
    return;
  }
  auto model = tl::load_model(b.model, nullptr, 4);
  if (!model) {
    state.SkipWithError("model did not load");
    return;
  }
  const std::vector<float>& audio = sermon_audio();
  std::vector<double> ms;
  bool all_aborted = true, raised_in_feed = true;
  int round = 0;
  for (auto _ : state) {
    auto session = tl::open_session(*model, 4);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    tl::set_abort_flag(**session, flag);
    auto stream = tl::Stream::begin(**session);
    const auto delay = std::chrono::milliseconds(50 + 50 * (round++ % 8));
    Clock::time_point raised;
    const auto start = Clock::now();
    std::thread raiser([&] {
      std::this_thread::sleep_until(start + delay);
      raised = Clock::now();
      flag->store(true);
    });
    auto r = (*stream)->feed(audio.data(), audio.size());
    auto done = Clock::now();
    raiser.join();
    raised_in_feed = raised_in_feed && done > raised;
    all_aborted = all_aborted && !r && r.error().find("(status 13)") != std::string::npos;
    ms.push_back(std::chrono::duration<double, std::milli>(done - raised).count());
  }
  if (!raised_in_feed) {
    state.SkipWithError("a feed ended before its flag went up");
  } else if (!all_aborted) {
    state.SkipWithError("a feed was not aborted");
  }
  const double worst = *std::max_element(ms.begin(), ms.end());
  state.counters["stop_ms_median"] = median(ms);
  state.counters["stop_ms_max"] = worst;
  vantora::bench::set_target(state, "stops within 100 ms", worst <= 100.0);
}
BENCHMARK(BM_AbortLatency)->DenseRange(0, 3)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the listening loop needs around it: an application state whose
// ports count what is published.
struct LoopRig {
  vantora::state::AppState app;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::atomic<size_t> items{0};
  uint64_t generation = 0;
  LoopRig() {
    vantora::transcription::TranscriptionPorts p;
    p.emit = [](const std::string&, const std::string&) {};
    p.publish = [this](vantora::transcription::PublishedItem) { items.fetch_add(1); };
    vantora::transcription::set_transcription_ports(app, std::move(p));
    generation = vantora::transcription::session_generation(app).fetch_add(1) + 1;
  }
  tl::LocalLoopContext context() {
    tl::LocalLoopContext ctx;
    ctx.publish = {&app, running, generation};
    ctx.app_quitting = [] { return false; };
    return ctx;
  }
};

// An engine that costs nothing: every feed is taken and the text stays.
class ZeroCostStream final : public tl::LocalStream {
 public:
  explicit ZeroCostStream(std::atomic<size_t>* fed) : fed_(fed) {}
  tl::EngineResult<bool> feed(const float*, size_t count) override {
    fed_->fetch_add(count);
    return false;
  }
  tl::EngineResult<void> finalize() override { return {}; }
  tl::StreamTexts text() override { return {}; }
  std::vector<tl::LocalWord> words() override { return {}; }

 private:
  std::atomic<size_t>* fed_;
};

// Inputs of a loop at 48 kHz reading `audio`; unless `real_engine` (a
// stream of the options' session), its engine costs nothing and counts the
// samples fed into `fed`.
tl::LoopInputs loop_inputs(tl::LocalRunOptions& options, vantora::transcription::AudioReceiver& audio, bool real_engine,
                           std::atomic<size_t>* fed) {
  tl::LoopInputs in;
  in.options = &options;
  in.capture_rate = 48000;
  in.audio = &audio;
  in.paused = std::make_shared<std::atomic<bool>>(false);
  in.log = [](const std::string&, const std::string&) {};
  in.open = [real_engine, fed](tl::LocalRunOptions& o) -> tl::EngineResult<std::unique_ptr<tl::LocalStream>> {
    if (real_engine) return tl::open_local_stream(o);
    return std::make_unique<ZeroCostStream>(fed);
  };
  return in;
}

// The sermon audio as 10 ms capture blocks at `rate`.
std::vector<vantora::transcription::AudioChunk> capture_blocks(uint32_t rate, double seconds) {
  const auto& a = sermon_audio();
  const size_t block = rate / 100, total = static_cast<size_t>(seconds * rate);
  std::vector<vantora::transcription::AudioChunk> out;
  for (size_t at = 0; at < total; at += block) {
    vantora::transcription::AudioChunk c(block);
    for (size_t i = 0; i < block; ++i) {
      const size_t src = ((at + i) * 16000 / rate) % a.size();
      c[i] = static_cast<int16_t>(std::clamp(a[src], -1.0f, 1.0f) * 32767.0f);
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Stop (the running flag cleared, as the Stop command does) while a live
// capture at 48 kHz plays the sermon in real time, at a different moment of
// the speech each round, to the loop's return: pocketsphinx against the same
// loop over a zero-cost engine. Each turn checks its engine was fed.
void BM_StopToLoopEnd(benchmark::State& state) {
  if (!engine_ready() || sermon_audio().empty()) {
    state.SkipWithError("engine or test speech missing");
    return;
  }
  auto model = tl::load_model(backends()[0].model, nullptr, 1);
  auto session = model ? tl::open_session(*model, 1) : decltype(tl::open_session(*model, 1))();
  if (!model || !session) {
    state.SkipWithError("model did not load");
    return;
  }
  auto shared = std::make_shared<tl::SharedSession>();
  shared->session = std::move(*session);
  const auto blocks = capture_blocks(48000, 6.0);
  bool fed_all = true;
  std::vector<double> sphinx_ms, bare_ms;
  int round = 0;
  // One turn: ms from Stop to the loop's return.
  auto turn = [&](bool real_engine, int stop_after_ms) {
    LoopRig rig;
    auto ctx = rig.context();
    auto pipe = vantora::transcription::make_audio_pipe();
    std::atomic<size_t> fed{0};
    tl::LocalRunOptions options;
    options.session = shared;
    tl::LoopInputs in = loop_inputs(options, *pipe.receiver, real_engine, &fed);
    Clock::time_point stopped;
    std::thread capture([&] {
      const auto t0 = Clock::now();
      for (size_t i = 0; i < blocks.size(); ++i) {
        const auto at = t0 + std::chrono::milliseconds(10 * i);
        std::this_thread::sleep_until(at);
        if (at - t0 >= std::chrono::milliseconds(stop_after_ms)) {
          stopped = Clock::now();
          rig.running->store(false);
          break;
        }
        pipe.sender->send(blocks[i]);
      }
    });
    (void)tl::local_listen_loop(std::move(in), ctx);
    const auto end = Clock::now();
    capture.join();
    if (real_engine ? rig.items.load() == 0 : fed.load() == 0) fed_all = false;
    return std::chrono::duration<double, std::milli>(end - stopped).count();
  };
  for (auto _ : state) {
    const int stop_after = 2000 + 400 * (round % 8);
    const bool sphinx_first = round++ % 2 == 0;
    double a = 0, c = 0;
    if (sphinx_first) {
      a = turn(true, stop_after);
      c = turn(false, stop_after);
    } else {
      c = turn(false, stop_after);
      a = turn(true, stop_after);
    }
    sphinx_ms.push_back(a);
    bare_ms.push_back(c);
  }
  if (!fed_all) {
    state.SkipWithError("a loop heard nothing before the Stop");
    return;
  }
  state.SetLabel("pocketsphinx / zero-cost engine");
  state.counters["stop_ms_median"] = median(sphinx_ms);
  state.counters["stop_ms_max"] = *std::max_element(sphinx_ms.begin(), sphinx_ms.end());
  state.counters["zero_cost_stop_ms_median"] = median(bare_ms);
  state.counters["zero_cost_stop_ms_max"] = *std::max_element(bare_ms.begin(), bare_ms.end());
}
BENCHMARK(BM_StopToLoopEnd)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double process_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Processor time of the listening loop over a minute of 48 kHz capture
// (metering, resampling to 16 kHz, feeds of the zero-cost engine, the lag
// bookkeeping), the blocks waiting in the channel, against a bare loop that
// takes the same blocks out of the same kind of channel and sums them.
// Counters in processor ms per minute of audio; each turn checks every
// sample was read (and, for the loop, every 16 kHz sample fed).
void BM_LoopCpuAt48kHz(benchmark::State& state) {
  if (sermon_audio().empty()) {
    state.SkipWithError("test speech missing");
    return;
  }
  const auto blocks = capture_blocks(48000, 60.0);
  const size_t samples = blocks.size() * blocks.front().size();
  auto filled = [&] {
    auto pipe = vantora::transcription::make_audio_pipe();
    for (const auto& b : blocks) pipe.sender->send(b);
    pipe.sender.reset();
    return pipe;
  };
  bool checked = true;
  auto loop_turn = [&] {
    LoopRig rig;
    auto ctx = rig.context();
    auto pipe = filled();
    std::atomic<size_t> fed{0};
    tl::LocalRunOptions options;
    tl::LoopInputs in = loop_inputs(options, *pipe.receiver, false, &fed);
    const double t0 = thread_cpu_s();
    (void)tl::local_listen_loop(std::move(in), ctx);
    const double used = thread_cpu_s() - t0;
    // 48 kHz to 16 kHz: a third of the samples, give or take the last one.
    if (fed.load() + 2 < samples / 3) checked = false;
    return used;
  };
  auto bare_turn = [&] {
    auto pipe = filled();
    const double t0 = thread_cpu_s();
    size_t read = 0;
    int64_t sum = 0;
    for (;;) {
      auto b = pipe.receiver->try_recv();
      if (!b) {
        if (pipe.receiver->channel().is_closed()) break;
        continue;
      }
      read += b->size();
      for (int16_t v : *b) sum += v;
    }
    benchmark::DoNotOptimize(sum);
    const double used = thread_cpu_s() - t0;
    if (read != samples) checked = false;
    return used;
  };
  std::vector<vantora::bench::PairTimes> pairs;
  std::vector<double> loop_ms, bare_ms;
  for (auto _ : state) {
    auto p = vantora::bench::timed_pair(pairs.size() % 2 == 0, loop_turn, bare_turn);
    pairs.push_back(p);
    loop_ms.push_back(p.program_s * 1000.0);
    bare_ms.push_back(p.peer_s * 1000.0);
  }
  if (!checked) {
    state.SkipWithError("not every sample was read and fed");
    return;
  }
  state.SetLabel("loop with a zero-cost engine / bare reads");
  state.counters["loop_cpu_ms_per_min"] = median(loop_ms);
  state.counters["bare_cpu_ms_per_min"] = median(bare_ms);
  vantora::bench::set_spread(state, "vs_bare_reads", vantora::bench::time_ratios(pairs));
}
BENCHMARK(BM_LoopCpuAt48kHz)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
