#pragma once
// The graphics-card guard: the card is tried in a child process of our own
// executable before the engine may use it, failed trials are counted in
// ".gpu-strikes", the second in a row turns the card off with ".gpu-off",
// and a start that stalls on the card turns it off as well.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/transcription/local/backends.h"

namespace vantora::state {
struct AppState;
}

namespace vantora::transcription_local {

inline constexpr const char* CARD_TEST_SWITCH = "--vantora-card-test";
inline constexpr const char* CARD_ANSWER_MARK = "vantora-card-answer";
inline constexpr const char* GPU_OFF_MARKER = ".gpu-off";
inline constexpr const char* GPU_STRIKES_MARKER = ".gpu-strikes";

// Markers (errors ignored throughout).
std::optional<std::string> read_gpu_off_reason(const std::filesystem::path& folder);
bool gpu_off_present(const std::filesystem::path& folder);
uint32_t read_gpu_strikes(const std::filesystem::path& folder);
void write_gpu_strikes(const std::filesystem::path& folder, uint32_t count);
void write_gpu_off_marker(const std::filesystem::path& folder, const std::string& reason);
void clear_gpu_markers(const std::filesystem::path& folder);

// The probe child's verdict.
struct ProbeResult {
  enum Kind { Answer, Failed, Stalled, NotStarted } kind = Failed;
  std::string answer;
};

// Starts `argv` (stdout piped; stdin and stderr closed off; the environment
// inherited plus `extra_env`), and waits at most `limit` for its answer
// line. A reaper thread kills and waits for the child.
ProbeResult spawn_card_probe(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                             std::chrono::milliseconds limit);

struct TrialOutcome {
  bool usable = true;
  uint32_t strikes = 0;
  std::optional<std::string> off_reason;
  std::string message;  // after "On-device STT: "
};
// One row of the trial table: the result, the strikes before, the seconds taken.
TrialOutcome card_trial_outcome(const ProbeResult& result, uint32_t old_strikes, double seconds);

// What a card trial needs to know about the process; the defaults are the
// running program's, tests put their own.
struct CardTrialEnv {
  std::optional<std::filesystem::path> program_folder;  // where "vulkan" is looked for
  std::optional<std::filesystem::path> executable;       // started with the switch
  std::vector<std::string> extra_env;
  std::chrono::milliseconds limit{45'000};
  LogSink log = sidecar_log();
};
CardTrialEnv program_card_trial_env();

bool try_graphics_card(const std::optional<std::filesystem::path>& models_folder, const CardTrialEnv& env);

// The probe child: with the switch among `args` it registers the graphics
// back-end, prints the answer line and ends the process (exit code 1);
// without it, returns at once.
void card_test_mode(const std::vector<std::string>& args);
// "vantora-card-answer <marked device labels joined by ", ">"
std::string card_answer_line(const std::vector<ComputeDevice>& devices);

// Whether the engine may use the card in this run: settled once, by the
// first caller (".gpu-off" or a trial); others wait for it.
bool card_trial_verdict(state::AppState& app, const CardTrialEnv& env = program_card_trial_env());
std::optional<bool> card_trial_verdict_if_settled();

// One engine start's mark that its stall callback ran.
using StallMark = std::shared_ptr<std::atomic<bool>>;
extern std::atomic<uint64_t> STALL_MARKS;
// Called once by the start-up watchdog after 120 s, with the step under way.
void card_stall_callback(const std::filesystem::path& models_folder, const StallMark& mark, const std::string& step,
                         const LogSink& log = sidecar_log());
void card_ready_after_stall(const std::optional<std::filesystem::path>& models_folder, bool card_in_use,
                            const StallMark& mark, const LogSink& log = sidecar_log());

// The operator's switch; takes effect at the next start.
void local_stt_set_gpu(state::AppState& app, bool on, const LogSink& log = sidecar_log());

struct LocalSttGpuStatus {
  bool on = true;
  std::optional<std::string> off_because;
  bool restart_needed = false;
  bool test_failed = false;
};
LocalSttGpuStatus local_stt_gpu_status(state::AppState& app);

}  // namespace vantora::transcription_local
