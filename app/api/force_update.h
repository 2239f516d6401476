#pragma once
// The forced-update check: what the service says of the running version,
// passed on as it is. Unauthenticated; no failure reaches the caller.
#include <optional>
#include <string>
#include <string_view>

#include "app/api/client.h"
#include "app/records/record.h"

namespace vantora::api {

inline constexpr const char* UPDATE_METADATA_PATH = "/api/v1/app/update-metadata/";
// The channel of the program's update packages.
inline constexpr const char* UPDATE_CHANNEL = "stable";
inline constexpr int64_t FORCE_UPDATE_TIMEOUT_MS = 10'000;

struct UpdateMetadata {
  bool force_update = false;
  bool maintenance = false;
  std::string latest_version;
  std::string min_version;
  std::optional<std::string> release_notes;
  bool operator==(const UpdateMetadata&) const = default;
};
VANTORA_RECORD(UpdateMetadata);

std::string update_metadata_url(const ApiClient& client, std::string_view version);
// The record read strictly from a body; none when it is unreadable.
std::optional<UpdateMetadata> parse_update_metadata(std::string_view body);
// check_force_update: the default record on any failure.
UpdateMetadata check_force_update(const ApiClient& client, std::string_view version);

}  // namespace vantora::api
