#include "app/transcription/local/speed_test.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

bool service_running_now() { return LIVE_RUN_STARTED_MS.load() != 0 || process_keep_awake().keep_awake_switch(); }

SpeedAnswer measure_local_speed(const fs::path& model_path, CrashGuard* guard, LoadStage& stage, bool card_in_use,
                                const SpeedTestHooks& hooks) {
  auto model = load_local_model(model_path, guard, stage, card_in_use, hooks.log);
  if (!model) return std::unexpected(model.error());
  const std::string backend = model_backend(**model).value_or("");
  if (base::ascii_lower(backend).starts_with("cpu")) return std::unexpected(std::string("no graphics card to run on"));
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

  const std::vector<float> measure = speed_test_recording(SPEED_MEASURE_SAMPLES);
  const std::vector<float> warm_up = speed_test_recording(SPEED_WARM_UP_SAMPLES);
  auto began = [&hooks] { return APP_QUITTING.load() || service_running(hooks); };
  if (auto w = measure_stream_speed(shared, LocalSttLatency::Balanced, warm_up, began, hooks.clock); !w)
    return std::unexpected(w.error());
  auto usual = measure_stream_speed(shared, LocalSttLatency::Balanced, measure, began, hooks.clock);
  if (!usual) return std::unexpected(usual.error());
  std::optional<double> larger;
  if (*usual < USUAL_STEP_MIN_X) {
    auto l = measure_stream_speed(shared, LocalSttLatency::Steady, measure, began, hooks.clock);
    if (!l) return std::unexpected(l.error());
    larger = *l;
  }
  abort.set();  // the computation is over

  SpeedProbe p;
  p.card = backend;
  if (auto device = model_device(**model)) {
    p.card = device->label;
    p.memory_mb = device->memory >> 20;
  }
  p.os = speed_test_os_text();
  p.engine = engine_version().value_or("");
  p.usual_x = *usual;
  p.larger_x = larger;
  p.verdict = transcription::speed_verdict(p.usual_x, p.larger_x);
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
  const bool card = hooks.card_verdict ? hooks.card_verdict(app) : card_trial_verdict(app);
  if (!card) return std::unexpected(std::string("the graphics card is not in use"));

  SpeedAnswer answer;
  {
    auto guard = open_crash_guard(app, model_path);  // released when it goes
    LoadStage stage;
    StallMark mark = std::make_shared<std::atomic<bool>>(false);
    auto folder = models_folder(app);
    WatchdogActions actions;
    if (folder) actions.on_stall = [f = *folder, mark](const std::string& step) { card_stall_callback(f, mark, step); };
    LoadingWatchdog watchdog(stage, std::move(actions), hooks.log);
    answer = measure_local_speed(model_path, guard.get(), stage, true, hooks);
    watchdog.stop();
    if (answer) card_ready_after_stall(folder, true, mark);
  }
  return answer;
}

}  // namespace vantora::transcription_local
