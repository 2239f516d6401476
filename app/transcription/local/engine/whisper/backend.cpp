// Processor back-end over whisper.cpp for ggml model files. Whisper decodes
// whole windows, so a stream keeps its audio and decodes the last window
// again once enough new audio has come in; its text is the latest decode.
#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <whisper.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/transcription/local/engine/backend.h"
#include "app/transcription/local/engine/ggml_check.h"

namespace vantora::transcribe_engine {
namespace {

constexpr size_t RATE = 16000;
constexpr size_t WINDOW = 30 * RATE;  // the model's window
constexpr size_t REDECODE = RATE;     // new audio before a stream decodes again

void quiet_log(enum wsp_ggml_log_level, const char*, void*) {}

struct Abort {
  const AbortCheck* check = nullptr;
  bool fired = false;
};

bool abort_thunk(void* data) {
  auto* a = static_cast<Abort*>(data);
  if (!a->fired && a->check && (*a->check)()) a->fired = true;
  return a->fired;
}

// The decode running on this thread. whisper.cpp asks its abort callback
// only between the encoder's and decoder's passes, and one pass of a large
// model takes seconds; the graph computations themselves are reached
// through the wrapper below, which hands the callback to the processor
// back-end so it is asked after every node.
thread_local Abort* t_decode_abort = nullptr;

struct DecodeAbortScope {
  explicit DecodeAbortScope(Abort* a) { t_decode_abort = a; }
  ~DecodeAbortScope() { t_decode_abort = nullptr; }
};

struct Context {
  std::mutex lock;
  whisper_context* ctx = nullptr;
  ~Context() {
    if (ctx) whisper_free(ctx);
  }
};

// Decodes `count` samples (at most one window) starting `offset_ms` into
// the stream; appends tokens and words with times from the audio's start.
Status decode(Context& c, int threads, const float* samples, size_t count, int64_t offset_ms, const RunOptions& o,
              const AbortCheck& check, Results& out, std::string& text) {
  std::lock_guard g(c.lock);
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.n_threads = std::max(1, threads);
  p.print_progress = p.print_realtime = p.print_timestamps = p.print_special = false;
  p.no_context = true;
  p.single_segment = false;
  p.token_timestamps = o.word_timings;
  p.max_tokens = o.max_tokens > 0 ? o.max_tokens : 0;
  p.language = "en";
  // whisper.cpp computes the mel spectrogram of the whole window before it
  // first asks; a flag already up costs nothing.
  if (check && check()) return TRANSCRIBE_ABORTED;
  Abort abort{&check, false};
  p.abort_callback = abort_thunk;
  p.abort_callback_user_data = &abort;
  DecodeAbortScope scope(&abort);
  int rc = whisper_full(c.ctx, p, samples, static_cast<int>(count));
  if (abort.fired) return TRANSCRIBE_ABORTED;
  if (rc != 0) return TRANSCRIBE_ERR_COMPUTE;
  const whisper_token eot = whisper_token_eot(c.ctx);
  bool new_word = true;
  for (int s = 0; s < whisper_full_n_segments(c.ctx); ++s) {
    for (int t = 0; t < whisper_full_n_tokens(c.ctx, s); ++t) {
      whisper_token_data d = whisper_full_get_token_data(c.ctx, s, t);
      if (d.id >= eot) continue;  // special and timestamp tokens
      const char* raw = whisper_full_get_token_text(c.ctx, s, t);
      std::string piece = raw ? raw : "";
      int64_t start = offset_ms + std::max<int64_t>(0, d.t0) * 10;
      int64_t end = std::max(start, offset_ms + std::max<int64_t>(0, d.t1) * 10);
      out.tokens.push_back({piece, start, end});
      text += piece;
      if (!o.word_timings) continue;
      bool space = !piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()));
      auto b = piece.find_first_not_of(" \t\n");
      if (b == std::string::npos) {
        new_word = new_word || space;
        continue;
      }
      std::string trimmed = piece.substr(b, piece.find_last_not_of(" \t\n") - b + 1);
      if (new_word || space || out.words.empty()) {
        out.words.push_back({trimmed, start, end});
      } else {
        out.words.back().text += trimmed;
        out.words.back().end_ms = std::max(out.words.back().end_ms, end);
      }
      new_word = std::isspace(static_cast<unsigned char>(piece.back()));
    }
  }
  auto b = text.find_first_not_of(' ');
  text = b == std::string::npos ? "" : text.substr(b);
  return TRANSCRIBE_OK;
}

// Decodes the whole of `audio` window by window.
Status decode_all(Context& c, int threads, const std::vector<float>& audio, const RunOptions& o,
                  const AbortCheck& check, Results& out, std::string& text) {
  for (size_t at = 0; at < audio.size() || at == 0; at += WINDOW) {
    size_t n = std::min(WINDOW, audio.size() - at);
    std::string part;
    Status s = decode(c, threads, audio.data() + at, n, static_cast<int64_t>(at / 16), o, check, out, part);
    if (!part.empty()) text += (text.empty() ? "" : " ") + part;
    if (s != TRANSCRIBE_OK) return s;
    if (audio.empty()) break;
  }
  return TRANSCRIBE_OK;
}

class WhisperStream : public StreamImpl {
 public:
  WhisperStream(std::shared_ptr<Context> c, int threads, RunOptions o) : c_(std::move(c)), threads_(threads), o_(o) {}
  Status feed(const float* samples, size_t count, const AbortCheck& abort, bool& text_changed, bool&) override {
    audio_.insert(audio_.end(), samples, samples + count);
    if (audio_.size() - decoded_at_ < REDECODE) return TRANSCRIBE_OK;
    size_t start = audio_.size() > WINDOW ? audio_.size() - WINDOW : 0;
    Results r;
    std::string now;
    Status s = decode(*c_, threads_, audio_.data() + start, audio_.size() - start, static_cast<int64_t>(start / 16),
                      o_, abort, r, now);
    if (s != TRANSCRIBE_OK) return s;
    decoded_at_ = audio_.size();
    if (now != text_) {
      text_ = now;
      text_changed = true;
    }
    return TRANSCRIBE_OK;
  }
  StreamTexts texts() override { return {settled_, text_, ended_ ? "" : text_}; }
  Status finalize(const AbortCheck& abort, Results& out) override {
    std::string all;
    Status s = decode_all(*c_, threads_, audio_, o_, abort, out, all);
    ended_ = true;
    text_ = settled_ = all;
    return s;
  }

 private:
  std::shared_ptr<Context> c_;
  int threads_;
  RunOptions o_;
  std::vector<float> audio_;
  size_t decoded_at_ = 0;
  std::string text_, settled_;
  bool ended_ = false;
};

class WhisperSession : public SessionImpl {
 public:
  WhisperSession(std::shared_ptr<Context> c, int threads) : c_(std::move(c)), threads_(threads) {}
  Status run(const float* samples, size_t count, const RunOptions& o, const AbortCheck& abort,
             Results& out) override {
    std::vector<float> audio(samples, samples + count);
    std::string text;
    return decode_all(*c_, threads_, audio, o, abort, out, text);
  }
  Status stream_begin(const RunOptions& o, std::unique_ptr<StreamImpl>& out) override {
    out = std::make_unique<WhisperStream>(c_, threads_, o);
    return TRANSCRIBE_OK;
  }

 private:
  std::shared_ptr<Context> c_;
  int threads_;
};

class WhisperModel : public ModelImpl {
 public:
  explicit WhisperModel(std::shared_ptr<Context> c) : c_(std::move(c)) {}
  std::string backend_name() const override { return "cpu-whisper"; }
  bool can_stream() const override { return false; }
  Status session(int threads, std::unique_ptr<SessionImpl>& out) override {
    out = std::make_unique<WhisperSession>(c_, threads);
    return TRANSCRIBE_OK;
  }

 private:
  std::shared_ptr<Context> c_;
};

class WhisperBackend : public Backend {
 public:
  std::string name() const override { return "cpu-whisper"; }
  Status init(const std::string&, const LogFn&) override {
    whisper_log_set(quiet_log, nullptr);
    return TRANSCRIBE_OK;
  }
  std::vector<DeviceDesc> devices() override { return {}; }
  bool accepts(const std::string& path, int device) override {
    if (device != -1) return false;
    std::ifstream in(path, std::ios::binary);
    uint32_t magic = 0;
    in.read(reinterpret_cast<char*>(&magic), 4);
    return in && magic == GGML_FILE_MAGIC;
  }
  Status load(const std::string& path, int, int, std::unique_ptr<ModelImpl>& out) override {
    // whisper.cpp trusts the sizes in the file; a damaged one must not reach it.
    GgmlCheck check = check_ggml_whisper_file(path);
    if (check == GgmlCheck::Unreadable) return TRANSCRIBE_ERR_MODEL_READ;
    if (check != GgmlCheck::Ok) return TRANSCRIBE_ERR_MODEL_DAMAGED;
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    cp.flash_attn = false;
    auto c = std::make_shared<Context>();
    c->ctx = whisper_init_from_file_with_params(path.c_str(), cp);
    if (c->ctx == nullptr) return TRANSCRIBE_ERR_MODEL_DAMAGED;
    out = std::make_unique<WhisperModel>(std::move(c));
    return TRANSCRIBE_OK;
  }
};

}  // namespace
}  // namespace vantora::transcribe_engine

// Every graph whisper.cpp computes through its scheduler comes here (the
// module is linked with --wrap for this symbol): the processor back-ends
// get this thread's abort for the computation and lose it after, so a
// callback never outlives the decode it belongs to.
extern "C" wsp_ggml_status __real_wsp_ggml_backend_sched_graph_compute(wsp_ggml_backend_sched_t sched,
                                                                       wsp_ggml_cgraph* graph);
extern "C" wsp_ggml_status __wrap_wsp_ggml_backend_sched_graph_compute(wsp_ggml_backend_sched_t sched,
                                                                       wsp_ggml_cgraph* graph) {
  using vantora::transcribe_engine::t_decode_abort;
  auto set = [sched](wsp_ggml_abort_callback fn, void* data) {
    for (int i = 0; i < wsp_ggml_backend_sched_get_n_backends(sched); ++i) {
      wsp_ggml_backend_t b = wsp_ggml_backend_sched_get_backend(sched, i);
      if (wsp_ggml_backend_is_cpu(b)) wsp_ggml_backend_cpu_set_abort_callback(b, fn, data);
    }
  };
  if (t_decode_abort != nullptr) set(vantora::transcribe_engine::abort_thunk, t_decode_abort);
  wsp_ggml_status st = __real_wsp_ggml_backend_sched_graph_compute(sched, graph);
  if (t_decode_abort != nullptr) set(nullptr, nullptr);
  return st;
}

extern "C" __attribute__((visibility("default"))) vantora::transcribe_engine::Backend* vantora_transcribe_backend_v1() {
  static vantora::transcribe_engine::WhisperBackend backend;
  return &backend;
}
