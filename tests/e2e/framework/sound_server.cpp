/*
 * Starts a pulseaudio process on a socket in the given folder and hands it over only when a client
 * has reached it. The start goes in two steps: an inotify watch wakes it until the socket file
 * exists, then pactl is tried until it succeeds. The same environment map serves the server and
 * each later client run, which keeps both on this socket.
 */
#include "tests/e2e/framework/sound_server.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace vantora::e2e {

namespace fs = std::filesystem;

std::expected<SoundServer, std::string> SoundServer::start(const fs::path& folder,
                                                           const std::vector<std::string>& modules) {
  SoundServer s;
  std::error_code ec;
  fs::create_directories(folder / "runtime", ec);
  if (ec) return std::unexpected("cannot make " + folder.string() + ": " + ec.message());
  const fs::path socket = folder / "native";
  s.env_ = {{"XDG_RUNTIME_DIR", (folder / "runtime").string()},
            {"PULSE_RUNTIME_PATH", (folder / "runtime" / "pulse").string()},
            {"PULSE_STATE_PATH", (folder / "state").string()},
            {"PULSE_SERVER", "unix:" + socket.string()}};
  // With -n no default script is read, so the modules come from the -L arguments alone.
  std::vector<std::string> argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                   "--realtime=no", "--high-priority=no"};
  for (const auto& m : modules) argv.insert(argv.end(), {"-L", m});
  argv.insert(argv.end(), {"-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()});

  // The socket appears once the modules before it are loaded.
  const int watch = inotify_init1(IN_CLOEXEC);
  // Set before the server starts, so the socket's creation cannot slip by unseen.
  if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0) {
    if (watch >= 0) close(watch);
    return std::unexpected(std::string("inotify is not available"));
  }
  std::map<std::string, std::string> env = s.env_;
  env["HOME"] = folder.string();
  auto server = Child::start(argv, env);
  if (!server) {
    close(watch);
    return std::unexpected(server.error());
  }
  s.server_ = std::make_unique<Child>(std::move(*server));
  // Other new files in the folder wake the poll too, so the socket is looked for after each wake;
  // ten silent seconds end the wait.
  for (int i = 0; i < 50 && !fs::exists(socket); ++i) {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[4096];
    (void)!read(watch, buf, sizeof buf);
  }
  close(watch);
  if (!fs::exists(socket)) return std::unexpected(std::string("the sound server did not come up (pulseaudio)"));
  // Bound and listening a moment apart: a few tries at most.
  for (int i = 0; i < 100; ++i)
    if (s.run({"pactl", "info"}, std::chrono::seconds(10)) == 0) return s;
  return std::unexpected(std::string("pactl (pulseaudio-utils) cannot reach the test's sound server"));
}

SoundServer::~SoundServer() {
  // A moved-from object holds no server, so only the last owner ends it.
  if (server_) (void)server_->terminate(std::chrono::seconds(20));
}

int SoundServer::run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) const {
  auto c = Child::start(argv, env_, true);
  // 127 stands for a client that could not be started and 124 for one past its limit, as with a
  // shell and timeout(1).
  if (!c) return 127;
  auto code = c->wait(limit);
  return code ? *code : 124;
}

}  // namespace vantora::e2e
