/*
 * Cuts audio pieces of any length into the fixed frames speexdsp takes, cleaning them in place.
 * process() keeps the incomplete rest in held_ for the next call, and flush() empties it at the
 * end. The preprocessor's state runs on from frame to frame, so pieces must come in order.
 */
#include "app/transcription/local/engine/noise_suppressor.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <utility>

namespace vantora::transcribe_engine {

NoiseSuppressor::NoiseSuppressor(int suppress_db)
    : state_(speex_preprocess_state_init(static_cast<int>(FRAME), 16000)) {
  int on = 1, off = 0;
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress_db);
  // Level and reverberation are left to the decoder's own normalisation:
  // the preprocessor's gain control pumps the noise up between words.
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
}

NoiseSuppressor::~NoiseSuppressor() { speex_preprocess_state_destroy(state_); }

void NoiseSuppressor::process(std::vector<int16_t>& pcm) {
  held_.insert(held_.end(), pcm.begin(), pcm.end());
  // With 100 samples held and 300 new, 320 are cleaned and returned and 80 stay. A short piece may
  // return nothing.
  const size_t whole = held_.size() - held_.size() % FRAME;
  for (size_t at = 0; at < whole; at += FRAME) speex_preprocess_run(state_, held_.data() + at);
  pcm.assign(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(whole));
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(whole));
}

std::vector<int16_t> NoiseSuppressor::flush() {
  if (held_.empty()) return {};
  const size_t n = held_.size();
  held_.resize(FRAME, 0);
  speex_preprocess_run(state_, held_.data());
  // The padding is cut off again, so as many samples come out as went in.
  held_.resize(n);
  return std::exchange(held_, {});
}

}  // namespace vantora::transcribe_engine
