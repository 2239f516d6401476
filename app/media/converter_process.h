#pragma once
// The converter as a child process: started from an argument vector (never a
// shell) with an empty standard input, below normal priority, and waited for
// by its owner. A process that has been waited for is never signalled, so a
// reused process id is never hit.
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/result.h"

namespace vantora::media {

// How nice the converter runs: below normal, so a conversion never takes the
// operator's machine from the live service.
inline constexpr int CONVERTER_NICENESS = 10;

enum class ChildOutput { Discard, Pipe };

struct StartedChild {
  pid_t pid = -1;
  int out_fd = -1;  // read ends, -1 when discarded
  int err_fd = -1;
};

// The system's error text when the program cannot be started. Work the
// live service waits on (a clip's sound on air) runs at normal priority.
base::Result<StartedChild, std::string> start_child(const std::vector<std::string>& argv, ChildOutput out,
                                                    ChildOutput err, int niceness = CONVERTER_NICENESS);

class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess();  // a child never waited for is killed and reaped here
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the end, under the handle's lock: the exit code, or nothing
  // when it was ended by a signal or the wait failed.
  std::optional<int> wait();
  // SIGKILL, unless it has already been waited for; failures are ignored.
  void terminate();

 private:
  std::mutex m_;
  pid_t pid_;
  bool reaped_ = false;
};

// Reads a descriptor to its end, keeping the first `keep` bytes; closes it.
std::string read_capped(int fd, size_t keep);

}  // namespace vantora::media
