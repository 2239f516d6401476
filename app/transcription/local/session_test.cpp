// The session driver over the real engine library: the scripted card for
// runs that get as far as listening, pocketsphinx for a model that lands on
// the processor. Every way out gives the engine back and sets the run's
// abort token. Also the getting-ready texts, the fallback credential and
// the preload's single thread.
#include "app/transcription/local/session.h"

#include "app/transcription/local/engine/ggml_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "app/state/app_state.h"
#include "app/transcription/engine.h"
#include "app/transcription/local/engine_api.h"
#include "app/transcription/local/loading.h"
#include "app/transcription/local/model_files.h"
#include "app/transcription/local/model_record.h"
#include "app/transcription/local/model_test_files.h"

namespace vantora::transcription_local {
namespace {

namespace fs = std::filesystem;
using transcription::AudioChunk;
using transcription::PublishedItem;
using Kind = LocalRunOutcome::Kind;

const fs::path SPHINX_MANIFEST = fs::path(VANTORA_ENGINE_DIR) / "sphinx" / "en-us-bible.manifest";

class SessionDriver : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(engine().has_value()) << engine().error();
    ASSERT_EQ(init_backends(VANTORA_ENGINE_TEST_DIR), std::nullopt);
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantora-session-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "models");
    **app_.data_dir.lock() = dir_;
    script("device=Card A|Fast card|1|4000000000\ntext=turn with me to john 3 16\n");
    // The scripted card, whichever test registered the back-ends first.
    ASSERT_EQ(init_backends(fs::path(VANTORA_ENGINE_TEST_DIR) / "vulkan"), std::nullopt);
    std::ofstream(model_) << "vantora-fake-model\n";
    settings(false);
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
  }
  void TearDown() override {
    unsetenv("VANTORA_FAKE_ENGINE");
    fs::remove_all(dir_);
    fs::remove(model_);
  }
  void script(const std::string& text) {
    std::ofstream(dir_ / "fake.conf") << text;
    setenv("VANTORA_FAKE_ENGINE", (dir_ / "fake.conf").c_str(), 1);
  }
  void settings(bool testing) {
    std::ofstream(dir_ / "settings.json") << R"({"local_stt_testing": )" << (testing ? "true" : "false") << "}";
  }

  // A request over `seconds` of 48 kHz audio in 10 ms blocks: a hand-over's
  // buffered blocks, or (live) blocks sent once the loop first finds the
  // channel empty, after the driver has thrown away what loading left.
  LocalRunRequest request(bool live, double seconds, bool card = true) {
    LocalRunRequest r;
    r.app = &app_;
    r.model_path = model_;
    auto pipe = transcription::make_audio_pipe();
    r.audio = std::move(pipe.receiver);
    r.paused = std::make_shared<std::atomic<bool>>(false);
    r.running = running_;
    r.capture_rate = 48000;
    r.generation = generation_;
    r.abort_token = token_;
    r.hooks.card_verdict = [card](state::AppState&) { return card; };
    r.hooks.log = [this](const std::string& level, const std::string& text) {
      std::lock_guard g(m_);
      logs_.push_back(level + ": " + text);
    };
    std::vector<AudioChunk> blocks(static_cast<size_t>(seconds * 100), AudioChunk(480, 2000));
    if (!live) {
      r.buffered = BufferedAudio{std::move(blocks), 0};
      sender_.reset();  // the capture has ended: the buffered audio is all there is
      return r;
    }
    sender_ = std::move(pipe.sender);
    auto real = real_loop_clock();
    r.hooks.clock = real;
    r.hooks.clock.sleep_ms = [this, blocks = std::move(blocks), real](int64_t ms) {
      if (sender_) {
        for (const auto& b : blocks) sender_->send(b);
        sender_.reset();
      }
      real.sleep_ms(ms);
    };
    return r;
  }

  double largest_lag_after_queued(int queued_blocks, bool behind);

  bool saw(const std::string& part) {
    std::lock_guard g(m_);
    for (const auto& e : events_)
      if (e.find(part) != std::string::npos) return true;
    return false;
  }
  bool logged(const std::string& part) {
    std::lock_guard g(m_);
    for (const auto& l : logs_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  fs::path dir_;
  fs::path model_ = fs::temp_directory_path() / ("vantora-fake-model-" + std::to_string(getpid()));
  state::AppState app_;
  uint64_t generation_ = 0;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  AbortToken token_ = make_abort_token();
  std::shared_ptr<transcription::AudioSender> sender_;
  std::mutex m_;
  std::vector<std::string> events_, logs_;
  std::vector<PublishedItem> items_;
};

TEST_F(SessionDriver, EveryRefusalFailsWithItsMessageGivesTheEngineBackAndSetsTheAbortToken) {
  struct Case {
    const char* what;
    std::function<void(SessionDriver&, LocalRunRequest&)> prepare;
    bool live;
    const char* message;
  } cases[] = {
      {"a crash note names the model",
       [](SessionDriver& t, LocalRunRequest& r) {
         const std::string name = r.model_path.filename().string();
         std::ofstream(crash_note_path(t.dir_ / "models", name)) << crash_note_text({"model", name, ""});
       },
       true, "Transcribing on this computer closed Vantora the last time it started, while it was loading"},
      {"no card, testing off", [](SessionDriver&, LocalRunRequest& r) { r.hooks.card_verdict = [](auto&) { return false; }; },
       true, CARD_NOT_IN_USE},
      {"no card, a hand-over start even with testing on",
       [](SessionDriver& t, LocalRunRequest& r) {
         t.settings(true);
         r.hooks.card_verdict = [](auto&) { return false; };
       },
       false, CARD_NOT_IN_USE},
      {"the model does not load", [](SessionDriver& t, LocalRunRequest&) { t.script("device=Card A|X|1|9\nload=status:5\n"); },
       true, COULD_NOT_START},
      {"no session opens", [](SessionDriver& t, LocalRunRequest&) { t.script("device=Card A|X|1|9\nsession=status:5\n"); },
       true, COULD_NOT_START},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    logs_.clear();
    LocalRunRequest r = request(c.live, 1.0);
    c.prepare(*this, r);
    auto out = run_local_session(std::move(r));
    EXPECT_EQ(out.kind, Kind::Failed);
    EXPECT_EQ(out.message.rfind(c.message, 0), 0u) << out.message << "\n" << ::testing::PrintToString(logs_);
    EXPECT_TRUE(out.audio) << "the audio goes back for the cloud";
    EXPECT_TRUE(token_->load());
    EXPECT_EQ(ENGINE_USERS.load(), 0u);
    EXPECT_TRUE(logged("error: Cannot go on on this computer: " + out.message));
    EXPECT_FALSE(saw("transcription_status \"running\""));
    EXPECT_FALSE(fs::exists(dir_ / "models" / LOADING_NOTE)) << "the crash guard is let go";
    TearDown();
    token_ = make_abort_token();
  }
}

TEST_F(SessionDriver, StopWhileLoadingEndsDoneWithoutAnotherEvent) {
  LocalRunRequest r = request(true, 1.0);
  r.hooks.card_verdict = [this](state::AppState&) {
    running_->store(false);  // the operator pressed Stop during the card trial
    return true;
  };
  auto out = run_local_session(std::move(r));
  EXPECT_EQ(out.kind, Kind::Done);
  EXPECT_TRUE(token_->load());
  EXPECT_EQ(ENGINE_USERS.load(), 0u);
  EXPECT_FALSE(saw("transcription_status"));
}

TEST_F(SessionDriver, AHandOverStartCatchesUpOnItsBufferedAudioAndEndsWithIt) {
  auto out = run_local_session(request(false, 3.0));
  EXPECT_EQ(out.kind, Kind::Done);
  EXPECT_TRUE(token_->load());
  EXPECT_EQ(ENGINE_USERS.load(), 0u);
  EXPECT_FALSE(saw(GETTING_READY)) << "a hand-over start is quiet while it loads";
  EXPECT_TRUE(saw(R"("Transcribing on this computer","source":"network")"));
  EXPECT_TRUE(saw("transcription_status \"stopped\""));
  EXPECT_FALSE(running_->load());
  std::lock_guard g(m_);
  ASSERT_FALSE(items_.empty());
  const PublishedItem& last = items_.back();
  EXPECT_TRUE(last.is_final);
  EXPECT_EQ(last.text, "turn with me to john 3 16");
  EXPECT_EQ(last.source, "this-computer");
  EXPECT_EQ(last.words.size(), 7u);
  EXPECT_TRUE(items_.front().late) << "items of a run that has not caught up carry the late mark";
  EXPECT_FALSE(last.late) << "caught up by the end";
}

// The preacher may begin the moment Start answers: what the microphone
// heard while the engine got ready is heard first (the run starts that far
// behind and catches up, and says it is behind only when that was 5 s or
// more), and only audio older than STARTUP_KEEP_MS is left out. Answers
// the run's largest lag in seconds. The loop counts a batch (up to 2 s) as
// heard before it feeds it: its lag is the backlog less that batch.
double SessionDriver::largest_lag_after_queued(int queued_blocks, bool behind) {
  LocalRunRequest r = request(true, 2.5);
  for (int i = 0; i < queued_blocks; ++i) sender_->send(AudioChunk(480, 9000));
  auto out = run_local_session(std::move(r));
  EXPECT_EQ(out.kind, Kind::Done);
  EXPECT_TRUE(saw(LISTENING_HERE));
  EXPECT_EQ(logged("behind the microphone: this machine is not keeping up"), behind);
  std::lock_guard g(m_);
  for (const auto& l : logs_)
    if (auto at = l.find("the whole session: "); at != std::string::npos && l.find("at most ") != std::string::npos)
      return std::atof(l.c_str() + l.find("at most ") + 8);
  ADD_FAILURE() << "no whole-session line in " << ::testing::PrintToString(logs_);
  return -1;
}

TEST_F(SessionDriver, ALiveStartHearsWhatWasSaidWhileTheEngineGotReady) {
  const double lag = largest_lag_after_queued(300, false);  // 3 s
  EXPECT_GE(lag, 0.5);
  EXPECT_LE(lag, 1.5);
}

// A load of 7 s, as on a busy computer: the first words said after Start
// are all heard.
TEST_F(SessionDriver, ASlowLiveStartHearsAllThatWasSaidWhileTheEngineGotReady) {
  const double lag = largest_lag_after_queued(700, true);
  EXPECT_GE(lag, 4.5);
  EXPECT_LE(lag, 5.5);
}

TEST_F(SessionDriver, ALiveStartLeavesOutWhatIsOlderThanTheStartupKeep) {
  const double lag = largest_lag_after_queued(1500, true);  // 15 s, of which 10 s are kept
  EXPECT_GE(lag, 7.5);
  EXPECT_LE(lag, 8.9);
}

// Each feed of the engine's stream costs `cost` times its audio in the
// run's virtual time, so a run falls behind without waiting for it.
class CostlyStream final : public LocalStream {
 public:
  CostlyStream(std::unique_ptr<LocalStream> inner, int64_t* now, int64_t cost)
      : inner_(std::move(inner)), now_(now), cost_(cost) {}
  EngineResult<bool> feed(const float* samples, size_t count) override {
    *now_ += cost_ * static_cast<int64_t>(count) / 16;
    return inner_->feed(samples, count);
  }
  EngineResult<void> finalize() override { return inner_->finalize(); }
  StreamTexts text() override { return inner_->text(); }
  std::vector<LocalWord> words() override { return inner_->words(); }

 private:
  std::unique_ptr<LocalStream> inner_;
  int64_t* now_;
  int64_t cost_;
};

// A live run on a machine at half the speed it needs, in virtual time: the
// capture's 10 ms blocks arrive as that time passes, and every feed costs
// twice its audio. Past 30 s behind the run asks for the cloud once; what
// the cloud service answers decides how the run ends.
TEST_F(SessionDriver, ALiveRunFallingBehindHandsOverToTheCloudWithItsCapture) {
  using Answer = std::expected<transcription::SttCredential, transcription::CredentialFailureKind>;
  const transcription::SttCredential cloud{transcription::SttCredential::Provider::AssemblyAI, "cloud-token", false};
  struct Case {
    const char* what;
    std::function<Answer(SessionDriver&)> answer;
    Kind kind;
    const char* log;
  } cases[] = {
      {"the cloud gives a credential", [&](SessionDriver&) { return Answer(cloud); }, Kind::HandOver, nullptr},
      {"the cloud cannot be reached",
       [](SessionDriver&) { return Answer(std::unexpected(transcription::CredentialFailureKind::Network)); },
       Kind::Done, "info: Running behind, and the cloud is not available: Network"},
      {"the operator started again meanwhile",
       [&](SessionDriver& t) {
         transcription::session_generation(t.app_).fetch_add(1);
         return Answer(cloud);
       },
       Kind::Done, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    logs_.clear();
    events_.clear();
    items_.clear();
    int64_t now = 0;
    const size_t blocks = 100 * 100;  // 100 s of capture
    size_t sent = 0;
    LocalRunRequest r = request(true, 0.0);
    r.latency = LocalSttLatency::Balanced;
    auto deliver = [&] {
      while (sender_ && sent < blocks && static_cast<int64_t>(sent + 1) * 10 <= now) {
        sender_->send(AudioChunk(480, 2000));
        ++sent;
      }
      if (sender_ && sent == blocks) sender_.reset();
    };
    r.hooks.clock = {[&] { return now; }, [&] { return 1'700'000'000'000 + now; }, [&](int64_t ms) {
                       now += ms;
                       deliver();
                     }};
    r.hooks.open_stream = [&](LocalRunOptions& o) -> EngineResult<std::unique_ptr<LocalStream>> {
      auto inner = open_local_stream(o);
      if (!inner) return std::unexpected(inner.error());
      return std::make_unique<CostlyStream>(std::move(*inner), &now, 2);
    };
    int requests = 0;
    r.hooks.fetch_credential = [&, log = r.hooks.log](std::shared_ptr<HandoverSlot> slot, uint64_t gen) {
      ++requests;
      fetch_fallback_credential(app_, slot, gen, [&] { return c.answer(*this); }, log);
    };
    auto out = run_local_session(std::move(r));

    EXPECT_EQ(out.kind, c.kind) << out.message << "\n" << ::testing::PrintToString(logs_);
    EXPECT_EQ(requests, 1) << "one request in the first 300 s";
    EXPECT_TRUE(logged("s behind the microphone: this machine is not keeping up"));
    EXPECT_TRUE(logged("s behind: moving to the larger step"));
    EXPECT_TRUE(token_->load());
    EXPECT_EQ(ENGINE_USERS.load(), 0u);
    if (c.log) {
      EXPECT_TRUE(logged(c.log));
    }
    if (c.kind == Kind::HandOver) {
      ASSERT_TRUE(out.credential);
      EXPECT_EQ(out.credential->token, "cloud-token");
      EXPECT_EQ(out.credential->provider, transcription::SttCredential::Provider::AssemblyAI);
      EXPECT_GE(out.lag_ms, 5000);
      // The capture goes on into the receiver that comes back, for the
      // cloud session: after what is still queued (the run was behind,
      // and waited for a pause to ask), the next block sent.
      ASSERT_TRUE(out.audio);
      ASSERT_TRUE(sender_) << "the hand-over came before the capture ended";
      sender_->send(AudioChunk(480, 7));
      std::optional<AudioChunk> next, last;
      while ((next = out.audio->try_recv())) last = std::move(next);
      ASSERT_TRUE(last);
      EXPECT_EQ(last->front(), 7);
      EXPECT_TRUE(running_->load());
      EXPECT_FALSE(saw("transcription_status \"stopped\""));
      std::lock_guard g(m_);
      ASSERT_FALSE(items_.empty());
      EXPECT_TRUE(items_.back().is_final) << "what was heard is published before the cloud takes over";
    } else {
      EXPECT_FALSE(out.credential);
      // Without the cloud the run goes on to the end of the capture; a
      // replaced run ends at once, without a word to the windows.
      EXPECT_EQ(sent == blocks, c.log != nullptr);
      EXPECT_EQ(saw("transcription_status \"stopped\""), c.log != nullptr);
    }
    TearDown();
    token_ = make_abort_token();
    running_->store(true);
  }
}

// Out of the box there is no card here: the shipped processor model listens
// without the testing switch.
TEST_F(SessionDriver, TheProcessorModelNeedsNoCard) {
  settings(false);
  LocalRunRequest r = request(true, 1.0, false);
  r.model_path = SPHINX_MANIFEST;
  auto out = run_local_session(std::move(r));
  EXPECT_EQ(out.kind, Kind::Done) << out.message;
  EXPECT_TRUE(saw(LISTENING_HERE));
}

// A whisper file streams on the processor too: without a card, and without
// the testing switch, it listens there rather than being refused.
TEST_F(SessionDriver, AWhisperFileListensOnTheProcessorWithoutACard) {
  settings(false);
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "a live start" : "a hand-over start");
    SetUp();
    LocalRunRequest r = request(live, 1.0);
    r.model_path = dir_ / "models" / DEFAULT_MODEL_FILE;
    ASSERT_TRUE(transcribe_engine::write_weightless_whisper_model(r.model_path.string(),
                                                                  transcribe_engine::WhisperSize::Tiny));
    r.hooks.card_verdict = [](auto&) { return false; };
    auto out = run_local_session(std::move(r));
    EXPECT_EQ(out.kind, Kind::Done) << out.message << "\n" << ::testing::PrintToString(logs_);
    EXPECT_TRUE(saw(live ? LISTENING_HERE : TRANSCRIBING_HERE));
    EXPECT_EQ(ENGINE_USERS.load(), 0u);
    TearDown();
    token_ = make_abort_token();
    running_->store(true);
  }
}

TEST(GettingReady, TheNoticeCountsFromFiveSecondsAndGivesUpAtTwoMinutes) {
  EXPECT_EQ(getting_ready_text(4), "Getting ready to transcribe\u2026");
  EXPECT_EQ(getting_ready_text(5), "Getting ready to transcribe\u2026 5 s");
  EXPECT_EQ(getting_ready_text(119), "Getting ready to transcribe\u2026 119 s");
  EXPECT_EQ(getting_ready_text(120),
            "Transcribing on this computer has not got ready in 2 minutes. Press Stop and start again, or transcribe "
            "online.");
  state::AppState app;
  std::vector<std::string> events;
  transcription::TranscriptionPorts p;
  p.emit = [&](const std::string& name, const std::string& payload) { events.push_back(name + " " + payload); };
  transcription::set_transcription_ports(app, std::move(p));
  const uint64_t gen = transcription::session_generation(app).fetch_add(1) + 1;
  EXPECT_TRUE(getting_ready_notice(app, gen, true, 7));
  EXPECT_TRUE(events.empty()) << "quiet for a hand-over";
  EXPECT_TRUE(getting_ready_notice(app, gen, false, 7));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(R"("mode":"starting","engine":"local")"), std::string::npos) << events[0];
  transcription::session_generation(app).fetch_add(1);
  EXPECT_FALSE(getting_ready_notice(app, gen, false, 8));
  EXPECT_EQ(events.size(), 1u);
}

TEST(FallbackCredential, OnlyTheCurrentSessionGetsItAndAFailureIsOnlyLogged) {
  state::AppState app;
  const uint64_t gen = transcription::session_generation(app).fetch_add(1) + 1;
  auto slot = std::make_shared<HandoverSlot>();
  std::vector<std::string> logs;
  LogSink log = [&](const std::string& level, const std::string& text) { logs.push_back(level + ": " + text); };
  transcription::SttCredential c{transcription::SttCredential::Provider::Deepgram, "tok", false};
  auto gives = [&](auto answer) { return [answer] { return answer; }; };
  using Answer = std::expected<transcription::SttCredential, transcription::CredentialFailureKind>;

  fetch_fallback_credential(app, slot, gen, gives(Answer(std::unexpected(transcription::CredentialFailureKind::ServerError))), log);
  EXPECT_EQ(logs, std::vector<std::string>{"info: Running behind, and the cloud is not available: ServerError"});
  EXPECT_FALSE(take_fallback_credential(*slot));

  fetch_fallback_credential(app, slot, gen, gives(Answer(c)), log);
  auto taken = take_fallback_credential(*slot);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->token, "tok");
  EXPECT_FALSE(take_fallback_credential(*slot)) << "taking empties the slot";

  transcription::session_generation(app).fetch_add(1);  // stopped meanwhile
  fetch_fallback_credential(app, slot, gen, gives(Answer(c)), log);
  EXPECT_FALSE(take_fallback_credential(*slot));
}

class Preload : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantora-preload-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "models");
    **app_.data_dir.lock() = dir_;
    std::ofstream(dir_ / "settings.json") << R"({"stt_provider": "local-parakeet"})";
    // A whisper file that passed its speed test here is the one preloaded.
    ASSERT_GT(test_files::write_whole_whisper_file(dir_ / "models" / DEFAULT_MODEL_FILE), 0u);
    ASSERT_FALSE(write_model_record(dir_ / "models", test_files::tested_record("whisper-tiny.en", "usual", 9.0)));
    MODEL_LOAD_BUSY = false;
    PRELOADED_MODELS = 0;
    LIVE_RUN_STARTED_MS = 0;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  state::AppState app_;
};

TEST_F(Preload, TwoQuickPreloadsStartOneThread) {
  std::vector<std::function<void()>> started;
  auto start = [&](std::function<void()> job) { started.push_back(std::move(job)); };
  preload_local_model(app_, start);
  preload_local_model(app_, start);
  EXPECT_EQ(started.size(), 1u);
  EXPECT_TRUE(MODEL_LOAD_BUSY.load());
}

TEST_F(Preload, AThreadThatCannotStartClearsItsBusyFlags) {
  preload_local_model(app_, [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_FALSE(MODEL_LOAD_BUSY.load());
  EXPECT_EQ(PRELOADED_MODELS.load(), 0u);
  // And the next preload may try again.
  int started = 0;
  preload_local_model(app_, [&](std::function<void()>) { ++started; });
  EXPECT_EQ(started, 1);
  MODEL_LOAD_BUSY = false;
}

}  // namespace
}  // namespace vantora::transcription_local
