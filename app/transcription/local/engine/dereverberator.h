#pragma once
// Late reverberation taken out before the pocketsphinx decoder. A hall
// smears each syllable over the next ones, and the decoder, trained on dry
// speech, hears the smear as other sounds. In the short-time spectrum the
// late reverberation of each band is a linear function of that band's
// earlier frames, so a per-band predictor from the frames before the last
// DELAY ones predicts it, and the prediction is taken away; the direct
// sound and its first reflections stay. The predictor is solved again
// every SOLVE_EVERY frames from the correlations of the frames heard so
// far, each weighted by the inverse of its power, the older ones fading.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantora::transcribe_engine {

class Dereverberator {
 public:
  static constexpr size_t WINDOW = 512;  // 32 ms at 16 kHz
  static constexpr size_t HOP = 128;     // 8 ms
  static constexpr size_t BANDS = WINDOW / 2 + 1;
  static constexpr size_t DELAY = 2;   // frames left out of the prediction (16 ms)
  static constexpr size_t TAPS = 30;   // frames it is made from (240 ms after the delay)
  // How much the frames heard fade, a frame: about 8 s of audio for the
  // predictor to follow a change of room or microphone.
  static constexpr float FADE = 0.999f;
  static constexpr size_t SOLVE_EVERY = 32;  // frames (256 ms)

  Dereverberator();

  // Cleans what is held and `pcm`, and leaves in `pcm` what is ready: the
  // output runs WINDOW - HOP samples (24 ms) behind the input; no sample is lost.
  void process(std::vector<int16_t>& pcm);
  // What is still inside the window, cleaned with quiet after it; the
  // predictor is kept (it is the room's), the window starts empty.
  std::vector<int16_t> flush();

 private:
  using Complex = std::complex<float>;
  void frame(std::vector<int16_t>& out);
  void fft(std::vector<Complex>& a, bool inverse) const;
  void solve_band(size_t band);
  void fade_band(size_t band);

  std::vector<float> window_;      // square root of a periodic Hann window
  std::vector<float> input_;       // the last WINDOW samples
  size_t fresh_ = 0;               // samples of input_ not yet framed
  std::vector<float> overlap_;     // the output's overlap-add, WINDOW samples
  std::vector<Complex> history_;   // per band, the last DELAY + TAPS spectra, newest first
  // Per cleaned band: the weighted correlation of the past frames (TAPS x
  // TAPS, upper triangle), their weighted correlation with the frame, and
  // the predictor's TAPS weights.
  std::vector<float> correlation_re_;
  std::vector<float> correlation_im_;
  std::vector<Complex> cross_;
  std::vector<Complex> predictor_;
  size_t frames_since_solve_ = 0;
  size_t frames_seen_ = 0;
  std::vector<float> mean_power_;  // per cleaned band, its power over the last second or so
  size_t skip_ = WINDOW - HOP;     // output samples still owed to the window's start
  std::vector<Complex> scratch_;
  std::vector<Complex> twiddles_;
  std::vector<uint32_t> bit_reverse_;
};

}  // namespace vantora::transcribe_engine
