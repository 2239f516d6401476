#include "app/api/ratings.h"

namespace vantora::api {
namespace {

records::Json text_or_null(const std::optional<std::string>& v) { return v ? records::Json(*v) : records::Json(nullptr); }

}  // namespace

using records::field;
VANTORA_RECORD(RatingData) {
  static const records::RecordDesc<RatingData> d("RatingData", {
      field<&RatingData::rating>("rating"),
      field<&RatingData::review>("review"),
      field<&RatingData::publish>("publish"),
      field<&RatingData::display_name>("displayName"),
      field<&RatingData::church_name>("churchName"),
  });
  return d;
}

std::string rating_request_body(const RatingData& data) {
  records::Json body = records::Json::object();
  body["rating"] = data.rating;
  body["review"] = text_or_null(data.review);
  body["publish"] = data.publish;
  body["displayName"] = text_or_null(data.display_name);
  body["churchName"] = text_or_null(data.church_name);
  body["appVersion"] = VANTORA_VERSION;
  body["platform"] = "Linux";
  return records::write_json(body);
}

Result<records::Json> rating_save(const ApiClient& client, const RatingData& data) {
  ApiRequest req;
  req.method = "POST";
  req.path = "/api/v1/ratings";
  req.body = rating_request_body(data);
  auto answer = TRY(send_core(client, req));
  return parse_api_error(answer, "Could not save your rating");
}

Result<records::Json> rating_mine(const ApiClient& client) {
  ApiRequest req;
  req.path = "/api/v1/ratings/me";
  auto answer = TRY(send_core(client, req));
  return parse_api_error(answer, "Could not read your rating");
}

}  // namespace vantora::api
