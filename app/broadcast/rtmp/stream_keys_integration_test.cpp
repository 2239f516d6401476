// Stream keys in a real Secret Service: a private D-Bus session and
// gnome-keyring started here, the entry checked with secret-tool.
#include <gtest/gtest.h>

#include <thread>

#include "app/broadcast/rtmp/stream_keys.h"
#include "app/shell/test_process.h"
#include "platform/keyring_test_session.h"

namespace vantora::broadcast_rtmp {
namespace {

class StreamKeysKeyring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keyring_ = new platform::testing::PrivateKeyring("vantora-stream-keys");
    ready_ = keyring_->start();
  }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ready_) << keyring_->why();
    platform::install_process_keychain(nullptr);
  }
  static vantora::testing::ProcessResult lookup() {
    return vantora::testing::run_process(
        {"secret-tool", "lookup", "service", STREAM_KEYS_SERVICE, "account", STREAM_KEYS_ACCOUNT});
  }

  static inline platform::testing::PrivateKeyring* keyring_ = nullptr;
  static inline bool ready_ = false;
};

// One test, in order: the states follow each other in the one keyring.
TEST_F(StreamKeysKeyring, KeysLiveInTheKeyringAcrossRuns) {
  {
    StreamKeys first_run;
    EXPECT_TRUE(first_run.get().empty());
    EXPECT_NE(lookup().exit_code, 0);  // reading wrote nothing

    first_run.set("youtube", "yt-live-abcd-1234");
    first_run.set("church", "ch\xC3\xA9-key");
  }
  EXPECT_EQ(lookup().out, "{\"church\":\"ch\xC3\xA9-key\",\"youtube\":\"yt-live-abcd-1234\"}");
  {
    StreamKeys second_run;
    EXPECT_EQ(second_run.get(), (StreamKeyMap{{"church", "ch\xC3\xA9-key"}, {"youtube", "yt-live-abcd-1234"}}));
    second_run.set("church", "");
  }
  EXPECT_EQ(StreamKeys().get(), (StreamKeyMap{{"youtube", "yt-live-abcd-1234"}}));

  {
    StreamKeys busy_run;
    std::vector<std::thread> threads;
    for (int i = 0; i < 50; ++i)
      threads.emplace_back([&, i] { busy_run.set("d" + std::to_string(i), "key-" + std::to_string(i)); });
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(StreamKeys().get().size(), 51u);
}

}  // namespace
}  // namespace vantora::broadcast_rtmp
