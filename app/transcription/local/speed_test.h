#pragma once
// The speed test: whether this computer runs the model fast enough for
// live speech, and with which step. A downloaded model is loaded on the
// graphics card; the model shipped with the program (pocketsphinx) runs on
// the processor and is measured there. Either is fed a fixed synthetic
// recording of 30 s, first with the usual step and, when that is too slow,
// with the larger one.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/transcription/local/backends.h"
#include "app/transcription/local/crash_guard.h"
#include "app/transcription/local/stream.h"
#include "app/transcription/services.h"

namespace vantora::state {
struct AppState;
}

namespace vantora::transcription_local {

using SpeedAnswer = std::expected<transcription::SpeedProbe, std::string>;

// The calling thread's processor time, in seconds.
SpeedClock thread_cpu_speed_clock();

// What the test may find differently; tests put their own.
struct SpeedTestHooks {
  // Whether the card is in use in this run; unset: the once-per-process trial.
  std::function<bool(state::AppState&)> card_verdict;
  // A transcription has started in this run or the operator's keep-awake
  // switch is on; unset: LIVE_RUN_STARTED_MS and the process's switch.
  std::function<bool()> service_running;
  SpeedClock clock = real_speed_clock();
  // The shipped model is timed by the processor time its decoding takes,
  // so what is measured is this processor, not what else runs meanwhile.
  SpeedClock processor_clock = thread_cpu_speed_clock();
  LogSink log = sidecar_log();
};

// The processor's model keeps up from these speeds on (it streams without a
// card's batch overhead, so live speech needs less margin than on a card).
inline constexpr double PROCESSOR_USUAL_MIN_X = 1.5;
inline constexpr double PROCESSOR_LARGER_MIN_X = 1.2;
transcription::SpeedProbe::Verdict processor_speed_verdict(double usual_x, std::optional<double> larger_x);

inline constexpr size_t SPEED_WARM_UP_SAMPLES = 80'000;
inline constexpr size_t SPEED_MEASURE_SAMPLES = 480'000;
inline constexpr double USUAL_STEP_MIN_X = 3.5;
// Speech-like noise at 16 kHz: syllable pulses 3.5 a second under a 0.4 Hz
// swell, from a fixed xorshift seed, so every run and every buffer of the
// same length is the same.
std::vector<float> speed_test_recording(size_t samples);
// The shipped processor model's recording: a voice-like signal (pitch
// pulses through moving vowel resonances, syllables and pauses), fixed.
std::vector<float> voiced_speed_test_recording(size_t samples);

// The blocking task (never on an asynchronous worker): the answer, or why
// the test was not run or did not finish.
SpeedAnswer speed_test_task(state::AppState& app, const std::filesystem::path& model_path,
                            const SpeedTestHooks& hooks = {});

// The measurement itself, with the engine already claimed.
SpeedAnswer measure_local_speed(const std::filesystem::path& model_path, CrashGuard* guard, LoadStage& stage,
                                bool card_in_use, const SpeedTestHooks& hooks);

// The model shipped with the program, which runs on the processor alone.
bool runs_on_processor(const std::filesystem::path& model_path);
inline constexpr const char* PROCESSOR_LABEL = "processor";

// A transcription has started in this program run, or the operator's
// keep-awake switch is on.
bool service_running_now();

// The operating-system and processor words of the report ("linux x86_64").
std::string speed_test_os_text();

}  // namespace vantora::transcription_local
