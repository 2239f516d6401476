#pragma once
// The related-verses expiry: every 10 seconds (the first tick at once) the
// verses whose time on the list is over leave it, and a changed list goes
// to the pages as `related_verses_update`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <string>

#include "app/base/runtime.h"

namespace vantora::app_main {

inline constexpr std::chrono::milliseconds RELATED_EXPIRY_PERIOD{10'000};
// `expire` runs one pass at the wall-clock time given (the related-verses
// engine's expiry under its lock) and answers the remaining list (the
// records writer's JSON text) when it removed any, else nothing; `emit`
// sends it. Never completes.
using RelatedExpire = std::function<std::optional<std::string>(int64_t now_unix_ms)>;
using RelatedEmit = std::function<void(const std::string& list_json)>;
base::Task<void> related_expiry_task(base::Runtime& rt, RelatedExpire expire, RelatedEmit emit);

}  // namespace vantora::app_main
