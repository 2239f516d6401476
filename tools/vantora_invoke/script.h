#pragma once
// The script driver: runs JSON lines against the core on the headless
// backend and writes answers and emitted events as JSON lines.
#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <string>

namespace vantora::tools {

struct ScriptOptions {
  std::filesystem::path app_data_dir;
  std::string window = "main";  // the window whose page sends the commands
  std::chrono::milliseconds answer_timeout{30000};
};

// Input lines: {"cmd": name, "args": {...}, "id": any, "window": label} or
// {"transcript": ...} or {"wait_ms": n} (run the loop for n ms of real time);
// blank lines and lines starting with "#" are skipped.
// Each command waits for its answer before the next line is read. Answers
// the program's exit code: 0, or 1 when a line could not be run.
int run_script(std::istream& in, std::ostream& out, const ScriptOptions& options);

}  // namespace vantora::tools
