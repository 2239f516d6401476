#pragma once
// Where the program's shipped resources (data/bible.db and the other
// shipped databases) are found, for start-up to store in
// AppState::resource_dir.
#include <filesystem>
#include <optional>

namespace vantora::state {

// The resource folder for an executable at `exe`: the first of
//   <exe folder>/../share/vantora   (an installed program)
//   <exe folder> and up to three folders above it   (a build tree, where
//                                                    bible.db is <build>/data)
// that holds data/bible.db. When none does, the installed location, so the
// Bible slots report the missing file. Nothing for an empty path.
std::optional<std::filesystem::path> resource_dir_for_executable(const std::filesystem::path& exe);

}  // namespace vantora::state
