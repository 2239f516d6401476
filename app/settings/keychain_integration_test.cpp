// The keychain layer and the provider-key path against a real Secret Service:
// a private D-Bus session and gnome-keyring, both started here, with entries
// checked by secret-tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings/store.h"
#include "app/shell/test_process.h"
#include "app/settings/update.h"
#include "platform/keychain.h"

namespace vantora::settings {
namespace {

namespace fs = std::filesystem;
using platform::KeychainEntry;
using platform::KeychainErrorKind;

using Ran = vantora::testing::ProcessResult;
Ran run(const std::vector<std::string>& argv, const std::string& input = "") {
  return vantora::testing::run_process(argv, input);
}

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

class SecretServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = fs::temp_directory_path() / fs::path("vantora-keyring-" + std::to_string(getpid()));
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    unsetenv("DISPLAY");  // no prompts, no autolaunch

    // Before any bus exists, the keychain is unreachable and says so.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "no-bus").string()).c_str(), 1);
    unreachable_ = KeychainEntry::open("Vantora", "deepgram").value().get_secret().error();

    Ran bus = run({"dbus-daemon", "--session", "--fork", "--nopidfile", "--print-address=1", "--print-pid=1"});
    auto nl = bus.out.find('\n');
    if (bus.exit_code != 0 || nl == std::string::npos) {
      why_ = "no private bus (exit " + std::to_string(bus.exit_code) + "): " + bus.out;
      return;
    }
    bus_pid_ = std::atoi(bus.out.c_str() + nl + 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", first_line(bus.out).c_str(), 1);
    Ran keyring = run({"gnome-keyring-daemon", "--daemonize", "--unlock", "--components=secrets"}, "test-password");
    ready_ = keyring.exit_code == 0;
    if (!ready_) {
      why_ = "no private keyring (exit " + std::to_string(keyring.exit_code) + "): " + keyring.out + " " +
             install_list::install_hint("gnome-keyring-daemon");
    }
  }

  static void TearDownTestSuite() {
    // The keyring daemon leaves when its bus goes away.
    if (bus_pid_ > 0) kill(bus_pid_, SIGTERM);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  void SetUp() override {
    ASSERT_TRUE(ready_) << why_;
    platform::install_process_keychain(nullptr);  // the Secret Service
  }

  static Ran lookup(const std::string& account) {
    return run({"secret-tool", "lookup", "service", "Vantora", "account", account});
  }

  static inline fs::path home_;
  static inline pid_t bus_pid_ = 0;
  static inline bool ready_ = false;
  static inline std::string why_;  // what kept the keyring from starting
  static inline platform::KeychainError unreachable_;
};

TEST_F(SecretServiceTest, UnreachableKeychainFailsWithoutFallback) {
  EXPECT_EQ(unreachable_.kind, KeychainErrorKind::NoStorageAccess);
  EXPECT_TRUE(unreachable_.message.starts_with("Couldn't access platform secure storage: ")) << unreachable_.message;
}

TEST_F(SecretServiceTest, EntriesAreSetReadReplacedAndDeleted) {
  auto entry = KeychainEntry::open("Vantora", "assemblyai").value();
  EXPECT_EQ(entry.get_secret().error().kind, KeychainErrorKind::NoEntry);
  EXPECT_EQ(entry.delete_credential().error().kind, KeychainErrorKind::NoEntry);

  ASSERT_TRUE(entry.set_secret("first-key")) << entry.set_secret("first-key").error().message;
  ASSERT_TRUE(entry.set_secret("s\xC3\xA9" "cond key"));
  EXPECT_EQ(entry.get_secret().value(), "s\xC3\xA9" "cond key");
  Ran seen = lookup("assemblyai");
  EXPECT_EQ(seen.exit_code, 0);
  EXPECT_EQ(seen.out, "s\xC3\xA9" "cond key");
  // Replaced, not added beside the first.
  Ran all = run({"secret-tool", "search", "--all", "service", "Vantora", "account", "assemblyai"});
  size_t items = 0;
  for (size_t p = all.out.find("secret = "); p != std::string::npos; p = all.out.find("secret = ", p + 1)) ++items;
  EXPECT_EQ(items, 1u) << all.out;

  ASSERT_TRUE(entry.delete_credential());
  EXPECT_NE(lookup("assemblyai").exit_code, 0);
}

TEST_F(SecretServiceTest, ReadsEntriesOtherToolsWroteAndRefusesAmbiguity) {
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
  EXPECT_EQ(twice.delete_credential().error().kind, KeychainErrorKind::Ambiguous);
}

TEST_F(SecretServiceTest, SettingsUpdateStoresProviderKeysInTheKeychainOnly) {
  fs::path dir = home_ / "data";
  fs::create_directories(dir);
  fs::path path = dir / "settings.json";
  auto r = update_settings(path, Json{{"provider", "deepgram"}, {"api_key", "dg-secret-123"},
                                      {"api_keys", {{"gladia", "gl-secret-456"}}},
                                      {"mic_volume", 80}});
  ASSERT_TRUE(r) << fmt_app_error(r.error());
  EXPECT_EQ(lookup("deepgram").out, "dg-secret-123");
  EXPECT_EQ(lookup("gladia").out, "gl-secret-456");
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(text.find("\"mic_volume\": 80"), std::string::npos);

  ASSERT_TRUE(update_settings(path, Json{{"provider", "deepgram"}, {"api_key", ""}}));
  EXPECT_NE(lookup("deepgram").exit_code, 0);
}

}  // namespace
}  // namespace vantora::settings
