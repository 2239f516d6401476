#pragma once
// The service's health path and clock: plain GETs of "<base>/health" on
// the shared client, without a token, a refresh or revocation handling.
// Each blocks its caller; none fails or logs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/api/client.h"
#include "app/base/clock.h"
#include "app/records/record.h"

namespace vantora::api {

inline constexpr std::chrono::milliseconds HEALTH_CHECK_TIMEOUT{10'000};
inline constexpr std::chrono::milliseconds PROBE_TRY_TIMEOUT{3'000};
inline constexpr std::chrono::milliseconds PROBE_PAUSE{1'500};
inline constexpr int64_t CLOCK_TOLERANCE_SECONDS = 90;

struct SystemTimeCheck {
  bool valid = true;
  int64_t offset_seconds = 0;  // computer minus service, positive when ahead
  bool reached = false;
  bool operator==(const SystemTimeCheck&) const = default;
};
VANTORA_RECORD(SystemTimeCheck);

// An RFC 2822 date and time (HTTP's Date) as Unix milliseconds; none when
// it holds a byte other than tab or visible ASCII, or does not parse.
std::optional<int64_t> parse_http_date_ms(std::string_view value);

// The comparison on its own: t0 before the send, t1 when the head came in,
// the answer's Date header if any.
SystemTimeCheck system_time_check_from(int64_t t0_ms, int64_t t1_ms, std::optional<std::string_view> date_header);

SystemTimeCheck check_system_time(const ApiClient& client, const base::Clock& clock = *base::system_clock(),
                                  std::chrono::milliseconds timeout = HEALTH_CHECK_TIMEOUT);
bool check_backend_health(const ApiClient& client, std::chrono::milliseconds timeout = HEALTH_CHECK_TIMEOUT);

// Up to `tries` GETs, 3 s each, 1.5 s apart (`pause` waits; tests pass their
// own); true at the first 2xx.
using PauseFn = std::function<void(std::chrono::milliseconds)>;
bool probe_backend(const ApiClient& client, uint32_t tries, const PauseFn& pause = {},
                   std::chrono::milliseconds try_timeout = PROBE_TRY_TIMEOUT);

}  // namespace vantora::api
