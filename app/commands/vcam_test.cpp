// The camera's commands as the page calls them, on a fake system.
#include <gtest/gtest.h>

#include "app/commands/dispatcher.h"
#include "app/commands/test_call.h"
#include "app/vcam/control.h"
#include "app/vcam/registration.h"
#include "app/vcam/setup.h"
#include "app/vcam/test_support.h"

namespace vantora::commands {
namespace {

// A running camera is not a member here: vcam_start and vcam_stop are free functions, so it would
// outlive the fixture unless it is stopped. The handlers under test read nothing from their Call,
// which is why an empty Services is enough.
struct VcamCommands : ::testing::Test {
  // This body runs before the members are destroyed, so the camera stops while sys and log still
  // exist. It also covers a test that leaves early through a failed ASSERT.
  ~VcamCommands() override { vcam::vcam_stop(); }
  Answer call(const std::string& name) { return testing::call_and_wait(dispatcher, name, "{}"); }
  vcam::testing::FakeSystem sys;
  vcam::testing::VcamLog log;
  WorkerPool pool{2};
  // Declared after pool, so it is built on a live pool and destroyed before it.
  Dispatcher dispatcher{Services{}, pool};
};

TEST_F(VcamCommands, StartTwiceRunsOneCameraAndStatusSaysSo) {
  sys.install_ds_driver();
  EXPECT_EQ(call("vcam_status"), (Answer{true, R"({"state":"ready","running":false,"message":null,"osMajor":0})"}));
  EXPECT_EQ(call("vcam_start"), (Answer{true, R"({"ok":true,"state":null})"}));
  // Starting a running camera counts as success: vcam_start reports no state, which the handler
  // turns into ok true and state null.
  EXPECT_EQ(call("vcam_start"), (Answer{true, R"({"ok":true,"state":null})"}));
  EXPECT_EQ(call("vcam_status"), (Answer{true, R"({"state":"ready","running":true,"message":null,"osMajor":0})"}));
  EXPECT_EQ(call("vcam_stop"), (Answer{true, "null"}));
  EXPECT_EQ(call("vcam_stop"), (Answer{true, "null"}));
  // The whole log is compared, so two starts and two stops must leave exactly one line each.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info Vantora Virtual Camera started",
                                                   "info Vantora Virtual Camera stopped"}));
}

TEST_F(VcamCommands, ACameraThatIsNotReadyAnswersItsState) {
  const struct {
    const char* build;
    const char* answer;
  } cases[] = {
      {"10239", R"({"ok":false,"state":"unsupported"})"},
      {"19045", R"({"ok":false,"state":"not_in_build"})"},  // no driver beside the program
  };
  for (const auto& c : cases) {
    sys.platform->set_build(c.build);
    // Two flags are at work: the Answer's true says the command itself ran, while ok false inside
    // the JSON says the camera did not start.
    EXPECT_EQ(call("vcam_start"), (Answer{true, c.answer})) << c.build;
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(VcamCommands, RemoveStopsTheCameraFirstThenRemovesIt) {
  sys.install_ds_driver();
  ASSERT_EQ(call("vcam_start"), (Answer{true, R"({"ok":true,"state":null})"}));
  // Set up while running, so that vcam_remove has both a live camera and a registration to undo.
  ASSERT_TRUE(vcam::set_up_virtual_camera());
  EXPECT_EQ(call("vcam_remove"), (Answer{true, "null"}));
  EXPECT_FALSE(vcam::ds_instance_registered(*sys.platform));
  EXPECT_EQ(call("vcam_status"), (Answer{true, R"({"state":"ready","running":false,"message":null,"osMajor":0})"}));
  // The order matters here: "stopped" must come before "removed", because vcam_remove stops the
  // camera first.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "info Vantora Virtual Camera started",
                             "info Vantora Virtual Camera set up for this user (" +
                                 (sys.folder.path() / "bin" / "camera" / vcam::DS_DRIVER_FILE).string() + ")",
                             "info Vantora Virtual Camera stopped",
                             "info Vantora Virtual Camera removed for this user",
                         }));
  // A removal that fails still answers null; the log says why.
  sys.platform->set_build("22000");
  sys.platform->set_remove_result(std::unexpected(std::string("the camera could not be removed: no")));
  EXPECT_EQ(call("vcam_remove"), (Answer{true, "null"}));
  EXPECT_EQ(log.lines().back(), "warn Vantora Virtual Camera removal: the camera could not be removed: no");
}

}  // namespace
}  // namespace vantora::commands
