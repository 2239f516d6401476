#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/commands/dispatcher.h"
#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/state/app_state.h"

namespace vantora::commands {
namespace {

namespace fs = std::filesystem;

TEST(LocalSttCommands, SetGpuWritesAndClearsTheMarkers) {
  fs::path dir = fs::temp_directory_path() / ("vantora-local-stt-commands-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "models");
  state::AppState state;
  **state.data_dir.lock() = dir;
  WorkerPool pool{1, "local-stt-test"};
  Registry registry;
  register_local_stt_commands(registry);
  Dispatcher dispatcher(Services{nullptr, &state}, pool, std::move(registry));

  std::ofstream(dir / "models" / ".gpu-strikes") << "1";
  Answer off = testing::call_and_wait(dispatcher, "local_stt_set_gpu", R"({"on": false})");
  EXPECT_TRUE(off.ok) << off.json;
  EXPECT_EQ(off.json, "null");
  EXPECT_TRUE(fs::exists(dir / "models" / ".gpu-off"));
  EXPECT_EQ(fs::file_size(dir / "models" / ".gpu-off"), 0u);

  Answer on = testing::call_and_wait(dispatcher, "local_stt_set_gpu", R"({"on": true})");
  EXPECT_TRUE(on.ok) << on.json;
  EXPECT_FALSE(fs::exists(dir / "models" / ".gpu-off"));
  EXPECT_FALSE(fs::exists(dir / "models" / ".gpu-strikes"));

  Answer bad = testing::call_and_wait(dispatcher, "local_stt_set_gpu", R"({"on": "yes"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.json.find("invalid args `on` for command `local_stt_set_gpu`") != std::string::npos) << bad.json;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantora::commands
