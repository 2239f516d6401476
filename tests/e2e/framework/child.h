#pragma once
// Child processes for end-to-end tests: a private X server with a window
// manager, and programs started with an argument vector and their output
// read through a pipe.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantora::e2e {

class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();  // kills and reaps a child still running

  // `env` entries replace or add to this process's environment; with
  // `capture_stdout` standard output and error both go to output(). A
  // program that cannot be started fails with the reason and the Debian
  // package it comes with.
  static std::expected<Child, std::string> start(const std::vector<std::string>& argv,
                                                 const std::map<std::string, std::string>& env = {},
                                                 bool capture_stdout = false);

  // Reads standard output until a line containing `text` arrives; false on
  // end of output or after `timeout`.
  bool wait_for_line(const std::string& text, std::chrono::milliseconds timeout);
  // The same for output that arrives after the first `from` bytes.
  bool wait_for_line_after(size_t from, const std::string& text, std::chrono::milliseconds timeout);
  // Keeps reading standard output for `time`, or until it ends (true then).
  // A test that waits while a child runs must read: output is read only
  // when asked, and a child writing to a full pipe stops in its write (a
  // page's console line stopped the whole page, and a ten-minute recording
  // kept its first three).
  bool read_for(std::chrono::milliseconds time);
  const std::string& output() const { return out_; }
  // Waits for the end; the exit code, or 128 + signal.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void signal(int sig);
  // SIGTERM, then the wait. A program that does not end in time gets its
  // threads' stacks written to standard error before the answer (nothing),
  // so a rare stall at exit can be read from the test log.
  std::optional<int> terminate(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string out_;
  bool reaped_ = false;
};

// Ends the web engine's helpers that this process started (its web and
// network processes) and reaps them; false if one is still there after
// `timeout`. They live as long as the process and write a page's storage a
// moment after it was used: a test that removes the folder they write into
// ends them first, once its application has finished.
bool end_web_helpers(std::chrono::milliseconds timeout);

// Removes a program's home once nothing writes into it any more (the web
// engine's helpers write a page's storage a moment after the program
// ended); the error, or nothing, after 20 s of trying.
std::optional<std::string> remove_home(const std::filesystem::path& home);

// The program under test on `display` with a home of its own: its data,
// settings and cache under `home`, the pages' console on its output.
// A loopback TCP port that was free a moment ago (nothing listens on it
// unless someone binds it since).
uint16_t free_loopback_port();

// `env` adds to (or replaces in) the program's environment.
std::expected<Child, std::string> start_program(const std::string& program, const std::string& home,
                                                const std::string& display,
                                                const std::map<std::string, std::string>& env = {});

// Xvfb on a display number it picks itself, with openbox on it.
class XDisplay {
 public:
  XDisplay() = default;
  XDisplay(XDisplay&& o) noexcept;
  XDisplay& operator=(XDisplay&&) = delete;
  ~XDisplay();

  using Prepare = std::function<std::expected<void, std::string>(const std::string& name)>;
  // `screen` is Xvfb's screen geometry ("<w>x<h>x<depth>"); `prepare` runs
  // against the new display before the window manager starts, and its
  // failure fails the start. The error says which step failed and why.
  // `server_args` go to Xvfb after its own ("-extension", "Composite").
  static std::expected<XDisplay, std::string> start(const std::string& screen = "1280x800x24",
                                                    const Prepare& prepare = {},
                                                    const std::vector<std::string>& server_args = {});
  // A desk of monitors side by side, the first at the origin and primary,
  // each one an output of its own as a real graphics card has them (Xvfb
  // has one output only, so the window system sees one monitor there): the
  // X server with its dummy video driver, then the window manager.
  struct MonitorSize {
    int width = 0, height = 0;
  };
  static std::expected<XDisplay, std::string> start_desk(const std::vector<MonitorSize>& monitors);
  const std::string& name() const { return name_; }  // ":<n>"

 private:
  static std::optional<std::string> read_display_number(int fd);
  static std::expected<XDisplay, std::string> start_server(const std::string& program,
                                                           const std::vector<std::string>& args);
  std::expected<void, std::string> run_on(const std::vector<std::string>& argv) const;
  std::expected<void, std::string> start_window_manager();
  std::string name_;
  std::optional<Child> server_;
  std::string config_dir_;  // removed with the server
  std::optional<Child> wm_;
};

}  // namespace vantora::e2e
