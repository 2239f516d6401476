// The speed test over the real engine library with the scripted card: its
// refusals in their order, the verdict at the exact limits (time comes from
// a scripted clock, so a pass "takes" what the case says), the card figures
// of the answer, a service that starts mid-test, and the test recording.
#include "app/transcription/local/speed_test.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/state/app_state.h"
#include "app/transcription/local/card_guard.h"
#include "app/transcription/local/engine_api.h"
#include "app/transcription/local/loading.h"
#include "app/transcription/local/engine/ggml_check.h"
#include "app/transcription/local/engine/whisper/hub_fixture.h"
#include "app/transcription/local/model_files.h"
#include "app/transcription/local/model_record.h"

namespace vantora::transcription_local {
namespace {

namespace fs = std::filesystem;
using Verdict = transcription::SpeedProbe::Verdict;

class SpeedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(engine().has_value()) << engine().error();
    ASSERT_EQ(init_backends(VANTORA_ENGINE_TEST_DIR), std::nullopt);
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantora-speed-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "models");
    **app_.data_dir.lock() = dir_;
    script("");
    ASSERT_EQ(init_backends(fs::path(VANTORA_ENGINE_TEST_DIR) / "vulkan"), std::nullopt);
    model_ = dir_ / "models" / DEFAULT_MODEL_FILE;
    std::ofstream(model_) << "vantora-fake-model\n";
    MODEL_LOAD_BUSY = false;
    APP_QUITTING = false;
  }
  void TearDown() override {
    unsetenv("VANTORA_FAKE_ENGINE");
    MODEL_LOAD_BUSY = false;
    APP_QUITTING = false;
    fs::remove_all(dir_);
  }
  void script(const std::string& extra) {
    std::ofstream(dir_ / "fake.conf") << "device=Card A|Fast card|1|4000000000\ntext=in the beginning\n" << extra;
    setenv("VANTORA_FAKE_ENGINE", (dir_ / "fake.conf").c_str(), 1);
  }

  // Each pass starts at 0 and ends after the next of `seconds`.
  SpeedTestHooks hooks(std::vector<double> seconds) {
    SpeedTestHooks h;
    h.card_verdict = [](state::AppState&) { return true; };
    h.service_running = [] { return false; };
    h.log = [](const std::string&, const std::string&) {};
    auto calls = std::make_shared<size_t>(0);
    passes_ = std::make_shared<size_t>(0);
    h.clock.seconds = [calls, passes = passes_, seconds = std::move(seconds)] {
      const size_t n = (*calls)++;
      if (n % 2 == 0) return 0.0;
      const size_t pass = (*passes)++;
      return pass < seconds.size() ? seconds[pass] : 1.0;
    };
    return h;
  }

  void expect_given_back() {
    EXPECT_EQ(ENGINE_USERS.load(), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "models" / LOADING_NOTE)) << "the crash guard is let go";
  }

  fs::path dir_, model_;
  state::AppState app_;
  std::shared_ptr<size_t> passes_;
};

TEST_F(SpeedTest, RefusalsComeInTheirOrder) {
  // Each case also holds every later condition, so only the order decides.
  struct Case {
    const char* what;
    bool crash_note, service, busy, quitting, card;
    const char* backend;
    bool streams;
    const char* answer;
  } cases[] = {
      {"crash note", true, true, true, true, false, "CPU", false, "it closed the app last time"},
      {"service", false, true, true, true, false, "CPU", false, "a service is running"},
      {"model being loaded", false, false, true, true, false, "CPU", false, "the model is being loaded"},
      {"quitting", false, false, false, true, false, "CPU", false, "quitting"},
      {"card not in use", false, false, false, false, false, "CPU", false, "the graphics card is not in use"},
      {"processor back-end, any case", false, false, false, false, true, "CPU-Fallback", false,
       "no graphics card to run on"},
      {"cannot stream", false, false, false, false, true, "vulkan", false, "this model does not stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    script(std::string("backend=") + c.backend + "\nstreams=" + (c.streams ? "1" : "0") + "\n");
    if (c.crash_note)
      std::ofstream(crash_note_path(dir_ / "models", DEFAULT_MODEL_FILE)) << crash_note_text({"model", DEFAULT_MODEL_FILE, ""});
    MODEL_LOAD_BUSY = c.busy;
    APP_QUITTING = c.quitting;
    auto h = hooks({});
    h.service_running = [&] { return c.service; };
    h.card_verdict = [&](state::AppState&) { return c.card; };
    auto answer = speed_test_task(app_, model_, h);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.answer);
    EXPECT_EQ(MODEL_LOAD_BUSY.load(), c.busy) << "another's load keeps its flag; ours is given back";
    EXPECT_EQ(*passes_, 0u);
    APP_QUITTING = false;
    expect_given_back();
    TearDown();
  }
}

TEST_F(SpeedTest, VerdictAtTheExactLimits) {
  // Seconds a 30 s pass takes: 30 / 8.571428571428571 is exactly 3.5, 30 / 12.5 exactly 2.4.
  struct Case {
    const char* what;
    double usual_s;
    std::optional<double> larger_s;
    Verdict verdict;
    double usual_x;
    std::optional<double> larger_x;
  } cases[] = {
      {"usual at 3.5", 8.571428571428571, std::nullopt, Verdict::Usual, 3.5, std::nullopt},
      {"larger at 2.4", 8.6, 12.5, Verdict::Larger, 30 / 8.6, 2.4},
      {"too slow at 2.39", 8.6, 12.552301255230125, Verdict::TooSlow, 30 / 8.6, 2.39},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> seconds{1.0, c.usual_s};  // the warm-up's speed is thrown away
    if (c.larger_s) seconds.push_back(*c.larger_s);
    auto answer = speed_test_task(app_, model_, hooks(seconds));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->verdict, c.verdict);
    EXPECT_EQ(answer->usual_x, c.usual_x);
    EXPECT_EQ(answer->larger_x, c.larger_x);
    EXPECT_EQ(*passes_, seconds.size()) << "the larger pass runs only below 3.5";
    // The card the model went to (the first registration in this process listed it).
    auto card = choose_compute_device(list_devices(), true);
    ASSERT_TRUE(card);
    EXPECT_EQ(answer->card, card->description.empty() ? card->name : card->description);
    EXPECT_EQ(answer->memory_mb, card->memory >> 20);
    EXPECT_GT(answer->memory_mb, 0u);
    EXPECT_EQ(answer->engine, engine_version().value_or("?"));
    EXPECT_EQ(answer->os, speed_test_os_text());
    EXPECT_FALSE(MODEL_LOAD_BUSY.load());
    expect_given_back();
  }
}

TEST_F(SpeedTest, AServiceThatStartsDuringAPassEndsTheTest) {
  auto h = hooks({1.0, 1.0});
  auto asked = std::make_shared<int>(0);
  // Asked once before the test and before each of the warm-up's 50 chunks;
  // the service starts in the measuring pass.
  h.service_running = [asked] { return ++*asked > 60; };
  auto answer = speed_test_task(app_, model_, h);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "a service began");
  EXPECT_FALSE(MODEL_LOAD_BUSY.load());
  expect_given_back();
}

// The model shipped with the program is made for the processor: it is
// measured there, with no card trial, and its answer names the processor.
TEST_F(SpeedTest, TheShippedModelIsMeasuredOnTheProcessor) {
  unsetenv("VANTORA_FAKE_ENGINE");
  const fs::path shipped = fs::path(VANTORA_ENGINE_DIR) / SHIPPED_MANIFEST;
  ASSERT_TRUE(runs_on_processor(shipped));
  EXPECT_FALSE(runs_on_processor(model_));
  auto h = hooks({1.0, 2.0});  // 30 s of audio in 2 s of processor time: 15 times as fast as spoken
  h.processor_clock = h.clock;
  h.clock.seconds = []() -> double {
    ADD_FAILURE() << "the processor's model is timed by processor time";
    return 0;
  };
  h.card_verdict = [](state::AppState&) -> bool {
    ADD_FAILURE() << "no card is tried for the processor's model";
    return false;
  };
  auto answer = speed_test_task(app_, shipped, h);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->card, PROCESSOR_LABEL);
  EXPECT_EQ(answer->memory_mb, 0u);
  EXPECT_EQ(answer->usual_x, 15.0);
  EXPECT_EQ(answer->verdict, Verdict::Usual);
  EXPECT_EQ(*passes_, 2u);
  expect_given_back();
}

// A whisper file with no card in use is measured on the processor (by the
// clock on the wall: whisper decodes on threads of its own), not refused,
// and its verdict is kept beside it; so is a file the engine cannot load.
TEST_F(SpeedTest, AWhisperFileIsMeasuredOnTheProcessorWithoutACard) {
  unsetenv("VANTORA_FAKE_ENGINE");
  fs::remove(model_);
  ASSERT_TRUE(transcribe_engine::write_weightless_whisper_model(model_.string(), transcribe_engine::WhisperSize::Tiny));
  ASSERT_TRUE(may_run_on_processor(model_));
  EXPECT_FALSE(runs_on_processor(model_)) << "a card is still tried first where one is in use";
  auto h = hooks({1.0, 2.0});
  h.card_verdict = [](state::AppState&) { return false; };
  h.processor_clock.seconds = []() -> double {
    ADD_FAILURE() << "whisper is timed by the clock on the wall";
    return 0;
  };
  auto answer = speed_test_task(app_, model_, h);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->card, PROCESSOR_LABEL);
  EXPECT_EQ(answer->usual_x, 15.0);
  EXPECT_EQ(answer->verdict, Verdict::Usual);
  expect_given_back();
  auto record = read_model_record(dir_ / "models");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->verdict, "usual");
  EXPECT_EQ(record->tested_engine, engine_version().value_or("?"));
  EXPECT_EQ(record->usual_x, 15.0);

  // Not run (a service is on): nothing learnt, the verdict stays.
  h = hooks({1.0, 2.0});
  h.card_verdict = [](state::AppState&) { return false; };
  h.service_running = [] { return true; };
  EXPECT_EQ(speed_test_task(app_, model_, h).error(), "a service is running");
  EXPECT_EQ(read_model_record(dir_ / "models")->verdict, "usual");

  record_speed_verdict(app_, model_, std::unexpected(std::string("load_model: bad (status 4)")), true);
  EXPECT_EQ(read_model_record(dir_ / "models")->verdict, "unloadable");
}

// The processor's limits: it streams without a card's overhead.
TEST(ProcessorSpeedVerdict, AtItsLimits) {
  EXPECT_EQ(processor_speed_verdict(1.5, std::nullopt), Verdict::Usual);
  EXPECT_EQ(processor_speed_verdict(1.49, 1.2), Verdict::Larger);
  EXPECT_EQ(processor_speed_verdict(1.49, 1.19), Verdict::TooSlow);
  EXPECT_EQ(processor_speed_verdict(0.4, std::nullopt), Verdict::TooSlow);
}

TEST(SpeedTestRecording, FixedSpeechLikeNoise) {
  const auto measure = speed_test_recording(SPEED_MEASURE_SAMPLES);
  const auto warm_up = speed_test_recording(SPEED_WARM_UP_SAMPLES);
  ASSERT_EQ(measure.size(), 480'000u);
  EXPECT_EQ(measure[0], 0.0f) << "the syllable pulse is 0 at t = 0";
  EXPECT_TRUE(std::equal(warm_up.begin(), warm_up.end(), measure.begin()));
  EXPECT_EQ(measure, speed_test_recording(SPEED_MEASURE_SAMPLES));
  float peak = 0;
  double energy = 0;
  for (float v : measure) {
    peak = std::max(peak, std::abs(v));
    energy += static_cast<double>(v) * v;
  }
  EXPECT_LE(peak, 1.0f);
  EXPECT_GT(energy / static_cast<double>(measure.size()), 1e-6) << "not silence";
  // Pulses 3.5 a second: the second half of each 1/3.5 s period is silent.
  EXPECT_EQ(measure[static_cast<size_t>(16000 / 3.5 * 0.75)], 0.0f);
}

}  // namespace
}  // namespace vantora::transcription_local

namespace vantora::transcription_local {
namespace {

// The words the model hears in a recording, streamed as the speed test
// streams it.
size_t words_heard(const fs::path& model_path, const std::vector<float>& audio) {
  auto model = load_model(model_path);
  EXPECT_TRUE(model) << (model ? "" : model.error());
  if (!model) return 0;
  auto session = open_session(*model);
  EXPECT_TRUE(session);
  if (!session) return 0;
  auto stream = Stream::begin(**session, 1);
  EXPECT_TRUE(stream);
  if (!stream) return 0;
  for (size_t at = 0; at < audio.size(); at += 1600)
    EXPECT_TRUE((*stream)->feed(audio.data() + at, std::min<size_t>(1600, audio.size() - at)));
  EXPECT_TRUE((*stream)->finalize());
  return session_words(**session).size();
}

// The hub's tiny.en on this computer's processor: the read speech the test
// plays is heard as speech (synthetic noise would be measured on the few
// words whisper makes of it, not on a sermon), and the test answers a
// measurement and keeps it.
TEST(SpeedTestWithAHubModel, TinyEnHearsTheTestSpeechAndIsMeasuredOnTheProcessor) {
  ASSERT_TRUE(engine().has_value()) << engine().error();
  ASSERT_EQ(init_backends(VANTORA_ENGINE_TEST_DIR), std::nullopt);
  auto converted = transcribe_engine::testing::hub_ggml_model("tiny.en");
  ASSERT_TRUE(converted) << converted.error();
  set_speed_test_speech_for_tests(fs::path(VANTORA_ENGINE_TEST_DIR) / SPEED_TEST_SPEECH);
  struct Forget {
    ~Forget() { set_speed_test_speech_for_tests(std::nullopt); }
  } forget;
  const auto spoken = spoken_speed_test_recording(SPEED_MEASURE_SAMPLES);
  ASSERT_EQ(spoken.size(), SPEED_MEASURE_SAMPLES);
  EXPECT_FALSE(spoken == voiced_speed_test_recording(SPEED_MEASURE_SAMPLES)) << "the read speech was found";
  const size_t speech_words = words_heard(*converted, spoken);
  const size_t noise_words = words_heard(*converted, speed_test_recording(SPEED_MEASURE_SAMPLES));
  // About 80 words are read in those 30 s.
  EXPECT_GE(speech_words, 40u);
  EXPECT_LT(noise_words * 4, speech_words) << "noise is no stand-in for speech";

  const fs::path dir = fs::temp_directory_path() / ("vantora-speed-hub-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "models");
  state::AppState app;
  **app.data_dir.lock() = dir;
  const fs::path model = dir / "models" / DEFAULT_MODEL_FILE;
  fs::copy_file(*converted, model);
  SpeedTestHooks h;
  h.card_verdict = [](state::AppState&) { return false; };
  h.service_running = [] { return false; };
  h.log = [](const std::string&, const std::string&) {};
  MODEL_LOAD_BUSY = false;
  auto answer = speed_test_task(app, model, h);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->card, PROCESSOR_LABEL);
  EXPECT_GT(answer->usual_x, 0.0);
  auto record = read_model_record(dir / "models");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->verdict, std::string(transcription::speed_verdict_word(answer->verdict)));
  std::cout << "tiny.en here: " << answer->usual_x << "x real time, heard " << speech_words << " words of speech and "
            << noise_words << " of noise\n";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantora::transcription_local
