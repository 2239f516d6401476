#pragma once
// Finds the programs a source file starts: C and C++, JavaScript, Python,
// shell scripts, CMake files and Makefiles, each read with a small lexer of
// its own so that comments and plain text do not count.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::install_list {

enum class Language { None, CLike, Js, Python, Shell, CMake, Make };

// From the file's name, and for a script without an extension its first line.
Language language_of(const std::filesystem::path& path, std::string_view first_line);

struct Start {
  std::string program;  // as it is run; the last part of an absolute path
  int line = 0;
  // Where a program is surely started or looked for: an argument vector, a
  // spawn call, a command line ("wrk -t2 ..."), a shell command,
  // find_program, a COMMAND. Elsewhere only the programs `known` names are
  // found: as a call's argument, have("wrk"), or as a system path.
  bool certain = false;
  bool system_path = false;  // written as /usr/bin/<program> and the like
};

std::vector<Start> starts_in(Language language, std::string_view text,
                             const std::function<bool(std::string_view)>& known);

}  // namespace vantora::install_list
