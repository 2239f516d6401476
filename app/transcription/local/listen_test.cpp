// The listening loop in virtual time over a scripted stream: resampling into
// feeds, utterances ended by quiet, items published through the shared
// publication, and the escalation when recognition falls behind.
#include "app/transcription/local/listen.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "app/state/app_state.h"
#include "app/transcription/engine.h"
#include "app/transcription/local/loading.h"

namespace vantora::transcription_local {
namespace {

using transcription::AudioChunk;
using transcription::PublishedItem;

// Each feed records its size and costs `cost` times its audio in virtual
// time; the text grows by one word per feed while `words` last (an empty
// one: a feed that heard nothing new), then stays.
class ScriptedStream final : public LocalStream {
 public:
  ScriptedStream(std::vector<size_t>* feeds, int64_t* now, int64_t cost, std::vector<std::string> words)
      : feeds_(feeds), now_(now), cost_(cost), words_(std::move(words)) {}
  EngineResult<bool> feed(const float*, size_t count) override {
    feeds_->push_back(count);
    *now_ += cost_ * static_cast<int64_t>(count) / 16;
    if (next_ < words_.size()) {
      const std::string& w = words_[next_++];
      if (w.empty()) return false;
      text_ += (text_.empty() ? "" : " ") + w;
      return true;
    }
    return false;
  }
  EngineResult<void> finalize() override {
    finalized_ = true;
    return {};
  }
  StreamTexts text() override { return finalized_ ? StreamTexts{text_, "", text_} : StreamTexts{"", text_, text_}; }
  std::vector<LocalWord> words() override { return {}; }

 private:
  std::vector<size_t>* feeds_;
  int64_t* now_;
  int64_t cost_;
  std::vector<std::string> words_;
  std::string text_;
  size_t next_ = 0;
  bool finalized_ = false;
};

class ListenLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    LOCAL_STRUGGLED = false;
    LOCAL_CATCHING_UP = false;
    transcription::TranscriptionPorts p;
    p.emit = [this](const std::string& name, const std::string& payload) {
      std::lock_guard g(m_);
      events_.push_back(name + " " + payload);
    };
    p.publish = [this](PublishedItem item) {
      std::lock_guard g(m_);
      items_.push_back(std::move(item));
    };
    transcription::set_transcription_ports(app_, std::move(p));
    generation_ = transcription::session_generation(app_).fetch_add(1) + 1;
    ctx_.publish = {&app_, running_, generation_};
    ctx_.app_quitting = [] { return false; };
  }

  // Blocks of `block` samples at `rate`, `seconds` long, arriving in the
  // channel as virtual time passes, as a live capture sends them.
  void live_audio(uint32_t rate, size_t block, double seconds) {
    live_blocks_ = static_cast<size_t>(seconds * rate / static_cast<double>(block));
    block_ms_ = static_cast<double>(block) * 1000.0 / rate;
    block_ = block;
    pipe_ = transcription::make_audio_pipe();
    in_.audio = pipe_.receiver.get();
  }
  void deliver() {
    if (on_time_) on_time_();
    while (pipe_.sender && sent_ < live_blocks_ && static_cast<double>(sent_ + 1) * block_ms_ <= static_cast<double>(now_)) {
      pipe_.sender->send(AudioChunk(block_, 3000));
      ++sent_;
    }
    if (pipe_.sender && sent_ == live_blocks_) pipe_.sender.reset();
  }

  std::optional<std::string> run(uint32_t rate, int64_t feed_cost_ms, std::vector<std::string> words) {
    in_.options = &options_;
    in_.capture_rate = rate;
    in_.open = [this, feed_cost_ms, words](LocalRunOptions& o) -> EngineResult<std::unique_ptr<LocalStream>> {
      presets_.push_back(static_cast<LocalSttLatency>(o.latency.load()));
      if (make_stream_) return make_stream_();
      // Only the first utterance has words; later streams hear silence.
      return std::make_unique<ScriptedStream>(&feeds_, &now_, feed_cost_ms,
                                              presets_.size() == 1 ? words : std::vector<std::string>{});
    };
    in_.step = take_larger_step;
    in_.paused = paused_;
    // Time moves only with the engine's cost and the 5 ms polls.
    in_.clock = {[this] { return now_; }, [this] { return 1'700'000'000'000 + now_; }, [this](int64_t ms) {
                   now_ += ms;
                   deliver();
                 }};
    in_.log = [this](const std::string& level, const std::string& text) {
      std::lock_guard g(m_);
      logs_.push_back(level + ": " + text);
    };
    return local_listen_loop(std::move(in_), ctx_);
  }

  size_t logs_containing(const std::string& part) {
    std::lock_guard g(m_);
    return static_cast<size_t>(std::count_if(logs_.begin(), logs_.end(),
                                             [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }

  state::AppState app_;
  uint64_t generation_ = 0;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
  LocalRunOptions options_;
  LoopInputs in_;
  LocalLoopContext ctx_;
  int64_t now_ = 0;
  std::vector<size_t> feeds_;
  std::vector<LocalSttLatency> presets_;
  std::mutex m_;
  std::vector<std::string> events_, logs_;
  std::vector<PublishedItem> items_;
  transcription::AudioPipe pipe_;
  size_t live_blocks_ = 0, sent_ = 0, block_ = 0;
  double block_ms_ = 0;
  std::function<void()> on_time_;  // looks in as virtual time passes
  std::function<std::unique_ptr<LocalStream>()> make_stream_;  // in place of the scripted words
};

// A stream that cuts its own utterances: an interim that grows, then on its
// fourth feed the utterance settled with its words and nothing unsettled.
class ClosingStream final : public LocalStream {
 public:
  // pause: the fourth feed only says that the speaker stopped (as whisper's
  // does), and the fifth settles.
  explicit ClosingStream(std::vector<size_t>* feeds, bool pause = false) : feeds_(feeds), pause_(pause) {}
  EngineResult<bool> feed(const float*, size_t count) override {
    feeds_->push_back(count);
    static const char* const TAILS[] = {" Turn", " Turn to", " Turn to John"};
    const size_t n = ++fed_;
    quiet_ = 0;
    if (n <= 3) {
      tail_ = TAILS[n - 1];
      return true;
    }
    if (pause_ && n == 4) {
      quiet_ = 900;
      return false;
    }
    if (n == (pause_ ? 5u : 4u)) {
      settled_ = " Turn to John 3:16.";
      tail_.clear();
      return true;
    }
    return false;
  }
  EngineResult<void> finalize() override { return {}; }
  StreamTexts text() override { return {settled_, tail_, settled_ + tail_}; }
  uint32_t speaker_quiet_ms() const override { return quiet_; }
  std::vector<LocalWord> words() override {
    if (settled_.empty()) return {};
    return {{"Turn", 20, 180}, {"to", 200, 260}, {"John", 300, 520}, {"3:16.", 560, 900}};
  }
  size_t fed_ = 0;

 private:
  std::vector<size_t>* feeds_;
  bool pause_ = false;
  uint32_t quiet_ = 0;
  std::string settled_, tail_;
};

TEST_F(ListenLoop, TenBlocksOf480At48kHzMakeOneFeedOf1600) {
  // One block at a time, as a live capture hands them over.
  for (int i = 0; i < 10; ++i) {
    in_.queued.push_back(AudioChunk(480, 1000));
  }
  in_.queued.push_back({});  // an empty block is metered and passed over
  EXPECT_EQ(run(48000, 0, {}), std::nullopt);
  ASSERT_EQ(feeds_.size(), 1u);
  EXPECT_EQ(feeds_[0], 1600u);
}

TEST_F(ListenLoop, QuietAfterSpeechEndsTheUtteranceWithAFinalItem) {
  live_audio(16000, 1600, 4.0);
  EXPECT_EQ(run(16000, 0, {"in", "the", "beginning"}), std::nullopt);
  std::vector<std::string> finals, interims;
  for (const auto& it : items_) {
    EXPECT_EQ(it.source, "this-computer");
    EXPECT_EQ(it.generation, generation_);
    (it.is_final ? finals : interims).push_back(it.text);
  }
  EXPECT_EQ(finals, std::vector<std::string>{"in the beginning"});
  // The interims go out at most every 200 ms of (virtual) time: the first at once.
  ASSERT_FALSE(interims.empty());
  EXPECT_EQ(interims.front(), "in");
  // The stream was finalized after 1.5 s without change and a new one opened.
  EXPECT_GE(presets_.size(), 2u);
  EXPECT_EQ(logs_containing("the whole session"), 1u);
}

TEST_F(ListenLoop, AnUtteranceTheEngineSettlesIsFinalAtOnceWithItsWords) {
  size_t fed_at_final = 0;
  ctx_.publish = {&app_, running_, generation_};
  transcription::TranscriptionPorts p;
  p.publish = [this, &fed_at_final](PublishedItem item) {
    std::lock_guard g(m_);
    if (item.is_final && fed_at_final == 0) fed_at_final = feeds_.size();
    items_.push_back(std::move(item));
  };
  p.emit = [](const std::string&, const std::string&) {};
  transcription::set_transcription_ports(app_, std::move(p));
  // Later streams hear silence.
  make_stream_ = [this]() -> std::unique_ptr<LocalStream> {
    if (presets_.size() == 1) return std::make_unique<ClosingStream>(&feeds_);
    return std::make_unique<ScriptedStream>(&feeds_, &now_, 0, std::vector<std::string>{});
  };
  live_audio(16000, 1600, 4.0);
  EXPECT_EQ(run(16000, 0, {}), std::nullopt);
  std::vector<const PublishedItem*> finals;
  for (const auto& it : items_)
    if (it.is_final) finals.push_back(&it);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]->text, "Turn to John 3:16.");
  EXPECT_EQ(fed_at_final, 4u) << "published on the feed that settled it, not after the quiet";
  ASSERT_EQ(finals[0]->words.size(), 4u);
  EXPECT_EQ(finals[0]->words[2].text, "John");
  EXPECT_LT(finals[0]->words[0].start_ms, finals[0]->words[3].start_ms);
}

// The engine's word that the speaker stopped goes to detection after the
// words before it (an interim still waiting for its turn goes out at once)
// and before the final, which the engine decodes after it.
TEST_F(ListenLoop, ThePauseTheEngineHeardGoesOutBetweenTheLastInterimAndTheFinal) {
  make_stream_ = [this]() -> std::unique_ptr<LocalStream> {
    if (presets_.size() == 1) return std::make_unique<ClosingStream>(&feeds_, true);
    return std::make_unique<ScriptedStream>(&feeds_, &now_, 0, std::vector<std::string>{});
  };
  live_audio(16000, 1600, 4.0);
  EXPECT_EQ(run(16000, 0, {}), std::nullopt);
  std::vector<std::string> seen;
  for (const auto& it : items_)
    seen.push_back(it.speaker_quiet_ms > 0 ? fmt::format("paused {}", it.speaker_quiet_ms)
                                           : (it.is_final ? "final " : "interim ") + it.text);
  ASSERT_GE(seen.size(), 3u) << ::testing::PrintToString(seen);
  const auto mark = std::find(seen.begin(), seen.end(), "paused 900");
  ASSERT_NE(mark, seen.end()) << ::testing::PrintToString(seen);
  ASSERT_NE(mark, seen.begin());
  EXPECT_EQ(*(mark - 1), "interim Turn to John") << ::testing::PrintToString(seen);
  ASSERT_NE(mark + 1, seen.end());
  EXPECT_EQ(*(mark + 1), "final Turn to John 3:16.") << ::testing::PrintToString(seen);
}

// A stream that hears something (its feeds say so) but has no new words, as
// whisper's does in the first half second of an utterance, is neither
// dropped as silent after a minute nor refreshed after five; on the first
// feed that heard nothing it is.
TEST_F(ListenLoop, AStreamStillHearingIsNeitherDroppedNorRefreshed) {
  class Hearing final : public LocalStream {
   public:
    Hearing(std::vector<size_t>* feeds, size_t hearing, std::string settled)
        : feeds_(feeds), hearing_(hearing), settled_(std::move(settled)) {}
    EngineResult<bool> feed(const float*, size_t count) override {
      feeds_->push_back(count);
      return ++fed_ <= hearing_;
    }
    EngineResult<void> finalize() override { return {}; }
    StreamTexts text() override { return {settled_, "", settled_}; }
    std::vector<LocalWord> words() override { return {}; }

   private:
    std::vector<size_t>* feeds_;
    size_t hearing_, fed_ = 0;
    std::string settled_;
  };
  struct Case {
    const char* what;
    size_t hearing;  // feeds of 100 ms
    std::string settled;
    double seconds;
  } cases[] = {
      {"no words yet past the minute of silence", 700, "", 75.0},
      {"a sentence settled, past the five minutes of a stream", 3100, " Amen to that.", 315.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    feeds_.clear();
    presets_.clear();
    items_.clear();
    now_ = 0;
    sent_ = 0;
    size_t first_stream_feeds = 0;
    make_stream_ = [&]() -> std::unique_ptr<LocalStream> {
      if (presets_.size() == 2) first_stream_feeds = feeds_.size();
      return std::make_unique<Hearing>(&feeds_, c.hearing, presets_.size() == 1 ? c.settled : "");
    };
    live_audio(16000, 1600, c.seconds);
    EXPECT_EQ(run(16000, 0, {}), std::nullopt);
    ASSERT_GE(presets_.size(), 2u) << "the stream went on once it heard nothing";
    EXPECT_EQ(first_stream_feeds, c.hearing + 1) << "ended on the first feed that heard nothing";
    make_stream_ = nullptr;
  }
}

// The operator stops (or the program ends, which stops the run first) while
// the preacher is in mid-sentence.
TEST_F(ListenLoop, AStopInMidSentenceEndsTheUtteranceWithTheWordsHeardUnlessQuitting) {
  for (const bool quitting : {false, true}) {
    SCOPED_TRACE(quitting ? "quitting" : "stopped");
    SetUp();
    items_.clear();
    feeds_.clear();
    presets_.clear();
    now_ = 0;
    sent_ = 0;
    running_->store(true);
    ctx_.app_quitting = [quitting] { return quitting; };
    on_time_ = [this] {
      // As the Stop does: the run's flag down, the generation on by one.
      if (feeds_.size() >= 3 && running_->exchange(false)) transcription::session_generation(app_).fetch_add(1);
    };
    live_audio(16000, 1600, 4.0);
    EXPECT_EQ(run(16000, 0, {"in", "the", "beginning", "was", "the", "word", "and", "the", "word", "was"}),
              std::nullopt);
    std::vector<std::string> finals;
    for (const auto& it : items_)
      if (it.is_final) finals.push_back(it.text);
    if (quitting) {
      EXPECT_TRUE(finals.empty());
    } else {
      EXPECT_EQ(finals, std::vector<std::string>{"in the beginning"});
    }
    EXPECT_LT(feeds_.size(), 10u) << "the loop ended at the Stop";
    on_time_ = nullptr;
  }
}

TEST_F(ListenLoop, FallingBehindWarnsOnceStepsToSteadyAndAsksForAHandOverOncePer300s) {
  // Every feed costs twice its audio: the lag keeps growing.
  ctx_.slot = std::make_shared<HandoverSlot>();
  int requests = 0;
  ctx_.request_cloud_handover = [&] { ++requests; };
  options_.latency = static_cast<uint8_t>(LocalSttLatency::Balanced);
  live_audio(16000, 1600, 30.0);
  EXPECT_EQ(run(16000, 2, {"still", "talking"}), std::nullopt);
  EXPECT_EQ(logs_containing("s behind the microphone: this machine is not keeping up"), 1u);
  EXPECT_EQ(logs_containing("warn: 5.0 s behind the microphone"), 0u);
  EXPECT_EQ(logs_containing("moving to the larger step"), 1u);
  ASSERT_GE(presets_.size(), 2u);
  EXPECT_EQ(presets_.front(), LocalSttLatency::Balanced);
  EXPECT_EQ(presets_.back(), LocalSttLatency::Steady);
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(LOCAL_STRUGGLED.load());
  size_t behind = 0;
  for (const auto& e : events_) behind += e.find("Transcription is running behind on this computer") != std::string::npos;
  EXPECT_EQ(behind, 1u);
}

// A preacher who talks on without a pause while the engine falls behind:
// the stream is not cut between two words to take the larger step or to
// ask the cloud to take over (each half would be heard alone, "verse
// twenty" then "eight"); the step waits for the pause after the words, and
// the cloud is asked while they go on.
TEST_F(ListenLoop, FallingBehindInMidSentenceStepsUpAtThePauseAndAsksTheCloudWithoutACut) {
  for (const bool cloud : {false, true}) {
    SCOPED_TRACE(cloud ? "the cloud may take over" : "this computer only");
    SetUp();
    items_.clear();
    feeds_.clear();
    presets_.clear();
    logs_.clear();
    now_ = 0;
    sent_ = 0;
    in_ = {};
    options_.latency = static_cast<uint8_t>(LocalSttLatency::Balanced);
    int requests = 0;
    if (cloud) {
      ctx_.slot = std::make_shared<HandoverSlot>();
      ctx_.request_cloud_handover = [&] {
        std::lock_guard g(m_);
        EXPECT_TRUE(std::none_of(items_.begin(), items_.end(), [](const PublishedItem& i) { return i.is_final; }))
            << "asked only after the words";
        ++requests;
      };
    }
    live_audio(16000, 1600, 40.0);
    std::vector<std::string> words;
    // One word a feed: the words go on past 30 s behind, when the cloud is
    // asked.
    for (int i = 1; i <= 24; ++i) words.push_back("w" + std::to_string(i));
    EXPECT_EQ(run(16000, 2, words), std::nullopt);
    std::vector<std::string> finals;
    for (const auto& it : items_)
      if (it.is_final) finals.push_back(it.text);
    std::string all;
    for (const auto& w : words) all += (all.empty() ? "" : " ") + w;
    EXPECT_EQ(finals, std::vector<std::string>{all});
    EXPECT_EQ(logs_containing("moving to the larger step"), 1u);
    ASSERT_GE(presets_.size(), 2u);
    EXPECT_EQ(presets_.back(), LocalSttLatency::Steady);
    EXPECT_EQ(requests, cloud ? 1 : 0);
    ctx_.slot = nullptr;
    ctx_.request_cloud_handover = nullptr;
  }
}

// Behind, the engine is fed 2 s at a time: one such feed that brought no
// new word is not yet the end of the sentence, the next one's words still
// belong to it.
TEST_F(ListenLoop, BehindOneFeedWithoutANewWordDoesNotEndTheSentence) {
  live_audio(16000, 1600, 40.0);
  std::vector<std::string> words;
  for (int i = 1; i <= 12; ++i) words.push_back("w" + std::to_string(i));
  // By the ninth feed the engine is behind and fed 2 s at a time.
  words.insert(words.begin() + 8, "");
  EXPECT_EQ(run(16000, 2, words), std::nullopt);
  std::vector<std::string> finals;
  for (const auto& it : items_)
    if (it.is_final) finals.push_back(it.text);
  std::string all;
  for (const auto& w : words)
    if (!w.empty()) all += (all.empty() ? "" : " ") + w;
  EXPECT_EQ(finals, std::vector<std::string>{all});
  EXPECT_GE(std::count(feeds_.begin(), feeds_.end(), size_t{32000}), 1) << "fed 2 s at a time";
}

TEST_F(ListenLoop, AFilledSlotEndsTheLoopAndAStoppedRunPublishesNothing) {
  ctx_.slot = std::make_shared<HandoverSlot>();
  **ctx_.slot->credential.lock() = transcription::SttCredential{};
  live_audio(16000, 1600, 2.0);
  EXPECT_EQ(run(16000, 0, {"words"}), std::nullopt);
  EXPECT_TRUE(feeds_.empty());
  EXPECT_TRUE(take_fallback_credential(*ctx_.slot).has_value());
  EXPECT_FALSE(take_fallback_credential(*ctx_.slot).has_value());
}

TEST_F(ListenLoop, AFeedErrorEndsTheLoopWithTheOperatorsMessage) {
  in_.queued.push_back(AudioChunk(1600, 100));
  in_.options = &options_;
  in_.capture_rate = 16000;
  class Failing final : public LocalStream {
    EngineResult<bool> feed(const float*, size_t) override {
      return std::unexpected(std::string("stream_feed: the computation failed (status 12)"));
    }
    EngineResult<void> finalize() override { return {}; }
    StreamTexts text() override { return {}; }
    std::vector<LocalWord> words() override { return {}; }
  };
  in_.open = [](LocalRunOptions&) -> EngineResult<std::unique_ptr<LocalStream>> { return std::make_unique<Failing>(); };
  in_.clock = {[this] { return now_; }, [this] { return now_; }, [this](int64_t ms) { now_ += ms; }};
  in_.log = [this](const std::string& level, const std::string& text) { logs_.push_back(level + ": " + text); };
  EXPECT_EQ(local_listen_loop(std::move(in_), ctx_), "Transcribing on this computer stopped");
  EXPECT_EQ(logs_containing("error: Stopped here: stream_feed: the computation failed (status 12)"), 1u);
}

TEST(ListenPieces, LevelsAndSpeedText) {
  EXPECT_EQ(block_level({}), 0.0f);
  EXPECT_FLOAT_EQ(block_level({0, -32767}), 1.0f);
  EXPECT_NEAR(block_level({8192}), std::sqrt(8192.0f / 32767.0f) * 1.7f, 1e-6);
  EXPECT_EQ(speed_text(1'500'000, 10'000, 2'340),
            "150 ms of work per second of audio (6.7x real time), at most 2.3 s behind the microphone");
}

TEST(LoadingPieces, TheLargestDedicatedCardWinsTheLaterOneAmongEquals) {
  auto dev = [](std::string name, std::string backend, uint8_t kind, uint64_t memory) {
    ComputeDevice d;
    d.name = std::move(name);
    d.backend = std::move(backend);
    d.kind = kind;
    d.memory = memory;
    return d;
  };
  struct Case {
    std::vector<ComputeDevice> devices;
    bool allowed;
    std::optional<std::string> chosen;
  } cases[] = {
      {{dev("A", "vulkan", 1, 4), dev("B", "vulkan", 1, 8), dev("C", "vulkan", 1, 6)}, true, "B"},
      {{dev("A", "vulkan", 1, 8), dev("B", "vulkan", 1, 8)}, true, "B"},
      {{dev("chip", "vulkan", 2, 16)}, true, std::nullopt},
      {{dev("A", "Vulkan", 1, 8), dev("cpu", "cpu", 0, 99)}, true, std::nullopt},
      {{dev("A", "vulkan", 1, 8)}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = choose_compute_device(c.devices, c.allowed);
    EXPECT_EQ(d ? std::optional<std::string>(d->name) : std::nullopt, c.chosen);
  }
  EXPECT_EQ(seconds_text(1.25), "1.2");
  EXPECT_EQ(seconds_text(61), "61.0");
}

TEST(LoadingPieces, TheWatchdogWarnsAtItsMarksAndCountsSecondsInPolls) {
  LoadStage stage;
  stage.set("reading the model");
  std::mutex m;
  std::vector<std::string> lines;
  std::vector<uint32_t> seconds;
  std::atomic<int> polls{0};
  std::atomic<bool> stalled{false};
  std::atomic<LoadingWatchdog*> watchdog{nullptr};
  {
    WatchdogActions a;
    a.every_second = [&](uint32_t n) {
      seconds.push_back(n);
      return n < 3;
    };
    a.on_stall = [&](const std::string&) { stalled = true; };
    // The load ends during the 61st second.
    a.poll_wait = [&] {
      if (++polls == 61 * 5 + 1) {
        while (watchdog.load() == nullptr) std::this_thread::yield();
        watchdog.load()->request_stop();
      }
    };
    LoadingWatchdog w(stage, std::move(a), [&](const std::string& level, const std::string& text) {
      std::lock_guard g(m);
      lines.push_back(level + ": " + text);
    });
    watchdog = &w;
    while (polls.load() <= 61 * 5) std::this_thread::yield();
    w.stop();
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"warn: On-device STT: still reading the model after 15 s",
                                             "warn: On-device STT: still reading the model after 30 s",
                                             "warn: On-device STT: still reading the model after 60 s"}));
  EXPECT_EQ(seconds, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_FALSE(stalled);
}

}  // namespace
}  // namespace vantora::transcription_local
