#pragma once
// A PulseAudio sound server of the test's own: its runtime folder, socket
// and state under a folder the test gives, so no other program (and no other
// test running beside it) is heard or disturbed. The environment it answers
// points a client (pactl, paplay, the program) at it alone.
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/framework/child.h"

namespace vantora::e2e {

class SoundServer {
 public:
  // `modules` are loaded at start ("module-null-sink sink_name=room …");
  // the native protocol's socket is added last. Fails with the reason (and
  // the Debian package) when the server does not come up.
  static std::expected<SoundServer, std::string> start(const std::filesystem::path& folder,
                                                       const std::vector<std::string>& modules);
  SoundServer(SoundServer&&) = default;
  ~SoundServer();

  // XDG_RUNTIME_DIR, PULSE_RUNTIME_PATH, PULSE_STATE_PATH, PULSE_SERVER.
  const std::map<std::string, std::string>& env() const { return env_; }
  // Runs a client of this server (pactl, paplay) to its end; its exit code.
  int run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  SoundServer() = default;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Child> server_;
};

}  // namespace vantora::e2e
