#pragma once
// Every recording being written, whatever its kind: other parts of the
// program hold back work that would move or close its files while any runs.
#include <filesystem>
#include <vector>

namespace vantora::broadcast {

std::vector<std::filesystem::path> active_recording_paths();

}  // namespace vantora::broadcast
