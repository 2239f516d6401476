#include "app/transcription/local/crash_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/transcription/local/card_guard.h"

namespace vantora::transcription_local {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Lines {
  std::vector<std::string> got;
  LogSink sink() {
    return [this](const std::string& level, const std::string& m) { got.push_back(level + ": " + m); };
  }
};

class CrashGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_crash_guard_state_for_tests();
    dir_ = fs::temp_directory_path() / ("vantora-guard-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    reset_crash_guard_state_for_tests();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  Lines log_;
};

// A real engine start that crashes while the model loads, in a child of our
// own; the next start blocks that model only.
TEST_F(CrashGuardTest, AChildThatCrashesLoadingAModelBlocksOnlyThatModelAtTheNextStart) {
  fs::path model = dir_ / "speech-en-1.bin";
  std::ofstream(model) << "vantora-fake-model\n";
  std::ofstream(dir_ / "fake.conf") << "device=Card A|Fast card|1|1000\nload=crash\n";
  std::string self = fs::read_symlink("/proc/self/exe").string();
  ProbeResult r = spawn_card_probe({self, "--start-engine-in", dir_.string(), model.string()},
                                   {"VANTORA_FAKE_ENGINE=" + (dir_ / "fake.conf").string()}, std::chrono::seconds(60));
  ASSERT_EQ(r.kind, ProbeResult::Failed);  // the child's output ended without a word

  std::string left = slurp(dir_ / LOADING_NOTE);
  ASSERT_TRUE(left.starts_with("model\nmodel=speech-en-1.bin\ndevices=")) << left;
  EXPECT_NE(left.find("Card A (Fast card)"), std::string::npos) << left;

  auto note = convert_leftover_note(dir_);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->stage, "model");
  EXPECT_FALSE(fs::exists(dir_ / LOADING_NOTE));
  EXPECT_EQ(slurp(dir_ / ".crashed-speech-en-1.bin"), left);
  EXPECT_EQ(crash_note_stage_in(dir_, "speech-en-1.bin"), "while it was loading the speech model");
  EXPECT_EQ(crash_note_stage_in(dir_, "sonel-2-q4_0x.gguf"), std::nullopt);

  clear_crash_notes(dir_, "speech-en-1.bin");
  EXPECT_EQ(crash_note_stage_in(dir_, "speech-en-1.bin"), std::nullopt);
}

TEST_F(CrashGuardTest, NotesReadLeniently) {
  struct Case {
    std::string text;
    CrashNote note;
  } cases[] = {
      {"model\nmodel=a.bin\ndevices=CPU (x)\n", {"model", "a.bin", "CPU (x)"}},
      {"listen\r\nmodel=a.bin\r\ndevices=d\r\n", {"listen", "a.bin", "d"}},
      {"  backends  \n  model=  a.bin \nnoise\ndevices= d \nextra\n", {"backends", "", "d"}},
      {"model\nmodel=a.bin\nmodel=b.bin\n", {"model", "b.bin", ""}},
      {"", {"", "", ""}},
      {"model", {"model", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_crash_note(c.text), c.note) << c.text;

  EXPECT_EQ(stage_phrase("backends"), "while it was getting the engine ready (processor and graphics card)");
  EXPECT_EQ(stage_phrase("listen"), "as it started to listen");
  EXPECT_EQ(stage_phrase("Model"), "while it was starting");
  EXPECT_EQ(stage_phrase(""), "while it was starting");
  EXPECT_EQ(crash_note_path(dir_, "my model (two).bin").filename(), ".crashed-my_model__two_.bin");
  EXPECT_EQ(crash_note_path(dir_, "d\xC3\xA9j\xC3\xA0.bin").filename(), ".crashed-d_j_.bin");
  EXPECT_EQ(crash_note_path(dir_, "").filename(), ".crashed");
}

TEST_F(CrashGuardTest, ALeftoverNoteWithoutAModelBlocksEveryModel) {
  std::ofstream(dir_ / LOADING_NOTE) << "backends\nmodel=\ndevices=\n";
  auto note = convert_leftover_note(dir_);
  ASSERT_TRUE(note);
  EXPECT_TRUE(fs::exists(dir_ / ".crashed"));
  for (const char* m : {"speech-en-1.bin", "sonel-2-q4_0x.gguf"}) {
    EXPECT_EQ(crash_note_stage_in(dir_, m), "while it was getting the engine ready (processor and graphics card)") << m;
  }
}

TEST_F(CrashGuardTest, AnUnconvertedLeftoverCountsOnlyForItsModel) {
  std::ofstream(dir_ / LOADING_NOTE) << "listen\nmodel=other.bin\ndevices=\n";
  EXPECT_EQ(crash_note_stage_in(dir_, "speech-en-1.bin"), std::nullopt);
  EXPECT_EQ(crash_note_stage_in(dir_, "other.bin"), "as it started to listen");
}

TEST_F(CrashGuardTest, LiveGuardsKeepTheirNoteAndTheLastOneRemovesIt) {
  auto first = std::make_unique<CrashGuard>(dir_, dir_ / "speech-en-1.bin", log_.sink());
  EXPECT_EQ(slurp(dir_ / LOADING_NOTE), "backends\nmodel=speech-en-1.bin\ndevices=\n");
  first->set_devices("CPU (x)");
  first->set_stage("model");
  EXPECT_EQ(slurp(dir_ / LOADING_NOTE), "model\nmodel=speech-en-1.bin\ndevices=CPU (x)\n");
  // A live guard's note is no crash note, and trying again leaves it alone.
  EXPECT_EQ(crash_note_stage_in(dir_, "speech-en-1.bin"), std::nullopt);
  clear_crash_notes(dir_, "speech-en-1.bin");
  EXPECT_TRUE(fs::exists(dir_ / LOADING_NOTE));

  auto second = std::make_unique<CrashGuard>(dir_, dir_ / "speech-en-1.bin", log_.sink());
  first.reset();
  EXPECT_TRUE(fs::exists(dir_ / LOADING_NOTE));
  second.reset();
  EXPECT_FALSE(fs::exists(dir_ / LOADING_NOTE));
  EXPECT_TRUE(log_.got.empty());
}

TEST_F(CrashGuardTest, AnUnwritableNoteIsReportedAndTheWorkGoesOn) {
  fs::path gone = dir_ / "no-such-folder";
  CrashGuard g(gone, gone / "m.bin", log_.sink());
  g.set_stage("model");
  ASSERT_EQ(log_.got.size(), 2u);
  EXPECT_EQ(log_.got[0], "warn: On-device model: the note that guards against a crash could not be written");
}

TEST_F(CrashGuardTest, AfterExitGuardsWriteAndDeleteNothing) {
  auto live = std::make_unique<CrashGuard>(dir_, dir_ / "a.bin", log_.sink());
  int sleeps = 0;
  ExitClock clock{[] { return std::chrono::nanoseconds(0); }, [&](std::chrono::milliseconds) { ++sleeps; }};
  EXPECT_TRUE(note_model_in_use_at_exit(clock, log_.sink()));
  EXPECT_FALSE(fs::exists(dir_ / LOADING_NOTE));
  EXPECT_TRUE(APP_QUITTING.load());
  CrashGuard late(dir_, dir_ / "a.bin", log_.sink());
  late.set_stage("model");
  EXPECT_FALSE(fs::exists(dir_ / LOADING_NOTE));
  std::ofstream(dir_ / LOADING_NOTE) << "someone else's";
  live.reset();
  EXPECT_TRUE(fs::exists(dir_ / LOADING_NOTE));
  EXPECT_EQ(sleeps, 0);
}

TEST_F(CrashGuardTest, TheExitWaitIsBounded) {
  struct Case {
    std::string what;
    uint64_t users, loads;
    bool ends_in_time;
    int64_t waited_ms;  // virtual time when it gave up
  } cases[] = {
      {"no engine user", 0, 0, true, 0},
      {"a user that never ends", 1, 0, false, 5000},
      {"a model load throughout", 1, 1, false, 20000},
  };
  for (const auto& c : cases) {
    reset_crash_guard_state_for_tests();
    ENGINE_USERS = c.users;
    MODEL_LOADS = c.loads;
    auto token = make_abort_token();
    register_abort_token(token);
    std::chrono::nanoseconds now{0};
    ExitClock clock{[&] { return now; }, [&](std::chrono::milliseconds d) { now += d; }};
    Lines lines;
    EXPECT_EQ(note_model_in_use_at_exit(clock, lines.sink()), c.ends_in_time) << c.what;
    EXPECT_TRUE(token->load()) << c.what;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(now).count(), c.waited_ms) << c.what;
    EXPECT_EQ(lines.got.size(), c.ends_in_time ? 0u : 1u) << c.what;
    if (!c.ends_in_time) {
      EXPECT_EQ(lines.got[0], "warn: The on-device model was still in use when the app quit");
    }
  }
  // A user that ends during the wait: no message.
  reset_crash_guard_state_for_tests();
  ENGINE_USERS = 1;
  std::chrono::nanoseconds now{0};
  ExitClock clock{[&] { return now; }, [&](std::chrono::milliseconds d) {
                    now += d;
                    if (now >= std::chrono::seconds(1)) ENGINE_USERS = 0;
                  }};
  Lines lines;
  EXPECT_TRUE(note_model_in_use_at_exit(clock, lines.sink()));
  EXPECT_TRUE(lines.got.empty());
}

TEST_F(CrashGuardTest, MovingNotesToANewFileName) {
  std::ofstream(crash_note_path(dir_, "old.gguf")) << "model\nmodel=old.gguf\ndevices=\n";
  std::ofstream(dir_ / LOADING_NOTE) << "listen\nmodel=old.gguf\ndevices=d\n";
  move_crash_notes(dir_, "old.gguf", "speech-en-1.bin");
  EXPECT_FALSE(fs::exists(crash_note_path(dir_, "old.gguf")));
  EXPECT_TRUE(fs::exists(crash_note_path(dir_, "speech-en-1.bin")));
  EXPECT_EQ(slurp(dir_ / LOADING_NOTE), "listen\nmodel=speech-en-1.bin\ndevices=d\n");
}

}  // namespace
}  // namespace vantora::transcription_local
