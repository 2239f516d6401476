#include "app/transcription/local/card_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/state/app_state.h"

namespace vantora::transcription_local {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CardGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantora-card-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "models");
    models_ = dir_ / "models";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A trial of the real child (this test program with the switch) against
  // the scripted card.
  CardTrialEnv env(const std::string& script, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::ofstream(dir_ / "fake.conf") << script;
    CardTrialEnv e;
    e.program_folder = fs::path(VANTORA_ENGINE_TEST_DIR);
    e.executable = fs::read_symlink("/proc/self/exe");
    e.extra_env = {"VANTORA_FAKE_ENGINE=" + (dir_ / "fake.conf").string()};
    e.limit = limit;
    e.log = [this](const std::string& level, const std::string& m) { lines_.push_back(level + ": " + m); };
    return e;
  }
  fs::path dir_, models_;
  std::vector<std::string> lines_;
};

TEST_F(CardGuard, TrialsCountStrikesAndTheSecondFailureTurnsTheCardOff) {
  struct Case {
    std::string what;
    std::string script;
    std::chrono::milliseconds limit;
    uint32_t strikes_before;
    bool usable;
    std::string strikes_after;  // file text, "" when absent
    std::string off;            // ".gpu-off" text, "-" when absent
    std::string message_start;
  } cases[] = {
      {"answer", "device=Card A|Fast card|1|1\ndevice=Card B|Slow card|2|1\n", std::chrono::seconds(30), 1, true, "",
       "-", "info: On-device STT: the graphics card answered in "},
      {"empty answer", "", std::chrono::seconds(30), 0, true, "", "-", "info: On-device STT: the graphics card answered in "},
      {"failed once", "init=crash\n", std::chrono::seconds(30), 0, false, "1", "-",
       "warn: On-device STT: trying the graphics card failed after "},
      {"failed twice", "init=crash\n", std::chrono::seconds(30), 1, false, "2",
       "It failed while starting the graphics card", "warn: On-device STT: trying the graphics card failed after "},
      {"garbage output", "init=garbage\n", std::chrono::seconds(30), 0, false, "1", "-",
       "warn: On-device STT: trying the graphics card failed after "},
      {"stalled once", "init=hang\n", std::chrono::milliseconds(300), 0, false, "1", "-",
       "warn: On-device STT: the graphics card did not answer in "},
      {"stalled twice", "init=hang\n", std::chrono::milliseconds(300), 1, false, "2",
       "It stalled while starting the graphics card", "warn: On-device STT: the graphics card did not answer in "},
  };
  for (const auto& c : cases) {
    clear_gpu_markers(models_);
    lines_.clear();
    write_gpu_strikes(models_, c.strikes_before);
    EXPECT_EQ(try_graphics_card(models_, env(c.script, c.limit)), c.usable) << c.what;
    EXPECT_EQ(fs::exists(models_ / GPU_STRIKES_MARKER) ? slurp(models_ / GPU_STRIKES_MARKER) : "", c.strikes_after)
        << c.what;
    EXPECT_EQ(fs::exists(models_ / GPU_OFF_MARKER) ? slurp(models_ / GPU_OFF_MARKER) : "-", c.off) << c.what;
    ASSERT_EQ(lines_.size(), 2u) << c.what;
    EXPECT_EQ(lines_[0], "info: On-device STT: trying the graphics card") << c.what;
    EXPECT_TRUE(lines_[1].starts_with(c.message_start)) << c.what << ": " << lines_[1];
  }
}

TEST_F(CardGuard, TheAnswerNamesTheDevicesAndMarksTheDedicatedOne) {
  CardTrialEnv e = env("device=Card A|Fast card|1|1\ndevice=Card B|Slow card|2|1\n");
  ProbeResult r = spawn_card_probe({e.executable->string(), CARD_TEST_SWITCH}, e.extra_env, e.limit);
  ASSERT_EQ(r.kind, ProbeResult::Answer);
  EXPECT_EQ(r.answer, "Card A (Fast card) [dedicated], Card B (Slow card)");
  EXPECT_EQ(card_trial_outcome({ProbeResult::Answer, ""}, 3, 1.25).message,
            "the graphics card answered in 1.2 s: nothing found");
}

TEST_F(CardGuard, AChildThatCannotStartLeavesTheCountAlone) {
  CardTrialEnv e = env("");
  e.executable = dir_ / "no-such-program";
  write_gpu_strikes(models_, 1);
  EXPECT_TRUE(try_graphics_card(models_, e));
  EXPECT_EQ(slurp(models_ / GPU_STRIKES_MARKER), "1");
  EXPECT_EQ(lines_.back(), "info: On-device STT: the graphics card could not be tried first; going ahead");
}

TEST_F(CardGuard, WithoutAVulkanFolderNoChildIsStarted) {
  CardTrialEnv e = env("init=crash\n");
  e.program_folder = dir_;
  write_gpu_strikes(models_, 1);
  EXPECT_TRUE(try_graphics_card(models_, e));
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(slurp(models_ / GPU_STRIKES_MARKER), "1");
}

TEST_F(CardGuard, StrikeFilesReadStrictly) {
  struct Case {
    std::string text;
    uint32_t strikes;
  } cases[] = {{"+3", 3}, {" 7 \n", 7}, {"-1", 0}, {"3a", 0}, {"", 0}, {"4294967295", 4294967295u}, {"4294967296", 0}};
  for (const auto& c : cases) {
    std::ofstream(models_ / GPU_STRIKES_MARKER) << c.text;
    EXPECT_EQ(read_gpu_strikes(models_), c.strikes) << c.text;
  }
  write_gpu_strikes(models_, 0);
  EXPECT_FALSE(fs::exists(models_ / GPU_STRIKES_MARKER));
  EXPECT_EQ(read_gpu_strikes(models_), 0u);
}

TEST_F(CardGuard, AStallTurnsTheCardOffUntilThatStartGetsReady) {
  std::vector<std::string> lines;
  LogSink log = [&](const std::string& level, const std::string& m) { lines.push_back(level + ": " + m); };
  auto a = std::make_shared<std::atomic<bool>>(false), b = std::make_shared<std::atomic<bool>>(false);
  card_stall_callback(models_, a, "reading the model", log);
  EXPECT_EQ(slurp(models_ / GPU_OFF_MARKER), "It stalled reading the model");
  card_stall_callback(models_, b, "doing its first work", log);
  EXPECT_EQ(slurp(models_ / GPU_OFF_MARKER), "It stalled reading the model");
  EXPECT_EQ(lines.size(), 1u);
  // The first start gets ready; the second still stands.
  card_ready_after_stall(models_, true, a, log);
  EXPECT_TRUE(fs::exists(models_ / GPU_OFF_MARKER));
  card_ready_after_stall(models_, true, b, log);
  EXPECT_FALSE(fs::exists(models_ / GPU_OFF_MARKER));
  EXPECT_EQ(lines.back(), "info: On-device STT: the graphics card got ready after all; it stays on");

  // Another reason stays.
  write_gpu_off_marker(models_, "It closed Vantora while it was loading the speech model");
  auto c = std::make_shared<std::atomic<bool>>(true);
  STALL_MARKS = 1;
  card_ready_after_stall(models_, true, c, log);
  EXPECT_TRUE(fs::exists(models_ / GPU_OFF_MARKER));
  EXPECT_EQ(STALL_MARKS.load(), 0u);
}

TEST_F(CardGuard, TheOperatorSwitchWaitsForTheNextStart) {
  state::AppState app;
  **app.data_dir.lock() = dir_;
  std::vector<std::string> lines;
  LogSink log = [&](const std::string& level, const std::string& m) { lines.push_back(level + ": " + m); };
  // No vulkan folder: the verdict of this run is "usable" at once.
  CardTrialEnv e = env("");
  e.program_folder = dir_;
  EXPECT_TRUE(card_trial_verdict(app, e));
  local_stt_set_gpu(app, false, log);
  EXPECT_EQ(lines.back(), "info: On-device STT: graphics card turned off for transcription (from the next launch)");
  LocalSttGpuStatus s = local_stt_gpu_status(app);
  EXPECT_FALSE(s.on);
  EXPECT_EQ(s.off_because, std::nullopt);  // empty: turned off by the operator
  EXPECT_TRUE(s.restart_needed);
  EXPECT_FALSE(s.test_failed);
  write_gpu_strikes(models_, 1);
  local_stt_set_gpu(app, true, log);
  s = local_stt_gpu_status(app);
  EXPECT_TRUE(s.on);
  EXPECT_FALSE(s.restart_needed);
  EXPECT_FALSE(s.test_failed);
  EXPECT_FALSE(fs::exists(models_ / GPU_STRIKES_MARKER));
}

}  // namespace
}  // namespace vantora::transcription_local
