#pragma once
// Times in the computer's local time zone, with English names whatever the
// process locale says.
#include <cstdint>
#include <string>

namespace vantora::history {

// A new session's title: "Sunday, Mar 9, 2025 at 09:04 AM".
std::string session_title_at(int64_t unix_ms);
// The export's date: "Mar 9, 2025, 9:04 AM".
std::string export_date_at(int64_t unix_ms);

}  // namespace vantora::history
