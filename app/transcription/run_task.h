#pragma once
// The run task: carries one run on the cloud or on this computer and moves
// it to the other side when the side in use cannot go on, without a new
// Start and without losing captured audio. Exactly one side holds the
// run's audio receiver at a time and gives it back when it hands the run
// on; the capture keeps sending meanwhile, so nothing is lost between them.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/transcription/cloud_session.h"
#include "app/transcription/services.h"

namespace vantora::transcription {

// The two sides; unset members are the real cloud session and the ports'
// on-device engine (which, when not built, says so and ends the run).
struct RunSides {
  std::function<CloudSessionResult(CloudSessionInputs)> cloud;
  std::function<LocalOutcome(LocalRunInputs)> local;
};

// Blocking: runs on a worker of the blocking pool until the run is over,
// then moves the session counter on unless a newer run has done so.
void hand_over_transcription(RunInputs run, RunSides sides = {});

// An on-device failure: logged, and, while the run is still current, the
// run is ended with "error" and the stopped status of the on-device engine.
void report_local_stt_failure(state::AppState& state, std::atomic<bool>& running, uint64_t generation,
                              std::string_view message);
void emit_local_stt_status(const Ports& p, std::string mode, std::string message);

inline constexpr int64_t ONLINE_RETRY_MS = 4000;
inline constexpr const char* LOCAL_STOPPED_UNEXPECTEDLY = "Transcription stopped unexpectedly. Start again";

}  // namespace vantora::transcription
