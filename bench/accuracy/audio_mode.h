#pragma once
// bench_accuracy --audio: the spoken passages (make_passages.py) played as the
// microphone into real on-device listening runs of the program, one
// vantora-invoke process a clip, several clips at once.
#include <cstddef>
#include <string>

namespace vantora::bench_accuracy {

struct AudioOptions {
  std::string dir;            // make_passages.py's --out: manifest.jsonl and the clips
  double speed = 1.0;         // the clip microphone's rate; 1 is as spoken
  // Clips heard at once (at most 6); 0 chooses from the processors this run
  // may use: a run that shares its processors with too many others falls
  // behind the clip and hears nothing in time.
  size_t workers = 0;
  bool alsa = false;          // the WAV ALSA microphone instead of the clip microphone (real rate)
  std::string only;           // an id, a category, a voice ("kal", "kal-hall"), "dry", "room" or "hall"
  size_t sample = 1;          // every Nth passage of the corpus only (a quicker, rougher run)
  bool failures = false;      // each passage that is not exact, with what was heard
  std::string json_out;       // every passage's outcome, one JSON line each
  std::string invoke = VANTORA_INVOKE;  // the script driver to run (a kept build, to compare)
  // The second listen of the on-device engine: "on", "off", or "both" (each
  // clip heard with it and without, the two runs next to each other, their
  // rows apart); empty leaves the engine's default.
  std::string second_listen;
  // A whisper model (ggml) to listen with: put into each run's models folder
  // as the program's own model, with the record the speed test writes beside
  // it, its verdict model_verdict ("usual" or "larger"), so the program
  // counts it as tested here and listens with it. Empty: the engine the
  // program ships with.
  std::string model;
  std::string model_verdict = "usual";
};

// Prints the table; answers the exit code.
int run_audio_mode(const AudioOptions& o);

}  // namespace vantora::bench_accuracy
