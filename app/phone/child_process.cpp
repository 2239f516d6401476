/*
 * Starts a program in a process group of its own, gathers its output and exit code, and ends it at
 * a time limit, when its caller goes away or when the whole program exits. run_child spawns the
 * child and hands a shared Running record to collect, which blocks on another thread until the
 * child is reaped. The timer, the abandonment guard and end_child_processes hold the same record
 * and stop a run through kill_group, which does nothing once the record is marked reaped. They
 * leave the reaping and the result to collect.
 */
#include "app/phone/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace vantora::phone {

namespace {

// The last owner to let go closes the descriptors, and -1 marks one that is not open. The mutex
// covers reaped and timed_out, which the timer and the collecting thread both use.
struct Running {
  pid_t pid = -1;
  int pidfd = -1;
  int out = -1;
  int err = -1;
  std::mutex m;
  bool reaped = false;
  bool timed_out = false;

  // The whole group: helpers the program started go with it. Never after
  // the reap, when the number may belong to someone else.
  void kill_group() {
    std::lock_guard g(m);
    if (!reaped && pid > 0) ::killpg(pid, SIGKILL);
  }
  ~Running() {
    for (int fd : {pidfd, out, err})
      if (fd >= 0) ::close(fd);
  }
};

void drain(int& fd, std::string& into) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // EAGAIN leaves the pipe open. End of file or a real error closes it and sets the caller's
      // descriptor to -1, so that poll skips it and the destructor does not close it twice.
      if (n == 0 || errno != EAGAIN) {
        ::close(fd);
        fd = -1;
      }
      return;
    }
    into.append(buf, static_cast<size_t>(n));
  }
}

// The runs not yet reaped, so the program's exit can end them: a hung
// helper must not outlive the program that started it.
std::mutex& live_runs_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::weak_ptr<Running>>& live_runs() {
  static std::vector<std::weak_ptr<Running>> runs;
  return runs;
}
// The list holds weak pointers, so it never keeps a finished run's descriptors open; expired
// entries are dropped at each new run.
void remember_run(const std::shared_ptr<Running>& run) {
  std::lock_guard g(live_runs_mutex());
  auto& runs = live_runs();
  std::erase_if(runs, [](const std::weak_ptr<Running>& w) { return w.expired(); });
  runs.push_back(run);
}

// Reads both pipes until the child has exited, then what is left in them.
ChildOutcome collect(const std::shared_ptr<Running>& run) {
  ChildOutcome o;
  bool exited = false;
  while (!exited) {
    pollfd fds[3] = {{run->pidfd, POLLIN, 0}, {run->out, POLLIN, 0}, {run->err, POLLIN, 0}};
    int rc = ::poll(fds, 3, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      o.kind = ChildOutcome::Kind::WaitFailed;
      o.error_code = errno;
      o.error_text = std::strerror(errno);
      // Without this kill the waitpid below could wait for a child whose output is no longer read.
      run->kill_group();
      break;
    }
    if (fds[1].revents) drain(run->out, o.out);
    if (fds[2].revents) drain(run->err, o.err);
    if (fds[0].revents) exited = true;
  }
  // Whatever the child wrote before it ended is in the pipes now; a helper
  // it left running may keep them open, so nothing more is waited for.
  for (int* fd : {&run->out, &run->err}) {
    if (*fd < 0) continue;
    ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) | O_NONBLOCK);
    drain(*fd, fd == &run->out ? o.out : o.err);
  }
  int status = 0;
  pid_t w;
  while ((w = ::waitpid(run->pid, &status, 0)) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard g(run->m);
    run->reaped = true;
  }
  // A poll failure is reported only here, after the reap, so that no zombie is left behind.
  if (o.kind == ChildOutcome::Kind::WaitFailed) return o;
  if (w < 0) {
    o.kind = ChildOutcome::Kind::WaitFailed;
    o.error_code = errno;
    o.error_text = std::strerror(errno);
    return o;
  }
  // No lock is needed: once reaped is set, the timer no longer writes this flag.
  if (run->timed_out) {
    o.kind = ChildOutcome::Kind::TimedOut;
    return o;
  }
  o.kind = ChildOutcome::Kind::Exited;
  // An exit with 3 gives 3; an end by SIGKILL gives 128 + 9 = 137.
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return o;
}

ChildOutcome start_failure(int code) {
  ChildOutcome o;
  o.kind = ChildOutcome::Kind::StartFailed;
  o.error_code = code;
  o.error_text = std::strerror(code);
  return o;
}

// Kills the group when the awaiting task goes away before the run ended.
struct KillWhenAbandoned {
  std::shared_ptr<Running> run;
  bool done = false;
  ~KillWhenAbandoned() {
    if (!done) run->kill_group();
  }
};

}  // namespace

// The records are copied under the list's lock and killed after its release, so the two mutexes
// are never held together. It does not wait for the children to end.
void end_child_processes() {
  std::vector<std::shared_ptr<Running>> runs;
  {
    std::lock_guard g(live_runs_mutex());
    for (auto& w : live_runs())
      if (auto r = w.lock()) runs.push_back(std::move(r));
    live_runs().clear();
  }
  for (auto& r : runs) r->kill_group();
}

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return {};
  std::string all = path;
  size_t start = 0;
  // With "/a:/b", five characters long, start goes 0, 3, 6 and the loop ends.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry would run whatever sits in the current folder.
    if (dir.empty() || dir[0] != '/') continue;
    std::string file = dir + "/" + name;
    struct stat st {};
    // A folder can have the execute bit as well, hence the test for a regular file.
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return file;
  }
  return {};
}

base::Task<ChildOutcome> run_child(base::Runtime& rt, ChildSpec spec) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if ((spec.capture_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int code = errno;
    for (int fd : {out_pipe[0], out_pipe[1]})
      if (fd >= 0) ::close(fd);
    co_return start_failure(code);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (spec.capture_stdout) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 makes the child the leader of a new group numbered like its pid, which is what killpg
  // relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A blocked or ignored signal would pass through to the new program, so both are reset.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  // argv and envp point into spec's strings, which must stay unchanged until the spawn.
  std::vector<char*> argv{const_cast<char*>(spec.program.c_str())};
  for (auto& a : spec.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : spec.env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While the parent holds a write end, its read end never reports end of file.
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Created before the check of rc, so that its destructor closes the read ends on that return
  // too.
  auto run = std::make_shared<Running>();
  run->out = out_pipe[0];
  run->err = err_pipe[0];
  if (rc != 0) co_return start_failure(rc);
  run->pid = pid;
  // A pidfd becomes readable when the process exits, which lets one poll wait for the exit and
  // both pipes.
  run->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (run->pidfd < 0) {
    int code = errno;
    run->kill_group();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run->reaped = true;
    ChildOutcome o = start_failure(code);
    o.kind = ChildOutcome::Kind::WaitFailed;
    co_return o;
  }

  remember_run(run);
  KillWhenAbandoned guard{run};
  base::TimerHandle limit = rt.call_after(std::chrono::milliseconds(spec.limit_ms), [run] {
    {
      // The flag is set before the kill, so collect, woken by it, reports TimedOut and not exit
      // code 137.
      std::lock_guard g(run->m);
      if (run->reaped) return;
      run->timed_out = true;
    }
    run->kill_group();
  });
  auto h = rt.spawn_blocking([run] { return collect(run); });
  auto r = co_await std::move(h);
  limit.cancel();
  // From here on the guard must not kill, as the run is over.
  guard.done = true;
  if (!r) {
    run->kill_group();
    ChildOutcome o;
    o.kind = ChildOutcome::Kind::WaitFailed;
    o.error_text = r.error().message();
    co_return o;
  }
  co_return std::move(*r);
}

}  // namespace vantora::phone
