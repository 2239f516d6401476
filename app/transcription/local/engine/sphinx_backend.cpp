// Processor back-end over Debian's pocketsphinx. Its "model file" is a small
// manifest naming the acoustic model, the dictionary, the general language
// model and a Bible-reference language model mixed in with a weight, plus
// words missing from the dictionary.
#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "app/transcription/local/engine/backend.h"
#include "app/transcription/local/engine/dereverberator.h"
#include "app/transcription/local/engine/noise_suppressor.h"
#include "app/transcription/local/engine/second_listen.h"
#include "app/transcription/local/engine/second_listen_decoder.h"
#include "app/transcription/local/engine/sphinx_manifest.h"

namespace vantora::transcribe_engine {
namespace {

constexpr int FRAME_MS = 10;
constexpr size_t PIECE = 20 * 16;  // samples
// The second listen starts on a stretch once the first pass has not changed
// its words for this long, so it is done by the time the utterance ends.
constexpr int64_t STEADY_SAMPLES = 300 * 16;
// The most the end of an utterance waits for the second listen.
constexpr auto SECOND_LISTEN_WAIT = std::chrono::milliseconds(300);
// The stretch is widened by this much on each side.
constexpr int64_t WIDEN_SAMPLES = 50 * 16;
// A frame's window reaches this far back from where it ended.
constexpr int64_t FRAME_SPAN_SAMPLES = 410;
// Audio kept for the second listen: trimmed to the newest KEEP once past KEEP_MAX.
constexpr int64_t KEEP_SAMPLES = 20 * 16000;
constexpr int64_t KEEP_MAX_SAMPLES = 30 * 16000;
// A speculative stretch still serves the final words when its ends moved
// by no more than this.
constexpr int SAME_STRETCH_FRAMES = 8;

// The noise mends named in VANTORA_SPHINX_MENDS (a comma list), so the
// accuracy benchmark can measure each against its absence; none is on
// otherwise. None earned its place on the spoken corpus: the search cap
// keeps the decoder up with the speaker in noise but hears fewer references
// in the room; the suppressor helps the room a little and costs clean and
// real recorded speech more (pocketsphinx's LibriVox clips: 24 % of words
// wrong without it, 31 % with it); the dereverberator lowers the decoder's
// word errors in the room but through the whole road puts up fewer
// references there, and later.
bool mend_on(std::string_view name) {
  const char* chosen = std::getenv("VANTORA_SPHINX_MENDS");
  if (chosen == nullptr) return false;
  std::string_view list(chosen);
  while (!list.empty()) {
    auto comma = list.find(',');
    if (list.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The cepstral mean the acoustic model ships with fits its training speech.
// The decoder leaves it only after eight seconds of frames or at the end of
// its first utterance, so the first words after a start are heard against a
// mean that a hall's noise is far from (its energy term sits twenty above
// the shipped one): the book named in the first sentence was lost. Until the
// decoder moves on its own, the mean follows what has been heard so far,
// the shipped mean counting as this many frames of it.
constexpr int32 SHIPPED_MEAN_FRAMES = 100;

// The shipped mean's weight: SHIPPED_MEAN_FRAMES, unless
// VANTORA_SPHINX_MEAN_FRAMES gives another from 1 to 800 (for measuring).
int32 shipped_mean_frames() {
  const char* v = std::getenv("VANTORA_SPHINX_MEAN_FRAMES");
  if (v == nullptr || *v == '\0') return SHIPPED_MEAN_FRAMES;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return end != v && *end == '\0' && n >= 1 && n <= CMN_WIN_HWM ? static_cast<int32>(n) : SHIPPED_MEAN_FRAMES;
}

struct MeanWarmUp {
  bool on = true;
  int32 frames_seen = 0;
  int32 shipped_frames = SHIPPED_MEAN_FRAMES;
  std::vector<mfcc_t> shipped;
};

void warm_cepstral_mean(ps_decoder_t* ps, MeanWarmUp& w) {
  if (!w.on) return;
  feat_t* f = ps_get_feat(ps);
  cmn_t* c = f ? f->cmn_struct : nullptr;
  // Past its window (or after a reset) the decoder's own estimate leads.
  if (c == nullptr || c->nframe >= CMN_WIN_HWM || c->nframe < w.frames_seen) {
    w.on = false;
    return;
  }
  if (w.shipped.empty()) w.shipped.assign(c->cmn_mean, c->cmn_mean + c->veclen);
  w.frames_seen = c->nframe;
  const mfcc_t weight = static_cast<mfcc_t>(w.shipped_frames);
  for (int32 i = 0; i < c->veclen; ++i)
    c->cmn_mean[i] = (w.shipped[i] * weight + c->sum[i]) / (weight + static_cast<mfcc_t>(c->nframe));
}

std::vector<mfcc_t> cepstral_mean(ps_decoder_t* ps) {
  feat_t* f = ps_get_feat(ps);
  cmn_t* c = f ? f->cmn_struct : nullptr;
  if (c == nullptr) return {};
  return std::vector<mfcc_t>(c->cmn_mean, c->cmn_mean + c->veclen);
}

// One decoder per model: pocketsphinx is single-threaded and the model
// carries one stream at a time, so sessions share it under a lock.
struct Decoder {
  std::mutex lock;
  ps_decoder_t* ps = nullptr;
  cmd_ln_t* config = nullptr;
  std::unique_ptr<SecondListener> second;  // none when turned off
  // Kept across the streams of a run: the noise it has learnt is the room's.
  std::unique_ptr<NoiseSuppressor> suppressor;
  std::unique_ptr<Dereverberator> dereverberator;  // kept likewise: it has learnt the hall
  MeanWarmUp mean_warm_up;
  ~Decoder() {
    second.reset();
    if (ps) ps_free(ps);
    if (config) cmd_ln_free_r(config);
  }
};

// The first pass's words of the utterance so far, frames from its start.
std::vector<HeardWord> first_pass_words(ps_decoder_t* ps) {
  std::vector<HeardWord> out;
  std::optional<int> base;
  for (ps_seg_t* seg = ps_seg_iter(ps); seg != nullptr; seg = ps_seg_next(seg)) {
    int sf = 0, ef = 0;
    ps_seg_frames(seg, &sf, &ef);
    // The decoder counts frames across utterances; the first segment (the
    // sentence start) marks where this stream's audio began.
    if (!base) base = sf;
    std::string w = sphinx_base_word(ps_seg_word(seg));
    if (is_sphinx_filler(w)) continue;
    out.push_back({w, sf - *base, ef - *base});
  }
  return out;
}

class SphinxStream : public StreamImpl {
 public:
  SphinxStream(std::shared_ptr<Decoder> d, RunOptions o) : d_(std::move(d)), options_(o) {
    std::lock_guard g(d_->lock);
    if (d_->dereverberator) (void)d_->dereverberator->flush();  // a stream left unfinished
    if (d_->suppressor) (void)d_->suppressor->flush();
    ps_start_utt(d_->ps);
  }
  ~SphinxStream() override {
    for (auto& h : hearings_) h.dropped->store(true);
    if (!ended_) {
      std::lock_guard g(d_->lock);
      ps_end_utt(d_->ps);
    }
  }

  Status feed(const float* samples, size_t count, const AbortCheck& abort, bool& text_changed,
              bool&) override {
    std::lock_guard g(d_->lock);
    const size_t chunk = static_cast<size_t>(options_.chunk_ms) * 16;
    std::vector<int16_t> pcm;
    size_t done = 0;
    while (done < count) {
      if (abort()) return TRANSCRIBE_ABORTED;
      size_t n = std::min(chunk, count - done);
      pcm.resize(n);
      for (size_t i = 0; i < n; ++i) {
        float v = samples[done + i];
        if (!std::isfinite(v)) v = 0;
        pcm[i] = static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
      }
      if (d_->dereverberator) d_->dereverberator->process(pcm);
      if (d_->suppressor) d_->suppressor->process(pcm);
      if (Status st = decode(pcm, abort); st != TRANSCRIBE_OK) return st;
      done += n;
      if (abort()) return TRANSCRIBE_ABORTED;
      const char* hyp = ps_get_hyp(d_->ps, nullptr);
      std::string now = hyp ? hyp : "";
      const bool hyp_changed = now != hyp_;
      if (hyp_changed) {
        hyp_ = now;
        steady_from_ = samples_;
        speculated_ = false;
        if (d_->second) {
          words_ = first_pass_words(d_->ps);
          hearings_ = hear_stretches(words_, Stretches::Closed);
        }
      } else if (d_->second && !speculated_ && samples_ - steady_from_ >= STEADY_SAMPLES) {
        speculated_ = true;
        hearings_ = hear_stretches(words_, Stretches::All);
      }
      // A stretch heard again while the speaker went on shows in the
      // interim as soon as it is back, not only in the final: the book
      // the first pass lost goes up while its verse is being read. The
      // text is made again only when the words or the hearings back changed.
      const size_t back = d_->second ? hearings_back() : 0;
      if (!hyp_changed && back == hearings_shown_) continue;
      hearings_shown_ = back;
      std::string shown = back > 0 ? join_words(with_hearings(words_, hearings_, {})) : hyp_;
      if (shown.empty() && !hyp_.empty()) shown = hyp_;
      if (shown != text_) {
        text_ = std::move(shown);
        text_changed = true;
      }
    }
    return TRANSCRIBE_OK;
  }

  StreamTexts texts() override { return {settled_, text_, ended_ ? std::string() : text_}; }

  Status finalize(const AbortCheck&, Results& out) override {
    std::lock_guard g(d_->lock);
    std::vector<int16_t> rest;
    if (d_->dereverberator) rest = d_->dereverberator->flush();
    if (d_->suppressor) {
      d_->suppressor->process(rest);
      auto tail = d_->suppressor->flush();
      rest.insert(rest.end(), tail.begin(), tail.end());
    }
    if (!rest.empty()) {
      if (Status st = decode(rest, [] { return false; }); st != TRANSCRIBE_OK) return st;
    }
    if (ps_end_utt(d_->ps) < 0) return TRANSCRIBE_ERR_COMPUTE;
    ended_ = true;
    clock_.note(ps_get_n_frames(d_->ps), samples_);
    auto words = first_pass_words(d_->ps);
    if (d_->second) {
      // What is not back within the wait keeps the first pass's words.
      hearings_ = hear_stretches(words, Stretches::All);
      words = with_hearings(words, hearings_, std::chrono::steady_clock::now() + SECOND_LISTEN_WAIT);
    }
    text_ = join_words(words);
    settled_ = text_;
    for (const auto& w : words) {
      TimedText t{w.text, int64_t{w.first_frame} * FRAME_MS, int64_t{w.last_frame + 1} * FRAME_MS};
      if (options_.word_timings) out.words.push_back(t);
      // Tokens begin a word with a space, as the other back-ends' do: the
      // reader joins tokens without one into the word before.
      t.text.insert(0, 1, ' ');
      out.tokens.push_back(std::move(t));
    }
    return TRANSCRIBE_OK;
  }

 private:
  // A stretch sent to the second listen: the first pass's words there and
  // where its audio began.
  struct Hearing {
    ListenWindow window;
    std::vector<std::string> words;
    int first_frame = 0, last_frame = 0;
    int64_t start_sample = 0;
    std::shared_future<ListenResult> result;
    std::shared_ptr<std::atomic<bool>> dropped;
  };

  // Decoded in pieces of 20 ms with the abort asked between them, so a stop
  // waits for one piece, not for a whole step of the preset.
  Status decode(const std::vector<int16_t>& pcm, const AbortCheck& abort) {
    for (size_t at = 0; at < pcm.size(); at += PIECE) {
      if (at != 0 && abort()) return TRANSCRIBE_ABORTED;
      const size_t piece = std::min(PIECE, pcm.size() - at);
      if (ps_process_raw(d_->ps, pcm.data() + at, piece, FALSE, FALSE) < 0) return TRANSCRIBE_ERR_COMPUTE;
      warm_cepstral_mean(d_->ps, d_->mean_warm_up);
      keep_audio(pcm.data() + at, piece);
    }
    return TRANSCRIBE_OK;
  }

  void keep_audio(const int16_t* pcm, size_t n) {
    audio_.insert(audio_.end(), pcm, pcm + n);
    samples_ += static_cast<int64_t>(n);
    clock_.note(ps_get_n_frames(d_->ps), samples_);
    if (static_cast<int64_t>(audio_.size()) > KEEP_MAX_SAMPLES) {
      const int64_t drop = static_cast<int64_t>(audio_.size()) - KEEP_SAMPLES;
      audio_.erase(audio_.begin(), audio_.begin() + drop);
      audio_base_ += drop;
    }
  }

  // Sends the window's audio to the second listen, unless it is no longer kept.
  std::optional<Hearing> listen_again(const std::vector<HeardWord>& words, const ListenWindow& w) {
    Hearing h;
    h.window = w;
    for (size_t i = w.first; i < w.end; ++i) h.words.push_back(words[i].text);
    h.first_frame = words[w.first].first_frame;
    h.last_frame = words[w.end - 1].last_frame;
    const int64_t from = clock_.sample_end(h.first_frame) - FRAME_SPAN_SAMPLES - WIDEN_SAMPLES;
    const int64_t to = std::min(clock_.sample_end(h.last_frame) + WIDEN_SAMPLES, samples_);
    h.start_sample = std::max(from, audio_base_);
    if (from < audio_base_ || to <= h.start_sample) return std::nullopt;
    ListenJob job;
    job.audio.assign(audio_.begin() + (h.start_sample - audio_base_), audio_.begin() + (to - audio_base_));
    job.first_words = h.words;
    // Heard against the first pass's mean: the reference decoder hears too
    // little of the room to learn it from its stretches alone.
    if (d_->mean_warm_up.on) job.cepstral_mean = cepstral_mean(d_->ps);
    h.dropped = job.dropped;
    h.result = d_->second->submit(std::move(job));
    return h;
  }

  // How many of the hearings of the words now are back.
  size_t hearings_back() const {
    return static_cast<size_t>(std::count_if(hearings_.begin(), hearings_.end(), [](const Hearing& h) {
      return h.result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
  }

  // Which stretches are sent: all of them, or only those the speaker has
  // gone on past, whose words the first pass no longer changes as it
  // hears more.
  enum class Stretches { All, Closed };

  // A hearing of each reference-like stretch of the words: one sent earlier
  // for the same words at the same place is kept, the others are sent now
  // (of an open stretch, only when all are), and what was sent for words
  // since changed is dropped.
  std::vector<Hearing> hear_stretches(const std::vector<HeardWord>& words, Stretches which) {
    std::vector<Hearing> earlier = std::move(hearings_);
    hearings_.clear();
    std::vector<Hearing> now;
    for (const auto& w : reference_windows(words)) {
      std::vector<std::string> texts;
      for (size_t i = w.first; i < w.end; ++i) texts.push_back(words[i].text);
      auto same = std::find_if(earlier.begin(), earlier.end(), [&](const Hearing& h) {
        return h.words == texts && std::abs(h.first_frame - words[w.first].first_frame) <= SAME_STRETCH_FRAMES &&
               std::abs(h.last_frame - words[w.end - 1].last_frame) <= SAME_STRETCH_FRAMES;
      });
      if (same != earlier.end()) {
        same->window = w;
        now.push_back(std::move(*same));
        earlier.erase(same);
      } else if (which == Stretches::All || w.end < words.size()) {
        if (auto h = listen_again(words, w)) now.push_back(std::move(*h));
      }
    }
    for (auto& h : earlier) h.dropped->store(true);
    return now;
  }

  // The words with each stretch whose hearing is back by `deadline` (none
  // waited for when it is unset) and fits the sound better, in the
  // reference decoder's words. `hearings` are those of these words.
  std::vector<HeardWord> with_hearings(std::vector<HeardWord> words, const std::vector<Hearing>& hearings,
                                       std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Back to front, so the windows before stay where they are.
    for (auto it = hearings.rbegin(); it != hearings.rend(); ++it) {
      const auto ready = deadline ? it->result.wait_until(*deadline) : it->result.wait_for(std::chrono::seconds(0));
      if (ready != std::future_status::ready) continue;
      ListenResult r;
      try {
        r = it->result.get();
      } catch (...) {
        continue;
      }
      if (!second_listen_wins(r.scores, margin_for(it->window, d_->second->margin_per_frame(), !deadline))) continue;
      std::vector<HeardWord> second;
      for (const auto& w : r.words) {
        const int first = clock_.frame_at(it->start_sample + r.clock.sample_end(w.first_frame) - FRAME_SPAN_SAMPLES);
        const int last = std::max(first, clock_.frame_at(it->start_sample + r.clock.sample_end(w.last_frame)));
        second.push_back({w.text, first, last});
      }
      words = replace_window(words, it->window, second, 0);
    }
    return words;
  }

  std::shared_ptr<Decoder> d_;
  RunOptions options_;
  // The first pass's hypothesis and its words; text_ is what is shown, the
  // hypothesis with the stretches heard again so far.
  std::string hyp_;
  std::vector<HeardWord> words_;
  size_t hearings_shown_ = 0;  // hearings back when text_ was made
  std::string text_, settled_;
  bool ended_ = false;
  // The utterance's audio (the newest of it) and where its frames fell.
  std::vector<int16_t> audio_;
  int64_t audio_base_ = 0, samples_ = 0;
  FrameClock clock_;
  int64_t steady_from_ = 0;
  bool speculated_ = false;
  std::vector<Hearing> hearings_;
};

class SphinxSession : public SessionImpl {
 public:
  explicit SphinxSession(std::shared_ptr<Decoder> d) : d_(std::move(d)) {}
  Status run(const float* samples, size_t count, const RunOptions& o, const AbortCheck& abort,
             Results& out) override {
    SphinxStream s(d_, o);
    bool a = false, b = false;
    Status st = s.feed(samples, count, abort, a, b);
    Status fin = s.finalize(abort, out);
    return st != TRANSCRIBE_OK ? st : fin;
  }
  Status stream_begin(const RunOptions& o, std::unique_ptr<StreamImpl>& out) override {
    out = std::make_unique<SphinxStream>(d_, o);
    return TRANSCRIBE_OK;
  }

 private:
  std::shared_ptr<Decoder> d_;
};

class SphinxModel : public ModelImpl {
 public:
  explicit SphinxModel(std::shared_ptr<Decoder> d) : d_(std::move(d)) {}
  std::string backend_name() const override { return "cpu-sphinx"; }
  bool can_stream() const override { return true; }
  Status session(int, std::unique_ptr<SessionImpl>& out) override {
    out = std::make_unique<SphinxSession>(d_);
    return TRANSCRIBE_OK;
  }

 private:
  std::shared_ptr<Decoder> d_;
};

// The weight of the reference model in the mix: the manifest's, unless
// VANTORA_SPHINX_MIX_WEIGHT gives another in [0, 1) (for measuring).
double mix_weight(const SphinxManifest& m) {
  const char* v = std::getenv("VANTORA_SPHINX_MIX_WEIGHT");
  if (v == nullptr || *v == '\0') return m.mix_weight;
  char* end = nullptr;
  const double w = std::strtod(v, &end);
  return end != v && *end == '\0' && w >= 0 && w < 1 ? w : m.mix_weight;
}

// The decoder's settings, the same for the first pass and the second
// listen (each decoder changes its own while it starts, so each has its own).
cmd_ln_t* decoder_config(const SphinxManifest& m) {
  // The search cap: in steady noise every frame keeps tens of thousands of
  // states alive (0.7 of a core for a second of room sound, 0.45 capped);
  // quiet speech stays under the cap.
  std::vector<std::string> args = {"-hmm", m.hmm, "-dict", m.dict, "-logfn", "/dev/null"};
  if (mend_on("search-cap")) args.insert(args.end(), {"-maxhmmpf", "5000", "-maxwpf", "20"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
}

class SphinxBackend : public Backend {
 public:
  std::string name() const override { return "cpu-sphinx"; }
  Status init(const std::string&, const LogFn&) override {
    err_set_logfp(nullptr);  // the library's own chatter goes nowhere
    return TRANSCRIBE_OK;
  }
  std::vector<DeviceDesc> devices() override { return {}; }
  bool accepts(const std::string& path, int device) override {
    if (device != -1) return false;
    std::ifstream in(path);
    std::string first;
    std::getline(in, first);
    return first == SPHINX_MANIFEST_MAGIC;
  }
  Status load(const std::string& path, int, int, std::unique_ptr<ModelImpl>& out) override {
    auto m = read_sphinx_manifest(path);
    if (!m) return TRANSCRIBE_ERR_MODEL_DAMAGED;
    if (!sphinx_manifest_files_there(*m)) return TRANSCRIBE_ERR_MODEL_READ;
    auto d = std::make_shared<Decoder>();
    // The language models are read here rather than by the decoder: words
    // added to a decoder's own model grow its packed trie in place, which
    // corrupts the heap; added before any model is set, they go only into
    // the dictionary.
    d->config = decoder_config(*m);
    if (d->config == nullptr) return TRANSCRIBE_ERR_MODEL_DAMAGED;
    d->ps = ps_init(d->config);
    if (d->ps == nullptr) return TRANSCRIBE_ERR_MODEL_DAMAGED;
    // Book names the general dictionary lacks; without them the mixed search
    // drops those words of the reference model.
    for (const auto& [word, phones] : m->extra_words) ps_add_word(d->ps, word.c_str(), phones.c_str(), FALSE);
    ngram_model_t* lm = ngram_model_read(d->config, m->lm.c_str(), NGRAM_AUTO, ps_get_logmath(d->ps));
    if (lm == nullptr) return TRANSCRIBE_ERR_MODEL_DAMAGED;
    if (!m->mix_lm.empty()) {
      ngram_model_t* mix = ngram_model_read(d->config, m->mix_lm.c_str(), NGRAM_AUTO, ps_get_logmath(d->ps));
      if (mix == nullptr) {
        ngram_model_free(lm);
        return TRANSCRIBE_ERR_MODEL_DAMAGED;
      }
      ngram_model_t* models[2] = {lm, mix};
      char n0[] = "general", n1[] = "references";
      char* names[2] = {n0, n1};
      const double w = mix_weight(*m);
      float32 weights[2] = {static_cast<float32>(1.0 - w), static_cast<float32>(w)};
      lm = ngram_model_set_init(d->config, models, names, weights, 2);
      if (lm == nullptr) {
        ngram_model_free(models[0]);
        ngram_model_free(mix);
        return TRANSCRIBE_ERR_MODEL_DAMAGED;
      }
    }
    bool set = ps_set_lm(d->ps, "mixed", lm) >= 0 && ps_set_search(d->ps, "mixed") >= 0;
    ngram_model_free(lm);  // the decoder holds its own reference
    if (!set) return TRANSCRIBE_ERR_MODEL_DAMAGED;
    if (mend_on("suppressor")) d->suppressor = std::make_unique<NoiseSuppressor>();
    if (mend_on("dereverb")) d->dereverberator = std::make_unique<Dereverberator>();
    // "shipped-mean" measures the decoder as it was: the shipped mean for the first utterance.
    d->mean_warm_up.on = !mend_on("shipped-mean");
    d->mean_warm_up.shipped_frames = shipped_mean_frames();
    // The second listen hears reference-like stretches again with the
    // reference model alone; without it the first pass's words stand.
    const auto setting = second_listen_setting();
    if (setting.on && !m->mix_lm.empty()) {
      d->second = SecondListener::start(decoder_config(*m), m->extra_words, m->mix_lm, setting.margin_per_frame);
    }
    out = std::make_unique<SphinxModel>(std::move(d));
    return TRANSCRIBE_OK;
  }
};

}  // namespace
}  // namespace vantora::transcribe_engine

extern "C" __attribute__((visibility("default"))) vantora::transcribe_engine::Backend* vantora_transcribe_backend_v1() {
  static vantora::transcribe_engine::SphinxBackend backend;
  return &backend;
}
