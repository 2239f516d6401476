// The keychain layer and the provider-key path against a real Secret Service:
// a private D-Bus session and gnome-keyring, both started here, with entries
// checked by secret-tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings/store.h"
#include "app/shell/test_process.h"
#include "app/settings/update.h"
#include "platform/keychain.h"
#include "platform/keyring_test_session.h"

namespace vantora::settings {
namespace {

namespace fs = std::filesystem;
using platform::KeychainEntry;
using platform::KeychainErrorKind;

using Ran = vantora::testing::ProcessResult;
Ran run(const std::vector<std::string>& argv, const std::string& input = "") {
  return vantora::testing::run_process(argv, input);
}

// The suite shares one keyring, held in static members because SetUpTestSuite is static. Entries
// therefore outlive a single test, and the tests use different accounts or clean up what they
// stored.
class SecretServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keyring_ = new platform::testing::PrivateKeyring("vantora-keyring");
    home_ = keyring_->home();
    // Before any bus exists, the keychain is unreachable and says so.
    unreachable_ = KeychainEntry::open("Vantora", "deepgram").value().get_secret().error();
    unreachable_readiness_ = platform::process_keychain()->readiness();
    // The two readings above must come before this call: once the session is running, the
    // unreachable state can't be observed any more.
    ready_ = keyring_->start();
    why_ = keyring_->why();
  }

  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so a keyring that didn't start is reported
    // with its reason instead of as a string of keychain errors.
    ASSERT_TRUE(ready_) << why_;
    platform::install_process_keychain(nullptr);  // the Secret Service
  }

  // Asks a separate program, so the answer doesn't depend on the client code under test. A
  // non-zero exit code is how the tests recognise that no such entry exists.
  static Ran lookup(const std::string& account) {
    return run({"secret-tool", "lookup", "service", "Vantora", "account", account});
  }

  static inline platform::testing::PrivateKeyring* keyring_ = nullptr;
  static inline fs::path home_;
  static inline bool ready_ = false;
  static inline std::string why_;  // what kept the keyring from starting
  static inline platform::KeychainError unreachable_;
  static inline platform::KeychainReadiness unreachable_readiness_ = platform::KeychainReadiness::Ready;
};

TEST_F(SecretServiceTest, UnreachableKeychainFailsWithoutFallback) {
  // Checks the error captured in SetUpTestSuite; by the time this runs the keyring is up.
  EXPECT_EQ(unreachable_.kind, KeychainErrorKind::NoStorageAccess);
  EXPECT_TRUE(unreachable_.message.starts_with("Couldn't access platform secure storage: ")) << unreachable_.message;
}

// What the page tells a volunteer before the first secret is stored: no
// keychain at all, or one ready for it.
TEST_F(SecretServiceTest, ReadinessSaysWhetherAnythingCanBeRemembered) {
  EXPECT_EQ(unreachable_readiness_, platform::KeychainReadiness::Unavailable);
  EXPECT_EQ(platform::process_keychain()->readiness(), platform::KeychainReadiness::Ready);
}

TEST_F(SecretServiceTest, EntriesAreSetReadReplacedAndDeleted) {
  auto entry = KeychainEntry::open("Vantora", "assemblyai").value();
  // Reading and deleting an absent entry both give NoEntry. set_provider_api_key relies on being
  // able to ignore that error from a delete.
  EXPECT_EQ(entry.get_secret().error().kind, KeychainErrorKind::NoEntry);
  EXPECT_EQ(entry.delete_credential().error().kind, KeychainErrorKind::NoEntry);

  // The call in the message runs only if the assertion fails.
  ASSERT_TRUE(entry.set_secret("first-key")) << entry.set_secret("first-key").error().message;
  // The literal is split because a hex escape takes in every hex digit that follows: without the
  // break, the c of "cond" would become part of \xA9.
  ASSERT_TRUE(entry.set_secret("s\xC3\xA9" "cond key"));
  EXPECT_EQ(entry.get_secret().value(), "s\xC3\xA9" "cond key");
  Ran seen = lookup("assemblyai");
  EXPECT_EQ(seen.exit_code, 0);
  EXPECT_EQ(seen.out, "s\xC3\xA9" "cond key");
  // Replaced, not added beside the first.
  Ran all = run({"secret-tool", "search", "--all", "service", "Vantora", "account", "assemblyai"});
  size_t items = 0;
  // Counts the "secret = " lines, one for each item found; a second item under the same attributes
  // would make it 2.
  for (size_t p = all.out.find("secret = "); p != std::string::npos; p = all.out.find("secret = ", p + 1)) ++items;
  EXPECT_EQ(items, 1u) << all.out;

  ASSERT_TRUE(entry.delete_credential());
  EXPECT_NE(lookup("assemblyai").exit_code, 0);
}

TEST_F(SecretServiceTest, ReadsEntriesOtherToolsWroteAndRefusesAmbiguity) {
  // The secret goes in through standard input, not on the command line.
  ASSERT_EQ(run({"secret-tool", "store", "--label=by hand", "service", "Vantora", "account", "manual"}, "hand-key").exit_code,
            0);
  EXPECT_EQ(KeychainEntry::open("Vantora", "manual").value().get_secret().value(), "hand-key");

  // The same attributes in the default and the session collection.
  ASSERT_EQ(run({"secret-tool", "store", "--label=one", "service", "Vantora", "account", "twice"}, "a").exit_code, 0);
  ASSERT_EQ(
      run({"secret-tool", "store", "--collection=session", "--label=two", "service", "Vantora", "account", "twice"},
          "b")
          .exit_code,
      0);
  auto twice = KeychainEntry::open("Vantora", "twice").value();
  auto got = twice.get_secret();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, KeychainErrorKind::Ambiguous);
  EXPECT_TRUE(got.error().message.starts_with("Entry is matched by 2 credentials: ")) << got.error().message;
  // Deleting refuses as reading does, instead of choosing one of the two entries.
  EXPECT_EQ(twice.delete_credential().error().kind, KeychainErrorKind::Ambiguous);
}

TEST_F(SecretServiceTest, SettingsUpdateStoresProviderKeysInTheKeychainOnly) {
  fs::path dir = home_ / "data";
  fs::create_directories(dir);
  fs::path path = dir / "settings.json";
  // Covers both ways a key can arrive: api_key belongs to the provider named beside it, while
  // api_keys names the provider for each key. The volume is an ordinary setting that should reach
  // the file.
  auto r = update_settings(path, Json{{"provider", "deepgram"}, {"api_key", "dg-secret-123"},
                                      {"api_keys", {{"gladia", "gl-secret-456"}}},
                                      {"mic_volume", 80}});
  ASSERT_TRUE(r) << fmt_app_error(r.error());
  EXPECT_EQ(lookup("deepgram").out, "dg-secret-123");
  EXPECT_EQ(lookup("gladia").out, "gl-secret-456");
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Both test keys contain the word "secret", so one search shows that neither was written to the
  // file.
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(text.find("\"mic_volume\": 80"), std::string::npos);

  // An empty key removes the stored entry, so the lookup afterwards has to fail.
  ASSERT_TRUE(update_settings(path, Json{{"provider", "deepgram"}, {"api_key", ""}}));
  EXPECT_NE(lookup("deepgram").exit_code, 0);
}

}  // namespace
}  // namespace vantora::settings
