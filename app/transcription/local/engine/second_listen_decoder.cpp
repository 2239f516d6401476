#include "app/transcription/local/engine/second_listen_decoder.h"

#include <pthread.h>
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
  Worker(cmd_ln_t* config, std::vector<std::pair<std::string, std::string>> extra_words, std::string references_lm,
         std::string files)
      : config_(config), extra_words_(std::move(extra_words)), references_lm_(std::move(references_lm)),
        files_(std::move(files)) {}
  ~Worker() {
    if (ps_) ps_free(ps_);
    cmd_ln_free_r(config_);
  }
  bool make_decoder();
  void run();
  ListenResult hear(const ListenJob& job);
  // A new listener's: no jobs of the last one, and the mean it was made with.
  void take_over();

  // The decoder of the last listener let go of, kept for the next one.
  // Never destroyed: its thread may still be making it when the program ends.
  struct Kept {
    std::mutex lock;
    std::shared_ptr<Worker> worker;
  };
  static Kept& kept() {
    static auto* k = new Kept;
    return *k;
  }

  cmd_ln_t* config_;
  std::vector<std::pair<std::string, std::string>> extra_words_;
  std::string references_lm_;
  std::string files_;  // what it was made from: only a listener on the same files takes it over
  ps_decoder_t* ps_ = nullptr;
  std::vector<mfcc_t> made_mean_;  // the cepstral mean right after it was made (the thread's)
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::pair<ListenJob, std::promise<ListenResult>>> queue_;
  bool retired_ = false;     // no longer kept: the thread ends once the queue is empty
  bool mean_again_ = false;  // taken over: the made mean before the next job
};

namespace {

// The files a decoder is made from, as one text: a listener takes over a kept
// decoder only when they are the same.
std::string decoder_files(cmd_ln_t* config, const std::vector<std::pair<std::string, std::string>>& extra_words,
                          const std::string& references_lm) {
  auto str = [&](const char* name) {
    const char* v = cmd_ln_exists_r(config, name) ? cmd_ln_str_r(config, name) : nullptr;
    return std::string(v ? v : "");
  };
  std::string out = str("-hmm") + '\n' + str("-dict") + '\n' + references_lm + '\n' +
                    std::to_string(cmd_ln_int32_r(config, "-maxhmmpf")) + ' ' +
                    std::to_string(cmd_ln_int32_r(config, "-maxwpf")) + '\n';
  for (const auto& [word, phones] : extra_words) out += word + ' ' + phones + '\n';
  return out;
}

}  // namespace

std::unique_ptr<SecondListener> SecondListener::start(cmd_ln_t* config,
                                                      std::vector<std::pair<std::string, std::string>> extra_words,
                                                      std::string references_lm, double margin_per_frame) {
  if (config == nullptr) return nullptr;
  std::string files = decoder_files(config, extra_words, references_lm);
  std::shared_ptr<Worker> worker;
  {
    auto& k = Worker::kept();
    std::lock_guard g(k.lock);
    if (k.worker && k.worker->files_ == files) worker = std::move(k.worker);
  }
  if (worker) {
    cmd_ln_free_r(config);
    worker->take_over();
    return std::unique_ptr<SecondListener>(new SecondListener(std::move(worker), margin_per_frame));
  }
  worker = std::make_shared<Worker>(config, std::move(extra_words), std::move(references_lm), std::move(files));
  std::thread([w = worker] {
    pthread_setname_np(pthread_self(), "second listen");
    w->run();
  }).detach();
  return std::unique_ptr<SecondListener>(new SecondListener(std::move(worker), margin_per_frame));
}

SecondListener::SecondListener(std::shared_ptr<Worker> worker, double margin)
    : worker_(std::move(worker)), margin_(margin) {}

SecondListener::~SecondListener() {
  {
    std::lock_guard g(worker_->lock_);
    // Jobs still waiting are answered with nothing heard.
    for (auto& [job, promise] : worker_->queue_) job.dropped->store(true);
  }
  // Kept for the next listener, made or not; the one kept before goes.
  std::shared_ptr<Worker> older;
  {
    auto& k = Worker::kept();
    std::lock_guard g(k.lock);
    older = std::exchange(k.worker, worker_);
  }
  if (older) {
    {
      std::lock_guard g(older->lock_);
      older->retired_ = true;
    }
    older->wake_.notify_all();
  }
}

void SecondListener::Worker::take_over() {
  std::lock_guard g(lock_);
  for (auto& [job, promise] : queue_) job.dropped->store(true);
  // The mean it learnt from the last listener's stretches is not this one's
  // room: it starts again from the one it was made with, as a new decoder.
  mean_again_ = true;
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
  const bool made = make_decoder();
  if (made) {
    feat_t* f = ps_get_feat(ps_);
    if (f != nullptr && f->cmn_struct != nullptr)
      made_mean_.assign(f->cmn_struct->cmn_mean, f->cmn_struct->cmn_mean + f->cmn_struct->veclen);
  }
  while (true) {
    std::pair<ListenJob, std::promise<ListenResult>> item;
    bool mean_again = false;
    {
      std::unique_lock g(lock_);
      wake_.wait(g, [this] { return retired_ || !queue_.empty(); });
      if (queue_.empty()) return;  // no longer kept, nothing left
      item = std::move(queue_.front());
      queue_.pop_front();
      mean_again = std::exchange(mean_again_, false);
    }
    if (made && mean_again && !made_mean_.empty()) {
      feat_t* f = ps_get_feat(ps_);
      if (f != nullptr && f->cmn_struct != nullptr && static_cast<int32>(made_mean_.size()) == f->cmn_struct->veclen)
        cmn_live_set(f->cmn_struct, made_mean_.data());
    }
    // A stream that stopped waiting has dropped its future; the work is
    // done all the same, so the decoder is left between utterances.
    try {
      item.second.set_value(!made || item.first.dropped->load() ? ListenResult{} : hear(item.first));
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
