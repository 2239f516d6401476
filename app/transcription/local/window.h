#pragma once
// The windowed recognizer for models that cannot stream: keeps the recent
// audio as a window, recognises the whole window again after every second of
// new audio, and commits words to the main text only when two runs agree on
// them and a pause or a sentence end follows. The words are joined with
// clean-ups for spoken references ("John3 three :16" reads "John 3 3:16").
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/transcription/local/stream.h"

namespace vantora::transcription_local {

// What one stream of a run hands the next: the last seconds of audio, the cut
// inside them, and the level tracker.
struct WindowCarry {
  std::vector<float> audio;
  int64_t cut_ms = 0;
  float peak = 0.0f;
  float noise_floor = 0.002f;
};

// One-shot recognition of a piece of audio: words with ms from its start.
using WindowRunner = std::function<EngineResult<std::vector<LocalWord>>(const float* samples, size_t count)>;

std::string window_words_text(const std::vector<LocalWord>& words);
bool is_number_word(std::string_view word);

class WindowRecognizer final : public LocalStream {
 public:
  WindowRecognizer(WindowRunner runner, std::shared_ptr<WindowCarry> carry);
  ~WindowRecognizer() override;

  EngineResult<bool> feed(const float* samples, size_t count) override;
  EngineResult<void> finalize() override;
  StreamTexts text() override;
  std::vector<LocalWord> words() override { return {}; }

  // For tests: the state the algorithm works on.
  const std::string& main_text() const { return main_; }
  const std::string& pending_text() const { return pending_; }
  size_t buffer_samples() const { return buffer_.size(); }
  int64_t committed_until() const { return committed_until_; }
  bool is_quiet_stretch(int64_t from_ms, int64_t to_ms) const;

 private:
  bool voiced(float rms) const;
  bool track_levels(const float* samples, size_t count);
  int64_t duration_ms() const;
  std::vector<LocalWord> recognise_from(size_t sample, EngineResult<void>& error);
  bool is_pause_cut(const std::vector<LocalWord>& words, size_t i, size_t agreed, int64_t dur) const;
  int64_t keep_point(const std::vector<LocalWord>& words, size_t n, int64_t cut) const;
  // The walk that looks for missed speech: the index of the first word after
  // a stretch that is not quiet (words.size() for the stretch at the end).
  std::optional<size_t> missed_speech(const std::vector<LocalWord>& words, int64_t dur, int64_t* at = nullptr) const;
  void commit(const std::vector<LocalWord>& words, size_t n, size_t agreed, int64_t cut, int64_t keep);
  void forced_cut(const std::vector<LocalWord>& words, size_t agreed, int64_t dur);

  WindowRunner runner_;
  std::shared_ptr<WindowCarry> carry_;
  std::vector<float> buffer_;
  std::string main_, pending_;
  std::vector<LocalWord> hypothesis_;
  size_t agreed_ = 0;
  int64_t committed_until_ = 0;
  size_t since_run_ = 0;
  float peak_ = 0.0f, noise_floor_ = 0.002f;
};

// The recognizer on the run's engine session (a one-shot run per window).
EngineResult<std::unique_ptr<LocalStream>> open_window_recognizer(LocalRunOptions& options);

}  // namespace vantora::transcription_local
