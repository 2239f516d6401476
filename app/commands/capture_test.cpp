// The screen-capture commands through their wrappers, on a machine without
// an X server to capture from.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/capture/registry.h"
#include "app/commands/registry.h"
#include "app/commands/test_call.h"

namespace vantora::commands {
namespace {

// Changes DISPLAY for the whole process, so the old value must be put back for tests that run
// later.
class ScreenCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because the pointer from getenv may not survive the setenv below.
    if (const char* d = std::getenv("DISPLAY")) display_ = d;
    // A display name no X server answers to.
    setenv("DISPLAY", ":none", 1);
    register_capture_commands(registry_);
  }
  void TearDown() override {
    // A variable that was unset before is removed again, not left as empty text.
    if (display_) setenv("DISPLAY", display_->c_str(), 1);
    else unsetenv("DISPLAY");
  }
  Answer call(const std::string& name, const char* body) { return testing::call_in_place(registry_, services_, name, body); }
  std::optional<std::string> display_;
  Registry registry_;
  Services services_;
};

TEST_F(ScreenCommands, RefusedWithoutScreenCapture) {
  const Answer refused{false, R"("screen capture is not supported on this OS version")"};
  EXPECT_EQ(call("screen_targets", "{}"), refused);
  EXPECT_EQ(call("screen_capture_start",
                 R"({"captureId":"scr-1","kind":"display","targetId":1,"fps":30,"height":720,"title":null})"),
            refused);
  // Leaves `title` out where the call above sends null; both must get past argument reading to
  // reach the refusal.
  EXPECT_EQ(call("screen_capture_start", R"({"captureId":"scr-1","kind":"window","targetId":1,"fps":30,"height":720})"),
            refused);
  // A refused start must leave no entry behind, and stopping an id that was never registered still
  // answers null.
  EXPECT_FALSE(capture::capture_is_registered("scr-1"));
  EXPECT_EQ(call("screen_capture_stop", R"({"captureId":"scr-1"})"), (Answer{true, "null"}));
}

}  // namespace
}  // namespace vantora::commands
