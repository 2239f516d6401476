/*
 * Checks the path of a transcript item from the provider's words to the window event and the
 * history queue, and what happens to audio captured while the cloud connection is down. The
 * publication tests use a fixture whose ports record events and queued items, so one call can be
 * checked on both ways out. The outage tests fill a pipe with numbered chunks and read the numbers
 * back to see which were kept, and in what order.
 */
#include "app/transcription/publish.h"

#include <gtest/gtest.h>

#include "app/transcription/outage.h"
#include "app/transcription/test_fixture.h"

namespace vantora::transcription {
namespace {

using testing::LogLines;

// No value comes back when nothing changed. A letter next to the word blocks the match, also a
// non-ASCII one as in "éiiah", while a digit, an apostrophe or a quotation mark does not: "iiah2"
// becomes "Isaiah2".
TEST(Mishearings, WholeWordsOnly) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"and iiah said", "and Isaiah said"}, {"iiah's scroll", "Isaiah's scroll"}, {"IIAH", "Isaiah"},
      {"iiah2", "Isaiah2"},                 {"messiiahs", std::nullopt},          {"plain words", std::nullopt},
      {"éiiah", std::nullopt},              {"«iiah»", "«Isaiah»"},              {"", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(correct_misheard_words(text), want) << text;
  auto item = correct_transcript_item(ProviderItem::final_item("and iiah", {{"and", 0, 1}, {"iiah", 1, 2}}));
  EXPECT_EQ(item.text, "and Isaiah");
  EXPECT_EQ(item.words[1].text, "Isaiah");
}

TEST(LatencySummary, MedianPercentileAndMinutes) {
  CloudLatencyStats s;
  s.provider = CloudProvider::AssemblyAI;
  s.audio_ms = 90'000;
  s.finals = 2;
  s.words = 7;
  // Sorted, these are 100, 200 and 300: the median is 200 ms, shown as 0.20 s, and the 90% value
  // is the largest.
  s.lag_samples = {100, 300, 200};
  EXPECT_EQ(log_latency_summary(s, "so far"),
            "Transcription, AssemblyAI so far: 1.5 min of audio, 7 words in 2 finals; new words appear 0.20 s after "
            "they are spoken (median; 90% within 0.30 s, 3 words timed)");
  // With an even count the lower middle sample is the median: 100, not the mean of 250.
  s.lag_samples = {400, 100};
  EXPECT_NE(log_latency_summary(s, "x").find("appear 0.10 s"), std::string::npos);
  s.lag_samples = {};
  EXPECT_TRUE(log_latency_summary(s, "x").ends_with("; no word timings yet"));
  LogLines stt("stt");
  cloud_session_drop(CloudLatencyStats{});
  EXPECT_TRUE(stt.lines().empty());
  cloud_session_drop(s);
  ASSERT_EQ(stt.lines().size(), 1u);
  EXPECT_NE(stt.lines()[0].find("AssemblyAI this session: 1.5 min"), std::string::npos);
}

// Fills in only the clock, emit and publish ports. Published items pile up in `queued_`, so a test
// with several cases has to clear it itself.
class Publication : public testing::TranscriptionBench {
 protected:
  void SetUp() override {
    TranscriptionBench::SetUp();
    TranscriptionPorts p;
    p.clock = clock_;
    p.emit = [log = log_](const std::string& n, const std::string& payload) { log->add(n, payload); };
    p.publish = [this](PublishedItem i) { queued_.push_back(std::move(i)); };
    set_transcription_ports(state_, std::move(p));
  }
  std::vector<PublishedItem> queued_;
};

TEST_F(Publication, CloudFinalIsCorrectedRetimedAnnouncedAndQueued) {
  LogLines stt("stt");
  auto& gen = *ports(state_).session_generation;
  gen.store(4);
  speech_flags(state_).run_epoch.store(9);
  const uint64_t t = static_cast<uint64_t>(clock_->unix_ms());
  auto text = publish_transcript_item(state_, ProviderItem::final_item("and iiah said", {{"iiah", 500, 900}, {"said", 1900, 2500}}),
                                      4, ItemTiming::from_cloud(2000, t));
  EXPECT_EQ(text, "and Isaiah said");
  EXPECT_EQ(stt.lines(), std::vector<std::string>{"info the speech service wrote [\"iiah\"]: put right before the transcript"});
  ASSERT_EQ(queued_.size(), 1u);
  const auto& q = queued_[0];
  // The wall clock reads t at 2000 ms of audio, so a word at 500 ms was spoken at t - 1500. The
  // last word would end at t + 500 and is cut to t.
  EXPECT_EQ(q.words, (std::vector<TimedWord>{{"Isaiah", t - 1500, t - 1100}, {"said", t - 100, t}}));
  EXPECT_EQ(q.source, "cloud");
  EXPECT_EQ(q.run_epoch, 9u);
  EXPECT_EQ(q.generation, 4u);
  EXPECT_TRUE(q.is_final);
  EXPECT_EQ(log_->named("transcript_update"),
            (std::vector<testing::Event>{{"transcript_update",
                                          R"({"text":"and Isaiah said","timestamp":)" + std::to_string(t) + R"(,"isFinal":true})"}}));
}

TEST_F(Publication, StaleItemsAreQueuedWithoutAnEventAndLateFollowsCatchingUp) {
  // The item's generation 4 is behind the counter, so nothing is returned and no event goes out,
  // but it is still queued under its own generation.
  ports(state_).session_generation->store(5);
  speech_flags(state_).catching_up.store(true);
  EXPECT_EQ(publish_transcript_item(state_, ProviderItem::interim("old"), 4, ItemTiming::on_device()), std::nullopt);
  EXPECT_TRUE(log_->named("transcript_update").empty());
  ASSERT_EQ(queued_.size(), 1u);
  EXPECT_TRUE(queued_[0].late);
  EXPECT_EQ(queued_[0].source, "this-computer");
  EXPECT_EQ(queued_[0].generation, 4u);
}

// The provider's answer to the closing message comes after Stop moved the
// counter on: the operator still sees those last words, until a new Start.
TEST_F(Publication, TheLastFinalOfAStoppedRunIsShownUntilTheNextStart) {
  // `current` is the session counter when an item of generation 4 arrives: a Stop makes it 5 and
  // the next Start 6. A final is shown at 4 and 5, an interim at 5 is not.
  struct Case {
    const char* name;
    uint64_t current;
    bool is_final;
    bool shown;
  };
  const Case cases[] = {
      {"final after Stop", 5, true, true},
      {"interim after Stop", 5, false, false},
      {"final after the next Start", 6, true, false},
      {"final of the running session", 4, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_->clear();
    queued_.clear();
    ports(state_).session_generation->store(c.current);
    auto item = c.is_final ? ProviderItem::final_item("and the last words.", {}) : ProviderItem::interim("and the");
    publish_transcript_item(state_, item, 4, ItemTiming::on_device());
    EXPECT_EQ(log_->named("transcript_update").size(), c.shown ? 1u : 0u);
    EXPECT_EQ(queued_.size(), 1u) << "kept for the history either way";
  }
}

// ---- outage audio ----

AudioChunk second(uint32_t rate, int16_t tag) { return AudioChunk(rate, tag); }

// Each chunk is one second of samples that all carry its number. Four seconds are in the backlog
// and the fifth is still in the pipe; the replay takes both, oldest first.
TEST(OutageAudio, FourSecondOutageIsReplayedInFull) {
  LogLines stt("stt");
  auto pipe = make_audio_pipe();
  AudioQueue backlog;
  std::optional<int64_t> last;
  for (int16_t i = 0; i < 4; ++i) pipe.sender->send(second(8000, i));
  EXPECT_TRUE(drain_audio_backlog(*pipe.receiver, backlog, nullptr, 8000, 2.0f, 2000));
  pipe.sender->send(second(8000, 4));
  auto replay = prepare_replay(backlog, last, *pipe.receiver, nullptr, 8000, int64_t{0}, 4000);
  ASSERT_EQ(replay.size(), 5u);
  for (int16_t i = 0; i < 5; ++i) EXPECT_EQ(replay[i][0], i);
  EXPECT_TRUE(backlog.empty());
  EXPECT_TRUE(stt.lines().empty());
}

TEST(OutageAudio, LongOutageKeepsTheNewestAndSaysHowMuchWasLeftOut) {
  for (bool with_recent : {false, true}) {
    LogLines stt("stt");
    auto pipe = make_audio_pipe();
    AudioQueue backlog;
    std::optional<int64_t> last;
    std::optional<RecentAudio> recent;
    if (with_recent) recent.emplace(100);
    RecentAudio* r = recent ? &*recent : nullptr;
    for (int16_t s = 0; s < 20; ++s) {
      pipe.sender->send(second(100, s));
      drain_audio_backlog(*pipe.receiver, backlog, r, 100, static_cast<float>(s + 1), s * 1000);
    }
    // The backlog was drained after each second and holds the six newest, 14 to 19.
    EXPECT_EQ(backlog.size(), 6u);
    EXPECT_EQ(backlog.front()[0], 14);
    auto replay = prepare_replay(backlog, last, *pipe.receiver, r, 100, int64_t{0}, 20'000);
    // Only 18 and 19 are replayed. Without a recent-audio buffer 14 to 17 are dropped, the 4.0 s
    // of the log line; with one they are kept there and nothing is reported.
    ASSERT_EQ(replay.size(), 2u);
    EXPECT_EQ(replay.front()[0], 18);
    if (with_recent) {
      EXPECT_TRUE(stt.lines().empty());
      EXPECT_EQ(recent->chunks.size(), 18u);
      EXPECT_EQ(recent->chunks.back()[0], 17);
    } else {
      EXPECT_EQ(stt.lines(), std::vector<std::string>{
                                 "info reconnected: 4.0 s of audio from while the connection was down was left out"});
    }
  }
}

TEST(OutageAudio, RecentAudioKeepsSixtySecondsAndThreeAfterAFinal) {
  RecentAudio r(10);
  // At 10 samples a second, 60 seconds are 600 samples: the 61st chunk pushes out chunk 0, the
  // 62nd chunk 1.
  for (int16_t s = 0; s < 61; ++s) push_recent_audio(r, second(10, s), s);
  EXPECT_EQ(r.total_samples, 600u);
  EXPECT_EQ(r.chunks.front()[0], 1);
  push_recent_audio(r, second(10, 61), 61);
  EXPECT_EQ(r.chunks.size(), 60u);
  EXPECT_EQ(r.chunks.front()[0], 2);
  trim_recent_audio(r);
  EXPECT_EQ(r.chunks.size(), 3u);
  RecentAudio big(10);
  // A single chunk of 100 seconds is over the limit and still stays: neither buffer drops its only
  // chunk.
  push_recent_audio(big, AudioChunk(1000, 1), 0);
  AudioQueue q{AudioChunk(1000, 1)};
  EXPECT_EQ(trim_audio_backlog(q, 10), 0u);
  EXPECT_EQ(big.chunks.size(), 1u);
}

TEST(OutageAudio, HandOverAudioAndItsEnd) {
  AudioQueue empty;
  // The last argument is the end of the audio only when neither optional time is set.
  EXPECT_EQ(build_hand_over(nullptr, empty, std::nullopt, int64_t{77}, 5).audio_end, 77);
  EXPECT_EQ(build_hand_over(nullptr, empty, std::nullopt, std::nullopt, 5).audio_end, 5);
  RecentAudio r(10);
  push_recent_audio(r, second(10, 1), 40);
  AudioQueue backlog{second(10, 2)};
  // Recent audio comes before the backlog. The given end of 60 wins over the 40 at which the
  // recent chunk was pushed.
  auto h = build_hand_over(&r, backlog, int64_t{60}, std::nullopt, 5);
  ASSERT_EQ(h.audio.size(), 2u);
  EXPECT_EQ(h.audio[1][0], 2);
  EXPECT_EQ(h.audio_end, 60);
}

}  // namespace
}  // namespace vantora::transcription
