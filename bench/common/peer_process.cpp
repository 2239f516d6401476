#include "bench/common/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "bench/common/process_tree.h"

extern char** environ;

namespace vantora::bench {

namespace {

std::optional<pid_t> spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<PeerProcess> PeerProcess::start(const std::vector<std::string>& argv) {
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto pid = spawn(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  if (!pid) {
    close(to_child[1]);
    close(from_child[0]);
    return std::nullopt;
  }
  PeerProcess p;
  p.pid_ = *pid;
  p.in_fd_ = to_child[1];
  p.out_fd_ = from_child[0];
  return p;
}

PeerProcess::PeerProcess(PeerProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_fd_(std::exchange(o.in_fd_, -1)),
      out_fd_(std::exchange(o.out_fd_, -1)),
      buffered_(std::move(o.buffered_)) {}

PeerProcess::~PeerProcess() {
  if (in_fd_ >= 0) close(in_fd_);
  if (out_fd_ >= 0) close(out_fd_);
  if (pid_ > 0) {
    // Its input is closed, so a well-behaved peer ends by itself.
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      usleep(10'000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<std::string> PeerProcess::ask(const std::string& line) {
  std::string out = line + "\n";
  for (size_t done = 0; done < out.size();) {
    ssize_t n = write(in_fd_, out.data() + done, out.size() - done);
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  for (;;) {
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string answer = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return answer;
    }
    char buf[65536];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

std::optional<int> run_program(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto pid = spawn(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (!pid) return std::nullopt;
  int status = 0;
  if (waitpid(*pid, &status, 0) != *pid || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::optional<TimedProgram> TimedProgram::start(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  TimedProgram p;
  p.started_ = std::chrono::steady_clock::now();
  auto pid = spawn(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (!pid) {
    close(out[0]);
    return std::nullopt;
  }
  p.pid_ = *pid;
  p.out_fd_ = out[0];
  return p;
}

TimedProgram::TimedProgram(TimedProgram&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), out_fd_(std::exchange(o.out_fd_, -1)), started_(o.started_) {}

TimedProgram::~TimedProgram() {
  if (out_fd_ >= 0) close(out_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

double TimedProgram::cpu_so_far_s() const { return process_cpu_seconds(pid_); }

ProgramRun TimedProgram::finish() {
  ProgramRun run;
  char buf[4096];
  for (ssize_t n; (n = read(out_fd_, buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<size_t>(n));
  close(std::exchange(out_fd_, -1));
  int status = 0;
  rusage use{};
  const bool reaped = wait4(pid_, &status, 0, &use) == pid_;
  pid_ = -1;
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  run.cpu_s = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
              static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  if (reaped && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

ProgramRun run_program_timed(const std::vector<std::string>& argv) {
  auto p = TimedProgram::start(argv);
  if (!p) {
    ProgramRun failed;
    failed.output = "could not start " + argv.front();
    return failed;
  }
  return p->finish();
}

}  // namespace vantora::bench
