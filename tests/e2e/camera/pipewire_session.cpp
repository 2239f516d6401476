/*
 * Runs a private D-Bus, pipewire and WirePlumber as child processes in a temporary folder, each
 * waited for before the next one starts. The environment map made in start() ties them together:
 * the children get it, and enter() copies it into this process. Questions about nodes are answered
 * by running pw-dump in that environment and reading its JSON. When a step of start() fails, the
 * destructor of the half-made session stops what already runs and removes the folder.
 */
#include "tests/e2e/camera/pipewire_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace vantora::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Polls `ready` until it holds or the deadline passes.
template <typename F>
bool wait_until(F ready, std::chrono::milliseconds timeout) {
  // The condition is tested before the clock, so a timeout of zero still tests once, which
  // has_node() relies on. A slow condition can overrun the deadline, as the time is looked at only
  // between tests.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string tail(const std::string& s) { return s.size() > 2000 ? s.substr(s.size() - 2000) : s; }

}  // namespace

PipeWireSession::PipeWireSession(PipeWireSession&& o) noexcept
    : folder_(std::exchange(o.folder_, {})), env_(std::move(o.env_)), bus_(std::move(o.bus_)),
      daemon_(std::move(o.daemon_)), manager_(std::move(o.manager_)) {
  // A moved-from optional still holds a value, so it is emptied here; otherwise the old object's
  // destructor would act on children it no longer owns. The emptied folder_ likewise keeps it from
  // deleting the folder. start() needs this move to hand its session out.
  o.bus_.reset();
  o.daemon_.reset();
  o.manager_.reset();
}

PipeWireSession::~PipeWireSession() {
  // The session manager first, then the daemon it served, then the bus.
  for (auto* c : {&manager_, &daemon_, &bus_}) {
    if (*c) (*c)->terminate(10s);
    c->reset();
  }
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

std::expected<PipeWireSession, std::string> PipeWireSession::start(const std::string& name) {
  // With the process id this keeps sessions of one name apart: "cam-4711-0", then "cam-4711-1".
  static std::atomic<int> made{0};
  PipeWireSession s;
  s.folder_ = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()) + "-" + std::to_string(made++));
  std::error_code ec;
  // A folder left by an earlier process with the same id could hold old socket files, and the
  // waits below, which look just for a file's existence, would pass at once.
  fs::remove_all(s.folder_, ec);
  fs::create_directories(s.folder_ / "run");
  fs::create_directories(s.folder_ / "home");
  fs::permissions(s.folder_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  const std::string bus = "unix:path=" + (s.folder_ / "bus").string();
  s.env_ = {{"XDG_RUNTIME_DIR", (s.folder_ / "run").string()},
            {"PIPEWIRE_RUNTIME_DIR", (s.folder_ / "run").string()},
            {"HOME", (s.folder_ / "home").string()},
            {"XDG_CONFIG_HOME", (s.folder_ / "home" / ".config").string()},
            {"XDG_STATE_HOME", (s.folder_ / "home" / ".state").string()},
            {"XDG_DATA_HOME", (s.folder_ / "home" / ".local" / "share").string()},
            {"DBUS_SESSION_BUS_ADDRESS", bus},
            // The test's own, never one a developer's desktop runs.
            {"PIPEWIRE_REMOTE", "pipewire-0"},
            {"DISPLAY", ""}};

  // With --nofork the bus stays this process's own child, so the session can end it.
  auto bus_child = Child::start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, s.env_, true);
  if (!bus_child) return std::unexpected("no private D-Bus: " + bus_child.error());
  s.bus_.emplace(std::move(*bus_child));
  if (!wait_until([&] { return fs::exists(s.folder_ / "bus"); }, 20s)) {
    return std::unexpected("the private D-Bus did not start: " + tail(s.bus_->output()));
  }
  auto daemon = Child::start({"pipewire"}, s.env_, true);
  if (!daemon) return std::unexpected("no pipewire: " + daemon.error());
  s.daemon_.emplace(std::move(*daemon));
  // The socket's name is the one PIPEWIRE_REMOTE gives, inside PIPEWIRE_RUNTIME_DIR.
  if (!wait_until([&] { return fs::exists(s.folder_ / "run" / "pipewire-0"); }, 20s)) {
    return std::unexpected("pipewire did not open its socket: " + tail(s.daemon_->output()));
  }
  auto manager = Child::start({"wireplumber"}, s.env_, true);
  if (!manager) return std::unexpected("no wireplumber: " + manager.error());
  s.manager_.emplace(std::move(*manager));
  // WirePlumber is ready once it has exported its own objects.
  const bool managed = wait_until(
      [&] {
        auto r = s.run({"pw-dump"}, 10s);
        // An empty code compares unequal to 0, so a pw-dump without an exit code counts as not
        // ready yet and is tried again.
        return r.code == 0 && r.output.find("\"WirePlumber [export]\"") != std::string::npos;
      },
      30s);
  if (!managed) return std::unexpected("wireplumber did not join pipewire: " + tail(s.manager_->output()));
  return s;
}

void PipeWireSession::enter() const {
  // Replaces values already set, for the whole process, and nothing here puts them back. It must
  // come before the code that connects.
  for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
}

PipeWireSession::Run PipeWireSession::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const {
  Run r;
  auto c = Child::start(argv, env_, true);
  if (!c) {
    // When the program cannot be started, the code stays empty and the output carries the reason.
    r.output = c.error();
    return r;
  }
  r.code = c->wait(timeout);
  r.output = c->output();
  return r;
}

std::expected<Child, std::string> PipeWireSession::start_child(const std::vector<std::string>& argv,
                                                              bool capture) const {
  return Child::start(argv, env_, capture);
}

std::optional<nlohmann::json> PipeWireSession::wait_for_node(const std::string& name,
                                                             std::chrono::milliseconds timeout) const {
  std::optional<nlohmann::json> found;
  wait_until(
      [&] {
        auto r = run({"pw-dump"}, 10s);
        if (r.code != 0) return false;
        // With exceptions off, broken JSON gives a discarded value that is no array, so a cut-off
        // dump leads to another try instead of a throw.
        auto all = nlohmann::json::parse(r.output, nullptr, false);
        if (!all.is_array()) return false;
        for (const auto& o : all) {
          if (o.value("type", "") != "PipeWire:Interface:Node") continue;
          const auto& props = o["info"]["props"];
          if (props.is_object() && props.value("node.name", "") == name) {
            found = o;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

// One pw-dump and no second try; that one run may itself take up to 10 s.
bool PipeWireSession::has_node(const std::string& name) const { return wait_for_node(name, 0ms).has_value(); }

}  // namespace vantora::e2e
