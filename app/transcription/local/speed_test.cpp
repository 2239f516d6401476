/*
 * Measures how fast a local transcription model streams on this machine and turns the result into
 * a verdict. speed_test_task refuses to start when something else needs the engine, claims shared
 * atomics, and calls measure_local_speed under a crash guard and a watchdog. That function loads
 * the model, feeds it a generated or spoken recording through one session, warm-up first, and
 * fills a SpeedProbe. record_speed_verdict then stores the outcome, but just for the default model
 * file. The recordings are the same on every run with the same speech files, so results can be
 * compared.
 */
#include "app/transcription/local/speed_test.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include "app/base/ascii.h"
#include "app/shell/system/keep_awake.h"
#include "app/transcription/local/card_guard.h"
#include "app/transcription/local/loading.h"
#include "app/transcription/local/engine_api.h"
#include "app/transcription/local/model_files.h"
#include "app/transcription/local/model_record.h"

namespace vantora::transcription_local {

namespace fs = std::filesystem;
using transcription::SpeedProbe;

std::vector<float> speed_test_recording(size_t samples) {
  std::vector<float> out(samples);
  // The state must start non-zero: xorshift never leaves zero, and the noise would become a
  // constant. The fixed seed gives the same samples on each call.
  uint32_t x = 0x9E3779B9u;
  float r = 0, s = 0, m = 0;
  for (size_t i = 0; i < samples; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const float a = static_cast<float>(x) * 2.3283064365386963e-10f * 2.0f - 1.0f;  // x * 2^-32
    // Three one-pole low-pass filters with long, medium and short memory share the same noise;
    // their sum is weighted towards low frequencies.
    r = 0.1f * a + 0.99f * r;
    s = 0.3f * a + 0.9f * s;
    m = 0.5f * a + 0.5f * m;
    const float t = static_cast<float>(i) / 16000.0f;
    // 21.99115 is 7 pi, so this swings 3.5 times a second. The negative half is cut to 0, which
    // leaves bursts of about 1/7 s with equally long silences between them.
    const float c = std::max(std::sin(21.99115f * t), 0.0f);
    // 2.5132742 is 0.8 pi, a 2.5 s cycle; below, 0.4 * d + 0.6 moves the loudness between 0.2 and
    // 1.0.
    const float d = std::sin(2.5132742f * t);
    const float v = (r + s + m) * 0.21f * c * c * (0.4f * d + 0.6f);
    out[i] = std::clamp(v, -1.0f, 1.0f);
  }
  return out;
}

std::vector<float> voiced_speed_test_recording(size_t samples) {
  // A pulse train at a speaker's pitch through two resonators whose
  // frequencies move from vowel to vowel, one syllable every 1/3.5 s with a
  // pause after every fourth: what a speech decoder meets in a sermon, where
  // noise would make it search as it never does on a voice.
  static constexpr double VOWELS[][2] = {{730, 1090}, {270, 2290}, {530, 1840}, {570, 840}, {440, 1020}, {660, 1720}};
  constexpr double RATE = 16000, PI = 3.14159265358979323846;
  std::vector<float> out(samples);
  double y1[2] = {0, 0}, y2[2] = {0, 0}, phase = 0;
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / RATE;
    const auto syllable = static_cast<size_t>(t * 3.5);
    const double within = t * 3.5 - static_cast<double>(syllable);
    // Syllables 0 to 3 sound and 4 is silent. At t = 1.2 s, t * 3.5 is 4.2, so syllable is 4 and
    // within is 0.2: a pause. Vowels cycle by 6 and pauses by 5, so the pattern repeats after 30
    // syllables.
    const bool pause = syllable % 5 == 4;
    const double pitch = 110 + 25 * std::sin(2 * PI * 0.4 * t);
    phase += pitch / RATE;
    // A pulse fires when the phase passes 1, about every 145 samples at 110 Hz. Subtracting 1
    // instead of resetting to 0 keeps the fraction, so the average pitch does not drift.
    const double pulse = phase >= 1 ? (phase -= 1, 1.0) : 0.0;
    double v = 0;
    for (int f = 0; f < 2; ++f) {
      const double freq = VOWELS[syllable % 6][f], bw = 90 + 40 * f;
      // A two-pole resonator: r sets the bandwidth and stays below 1, so the ringing decays; c
      // places the peak at freq. The filter state carries on through pauses and vowel changes.
      const double r = std::exp(-PI * bw / RATE), c = 2 * r * std::cos(2 * PI * freq / RATE);
      const double y = pulse + c * y1[f] - r * r * y2[f];
      y2[f] = y1[f];
      y1[f] = y;
      v += y * (f == 0 ? 1.0 : 0.6);
    }
    // The half sine is 0 at both ends of a syllable, so the switch of vowel happens in silence and
    // makes no click.
    const double envelope = pause ? 0.0 : std::sin(PI * within);
    out[i] = static_cast<float>(std::clamp(v * 0.05 * envelope, -1.0, 1.0));
  }
  return out;
}

namespace {

std::mutex speech_for_tests_lock;
std::optional<fs::path> speech_for_tests;

// The samples of a 16-bit mono 16 kHz PCM WAV file; none for anything else.
std::optional<std::vector<float>> read_speech_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char riff[12];
  if (!in.read(riff, 12) || std::string_view(riff, 4) != "RIFF" || std::string_view(riff + 8, 4) != "WAVE")
    return std::nullopt;
  bool format_ok = false;
  // Walks the chunks until a data chunk follows an accepted fmt chunk. Unknown chunks are skipped,
  // as is data that comes before fmt; running out of file gives none.
  for (;;) {
    char head[8];
    if (!in.read(head, 8)) return std::nullopt;
    uint32_t size = 0;
    std::memcpy(&size, head + 4, 4);
    // Checked before the allocation, so a damaged size field cannot ask for more than 64 MiB.
    if (size > (64u << 20)) return std::nullopt;
    std::string body(size, '\0');
    if (!in.read(body.data(), size)) return std::nullopt;
    // RIFF pads chunks of odd length with one byte that the size does not count; without this skip
    // the next header would be read one byte off.
    if (size % 2 == 1) in.ignore(1);
    const std::string_view id(head, 4);
    if (id == "fmt " && size >= 16) {
      uint16_t format = 0, channels = 0, bits = 0;
      uint32_t rate = 0;
      std::memcpy(&format, body.data(), 2);
      std::memcpy(&channels, body.data() + 2, 2);
      std::memcpy(&rate, body.data() + 4, 4);
      std::memcpy(&bits, body.data() + 14, 2);
      format_ok = format == 1 && channels == 1 && rate == 16000 && bits == 16;
      if (!format_ok) return std::nullopt;
    } else if (id == "data" && format_ok) {
      std::vector<float> out(size / 2);
      for (size_t i = 0; i < out.size(); ++i) {
        int16_t v = 0;
        std::memcpy(&v, body.data() + 2 * i, 2);
        // Maps -32768 to -1.0 and 32767 to just under 1.0.
        out[i] = static_cast<float>(v) / 32768.0f;
      }
      return out;
    }
  }
}

// A folder set for tests wins over the one beside the engine. The inner block drops the lock
// before engine_folder is called.
std::optional<fs::path> speech_folder() {
  {
    std::lock_guard g(speech_for_tests_lock);
    if (speech_for_tests) return speech_for_tests;
  }
  auto folder = engine_folder();
  if (!folder) return std::nullopt;
  return *folder / SPEED_TEST_SPEECH;
}

}  // namespace

void set_speed_test_speech_for_tests(std::optional<fs::path> folder) {
  std::lock_guard g(speech_for_tests_lock);
  speech_for_tests = std::move(folder);
}

// Joins the readable .wav files and repeats them to fill the requested length. A missing folder or
// one without usable files falls back to the synthetic voice, which also keeps the modulo below
// from dividing by zero.
std::vector<float> spoken_speed_test_recording(size_t samples) {
  std::vector<float> speech;
  if (auto folder = speech_folder()) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(*folder, ec))
      if (e.path().extension() == ".wav") files.push_back(e.path());
    // Directory order is unspecified; sorting makes the joined recording the same each time.
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
      if (auto s = read_speech_wav(f)) speech.insert(speech.end(), s->begin(), s->end());
  }
  if (speech.empty()) return voiced_speed_test_recording(samples);
  std::vector<float> out(samples);
  for (size_t i = 0; i < samples; ++i) out[i] = speech[i % speech.size()];
  return out;
}

std::string speed_test_os_text() {
#if defined(__x86_64__)
  return "linux x86_64";
#elif defined(__aarch64__)
  return "linux aarch64";
#else
  return "linux unknown";
#endif
}

namespace {

bool service_running(const SpeedTestHooks& hooks) {
  return hooks.service_running ? hooks.service_running() : service_running_now();
}

}  // namespace

// Counts just the processor time of the thread that calls it, so it must be read on the thread
// that does the decoding. Time spent waiting is not included.
SpeedClock thread_cpu_speed_clock() {
  return {[] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }};
}

// The usual step is tried first, so a model that passes it never gets Larger. An empty larger_x
// counts as not passed and ends in TooSlow.
transcription::SpeedProbe::Verdict processor_speed_verdict(double usual_x, std::optional<double> larger_x) {
  using V = transcription::SpeedProbe::Verdict;
  if (usual_x >= PROCESSOR_USUAL_MIN_X) return V::Usual;
  if (larger_x && *larger_x >= PROCESSOR_LARGER_MIN_X) return V::Larger;
  return V::TooSlow;
}

bool runs_on_processor(const fs::path& model_path) { return model_path.extension() == ".manifest"; }

bool may_run_on_processor(const fs::path& model_path) {
  return runs_on_processor(model_path) || is_present_whisper_file(model_path);
}

bool service_running_now() { return LIVE_RUN_STARTED_MS.load() != 0 || process_keep_awake().keep_awake_switch(); }

// guard and load_failed may be null. load_failed is set to true only when loading itself fails and
// is otherwise left untouched, so the caller must initialise it; this is how a broken model is
// told apart from a test that could not finish.
SpeedAnswer measure_local_speed(const fs::path& model_path, CrashGuard* guard, LoadStage& stage, bool card_in_use,
                                const SpeedTestHooks& hooks, bool* load_failed) {
  const bool shipped = runs_on_processor(model_path);
  auto model = load_local_model(model_path, guard, stage, card_in_use && !shipped, hooks.log);
  if (!model) {
    if (load_failed) *load_failed = true;
    return std::unexpected(model.error());
  }
  const std::string backend = model_backend(**model).value_or("");
  // A whisper file may have been loaded without a card, so the backend actually in use decides,
  // not just the file type. The choice selects the recording, the thresholds and the label below.
  const bool processor = shipped || base::ascii_lower(backend).starts_with("cpu");
  // A whisper file and the shipped model run on the processor when no card
  // is in use; any other model is only fast enough on a card.
  if (processor && !may_run_on_processor(model_path))
    return std::unexpected(std::string("no graphics card to run on"));
  auto streams = model_can_stream(**model);
  if (!streams) return std::unexpected(streams.error());
  if (!*streams) return std::unexpected(std::string("this model does not stream"));
  set_load_stage(stage, "testing its speed");
  if (guard) set_crash_stage(*guard, "listen");

  auto session = open_session(*model);
  if (!session) return std::unexpected(session.error());
  SessionAbort abort(**session);  // set on every way out
  auto shared = std::make_shared<SharedSession>();
  shared->session = std::move(*session);

  // On the processor the model hears speech: whisper decodes as many
  // words as it hears, so noise would be measured as quicker than a sermon.
  const std::vector<float> measure = processor ? spoken_speed_test_recording(SPEED_MEASURE_SAMPLES)
                                               : speed_test_recording(SPEED_MEASURE_SAMPLES);
  // Needs SPEED_WARM_UP_SAMPLES to be no larger than SPEED_MEASURE_SAMPLES. The speed of the
  // warm-up run is thrown away; only its failure matters.
  const std::vector<float> warm_up(measure.begin(), measure.begin() + SPEED_WARM_UP_SAMPLES);
  auto began = [&hooks] { return APP_QUITTING.load() || service_running(hooks); };
  // pocketsphinx decodes on the calling thread, so its processor time is
  // what it costs; whisper spreads over threads of its own, so the clock
  // on the wall is what keeps up or not.
  const SpeedClock& clock = shipped ? hooks.processor_clock : hooks.clock;
  if (auto w = measure_stream_speed(shared, LocalSttLatency::Balanced, warm_up, began, clock); !w)
    return std::unexpected(w.error());
  auto usual = measure_stream_speed(shared, LocalSttLatency::Balanced, measure, began, clock);
  if (!usual) return std::unexpected(usual.error());
  std::optional<double> larger;
  // The larger step is measured only when the usual one misses its minimum, so larger_x stays
  // empty for a model that is fast enough. The processor minimum is the one
  // processor_speed_verdict uses, so both agree on when the second figure is needed.
  if (*usual < (processor ? PROCESSOR_USUAL_MIN_X : USUAL_STEP_MIN_X)) {
    auto l = measure_stream_speed(shared, LocalSttLatency::Steady, measure, began, clock);
    if (!l) return std::unexpected(l.error());
    larger = *l;
  }
  abort.set();  // the computation is over

  SpeedProbe p;
  p.card = processor ? std::string(PROCESSOR_LABEL) : backend;
  if (auto device = model_device(**model); device && !processor) {
    p.card = device->label;
    // Shifting by 20 turns bytes into MiB: 8589934592 becomes 8192.
    p.memory_mb = device->memory >> 20;
  }
  p.os = speed_test_os_text();
  p.engine = engine_version().value_or("");
  p.usual_x = *usual;
  p.larger_x = larger;
  p.verdict = processor ? processor_speed_verdict(p.usual_x, p.larger_x)
                        : transcription::speed_verdict(p.usual_x, p.larger_x);
  return p;
}

SpeedAnswer speed_test_task(state::AppState& app, const fs::path& model_path, const SpeedTestHooks& hooks) {
  const std::string name = model_path.has_filename() ? model_path.filename().string() : std::string();
  if (crash_note_stage(app, name)) return std::unexpected(std::string("it closed the app last time"));
  if (service_running(hooks)) return std::unexpected(std::string("a service is running"));
  // exchange claims the flag and tells whether it was already held in one step, so two loads
  // cannot both pass.
  if (MODEL_LOAD_BUSY.exchange(true)) return std::unexpected(std::string("the model is being loaded"));
  if (APP_QUITTING.load()) {
    // Cleared by hand because give_back, which does this on later returns, does not exist yet.
    MODEL_LOAD_BUSY.store(false);
    return std::unexpected(std::string("quitting"));
  }
  ENGINE_USERS.fetch_add(1);
  // Undoes both claims on every return from here on. It is declared before the guard and watchdog,
  // so it outlives them, and the claims still hold while the verdict is recorded.
  struct GiveBack {
    ~GiveBack() {
      ENGINE_USERS.fetch_sub(1);
      MODEL_LOAD_BUSY.store(false);
    }
  } give_back;
  const bool processor = runs_on_processor(model_path);
  bool card = false;
  if (!processor) {
    card = hooks.card_verdict ? hooks.card_verdict(app) : card_trial_verdict(app);
    if (!card && !may_run_on_processor(model_path))
      return std::unexpected(std::string("the graphics card is not in use"));
  }

  SpeedAnswer answer;
  bool load_failed = false;
  {
    auto guard = open_crash_guard(app, model_path);  // released when it goes
    LoadStage stage;
    // Shared between the stall callback and card_ready_after_stall; shared ownership keeps the
    // flag valid for the callback's copy.
    StallMark mark = std::make_shared<std::atomic<bool>>(false);
    auto folder = models_folder(app);
    WatchdogActions actions;
    if (folder && card)
      actions.on_stall = [f = *folder, mark](const std::string& step) { card_stall_callback(f, mark, step); };
    LoadingWatchdog watchdog(stage, std::move(actions), hooks.log);
    answer = measure_local_speed(model_path, guard.get(), stage, card, hooks, &load_failed);
    // Stopped before the card is reported ready, and before the stage it was given goes out of
    // scope.
    watchdog.stop();
    if (answer && card) card_ready_after_stall(folder, true, mark);
  }
  record_speed_verdict(app, model_path, answer, load_failed);
  return answer;
}

void record_speed_verdict(state::AppState& app, const fs::path& model_path, const SpeedAnswer& answer,
                          bool load_failed) {
  auto folder = models_folder(app);
  if (!folder || model_path != *folder / DEFAULT_MODEL_FILE) return;
  // A refusal such as a service starting midway must not overwrite an earlier verdict.
  if (!answer && !load_failed) return;  // not run: nothing was learnt of the file
  ModelRecord record;
  // Starts from the stored record so that fields not set here survive; the label and source are
  // filled in only when there is none.
  if (auto kept = read_model_record(*folder)) {
    record = *kept;
  } else {
    record.label = "Whisper";
    record.source = "folder";
  }
  record.tested_engine = engine_version().value_or("");
  if (answer) {
    record.verdict = std::string(transcription::speed_verdict_word(answer->verdict));
    record.usual_x = answer->usual_x;
    record.larger_x = answer->larger_x;
  } else {
    record.verdict = "unloadable";
    // Clears the figures of an earlier run, which would otherwise stand beside the unloadable
    // verdict.
    record.usual_x = 0;
    record.larger_x.reset();
  }
  (void)write_model_record(*folder, record);
}

}  // namespace vantora::transcription_local
