// The test program is also the card-probe child and the crashing engine
// user of the crash-guard test: both must be real processes of our own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/transcription/local/backends.h"
#include "app/transcription/local/card_guard.h"
#include "app/transcription/local/crash_guard.h"
#include "app/transcription/local/engine_api.h"

using namespace vantora::transcription_local;

namespace {

// --start-engine-in <models folder> <model file>: opens a guard and loads
// the model on the scripted card, as an engine start does.
int start_engine_child(const std::string& folder, const std::string& model) {
  CrashGuard guard(folder, model, [](const std::string&, const std::string&) {});
  LoadStage stage;
  auto program = engine_folder();
  if (!program) return 2;
  std::string devices = register_local_backends(stage, true, program, [](const std::string&, const std::string&) {});
  guard.set_devices(devices);
  guard.set_stage("model");
  for (const auto& d : list_devices()) {
    if (d.kind == 1) {
      auto m = load_model(model, d.handle);
      return m ? 0 : 3;
    }
  }
  return 4;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  card_test_mode(args);
  if (argc == 4 && args[1] == "--start-engine-in") return start_engine_child(args[2], args[3]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
