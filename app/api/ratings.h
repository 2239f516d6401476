#pragma once
// The user's rating of the program, saved to and read from the service; the
// service's JSON answer is passed through as it is.
#include <cstdint>
#include <optional>
#include <string>

#include "app/api/client.h"
#include "app/records/json.h"
#include "app/records/record.h"

namespace vantora::api {

struct RatingData {
  uint8_t rating = 0;
  std::optional<std::string> review;
  bool publish = false;
  std::optional<std::string> display_name;
  std::optional<std::string> church_name;
  bool operator==(const RatingData&) const = default;
};
VANTORA_RECORD(RatingData);

// The body of POST /api/v1/ratings (every key present, alphabetical order).
std::string rating_request_body(const RatingData& data);
Result<records::Json> rating_save(const ApiClient& client, const RatingData& data);
Result<records::Json> rating_mine(const ApiClient& client);

}  // namespace vantora::api
