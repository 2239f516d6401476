/*
 * Starts a program with posix_spawn, hands the read ends of its output to the caller and sees to
 * its end. The caller owns what start_child returns: the process id, on which a ChildProcess can
 * be built, and the descriptors, which read_capped reads out and closes. Within ChildProcess one
 * mutex guards reaped_, which decides whether the id may still be signalled.
 */
#include "app/media/converter_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vantora::media {

namespace {

// Closes whatever ends it still holds on every return path; -1 marks an end that was never opened
// or was given away.
struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

}  // namespace

base::Result<StartedChild, std::string> start_child(const std::vector<std::string>& argv, ChildOutput out,
                                                    ChildOutput err, int niceness) {
  if (argv.empty()) return std::unexpected(std::string("no program to start"));
  Pipe out_pipe, err_pipe;
  // Close-on-exec, so a child another thread starts meanwhile holds no end
  // of these pipes (its copy would keep them open past our child's end).
  int fds[2];
  if (out == ChildOutput::Pipe) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    out_pipe.read = fds[0];
    out_pipe.write = fds[1];
  }
  if (err == ChildOutput::Pipe) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
    err_pipe.read = fds[0];
    err_pipe.write = fds[1];
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copy made on descriptor 1 loses the close-on-exec flag, so it survives into the program.
  if (out == ChildOutput::Pipe) posix_spawn_file_actions_adddup2(&actions, out_pipe.write, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (err == ChildOutput::Pipe) posix_spawn_file_actions_adddup2(&actions, err_pipe.write, 2);
  else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number and does not report it through errno.
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  // The child is not reaped before its owner waits, so its id stays ours.
  if (niceness != 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), niceness);
  StartedChild started{pid, out_pipe.read, err_pipe.read};
  // The read ends now belong to the caller. The write ends are still closed on return, without
  // which a reader would never see the end.
  out_pipe.read = -1;
  err_pipe.read = -1;
  return started;
}

ChildProcess::~ChildProcess() {
  terminate();
  (void)wait();
}

std::optional<int> ChildProcess::wait() {
  std::lock_guard l(m_);
  if (reaped_) return std::nullopt;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  // Set even after a failed wait, so the id is never signalled later.
  reaped_ = true;
  if (r != pid_ || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

void ChildProcess::terminate() {
  std::lock_guard l(m_);
  if (!reaped_) (void)::kill(pid_, SIGKILL);
}

std::string read_capped(int fd, size_t keep) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the limit it keeps reading and discards, so the child never blocks on a full pipe. With
    // keep at 5000, a first read of 4096 leaves room for 904.
    const size_t room = keep - std::min(keep, out.size());
    out.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  ::close(fd);
  return out;
}

}  // namespace vantora::media
