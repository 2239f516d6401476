// The Start and the engine's runs: tokens, cancelled and overtaken Starts,
// the choice between this computer and the cloud, a missing microphone, and
// the bookkeeping of a run that a Stop overtakes.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/records/json.h"
#include "app/transcription/controls.h"
#include "app/transcription/start.h"
#include "app/transcription/stop.h"
#include "app/net/ws_fake_server.h"
#include "app/transcription/test_fixture.h"

namespace vantora::transcription {
namespace {

using testing::deepgram;
using testing::Event;

// Drives whole Starts against the bench's fakes. A test either sets answer_now, so that a Start
// finishes within the call, or answers a numbered request later to hold the Start at its
// credential while something else happens.
class StartTest : public testing::TranscriptionBench {
 protected:
  // A Start blocks until its credential arrives, so a test that acts in between needs it on
  // another thread. The caller must join it before the test ends.
  std::thread start_async() {
    return std::thread([this] {
      auto r = start_transcription(state_);
      EXPECT_TRUE(r) << r.error().message;
    });
  }
  // An ASSERT leaves only the function it stands in, so a failed stop is recorded here but the
  // calling test goes on.
  void stop() { ASSERT_TRUE(stop_transcription(state_, nullptr, StopReason::Requested)); }
  // What the windows were told, without the keep-awake and trace entries.
  std::vector<Event> shown() {
    std::vector<Event> out;
    for (auto& e : log_->all())
      if (e.name != "keep_awake" && e.name != "trace") out.push_back(e);
    return out;
  }
  // Waits until the run's capture has let go of its audio channel.
  static void wait_capture_end(RunInputs& run) {
    // recv gives nothing once the capture has closed its end; chunks still waiting are read and
    // dropped on the way.
    while (run.audio->recv()) {
    }
  }
  bool running() { return engine_unlocked().running->load(); }
};

// Payloads are compared as JSON text, so a plain word carries its own quotation marks.
const Event STARTING{"transcription_status", "\"starting\""};
const Event CONNECTING_EVENT{"stt_status", "{\"mode\":\"starting\",\"engine\":\"cloud\",\"message\":\"Connecting\u2026\"}"};

TEST_F(StartTest, TwoQuickStartsStartOneRun) {
  std::thread first = start_async();
  // The request proves that the first Start already holds its pending token; without this wait the
  // second call might be the one accepted.
  ASSERT_TRUE(cloud_->wait_requests(1));
  ASSERT_TRUE(start_transcription(state_));  // while the first waits for its credential
  // The one event comes from the refusal: the first Start announces nothing until its credential
  // lets it reach the engine.
  EXPECT_EQ(shown(), (std::vector<Event>{STARTING})) << "the second is refused with \"starting\"";
  cloud_->answer(1, deepgram());
  first.join();
  ASSERT_EQ(sessions_->count(), 1u);
  EXPECT_EQ(cloud_->requests(), 1);
  EXPECT_TRUE(running());
  log_->clear();
  ASSERT_TRUE(start_transcription(state_));  // while listening
  // The running flag is looked at as well as the pending token, so the refusal now answers
  // "running".
  EXPECT_EQ(shown(), (std::vector<Event>{{"transcription_status", "\"running\""}}));
  EXPECT_EQ(sessions_->count(), 1u);
}

TEST_F(StartTest, ALateCredentialOfAStoppedStartStartsNothingVisible) {
  std::thread first = start_async();
  ASSERT_TRUE(cloud_->wait_requests(1));
  stop();
  std::thread second = start_async();  // accepted: the first was stopped
  // Makes sure the second Start has replaced the pending token before the first credential is
  // answered, so the late one meets a newer Start and not merely a cancelled one.
  ASSERT_TRUE(cloud_->wait_requests(2));
  // Drops what was shown up to here, so the next check sees only what the late credential causes.
  log_->clear();
  cloud_->answer(1, deepgram("late"));
  first.join();
  EXPECT_EQ(sessions_->count(), 0u);
  EXPECT_TRUE(shown().empty());
  // The stop ends a session even though no run was booked; the late Start adds no "create" to it.
  EXPECT_EQ(history_->get(), (std::vector<std::string>{"end"})) << "only the Stop's";
  EXPECT_EQ(state_.transcription_live_since_ms.load(), 0u);

  cloud_->answer(2, deepgram("current"));
  second.join();
  ASSERT_EQ(sessions_->count(), 1u);
  // The token's text tells the two credentials apart and proves that the run was not built from
  // the late one.
  EXPECT_EQ(sessions_->at(0).mode.credential->token, "current");
  EXPECT_EQ(shown(), (std::vector<Event>{STARTING, CONNECTING_EVENT}));
  EXPECT_EQ(history_->get(), (std::vector<std::string>{"end", "create enhanced"}));
  EXPECT_NE(state_.transcription_live_since_ms.load(), 0u);
}

// No second Start replaces the token here: it is still pending but cancelled when the failure
// arrives. report_start_failure then clears both marks and stays silent.
TEST_F(StartTest, AFailureOfAStoppedStartIsNotShown) {
  std::thread first = start_async();
  ASSERT_TRUE(cloud_->wait_requests(1));
  stop();
  log_->clear();
  cloud_->answer(1, std::unexpected(CredentialFailure{CredentialFailureKind::Network, std::nullopt}));
  first.join();
  EXPECT_TRUE(shown().empty());
  // Its token is consumed: the next Start goes ahead.
  cloud_->answer_now = deepgram();
  ASSERT_TRUE(start_transcription(state_));
  EXPECT_EQ(sessions_->count(), 1u);
}

TEST_F(StartTest, NoInputDeviceGivesTheStatusesAndNoHistorySession) {
  host_->unplug("mic-1");
  // Both ways to the engine are tried: the cloud one with a ready credential, the on-device one
  // with its model in place, so that the missing microphone is the only thing that can stop
  // either.
  for (const char* provider : {"deepgram-ws", "local-parakeet"}) {
    SCOPED_TRACE(provider);
    log_->clear();
    history_->calls.clear();
    write_settings(std::string(R"({"stt_provider":")") + provider + "\"}");
    place_model(STANDARD_MODEL_FILE);
    cloud_->answer_now = deepgram();
    ASSERT_TRUE(start_transcription(state_));
    EXPECT_EQ(shown(), (std::vector<Event>{
                           STARTING,
                           {"transcription_status", "\"error\""},
                           {"stt_status", R"({"mode":"stopped","engine":"cloud","message":"No input device available"})"},
                       }));
    // note_no_input_device calls end_session when no newer run is open, whether or not a session
    // was there to end.
    EXPECT_EQ(history_->get(), (std::vector<std::string>{"end"})) << "a session left open is ended, none created";
    EXPECT_EQ(sessions_->count(), 0u);
    EXPECT_FALSE(running());
    // The failure must come before a capture thread is made, or a later Start would find one left
    // over.
    EXPECT_FALSE(engine_unlocked().capture_thread.has_value());
    EXPECT_EQ(state_.transcription_live_since_ms.load(), 0u);
  }
}

// The two halves of start_capture_and_engine are called by hand here, because the gap between them
// is too short to hit reliably with a thread.
TEST_F(StartTest, AStopBetweenTheEngineStartAndTheLiveMarkLeavesNeitherBehind) {
  uint64_t run = 0;
  {
    // The scope releases the engine lock before stop(), which needs it, and before
    // note_run_started, which takes it after the book lock.
    auto engine = lock_transcription_engine(state_);
    ASSERT_TRUE(engine);
    // Claims the token as start_transcription does; the engine refuses one that is not the pending
    // one.
    const uint64_t token = ++(*engine)->start_counter;
    (*engine)->pending_start = token;
    ASSERT_EQ(start_cloud_transcription(state_, **engine, deepgram(), {}, token, std::nullopt), StartOutcome::Started);
    run = (*engine)->run_generation;
  }
  stop();  // comes in before the Start has done its bookkeeping
  // The stop has ended this run, so the check under the book lock returns before a session is
  // created.
  note_run_started(state_, run, "enhanced");
  EXPECT_EQ(history_->get(), (std::vector<std::string>{"end"})) << "only the stop's end";
  EXPECT_EQ(state_.transcription_live_since_ms.load(), 0u);
  wait_capture_end(sessions_->at(0));
}

TEST_F(StartTest, AStopsBookkeepingNeverEndsANewerRunsSession) {
  cloud_->answer_now = deepgram();
  ASSERT_TRUE(start_transcription(state_));
  uint64_t stop_generation = 0;
  {
    auto engine = lock_transcription_engine(state_);
    // Only the engine's half of a stop. Its bookkeeping is held back, and the number it returns is
    // kept to be used after the next run has begun.
    stop_generation = stop_transcription_engine(state_, **engine, true);
  }
  // A new run starts and notes itself before the old stop ends its session.
  ASSERT_TRUE(start_transcription(state_));
  ASSERT_EQ(sessions_->count(), 2u);
  // The second run's number is above the one the stop returned, so the call reports false and
  // changes nothing.
  EXPECT_FALSE(note_run_stopped(state_, stop_generation));
  // No "end" stands between the two: the first run's stop came too late to write one, and it must
  // not write it against the second run.
  EXPECT_EQ(history_->get(), (std::vector<std::string>{"create enhanced", "create enhanced"}));
  EXPECT_NE(state_.transcription_live_since_ms.load(), 0u);
  // An ordinary stop carries a number no older than the open run, so this time the session and the
  // live mark do go.
  stop();
  EXPECT_EQ(history_->get().back(), "end");
  EXPECT_EQ(state_.transcription_live_since_ms.load(), 0u);
  wait_capture_end(sessions_->at(0));
  wait_capture_end(sessions_->at(1));
}

// Both runs share one running flag, which the second Start sets again. An old capture that watched
// only that flag could miss the stop and keep its stream open beside the new one.
TEST_F(StartTest, StopThenStartNeverLeavesTheOldCaptureRunning) {
  cloud_->answer_now = deepgram();
  ASSERT_TRUE(start_transcription(state_));
  stop();
  ASSERT_TRUE(start_transcription(state_));
  ASSERT_EQ(sessions_->count(), 2u);
  // The shared flag is set again, yet the first run's capture has ended.
  wait_capture_end(sessions_->at(0));
  // The stream is opened on the capture's own thread, so the count below is read only after one is
  // playing.
  ASSERT_TRUE(host_->wait_playing(1));
  EXPECT_TRUE(running());
  EXPECT_EQ(host_->playing().size(), 1u) << "only the new run's stream";
  EXPECT_NE(sessions_->at(0).generation, sessions_->at(1).generation);
  // The counter still stands at the newest run's number: nothing has moved it since that run
  // began.
  EXPECT_EQ(session_generation(state_).load(), sessions_->at(1).generation);
  stop();
  wait_capture_end(sessions_->at(1));
  // Looked at only after both captures have let go of their channels; a stream still open here
  // would be a leak.
  EXPECT_EQ(host_->live_streams(), 0u);
  // The last thing the windows hear of a stopped run takes any silence countdown off the screen.
  EXPECT_EQ(shown().back(), (Event{"transcription_silence", R"({"secondsLeft":null})"}));
}

// Follows every saved value to the place where the run reads it, and then one frame of sound
// through the real capture.
TEST_F(StartTest, ARunHandsItsSessionTheDeviceRateTheOptionsAndTheFlags) {
  write_settings(R"({"mic_volume":150,"stt_mode":"basic","audio_source":"line",
                     "transcription":{"language":"de","punctuate":false,"smartFormat":true,
                                      "interimResults":false,"profanityFilter":true}})");
  host_->unplug("mic-1");
  auto mic = platform::FakeDeviceScript::named("mic-1", "Mic");
  // A rate other than the usual default shows that the session is given the device's own rate and
  // not a fixed one.
  mic.default_config->sample_rate = 44100;
  host_->plug(mic);
  cloud_->answer_now = deepgram();
  // These three flags are set beforehand to show which of them a Start clears: the run's own
  // pauses go, the operator's switch stays.
  engine_unlocked().paused->store(true);
  state_.related_paused_by_run.store(true);
  state_.related_off_by_operator.store(true);
  ASSERT_TRUE(start_transcription(state_));
  ASSERT_EQ(sessions_->count(), 1u);
  RunInputs& run = sessions_->at(0);
  EXPECT_FALSE(state_.related_paused_by_run.load()) << "the run's pause of related verses ends with it";
  EXPECT_TRUE(state_.related_off_by_operator.load()) << "the operator's own switch stays off";
  EXPECT_EQ(run.sample_rate, 44100u);
  EXPECT_EQ(run.options.language, "de");
  EXPECT_FALSE(run.options.punctuate);
  EXPECT_FALSE(run.options.interim_results);
  EXPECT_TRUE(run.options.profanity_filter);
  EXPECT_EQ(run.mode.kind, StartMode::Kind::Cloud);
  EXPECT_FALSE(run.mode.local) << "no fallback: this computer was never tested";
  EXPECT_FALSE(run.paused->load()) << "a start clears the pause";
  // The saved volume is a percentage: 150 becomes a factor of 1.5.
  EXPECT_EQ(engine_unlocked().gain->get(), 1.5f);
  EXPECT_EQ(engine_unlocked().audio_source, "line");
  EXPECT_EQ(engine_unlocked().status, "starting");
  // The stt_mode of the settings is what names the history session.
  EXPECT_EQ(history_->get(), (std::vector<std::string>{"create basic"}));
  // Audio flows from the capture to the session, with the gain of 1.5.
  ASSERT_TRUE(host_->wait_playing(1));
  EXPECT_EQ(log_->named("keep_awake").size(), 1u) << "the capture holds the machine awake";
  host_->playing().front()->deliver(std::vector<int16_t>{10, 30});
  // The two samples are one frame of two channels. Their mean is 20, and 20 times the gain of 1.5
  // gives the single sample 30.
  EXPECT_EQ(*run.audio->recv(), (AudioChunk{30}));
}

TEST_F(StartTest, WithoutSettingsTheRunTakesTheFallbackOptionsAndKeepsTheEngineValues) {
  {
    auto e = lock_transcription_engine(state_);
    (*e)->device_index = 0;
    // Values set on the engine beforehand, 80 percent being a gain of 0.8, have to survive a Start
    // that has no settings to put in their place.
    set_capture_gain(**e, 80);
  }
  if (auto g = state_.data_dir.lock()) (*g)->reset();  // no data folder: nothing to read
  cloud_->answer_now = deepgram();
  ASSERT_TRUE(start_transcription(state_));
  ASSERT_EQ(sessions_->count(), 1u);
  EXPECT_EQ(sessions_->at(0).options.language, "en-US");
  EXPECT_TRUE(sessions_->at(0).options.punctuate);
  EXPECT_EQ(engine_unlocked().gain->get(), 0.8f);
  EXPECT_EQ(engine_unlocked().device_index, 0);
  // With no settings there is no mode to pass on, which the fake history writes as "none".
  EXPECT_EQ(history_->get(), (std::vector<std::string>{"create none"}));
}

// Positions count from zero in the order of plugging: mic-1 is 0 and mic-2 is 1.
TEST_F(StartTest, AStoredDeviceIndexReplacesTheEnginesAnAbsentOneKeepsIt) {
  host_->plug(platform::FakeDeviceScript::named("mic-2", "Second"));
  engine_unlocked().device_index = 1;
  // Settings that can be read but hold no index: the engine's 1 stays, and mic-2 is opened.
  write_settings("{}");
  cloud_->answer_now = deepgram();
  ASSERT_TRUE(start_transcription(state_));
  EXPECT_EQ(engine_unlocked().device_index, 1);
  ASSERT_TRUE(host_->wait_playing(1));
  EXPECT_EQ(host_->playing().front()->device(), "mic-2");
  stop();
  // Waits for the first stream to be let go, so that the next look at what is playing does not
  // find mic-2 again.
  wait_capture_end(sessions_->at(0));
  write_settings(R"({"mic_device_index":0})");
  ASSERT_TRUE(start_transcription(state_));
  EXPECT_EQ(engine_unlocked().device_index, 0);
  ASSERT_TRUE(host_->wait_playing(1));
  EXPECT_EQ(host_->playing().back()->device(), "mic-1");
}

// The last case pairs a kind that has a text of its own with a message from the service, and the
// message has to win.
TEST_F(StartTest, CredentialFailuresShowTheServicesTextOrTheKindsOwn) {
  struct Case {
    CredentialFailureKind kind;
    std::optional<std::string> message;
    std::string shown;
  };
  const Case cases[] = {
      {CredentialFailureKind::Network, std::nullopt,
       "Can't reach the Vantora server. Check your internet connection and try again"},
      {CredentialFailureKind::ServerError, std::nullopt, "The Vantora server is having trouble. Try again in a moment"},
      {CredentialFailureKind::AccountBlocked, std::nullopt,
       "This Vantora account is suspended or closed. Email support@vantora.app to appeal"},
      {CredentialFailureKind::Denied, std::nullopt, "Transcription is unavailable. Sign in to Vantora and try again"},
      {CredentialFailureKind::Denied, std::string("Your trial has ended"), "Your trial has ended"},
  };
  for (const auto& c : cases) {
    log_->clear();
    cloud_->answer_now = std::unexpected(CredentialFailure{c.kind, c.message});
    ASSERT_TRUE(start_transcription(state_));
    // There is no "starting" among the events, since a Start without a credential does not reach
    // the engine.
    EXPECT_EQ(shown(), (std::vector<Event>{{"transcription_status", "\"error\""},
                                           {"stt_status", R"({"mode":"stopped","engine":"cloud","message":")" +
                                                              c.shown + "\"}"}}))
        << credential_failure_name(c.kind);
    // Each failure has to consume its token, or the next case's Start would be refused as one
    // already on its way.
    EXPECT_EQ(engine_unlocked().pending_start, 0u);
  }
  EXPECT_TRUE(cloud_->probes.empty()) << "no probe without a fallback";
  EXPECT_EQ(sessions_->count(), 0u);
}

TEST_F(StartTest, ATestedComputerTakesTheRunWhenTheCloudCannotBeReached) {
  // A recorded tested engine together with the model file makes the fallback available; "fast" is
  // what becomes the preset 3 expected below.
  write_settings(R"({"local_stt_tested_engine":"1.2.0","local_stt_latency":"fast"})");
  place_model(STANDARD_MODEL_FILE);
  const std::string model = (dir_ / "models" / STANDARD_MODEL_FILE).string();

  // The probe fails: no credential is asked for.
  cloud_->reachable = false;
  ASSERT_TRUE(start_transcription(state_));
  // Exactly one probe, and its argument is the one start_transcription passes.
  EXPECT_EQ(cloud_->probes, (std::vector<uint32_t>{2}));
  EXPECT_EQ(cloud_->requests(), 0);
  ASSERT_EQ(sessions_->count(), 1u);
  EXPECT_EQ(sessions_->at(0).mode.kind, StartMode::Kind::OnDevice);
  EXPECT_EQ(*sessions_->at(0).mode.local, (LocalParams{model, 3}));
  stop();
  wait_capture_end(sessions_->at(0));

  // The probe answers but the credential request fails on the network or the
  // server: this computer again. Any other failure is shown.
  cloud_->reachable = true;
  // The probe succeeds in all four cases, so the kind of the credential failure alone decides
  // between a run here and a message.
  for (auto [kind, on_device] : {std::pair{CredentialFailureKind::Network, true},
                                 {CredentialFailureKind::ServerError, true},
                                 {CredentialFailureKind::Denied, false},
                                 {CredentialFailureKind::AccountBlocked, false}}) {
    // Sessions pile up over the loop, so each case compares with the count it began with and uses
    // it as the index of its own run.
    const size_t before = sessions_->count();
    cloud_->answer_now = std::unexpected(CredentialFailure{kind, std::nullopt});
    ASSERT_TRUE(start_transcription(state_));
    EXPECT_EQ(sessions_->count(), before + (on_device ? 1 : 0)) << credential_failure_name(kind);
    if (on_device) {
      // Without this stop the next case's Start would be refused as already running.
      stop();
      wait_capture_end(sessions_->at(before));
    }
  }
  // A credential: the cloud, with this computer as the run's fallback.
  cloud_->answer_now = deepgram();
  ASSERT_TRUE(start_transcription(state_));
  RunInputs& run = sessions_->at(sessions_->count() - 1);
  EXPECT_EQ(run.mode.kind, StartMode::Kind::Cloud);
  // A cloud run carries the on-device parameters too, so it can change over without choosing
  // again.
  EXPECT_EQ(*run.mode.local, (LocalParams{model, 3}));
}

// With no account a Start listens here at once and says why, nothing asked
// of the cloud, whether or not the speed test has given its verdict yet
// (on a fresh install it may still be running): only a computer the test
// refused, or one without the model, meets the cloud's own refusal.
TEST_F(StartTest, WithoutAnAccountAStartListensHereWithoutWaitingForTheSpeedTest) {
  cloud_->account = false;
  // The answer for the cases that do reach the cloud: a denial without a message, whose own text
  // contains the "Sign in" looked for below.
  cloud_->answer_now = std::unexpected(CredentialFailure{CredentialFailureKind::Denied, std::nullopt});
  struct Case {
    const char* settings;
    bool model;
    bool here;
  };
  const Case cases[] = {
      {R"({"local_stt_tested_engine":"1.2.0"})", true, true},
      {"{}", true, true},  // not tested yet
      {R"({"local_stt_failed_engine":"1.2.0","local_stt_failed_at":1})", true, true},
      {R"({"local_stt_refused_engine":"1.2.0"})", true, false},
      {"{}", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + (c.model ? " with the model" : " without it"));
    // Takes away the model an earlier case left behind, which would otherwise make the case
    // without one pass for one that has it.
    std::filesystem::remove_all(dir_ / "models");
    if (c.model) place_model(STANDARD_MODEL_FILE);
    write_settings(c.settings);
    log_->clear();
    const size_t before = sessions_->count();
    ASSERT_TRUE(start_transcription(state_));
    // Holds for the refused cases as well: they have no tested fallback, and without one the
    // server is not probed.
    EXPECT_TRUE(cloud_->probes.empty());
    const auto events = shown();
    ASSERT_FALSE(events.empty());
    if (!c.here) {
      EXPECT_EQ(sessions_->count(), before);
      EXPECT_NE(events.back().payload.find("Sign in"), std::string::npos) << events.back().payload;
      continue;
    }
    // Nothing in the loop resets this count, so the cases that listen here must stay ahead of
    // those that ask the cloud.
    EXPECT_EQ(cloud_->requests(), 0);
    ASSERT_EQ(sessions_->count(), before + 1);
    EXPECT_EQ(sessions_->at(before).mode.kind, StartMode::Kind::OnDevice);
    // The reason comes first, sent before the engine announces the run.
    EXPECT_EQ(events.front(),
              (Event{"stt_status",
                     R"({"mode":"starting","engine":"local","message":"No account: listening on this computer","source":"advice"})"}));
    stop();
    wait_capture_end(sessions_->at(before));
  }
}

// The choice is kept by the device's stable name: a device plugged in ahead
// of it moves its position, not the choice.
TEST_F(StartTest, TheChosenMicrophoneIsFoundByItsNameWhenItsPositionMoves) {
  // The order is now mic-1 at 0 and desk at 1, so the selection below picks desk.
  host_->plug(platform::FakeDeviceScript::named("desk", "Desk"));
  ASSERT_TRUE(audio_device_select(state_, 1));
  std::ifstream saved(dir_ / "settings.json");
  // The stable name has to be in the saved file beside the position, because the Start finds the
  // device by it.
  EXPECT_EQ(records::Json::parse(saved)["mic_device_id"], "desk");
  host_->plug(platform::FakeDeviceScript::named("usb", "USB"));
  host_->unplug("mic-1");  // now: desk, usb; the stored position 1 is the USB device
  cloud_->answer_now = deepgram();
  ASSERT_TRUE(start_transcription(state_));
  ASSERT_TRUE(host_->wait_playing(1));
  // Going by position alone would have opened usb, which now stands at 1; the name leads to desk
  // at 0.
  EXPECT_EQ(host_->playing().front()->device(), "desk");
  stop();
  wait_capture_end(sessions_->at(0));
}

// The standard model is on the disk but "sonel-2" asks for the larger file. Another model being
// present must neither pass the check nor send the Start to the cloud.
TEST_F(StartTest, OnDeviceChosenWithoutItsModelSaysSoAndNeverTriesTheCloud) {
  write_settings(R"({"stt_provider":"local-parakeet","local_stt_model":"sonel-2"})");
  place_model(STANDARD_MODEL_FILE);  // the other model is chosen
  ASSERT_TRUE(start_transcription(state_));
  EXPECT_EQ(shown(), (std::vector<Event>{
                         {"transcription_status", "\"error\""},
                         {"stt_status", R"({"mode":"stopped","engine":"local","message":"Offline transcription is not set up on this computer yet. Finish setting up in Settings, Listening"})"},
                     }));
  EXPECT_EQ(cloud_->requests(), 0);
  EXPECT_EQ(engine_unlocked().pending_start, 0u);
}

TEST_F(StartTest, TheBatteryNoticeComesBeforeTheRunAndOnlyForAStartThatGoesOn) {
  write_settings(R"({"stt_provider":"local-parakeet"})");
  place_model(STANDARD_MODEL_FILE);
  const Event battery{"stt_status", R"({"mode":"starting","engine":"local","message":"This computer is on battery. Plug it in for the service","source":"advice"})"};
  mains_ = platform::MainsPower::Offline;
  ASSERT_TRUE(start_transcription(state_));
  // The advice is sent under the engine lock just before the run is started, which fixes this
  // order.
  EXPECT_EQ(shown(), (std::vector<Event>{battery, STARTING})) << "no \"Connecting\" for this computer";
  stop();
  wait_capture_end(sessions_->at(0));

  // An unknown power state is treated like mains: only a certain "Offline" brings the notice.
  for (auto power : {platform::MainsPower::Online, platform::MainsPower::Unknown}) {
    mains_ = power;
    log_->clear();
    ASSERT_TRUE(start_transcription(state_));
    EXPECT_EQ(shown(), (std::vector<Event>{STARTING}));
    stop();
    wait_capture_end(sessions_->at(sessions_->count() - 1));
  }

  // A Start overtaken by a Stop says nothing about the battery either.
  mains_ = platform::MainsPower::Offline;
  log_->clear();
  uint64_t token = 0;
  {
    auto e = lock_transcription_engine(state_);
    token = ++(*e)->start_counter;
    (*e)->pending_start = token;
    (*e)->start_cancelled = true;
  }
  // Called directly with a token that is pending but cancelled. It still returns success, since a
  // cancelled Start is an outcome and not an error, and the check before the advice keeps it
  // silent.
  ASSERT_TRUE(start_capture_and_engine(state_, StartMode::on_device({"m", 1}), token));
  EXPECT_TRUE(shown().empty());

  // A cloud start on battery: no notice.
  write_settings("{}");
  cloud_->answer_now = deepgram();
  log_->clear();
  ASSERT_TRUE(start_transcription(state_));
  // The power state is asked for only on the on-device path, so being on battery changes nothing
  // here.
  EXPECT_EQ(shown(), (std::vector<Event>{STARTING, CONNECTING_EVENT}));
}

// The default speech sessions run the cloud session; the provider (a fake on
// loopback) refuses the token, and the run says so after the Start's events.
TEST_F(StartTest, TheCloudRunReportsItsOwnEndAfterTheStartEvents) {
  // Static, so the certificate authority is made once and outlives the server that uses it.
  static const net::testing::TestCa ca = net::testing::TestCa::make();
  // Answers the connection's opening request with 401, so the session fails after the Start has
  // already returned its success.
  net::testing::FakeWsServer server(ca, [](net::testing::FakePeer& peer, int) {
    if (peer.read_request()) peer.refuse(401);
  });
  TranscriptionPorts p;  // the sessions left to the default
  p.ws_client = net::beast_ws_client(net::WsTlsOptions{ca.ca_pem});
  p.provider_hosts = ProviderHosts{server.host(), server.host()};
  p.clock = clock_;
  p.audio_host = host_;
  p.waits = waits_;
  // The log is copied into the closure, so an event sent from a session's thread does not reach it
  // through the test object.
  p.emit = [log = log_](const std::string& n, const std::string& payload) { log->add(n, payload); };
  p.cloud = cloud_;
  p.history = history_;
  p.keep_awake = [](bool) {};
  // Has to be callable: note_run_started calls it for a run with voice activity and does not check
  // it first.
  p.start_watchdog = [](SharedVoiceActivity, uint64_t) {};
  set_transcription_ports(state_, std::move(p));
  cloud_->answer_now = deepgram();
  ASSERT_TRUE(start_transcription(state_));
  // Two stt_status events are due, "Connecting" from the Start and "stopped" from the session; the
  // second comes from another thread and has to be waited for.
  ASSERT_TRUE(log_->wait_for("stt_status", 2));
  EXPECT_EQ(shown(), (std::vector<Event>{
                         STARTING,
                         CONNECTING_EVENT,
                         {"transcription_status", "\"error\""},
                         {"stt_status", R"({"mode":"stopped","engine":"cloud","message":"Transcription session expired. Sign in and try again"})"},
                     }));
  // The capture follows the cleared flag; a new Start is accepted.
  EXPECT_FALSE(running());
  ASSERT_TRUE(start_transcription(state_));
  // The second run adds two more. Waiting for them lets it report its end before the server, a
  // local of this test, is destroyed.
  ASSERT_TRUE(log_->wait_for("stt_status", 4));
}

// Puts tokens straight to the engine, without threads or settings, to pin down which outcome each
// state gives and what it does to the pending mark.
TEST(StartOutcomes, TokenRules) {
  state::AppState state;
  TranscriptionPorts p;
  auto host = platform::FakeAudioHost::make();
  auto sessions = std::make_shared<testing::FakeSessions>();
  p.audio_host = host;
  p.sessions = sessions;
  set_transcription_ports(state, p);
  // Held for the whole test, as start_cloud_transcription works on an engine its caller has
  // already locked.
  auto engine = lock_transcription_engine(state);
  ASSERT_TRUE(engine);
  TranscriptionEngine& e = **engine;
  // Nothing pending, nothing running.
  EXPECT_EQ(start_cloud_transcription(state, e, deepgram(), {}, 7, std::nullopt), StartOutcome::Cancelled);
  // A newer Start took the token.
  e.pending_start = 9;
  // Token 8 meets a pending 9: the older Start loses, and the 9 must stay so that the newer one
  // can still go ahead.
  EXPECT_EQ(start_cloud_transcription(state, e, deepgram(), {}, 8, std::nullopt), StartOutcome::Superseded);
  EXPECT_EQ(e.pending_start, 9u) << "a stale token changes nothing";
  // The pending one, stopped meanwhile.
  e.start_cancelled = true;
  EXPECT_EQ(start_cloud_transcription(state, e, deepgram(), {}, 9, std::nullopt), StartOutcome::Cancelled);
  // The cancelled Start clears its own token and the cancel mark together; a mark left behind
  // would cancel the next Start as well.
  EXPECT_EQ(e.pending_start, 0u);
  EXPECT_FALSE(e.start_cancelled);
  // Already running: only the token is cleared.
  e.running->store(true);
  e.pending_start = 10;
  EXPECT_EQ(start_cloud_transcription(state, e, deepgram(), {}, 10, std::nullopt), StartOutcome::AlreadyRunning);
  EXPECT_EQ(e.pending_start, 0u);
  // The token was cleared just above, so 11 matches nothing. While a run is on this counts as
  // superseded; the first case, with nothing running, was cancelled.
  EXPECT_EQ(start_cloud_transcription(state, e, deepgram(), {}, 11, std::nullopt), StartOutcome::Superseded);
  // None of the refused tokens got as far as handing a run to the sessions.
  EXPECT_EQ(sessions->count(), 0u);
}

TEST(LatencyPreset, ExactWords) {
  EXPECT_EQ(latency_preset("accurate"), 0);
  // "balanced" is not a word the function looks for; it gets 1 as any unknown word does, just like
  // "Fast" with its capital and the empty text below.
  EXPECT_EQ(latency_preset("balanced"), 1);
  EXPECT_EQ(latency_preset("steady"), 2);
  EXPECT_EQ(latency_preset("fast"), 3);
  EXPECT_EQ(latency_preset("Fast"), 1);
  EXPECT_EQ(latency_preset(""), 1);
}

}  // namespace
}  // namespace vantora::transcription
