#include "app/transcription/local/readiness.h"

#include <algorithm>
#include <optional>

#include "app/base/clock.h"
#include "app/settings/records.h"
#include "app/state/app_state.h"
#include "app/transcription/local/crash_guard.h"
#include "app/transcription/local/engine_api.h"
#include "app/transcription/local/model_files.h"
#include "app/transcription/local/model_record.h"
#include "app/transcription/local/speed_test.h"
#include "app/transcription/start.h"

namespace vantora::transcription_local {

namespace {

std::string version_of(const ReadinessFacts& f) {
  return f.engine_version ? f.engine_version() : engine_version().value_or("");
}

int64_t now_of(const ReadinessFacts& f) {
  return std::max<int64_t>(0, f.now_unix_ms ? f.now_unix_ms() : base::system_clock()->unix_ms());
}

bool default_model_blocked(state::AppState& app) {
  return crash_note_stage(app, model_in_use_name(app, false)).has_value();
}

// A version that failed the test twice stays untested until the operator
// asks for a test again: without this the scheduler would measure the same
// slow machine every 20 minutes.
bool refused_here(const settings::AppSettings& s, const std::string& version) {
  return s.local_stt_refused_engine && *s.local_stt_refused_engine == version;
}

bool whisper_awaiting_test(state::AppState& app, const std::string& version) {
  auto folder = models_folder(app);
  if (!folder || !whisper_model_file(app)) return false;
  if (crash_note_stage_in(*folder, DEFAULT_MODEL_FILE)) return false;
  auto record = read_model_record(*folder);
  return !record || !record->verdict || record->tested_engine != version;
}

}  // namespace

bool local_stt_usable_now(state::AppState& app, const ReadinessFacts& facts) {
  auto s = transcription::load_saved_settings(app);
  if (!s) return false;
  if (s->local_stt_tested_engine || s->local_stt_failed_engine) return false;
  if (s->local_stt_model == "sonel-2") return false;
  if (s->local_stt_refused_engine && refused_here(*s, version_of(facts))) return false;
  if (default_model_blocked(app)) return false;
  return chosen_model_available(app);
}

bool speed_test_due(state::AppState& app, const ReadinessFacts& facts) {
  auto s = transcription::load_saved_settings(app);
  if (!s) return false;
  if (s->local_stt_model == "sonel-2") return false;
  if (facts.service_running ? facts.service_running() : service_running_now()) return false;
  if (default_model_blocked(app)) return false;
  if (!chosen_model_available(app)) return false;
  const std::string version = version_of(facts);
  // A whisper file the test has not judged with this engine is measured
  // whatever the shipped engine's verdict: it listens only once it passes.
  if (whisper_awaiting_test(app, version)) return true;
  if (s->local_stt_tested_engine && *s->local_stt_tested_engine == version) return false;
  if (refused_here(*s, version)) return false;
  const int64_t apart = now_of(facts) - s->local_stt_failed_at;
  return apart >= FAILED_TEST_WINDOW_MS || apart <= -FAILED_TEST_WINDOW_MS;
}

}  // namespace vantora::transcription_local
