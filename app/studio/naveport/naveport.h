#pragma once
// The church's Naveport link and publishing to it, always through the cloud
// API (the service keeps the link and relays to Naveport): nothing of the
// link is kept here. None of these fails: a failure is told in the answer.
#include <string>

#include "app/api/client.h"
#include "app/api/requests.h"
#include "app/records/json.h"

namespace vantora::studio {

inline constexpr const char* NAVEPORT_LINK_PATH = "/api/v1/naveport/link";
inline constexpr const char* NAVEPORT_FEED_PATH = "/api/v1/naveport/publish-feed";
inline constexpr const char* NAVEPORT_DEVOTIONS_PATH = "/api/v1/naveport/publish-devotions";

// The service's JSON answer as it is, whatever its status; {"linked":false}
// when no answer came or it is not JSON.
records::Json np_link_state(const api::ApiClient& client);
// The service's object with "success" set from the status (2xx).
records::Json np_link_set(const api::ApiClient& client, const std::string& api_key);
api::SuccessResult np_link_clear(const api::ApiClient& client);
api::SuccessResult np_publish_feed(const api::ApiClient& client, const std::string& text);
// `params`' devotions (an empty list when absent), notificationTime and
// startDate (null when absent) copied unchanged into the snake_case body.
api::SuccessResult studio_publish_np(const api::ApiClient& client, const records::Json& params);

}  // namespace vantora::studio
