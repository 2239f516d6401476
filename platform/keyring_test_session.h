#pragma once
// For tests only: a private home, D-Bus session and gnome-keyring (secrets
// component, unlocked), so keychain code runs against the real Secret
// Service without touching the developer's keyring. The environment of the
// test process is pointed at them until the session ends, and then back, so
// what the test starts later makes no folders in the removed home; the
// keyring daemon leaves with its bus.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/test_process.h"

namespace vantora::platform::testing {

class PrivateKeyring {
 public:
  // `name` makes the home folder's name: "<tmp>/<name>-<pid>".
  explicit PrivateKeyring(const std::string& name) {
    namespace fs = std::filesystem;
    home_ = fs::temp_directory_path() / fs::path(name + "-" + std::to_string(getpid()));
    for (const char* v : CHANGED)
      if (const char* was = getenv(v)) before_.emplace_back(v, was);
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    unsetenv("DISPLAY");  // no prompts, no autolaunch
    // Until the bus below exists, nothing answers here.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "no-bus").string()).c_str(), 1);
  }

  // Starts the bus and the keyring; false with why() when either fails.
  // Without `unlock` the keyring starts as on a first log-in with no
  // password given: it has no default collection yet.
  bool start(bool unlock = true) {
    auto bus = vantora::testing::run_process(
        {"dbus-daemon", "--session", "--fork", "--nopidfile", "--print-address=1", "--print-pid=1"});
    auto nl = bus.out.find('\n');
    if (bus.exit_code != 0 || nl == std::string::npos) {
      why_ = "no private bus (exit " + std::to_string(bus.exit_code) + "): " + bus.out;
      return false;
    }
    bus_pid_ = std::atoi(bus.out.c_str() + nl + 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.out.substr(0, nl).c_str(), 1);
    std::vector<std::string> daemon{"gnome-keyring-daemon", "--daemonize", "--components=secrets"};
    if (unlock) daemon.insert(daemon.begin() + 2, "--unlock");
    auto keyring = vantora::testing::run_process(daemon, unlock ? "test-password" : "");
    if (keyring.exit_code != 0) {
      why_ = "no private keyring (exit " + std::to_string(keyring.exit_code) + "): " + keyring.out + " " +
             install_list::install_hint("gnome-keyring-daemon");
      return false;
    }
    return true;
  }

  // The bus, and every process it or the test started on it (the keyring,
  // the services the bus starts on demand), are ended and gone before the
  // home is removed: a service still ending would make its folders again.
  ~PrivateKeyring() {
    if (bus_pid_ > 0) kill(bus_pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const auto left = processes_of_this_session();
      if (left.empty() || std::chrono::steady_clock::now() > until) break;
      for (pid_t p : left) kill(p, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const char* v : CHANGED) unsetenv(v);
    for (const auto& [v, was] : before_) setenv(v.c_str(), was.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  const std::filesystem::path& home() const { return home_; }
  const std::string& why() const { return why_; }

 private:
  static constexpr const char* CHANGED[] = {"HOME",    "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                            "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};

  // Processes (other than this one) whose environment names this session's
  // runtime folder.
  std::vector<pid_t> processes_of_this_session() const {
    const std::string mark = "XDG_RUNTIME_DIR=" + (home_ / "run").string();
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::atoi(name.c_str());
      if (pid == getpid()) continue;
      std::ifstream in(e.path() / "environ", std::ios::binary);
      for (std::string entry; std::getline(in, entry, '\0');) {
        if (entry == mark) {
          found.push_back(pid);
          break;
        }
      }
    }
    return found;
  }

  std::filesystem::path home_;
  std::vector<std::pair<std::string, std::string>> before_;  // the variables that were set, as they were
  pid_t bus_pid_ = 0;
  std::string why_;
};

}  // namespace vantora::platform::testing
