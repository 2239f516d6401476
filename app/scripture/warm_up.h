#pragma once
#include <functional>
#include <string>
#include <vector>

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

// Walks the finder over a few thousand spoken references made here (every
// book name in the sentence forms preachers use, with numbers in words and
// digits, ordinary and made-up words around them), once per process: the
// pattern automata build the states a spoken reference and the words around
// it pass through now rather than at the finals of a service, where each new
// state costs far more than the search itself. Stops early once
// `go_on` answers false; a later call then finishes the walk.
void warm_up_reference_automata(const std::function<bool()>& go_on = [] { return true; });

// The sentences of that walk, in order (tests).
std::vector<std::string> reference_automata_sentences();

}  // namespace vantora::scripture
