// The run task between this computer and the cloud: with a numbered
// capture, every block the capture sent is taken from the channel exactly
// once whichever side holds it, and what a side hands on arrives as the
// Part of the run says; the times the next side is given; the credential
// the run goes online with.
#include "app/transcription/run_task.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "app/transcription/engine.h"
#include "app/transcription/test_fixture.h"

namespace vantora::transcription {
namespace {

using testing::Event;

constexpr uint32_t RATE = 16000;
constexpr size_t BLOCK = 1600;  // 100 ms

// Answers the credential requests in turn, the last one again when it runs out.
class SequenceCloud final : public CloudAccess {
 public:
  // Has to hold at least one answer before a request comes, as `front()` of an empty deque is
  // undefined.
  std::deque<std::expected<SttCredential, CredentialFailure>> answers;
  bool account = true;
  bool signed_in() override { return account; }
  int requests = 0;
  bool probe_backend(uint32_t) override { return true; }
  std::expected<SttCredential, CredentialFailure> fetch_stt_credential(bool, bool) override {
    ++requests;
    // The answer is copied out before it is popped, and the last one is never popped, so a single
    // network failure acts as a service that stays away for good.
    auto a = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return a;
  }
};

// Notes each wait and moves the manual clock on by it instead of sleeping, so a retry loop runs
// through at once and its waits still show on the clock. The stop signal is ignored.
class CountingWaits final : public Waits {
 public:
  explicit CountingWaits(std::shared_ptr<base::ManualClock> c) : clock(std::move(c)) {}
  void wait_ms(int64_t ms, StopSignal*) override {
    waits.push_back(ms);
    clock->advance_ms(ms);
  }
  std::shared_ptr<base::ManualClock> clock;
  std::vector<int64_t> waits;
};

// Bench for the run task with scripted waits and a scripted cloud account. No on-device engine is
// set in the ports, so each test supplies the local side itself; the shared `running` flag shows
// afterwards whether the run was ended as failed.
class RunTaskTest : public testing::TranscriptionBench {
 protected:
  void SetUp() override {
    TranscriptionBench::SetUp();
    TranscriptionPorts p;
    p.clock = clock_;
    p.waits = waits;
    p.cloud = cloud;
    p.emit = [log = log_](const std::string& n, const std::string& payload) { log->add(n, payload); };
    set_transcription_ports(state_, std::move(p));
  }

  // A run whose capture sent `blocks` numbered blocks and then stopped.
  RunInputs run(StartMode mode, int blocks) {
    AudioPipe pipe = make_audio_pipe();
    // Every sample of a block is its number, so `take` and `numbers` can recognise it by the first
    // one.
    for (int i = 0; i < blocks; ++i) pipe.sender->send(AudioChunk(BLOCK, static_cast<int16_t>(i)));
    pipe.sender.reset();
    RunInputs r;
    r.state = &state_;
    r.session_generation = &session_generation(state_);
    // `fetch_add` gives the old value, so from 3 the counter and the run both get 4, and the run
    // starts out current.
    r.generation = r.session_generation->fetch_add(1) + 1;
    r.mode = std::move(mode);
    r.audio = std::move(pipe.receiver);
    r.paused = std::make_shared<std::atomic<bool>>(false);
    r.running = running;
    r.cancel = std::make_shared<std::atomic<bool>>(false);
    r.sample_rate = RATE;
    return r;
  }
  // Takes up to `n` blocks from the channel (every one of them noted);
  // all that are left when `n` is negative.
  std::vector<int> take(AudioReceiver& audio, int n) {
    std::vector<int> got;
    while (n < 0 || static_cast<int>(got.size()) < n) {
      auto b = audio.try_recv();
      // An empty channel ends the loop early, so a side may get fewer blocks than it asked for.
      if (!b) break;
      got.push_back((*b)[0]);
      taken.push_back((*b)[0]);
    }
    return got;
  }
  // Builds the audio of a hand-over. These are new chunks that never went through the channel, so
  // they do not count in `taken`.
  static std::vector<AudioChunk> blocks(std::initializer_list<int> numbers) {
    std::vector<AudioChunk> out;
    for (int n : numbers) out.emplace_back(BLOCK, static_cast<int16_t>(n));
    return out;
  }
  static std::vector<int> numbers(const std::vector<AudioChunk>& audio) {
    std::vector<int> out;
    for (const auto& b : audio) out.push_back(b[0]);
    return out;
  }

  // Copies the `clock_` pointer while the fixture is being constructed, before `SetUp` runs, so
  // that the waits and the run task go by one clock.
  std::shared_ptr<CountingWaits> waits = std::make_shared<CountingWaits>(clock_);
  std::shared_ptr<SequenceCloud> cloud = std::make_shared<SequenceCloud>();
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::vector<int> taken;  // every block taken from the channel, in order
};

SttCredential cred(std::string token) { return {SttCredential::Provider::Deepgram, std::move(token), false}; }
const LocalParams MODEL{"/models/speech-en-1.bin", 1};

// The 60 blocks pass through five stints: the cloud takes 0 to 11, this computer 12 to 19, the
// cloud 20 to 29, this computer 30 to 34, and the cloud the remaining 35 to 59. Both ways back to
// the cloud are covered, falling behind first and then being unable to go on.
TEST_F(RunTaskTest, EveryBlockIsTakenOnceAcrossSideChangesAndHandedOnAudioArrivesWhole) {
  testing::LogLines sidecar("sidecar");
  std::vector<CloudSessionInputs> clouds;  // what each cloud stint was given (without its receiver)
  std::vector<std::vector<int>> carried;   // what each on-device stint was handed
  int cloud_stint = 0, local_stint = 0;
  RunSides sides;
  sides.cloud = [&](CloudSessionInputs in) {
    CloudSessionResult r;
    const int n = cloud_stint++;
    if (n == 0) {
      // Streams 0..9; the provider finished up to 6, so 7..9 are recent
      // audio; 10 and 11 came in while the connection was down.
      take(*in.audio, 12);
      r.hand_over = CloudHandOver{blocks({7, 8, 9, 10, 11}), clock_->monotonic_ms()};
    } else if (n == 1) {
      take(*in.audio, 10);
      // No audio is handed on, but the hand-over itself is there, and that is what the run task
      // looks at when it later chooses the credential.
      r.hand_over = CloudHandOver{{}, clock_->monotonic_ms()};
    } else {
      take(*in.audio, -1);  // to the end of the capture
      // The inputs kept for the checks are without their receiver, and the result is without a
      // hand-over, which ends the run.
      in.audio.reset();
      clouds.push_back(std::move(in));
      return r;
    }
    r.audio = std::move(in.audio);
    clouds.push_back(std::move(in));
    return r;
  };
  sides.local = [&](LocalRunInputs in) {
    LocalOutcome out;
    const int n = local_stint++;
    carried.push_back(in.carried ? numbers(in.carried->audio) : std::vector<int>{});
    EXPECT_EQ(in.params, MODEL);
    take(*in.audio, n == 0 ? 8 : 5);
    out.audio = std::move(in.audio);
    if (n == 0) {
      out.kind = LocalOutcome::Kind::FallBehind;
      out.credential = cred("behind");
      out.lag_ms = 7000;
    } else {
      out.kind = LocalOutcome::Kind::CouldNotGoOn;
      out.reason = "The model could not be read";
      // A measured lag goes before the end of the carried audio, so the next cloud stint is told
      // t0 - 2000 and not t0.
      speech_flags(state_).on_device_lag_ms.store(2000);
    }
    return out;
  };
  RunInputs r = run(StartMode::cloud(cred("start"), MODEL), 60);
  const uint64_t generation = r.generation;
  // Nothing waits in this test, so the manual clock stays at t0 and the times below are exact.
  const int64_t t0 = clock_->monotonic_ms();
  hand_over_transcription(std::move(r), std::move(sides));

  std::vector<int> all(60);
  for (int i = 0; i < 60; ++i) all[i] = i;
  EXPECT_EQ(taken, all) << "every block once, in order, whichever side took it";
  EXPECT_EQ(carried, (std::vector<std::vector<int>>{{7, 8, 9, 10, 11}, {}}));

  ASSERT_EQ(clouds.size(), 3u);
  EXPECT_EQ(clouds[0].credential.token, "start");
  EXPECT_FALSE(clouds[0].audio_since);
  EXPECT_TRUE(clouds[0].fresh_credential);
  EXPECT_EQ(clouds[0].fallback, MODEL);
  // Fell behind by 7 s: the audio waiting for text began to wait then.
  EXPECT_EQ(clouds[1].credential.token, "behind");
  EXPECT_EQ(clouds[1].audio_since, t0 - 7000);
  EXPECT_FALSE(clouds[1].resumed);
  EXPECT_TRUE(clouds[1].fresh_credential);
  EXPECT_EQ(clouds[1].fallback, MODEL) << "the cloud may hand back later";
  // Could not go on after a hand-over: the last credential again, no way back.
  EXPECT_EQ(clouds[2].credential.token, "behind");
  EXPECT_EQ(clouds[2].audio_since, t0 - 2000);
  EXPECT_TRUE(clouds[2].resumed);
  EXPECT_FALSE(clouds[2].fresh_credential);
  EXPECT_FALSE(clouds[2].fallback);
  // One credential came with the Start and one with falling behind, so the account was not asked.
  EXPECT_EQ(cloud->requests, 0);

  EXPECT_EQ(session_generation(state_).load(), generation + 1) << "the run's end silences its late work";
  const auto lines = sidecar.lines();
  // Five blocks of 100 ms make the 500 ms of the first line; the second hand-over carried none.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "warn Handing over to this computer, with 500 ms not yet finished with",
                       "warn Falling behind on this computer: transcribing online",
                       "warn Handing over to this computer, with 0 ms not yet finished with",
                       "warn Transcribing online: this computer could not go on",
                   }));
}

TEST_F(RunTaskTest, AnOnDeviceRunThatCannotGoOnAsksForACredentialUntilTheServiceAnswers) {
  // Stands for no known lag; as there is no carried audio either, the waiting time starts at the
  // present.
  speech_flags(state_).on_device_lag_ms.store(UINT64_MAX);
  // Two failures that are retried, then a credential: three requests, with a wait of 4 seconds
  // after each of the first two.
  cloud->answers = {std::unexpected(CredentialFailure{CredentialFailureKind::Network, std::nullopt}),
                    std::unexpected(CredentialFailure{CredentialFailureKind::ServerError, std::nullopt}),
                    cred("online")};
  std::vector<CloudSessionInputs> clouds;
  RunSides sides;
  sides.local = [&](LocalRunInputs in) {
    LocalOutcome out;
    take(*in.audio, 4);
    out.kind = LocalOutcome::Kind::CouldNotGoOn;
    out.reason = "This computer has no room for the model";
    out.audio = std::move(in.audio);
    return out;
  };
  sides.cloud = [&](CloudSessionInputs in) {
    take(*in.audio, -1);
    in.audio.reset();
    clouds.push_back(std::move(in));
    return CloudSessionResult{};
  };
  const int64_t t0 = clock_->monotonic_ms();
  hand_over_transcription(run(StartMode::on_device(MODEL), 10), std::move(sides));
  EXPECT_EQ(taken.size(), 10u);
  EXPECT_EQ(cloud->requests, 3);
  EXPECT_EQ(waits->waits, (std::vector<int64_t>{4000, 4000}));
  // The second failed request adds no further statuses. The first message tells what goes on, the
  // advice why this computer stopped.
  EXPECT_EQ(log_->named("stt_status"),
            (std::vector<Event>{
                {"stt_status", R"({"mode":"enhanced","engine":"cloud","message":"Reconnecting…"})"},
                {"stt_status",
                 R"({"mode":"enhanced","engine":"cloud","message":"This computer has no room for the model","source":"advice"})"},
            }))
      << "told once";
  ASSERT_EQ(clouds.size(), 1u);
  EXPECT_EQ(clouds[0].credential.token, "online");
  EXPECT_TRUE(clouds[0].resumed);
  EXPECT_TRUE(clouds[0].fresh_credential);
  // The two waits moved the clock on by 8000 ms, but the time was taken before the first request.
  EXPECT_EQ(clouds[0].audio_since, t0) << "no lag, no carried audio: now";
  EXPECT_FALSE(clouds[0].fallback);
}

TEST_F(RunTaskTest, ARefusedCredentialEndsTheRunWithBothReasons) {
  // A denial is not retried. It has no message of its own here, so the text shown for its kind
  // follows the engine's reason after a full stop, as in the status expected below.
  cloud->answers = {std::unexpected(CredentialFailure{CredentialFailureKind::Denied, std::nullopt})};
  RunSides sides;
  sides.local = [&](LocalRunInputs in) {
    LocalOutcome out;
    out.kind = LocalOutcome::Kind::CouldNotGoOn;
    out.reason = "The model could not be read";
    out.audio = std::move(in.audio);
    return out;
  };
  sides.cloud = [&](CloudSessionInputs) -> CloudSessionResult {
    ADD_FAILURE() << "no credential, no cloud stint";
    return {};
  };
  hand_over_transcription(run(StartMode::on_device(MODEL), 1), std::move(sides));
  EXPECT_FALSE(running->load());
  // The whole log is compared, so no "Reconnecting" status may have gone out before the failure.
  EXPECT_EQ(log_->all(),
            (std::vector<Event>{{"transcription_status", "\"error\""},
                                {"stt_status", R"({"mode":"stopped","engine":"local","message":"The model could not be )"
                                               R"(read. Transcription is unavailable. Sign in to Vantora and try again"})"}}));
}

// Without an account the cloud cannot take over: the operator gets this
// computer's own reason at once, never a "Reconnecting…" of the cloud.
TEST_F(RunTaskTest, WithoutAnAccountAnOnDeviceRunThatCannotGoOnSaysWhyAtOnce) {
  cloud->account = false;
  // This failure would be retried again and again, so the run ends here only because the account
  // is looked at before the first request.
  cloud->answers = {std::unexpected(CredentialFailure{CredentialFailureKind::Network, std::nullopt})};
  RunSides sides;
  sides.local = [&](LocalRunInputs in) {
    LocalOutcome out;
    out.kind = LocalOutcome::Kind::CouldNotGoOn;
    out.reason = "Transcribing on this computer closed Vantora the last time it started";
    out.audio = std::move(in.audio);
    return out;
  };
  sides.cloud = [&](CloudSessionInputs) -> CloudSessionResult {
    ADD_FAILURE() << "no account, no cloud stint";
    return {};
  };
  hand_over_transcription(run(StartMode::on_device(MODEL), 1), std::move(sides));
  EXPECT_FALSE(running->load());
  EXPECT_EQ(cloud->requests, 0);
  EXPECT_TRUE(waits->waits.empty());
  EXPECT_EQ(log_->all(),
            (std::vector<Event>{{"transcription_status", "\"error\""},
                                {"stt_status", R"({"mode":"stopped","engine":"local","message":"Transcribing on this )"
                                               R"(computer closed Vantora the last time it started"})"}}));
}

TEST_F(RunTaskTest, AnOnDeviceSessionThatThrowsEndsTheRunWithItsStatuses) {
  // The exception's text goes to the log only; the operator gets the fixed sentence. No cloud side
  // is set, as the run must not reach one.
  RunSides sides;
  sides.local = [](LocalRunInputs) -> LocalOutcome { throw std::runtime_error("engine gone"); };
  testing::LogLines sidecar("sidecar");
  hand_over_transcription(run(StartMode::on_device(MODEL), 1), std::move(sides));
  EXPECT_FALSE(running->load());
  EXPECT_EQ(log_->all(), (std::vector<Event>{{"transcription_status", "\"error\""},
                                             {"stt_status", R"({"mode":"stopped","engine":"local","message":")" +
                                                                std::string(LOCAL_STOPPED_UNEXPECTEDLY) + "\"}"}}));
  EXPECT_EQ(sidecar.lines(), std::vector<std::string>{"error Transcribing on this computer ended unexpectedly: engine gone"});
}

TEST_F(RunTaskTest, AStoppedRunGoesQuietAndANewerRunKeepsItsCounter) {
  RunSides sides;
  sides.local = [&](LocalRunInputs in) {
    LocalOutcome out;
    // A Stop and a new Start came while this computer worked.
    session_generation(state_).fetch_add(2);
    // `running` is still true here, so the counter alone has to tell the run that it is over.
    out.kind = LocalOutcome::Kind::CouldNotGoOn;
    out.reason = "gone";
    out.audio = std::move(in.audio);
    return out;
  };
  cloud->answers = {cred("never used")};
  hand_over_transcription(run(StartMode::on_device(MODEL), 1), std::move(sides));
  const uint64_t after = session_generation(state_).load();
  EXPECT_EQ(cloud->requests, 0) << "a run that is no longer current asks for nothing";
  // Neither a reconnecting status nor an error: the loop for a credential ends at its first check,
  // before any event.
  EXPECT_TRUE(log_->all().empty());
  EXPECT_EQ(session_generation(state_).load(), after);
}

}  // namespace
}  // namespace vantora::transcription
