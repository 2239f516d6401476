// Processor back-end over whisper.cpp for ggml model files. A stream is
// decoded live (live_decoder.h): utterances cut by voice activity, interims
// of the open one, a final when it ends; one-shot runs decode whole windows.
#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/transcription/local/engine/backend.h"
#include "app/transcription/local/engine/ggml_check.h"
#include "app/transcription/local/engine/whisper/live_decoder.h"

namespace vantora::transcribe_engine {
namespace {

constexpr size_t RATE = 16000;
constexpr size_t WINDOW = 30 * RATE;  // the model's window
// whisper.cpp decodes nothing of less than a second; shorter utterances are
// padded with silence to this.
constexpr size_t SHORTEST = RATE * 6 / 5;
// Encoder positions are 20 ms of audio; past the audio a little room, so the
// last word is not cut off at the edge of what the encoder sees.
constexpr int AUDIO_CTX_MARGIN = 32;
constexpr int AUDIO_CTX_FULL = 1500;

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

// The cores this process may run on less one for the program's own threads
// (the page, the capture), and no more than four: whisper gains little past
// that, and more threads than cores make its spinning workers wait on each
// other. On two cores both decode: the other threads need little, and with
// one thread each decode takes 1.6 times as long, which a listener waits.
int default_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                             : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores > 2 ? cores - 1 : cores, 1, 4);
}

struct Context {
  std::mutex lock;
  whisper_context* ctx = nullptr;
  ~Context() {
    if (ctx) whisper_free(ctx);
  }
};

// Runs whisper.cpp on the samples with the running decode's abort handed to
// it and to the processor back-end.
Status run_whisper(Context& c, whisper_full_params& p, const float* samples, size_t count, const AbortCheck& check) {
  p.print_progress = p.print_realtime = p.print_timestamps = p.print_special = false;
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
  return TRANSCRIBE_OK;
}

// Decodes `count` samples (at most one window) starting `offset_ms` into
// the audio; appends tokens and words with times from the audio's start.
Status decode(Context& c, int threads, const float* samples, size_t count, int64_t offset_ms, const RunOptions& o,
              const AbortCheck& check, Results& out, std::string& text) {
  std::lock_guard g(c.lock);
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.n_threads = threads;
  p.no_context = true;
  p.single_segment = false;
  p.token_timestamps = o.word_timings;
  p.max_tokens = o.max_tokens > 0 ? o.max_tokens : 0;
  if (Status s = run_whisper(c, p, samples, count, check); s != TRANSCRIBE_OK) return s;
  const whisper_token eot = whisper_token_eot(c.ctx);
  std::vector<TimedText> tokens;
  for (int s = 0; s < whisper_full_n_segments(c.ctx); ++s) {
    for (int t = 0; t < whisper_full_n_tokens(c.ctx, s); ++t) {
      whisper_token_data d = whisper_full_get_token_data(c.ctx, s, t);
      if (d.id >= eot) continue;  // special and timestamp tokens
      const char* raw = whisper_full_get_token_text(c.ctx, s, t);
      std::string piece = raw ? raw : "";
      int64_t start = offset_ms + std::max<int64_t>(0, d.t0) * 10;
      int64_t end = std::max(start, offset_ms + std::max<int64_t>(0, d.t1) * 10);
      tokens.push_back({piece, start, end});
      text += piece;
    }
  }
  out.tokens.insert(out.tokens.end(), tokens.begin(), tokens.end());
  if (o.word_timings) {
    auto words = words_of(tokens);
    out.words.insert(out.words.end(), words.begin(), words.end());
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

// The encoder's context cut to the audio there is: most of whisper's time
// on a short utterance goes to the 30 s of silence it would otherwise encode.
int audio_ctx_for(size_t count) {
  const int positions = static_cast<int>((count + 319) / 320) + AUDIO_CTX_MARGIN;
  return std::min(AUDIO_CTX_FULL, (positions + 31) / 32 * 32);
}

// One decode of an utterance for the live decoder.
Status decode_utterance(Context& c, int threads, const DecodeRequest& r, const AbortCheck& check,
                        std::vector<DecodedSegment>& out) {
  std::vector<float> padded;
  const float* samples = r.samples;
  size_t count = std::min(r.count, WINDOW);
  const int seconds = static_cast<int>(count / RATE) + 1;
  if (count < SHORTEST) {
    padded.assign(SHORTEST, 0.0f);
    std::copy_n(r.samples, count, padded.begin());
    samples = padded.data();
    count = SHORTEST;
  }
  std::lock_guard g(c.lock);
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.n_threads = threads;
  p.no_context = true;
  p.audio_ctx = audio_ctx_for(count);
  p.initial_prompt = r.prompt.c_str();
  p.suppress_nst = true;
  p.suppress_blank = true;
  // Speech is three words a second or so; more tokens than this is whisper
  // looping, which on little audio it does until its context is full.
  p.max_tokens = r.final ? 16 + 8 * seconds : 10 + 6 * seconds;
  // One segment an utterance: past its last word whisper would go on into
  // the pause after it and write the sentence again there.
  p.single_segment = true;
  if (r.final) {
    p.token_timestamps = true;
    // A final that fails whisper's checks (a loop, a doubtful line) is
    // decoded again warmer, at most twice more.
    p.temperature_inc = 0.4f;
  } else {
    // An interim is replaced half a second later: one greedy pass, no times.
    p.no_timestamps = true;
    p.temperature_inc = 0.0f;
  }
  if (Status s = run_whisper(c, p, samples, count, check); s != TRANSCRIBE_OK) return s;
  const whisper_token eot = whisper_token_eot(c.ctx);
  for (int s = 0; s < whisper_full_n_segments(c.ctx); ++s) {
    DecodedSegment seg;
    seg.no_speech_prob = whisper_full_get_segment_no_speech_prob(c.ctx, s);
    seg.stopped = whisper_full_n_tokens(c.ctx, s) >= p.max_tokens;
    for (int t = 0; t < whisper_full_n_tokens(c.ctx, s); ++t) {
      whisper_token_data d = whisper_full_get_token_data(c.ctx, s, t);
      if (d.id >= eot) continue;  // special and timestamp tokens
      const char* raw = whisper_full_get_token_text(c.ctx, s, t);
      const int64_t start = std::max<int64_t>(0, d.t0) * 10;
      seg.tokens.push_back({raw ? raw : "", start, std::max(start, std::max<int64_t>(0, d.t1) * 10), d.plog});
    }
    out.push_back(std::move(seg));
  }
  return TRANSCRIBE_OK;
}

// VANTORA_WHISPER_PROMPT, for measuring: "off" prompts nothing, "books" the
// books alone, "context" the settled words alone; both otherwise.
LiveOptions live_options(const RunOptions& o, const std::string& said_before) {
  static const std::string prompt = [] {
    const char* v = std::getenv("VANTORA_WHISPER_PROMPT");
    return std::string(v ? v : "");
  }();
  LiveOptions out;
  out.word_timings = o.word_timings;
  out.prompt_books = prompt != "off" && prompt != "context";
  out.prompt_context = prompt != "off" && prompt != "books";
  out.said_before = said_before;
  return out;
}

// Live decoding gives way to the page and the program's other threads: with
// a decoding thread on every core, a verse lookup or the window's start
// otherwise waits for the decode. whisper.cpp starts its workers from the
// thread that asks, so they take its priority; a nice value cannot be
// raised back, so the decodes run on a thread of the session's own.
class DecodeThread {
 public:
  static constexpr int NICE = 5;
  DecodeThread() : thread_([this] { loop(); }) {}
  ~DecodeThread() {
    {
      std::lock_guard g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  DecodeThread(const DecodeThread&) = delete;
  DecodeThread& operator=(const DecodeThread&) = delete;

  // Runs the job there and waits for it.
  Status run(const std::function<Status()>& job) {
    std::lock_guard one(run_m_);
    std::unique_lock g(m_);
    job_ = &job;
    done_ = false;
    cv_.notify_all();
    cv_.wait(g, [&] { return done_; });
    return result_;
  }

 private:
  void loop() {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    if (::getpriority(PRIO_PROCESS, tid) < NICE) (void)::setpriority(PRIO_PROCESS, tid, NICE);
    std::unique_lock g(m_);
    for (;;) {
      cv_.wait(g, [&] { return stop_ || job_ != nullptr; });
      if (stop_) return;
      const std::function<Status()>* job = std::exchange(job_, nullptr);
      g.unlock();
      Status s = TRANSCRIBE_OK;
      try {
        s = (*job)();
      } catch (const std::bad_alloc&) {
        s = TRANSCRIBE_ERR_OUT_OF_MEMORY;
      } catch (...) {
        s = TRANSCRIBE_ERR_COMPUTE;
      }
      g.lock();
      result_ = s;
      done_ = true;
      cv_.notify_all();
    }
  }

  std::mutex run_m_, m_;
  std::condition_variable cv_;
  const std::function<Status()>* job_ = nullptr;
  Status result_ = TRANSCRIBE_OK;
  bool done_ = false, stop_ = false;
  std::thread thread_;
};

// What a session's streams share: the room's noise floor and the end of what
// was said. The listening loop opens a new stream after each quiet spell,
// often just as someone begins to speak, and the sentence before still
// helps the next one's prompt.
struct Room {
  VoiceDetector detector;
  std::string said;
};

class WhisperStream : public StreamImpl {
 public:
  WhisperStream(std::shared_ptr<Context> c, Room& room, DecodeThread& worker, int threads, RunOptions o)
      : room_(room),
        live_(room.detector,
              [c, threads, &worker](const DecodeRequest& r, const AbortCheck& abort, std::vector<DecodedSegment>& out) {
                return worker.run([&] { return decode_utterance(*c, threads, r, abort, out); });
              },
              live_options(o, room.said)) {}
  ~WhisperStream() override { room_.said = live_.history(); }

  Status feed(const float* samples, size_t count, const AbortCheck& abort, bool& text_changed,
              bool& settled_changed) override {
    return live_.feed(samples, count, abort, text_changed, settled_changed);
  }
  StreamTexts texts() override {
    if (ended_) return {live_.settled(), live_.settled(), ""};
    return {live_.settled(), live_.settled() + live_.tail(), live_.tail()};
  }
  Status finalize(const AbortCheck& abort, Results& out) override {
    Status s = live_.finish(abort);
    ended_ = true;
    out = live_.results();
    return s;
  }
  const Results* settled_results() const override { return &live_.results(); }
  int64_t speaker_quiet_ms() const override { return live_.speaker_quiet_ms(); }

 private:
  Room& room_;
  LiveDecoder live_;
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
    out = std::make_unique<WhisperStream>(c_, room_, worker_, threads_, o);
    return TRANSCRIBE_OK;
  }

 private:
  std::shared_ptr<Context> c_;
  int threads_;
  Room room_;
  DecodeThread worker_;
};

class WhisperModel : public ModelImpl {
 public:
  explicit WhisperModel(std::shared_ptr<Context> c) : c_(std::move(c)) {}
  std::string backend_name() const override { return "cpu-whisper"; }
  bool can_stream() const override { return true; }
  Status session(int threads, std::unique_ptr<SessionImpl>& out) override {
    out = std::make_unique<WhisperSession>(c_, threads > 0 ? threads : default_threads());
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
