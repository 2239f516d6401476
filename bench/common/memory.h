#pragma once
// The memory one turn of work adds, measured in a child process so that
// nothing the parent holds (a fake service, the other side's buffers) counts:
// the child resets its high-water mark, notes its resident size, runs the
// turn and answers the peak above that size.
#include <functional>

namespace vantora::bench {

// MB added at the peak; -1 when the turn answered false or the child failed.
double peak_extra_mb_in_child(const std::function<bool()>& turn);

}  // namespace vantora::bench
