#pragma once
// A peer program kept running beside a benchmark and driven one line at a
// time (a request on its standard input, one answer line on its standard
// output), so its turns can be interleaved with the program's in one run.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vantora::bench {

class PeerProcess {
 public:
  // Starts argv[0] (looked up on PATH) with an argument vector; nothing when
  // it cannot be started. Its standard error goes to /dev/null.
  static std::optional<PeerProcess> start(const std::vector<std::string>& argv);
  PeerProcess(PeerProcess&& o) noexcept;
  PeerProcess& operator=(PeerProcess&&) = delete;
  PeerProcess(const PeerProcess&) = delete;
  ~PeerProcess();  // closes its input and reaps it

  // Sends one line and answers the next line it writes (without the newline),
  // or nothing when it ended.
  std::optional<std::string> ask(const std::string& line);

 private:
  PeerProcess() = default;
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string buffered_;
};

// Runs a program to its end with an argument vector; its exit code, or
// nothing when it could not be started or was killed.
std::optional<int> run_program(const std::vector<std::string>& argv);

}  // namespace vantora::bench
