#pragma once
// The version a speed test's record is tied to: the engine library's own,
// read from the library in the given folder ("" when it does not load).
#include <string>

namespace vantora::bench {

std::string engine_library_version(const std::string& engine_dir);

}  // namespace vantora::bench
