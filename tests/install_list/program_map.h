#pragma once
// For tests only: the map from program to Debian package
// (scripts/program-packages.txt) and the install list
// (scripts/debian-packages.txt), read the way scripts/bootstrap.sh reads it.
// Tests that start a program name its package with install_hint() when the
// program cannot be started, so the message says what to install.
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef VANTORA_SOURCE_DIR
#error "VANTORA_SOURCE_DIR (the source tree) is needed to find scripts/program-packages.txt"
#endif

namespace vantora::install_list {

struct ProgramMap {
  // Program → the packages that give it (any one of them will do).
  std::map<std::string, std::vector<std::string>, std::less<>> packages;
  std::vector<std::string> errors;  // malformed or repeated lines
};

// The words of a line, without its comment.
inline std::vector<std::string> words_of(std::string_view line) {
  if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

inline ProgramMap parse_program_map(std::string_view text) {
  ProgramMap map;
  std::istringstream in{std::string(text)};
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    auto words = words_of(line);
    if (words.empty()) continue;
    const std::string at = "line " + std::to_string(number) + ": ";
    if (words.size() != 2) {
      map.errors.push_back(at + "expected \"program package[|package...]\", got \"" + line + "\"");
      continue;
    }
    std::vector<std::string> alternatives;
    std::istringstream parts(words[1]);
    for (std::string p; std::getline(parts, p, '|');) {
      if (p.empty()) map.errors.push_back(at + "an empty package name in \"" + words[1] + "\"");
      else alternatives.push_back(p);
    }
    if (!map.packages.emplace(words[0], alternatives).second) map.errors.push_back(at + words[0] + " is mapped twice");
  }
  return map;
}

// The first word of every line that is not a comment, as bootstrap.sh installs them.
inline std::set<std::string, std::less<>> parse_install_list(std::string_view text) {
  std::set<std::string, std::less<>> listed;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    auto words = words_of(line);
    if (!words.empty()) listed.insert(words[0]);
  }
  return listed;
}

inline std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// "<program> comes with the Debian package <package>; ..." for a test's
// message when the program could not be started; empty for a program the
// map does not know (one of the build tree's own, say).
inline std::string install_hint(std::string_view program) {
  static const ProgramMap map = parse_program_map(read_text(VANTORA_SOURCE_DIR "/scripts/program-packages.txt"));
  if (auto slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
  auto it = map.packages.find(program);
  if (it == map.packages.end() || it->second.empty()) return {};
  return std::string(program) + " comes with the Debian package " + it->second.front() +
         "; `make test` installs what scripts/debian-packages.txt lists";
}

// Why `program` could not be started (an errno value), with its package.
inline std::string start_failure(const std::string& program, int error) {
  std::string text = "cannot start " + program + ": " + std::strerror(error);
  if (auto hint = install_hint(program); !hint.empty()) text += "; " + hint;
  return text;
}

}  // namespace vantora::install_list
