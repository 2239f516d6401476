// Real-time factor of each on-device back-end on one core and on four, in
// one run and on the same audio: pocketsphinx on the Festival sermon set
// (its word error rate and references right printed beside), whisper.cpp
// with weightless models of three sizes (speed only: no weights, no
// accuracy). The 1-core and 4-core runs of each back-end take turns, the
// first alternating, and the ratio is the median of the pairs with its
// range. Also: how long a feed takes to stop once its abort flag is raised.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/transcription/local/backends.h"
#include "app/transcription/local/engine/ggml_check.h"
#include "app/transcription/local/engine_api.h"
#include "app/transcription/local/test_speech.h"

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

struct Score {
  double seconds = 0, audio_seconds = 0;
  size_t errors = 0, words = 0, refs = 0;
};

// Every sentence through one stream each.
Score transcribe_all(tl::Session& session) {
  Score s;
  for (const auto& sent : sentences()) {
    auto start = Clock::now();
    auto stream = tl::Stream::begin(session);
    if (!stream) continue;
    for (size_t at = 0; at < sent.samples.size(); at += 3200) {
      (void)(*stream)->feed(sent.samples.data() + at, std::min<size_t>(3200, sent.samples.size() - at));
    }
    (void)(*stream)->finalize();
    auto texts = (*stream)->texts();
    s.seconds += std::chrono::duration<double>(Clock::now() - start).count();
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

// Pairs of (1 core, 4 cores) runs on the same sentences, the order
// alternating; counters: real-time factor of each and the median ratio.
void BM_RealTimeFactor(benchmark::State& state) {
  const Backend& b = backends()[static_cast<size_t>(state.range(0))];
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
  std::vector<double> rtf1, rtf4, ratios;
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
    rtf1.push_back(a.seconds / a.audio_seconds);
    rtf4.push_back(c.seconds / c.audio_seconds);
    ratios.push_back(rtf1.back() / rtf4.back());
    last = a;
  }
  state.counters["rtf_1core"] = median(rtf1);
  state.counters["rtf_4cores"] = median(rtf4);
  state.counters["speedup_4v1"] = median(ratios);
  state.counters["speedup_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["speedup_max"] = *std::max_element(ratios.begin(), ratios.end());
  if (b.name == "pocketsphinx") {
    state.counters["wer_pct"] = 100.0 * static_cast<double>(last.errors) / static_cast<double>(std::max<size_t>(1, last.words));
    state.counters["refs_right"] = static_cast<double>(last.refs);
    state.counters["refs_total"] = static_cast<double>(sentences().size());
  }
}
BENCHMARK(BM_RealTimeFactor)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// From raising the abort flag (on another thread, while a long feed runs)
// to the feed's return.
void BM_AbortLatency(benchmark::State& state) {
  const Backend& b = backends()[static_cast<size_t>(state.range(0))];
  state.SetLabel(b.name);
  if (!engine_ready()) {
    state.SkipWithError("engine missing");
    return;
  }
  auto model = tl::load_model(b.model, nullptr, 4);
  if (!model) {
    state.SkipWithError("model did not load");
    return;
  }
  std::vector<float> audio(16000 * 30);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * static_cast<float>(((i * 7919) % 200)) / 200.0f;
  std::vector<double> ms;
  bool all_aborted = true;
  for (auto _ : state) {
    auto session = tl::open_session(*model, 4);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    tl::set_abort_flag(**session, flag);
    auto stream = tl::Stream::begin(**session);
    Clock::time_point raised;
    std::thread raiser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      raised = Clock::now();
      flag->store(true);
    });
    auto r = (*stream)->feed(audio.data(), audio.size());
    auto done = Clock::now();
    raiser.join();
    all_aborted = all_aborted && !r && r.error().find("(status 13)") != std::string::npos;
    ms.push_back(std::chrono::duration<double, std::milli>(done - raised).count());
  }
  if (!all_aborted) state.SkipWithError("a feed was not aborted");
  state.counters["stop_ms_median"] = median(ms);
  state.counters["stop_ms_max"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_AbortLatency)->DenseRange(0, 3)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
