#pragma once
// Start-up warm-up: builds every parser pattern and runs the parser over the
// fixed sample sentences so the first utterance of a service never waits.
namespace vantora::scripture {

// Never fails; a pattern that does not compile panics with
// "scripture regex compiles". A second call compiles nothing.
void warm_up_parser();

}  // namespace vantora::scripture
