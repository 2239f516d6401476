#include "app/transcription/local/speed_test.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "app/base/ascii.h"
#include "app/shell/system/keep_awake.h"
#include "app/transcription/local/card_guard.h"
#include "app/transcription/local/loading.h"
#include "app/transcription/local/model_files.h"

namespace vantora::transcription_local {

namespace fs = std::filesystem;
using transcription::SpeedProbe;

std::vector<float> speed_test_recording(size_t samples) {
  std::vector<float> out(samples);
  uint32_t x = 0x9E3779B9u;
  float r = 0, s = 0, m = 0;
  for (size_t i = 0; i < samples; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const float a = static_cast<float>(x) * 2.3283064365386963e-10f * 2.0f - 1.0f;  // x * 2^-32
    r = 0.1f * a + 0.99f * r;
    s = 0.3f * a + 0.9f * s;
    m = 0.5f * a + 0.5f * m;
    const float t = static_cast<float>(i) / 16000.0f;
    const float c = std::max(std::sin(21.99115f * t), 0.0f);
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
    const bool pause = syllable % 5 == 4;
    const double pitch = 110 + 25 * std::sin(2 * PI * 0.4 * t);
    phase += pitch / RATE;
    const double pulse = phase >= 1 ? (phase -= 1, 1.0) : 0.0;
    double v = 0;
    for (int f = 0; f < 2; ++f) {
      const double freq = VOWELS[syllable % 6][f], bw = 90 + 40 * f;
      const double r = std::exp(-PI * bw / RATE), c = 2 * r * std::cos(2 * PI * freq / RATE);
      const double y = pulse + c * y1[f] - r * r * y2[f];
      y2[f] = y1[f];
      y1[f] = y;
      v += y * (f == 0 ? 1.0 : 0.6);
    }
    const double envelope = pause ? 0.0 : std::sin(PI * within);
    out[i] = static_cast<float>(std::clamp(v * 0.05 * envelope, -1.0, 1.0));
  }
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

SpeedClock thread_cpu_speed_clock() {
  return {[] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }};
}

transcription::SpeedProbe::Verdict processor_speed_verdict(double usual_x, std::optional<double> larger_x) {
  using V = transcription::SpeedProbe::Verdict;
  if (usual_x >= PROCESSOR_USUAL_MIN_X) return V::Usual;
  if (larger_x && *larger_x >= PROCESSOR_LARGER_MIN_X) return V::Larger;
  return V::TooSlow;
}

bool runs_on_processor(const fs::path& model_path) { return model_path.extension() == ".manifest"; }

bool service_running_now() { return LIVE_RUN_STARTED_MS.load() != 0 || process_keep_awake().keep_awake_switch(); }

SpeedAnswer measure_local_speed(const fs::path& model_path, CrashGuard* guard, LoadStage& stage, bool card_in_use,
                                const SpeedTestHooks& hooks) {
  const bool processor = runs_on_processor(model_path);
  auto model = load_local_model(model_path, guard, stage, card_in_use && !processor, hooks.log);
  if (!model) return std::unexpected(model.error());
  const std::string backend = model_backend(**model).value_or("");
  // A downloaded model is only fast enough on a card; the shipped one is
  // made for the processor.
  if (!processor && base::ascii_lower(backend).starts_with("cpu"))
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

  const auto recording = processor ? voiced_speed_test_recording : speed_test_recording;
  const std::vector<float> measure = recording(SPEED_MEASURE_SAMPLES);
  const std::vector<float> warm_up = recording(SPEED_WARM_UP_SAMPLES);
  auto began = [&hooks] { return APP_QUITTING.load() || service_running(hooks); };
  const SpeedClock& clock = processor ? hooks.processor_clock : hooks.clock;
  if (auto w = measure_stream_speed(shared, LocalSttLatency::Balanced, warm_up, began, clock); !w)
    return std::unexpected(w.error());
  auto usual = measure_stream_speed(shared, LocalSttLatency::Balanced, measure, began, clock);
  if (!usual) return std::unexpected(usual.error());
  std::optional<double> larger;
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
  if (MODEL_LOAD_BUSY.exchange(true)) return std::unexpected(std::string("the model is being loaded"));
  if (APP_QUITTING.load()) {
    MODEL_LOAD_BUSY.store(false);
    return std::unexpected(std::string("quitting"));
  }
  ENGINE_USERS.fetch_add(1);
  struct GiveBack {
    ~GiveBack() {
      ENGINE_USERS.fetch_sub(1);
      MODEL_LOAD_BUSY.store(false);
    }
  } give_back;
  const bool processor = runs_on_processor(model_path);
  if (!processor) {
    const bool card = hooks.card_verdict ? hooks.card_verdict(app) : card_trial_verdict(app);
    if (!card) return std::unexpected(std::string("the graphics card is not in use"));
  }

  SpeedAnswer answer;
  {
    auto guard = open_crash_guard(app, model_path);  // released when it goes
    LoadStage stage;
    StallMark mark = std::make_shared<std::atomic<bool>>(false);
    auto folder = models_folder(app);
    WatchdogActions actions;
    if (folder && !processor)
      actions.on_stall = [f = *folder, mark](const std::string& step) { card_stall_callback(f, mark, step); };
    LoadingWatchdog watchdog(stage, std::move(actions), hooks.log);
    answer = measure_local_speed(model_path, guard.get(), stage, !processor, hooks);
    watchdog.stop();
    if (answer && !processor) card_ready_after_stall(folder, true, mark);
  }
  return answer;
}

}  // namespace vantora::transcription_local
