#pragma once
// The developer trace channel: warnings for whoever debugs the program,
// separate from the diagnostic log. Nothing listens unless a collector is
// installed (tests do), so a trace never reaches the user or the day logs.
#include <functional>
#include <string>
#include <string_view>

namespace vantora {

enum class TraceLevel { Debug, Info, Warn };

using TraceCollector = std::function<void(TraceLevel, std::string_view text)>;

// Replaces the collector (an empty one removes it); answers the previous one.
TraceCollector set_trace_collector(TraceCollector collector);
void trace_event(TraceLevel level, std::string_view text);

}  // namespace vantora
