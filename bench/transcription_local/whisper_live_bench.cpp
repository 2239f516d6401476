// Whisper's live stream on the hub's models, as a service hears it: the
// Festival sermon sentences one after another with a breath between them
// (0.6 to 1.2 s), after half a second of the room, in the loop's 100 ms
// feeds; clean, and in a hall (late reflections falling 60 dB in about a
// second, pink noise 15 dB and the murmur of other sentences 20 dB under the
// speaker). Per model (tiny.en, base.en, small.en; f16 and q8_0):
// - rtf: the feeds' time over the audio's (below 1 keeps up), and
//   cpu_per_audio_s, the processor time of all the process's threads;
// - utterances: how many times the settled text grew;
// - wer: word errors of the settled text, numbers written as words;
// - refs: sentences whose reference is heard word for word;
// - books: sentences whose book is written right (the prompt's job);
// - final_ms p50 / max: from the end of a sentence's speech to the feed that
//   settled it returning: the pause the voice detector waits for and the
//   final's decode, as a listener at real time meets it.
// The argument is the session's threads (0: the back-end's choice); run it
// under `taskset` for a number of cores. VANTORA_WHISPER_PROMPT (off, books,
// context) measures the prompt's part.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "app/transcription/local/backends.h"
#include "app/transcription/local/engine/whisper/hub_fixture.h"
#include "app/transcription/local/engine_api.h"
#include "app/transcription/local/test_speech.h"
#include "bench/common/paired.h"

namespace tl = vantora::transcription_local;
namespace te = vantora::transcribe_engine;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t RATE = 16000;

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

// Number words for whisper's digits, so "John 3:16" and "john three sixteen"
// are scored alike; "1 Corinthians" is "first corinthians".
std::vector<std::string> number_words(int n) {
  static const char* ONES[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
                               "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen",
                               "seventeen", "eighteen", "nineteen"};
  static const char* TENS[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
  if (n < 20) return {ONES[n]};
  if (n < 100) {
    std::vector<std::string> out{TENS[n / 10]};
    if (n % 10) out.push_back(ONES[n % 10]);
    return out;
  }
  std::vector<std::string> out{ONES[n / 100], "hundred"};
  if (n % 100) {
    auto rest = number_words(n % 100);
    out.insert(out.end(), rest.begin(), rest.end());
  }
  return out;
}

std::vector<std::string> scored_words(const std::string& text) {
  std::vector<std::string> out;
  auto words = tl::testing::split_words(text);
  for (size_t i = 0; i < words.size(); ++i) {
    const auto& w = words[i];
    if (!w.empty() && std::all_of(w.begin(), w.end(), ::isdigit) && w.size() < 4) {
      const int n = std::stoi(w);
      static const char* ORDINALS[] = {"", "first", "second", "third"};
      if (n >= 1 && n <= 3 && i + 1 < words.size() && words[i + 1].size() > 3 && !::isdigit(words[i + 1][0]) &&
          (words[i + 1] == "corinthians" || words[i + 1] == "john" || words[i + 1] == "peter" ||
           words[i + 1] == "kings" || words[i + 1] == "samuel" || words[i + 1] == "timothy" ||
           words[i + 1] == "thessalonians" || words[i + 1] == "chronicles")) {
        out.push_back(ORDINALS[n]);
        continue;
      }
      auto nw = number_words(n);
      out.insert(out.end(), nw.begin(), nw.end());
    } else if (w == "1st" || w == "2nd" || w == "3rd") {
      out.push_back(w == "1st" ? "first" : w == "2nd" ? "second" : "third");
    } else if (w == "psalms") {
      out.push_back("psalm");
    } else {
      out.push_back(w);
    }
  }
  return out;
}

std::pair<size_t, size_t> voiced(const std::vector<float>& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::abs(s[a]) < 0.01f) ++a;
  while (b > a && std::abs(s[b - 1]) < 0.01f) --b;
  return {a, b};
}

struct Service {
  std::vector<float> audio;
  std::vector<size_t> speech_end;  // per sentence, samples
};

Service service(bool hall) {
  Service s;
  s.audio.assign(RATE / 2, 0.0f);
  const auto& said = sentences();
  for (size_t i = 0; i < said.size(); ++i) {
    auto [a, b] = voiced(said[i].samples);
    s.audio.insert(s.audio.end(), said[i].samples.begin() + static_cast<ptrdiff_t>(a),
                   said[i].samples.begin() + static_cast<ptrdiff_t>(b));
    s.speech_end.push_back(s.audio.size());
    s.audio.insert(s.audio.end(), RATE * (6 + 3 * (i % 3)) / 10, 0.0f);
  }
  s.audio.insert(s.audio.end(), RATE, 0.0f);
  if (!hall) return s;
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> delay(RATE / 100, RATE);
  std::normal_distribution<double> gain(0.0, 1.0);
  std::vector<float> wet = s.audio;
  for (int tap = 0; tap < 120; ++tap) {
    const int d = delay(gen);
    const double g = 0.12 * gain(gen) * std::pow(10.0, -3.0 * d / RATE);
    for (size_t i = 0; i + static_cast<size_t>(d) < wet.size(); ++i) {
      wet[i + static_cast<size_t>(d)] += static_cast<float>(g * s.audio[i]);
    }
  }
  double sum = 0;
  for (float v : s.audio) sum += static_cast<double>(v) * v;
  const double speech = std::sqrt(sum / static_cast<double>(s.audio.size()));
  auto noise = tl::testing::steady_noise(wet.size(), true, speech * std::pow(10.0, -15.0 / 20), 11);
  // The murmur: the same sentences, shifted and summed, 20 dB under.
  std::vector<double> murmur(wet.size(), 0.0);
  for (size_t k = 1; k <= 4; ++k) {
    for (size_t i = 0; i < wet.size(); ++i) murmur[i] += s.audio[(i + k * 104729) % s.audio.size()];
  }
  double m = 0;
  for (double v : murmur) m += v * v;
  m = std::sqrt(m / static_cast<double>(murmur.size()));
  for (size_t i = 0; i < wet.size(); ++i) {
    wet[i] += static_cast<float>(noise[i] + murmur[i] * speech * 0.1 / std::max(m, 1e-9));
  }
  s.audio = std::move(wet);
  return s;
}

// Every thread of the process: whisper's workers too.
double process_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const char* book_of(const std::string& reference) {
  static const char* BOOKS[] = {"john", "romans", "genesis", "psalm", "matthew", "isaiah", "corinthians", "ephesians",
                                "luke", "revelation", "proverbs", "malachi", "philippians", "deuteronomy", "hebrews",
                                "acts", "james", "jeremiah", "ecclesiastes"};
  for (const char* b : BOOKS) {
    if (reference.find(b) != std::string::npos) return b;
  }
  return "";
}

// The hub's model converted and loaded, or the benchmark skipped with why.
std::shared_ptr<tl::Model> hub_model(benchmark::State& state, const std::string& model, te::WhisperQuant quant) {
  if (sentences().size() != 20) {
    state.SkipWithError("no test speech (Festival and sox)");
    return nullptr;
  }
  if (!tl::engine() || tl::init_backends(VANTORA_ENGINE_DIR).has_value()) {
    state.SkipWithError("the engine does not load");
    return nullptr;
  }
  auto file = te::testing::hub_ggml_model(model, quant);
  if (!file) {
    state.SkipWithError(file.error().c_str());
    return nullptr;
  }
  auto loaded = tl::load_model(*file);
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return nullptr;
  }
  return *loaded;
}

void BM_WhisperLive(benchmark::State& state, const std::string& model, te::WhisperQuant quant, bool hall) {
  const int threads = static_cast<int>(state.range(0));
  auto loaded = hub_model(state, model, quant);
  if (!loaded) return;
  const Service svc = service(hall);
  for (auto _ : state) {
    auto session = tl::open_session(loaded, threads);
    if (!session) {
      state.SkipWithError(session.error().c_str());
      return;
    }
    auto stream = tl::Stream::begin(**session);
    if (!stream) {
      state.SkipWithError(stream.error().c_str());
      return;
    }
    double fed_s = 0, cpu_s = 0;
    size_t next = 0, growths = 0;  // the first sentence not settled yet; finals settled
    std::vector<double> final_ms;
    std::string settled;
    for (size_t at = 0; at < svc.audio.size(); at += RATE / 10) {
      const size_t n = std::min(RATE / 10, svc.audio.size() - at);
      const auto t0 = Clock::now();
      const double c0 = process_cpu_s();
      auto fed = (*stream)->feed(svc.audio.data() + at, n);
      const double took = std::chrono::duration<double>(Clock::now() - t0).count();
      fed_s += took;
      cpu_s += process_cpu_s() - c0;
      if (!fed) {
        state.SkipWithError(fed.error().c_str());
        return;
      }
      auto t = (*stream)->texts();
      if (!t || t->settled == settled) continue;
      if (std::getenv("VANTORA_BENCH_SHOW_TEXT")) {
        std::printf("%.2f s:%s\n", static_cast<double>(at + n) / RATE, t->settled.substr(settled.size()).c_str());
      }
      settled = t->settled;
      ++growths;
      // Each sentence that ended before this audio is settled now.
      while (next < svc.speech_end.size() && svc.speech_end[next] <= at + n) {
        final_ms.push_back(static_cast<double>(at + n - svc.speech_end[next]) / 16.0 + took * 1000.0);
        ++next;
      }
    }
    const auto f0 = Clock::now();
    if (!(*stream)->finalize()) {
      state.SkipWithError("finalize failed");
      return;
    }
    fed_s += std::chrono::duration<double>(Clock::now() - f0).count();
    settled = (*stream)->texts()->settled;

    std::vector<std::string> said;
    size_t refs = 0, books = 0;
    const auto hyp = scored_words(settled);
    for (const auto& s : sentences()) {
      auto w = tl::testing::split_words(s.words);
      said.insert(said.end(), w.begin(), w.end());
      refs += tl::testing::contains_words(hyp, tl::testing::split_words(s.reference)) ? 1 : 0;
      books += tl::testing::contains_words(hyp, {book_of(s.reference)}) ? 1 : 0;
    }
    std::sort(final_ms.begin(), final_ms.end());
    const double audio_s = static_cast<double>(svc.audio.size()) / RATE;
    state.counters["rtf"] = fed_s / audio_s;
    state.counters["cpu_per_audio_s"] = cpu_s / audio_s;
    state.counters["utterances"] = static_cast<double>(growths);
    state.counters["wer"] = static_cast<double>(tl::testing::word_errors(said, hyp)) / static_cast<double>(said.size());
    state.counters["refs"] = static_cast<double>(refs);
    state.counters["books"] = static_cast<double>(books);
    state.counters["finals"] = static_cast<double>(final_ms.size());
    state.counters["final_ms_p50"] = final_ms.empty() ? 0 : final_ms[final_ms.size() / 2];
    state.counters["final_ms_max"] = final_ms.empty() ? 0 : final_ms.back();
    if (std::getenv("VANTORA_BENCH_SHOW_TEXT")) std::printf("%s\n", settled.c_str());
  }
}

// Stop while the model decodes: the service fed as fast as it decodes, in the
// loop's 100 ms feeds, on two threads; the abort flag raised from another
// thread at a different moment each round (most of the time goes to
// decoding, so the flag nearly always finds a decode in flight), timed to
// the feed returning aborted.
void BM_WhisperStop(benchmark::State& state, const std::string& model, te::WhisperQuant quant) {
  auto loaded = hub_model(state, model, quant);
  if (!loaded) return;
  const Service svc = service(false);
  std::vector<double> ms;
  bool all_aborted = true;
  int round = 0;
  for (auto _ : state) {
    auto session = tl::open_session(loaded, 2);
    if (!session) {
      state.SkipWithError(session.error().c_str());
      return;
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    tl::set_abort_flag(**session, flag);
    auto stream = tl::Stream::begin(**session);
    if (!stream) {
      state.SkipWithError(stream.error().c_str());
      return;
    }
    const auto start = Clock::now();
    const auto raise_at = start + std::chrono::milliseconds(700 + 230 * (round++ % 8));
    Clock::time_point raised{}, done{};
    std::thread raiser([&] {
      std::this_thread::sleep_until(raise_at);
      raised = Clock::now();
      flag->store(true);
    });
    bool aborted = false;
    for (size_t at = 0; at < svc.audio.size(); at += RATE / 10) {
      auto fed = (*stream)->feed(svc.audio.data() + at, std::min(RATE / 10, svc.audio.size() - at));
      if (!fed) {
        done = Clock::now();
        aborted = fed.error().find("(status 13)") != std::string::npos;
        break;
      }
    }
    raiser.join();
    all_aborted = all_aborted && aborted;
    if (aborted) ms.push_back(std::chrono::duration<double, std::milli>(done - raised).count());
  }
  if (!all_aborted || ms.empty()) {
    state.SkipWithError("a feed was not aborted");
    return;
  }
  std::sort(ms.begin(), ms.end());
  state.counters["stop_ms_median"] = ms[ms.size() / 2];
  state.counters["stop_ms_max"] = ms.back();
  vantora::bench::set_target(state, "stops within 100 ms", ms.back() <= 100.0);
}

const bool registered = [] {
  for (const char* model : {"tiny.en", "base.en", "small.en"}) {
    for (auto quant : {te::WhisperQuant::F16, te::WhisperQuant::Q8_0}) {
      for (bool hall : {false, true}) {
        const std::string name = std::string("BM_WhisperLive/") + model + (quant == te::WhisperQuant::F16 ? "/f16" : "/q8_0") +
                                 (hall ? "/hall" : "/clean");
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { BM_WhisperLive(s, model, quant, hall); })
            ->Arg(2)
            ->Arg(0)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
      }
    }
  }
  for (const char* model : {"tiny.en", "base.en", "small.en"}) {
    for (auto quant : {te::WhisperQuant::F16, te::WhisperQuant::Q8_0}) {
      const std::string name = std::string("BM_WhisperStop/") + model + (quant == te::WhisperQuant::F16 ? "/f16" : "/q8_0");
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { BM_WhisperStop(s, model, quant); })
          ->Iterations(8)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
