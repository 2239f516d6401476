// The model download command and the speed test behind it, with a scripted
// on-device engine: one at a time, the flag cleared on every way out, and
// what each measured speed writes into the settings.
#include "app/transcription/download.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "app/records/json.h"
#include "app/transcription/test_fixture.h"

namespace vantora::transcription {
namespace {

class ScriptedEngine final : public OnDeviceEngine {
 public:
  std::expected<void, std::string> download = {};
  std::expected<SpeedProbe, std::string> probe = std::unexpected(std::string("not scripted"));
  std::function<void()> before_model;  // the sparse model file is placed here
  int tests = 0, preloads = 0;
  bool hold_download = false;

  LocalOutcome run_local_session(LocalRunInputs) override { return {}; }
  void preload_local_model() override { ++preloads; }
  std::expected<void, std::string> download_local_model(bool) override {
    std::unique_lock l(m);
    downloading = true;
    cv.notify_all();
    cv.wait(l, [&] { return !hold_download; });
    if (before_model) before_model();
    return download;
  }
  std::expected<SpeedProbe, std::string> speed_test(const std::string& path) override {
    ++tests;
    tested_paths.push_back(path);
    return probe;
  }
  std::string engine_version() override { return "engine-1.4"; }
  bool due = false, usable = false;
  bool speed_test_due() override { return due; }
  bool usable_now() override { return usable; }
  std::optional<std::string> crash_note_stage(const std::string&) override { return std::nullopt; }
  std::optional<std::string> next_to_test;  // a new model the test measures before the one that listens
  bool fallback_stays = false;
  std::expected<void, std::string> placed = {};
  std::vector<std::string> tested_paths, chosen;
  std::vector<std::optional<std::string>> done_events;
  int cancels = 0;
  std::optional<std::string> model_to_test(bool) override { return next_to_test; }
  bool shipped_engine_stays(const std::string& path) override { return fallback_stays && next_to_test == path; }
  std::expected<void, std::string> use_model_file(const std::string& path) override {
    chosen.push_back(path);
    return placed;
  }
  void cancel_download() override { ++cancels; }
  void model_work_done(const std::optional<std::string>& error) override { done_events.push_back(error); }

  void release() {
    std::lock_guard l(m);
    hold_download = false;
    cv.notify_all();
  }
  bool wait_downloading() {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return downloading; });
  }
  std::mutex m;
  std::condition_variable cv;
  bool downloading = false;
};

SpeedProbe probe(double usual, std::optional<double> larger) {
  return {"CPU", 0, "Linux x86_64", "engine-1.4", usual, larger, speed_verdict(usual, larger)};
}

class ModelDownload : public testing::TranscriptionBench {
 protected:
  void SetUp() override {
    on_device_ = engine;
    TranscriptionBench::SetUp();
    write_settings("{}");
    engine->before_model = [this] { place_model("speech-en-1.bin"); };
  }
  records::Json settings() {
    std::ifstream in(dir_ / "settings.json");
    return records::Json::parse(in);
  }
  bool busy() { return speech_flags(state_).speed_test_running.load(); }

  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
};

TEST_F(ModelDownload, ASecondCallWhileTheFirstDownloadsAnswersLater) {
  engine->hold_download = true;
  engine->probe = probe(4.0, std::nullopt);
  Result<std::string> first;
  std::thread t([&] { first = local_stt_download(state_); });
  ASSERT_TRUE(engine->wait_downloading());
  EXPECT_EQ(local_stt_download(state_), "later");
  EXPECT_TRUE(busy()) << "the first still holds the flag";
  engine->release();
  t.join();
  EXPECT_EQ(first, "ready");
  EXPECT_EQ(engine->preloads, 1);
  EXPECT_FALSE(busy());
}

// The download's own sentence is the answer, whole: no error kind before it.
TEST_F(ModelDownload, AFailedDownloadAnswersItsSentenceAndLeavesTheFlagClear) {
  engine->download = std::unexpected(std::string("The download service could not be reached"));
  auto r = local_stt_download(state_);
  ASSERT_FALSE(r);
  EXPECT_EQ(app_error_text(r.error()), "The download service could not be reached");
  EXPECT_FALSE(busy());
  EXPECT_EQ(engine->tests, 0);
  EXPECT_EQ(settings(), records::Json::object()) << "nothing written";
}

TEST_F(ModelDownload, NoModelOrNoMeasurementAnswersLater) {
  engine->before_model = nullptr;  // the download left no model file
  EXPECT_EQ(local_stt_download(state_), "later");
  EXPECT_EQ(engine->tests, 0);
  engine->before_model = [this] { place_model("speech-en-1.bin"); };
  engine->probe = std::unexpected(std::string("a service is running"));
  EXPECT_EQ(local_stt_download(state_), "later");
  EXPECT_FALSE(busy());
}

TEST_F(ModelDownload, VerdictsAtTheirBoundaries) {
  struct Case {
    double usual;
    std::optional<double> larger;
    SpeedProbe::Verdict verdict;
  };
  const Case cases[] = {
      {3.5, std::nullopt, SpeedProbe::Verdict::Usual},
      {3.4999, 2.4, SpeedProbe::Verdict::Larger},
      {3.4, 2.3999, SpeedProbe::Verdict::TooSlow},
      {3.4, std::nullopt, SpeedProbe::Verdict::TooSlow},
  };
  for (const auto& c : cases) EXPECT_EQ(speed_verdict(c.usual, c.larger), c.verdict) << c.usual;
}

TEST_F(ModelDownload, WhatEachSpeedWritesIntoTheSettings) {
  engine->probe = probe(3.5, std::nullopt);
  EXPECT_EQ(local_stt_download(state_), "ready");
  EXPECT_EQ(settings()["local_stt_latency"], "balanced");
  EXPECT_EQ(settings()["local_stt_tested_engine"], "engine-1.4");

  engine->probe = probe(3.4, 2.4);
  EXPECT_EQ(local_stt_download(state_), "ready");
  EXPECT_EQ(settings()["local_stt_latency"], "steady");

  // Too slow: the first time marked with its time, and a download within
  // 20 minutes answers "slow" without testing again.
  engine->probe = probe(3.4, 2.3);
  EXPECT_EQ(local_stt_download(state_), "slow");
  EXPECT_EQ(settings()["local_stt_failed_engine"], "engine-1.4");
  EXPECT_EQ(settings()["local_stt_failed_at"], clock_->unix_ms());
  const int tests = engine->tests;
  clock_->advance_ms(1'199'999);
  EXPECT_EQ(local_stt_download(state_), "slow");
  EXPECT_EQ(engine->tests, tests);

  // Twenty minutes on, too slow again with the same engine: refused, and
  // the cloud chosen.
  clock_->advance_ms(1);
  auto refused = local_stt_download(state_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(app_error_text(refused.error()), TOO_SLOW_REFUSED);
  const auto s = settings();
  EXPECT_EQ(s["local_stt_refused_engine"], "engine-1.4");
  EXPECT_EQ(s["stt_provider"], "deepgram-ws");
  for (const char* gone : {"local_stt_failed_engine", "local_stt_tested_engine"})
    EXPECT_TRUE(!s.contains(gone) || s[gone].is_null()) << gone;
  EXPECT_FALSE(busy());
}

// A new whisper file is the one measured; while the shipped engine goes on
// listening, its being too slow marks nothing against the engine version
// (a lighter model may still be tried at once), and the cloud choice stays.
TEST_F(ModelDownload, ANewModelTooSlowLeavesTheShippedEngineListeningAndUnmarked) {
  write_settings(R"({"stt_provider":"local-parakeet","local_stt_tested_engine":"engine-1.4"})");
  engine->next_to_test = (dir_ / "models" / "speech-en-1.bin").string();
  engine->fallback_stays = true;
  engine->probe = probe(0.8, 0.6);
  EXPECT_EQ(local_stt_download(state_), "slow");
  EXPECT_EQ(engine->tested_paths, std::vector<std::string>{*engine->next_to_test});
  auto s = settings();
  EXPECT_FALSE(s.contains("local_stt_failed_engine") && !s["local_stt_failed_engine"].is_null());
  EXPECT_EQ(s["stt_provider"], "local-parakeet");
  EXPECT_EQ(s["local_stt_tested_engine"], "engine-1.4") << "the shipped engine's pass stays";
  EXPECT_EQ(local_stt_download(state_), "slow") << "tested again, not answered from a failure mark";
  EXPECT_EQ(engine->tests, 2);
  // The progress events' last one comes once per download, after its test.
  EXPECT_EQ(engine->done_events, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  EXPECT_FALSE(busy());
}

TEST_F(ModelDownload, AChosenModelFileIsPlacedThenTestedOrItsRefusalIsAnswered) {
  engine->placed = std::unexpected(std::string("That file is not a Whisper speech model Vantora can use."));
  auto r = local_stt_use_model_file(state_, "/somewhere/notes.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(app_error_text(r.error()), "That file is not a Whisper speech model Vantora can use.");
  EXPECT_EQ(engine->tests, 0) << "nothing to test";
  EXPECT_TRUE(engine->done_events.empty());

  engine->placed = {};
  place_model("speech-en-1.bin");
  engine->next_to_test = (dir_ / "models" / "speech-en-1.bin").string();
  engine->probe = probe(3.5, std::nullopt);
  EXPECT_EQ(local_stt_use_model_file(state_, "/somewhere/ggml-base.en.bin"), "ready");
  EXPECT_EQ(engine->chosen, (std::vector<std::string>{"/somewhere/notes.txt", "/somewhere/ggml-base.en.bin"}));
  EXPECT_EQ(engine->tested_paths, std::vector<std::string>{*engine->next_to_test});
  EXPECT_EQ(engine->preloads, 1);
  EXPECT_EQ(engine->done_events.size(), 1u);
  EXPECT_FALSE(busy());

  local_stt_download_cancel(state_);
  EXPECT_EQ(engine->cancels, 1);
}

TEST_F(ModelDownload, TheSpeedReportCarriesTheMeasurementInItsKeyOrder) {
  struct ReportingCloud final : CloudAccess {
    bool probe_backend(uint32_t) override { return true; }
    std::expected<SttCredential, CredentialFailure> fetch_stt_credential(bool, bool) override {
      return std::unexpected(CredentialFailure{});
    }
    void send_speed_report(const std::string& body, int64_t limit_ms) override {
      reports.push_back(body);
      limits.push_back(limit_ms);
    }
    std::vector<std::string> reports;
    std::vector<int64_t> limits;
  };
  auto reporting = std::make_shared<ReportingCloud>();
  TranscriptionPorts p;
  p.clock = clock_;
  p.cloud = reporting;
  p.on_device = engine;
  set_transcription_ports(state_, std::move(p));
  place_model("speech-en-1.bin");
  SpeedProbe slow = probe(1.25, 0.5);
  slow.memory_mb = 8192;
  engine->probe = slow;
  EXPECT_EQ(speed_test_and_report(state_, false), SpeedTestResult::TooSlow);
  ASSERT_EQ(reporting->reports.size(), 1u);
  EXPECT_EQ(reporting->reports[0], R"({"card":"CPU","memoryMb":8192,"os":"Linux x86_64","engine":"engine-1.4",)"
                                   R"("usualX":1.25,"largerX":0.5,"verdict":"tooslow"})");
  EXPECT_EQ(reporting->limits[0], 10'000);
}

// Test again forgets the earlier verdicts, waits for a test already under
// way, runs its own and tells the windows what it found.
TEST_F(ModelDownload, TestAgainRunsTheTestAndSaysWhatItFound) {
  place_model("speech-en-1.bin");
  write_settings(R"({"local_stt_refused_engine":"engine-1.4","local_stt_failed_engine":"engine-1.4",
                     "local_stt_failed_at":5})");
  struct Case {
    double usual;
    const char* answer;
    const char* verdict;
    const char* says;
  } cases[] = {
      {8.0, "ready", "passed", "This computer keeps up with live speech (the test ran 8.0 times as fast as it was spoken)"},
      {1.5, "slow", "slow", "This computer was too slow for live speech in the test (it ran 1.5 times"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    log_->clear();
    engine->probe = probe(c.usual, c.usual < 3.5 ? std::optional<double>(1.0) : std::nullopt);
    speech_flags(state_).speed_test_running.store(true);  // the upkeep's test
    Result<std::string> answer;
    std::thread t([&] { answer = local_stt_test_again(state_); });
    std::this_thread::yield();
    const int before = engine->tests;
    speech_flags(state_).speed_test_running.store(false);
    t.join();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(engine->tests, before + 1);
    EXPECT_FALSE(busy());
    auto events = log_->named(SPEED_TEST_EVENT);
    ASSERT_EQ(events.size(), 1u);
    const auto payload = records::Json::parse(events[0].payload);
    EXPECT_EQ(payload["verdict"], c.verdict);
    EXPECT_EQ(payload["speed"], c.usual);
    EXPECT_NE(payload["message"].get<std::string>().find(c.says), std::string::npos) << payload.dump();
  }
  EXPECT_TRUE(settings()["local_stt_refused_engine"].is_null());
}

TEST_F(ModelDownload, TheUpkeepTestsWhenDueNeverBesideADownloadAndKeepsTheModelLoaded) {
  place_model("speech-en-1.bin");
  engine->probe = probe(4.0, std::nullopt);
  uint32_t tests = 0;
  // Not due: only the preload, and the long wait unless the engine is usable.
  EXPECT_EQ(on_device_upkeep_pass(state_, tests), 1'800'000);
  engine->usable = true;
  EXPECT_EQ(on_device_upkeep_pass(state_, tests), 120'000);
  EXPECT_EQ(engine->tests, 0);
  EXPECT_EQ(engine->preloads, 2);
  // Due, but a download holds the flag: no test this time.
  engine->due = true;
  speech_flags(state_).speed_test_running.store(true);
  EXPECT_EQ(on_device_upkeep_pass(state_, tests), 120'000);
  EXPECT_EQ(tests, 0u);
  speech_flags(state_).speed_test_running.store(false);
  // After a fifth test the wait is always the long one.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(on_device_upkeep_pass(state_, tests), 120'000) << i;
  EXPECT_EQ(on_device_upkeep_pass(state_, tests), 1'800'000);
  EXPECT_EQ(tests, 5u);
  EXPECT_EQ(engine->tests, 5);
  EXPECT_FALSE(busy());
}

}  // namespace
}  // namespace vantora::transcription

namespace vantora::transcription {
namespace {

// The upkeep task holds the state's life token across its waits; a task that
// ends must give it back exactly once, or the state's own token goes with it.
TEST(OnDeviceUpkeep, ATaskThatEndsLeavesTheStatesLifeTokenAsItFoundIt) {
  state::AppState state;  // no on-device engine: the first pass ends the loop
  const long before = state.life().use_count();
  for (int i = 0; i < 3; ++i) {
    auto h = base::global_runtime().spawn(on_device_upkeep_task(state));
    ASSERT_TRUE(h.join().has_value());
  }
  // The answer comes just before the frame lets go of its copy.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (state.life().use_count() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(state.life().use_count(), before);
}

}  // namespace
}  // namespace vantora::transcription
