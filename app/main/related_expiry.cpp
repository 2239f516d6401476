/*
 * Loops without end, running one expiry pass at each tick and emitting only when that pass returns
 * a list.
 */
#include "app/main/related_expiry.h"

namespace vantora::app_main {

base::Task<void> related_expiry_task(base::Runtime& rt, RelatedExpire expire, RelatedEmit emit) {
  auto ticks = rt.interval(RELATED_EXPIRY_PERIOD);
  for (;;) {
    co_await ticks.tick();
    std::optional<std::string> remaining = expire(rt.clock().unix_ms());
    if (remaining) emit(*remaining);
  }
}

}  // namespace vantora::app_main
