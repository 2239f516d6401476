// Processor back-end over Debian's pocketsphinx. Its "model file" is a small
// manifest naming the acoustic model, the dictionary, the general language
// model and a Bible-reference language model mixed in with a weight, plus
// words missing from the dictionary.
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/transcription/local/engine/backend.h"
#include "app/transcription/local/engine/noise_suppressor.h"
#include "app/transcription/local/engine/sphinx_manifest.h"

namespace vantora::transcribe_engine {
namespace {

constexpr int FRAME_MS = 10;
constexpr size_t PIECE = 20 * 16;  // samples

std::string base_word(const char* w) {
  std::string s = w ? w : "";
  auto paren = s.find('(');
  if (paren != std::string::npos) s.resize(paren);
  return s;
}

// The noise mends named in VANTORA_SPHINX_MENDS (a comma list), so the
// accuracy benchmark can measure each against its absence; none is on
// otherwise. Neither earned its place on the spoken corpus: the search cap
// keeps the decoder up with the speaker in noise but hears fewer references
// in the room; the suppressor helps the room a little and costs clean and
// real recorded speech more (pocketsphinx's LibriVox clips: 24 % of words
// wrong without it, 31 % with it).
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

bool is_filler(const std::string& w) {
  return w.empty() || w == "<s>" || w == "</s>" || w == "<sil>" || w.front() == '[' || w.front() == '+';
}

// One decoder per model: pocketsphinx is single-threaded and the model
// carries one stream at a time, so sessions share it under a lock.
struct Decoder {
  std::mutex lock;
  ps_decoder_t* ps = nullptr;
  cmd_ln_t* config = nullptr;
  // Kept across the streams of a run: the noise it has learnt is the room's.
  std::unique_ptr<NoiseSuppressor> suppressor;
  ~Decoder() {
    if (ps) ps_free(ps);
    if (config) cmd_ln_free_r(config);
  }
};

class SphinxStream : public StreamImpl {
 public:
  SphinxStream(std::shared_ptr<Decoder> d, RunOptions o) : d_(std::move(d)), options_(o) {
    std::lock_guard g(d_->lock);
    if (d_->suppressor) (void)d_->suppressor->flush();  // a stream left unfinished
    ps_start_utt(d_->ps);
  }
  ~SphinxStream() override {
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
      if (d_->suppressor) d_->suppressor->process(pcm);
      if (Status st = decode(pcm, abort); st != TRANSCRIBE_OK) return st;
      done += n;
      if (abort()) return TRANSCRIBE_ABORTED;
      const char* hyp = ps_get_hyp(d_->ps, nullptr);
      std::string now = hyp ? hyp : "";
      if (now != text_) {
        text_ = now;
        text_changed = true;
      }
    }
    return TRANSCRIBE_OK;
  }

  StreamTexts texts() override { return {settled_, text_, ended_ ? std::string() : text_}; }

  Status finalize(const AbortCheck&, Results& out) override {
    std::lock_guard g(d_->lock);
    if (d_->suppressor) {
      auto rest = d_->suppressor->flush();
      if (Status st = decode(rest, [] { return false; }); st != TRANSCRIBE_OK) return st;
    }
    if (ps_end_utt(d_->ps) < 0) return TRANSCRIBE_ERR_COMPUTE;
    ended_ = true;
    const char* hyp = ps_get_hyp(d_->ps, nullptr);
    text_ = hyp ? hyp : "";
    settled_ = text_;
    // The decoder counts frames across utterances; the first segment (the
    // sentence start) marks where this stream's audio began.
    std::optional<int> base;
    for (ps_seg_t* seg = ps_seg_iter(d_->ps); seg != nullptr; seg = ps_seg_next(seg)) {
      int sf = 0, ef = 0;
      ps_seg_frames(seg, &sf, &ef);
      if (!base) base = sf;
      std::string w = base_word(ps_seg_word(seg));
      if (is_filler(w)) continue;
      TimedText t{w, int64_t{sf - *base} * FRAME_MS, int64_t{ef + 1 - *base} * FRAME_MS};
      if (options_.word_timings) out.words.push_back(t);
      // Tokens begin a word with a space, as the other back-ends' do: the
      // reader joins tokens without one into the word before.
      t.text.insert(0, 1, ' ');
      out.tokens.push_back(std::move(t));
    }
    return TRANSCRIBE_OK;
  }

 private:
  // Decoded in pieces of 20 ms with the abort asked between them, so a stop
  // waits for one piece, not for a whole step of the preset.
  Status decode(const std::vector<int16_t>& pcm, const AbortCheck& abort) {
    for (size_t at = 0; at < pcm.size(); at += PIECE) {
      if (at != 0 && abort()) return TRANSCRIBE_ABORTED;
      if (ps_process_raw(d_->ps, pcm.data() + at, std::min(PIECE, pcm.size() - at), FALSE, FALSE) < 0)
        return TRANSCRIBE_ERR_COMPUTE;
    }
    return TRANSCRIBE_OK;
  }

  std::shared_ptr<Decoder> d_;
  RunOptions options_;
  std::string text_, settled_;
  bool ended_ = false;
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
    // The search cap: in steady noise every frame keeps tens of thousands
    // of states alive (0.7 of a core for a second of room sound, 0.45
    // capped); quiet speech stays under the cap.
    std::vector<std::string> args = {"-hmm", m->hmm, "-dict", m->dict, "-logfn", "/dev/null"};
    if (mend_on("search-cap")) args.insert(args.end(), {"-maxhmmpf", "5000", "-maxwpf", "20"});
    // The language models are read here rather than by the decoder: words
    // added to a decoder's own model grow its packed trie in place, which
    // corrupts the heap; added before any model is set, they go only into
    // the dictionary.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    d->config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
    if (d->config == nullptr) return TRANSCRIBE_ERR_MODEL_DAMAGED;
    if (mend_on("suppressor")) d->suppressor = std::make_unique<NoiseSuppressor>();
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
      float32 weights[2] = {static_cast<float32>(1.0 - m->mix_weight), static_cast<float32>(m->mix_weight)};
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
