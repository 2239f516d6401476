/*
 * Turns the Naveport commands into requests to the cloud API and folds each outcome into a
 * returned value. The link state, link set and devotions calls go through the local send and read
 * the reply themselves; clearing the link and publishing to the feed leave that to the shared api
 * helper.
 */
#include "app/studio/naveport/naveport.h"

#include <optional>

#include "app/shell/error.h"

namespace vantora::studio {

using records::Json;

namespace {

bool ok_status(uint16_t s) { return s >= 200 && s <= 299; }

// With exceptions turned off, a bad or empty body comes back as a discarded value and becomes
// nullopt. A body of "null" is valid JSON and is returned as a value.
std::optional<Json> parsed_body(const net::ClientResponse& r) {
  Json v = Json::parse(r.body, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

Result<net::ClientResponse> send(const api::ApiClient& client, const char* method, const char* path,
                                 std::optional<std::string> body) {
  api::ApiRequest req;
  req.method = method;
  req.path = path;
  req.body = std::move(body);
  return api::send_core(client, req);
}

std::string redacted(const AppError& e) { return error_text_redacted(fmt_app_error(e)); }

}  // namespace

Json np_link_state(const api::ApiClient& client) {
  auto answer = send(client, "GET", NAVEPORT_LINK_PATH, std::nullopt);
  if (!answer) return Json{{"linked", false}};
  return parsed_body(*answer).value_or(Json{{"linked", false}});
}

Json np_link_set(const api::ApiClient& client, const std::string& api_key) {
  auto answer = send(client, "POST", NAVEPORT_LINK_PATH, Json{{"apiKey", api_key}}.dump());
  if (!answer) return Json{{"error", redacted(answer.error())}, {"success", false}};
  Json out = parsed_body(*answer).value_or(Json::object());
  // Only an object can carry "success": anything else is dropped.
  if (!out.is_object()) out = Json::object();
  // Set last so that it overrides any "success" the service sent: a 200 carrying false still ends
  // as true.
  out["success"] = ok_status(answer->status);
  return out;
}

api::SuccessResult np_link_clear(const api::ApiClient& client) {
  return api::send_naveport_request(client, "DELETE", NAVEPORT_LINK_PATH, std::nullopt);
}

api::SuccessResult np_publish_feed(const api::ApiClient& client, const std::string& text) {
  return api::send_naveport_request(client, "POST", NAVEPORT_FEED_PATH, Json{{"text", text}}.dump());
}

api::SuccessResult studio_publish_np(const api::ApiClient& client, const Json& params) {
  // The fallback covers a missing key or non-object params only; an explicit null is passed on as
  // null.
  auto member = [&](const char* key, Json fallback) {
    if (!params.is_object()) return fallback;
    auto it = params.find(key);
    return it == params.end() ? fallback : *it;
  };
  const Json body{{"devotions", member("devotions", Json::array())},
                  {"notification_time", member("notificationTime", nullptr)},
                  {"start_date", member("startDate", nullptr)}};
  auto answer = send(client, "POST", NAVEPORT_DEVOTIONS_PATH, body.dump());
  if (!answer) return {false, redacted(answer.error())};
  if (ok_status(answer->status)) return {true, std::nullopt};
  auto parsed = parsed_body(*answer);
  if (parsed && parsed->is_object()) {
    auto it = parsed->find("error");
    // An "error" that is not a string, such as an object, falls through to the status text below.
    if (it != parsed->end() && it->is_string()) return {false, it->get<std::string>()};
  }
  return {false, "Server error " + std::to_string(answer->status)};
}

}  // namespace vantora::studio
