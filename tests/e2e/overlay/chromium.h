#pragma once
// Headless Chromium for the page tests: finds the browser and dumps the
// document a page has drawn.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/install_list/program_map.h"

extern char** environ;

namespace vantora::overlay {

// Debian's browser; empty when it is not installed.
inline std::string find_chromium() {
  const char* path = "/usr/bin/chromium";
  return access(path, X_OK) == 0 ? path : std::string();
}

// Runs argv and gives its standard output.
inline std::string run_capture(const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[8192];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    int status;
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  return text;
}


// The document of `url` after its scripts ran for `budget_ms` of virtual time.
inline std::string chromium_dump_dom(const std::string& chromium, const std::filesystem::path& profile,
                                     const std::string& url, int budget_ms = 1000) {
  return run_capture({"/usr/bin/timeout", "60", chromium, "--headless", "--no-sandbox", "--disable-gpu",
                      "--disable-background-networking", "--disable-component-update", "--disable-sync",
                      "--no-first-run", "--user-data-dir=" + profile.string(), "--window-size=1280,720",
                      "--virtual-time-budget=" + std::to_string(budget_ms), "--dump-dom", url});
}

// The opening tag of the element with this id.
inline std::string element_tag(const std::string& dom, const std::string& id) {
  std::smatch m;
  std::regex re("<[a-z0-9]+ id=\"" + id + "\"[^>]*>");
  return std::regex_search(dom, m, re) ? m.str() : std::string();
}

}  // namespace vantora::overlay
