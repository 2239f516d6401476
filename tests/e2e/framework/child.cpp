#include "tests/e2e/framework/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/install_list/program_map.h"

extern char** environ;

namespace vantora::e2e {

Child::Child(Child&& o) noexcept
    : pid_(o.pid_), out_fd_(o.out_fd_), out_(std::move(o.out_)), reaped_(o.reaped_) {
  o.pid_ = -1;
  o.out_fd_ = -1;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

std::expected<Child, std::string> Child::start(const std::vector<std::string>& argv,
                                               const std::map<std::string, std::string>& env,
                                               bool capture_stdout) {
  if (argv.empty()) return std::unexpected("no program to start");
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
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
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    // The web engine writes page console lines to standard error.
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  }
  Child c;
  int rc = posix_spawnp(&c.pid_, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (capture_stdout) ::close(pipefd[1]);
  if (rc != 0) {
    if (pipefd[0] >= 0) ::close(pipefd[0]);
    c.pid_ = -1;
    return std::unexpected(install_list::start_failure(argv[0], rc));
  }
  c.out_fd_ = pipefd[0];
  return c;
}

bool Child::wait_for_line(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out_.find(text) == std::string::npos) {
    if (out_fd_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_fd_, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n <= 0) continue;
    char buf[4096];
    ssize_t got = ::read(out_fd_, buf, sizeof buf);
    if (got <= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
      return out_.find(text) != std::string::npos;
    }
    out_.append(buf, static_cast<size_t>(got));
  }
  return true;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (reaped_) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Drain output so a chatty child never blocks on a full pipe.
    if (out_fd_ >= 0) {
      pollfd p{out_fd_, POLLIN, 0};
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
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, out_fd_ >= 0 ? WNOHANG : WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      if (WIFEXITED(st)) return WEXITSTATUS(st);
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

std::expected<XDisplay, std::string> XDisplay::start(const std::string& screen, const Prepare& prepare) {
  int fds[2];
  if (::pipe(fds) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  // Xvfb picks a free display and writes its number to the descriptor.
  auto server = Child::start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                              "-nolisten", "tcp", "-noreset"});
  ::close(fds[1]);
  if (!server) {
    ::close(fds[0]);
    return std::unexpected(server.error());
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (::poll(&p, 1, 500) <= 0) continue;
    char buf[16];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) return std::unexpected("Xvfb " + screen + " gave no display number");
  XDisplay d;
  d.name_ = ":" + number.substr(0, number.find('\n'));
  d.server_.emplace(std::move(*server));
  if (prepare) {
    if (auto ready = prepare(d.name_); !ready) return std::unexpected("setting up " + d.name_ + ": " + ready.error());
  }
  auto wm = Child::start({"openbox", "--sm-disable"}, {{"DISPLAY", d.name_}});
  if (!wm) return std::unexpected(wm.error());
  d.wm_.emplace(std::move(*wm));
  return d;
}

}  // namespace vantora::e2e
