#pragma once
// The on-device model download and the speed test that follows it: fetch
// the chosen model, measure whether this computer keeps up with live
// speech, record the measurement with the service and write the verdict
// into the settings. One download or speed test at a time.
#include <cstdint>
#include <string>

#include "app/base/runtime.h"
#include "app/shell/error.h"

namespace vantora::state {
class AppState;
}

namespace vantora::transcription {

enum class SpeedTestResult { Passed, NotRun, TooSlow, Refused };

// Blocking. `larger`: the larger model is the chosen one. A test that ran
// is told to the windows as `local_stt_speed_test` {verdict, speed, message}.
SpeedTestResult speed_test_and_report(state::AppState& state, bool larger);

// Test again: forgets the earlier verdicts of this computer and runs the
// test now; answers as the download does ("ready", "slow", "later", or the
// refusal as an error).
Result<std::string> local_stt_test_again(state::AppState& state);

// The command: "later" (another download or test is under way, or no test
// could run), "slow" or "ready"; a network error with the download's own
// text, or the refusal text when the computer was too slow twice.
Result<std::string> local_stt_download(state::AppState& state);

// A model file from a folder the operator chose: checked, copied into the
// models folder and speed-tested; answers as the download does.
Result<std::string> local_stt_use_model_file(state::AppState& state, const std::string& path);
// Stops a running download (its partial files stay for the next one).
void local_stt_download_cancel(state::AppState& state);

// The on-device upkeep, a task started once at set-up: a speed test when
// one is due (never beside another or a download), then the model kept
// loaded; again after 120 s while at most 4 tests have run here and the
// engine is usable, else after 1800 s. Ends at once without an on-device
// engine.
base::Task<void> on_device_upkeep_task(state::AppState& state);
// One pass; answers the ms to wait before the next.
int64_t on_device_upkeep_pass(state::AppState& state, uint32_t& tests_started);

// The settings record a failed test with this engine version less than 20
// minutes ago (either way).
bool failed_recently_with_this_engine(state::AppState& state);

inline constexpr const char* TOO_SLOW_REFUSED =
    "This computer was not fast enough to keep up with live speech offline. The files stay here, so Settings, "
    "Audio, Test again checks it without downloading anything again.";
inline constexpr const char* SPEED_TEST_EVENT = "local_stt_speed_test";
inline constexpr const char* SPEED_REPORT_PATH = "/api/v1/tokens/on-device/speed-report";

}  // namespace vantora::transcription
