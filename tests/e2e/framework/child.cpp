/*
 * Spawns programs, gathers their output from a pipe and ends them, and builds X displays out of
 * such children. A Child's output is read by whichever thread calls its wait or read methods;
 * nothing reads in the background. An XDisplay owns its server and its window manager as two Child
 * objects, so an early return from a start method also ends what was already running. The
 * functions that walk /proc find helper processes for which no Child exists, so that a home can be
 * removed once they are gone.
 */
#include "tests/e2e/framework/child.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "tests/e2e/framework/x_session.h"
#include "tests/install_list/program_map.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace vantora::e2e {

// Takes over the process and the pipe. The source must be left with -1 in both fields, or its
// destructor would kill the process and close the descriptor the new object now owns.
Child::Child(Child&& o) noexcept
    : pid_(o.pid_), out_fd_(o.out_fd_), out_(std::move(o.out_)), reaped_(o.reaped_) {
  o.pid_ = -1;
  o.out_fd_ = -1;
}

Child::~Child() {
  // A reaped pid may already belong to an unrelated process, so the kill is skipped once wait()
  // has collected the status.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait is short; without it the child would stay a
    // zombie until the test process ends.
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

// Builds the environment and argument arrays, wires the pipe if asked, and spawns. The child is
// found through PATH, and the caller owns the returned Child.
std::expected<Child, std::string> Child::start(const std::vector<std::string>& argv,
                                               const std::map<std::string, std::string>& env,
                                               bool capture_stdout) {
  if (argv.empty()) return std::unexpected("no program to start");
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    // Splits at the first '=' only: "A=b=c" gives the name A and the value "b=c". Entries without
    // '=' are dropped.
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Applied after the inherited variables, so a name in both takes the value from `env`.
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  // These arrays hold pointers into env_strings and argv_copy, which must not grow or go away
  // before the spawn. Both arrays end with a null pointer, as exec expects.
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int pipefd[2] = {-1, -1};
  if (capture_stdout) {
    // Close-on-exec keeps both ends out of children started later; a stray copy of the write end
    // there would hold back the end of output here. The copies dup2 makes on 1 and 2 do not carry
    // the flag and stay open in the child.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    // The web engine writes page console lines to standard error.
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  }
  Child c;
  int rc = posix_spawnp(&c.pid_, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent gives up its write end, or read() would never report end of output after the child
  // exits.
  if (capture_stdout) ::close(pipefd[1]);
  // posix_spawnp returns the error number itself rather than setting errno.
  if (rc != 0) {
    if (pipefd[0] >= 0) ::close(pipefd[0]);
    // After a failed spawn the pid's value is unspecified, and the destructor of `c` must not
    // signal it.
    c.pid_ = -1;
    return std::unexpected(install_list::start_failure(argv[0], rc));
  }
  // Stays -1 without capture: the line waits then fail at once unless the text is already held,
  // and read_for returns true at once.
  c.out_fd_ = pipefd[0];
  return c;
}

bool Child::wait_for_line(const std::string& text, std::chrono::milliseconds timeout) {
  return wait_for_line_after(0, text, timeout);
}

// Searches what is already held before it reads more, so text that came earlier counts. The match
// is on the text alone and does not wait for the end of its line.
bool Child::wait_for_line_after(size_t from, const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Searches again from `from` after each read, which also finds text split over two reads. With
  // `from` equal to the bytes held, nothing is found, even for an empty text.
  auto found = [&] { return out_.size() > from && out_.find(text, from) != std::string::npos; };
  while (!found()) {
    if (out_fd_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_fd_, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    // A timeout or an interrupted poll goes back to the loop head, where the deadline decides.
    if (n <= 0) continue;
    char buf[4096];
    ssize_t got = ::read(out_fd_, buf, sizeof buf);
    if (got <= 0) {
      ::close(out_fd_);
      // Marks the end of output for all the reading methods: later calls see -1 and do not touch
      // the closed descriptor.
      out_fd_ = -1;
      return found();
    }
    out_.append(buf, static_cast<size_t>(got));
  }
  return true;
}

bool Child::read_for(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (out_fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_fd_, POLLIN, 0};
    // At most one second per poll, so a long `time` still fits poll's int argument; the loop works
    // out the rest anew.
    if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000))) <= 0) continue;
    char buf[4096];
    ssize_t got = ::read(out_fd_, buf, sizeof buf);
    if (got <= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
      break;
    }
    out_.append(buf, static_cast<size_t>(got));
  }
  return true;
}

// Alternates between reading output and asking for the exit status until the deadline. Gives
// nothing on timeout, and the child then keeps running.
std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  // The status can be collected only once and is not stored, so a second call after success gives
  // nothing.
  if (reaped_) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Drain output so a chatty child never blocks on a full pipe.
    if (out_fd_ >= 0) {
      pollfd p{out_fd_, POLLIN, 0};
      // Waits up to 20 ms, which also paces the loop while the pipe is open.
      if (::poll(&p, 1, 20) > 0) {
        char buf[4096];
        ssize_t got = ::read(out_fd_, buf, sizeof buf);
        if (got > 0) {
          out_.append(buf, static_cast<size_t>(got));
        } else {
          ::close(out_fd_);
          out_fd_ = -1;
        }
      }
    }
    // The status is asked for before the deadline is checked, so even a zero timeout notices a
    // child that has already ended.
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, out_fd_ >= 0 ? WNOHANG : WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      if (WIFEXITED(st)) return WEXITSTATUS(st);
      // A child ended by SIGKILL (9) gives 137, as a shell would report it.
      if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (out_fd_ < 0) {
      // Nothing to read: block in poll on nothing for a short, bounded while.
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 20);
    }
  }
}

void Child::signal(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

// Does not kill a program that ignores SIGTERM: it is left running for the stack dump, and the
// destructor ends it later.
std::optional<int> Child::terminate(std::chrono::milliseconds timeout) {
  signal(SIGTERM);
  if (auto code = wait(timeout)) return code;
  // gdb attaches to the running program, prints every thread's stack and exits; -nx keeps the
  // user's gdb start-up files out of it.
  auto gdb = Child::start({"gdb", "-batch", "-nx", "-p", std::to_string(pid_), "-ex", "thread apply all bt"}, {},
                          true);
  if (!gdb) {
    std::fprintf(stderr, "program %d still running; no stacks: %s\n", static_cast<int>(pid_), gdb.error().c_str());
    return std::nullopt;
  }
  (void)gdb->wait(std::chrono::seconds(60));
  std::fprintf(stderr, "program %d still running %lld ms after SIGTERM; its threads:\n%s\n", static_cast<int>(pid_),
               static_cast<long long>(timeout.count()), gdb->output().c_str());
  return std::nullopt;
}

// Starts an X server that picks a free display itself and writes its number
// to the descriptor given after -displayfd; `args` follow that option.
std::expected<XDisplay, std::string> XDisplay::start_server(const std::string& program,
                                                            const std::vector<std::string>& args) {
  int fds[2];
  // A plain pipe without close-on-exec: the server has to inherit the write end under the same
  // number that is passed in its arguments. The parent closes its own copy after the spawn, so a
  // server that dies early gives end of file rather than a wait for the full time.
  if (::pipe(fds) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  std::vector<std::string> argv = {program, "-displayfd", std::to_string(fds[1])};
  argv.insert(argv.end(), args.begin(), args.end());
  auto server = Child::start(argv);
  ::close(fds[1]);
  if (!server) {
    ::close(fds[0]);
    return std::unexpected(server.error());
  }
  auto number = read_display_number(fds[0]);
  // Returning here destroys `server`, which kills a server that runs but never reported its
  // number.
  if (!number) return std::unexpected(program + " gave no display number");
  XDisplay d;
  d.name_ = ":" + *number;
  // Child has no move assignment, so the optional is filled in place.
  d.server_.emplace(std::move(*server));
  return d;
}

// Runs a short helper against the display; its failure says what it was.
std::expected<void, std::string> XDisplay::run_on(const std::vector<std::string>& argv) const {
  auto c = Child::start(argv, {{"DISPLAY", name_}}, true);
  if (!c) return std::unexpected(c.error());
  // An empty optional differs from 0, so a helper that runs over 10 s counts as failed too, and is
  // killed when `c` goes out of scope.
  if (c->wait(std::chrono::seconds(10)) != 0) return std::unexpected(argv.front() + " failed: " + c->output());
  return {};
}

std::expected<void, std::string> XDisplay::start_window_manager() {
  auto wm = Child::start({"openbox", "--sm-disable"}, {{"DISPLAY", name_}});
  if (!wm) return std::unexpected(wm.error());
  // Stored before the wait, so that openbox belongs to the display and ends with it if the wait
  // fails.
  wm_.emplace(std::move(*wm));
  // Windows opened while openbox starts may never be shown: wait until it
  // takes windows on.
  if (!wait_for_window_manager(name_, std::chrono::seconds(30)))
    return std::unexpected("openbox on " + name_ + " took on no window within 30 s");
  return {};
}

std::expected<XDisplay, std::string> XDisplay::start(const std::string& screen, const Prepare& prepare,
                                                     const std::vector<std::string>& server_args) {
  // With -noreset the server keeps its state when its last client leaves, which happens between
  // the short helpers run before the window manager.
  std::vector<std::string> args = {"-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  args.insert(args.end(), server_args.begin(), server_args.end());
  auto started = start_server("Xvfb", args);
  if (!started) return std::unexpected(started.error());
  XDisplay d = std::move(*started);
  if (prepare) {
    if (auto ready = prepare(d.name_); !ready) return std::unexpected("setting up " + d.name_ + ": " + ready.error());
  }
  if (auto wm = d.start_window_manager(); !wm) return std::unexpected(wm.error());
  return d;
}

namespace {

// This process's children whose name starts with `prefix`.
std::vector<pid_t> children_named(std::string_view prefix) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "<pid> (<name>) <state> <ppid> ...": the name may hold spaces.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != ::getpid()) continue;
    // A prefix is compared because Linux cuts this name to 15 characters.
    if (comm.starts_with(prefix)) found.push_back(std::atoi(name.c_str()));
  }
  return found;
}

}  // namespace

bool end_web_helpers(std::chrono::milliseconds timeout) {
  // Taken once: helpers started after this point are neither killed nor waited for.
  std::vector<pid_t> left = children_named("WebKit");
  for (pid_t p : left) ::kill(p, SIGKILL);
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!left.empty()) {
    // 0 means still running. The pid means reaped just now and -1 means no longer our child, so
    // both drop out of the list.
    std::erase_if(left, [](pid_t p) { return ::waitpid(p, nullptr, WNOHANG) != 0; });
    if (left.empty()) break;
    if (std::chrono::steady_clock::now() > until) return false;
    ::usleep(20 * 1000);
  }
  return true;
}

namespace {

// Whether one of the program's web engine helpers or its media scanner
// still runs with `home` as its HOME: they outlive the program for a moment
// and write their caches there. (The session bus and the daemons it started
// live as long as the test's X server and are not waited for.)
bool home_in_use(const std::filesystem::path& home) {
  // Compared with whole entries, so /tmp/a does not match a process whose home is /tmp/ab. The
  // path must be spelled as it was when the program was started.
  const std::string entry = "HOME=" + home.string();
  std::error_code ec;
  for (const auto& d : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = d.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    if (name == std::to_string(::getpid())) continue;
    std::ifstream comm(d.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (!command.starts_with("WebKit") && !command.starts_with("gst-plugin-scan")) continue;
    std::ifstream in(d.path() / "environ", std::ios::binary);
    std::string var;
    // Entries in environ are separated by zero bytes. A file that cannot be read yields none, and
    // that process is passed over.
    while (std::getline(in, var, '\0'))
      if (var == entry) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> remove_home(const std::filesystem::path& home) {
  // One deadline for both loops: time spent waiting for helpers is taken from the time left for
  // removing.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (home_in_use(home) && std::chrono::steady_clock::now() < until) ::usleep(50 * 1000);
  if (home_in_use(home)) return "a web engine helper still runs with the test's home after 20 s";
  std::error_code ec;
  // The comma makes each round try the removal first and then test its error, so at least one
  // attempt is made even at the deadline. A home that does not exist is no error.
  while (std::filesystem::remove_all(home, ec), ec && std::chrono::steady_clock::now() < until)
    ::usleep(50 * 1000);
  if (ec) return ec.message();
  return std::nullopt;
}

// Binds to port 0, which makes the kernel choose a free one, and reads the choice back. Gives 0 if
// any step fails.
uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

std::expected<Child, std::string> start_program(const std::string& program, const std::string& home,
                                                const std::string& display,
                                                const std::map<std::string, std::string>& env) {
  // A runtime folder in the home too: without one the sound server's client
  // makes its own in the shared temporary folder and leaves it there.
  const std::string runtime = home + "/run";
  ::mkdir(runtime.c_str(), 0700);
  // Every folder here lies under `home`, so remove_home takes them all away. The runtime folder is
  // made with mode 0700 because it must belong to its user alone.
  std::map<std::string, std::string> all{{"DISPLAY", display},
                                         {"HOME", home},
                                         {"XDG_DATA_HOME", home + "/data"},
                                         {"XDG_CONFIG_HOME", home + "/config"},
                                         {"XDG_CACHE_HOME", home + "/cache"},
                                         {"XDG_RUNTIME_DIR", runtime},
                                         {"VANTORA_WEBVIEW_CONSOLE", "1"}};
  // Applied last, so a test can replace even DISPLAY or HOME.
  for (const auto& [k, v] : env) all[k] = v;
  // Output is captured, so the test has to keep reading it while the program runs.
  return Child::start({program}, all, true);
}

// The number an X server writes to its -displayfd descriptor; closes it.
std::optional<std::string> XDisplay::read_display_number(int fd) {
  std::string number;
  pollfd p{fd, POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (::poll(&p, 1, 500) <= 0) continue;
    char buf[16];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (number.find('\n') == std::string::npos) return std::nullopt;
  return number.substr(0, number.find('\n'));
}

std::expected<XDisplay, std::string> XDisplay::start_desk(const std::vector<MonitorSize>& monitors) {
  if (monitors.empty()) return std::unexpected(std::string("a desk needs a monitor"));
  int width = 0, height = 0;
  for (const auto& m : monitors) {
    // The screen has to hold all monitors in a row: 1920x1080 and 1280x1024 need 3200 by 1080.
    width += m.width;
    height = std::max(height, m.height);
  }
  // A writable array, because mkdtemp puts the chosen name in place of the X characters.
  char tmpl[] = "/tmp/vantora-xdesk-XXXXXX";
  if (!::mkdtemp(tmpl)) return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
  const std::string dir = tmpl;
  // No input devices, no console: the server only draws into memory.
  std::ofstream(dir + "/xorg.conf") << "Section \"ServerFlags\"\n"
                                       "  Option \"DontVTSwitch\" \"true\"\n"
                                       "  Option \"AutoAddDevices\" \"false\"\n"
                                       "  Option \"AutoEnableDevices\" \"false\"\n"
                                       "  Option \"AutoAddGPU\" \"false\"\n"
                                       "EndSection\n"
                                       "Section \"Device\"\n  Identifier \"card\"\n  Driver \"dummy\"\n  VideoRam 256000\nEndSection\n"
                                       "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\nEndSection\n"
                                       "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"card\"\n  Monitor \"monitor\"\n"
                                       "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n    Virtual "
                                    << width << " " << height
                                    << "\n  EndSubSection\nEndSection\n"
                                       "Section \"ServerLayout\"\n  Identifier \"layout\"\n  Screen \"screen\"\nEndSection\n";
  // The stream above was a temporary, so xorg.conf is closed and complete before the server
  // starts. This folder stays empty and stands in for the machine's own configuration folder.
  std::filesystem::create_directories(dir + "/conf.d");
  auto started = start_server("Xorg", {"-config", dir + "/xorg.conf", "-configdir", dir + "/conf.d", "-logfile",
                                       dir + "/xorg.log", "-nolisten", "tcp", "-noreset", "-novtswitch", "-sharevts"});
  if (!started) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return std::unexpected(started.error());
  }
  XDisplay d = std::move(*started);
  // From here on the destructor removes the folder, also when a later step fails; before this the
  // failure branch has to do it.
  d.config_dir_ = dir;
  // Each monitor an output of the dummy card, side by side, the first primary.
  int x = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const std::string output = "DUMMY" + std::to_string(i);
    const std::string mode = std::to_string(monitors[i].width) + "x" + std::to_string(monitors[i].height);
    if (i > 0) {
      // --addmode attaches a mode the server already knows and defines none, so a monitor size
      // must be one of the server's modes.
      if (auto added = d.run_on({"xrandr", "--addmode", output, mode}); !added) return std::unexpected(added.error());
    }
    std::vector<std::string> args = {"xrandr", "--output", output, "--mode", mode, "--pos", std::to_string(x) + "x0"};
    if (i == 0) args.push_back("--primary");
    if (auto set = d.run_on(args); !set) return std::unexpected(set.error());
    // The next monitor starts where this one ends: after a first width of 1920, the second sits at
    // 1920x0.
    x += monitors[i].width;
  }
  // A full query probes the outputs again: only then does the card report
  // the ones just given a mode as connected, which is what programs list.
  if (auto probed = d.run_on({"xrandr", "--query"}); !probed) return std::unexpected(probed.error());
  if (auto wm = d.start_window_manager(); !wm) return std::unexpected(wm.error());
  return d;
}

XDisplay::XDisplay(XDisplay&& o) noexcept
    : name_(std::move(o.name_)), server_(std::move(o.server_)), config_dir_(std::move(o.config_dir_)), wm_(std::move(o.wm_)) {
  // A moved-from string may keep its text, and the source's destructor would then delete the
  // folder of the running server. The moved-from optionals still hold a Child each, but one with
  // pid -1.
  o.config_dir_.clear();
}

XDisplay::~XDisplay() {
  // The window manager goes before the server it is connected to, and the server before the folder
  // that holds its log.
  wm_.reset();
  server_.reset();
  if (!config_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(config_dir_, ec);
  }
}

}  // namespace vantora::e2e
