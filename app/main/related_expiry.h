#pragma once
// The related-verses expiry: every 10 seconds (the first tick at once) the
// verses whose time on the list is over leave it, and a changed list goes
// to the pages as `related_verses_update`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/base/runtime.h"

namespace vantora::app_main {

inline constexpr std::chrono::milliseconds RELATED_EXPIRY_PERIOD{10'000};
inline constexpr int64_t RELATED_VERSE_LIFETIME_MS = 45'000;

// A verse found at `found_at_ms` (Unix ms) is gone at `now_ms`.
inline bool related_verse_expired(int64_t found_at_ms, int64_t now_ms) {
  return now_ms - found_at_ms >= RELATED_VERSE_LIFETIME_MS;
}

// `expire` runs one pass at the wall-clock time given (the related-verses
// engine's expiry under its lock) and answers the remaining list when it
// removed any, else nothing; `emit` sends it. Never completes.
using RelatedExpire = std::function<std::optional<nlohmann::json>(int64_t now_unix_ms)>;
using RelatedEmit = std::function<void(const nlohmann::json& list)>;
base::Task<void> related_expiry_task(base::Runtime& rt, RelatedExpire expire, RelatedEmit emit);

}  // namespace vantora::app_main
