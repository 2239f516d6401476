#pragma once
// A peer program kept running beside a benchmark and driven one line at a
// time (a request on its standard input, one answer line on its standard
// output), so its turns can be interleaved with the program's in one run.
#include <sys/types.h>

#include <chrono>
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

// A program run to its end as a peer's turn: the wall time from before its
// start to its reaping (its process start included), and the processor time
// it used (user and system, from its own resource use, so nothing of this
// process counts).
struct ProgramRun {
  std::optional<int> exit_code;  // nothing when it could not be started or was killed
  double wall_s = 0;
  double cpu_s = 0;
  std::string output;  // its standard output and error, for the error message
  bool ok() const { return exit_code == 0; }
};

// The same, started now and looked at while it runs.
class TimedProgram {
 public:
  // Nothing when it cannot be started. Its input is /dev/null.
  static std::optional<TimedProgram> start(const std::vector<std::string>& argv);
  TimedProgram(TimedProgram&& o) noexcept;
  TimedProgram& operator=(TimedProgram&&) = delete;
  TimedProgram(const TimedProgram&) = delete;
  ~TimedProgram();  // kills and reaps one not finished

  // Processor seconds it has used so far (all its threads, at the kernel's
  // tick), or a negative number when that cannot be read.
  double cpu_so_far_s() const;
  // Reads its output to the end (a chatty peer never blocks on a full pipe)
  // and reaps it.
  ProgramRun finish();

 private:
  TimedProgram() = default;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::chrono::steady_clock::time_point started_;
};

ProgramRun run_program_timed(const std::vector<std::string>& argv);

}  // namespace vantora::bench
