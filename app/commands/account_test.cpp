/*
 * Runs account commands through a real dispatcher against a fake cloud service on this machine.
 * The fixture writes the fake's address into a .env file in a temporary data folder, points the
 * state at that folder and only then builds the dispatcher. Each test sets the fake's answers
 * first and then compares the JSON that a page would receive.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/commands/dispatcher.h"
#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/state/app_state.h"
#include "tests/fake_cloud/fake_cloud.h"

namespace vantora::commands {
namespace {

namespace fs = std::filesystem;
using vantora::testing::CloudAnswer;

// The service is found through the data folder's .env, as a developer points
// the program at a local one.
class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared so that an address inherited from the environment cannot take the place of the one
    // in the .env file.
    unsetenv("VANTORA_API_URL");
    unsetenv("TESSAVO_API_URL");
    // The process id keeps test programs running at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("vantora-account-commands-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / ".env") << "VANTORA_API_URL=" << cloud_.base_url() << "\n";
    **state_.data_dir.lock() = dir_;
    Registry registry;
    register_account_commands(registry);
    dispatcher_.emplace(Services{nullptr, &state_}, pool_, std::move(registry));
  }
  void TearDown() override { fs::remove_all(dir_); }

  Answer call(const std::string& name) { return testing::call_and_wait(*dispatcher_, name, "{}"); }

  vantora::testing::FakeCloud cloud_;
  fs::path dir_;
  state::AppState state_;
  WorkerPool pool_{2, "account-test"};
  // Declared last and so destroyed first, while the pool and the state it was given still exist.
  std::optional<Dispatcher> dispatcher_;
};

TEST_F(AccountCommands, HealthAndClockAnswerFromTheService) {
  // The fixed date lies far in the past, so the offset depends on when the test runs. The checks
  // below therefore compare only the text around the number.
  cloud_.on("GET", "/health", CloudAnswer::json(200, "{}").with_header("Date", "Sun, 06 Nov 1994 08:49:37 GMT"));
  Answer health = call("check_backend_health");
  EXPECT_TRUE(health.ok);
  EXPECT_EQ(health.json, "true");
  Answer clock = call("check_system_time");
  EXPECT_TRUE(clock.ok);
  EXPECT_TRUE(clock.json.starts_with(R"({"valid":false,"offsetSeconds":)")) << clock.json;
  EXPECT_TRUE(clock.json.ends_with(R"(,"reached":true})")) << clock.json;

  cloud_.on("GET", "/health", CloudAnswer::json(503, "{}"));
  EXPECT_EQ(call("check_backend_health").json, "false");
  // A failing service gives no time to compare with, so the clock counts as valid and reached
  // tells the difference.
  EXPECT_EQ(call("check_system_time").json, R"({"valid":true,"offsetSeconds":0,"reached":false})");
  // Two commands in two rounds make four requests: no answer is reused and the 503 is not retried.
  EXPECT_EQ(cloud_.count("/health"), 4u);
}

TEST_F(AccountCommands, NoNoticeIsNull) {
  Answer a = call("account_block_notice");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "null");
}

}  // namespace
}  // namespace vantora::commands
