#include "app/transcription/download.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "app/records/json.h"
#include "app/settings/store.h"
#include "app/settings/update.h"
#include "app/shell/log.h"
#include "app/state/app_state.h"
#include "app/transcription/services.h"
#include "app/transcription/start.h"

namespace vantora::transcription {

namespace {

using records::Json;

constexpr int64_t FAILED_RECENTLY_MS = 1'200'000;
constexpr int64_t SPEED_REPORT_LIMIT_MS = 10'000;
constexpr int TEST_AGAIN_WAIT_MS = 180'000;
constexpr int TEST_AGAIN_RETRIES = 40;
constexpr auto TEST_AGAIN_LOAD_WAIT = std::chrono::seconds(120);

std::optional<settings::AppSettings> load(state::AppState& state) { return load_saved_settings(state); }

bool larger_model_chosen(state::AppState& state) {
  auto s = load(state);
  return s && s->local_stt_model == "sonel-2";
}

std::string verdict_name(SpeedProbe::Verdict v) {
  switch (v) {
    case SpeedProbe::Verdict::Usual: return "Usual";
    case SpeedProbe::Verdict::Larger: return "Larger";
    case SpeedProbe::Verdict::TooSlow: return "TooSlow";
  }
  return "TooSlow";
}

Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The body of the speed report, its keys in the service's order.
std::string report_body(const SpeedProbe& a) {
  std::string out = "{";
  auto add = [&](const char* key, const Json& value) {
    if (out.size() > 1) out += ",";
    out += Json(key).dump() + ":" + value.dump();
  };
  add("card", a.card);
  add("memoryMb", a.memory_mb);
  add("os", a.os);
  add("engine", a.engine);
  add("usualX", finite_or_null(a.usual_x));
  add("largerX", a.larger_x ? finite_or_null(*a.larger_x) : Json(nullptr));
  add("verdict", std::string(speed_verdict_word(a.verdict)));
  return out + "}";
}

int64_t now_unix(const Ports& p) { return std::max<int64_t>(0, p.clock->unix_ms()); }

// The verdict in the operator's words, so a test in the background or after
// Test again does not pass unseen.
void announce_speed_test(const Ports& p, SpeedTestResult result, double speed) {
  std::string verdict, message;
  const std::string times = std::isfinite(speed) ? fmt::format("{:.1f}", speed) : std::string("?");
  switch (result) {
    case SpeedTestResult::Passed:
      verdict = "passed";
      message = fmt::format(
          "This computer keeps up with live speech (the test ran {} times as fast as it was spoken). Listening "
          "on this computer is ready for when the cloud cannot listen.",
          times);
      break;
    case SpeedTestResult::TooSlow:
      verdict = "slow";
      message = fmt::format(
          "This computer was too slow for live speech in the test (it ran {} times as fast as it was spoken). "
          "The test runs again later.",
          times);
      break;
    case SpeedTestResult::Refused:
      verdict = "refused";
      message = TOO_SLOW_REFUSED;
      break;
    case SpeedTestResult::NotRun: return;
  }
  write_diag_log("sidecar", message, "info");
  if (p.emit)
    p.emit(SPEED_TEST_EVENT,
           Json{{"verdict", verdict}, {"speed", finite_or_null(speed)}, {"message", message}}.dump());
}

// The answer of a download or Test again once the model is here.
Result<std::string> answer_of_test(const Ports& p, SpeedTestResult r) {
  switch (r) {
    case SpeedTestResult::NotRun: return std::string("later");
    case SpeedTestResult::TooSlow: return std::string("slow");
    case SpeedTestResult::Refused: return fail(AppError::msg(TOO_SLOW_REFUSED));
    case SpeedTestResult::Passed: p.on_device->preload_local_model(); return std::string("ready");
  }
  return std::string("later");
}

// The flag shared by the download, Test again and the upkeep, cleared on
// every way out.
struct BusyFlag {
  std::atomic<bool>& flag;
  bool taken;
  explicit BusyFlag(std::atomic<bool>& f) : flag(f), taken(!f.exchange(true)) {}
  ~BusyFlag() {
    if (taken) flag.store(false);
  }
};

// Declared here, defined below: the test after a new model arrived.
Result<std::string> test_new_model(state::AppState& state, const Ports& p, bool larger, bool downloaded);

}  // namespace

bool failed_recently_with_this_engine(state::AppState& state) {
  const Ports p = ports(state);
  if (!p.on_device) return false;
  auto s = load(state);
  if (!s || !s->local_stt_failed_engine || *s->local_stt_failed_engine != p.on_device->engine_version()) return false;
  return std::llabs(now_unix(p) - s->local_stt_failed_at) < FAILED_RECENTLY_MS;
}

SpeedTestResult speed_test_and_report(state::AppState& state, bool larger) {
  const Ports p = ports(state);
  if (!p.on_device) return SpeedTestResult::NotRun;
  std::optional<std::filesystem::path> model;
  if (auto next = p.on_device->model_to_test(larger)) {
    model = *next;
  } else {
    model = present_model_file(state, larger);
  }
  if (!model) return SpeedTestResult::NotRun;
  const bool fallback_stays = p.on_device->shipped_engine_stays(model->string());
  std::expected<SpeedProbe, std::string> answer;
  try {
    answer = p.on_device->speed_test(model->string());
  } catch (const std::exception& e) {
    write_diag_log("sidecar", fmt::format("Speed test ended unexpectedly: {}", e.what()), "error");
    return SpeedTestResult::NotRun;
  }
  const std::string version = p.on_device->engine_version();
  if (!answer) {
    write_diag_log("sidecar", fmt::format("Speed test not run: {}", answer.error()), "info");
    return SpeedTestResult::NotRun;
  }
  const SpeedProbe& a = *answer;
  write_diag_log("sidecar",
                 fmt::format("Speed test on {}: {:.1f}x, larger step {}: {}", a.card, a.usual_x,
                             a.larger_x ? fmt::format("Some({})", *a.larger_x) : std::string("None"),
                             verdict_name(a.verdict)),
                 "info");
  p.cloud->send_speed_report(report_body(a), SPEED_REPORT_LIMIT_MS);

  auto path = state::settings_path(state);
  if (!path) return SpeedTestResult::NotRun;
  auto saved = settings::load_settings(*path);
  const bool failed_before = saved && saved->local_stt_failed_engine && *saved->local_stt_failed_engine == version;
  Json update;
  SpeedTestResult result = SpeedTestResult::NotRun;
  switch (a.verdict) {
    case SpeedProbe::Verdict::Usual:
    case SpeedProbe::Verdict::Larger:
      update = Json{{"local_stt_latency", a.verdict == SpeedProbe::Verdict::Usual ? "balanced" : "steady"},
                    {"local_stt_tested_engine", version},
                    {"local_stt_failed_engine", nullptr},
                    {"local_stt_refused_engine", nullptr}};
      result = SpeedTestResult::Passed;
      break;
    case SpeedProbe::Verdict::TooSlow:
      if (fallback_stays) {
        // The engine that listens now goes on listening: nothing is marked
        // against this engine version, and the cloud choice stays.
        result = SpeedTestResult::TooSlow;
      } else if (failed_before) {
        update = Json{{"local_stt_refused_engine", version},
                      {"local_stt_failed_engine", nullptr},
                      {"local_stt_tested_engine", nullptr},
                      {"stt_provider", "deepgram-ws"}};
        result = SpeedTestResult::Refused;
      } else {
        update = Json{{"local_stt_failed_engine", version}, {"local_stt_failed_at", now_unix(p)}};
        result = SpeedTestResult::TooSlow;
      }
      break;
  }
  if (!update.is_null()) (void)settings::update_settings(*path, std::move(update));
  announce_speed_test(p, result, a.usual_x);
  return result;
}

int64_t on_device_upkeep_pass(state::AppState& state, uint32_t& tests_started) {
  const Ports p = ports(state);
  if (!p.on_device) return 1'800'000;
  std::atomic<bool>& busy = speech_flags(state).speed_test_running;
  if (p.on_device->speed_test_due() && !busy.exchange(true)) {
    ++tests_started;
    (void)speed_test_and_report(state, larger_model_chosen(state));
    busy.store(false);
  }
  p.on_device->preload_local_model();
  return tests_started <= 4 && p.on_device->usable_now() ? 120'000 : 1'800'000;
}

namespace {

// The life token is taken by the caller, while the state surely exists: the
// loop may first run on a worker after a short-lived state (a test's) is gone.
base::Task<void> upkeep_loop(state::AppState& state, std::shared_ptr<StateLife> life) {
  base::Runtime& rt = base::global_runtime();
  auto tests = std::make_shared<uint32_t>(0);
  for (;;) {
    // The test blocks: it runs on the pool, never on the runtime's threads.
    // The handle is made before the co_await: a capturing lambda passed
    // inside a co_await expression is destroyed twice by g++ 12, which let
    // the life token go while the state still held it.
    auto pass = rt.spawn_blocking([&state, life, tests]() -> int64_t {
      std::lock_guard l(life->m);
      if (!life->alive || !ports(state).on_device) return -1;
      return on_device_upkeep_pass(state, *tests);
    });
    auto wait = co_await std::move(pass);
    if (!wait || *wait < 0) co_return;
    co_await rt.sleep_for(std::chrono::milliseconds(*wait));
  }
}

}  // namespace

base::Task<void> on_device_upkeep_task(state::AppState& state) { return upkeep_loop(state, state_life(state)); }

namespace {

// The speed test of a model that has just come, then the progress events'
// last one. A download after a failed test less than 20 minutes ago with
// this engine answers "slow" without testing again.
Result<std::string> test_new_model(state::AppState& state, const Ports& p, bool larger, bool downloaded) {
  Result<std::string> answer = downloaded && failed_recently_with_this_engine(state)
                                   ? Result<std::string>(std::string("slow"))
                                   : answer_of_test(p, speed_test_and_report(state, larger));
  p.on_device->model_work_done(answer ? std::nullopt : std::optional<std::string>(answer.error().message));
  return answer;
}

}  // namespace

Result<std::string> local_stt_download(state::AppState& state) {
  const Ports p = ports(state);
  if (!p.on_device) return fail(AppError::msg(ON_DEVICE_NOT_BUILT));
  BusyFlag busy(speech_flags(state).speed_test_running);
  if (!busy.taken) return std::string("later");

  const bool larger = larger_model_chosen(state);
  auto downloaded = p.on_device->download_local_model(larger);
  // The download's own sentence, whole: a "network error" prefix would tell
  // a volunteer nothing more.
  if (!downloaded) return fail(AppError::msg(downloaded.error()));
  return test_new_model(state, p, larger, true);
}

Result<std::string> local_stt_use_model_file(state::AppState& state, const std::string& path) {
  const Ports p = ports(state);
  if (!p.on_device) return fail(AppError::msg(ON_DEVICE_NOT_BUILT));
  BusyFlag busy(speech_flags(state).speed_test_running);
  if (!busy.taken) return std::string("later");
  auto placed = p.on_device->use_model_file(path);
  if (!placed) return fail(AppError::msg(placed.error()));
  return test_new_model(state, p, larger_model_chosen(state), false);
}

void local_stt_download_cancel(state::AppState& state) {
  const Ports p = ports(state);
  if (p.on_device) p.on_device->cancel_download();
}

Result<std::string> local_stt_test_again(state::AppState& state) {
  const Ports p = ports(state);
  auto path = TRY(state::settings_path(state));
  // The earlier verdicts go first, so a test that cannot run now is still
  // due for the upkeep.
  TRY(settings::update_settings(path, Json{{"local_stt_refused_engine", nullptr},
                                           {"local_stt_failed_engine", nullptr},
                                           {"local_stt_failed_at", 0}}));
  if (!p.on_device) return fail(AppError::msg(ON_DEVICE_NOT_BUILT));
  // A test already under way (the upkeep's) is waited for: the operator
  // asked for a verdict, and "later" would leave the button unanswered.
  std::atomic<bool>& flag = speech_flags(state).speed_test_running;
  for (int waited_ms = 0; flag.load() && waited_ms < TEST_AGAIN_WAIT_MS; waited_ms += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  BusyFlag busy(flag);
  if (!busy.taken) return std::string("later");
  // The model may be loading ahead of Start for a moment (the upkeep's
  // preload after its test): a short while is given for that.
  const bool larger = larger_model_chosen(state);
  SpeedTestResult r = speed_test_and_report(state, larger);
  // A preload on a busy machine can outlast the tries: its end is waited
  // for, up to a limit, so the button gets its verdict.
  const auto give_up = std::chrono::steady_clock::now() + TEST_AGAIN_LOAD_WAIT;
  for (int tries = 0; r == SpeedTestResult::NotRun && present_model_file(state, larger) &&
                      (tries < TEST_AGAIN_RETRIES || p.on_device->model_loading()) &&
                      std::chrono::steady_clock::now() < give_up;
       ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r = speed_test_and_report(state, larger);
  }
  return answer_of_test(p, r);
}

}  // namespace vantora::transcription
