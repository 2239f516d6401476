/*
 * Turns captured audio into published text: blocks are resampled to 16 kHz, fed to a speech
 * stream, and its changing text is cut into sentences that go out as finals or interims. The outer
 * loop opens one stream after another, and the inner loop feeds it until quiet, a pause, a
 * hand-over, falling behind or the end of input closes it. The segmenter state and the lag
 * accounting outlive a stream, while the word timeline starts anew with each. Remedies for running
 * behind are mostly applied between streams, in the order larger step, cloud, dropping the queue.
 */
#include "app/transcription/local/listen.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/transcription/engine.h"
#include "app/transcription/records.h"

namespace vantora::transcription_local {

// Stays at -1 until a first feed stores a lag, because a measured lag is clamped to zero or more.
std::atomic<int64_t> LOCAL_LAG_MS{-1};
// Set once the loop has been five seconds behind, or has not caught up in two minutes; the loop
// never clears it.
std::atomic<bool> LOCAL_STRUGGLED{false};
// The loop only clears this: on catching up, on giving up the catch-up, or after dropping the
// queue.
std::atomic<bool> LOCAL_CATCHING_UP{false};

namespace {

// In samples at 16 kHz, so 100 ms; less than that waits in the buffer for the next batch.
constexpr size_t FEED_MIN = 1600;
constexpr int64_t GAP_WAIT_MS = 500;
constexpr int64_t LEVEL_EVERY_MS = 50;
constexpr int64_t INTERIM_EVERY_MS = 200;
constexpr int64_t SPEED_EVERY_MS = 15000;
constexpr int64_t GUARD_RELEASE_MS = 4000;
constexpr int64_t CAUGHT_UP_MS = 1000;
constexpr int64_t BEHIND_MS = 5000;
constexpr int64_t EARLY_END_MS = 15000;
constexpr int64_t LONG_BEHIND_MS = 30000;
// Compared with a strict "greater than", so two full minutes (120000 ms) is the first value that
// counts.
constexpr int64_t GIVE_UP_MS = 119999;
constexpr int64_t HANDOVER_EVERY_MS = 300000;
// Used as this plus one with "at least", so an utterance is over at 1500 ms of quiet.
constexpr uint32_t UTTERANCE_OVER_MS = 1499;
// Audio without a new word that counts as a pause between words, and how
// long behind a stream may go on without one before it is ended anyway.
constexpr uint32_t STEP_PAUSE_MS = 300;
constexpr int64_t NO_PAUSE_LIMIT_MS = 60000;
// Also compared strictly: a stream without words is dropped from 60000 ms of audio on.
constexpr uint32_t SILENT_STREAM_MS = 59999;
constexpr uint32_t STREAM_REFRESH_MS = 300000;

const char* BEHIND_TEXT = "Transcription is running behind on this computer";
const char* LISTENING_TEXT = "Listening: on this computer";

// Kept twice: one set is reset at each speed report, the other runs for the whole session.
struct Stats {
  int64_t audio_ms = 0;
  int64_t engine_us = 0;
  int64_t max_lag_ms = 0;
};

bool blank(std::string_view s) { return trim_unicode(s).empty(); }

// Stops at the top of the range instead of wrapping to a small number, which would make a long
// stream look new. Only the top is clamped, so b must not be negative.
uint32_t add_saturating(uint32_t a, int64_t b) {
  return static_cast<uint32_t>(std::min<int64_t>(int64_t{a} + b, UINT32_MAX));
}

// Ends a stream: finalize (timed as engine work), then publish what is left.
EngineResult<void> finish_local_stream(LocalStream& stream, SegmenterState& seg, Stats& interval, Stats& whole,
                                       AudioTimeline& timeline, const LocalLoopContext& ctx, const LoopClock& clock) {
  const int64_t t0 = clock.monotonic_ms();
  auto done = stream.finalize();
  const int64_t us = (clock.monotonic_ms() - t0) * 1000;
  interval.engine_us += us;
  whole.engine_us += us;
  // A failed finalize still counts as engine time, but publishes nothing and leaves the segmenter
  // as it was.
  if (!done) return done;
  StreamTexts t = stream.text();
  // The segmenter gives only what has not gone out yet, so sentences already published are not
  // repeated.
  if (auto rest = flush_segmenter(seg, t.main, t.third)) {
    auto words = words_for_piece(timeline, stream.words(), *rest);
    publish_local_item(ctx.publish, *rest, true, std::move(words));
  }
  return {};
}

}  // namespace

std::optional<transcription::SttCredential> take_fallback_credential(HandoverSlot& slot) {
  auto g = slot.credential.lock();
  if (!g) return std::nullopt;
  // Moving from the optional leaves it engaged, so it is emptied right after; otherwise
  // handover_pending would go on seeing a credential that is gone.
  auto out = std::move(**g);
  **g = std::nullopt;
  return out;
}

// Only looks: the credential stays in the slot for take_fallback_credential.
bool handover_pending(const LocalLoopContext& ctx) {
  if (!ctx.slot) return false;
  auto g = ctx.slot->credential.lock();
  return g && (*g)->has_value();
}

// Lag and intervals run on the steady clock, so a change to the system time cannot look like
// falling behind. The system clock serves only to date the words.
LoopClock real_loop_clock() {
  using namespace std::chrono;
  return {[] { return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count(); },
          [] { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); },
          [](int64_t ms) { std::this_thread::sleep_for(milliseconds(ms)); }};
}

std::string speed_text(int64_t engine_us, int64_t audio_ms, int64_t max_lag_ms) {
  // Engine seconds per second of audio: 3000000 us for 15000 ms gives 0.2, shown as 200 ms of work
  // and 5.0x real time. The two lower bounds, here and below, avoid dividing by zero.
  const double r = (static_cast<double>(engine_us) / 1e6) * 1000.0 / static_cast<double>(std::max<int64_t>(audio_ms, 1));
  return fmt::format("{:.0f} ms of work per second of audio ({:.1f}x real time), at most {:.1f} s behind the microphone",
                     r * 1000.0, 1.0 / std::max(r, 0.000001), static_cast<double>(max_lag_ms) / 1000.0);
}

// Loudness for the level meter, from 0 to 1. The square root lifts quiet speech: a peak of 8192 is
// a quarter of full scale, its root 0.5, the level 0.85. From about 35 % of full scale on the
// meter is full.
float block_level(const transcription::AudioChunk& block) {
  int32_t peak = 0;
  for (int16_t s : block) peak = std::max(peak, std::abs(static_cast<int32_t>(s)));
  if (block.empty()) return 0.0f;
  return std::min(std::sqrt(static_cast<float>(peak) / 32767.0f) * 1.7f, 1.0f);
}

// Runs until stopped, replaced, handed over or out of audio, and then returns nothing. A returned
// text means that the engine could not start or that it failed while the run was still wanted.
std::optional<std::string> local_listen_loop(LoopInputs in, LocalLoopContext& ctx) {
  const LoopClock& clock = in.clock;
  const LogSink& log = in.log;
  // The rate is a divisor in consumed_ms, so zero must not get through.
  const uint32_t rate = in.capture_rate == 0 ? 1 : in.capture_rate;
  const size_t batch_limit = 2 * static_cast<size_t>(rate);
  state::AppState* app = ctx.publish.app;
  transcription::Ports ports = transcription::ports(*app);
  auto& generation = transcription::session_generation(*app);
  // Status texts are checked against the generation alone, so that a loop overtaken by a newer
  // session does not write over its status.
  auto generation_current = [&] { return generation.load() == ctx.publish.generation; };
  auto current = [&] { return ctx.publish.running->load() && generation_current() && !ctx.app_quitting(); };
  auto status = [&](const char* text) {
    transcription::emit_stt_status(ports, transcription::SttStatus{"offline", "local", text, std::nullopt});
  };

  // Samples at 16 kHz waiting to be fed; the reserve holds two seconds, what a full batch
  // resamples to.
  std::vector<float> buffer;
  buffer.reserve(32000);
  // Where the next output sample lies, counted in capture samples from the start of the current
  // block. Together with the last sample of the block before, it lets the resampler run across
  // block borders without a jump.
  double position = 0.0;
  std::optional<float> previous;
  // Capture samples taken from the queue, whether fed, paused or dropped. Lag is computed from it,
  // so audio skipped on purpose must count too.
  int64_t consumed = 0;
  const int64_t start = clock.monotonic_ms();
  // The moment the first sample would have been captured. Lag is the time since then less the
  // audio consumed: with a backlog of 6000 ms, one second of work that consumes two seconds leaves
  // 5000 ms.
  int64_t origin = start - in.backlog_ms - in.startup_backlog_ms;
  std::optional<int64_t> behind_since = in.backlog_ms > 4999 ? std::optional<int64_t>(start) : std::nullopt;
  // When a hand-over start began catching up; NONE when it is not.
  constexpr int64_t NONE = INT64_MIN;
  // A separate marker stands for "not catching up", since zero can be a valid reading of the clock
  // passed in.
  int64_t catchup_since = in.backlog_ms != 0 ? start : NONE;
  std::optional<int64_t> last_request;
  // A run with a backlog starts as if the notice had been given: it does not warn about a lag it
  // began with, and it does report when that is gone.
  bool behind_notice = in.backlog_ms != 0;
  bool catchup_notice = false, step_taken = false, drop_mode = false;
  int64_t lag = 0, lag_at_stream_end = 0;
  // The interim clock starts one interval back, so the first interim need not wait.
  int64_t level_clock = start, interim_clock = start - INTERIM_EVERY_MS, speed_clock = start;
  std::optional<std::string> pending_interim;
  SegmenterState seg;
  Stats interval, whole;
  bool escalate = false, last_batch_paused = false;
  std::optional<std::string> result;

  auto consumed_ms = [&] { return consumed * 1000 / rate; };
  // Queued blocks are older than those in the channel and must go first to keep the audio in
  // order.
  auto take_block = [&]() -> std::optional<transcription::AudioChunk> {
    if (!in.queued.empty()) {
      auto b = std::move(in.queued.front());
      in.queued.pop_front();
      return b;
    }
    return in.audio ? in.audio->try_recv() : std::nullopt;
  };
  // Without a channel, the run ends when the queue is empty.
  auto channel_closed = [&] { return in.queued.empty() && (!in.audio || in.audio->channel().is_closed()); };
  // Both places that ask for the cloud share last_request, so together they ask at most once in
  // five minutes.
  auto allowed_request = [&](int64_t now) { return !last_request || now - *last_request >= HANDOVER_EVERY_MS; };

  // Runs between streams, before the next is opened, because the step is handed the same options
  // the opening reads.
  auto escalate_between = [&] {
    const int64_t now = clock.monotonic_ms();
    const int64_t b = behind_since ? now - *behind_since : 0;
    // The lag as the last stream ended; nothing has been fed since to measure a newer one.
    const int64_t L = lag_at_stream_end;
    if (L < BEHIND_MS) return;
    if (!step_taken) {
      // Marked as taken even if there is no step or it is refused, so it is tried once and the
      // next call moves on.
      step_taken = true;
      if (in.step && in.step(*in.options)) {
        log("warn", fmt::format("{:.1f} s behind: moving to the larger step", static_cast<double>(L) / 1000.0));
      }
    } else if (b < LONG_BEHIND_MS) {
      return;
    } else if (ctx.slot && allowed_request(now)) {
      last_request = now;
      if (ctx.request_cloud_handover) ctx.request_cloud_handover();
    } else if (L >= LONG_BEHIND_MS && b > GIVE_UP_MS) {
      log("warn", fmt::format("{:.1f} s behind and not catching up: what is queued is left out",
                              static_cast<double>(L) / 1000.0));
      drop_mode = true;
    }
  };

  while (!result) {
    // A credential waiting in the slot ends the run before another stream is opened.
    if (!current() || handover_pending(ctx)) break;
    if (escalate) escalate_between();
    escalate = false;
    auto opened = in.open(*in.options);
    if (!opened) {
      log("error", "Could not listen here: " + opened.error());
      result = "Transcribing on this computer could not start";
      break;
    }
    std::unique_ptr<LocalStream> stream = std::move(*opened);
    AudioTimeline timeline;
    int64_t fed_samples = 0;
    uint32_t stream_audio_ms = 0, quiet_ms = 0, quiet_feeds = 0;
    // A pause ends one stream and opens the next, which inherits that the pause was dealt with.
    // Otherwise each paused batch would finish and reopen a stream again.
    bool pause_handled = last_batch_paused;
    bool reopen = false, end_loop = false;

    // A Stop in mid-sentence (the program's end stops the run first): the
    // words heard so far become the run's last final instead of being lost.
    // Not once the program is quitting: the engine is being let go of.
    auto keep_words_of_stopped_run = [&] {
      if (!ctx.app_quitting()) (void)finish_local_stream(*stream, seg, interval, whole, timeline, ctx, clock);
    };
    while (!reopen && !end_loop) {
      if (!current()) {
        keep_words_of_stopped_run();
        end_loop = true;
        break;
      }
      const int64_t wait_start = clock.monotonic_ms();
      std::optional<transcription::AudioChunk> first;
      // Polls every 5 ms, so a stop is noticed even when no audio arrives.
      while (!(first = take_block())) {
        if (channel_closed() || !current()) break;
        clock.sleep_ms(5);
      }
      if (!first) {
        if (current() || channel_closed()) {
          (void)finish_local_stream(*stream, seg, interval, whole, timeline, ctx, clock);
        } else {
          keep_words_of_stopped_run();
        }
        end_loop = true;
        break;
      }
      // Half a second without audio means that the source had nothing to give, not that the engine
      // was slow. Moving the origin restarts the lag at zero, so the gap is not counted as being
      // behind.
      if (clock.monotonic_ms() - wait_start >= GAP_WAIT_MS) origin = clock.monotonic_ms() - consumed_ms();
      std::vector<transcription::AudioChunk> batch;
      size_t batch_samples = first->size();
      batch.push_back(std::move(*first));
      // Takes what is waiting, up to about two seconds; the last block may go over. A loop that
      // keeps up gets small batches, one that is behind gets large ones.
      while (batch_samples < batch_limit) {
        auto more = take_block();
        if (!more) break;
        batch_samples += more->size();
        batch.push_back(std::move(*more));
      }

      if (drop_mode) {
        consumed += static_cast<int64_t>(batch_samples);
        // A batch below the limit means the queue has run dry, so dropping ends here and the lag
        // starts again from now.
        if (batch_samples < batch_limit) {
          origin = clock.monotonic_ms() - consumed_ms();
          LOCAL_CATCHING_UP.store(false);
          behind_since.reset();
          catchup_since = NONE;
          drop_mode = false;
        }
        continue;
      }

      const bool paused = in.paused && in.paused->load();
      const double step = static_cast<double>(rate) / 16000.0;
      for (const auto& block : batch) {
        // Counted before the pause check, so audio passed over in a pause does not build up lag.
        consumed += static_cast<int64_t>(block.size());
        const int64_t now = clock.monotonic_ms();
        if (now - level_clock >= LEVEL_EVERY_MS) {
          transcription::emit_audio_level(ports, block_level(block));
          level_clock = now;
        }
        if (paused || block.empty()) continue;
        // The very first sample is its own predecessor, so the audio does not start with a ramp
        // from zero.
        if (!previous) previous = static_cast<float>(block[0]) / 32768.0f;
        const auto len = static_cast<int64_t>(block.size());
        // Linear interpolation between sample i-1 and sample i. At 44100 Hz the step is 2.75625,
        // so the second output lies 0.75625 of the way from sample 1 to sample 2.
        while (true) {
          const auto i = static_cast<int64_t>(std::floor(position));
          if (i >= len) break;
          const float before = i == 0 ? *previous : static_cast<float>(block[static_cast<size_t>(i - 1)]) / 32768.0f;
          const float here = static_cast<float>(block[static_cast<size_t>(i)]) / 32768.0f;
          buffer.push_back(before + (here - before) * static_cast<float>(position - static_cast<double>(i)));
          position += step;
        }
        // Carries the overshoot into the next block: 480 samples at 44100 Hz give 175 outputs and
        // end at 482.34375, so the next block starts at 2.34375.
        position -= static_cast<double>(len);
        previous = static_cast<float>(block.back()) / 32768.0f;
      }
      last_batch_paused = paused;
      if (paused) {
        // Less than 100 ms from before the pause can be left here; it must not be joined to speech
        // after it.
        buffer.clear();
        if (!pause_handled) {
          (void)finish_local_stream(*stream, seg, interval, whole, timeline, ctx, clock);
          pending_interim.reset();
          reopen = true;
        }
        continue;
      }
      pause_handled = false;
      if (buffer.size() < FEED_MIN) continue;

      // Feeding.
      const auto chunk_ms = static_cast<int64_t>(buffer.size()) * 1000 / 16000;
      const int64_t unix_now = std::max<int64_t>(clock.unix_ms(), 0);
      const int64_t now = clock.monotonic_ms();
      const int64_t elapsed = now - origin;
      // Taken before the feed, so the time this feed takes shows only in the next reading.
      lag = std::max<int64_t>(elapsed - consumed_ms(), 0);
      LOCAL_LAG_MS.store(lag);
      if (lag >= BEHIND_MS) {
        if (!behind_since) behind_since = now;
      } else {
        // One reading below five seconds starts the count anew: the limits on time behind mean an
        // unbroken stretch.
        behind_since.reset();
      }
      const int64_t f0 = clock.monotonic_ms();
      auto fed = stream->feed(buffer.data(), buffer.size());
      const int64_t feed_us = (clock.monotonic_ms() - f0) * 1000;
      ctx.fed_ms += chunk_ms;
      // The guard is let go once four seconds have been fed; the sum is kept in ctx, so it carries
      // over from stream to stream.
      if (ctx.fed_ms >= GUARD_RELEASE_MS) ctx.crash_guard.reset();
      fed_samples += static_cast<int64_t>(buffer.size());
      // Pairs the end of this feed with the wall time it was captured: with the origin 10 s ago
      // and 8 s consumed, that is 2 s before now. Words said long before they are decoded still
      // get the time they were spoken.
      timeline.entries.push_back({fed_samples, unix_now - elapsed + consumed_ms()});
      for (Stats* s : {&interval, &whole}) {
        s->audio_ms += chunk_ms;
        s->engine_us += feed_us;
        s->max_lag_ms = std::max(s->max_lag_ms, lag);
      }
      buffer.clear();
      if (!fed) {
        // A feed that fails after a stop is part of stopping and is not reported.
        if (current()) {
          log("error", "Stopped here: " + fed.error());
          result = "Transcribing on this computer stopped";
        }
        end_loop = true;
        break;
      }
      const int64_t after = clock.monotonic_ms();
      if (catchup_since != NONE) {
        const int64_t t = after - catchup_since;
        if (t >= LONG_BEHIND_MS && !catchup_notice) {
          catchup_notice = true;
          if (generation_current()) status(BEHIND_TEXT);
        }
        if (t > GIVE_UP_MS) {
          LOCAL_CATCHING_UP.store(false);
          LOCAL_STRUGGLED.store(true);
          log("warn", "Not caught up after two minutes; verses go up again, late");
          catchup_since = NONE;
        }
      }
      // Warns from 5000 ms and takes it back only below 1000 ms, so a lag wavering between the two
      // does not make the status flicker.
      if (lag > BEHIND_MS - 1 && !behind_notice) {
        LOCAL_STRUGGLED.store(true);
        log("warn", fmt::format("On-device STT is {:.1f} s behind the microphone: this machine is not keeping up",
                                static_cast<double>(lag) / 1000.0));
        if (generation_current()) status(BEHIND_TEXT);
        behind_notice = true;
      } else if (lag < CAUGHT_UP_MS && behind_notice) {
        log("info", "On-device STT has caught up with the microphone");
        catchup_since = NONE;
        if (generation_current()) {
          LOCAL_CATCHING_UP.store(false);
          status(LISTENING_TEXT);
        }
        behind_notice = false;
      }

      // Text.
      StreamTexts texts = stream->text();
      if (*fed) {
        std::optional<std::vector<LocalWord>> words;
        for (auto& piece : split_sentences(seg, texts.main, texts.second)) {
          if (!piece.is_final) {
            // Only the newest interim is kept; it replaces one that has not gone out.
            pending_interim = std::move(piece.text);
            continue;
          }
          // Fetched at the first final of this feed and shared by the others, the closed utterance
          // included.
          if (!words) words = stream->words();
          auto timed = words_for_piece(timeline, *words, piece.text);
          publish_local_item(ctx.publish, std::move(piece.text), true, std::move(timed));
        }
        // An engine that cuts utterances itself settles each one as it
        // ends: it goes up now, not after the quiet that ends the stream.
        if (auto closed = take_closed_utterance(seg, texts.main, texts.second)) {
          // An interim of the utterance just closed must not follow its final.
          pending_interim.reset();
          if (!words) words = stream->words();
          auto timed = words_for_piece(timeline, *words, *closed);
          publish_local_item(ctx.publish, std::move(*closed), true, std::move(timed));
        }
      }
      // The speaker stopped: the words before the pause go out first, then
      // the engine's word that nothing followed them (its final comes after
      // one more decode).
      if (const uint32_t quiet = stream->speaker_quiet_ms(); quiet > 0) {
        if (pending_interim) {
          publish_local_item(ctx.publish, std::move(*pending_interim), false);
          interim_clock = after;
          pending_interim.reset();
        }
        publish_local_pause(ctx.publish, quiet);
      }
      if (pending_interim && after - interim_clock >= INTERIM_EVERY_MS) {
        publish_local_item(ctx.publish, std::move(*pending_interim), false);
        interim_clock = after;
        pending_interim.reset();
      }
      if (after - speed_clock >= SPEED_EVERY_MS) {
        speed_clock = after;
        if (interval.audio_ms != 0) {
          log("info", "On-device STT speed: " + speed_text(interval.engine_us, interval.audio_ms, interval.max_lag_ms));
        }
        interval = {};
      }

      // Ending a stream.
      stream_audio_ms = add_saturating(stream_audio_ms, chunk_ms);
      // Quiet is measured in audio fed without a change in the text, not in time on the clock.
      quiet_ms = *fed ? 0 : add_saturating(quiet_ms, chunk_ms);
      quiet_feeds = *fed ? 0 : quiet_feeds + 1;
      // An engine running behind is fed 2 s at a time and looks at its
      // words only once or twice in that: one feed with the same words can
      // be the middle of a sentence ("chapter four" ... "verse eight"), so
      // quiet counts only once a second feed heard nothing new either.
      const auto quiet_for = [&](uint32_t ms) { return quiet_ms >= ms && quiet_feeds >= 2; };
      bool finalize = false;
      if (behind_since && after - *behind_since >= EARLY_END_MS) {
        const int64_t b = after - *behind_since;
        // The larger step starts with the next stream, but a stream ended
        // while the words go on splits what was said ("verse twenty" and
        // then "eight" heard alone, as "and he eight"): it waits for a
        // pause, unless none came for long.
        const bool may_cut = quiet_for(STEP_PAUSE_MS) || b >= NO_PAUSE_LIMIT_MS;
        // The first case ends a stream once, to bring in the larger step. The second, after two
        // minutes behind and with 30 s of lag, does not wait for a pause, because escalate_between
        // may then drop the queue.
        finalize = (lag >= BEHIND_MS && !step_taken && may_cut) || (lag >= LONG_BEHIND_MS && b > GIVE_UP_MS);
        // The cloud is asked while the words go on: only a hand-over it
        // answers ends the stream.
        if (ctx.slot && lag >= BEHIND_MS && b >= LONG_BEHIND_MS && allowed_request(after)) {
          last_request = after;
          if (ctx.request_cloud_handover) ctx.request_cloud_handover();
        }
      }
      // Finalizing first publishes the words heard so far; the outer loop then sees the credential
      // and ends.
      if (handover_pending(ctx)) finalize = true;
      if (!finalize) {
        // With no words there is nothing to finalize, so a long silent stream is simply replaced.
        if (blank(texts.main) && blank(texts.second)) {
          // Not while the stream says it is still hearing something: an
          // engine that cuts its own utterances may have one open that has
          // no words yet, and dropping the stream would lose its start.
          if (stream_audio_ms > SILENT_STREAM_MS && !*fed) reopen = true;
          continue;
        }
        // True when all settled text has been published and no open text is left, so a refresh
        // cuts nothing. The size is compared first because substr throws when it starts past the
        // end.
        const bool rest_blank =
            seg.consumed <= texts.main.size() && blank(std::string_view(texts.main).substr(seg.consumed)) && blank(texts.second);
        // The refresh waits for a feed that heard nothing, as the drop above.
        finalize = quiet_for(UTTERANCE_OVER_MS + 1) || (stream_audio_ms >= STREAM_REFRESH_MS && rest_blank && !*fed);
      }
      if (!finalize) continue;
      pending_interim.reset();
      auto finished = finish_local_stream(*stream, seg, interval, whole, timeline, ctx, clock);
      if (!finished) {
        if (current()) {
          log("error", "Stopped here: " + finished.error());
          result = "Transcribing on this computer stopped";
        }
        end_loop = true;
        break;
      }
      lag_at_stream_end = lag;
      // Only a stream finalized here leads to a remedy; one reopened after a pause or a silence
      // does not.
      escalate = true;
      reopen = true;
    }
    // The old stream must be gone before the next is opened: the engine refuses a second stream on
    // the same model.
    stream.reset();
    if (end_loop) break;
  }
  if (whole.audio_ms > 0) {
    log("info", "On-device STT, the whole session: " + speed_text(whole.engine_us, whole.audio_ms, whole.max_lag_ms));
  }
  return result;
}

}  // namespace vantora::transcription_local
