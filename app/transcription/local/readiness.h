#pragma once
// The checks transcription asks before it offers, tests or starts on-device
// transcription. Each reads the settings afresh and changes nothing; settings
// that cannot be read make every check false.
#include <cstdint>
#include <functional>
#include <string>

namespace vantora::state {
struct AppState;
}

namespace vantora::transcription_local {

// What the checks read besides the settings and the models folder; tests
// put their own.
struct ReadinessFacts {
  std::function<int64_t()> now_unix_ms;         // unset: the system clock (0 before 1970)
  std::function<std::string()> engine_version;  // unset: the engine library's
  std::function<bool()> service_running;        // unset: as the speed test asks it
};

// While no speed test has passed or failed here and nothing blocks the
// default model: the scheduler looks again sooner.
bool local_stt_usable_now(state::AppState& app, const ReadinessFacts& facts = {});
// A speed test should run now.
bool speed_test_due(state::AppState& app, const ReadinessFacts& facts = {});

// Both 20-minute rules use this window around `local_stt_failed_at`.
inline constexpr int64_t FAILED_TEST_WINDOW_MS = 1'200'000;

}  // namespace vantora::transcription_local
