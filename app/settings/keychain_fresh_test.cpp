// A keyring daemon on a fresh account, never given a password: storing a
// secret would make the system ask for a new keyring's password, so the page
// says so first. Its own process: the Secret Service client keeps the first
// session bus it meets.
#include <gtest/gtest.h>

#include "platform/keychain.h"
#include "platform/keyring_test_session.h"

namespace vantora::settings {
namespace {

TEST(FreshKeyring, NeedsSettingUpBeforeTheFirstSecret) {
  platform::testing::PrivateKeyring keyring("vantora-fresh-keyring");
  ASSERT_TRUE(keyring.start(false)) << keyring.why();
  platform::install_process_keychain(nullptr);
  EXPECT_EQ(platform::process_keychain()->readiness(), platform::KeychainReadiness::NeedsSetUp);
}

}  // namespace
}  // namespace vantora::settings
