#pragma once
// Steady-noise suppression before the pocketsphinx decoder: speexdsp's
// preprocessor over 10 ms frames of 16 kHz audio. Air handling and a crowd's
// hum otherwise reach the decoder as speech; the preprocessor learns that
// noise from the gaps between words and takes it out of every frame.
#include <cstddef>
#include <cstdint>
#include <vector>

struct SpeexPreprocessState_;

namespace vantora::transcribe_engine {

class NoiseSuppressor {
 public:
  static constexpr size_t FRAME = 160;  // 10 ms at 16 kHz

  // `suppress_db`: the most a noise-only band is lowered by (negative dB).
  explicit NoiseSuppressor(int suppress_db = -15);
  ~NoiseSuppressor();
  NoiseSuppressor(const NoiseSuppressor&) = delete;
  NoiseSuppressor& operator=(const NoiseSuppressor&) = delete;

  // Cleans whole frames of what is held and `pcm`, and leaves in `pcm` what
  // was cleaned; less than a frame stays held for the next call (so up to
  // 10 ms of delay, and no sample lost).
  void process(std::vector<int16_t>& pcm);
  // What is held, cleaned as one last frame padded with quiet; nothing is held after.
  std::vector<int16_t> flush();

 private:
  SpeexPreprocessState_* state_ = nullptr;
  std::vector<int16_t> held_;
};

}  // namespace vantora::transcribe_engine
