#pragma once
// The reference decoder of the second listen: a pocketsphinx decoder of its
// own (the same acoustic model and configuration as the first pass, the
// Bible-reference language model alone), on a thread of its own, so the
// first pass goes on hearing while a stretch is heard again.
#include <pocketsphinx.h>

#include <atomic>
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

// A pocketsphinx word without its pronunciation mark ("to(3)" is "to").
std::string sphinx_base_word(const char* word);
// The sentence marks, silence and noise words that are no words of speech.
bool is_sphinx_filler(const std::string& word);

struct ListenJob {
  std::vector<int16_t> audio;             // 16 kHz, the stretch a little widened
  std::vector<std::string> first_words;   // what the first pass heard there
  std::vector<mfcc_t> cepstral_mean;      // the first pass's; empty keeps the decoder's own
  // Set when the answer is no longer wanted: a job not started is skipped.
  std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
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
  // The decoder is made on the listener's own thread from `config` (which
  // the listener takes over), so loading the model does not wait for it; a
  // job sent before it is ready waits in line, and when it cannot be made
  // every job is answered with nothing heard.
  //
  // Making one costs seconds of processor time (pocketsphinx maps its whole
  // dictionary onto the small reference model one word at a time), and the
  // model is loaded again and again in a program's life: the trial load at
  // start-up, the speed test, each Start. A listener let go of keeps its
  // decoder, made or still being made, for the next one started on the same
  // files, which takes it over with its thread (its mean put back to the one
  // it was made with); one such decoder is kept at most.
  static std::unique_ptr<SecondListener> start(cmd_ln_t* config,
                                               std::vector<std::pair<std::string, std::string>> extra_words,
                                               std::string references_lm, double margin_per_frame);
  ~SecondListener();
  SecondListener(const SecondListener&) = delete;
  SecondListener& operator=(const SecondListener&) = delete;

  std::shared_future<ListenResult> submit(ListenJob job);
  double margin_per_frame() const { return margin_; }

 private:
  // The decoder, the queue and the thread's own state: shared with the
  // thread, which lives as long as the decoder is kept.
  struct Worker;
  explicit SecondListener(std::shared_ptr<Worker> worker, double margin);

  std::shared_ptr<Worker> worker_;
  double margin_;
};

}  // namespace vantora::transcribe_engine
