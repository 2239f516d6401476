#include "app/transcription/local/engine/second_listen_decoder.h"

#include <pthread.h>
#include <sched.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/ngram_model.h>

#include <cctype>
#include <cstdlib>
#include <optional>

namespace vantora::transcribe_engine {
namespace {

constexpr size_t PIECE = 20 * 16;  // samples

struct Heard {
  std::vector<HeardWord> words;
  FrameClock clock;
  int64_t acoustic = 0;
  bool any = false;
};

// One utterance of the job's audio through the decoder's current search:
// its words, where its frames fell, and the acoustic score of the whole path.
std::optional<Heard> decode(ps_decoder_t* ps, const std::vector<int16_t>& audio,
                            const std::vector<mfcc_t>& cepstral_mean) {
  feat_t* f = ps_get_feat(ps);
  if (f != nullptr && f->cmn_struct != nullptr && static_cast<int32>(cepstral_mean.size()) == f->cmn_struct->veclen)
    cmn_live_set(f->cmn_struct, cepstral_mean.data());
  if (ps_start_utt(ps) < 0) return std::nullopt;
  Heard h;
  for (size_t at = 0; at < audio.size(); at += PIECE) {
    const size_t n = std::min(PIECE, audio.size() - at);
    if (ps_process_raw(ps, audio.data() + at, n, FALSE, FALSE) < 0) {
      ps_end_utt(ps);
      return std::nullopt;
    }
    h.clock.note(ps_get_n_frames(ps), static_cast<int64_t>(at + n));
  }
  if (ps_end_utt(ps) < 0) return std::nullopt;
  h.clock.note(ps_get_n_frames(ps), static_cast<int64_t>(audio.size()));
  std::optional<int> base;
  for (ps_seg_t* seg = ps_seg_iter(ps); seg != nullptr; seg = ps_seg_next(seg)) {
    int sf = 0, ef = 0, ascr = 0, lscr = 0, lback = 0;
    ps_seg_frames(seg, &sf, &ef);
    ps_seg_prob(seg, &ascr, &lscr, &lback);
    if (!base) base = sf;
    h.any = true;
    h.acoustic += ascr;
    std::string w = sphinx_base_word(ps_seg_word(seg));
    if (is_sphinx_filler(w)) continue;
    h.words.push_back({w, sf - *base, ef - *base});
  }
  return h;
}

// A grammar of exactly these words, silences allowed between them; none
// when a word holds what a grammar cannot.
std::optional<std::string> forced_grammar(const std::vector<std::string>& words) {
  std::string g = "#JSGF V1.0;\ngrammar heard;\npublic <heard> =";
  for (const auto& w : words) {
    for (char c : w) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '\'' && c != '-' && c != '.' && c != '_') return std::nullopt;
    }
    g += ' ' + w;
  }
  g += ";\n";
  return g;
}

// The acoustic score of these words, aligned to the audio.
std::optional<int64_t> aligned_score(ps_decoder_t* ps, const std::vector<std::string>& words,
                                     const std::vector<int16_t>& audio, const std::vector<mfcc_t>& cepstral_mean) {
  if (words.empty()) return std::nullopt;
  // The grammar search is replaced below; it must not be the one in use.
  if (ps_set_search(ps, "references") < 0) return std::nullopt;
  auto grammar = forced_grammar(words);
  if (!grammar || ps_set_jsgf_string(ps, "heard", grammar->c_str()) < 0) return std::nullopt;
  if (ps_set_search(ps, "heard") < 0) return std::nullopt;
  auto h = decode(ps, audio, cepstral_mean);
  if (!h || !h->any) return std::nullopt;
  std::vector<std::string> got;
  for (const auto& w : h->words) got.push_back(w.text);
  if (got != words) return std::nullopt;  // the grammar's end was not reached
  return h->acoustic;
}

}  // namespace

std::string sphinx_base_word(const char* word) {
  std::string s = word ? word : "";
  auto paren = s.find('(');
  if (paren != std::string::npos) s.resize(paren);
  return s;
}

bool is_sphinx_filler(const std::string& w) {
  return w.empty() || w == "<s>" || w == "</s>" || w == "<sil>" || w.front() == '[' || w.front() == '+';
}

SecondListenSetting second_listen_setting() {
  SecondListenSetting s;
  const char* v = std::getenv("VANTORA_SECOND_LISTEN");
  if (v == nullptr || *v == '\0') return s;
  std::string text = v;
  if (text == "off" || text == "0") {
    s.on = false;
    return s;
  }
  char* end = nullptr;
  const double margin = std::strtod(v, &end);
  if (end != v && *end == '\0') s.margin_per_frame = margin;
  return s;
}

struct SecondListener::Worker {
  Worker(cmd_ln_t* config, std::vector<std::pair<std::string, std::string>> extra_words, std::string references_lm)
      : config_(config), extra_words_(std::move(extra_words)), references_lm_(std::move(references_lm)) {}
  ~Worker() {
    if (ps_) ps_free(ps_);
    cmd_ln_free_r(config_);
  }
  bool make_decoder();
  void run();
  ListenResult hear(const ListenJob& job);

  cmd_ln_t* config_;
  std::vector<std::pair<std::string, std::string>> extra_words_;
  std::string references_lm_;
  ps_decoder_t* ps_ = nullptr;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::pair<ListenJob, std::promise<ListenResult>>> queue_;
  bool stopping_ = false;
  bool made_ = false;  // make_decoder has returned
};

std::unique_ptr<SecondListener> SecondListener::start(cmd_ln_t* config,
                                                      std::vector<std::pair<std::string, std::string>> extra_words,
                                                      std::string references_lm, double margin_per_frame) {
  if (config == nullptr) return nullptr;
  return std::unique_ptr<SecondListener>(new SecondListener(
      std::make_shared<Worker>(config, std::move(extra_words), std::move(references_lm)), margin_per_frame));
}

SecondListener::SecondListener(std::shared_ptr<Worker> worker, double margin)
    : worker_(std::move(worker)), margin_(margin) {
  thread_ = std::thread([w = worker_] {
    pthread_setname_np(pthread_self(), "second listen");
    w->run();
  });
}

SecondListener::~SecondListener() {
  bool made = false;
  {
    std::lock_guard g(worker_->lock_);
    worker_->stopping_ = true;
    made = worker_->made_;
    // Jobs still waiting are answered with nothing heard.
    for (auto& [job, promise] : worker_->queue_) job.dropped->store(true);
  }
  worker_->wake_.notify_all();
  // Once its decoder is made the thread ends at once (a job under way
  // finishes first); while it is still being made the thread finishes on
  // its own and frees the decoder with the last hold on it. That takes
  // seconds of processor time nobody waits for (a speed test ends just
  // before a service's Start): it goes on only when nothing else wants a
  // processor. The thread is still making it, so its handle holds.
  if (made) {
    thread_.join();
  } else {
    sched_param none{};
    (void)pthread_setschedparam(thread_.native_handle(), SCHED_IDLE, &none);
    thread_.detach();
  }
}

bool SecondListener::Worker::make_decoder() {
  ps_ = ps_init(config_);
  if (ps_ == nullptr) return false;
  // As in the first pass: words before the model, so they go only into the dictionary.
  for (const auto& [word, phones] : extra_words_) ps_add_word(ps_, word.c_str(), phones.c_str(), FALSE);
  ngram_model_t* lm = ngram_model_read(config_, references_lm_.c_str(), NGRAM_AUTO, ps_get_logmath(ps_));
  if (lm == nullptr) return false;
  const bool set = ps_set_lm(ps_, "references", lm) >= 0;
  ngram_model_free(lm);  // the decoder holds its own reference
  return set;
}

std::shared_future<ListenResult> SecondListener::submit(ListenJob job) {
  std::promise<ListenResult> promise;
  std::shared_future<ListenResult> done = promise.get_future().share();
  {
    std::lock_guard g(worker_->lock_);
    worker_->queue_.emplace_back(std::move(job), std::move(promise));
  }
  worker_->wake_.notify_one();
  return done;
}

void SecondListener::Worker::run() {
  const bool ready = make_decoder();
  {
    std::lock_guard g(lock_);
    made_ = true;
  }
  while (true) {
    std::pair<ListenJob, std::promise<ListenResult>> item;
    {
      std::unique_lock g(lock_);
      wake_.wait(g, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    // A stream that stopped waiting has dropped its future; the work is
    // done all the same, so the decoder is left between utterances.
    try {
      item.second.set_value(!ready || item.first.dropped->load() ? ListenResult{} : hear(item.first));
    } catch (...) {
      item.second.set_exception(std::current_exception());
    }
  }
}

ListenResult SecondListener::Worker::hear(const ListenJob& job) {
  ListenResult r;
  if (ps_set_search(ps_, "references") < 0) return r;
  auto heard = decode(ps_, job.audio, job.cepstral_mean);
  // The first pass may have changed its words there meanwhile: the two
  // alignments are the larger part of the work and nobody waits for them.
  if (!heard || heard->words.empty() || job.dropped->load()) return r;
  r.words = std::move(heard->words);
  r.clock = std::move(heard->clock);
  // Both hearings scored the same way, by the same decoder on the same
  // audio, so neither language model's say counts, only the sound.
  std::vector<std::string> second;
  for (const auto& w : r.words) second.push_back(w.text);
  auto second_score = aligned_score(ps_, second, job.audio, job.cepstral_mean);
  auto first_score =
      second == job.first_words ? second_score : aligned_score(ps_, job.first_words, job.audio, job.cepstral_mean);
  r.scores.frames = static_cast<int>(job.audio.size() / FrameClock::STEP);
  r.scores.second_heard = second_score.has_value();
  r.scores.second = second_score.value_or(0);
  r.scores.first_aligned = first_score.has_value();
  r.scores.first = first_score.value_or(0);
  return r;
}

}  // namespace vantora::transcribe_engine
