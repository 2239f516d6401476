#pragma once
// Short-lived helper programs (adb): started with an argument vector and a
// given environment, standard input on /dev/null, standard output and error
// read to their end, in a process group of their own that is killed at the
// time limit or when the run is abandoned.
#include <cstdint>
#include <string>
#include <vector>

#include "app/base/runtime.h"

namespace vantora::phone {

struct ChildSpec {
  std::string program;  // a path; see find_on_path for plain names
  std::vector<std::string> args;
  std::vector<std::string> env;  // "NAME=value"
  bool capture_stdout = true;    // else /dev/null
  int64_t limit_ms = 3000;       // on the runtime's clock
};

struct ChildOutcome {
  enum class Kind { Exited, TimedOut, StartFailed, WaitFailed };
  Kind kind = Kind::StartFailed;
  int exit_code = -1;
  std::string out;
  std::string err;
  int error_code = 0;  // errno of a start or wait failure
  std::string error_text;
};

// Runs the program; the blocking waits happen on the runtime's blocking pool.
base::Task<ChildOutcome> run_child(base::Runtime& rt, ChildSpec spec);

// Ends every helper still running (its whole group), as the program exits.
void end_child_processes();

// The first executable regular file named `name` in the absolute folders of
// PATH (empty and relative entries are skipped); empty when there is none.
std::string find_on_path(const std::string& name);

}  // namespace vantora::phone
