#pragma once
// The speed test: whether this computer runs the model fast enough for
// live speech, and with which step. A whisper file runs on the graphics card
// when one is in use, else on the processor like the model shipped with the
// program (pocketsphinx). On the processor either hears 30 s of read speech
// (synthetic noise on a card), first with the usual step and, when that is
// too slow, with the larger one. The verdict on the default model file is
// kept beside it (model_record.h).
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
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
// A voice-like signal (pitch pulses through moving vowel resonances,
// syllables and pauses), fixed.
std::vector<float> voiced_speed_test_recording(size_t samples);
// The processor's recording: the read speech shipped in the engine's folder
// (SPEED_TEST_SPEECH, 16-bit 16 kHz mono WAV files, played one after the
// other and again from the start), or the voiced signal when none is there.
std::vector<float> spoken_speed_test_recording(size_t samples);
inline constexpr const char* SPEED_TEST_SPEECH = "speech-test";
// Tests put the speech where they want it; none: the engine's folder again.
void set_speed_test_speech_for_tests(std::optional<std::filesystem::path> folder);

// The blocking task (never on an asynchronous worker): the answer, or why
// the test was not run or did not finish.
SpeedAnswer speed_test_task(state::AppState& app, const std::filesystem::path& model_path,
                            const SpeedTestHooks& hooks = {});

// The measurement itself, with the engine already claimed. `load_failed`
// is set when the engine could not load the file at all.
SpeedAnswer measure_local_speed(const std::filesystem::path& model_path, CrashGuard* guard, LoadStage& stage,
                                bool card_in_use, const SpeedTestHooks& hooks, bool* load_failed = nullptr);

// The model shipped with the program, which runs on the processor alone.
bool runs_on_processor(const std::filesystem::path& model_path);
// The shipped model or a whole whisper file: both may run on the processor.
bool may_run_on_processor(const std::filesystem::path& model_path);
// The verdict of a test of the default model file, kept beside it: the
// measurement's, or "unloadable" when the engine could not load it.
void record_speed_verdict(state::AppState& app, const std::filesystem::path& model_path, const SpeedAnswer& answer,
                          bool load_failed);
inline constexpr const char* PROCESSOR_LABEL = "processor";

// A transcription has started in this program run, or the operator's
// keep-awake switch is on.
bool service_running_now();

// The operating-system and processor words of the report ("linux x86_64").
std::string speed_test_os_text();

}  // namespace vantora::transcription_local
