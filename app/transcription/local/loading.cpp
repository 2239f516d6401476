#include "app/transcription/local/loading.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "app/base/ascii.h"
#include "app/settings/store.h"
#include "app/state/app_state.h"
#include "app/transcription/local/card_guard.h"
#include "app/transcription/local/model_files.h"
#include "app/transcription/local/stream.h"

namespace vantora::transcription_local {

namespace fs = std::filesystem;

std::atomic<bool> MODEL_LOAD_BUSY{false};
std::atomic<uint8_t> PRELOADED_MODELS{0};

void forget_preloaded_model() { PRELOADED_MODELS.fetch_and(static_cast<uint8_t>(~1u)); }
std::atomic<int64_t> LIVE_RUN_STARTED_MS{0};

std::string seconds_text(double seconds) { return fmt::format("{:.1f}", seconds); }

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

std::optional<ComputeDevice> choose_compute_device(const std::vector<ComputeDevice>& devices, bool card_allowed) {
  if (!card_allowed) return std::nullopt;
  std::optional<ComputeDevice> best;
  for (const auto& d : devices) {
    if (d.backend != "vulkan" || d.kind != 1) continue;
    if (!best || d.memory >= best->memory) best = d;
  }
  return best;
}

EngineResult<std::shared_ptr<Model>> load_local_model(const fs::path& path, CrashGuard* guard, LoadStage& stage,
                                                      bool card_allowed, const LogSink& log) {
  MODEL_LOADS.fetch_add(1);
  struct Lower {
    ~Lower() { MODEL_LOADS.fetch_sub(1); }
  } lower_on_exit;
  if (!backends_registered()) set_load_stage(stage, "waiting for the engine to get ready");
  std::string devices = backends_ready(stage, card_allowed, log);
  if (guard) {
    set_crash_devices(*guard, devices);
    set_crash_stage(*guard, "model");
  }
  auto start = std::chrono::steady_clock::now();
  set_load_stage(stage, "reading the model");
  log("info", "On-device STT: reading its components");
  auto device = choose_compute_device(list_devices(), card_allowed);
  auto model = load_model(path, device ? device->handle : nullptr);
  if (!model && device) {
    // Not every model runs on the card (the pocketsphinx model never does).
    log("info", "On-device STT: the model does not run on " + device_label(*device) + " (" + model.error() +
                    "); reading it for the processor");
    model = load_model(path, nullptr);
  }
  const std::string s = seconds_text(seconds_since(start));
  if (model) {
    log("info", "On-device STT: the model read in " + s + " s");
  } else {
    log("warn", "On-device STT: the model could not be read after " + s + " s: " + model.error());
  }
  return model;
}

std::optional<ModelDevice> model_device(const Model& model) {
  const auto& e = *engine();
  transcribe_device* d = e->transcribe_model_device(model.handle);
  if (!d) return std::nullopt;
  transcribe_device_info info;
  e->transcribe_device_info_init(&info);
  if (e->transcribe_device_get_info(d, &info) != TRANSCRIBE_OK) return std::nullopt;
  return ModelDevice{info.description && *info.description ? info.description : (info.name ? info.name : ""),
                     info.memory};
}

SessionAbort::SessionAbort(Session& session) {
  set_abort_flag(session, token_);
  register_abort_token(token_);
}

std::string describe_local_backend(const Model& model) {
  std::string backend = model_backend(model).value_or("");
  const std::string device = model_device(model).value_or(ModelDevice{}).label;
  std::string text = device.empty() ? backend : backend + " (" + device + ")";
  if (base::ascii_lower(backend).starts_with("cpu")) {
    text += CARD_BACKEND_ALLOWED.load()
                ? "; no dedicated graphics card with a Vulkan driver was found (a chip built into the processor is not used)"
                : "; the graphics card is not in use in this run (Settings, Listening)";
  }
  return text;
}

EngineResult<void> first_local_work(const std::shared_ptr<Model>& model) {
  auto session = open_session(model);
  if (!session) return std::unexpected(session.error());
  auto streams = model_can_stream(*model);
  if (!streams) return std::unexpected(streams.error());
  if (!*streams) return {};
  SessionAbort abort(**session);
  if (APP_QUITTING.load()) return {};
  LocalRunOptions options;
  options.session = std::make_shared<SharedSession>();
  options.session->session = std::move(*session);
  options.latency = static_cast<uint8_t>(LocalSttLatency::Balanced);
  auto stream = open_local_stream(options);
  if (!stream) return std::unexpected(stream.error());
  std::vector<float> silence(32000, 0.0f);
  if (auto f = (*stream)->feed(silence.data(), silence.size()); !f) return std::unexpected(f.error());
  auto done = (*stream)->finalize();
  stream->reset();
  return done;
}

LoadingWatchdog::LoadingWatchdog(LoadStage& stage, WatchdogActions actions, LogSink log)
    : done_(std::make_shared<std::atomic<bool>>(false)) {
  if (!actions.poll_wait) actions.poll_wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  thread_ = std::thread([done = done_, &stage, a = std::move(actions), log = std::move(log)]() mutable {
    uint32_t polls = 0;
    bool call_again = true;
    while (true) {
      a.poll_wait();
      if (done->load()) return;
      if (++polls % 5 != 0) continue;
      const uint32_t n = polls / 5;
      if (a.every_second && call_again) call_again = a.every_second(n);
      if (n == 15 || n == 30 || n == 60 || n == 120) {
        log("warn", "On-device STT: still " + current_load_stage(stage) + " after " + std::to_string(n) + " s");
      }
      if (n >= 120) {
        if (a.on_stall) a.on_stall(current_load_stage(stage));
        return;
      }
    }
  });
}

void LoadingWatchdog::stop() {
  done_->store(true);
  if (thread_.joinable()) thread_.join();
}

namespace {

struct PreloadJob {
  state::AppState* app;
  fs::path path;
  int kind;
};

void preload_model_thread(PreloadJob job) {
  const uint8_t bit = static_cast<uint8_t>(job.kind + 1);
  auto end = [&] {
    ENGINE_USERS.fetch_sub(1);
    MODEL_LOAD_BUSY.store(false);
  };
  // Counted as a user before looking at the quit flag: the exit step raises
  // the flag before it reads the count, so either it waits for this thread
  // or this thread sees the flag and leaves the state alone.
  ENGINE_USERS.fetch_add(1);
  if (APP_QUITTING.load()) return end();
  const bool verdict = card_trial_verdict(*job.app);
  if (APP_QUITTING.load()) return end();
  LogSink log = sidecar_log();
  {
    auto guard = open_crash_guard(*job.app, job.path);
    auto start = std::chrono::steady_clock::now();
    LoadStage stage;
    StallMark mark = std::make_shared<std::atomic<bool>>(false);
    auto folder = models_folder(*job.app);
    WatchdogActions actions;
    if (verdict && folder) {
      actions.on_stall = [f = *folder, mark](const std::string& step) { card_stall_callback(f, mark, step); };
    }
    LoadingWatchdog watchdog(stage, std::move(actions));
    auto model = load_local_model(job.path, guard.get(), stage, verdict, log);
    std::optional<EngineResult<void>> work;
    if (model && LIVE_RUN_STARTED_MS.load() == 0 && !APP_QUITTING.load()) {
      if (guard) set_crash_stage(*guard, "listen");
      set_load_stage(stage, "doing its first work");
      work = first_local_work(*model);
    }
    watchdog.stop();
    if (!work) PRELOADED_MODELS.fetch_and(static_cast<uint8_t>(~bit));
    if (model) {
      if (!work || *work) {
        card_ready_after_stall(folder, verdict, mark);
      } else {
        log("warn", "On-device model loaded but could not work: " + work->error());
      }
      log("info", "On-device model tried ahead of Start: loads in " + seconds_text(seconds_since(start)) +
                      " s, runs on " + describe_local_backend(**model));
    } else {
      log("warn", "On-device model could not be loaded: " + model.error());
    }
  }
  end();
}

}  // namespace

void preload_local_model(state::AppState& app) {
  preload_local_model(app, [](std::function<void()> job) { std::thread(std::move(job)).detach(); });
}

void preload_local_model(state::AppState& app, const std::function<void(std::function<void()>)>& start_thread) {
  std::optional<settings::AppSettings> s;
  if (auto path = state::settings_path(app)) {
    if (auto loaded = settings::load_settings(*path)) s = *loaded;
  }
  if (!(s && s->stt_provider == "local-parakeet") && !chosen_model_available(app)) return;
  if (LIVE_RUN_STARTED_MS.load() != 0) return;
  const int kind = sonel_model_chosen(app) ? 1 : 0;
  if (auto phrase = crash_note_stage(app, model_in_use_name(app, kind == 1))) {
    sidecar_log()("warn", "On-device model not loaded: it closed the app last time, " + *phrase);
    return;
  }
  auto path = present_model_file(app, kind == 1);
  if (!path) return;
  if (ENGINE_USERS.load() != 0) return;
  const uint8_t bit = static_cast<uint8_t>(kind + 1);
  if (PRELOADED_MODELS.load() & bit) return;
  if (MODEL_LOAD_BUSY.exchange(true)) return;
  PRELOADED_MODELS.fetch_or(bit);
  try {
    start_thread([job = PreloadJob{&app, *path, kind}] { preload_model_thread(job); });
  } catch (const std::system_error&) {
    // A thread that cannot start must not leave the flags taken.
    PRELOADED_MODELS.fetch_and(static_cast<uint8_t>(~bit));
    MODEL_LOAD_BUSY.store(false);
  }
}

}  // namespace vantora::transcription_local
