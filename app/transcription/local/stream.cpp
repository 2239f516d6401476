/*
 * Runs recognition streams on a shared engine session, from preset to text and timed words. A
 * run's current latency picks a preset row, the row becomes engine parameters, and the opened
 * stream is fed, finalized and reset through the engine's function table. Streams hold the session
 * by shared pointer and take its lock around each engine call that works on it, so several users
 * can take turns. The speed measurement drives this same path against a clock, so it times what a
 * live stream would do. Engine text is cleaned to valid UTF-8 before it leaves here.
 */
#include "app/transcription/local/stream.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vantora::transcription_local {
namespace {

// Bytes of multi-byte UTF-8 characters are 0x80 or above and match none of these, so trimming
// cannot cut a character apart.
bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim_spaces(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space_byte(s[b])) ++b;
  while (e > b && is_space_byte(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A null pointer from the engine gives an empty string; building a string_view straight from null
// would be undefined.
std::string copy_text(const char* s) { return valid_utf8(s ? std::string_view(s) : std::string_view()); }

// The engine stream of one session.
class EngineStream final : public LocalStream {
 public:
  EngineStream(std::shared_ptr<SharedSession> session, transcribe_stream* handle)
      : session_(std::move(session)), handle_(handle) {}
  // The members are destroyed only after this body, so the session and its lock outlive both the
  // reset and the unlocking.
  ~EngineStream() override {
    std::lock_guard g(session_->lock);
    (*engine())->transcribe_stream_reset(handle_);
  }

  EngineResult<bool> feed(const float* samples, size_t count) override {
    // Checked before the count is narrowed and before the lock is taken, so a refused feed leaves
    // the engine and the last quiet time untouched.
    if (auto c = check_feed_count(count); !c) return std::unexpected(c.error());
    const auto& e = *engine();
    transcribe_stream_update u;
    e->transcribe_stream_update_init(&u);
    std::lock_guard g(session_->lock);
    transcribe_status st = e->transcribe_stream_feed(handle_, samples, static_cast<int64_t>(count), &u);
    // Cleared before the status is looked at, so a failed feed does not leave the quiet time of an
    // earlier one standing.
    quiet_ms_ = 0;
    if (st != TRANSCRIBE_OK) return std::unexpected(status_error(*e, "stream_feed", st));
    quiet_ms_ = u.quiet_ms > 0 ? static_cast<uint32_t>(u.quiet_ms) : 0;
    return u.text_changed != 0 || u.settled_changed != 0;
  }
  // Reads the value kept by the last feed without taking the lock, so ask from the thread that
  // feeds.
  uint32_t speaker_quiet_ms() const override { return quiet_ms_; }

  EngineResult<void> finalize() override {
    const auto& e = *engine();
    std::lock_guard g(session_->lock);
    transcribe_status st = e->transcribe_stream_finalize(handle_);
    if (st != TRANSCRIBE_OK) return std::unexpected(status_error(*e, "stream_finalize", st));
    return {};
  }

  StreamTexts text() override {
    const auto& e = *engine();
    transcribe_stream_text t;
    e->transcribe_stream_text_init(&t);
    std::lock_guard g(session_->lock);
    // The strings are copied while the lock is still held, since another call on the session could
    // change what they point to. A failed query gives three empty texts.
    if (e->transcribe_stream_get_text(handle_, &t) != TRANSCRIBE_OK) return {};
    // What no later audio changes only grows, so sentences are cut from it;
    // the unsettled tail follows it, and the whole running text is last.
    return {copy_text(t.settled), copy_text(t.tail), copy_text(t.text)};
  }

  std::vector<LocalWord> words() override {
    const auto& e = *engine();
    std::vector<TimedWord> tokens;
    std::lock_guard g(session_->lock);
    // Tokens are read from the session, not from the stream handle. One that cannot be read is
    // skipped, and the rest still form words.
    const transcribe_session* s = session_->session->handle;
    int32_t n = e->transcribe_n_tokens(s);
    for (int32_t i = 0; i < n; ++i) {
      transcribe_token t;
      e->transcribe_token_init(&t);
      if (e->transcribe_get_token(s, i, &t) != TRANSCRIBE_OK) continue;
      tokens.push_back({copy_text(t.text), t.start_ms, t.end_ms});
    }
    return tokens_to_words(tokens);
  }

 private:
  std::shared_ptr<SharedSession> session_;
  transcribe_stream* handle_;
  uint32_t quiet_ms_ = 0;
};

}  // namespace

LocalSttLatency latency_from_setting(std::string_view text) {
  if (text == "accurate") return LocalSttLatency::Accurate;
  if (text == "steady") return LocalSttLatency::Steady;
  if (text == "fast") return LocalSttLatency::Fast;
  return LocalSttLatency::Balanced;
}

const char* latency_log_name(LocalSttLatency latency) {
  switch (latency) {
    case LocalSttLatency::Accurate: return "Accurate";
    case LocalSttLatency::Steady: return "Steady";
    case LocalSttLatency::Fast: return "Fast";
    case LocalSttLatency::Balanced: break;
  }
  return "Balanced";
}

LatencyPreset latency_preset_row(LocalSttLatency latency) {
  static constexpr int32_t KIND[4] = {-1, 0, 0, 0};
  static constexpr int32_t STEP[4] = {0, 560, 1040, 160};
  static constexpr int32_t THIRD[4] = {0, 560, 560, 320};
  // The enum value is the column, so its order and the tables must change together. Steady, 2,
  // gives a step of 1040 and a third value of 560; a value above 3 is held to the last column,
  // Fast.
  size_t i = std::min<size_t>(static_cast<uint8_t>(latency), 3);
  return {KIND[i], STEP[i], THIRD[i]};
}

// The tokens " begin", "ning", " was" give "beginning" and "was". `open` becomes true only after a
// word has been stored, so out.back() exists whenever a piece is joined on.
std::vector<LocalWord> tokens_to_words(const std::vector<TimedWord>& tokens) {
  std::vector<LocalWord> out;
  bool open = false;  // the last word may still grow
  for (const auto& t : tokens) {
    const bool leading = !t.text.empty() && is_space_byte(t.text.front());
    std::string piece = trim_spaces(t.text);
    if (piece.empty()) {
      // A token of white space alone closes the word, so the next piece starts a new one; a wholly
      // empty token changes nothing.
      if (!t.text.empty()) open = false;
      continue;
    }
    if (open && !leading) {
      out.back().text += piece;
      out.back().end_ms = std::max(out.back().end_ms, t.end_ms);
    } else {
      // A token from 500 to 480 ms is stored as 500 to 500, which keeps the end from preceding the
      // start.
      out.push_back({piece, t.start_ms, std::max(t.start_ms, t.end_ms)});
    }
    // Looks at the untrimmed text, because the trimmed piece has lost the trailing space that ends
    // a word.
    open = !is_space_byte(t.text.back());
  }
  return out;
}

transcribe_stream_params stream_params_for(LocalSttLatency latency) {
  const auto& e = *engine();
  transcribe_stream_params p;
  e->transcribe_stream_params_init(&p);
  LatencyPreset row = latency_preset_row(latency);
  // Accurate alone has kind -1 and keeps the engine's defaults. For the others the row's values
  // are written after the init call, so they are the ones that stand.
  if (row.kind != -1) {
    e->transcribe_parakeet_buffered_stream_ext_init(&p, static_cast<int32_t>(latency), row.third_ms);
    p.chunk_ms = row.step_ms;
    p.right_context_ms = row.third_ms;
  }
  return p;
}

EngineResult<std::unique_ptr<LocalStream>> open_local_stream(LocalRunOptions& options) {
  const auto& e = *engine();
  transcribe_run_params run;
  e->transcribe_run_params_init(&run);
  // The latency is read once here, so a later step up reaches only streams opened after it.
  transcribe_stream_params p = stream_params_for(static_cast<LocalSttLatency>(options.latency.load()));
  transcribe_stream* handle = nullptr;
  transcribe_status st;
  {
    std::lock_guard g(options.session->lock);
    st = e->transcribe_stream_begin(options.session->session->handle, &run, &p, &handle);
  }
  if (st != TRANSCRIBE_OK) return std::unexpected(status_error(*e, "stream_begin", st));
  return std::make_unique<EngineStream>(options.session, handle);
}

bool take_larger_step(LocalRunOptions& options) {
  uint8_t now = options.latency.load();
  while (now == static_cast<uint8_t>(LocalSttLatency::Balanced) || now == static_cast<uint8_t>(LocalSttLatency::Fast)) {
    // A failed exchange reloads `now`, and the loop tests it again, so a latency changed meanwhile
    // to Accurate or Steady is not overwritten.
    if (options.latency.compare_exchange_weak(now, static_cast<uint8_t>(LocalSttLatency::Steady))) return true;
  }
  return false;
}

EngineResult<void> check_feed_count(uint64_t count) {
  if (count > MAX_FEED_SAMPLES) {
    return std::unexpected("stream_feed: " + std::to_string(count) + " samples are more than one feed can take");
  }
  return {};
}

SpeedClock real_speed_clock() {
  return {[] {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  }};
}

EngineResult<double> measure_stream_speed(const std::shared_ptr<SharedSession>& session, LocalSttLatency latency,
                                          const std::vector<float>& samples, const std::function<bool()>& service_began,
                                          const SpeedClock& clock, const std::function<void(size_t)>& on_feed) {
  LocalRunOptions options;
  options.session = session;
  options.latency = static_cast<uint8_t>(latency == LocalSttLatency::Steady ? LocalSttLatency::Steady
                                                                              : LocalSttLatency::Balanced);
  auto stream = open_local_stream(options);
  if (!stream) return std::unexpected(stream.error());
  // Opening the stream is not timed, but finalizing is, as it may still decode held-back audio. A
  // complete pass reads the clock exactly twice, which scripted clocks rely on.
  const double start = clock.seconds();
  constexpr size_t CHUNK = 1600;
  for (size_t at = 0; at < samples.size(); at += CHUNK) {
    // Asked before each chunk, the first included; 80,000 samples make 50 questions. Leaving early
    // destroys the stream, which resets it.
    if (service_began && service_began()) return std::unexpected(std::string("a service began"));
    size_t n = std::min(CHUNK, samples.size() - at);
    if (on_feed) on_feed(n);
    auto fed = (*stream)->feed(samples.data() + at, n);
    if (!fed) return std::unexpected(fed.error());
  }
  if (auto f = (*stream)->finalize(); !f) return std::unexpected(f.error());
  // The floor of a millisecond keeps the division finite when the clock has not moved. 480,000
  // samples are 30 s of audio, so a pass of 2 s gives 15.
  const double seconds = std::max(clock.seconds() - start, 0.001);
  return (static_cast<double>(samples.size()) / 16000.0) / seconds;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    // Moves `i` past one character or one ill-formed sequence and makes `c` negative for the
    // latter, so the loop always advances and good bytes are copied unchanged.
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace vantora::transcription_local
