#pragma once
// The reference decoder of the second listen: a pocketsphinx decoder of its
// own (the same acoustic model and configuration as the first pass, the
// Bible-reference language model alone), on a thread of its own, so the
// first pass goes on hearing while a stretch is heard again.
#include <pocketsphinx.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/transcription/local/engine/second_listen.h"

namespace vantora::transcribe_engine {

struct ListenJob {
  std::vector<int16_t> audio;             // 16 kHz, the stretch a little widened
  std::vector<std::string> first_words;   // what the first pass heard there
};

struct ListenResult {
  std::vector<HeardWord> words;  // frames of the job's audio
  FrameClock clock;              // those frames in the job's samples
  ListenScores scores;
};

// How much the margin is worth and whether the second listen runs at all:
// VANTORA_SECOND_LISTEN "off" turns it off, a number sets the margin per
// frame (for measuring on the corpus); otherwise on with the default margin.
struct SecondListenSetting {
  bool on = true;
  double margin_per_frame = DEFAULT_MARGIN_PER_FRAME;
};
SecondListenSetting second_listen_setting();

class SecondListener {
 public:
  // None when the reference model cannot be read into a decoder.
  static std::unique_ptr<SecondListener> start(cmd_ln_t* config,
                                               const std::vector<std::pair<std::string, std::string>>& extra_words,
                                               const std::string& references_lm, double margin_per_frame);
  ~SecondListener();
  SecondListener(const SecondListener&) = delete;
  SecondListener& operator=(const SecondListener&) = delete;

  std::shared_future<ListenResult> submit(ListenJob job);
  double margin_per_frame() const { return margin_; }

 private:
  SecondListener(ps_decoder_t* ps, double margin);
  void run();
  ListenResult hear(const ListenJob& job);

  ps_decoder_t* ps_;
  double margin_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::pair<ListenJob, std::promise<ListenResult>>> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace vantora::transcribe_engine
