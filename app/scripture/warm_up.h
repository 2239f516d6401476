#pragma once
#include <functional>

// Start-up warm-up: builds every parser pattern and runs each entry of the
// parser once over the fixed sample sentences, so the first utterance of a
// service never waits for a compilation.
namespace vantora::scripture {

// Never fails; a pattern that does not compile panics with
// "scripture regex compiles". A second call compiles nothing. `go_on` is
// asked between patterns: the program's exit waits for the warm-up, and a
// warm-up starved of the processor would otherwise hold the exit up.
void warm_up_scripture_parser(const std::function<bool()>& go_on = [] { return true; });

inline void warm_up_parser() { warm_up_scripture_parser(); }

}  // namespace vantora::scripture
