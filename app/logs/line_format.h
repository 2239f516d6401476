#pragma once
// How one diagnostic line is written into the service and broadcast day
// logs: "<UTC time> [<LEVEL>] [<target>] <message>\n", always one line.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/shell/log.h"

namespace vantora::logs {

inline constexpr size_t LOG_MESSAGE_MAX_CHARS = 2000;

// "2025-03-09T17:04:05.120Z"; the plain number of milliseconds for a time
// outside the years 0 to 9999.
std::string log_time_text(int64_t unix_ms);

// The level in upper case by the full Unicode mapping ("ß" becomes "SS").
std::string upper_level(std::string_view level);

// The line as both logs write it, ending in one line feed. The message is
// cut to LOG_MESSAGE_MAX_CHARS characters (then "…"), and no carriage
// return or line feed of the message, target or level reaches the file.
std::string format_log_line(const DiagLine& line);

// "(<n> lines not written: the disk was not keeping up)\n".
std::string dropped_lines_notice(uint64_t n);

}  // namespace vantora::logs
