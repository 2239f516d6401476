/*
 * Sends the on-device transcription commands through a dispatcher and checks what they do to the
 * marker files in the models folder. Each test writes markers by hand, sends a command with a JSON
 * body, waits for the answer and then looks at the answer or the files. The state's data folder
 * points at a scratch folder before the first command runs, so a user's own models stay untouched.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/dispatcher.h"
#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/state/app_state.h"

namespace vantora::commands {
namespace {

namespace fs = std::filesystem;

// The family's commands on a state whose models folder is our own.
class LocalSttCommands : public ::testing::Test {
 protected:
  // The dispatcher is already built when this body runs, but it was given a pointer to `state`, so
  // commands sent later see the data folder set here.
  LocalSttCommands() {
    fs::remove_all(dir);
    fs::create_directories(dir / "models");
    **state.data_dir.lock() = dir;
  }
  ~LocalSttCommands() override { fs::remove_all(dir); }
  // Static because it is called while the fixture's members are still being initialised.
  static Registry family() {
    Registry r;
    register_local_stt_commands(r);
    return r;
  }

  fs::path dir = fs::temp_directory_path() / ("vantora-local-stt-commands-" + std::to_string(getpid()));
  state::AppState state;
  WorkerPool pool{1, "local-stt-test"};
  Dispatcher dispatcher{Services{nullptr, &state}, pool, family()};
};

TEST_F(LocalSttCommands, SetGpuWritesAndClearsTheMarkers) {

  std::ofstream(dir / "models" / ".gpu-strikes") << "1";
  Answer off = testing::call_and_wait(dispatcher, "local_stt_set_gpu", R"({"on": false})");
  EXPECT_TRUE(off.ok) << off.json;
  EXPECT_EQ(off.json, "null");
  EXPECT_TRUE(fs::exists(dir / "models" / ".gpu-off"));
  // Switching off by command leaves an empty marker. Text in the same file is a reason, which the
  // status test below gets back as "offBecause".
  EXPECT_EQ(fs::file_size(dir / "models" / ".gpu-off"), 0u);

  Answer on = testing::call_and_wait(dispatcher, "local_stt_set_gpu", R"({"on": true})");
  EXPECT_TRUE(on.ok) << on.json;
  EXPECT_FALSE(fs::exists(dir / "models" / ".gpu-off"));
  EXPECT_FALSE(fs::exists(dir / "models" / ".gpu-strikes"));

  Answer bad = testing::call_and_wait(dispatcher, "local_stt_set_gpu", R"({"on": "yes"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.json.find("invalid args `on` for command `local_stt_set_gpu`") != std::string::npos) << bad.json;
}

TEST_F(LocalSttCommands, StatusKeepsItsKeyOrderAndMendLiftsTheBlocks) {

  std::ofstream(dir / "models" / ".gpu-off") << "It hung";
  std::ofstream(dir / "models" / ".crashed-speech-en-1.bin") << "model\nmodel=speech-en-1.bin\ndevices=\n";
  Answer status = testing::call_and_wait(dispatcher, "local_stt_status", "{}");
  ASSERT_TRUE(status.ok) << status.json;
  // ordered_json keeps the keys as they stand in the text; plain nlohmann::json would sort them by
  // name and hide their order.
  auto answer = nlohmann::ordered_json::parse(status.json);
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "present", "downloadable", "folder", "file", "source", "path",
                                            "bytes", "downloadBytes", "downloading", "crashedWhile", "unsupported",
                                            "gpu", "engine", "engineModel", "engineLabel", "engineReason", "offer",
                                            "hereWithoutAccount"}));
  EXPECT_EQ(answer["crashedWhile"], "while it was loading the speech model");
  // Compared as text, so the order of the inner keys counts too.
  EXPECT_EQ(answer["gpu"].dump(), R"({"on":false,"offBecause":"It hung","restartNeeded":false,"testFailed":false})");

  Answer mend = testing::call_and_wait(dispatcher, "local_stt_mend", "{}");
  EXPECT_TRUE(mend.ok) << mend.json;
  EXPECT_FALSE(fs::exists(dir / "models" / ".gpu-off"));
  EXPECT_FALSE(fs::exists(dir / "models" / ".crashed-speech-en-1.bin"));
}

}  // namespace
}  // namespace vantora::commands
