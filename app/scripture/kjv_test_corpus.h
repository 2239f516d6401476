#pragma once
// The 31,102 verses of the KJV read from Debian's SWORD module through
// diatheke, for tests and benchmarks that run the parser over real text.
// Empty when the module or the reader is not installed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace vantora::scripture::testing {

struct KjvVerse {
  std::string book;  // as the module names it
  int chapter = 0;
  int verse = 0;
  std::string text;
};

inline std::vector<KjvVerse> read_kjv_verses() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
  const char* argv[] = {"diatheke", "-b", "engKJV2006eb", "-f", "plain", "-k", "Gen 1:1-Rev 22:21", nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "diatheke", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return {};
  }
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);

  std::vector<KjvVerse> verses;
  static const std::regex head(R"(^\s*(.+?) (\d+):(\d+): (.*)$)");
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (std::regex_match(line, m, head)) {
      verses.push_back({m[1].str(), std::stoi(m[2].str()), std::stoi(m[3].str()), m[4].str()});
    } else if (!verses.empty() && !line.empty() && line.front() != '(') {
      verses.back().text += " " + line;  // headings and notes carried on into the verse
    }
  }
  if (verses.size() != 31102) return {};
  return verses;
}

}  // namespace vantora::scripture::testing
