// The Naveport commands' answers against the cloud service on loopback:
// what is sent, and what each family answers for each kind of reply.
#include "app/studio/naveport/naveport.h"

#include <gtest/gtest.h>

#include "app/api/test_fixture.h"

namespace vantora::studio {
namespace {

using records::Json;
using testing::CloudAnswer;

std::string text(const Json& v) { return records::write_json(v); }
std::string text(const api::SuccessResult& r) { return api::serialize_success_result(r); }

class Naveport : public api::CloudTest {
 protected:
  // Signing in first is what puts the bearer token on the requests checked below.
  Naveport() { sign_in(); }
};

TEST_F(Naveport, OfflineEveryCommandAnswersInsteadOfFailing) {
  // Nothing is expected to listen on this port, so the connection fails and no HTTP status ever
  // exists; this exercises the branches for a missing answer.
  auto offline = api::api_client_for("http://127.0.0.1:9", ctx_, std::make_shared<net::HttpClient>());
  EXPECT_EQ(text(np_link_state(offline)), R"({"linked":false})");
  const Json set = np_link_set(offline, "k");
  EXPECT_EQ(set["success"], false);
  EXPECT_FALSE(set["error"].get<std::string>().empty());
  // Json() is null, not an object, so the devotions call also has to build its body from fallbacks
  // before it reaches the network.
  for (const auto& r : {np_link_clear(offline), np_publish_feed(offline, "t"), studio_publish_np(offline, Json())}) {
    EXPECT_FALSE(r.success);
    ASSERT_TRUE(r.error);
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(r.error->rfind("network error: ", 0), 0u) << *r.error;
  }
}

// The status plays no part here: a 404 with a JSON body is handed on like a 200, and an array
// passes too. Only the HTML body, which does not parse, turns into the unlinked answer. Expected
// keys are in alphabetical order because the writer sorts them, whatever order the service used.
TEST_F(Naveport, LinkStateIsTheServiceAnswerAsItIs) {
  struct Case {
    CloudAnswer answer;
    const char* out;
  } cases[] = {
      {CloudAnswer::json(200, R"({"linked":true,"source":"manual","keyPrefix":"np_ab","churchUuid":null})"),
       R"({"churchUuid":null,"keyPrefix":"np_ab","linked":true,"source":"manual"})"},
      {CloudAnswer::json(404, R"({"error":"no church"})"), R"({"error":"no church"})"},
      {CloudAnswer::json(200, "[1]"), "[1]"},
      {CloudAnswer::text(502, "text/html", "<html>bad gateway</html>"), R"({"linked":false})"},
  };
  for (auto& c : cases) {
    cloud_.on("GET", NAVEPORT_LINK_PATH, c.answer);
    EXPECT_EQ(text(np_link_state(client_)), c.out);
  }
  const auto sent = cloud_.requests_to(NAVEPORT_LINK_PATH).back();
  EXPECT_EQ(sent.header("Authorization"), "Bearer a1");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
}

// The empty 204 body does not parse, while "null" and "odd" parse but are not objects; all three
// end as an empty object that gets its "success" from the status. In the second case the service's
// own false is replaced, because the status is 200.
TEST_F(Naveport, LinkSetTakesSuccessFromTheStatus) {
  struct Case {
    CloudAnswer answer;
    const char* out;
  } cases[] = {
      {CloudAnswer::text(204, "application/json", ""), R"({"success":true})"},
      {CloudAnswer::json(200, R"({"success":false,"linked":true,"churchName":"Grace"})"),
       R"({"churchName":"Grace","linked":true,"success":true})"},
      {CloudAnswer::json(400, R"({"error":"That key was not accepted"})"),
       R"({"error":"That key was not accepted","success":false})"},
      {CloudAnswer::json(200, "null"), R"({"success":true})"},
      {CloudAnswer::json(200, R"("odd")"), R"({"success":true})"},
      {CloudAnswer::text(500, "text/html", "<p>down</p>"), R"({"success":false})"},
  };
  for (auto& c : cases) {
    cloud_.on("POST", NAVEPORT_LINK_PATH, c.answer);
    EXPECT_EQ(text(np_link_set(client_, " key ")), c.out);
  }
  // The spaces around the key show that it is sent exactly as given, without trimming.
  EXPECT_EQ(cloud_.requests_to(NAVEPORT_LINK_PATH).back().body, R"({"apiKey":" key "})");
}

// Both families pass on a string "error" and differ only when there is none: the shared helper
// says "Request failed", the devotions call names the status. A 201 whose body is not JSON is
// still a success, because the status alone decides that.
TEST_F(Naveport, PublishingFamiliesFallBackToTheirOwnTexts) {
  const std::string object_error = R"({"error":{"code":"E1","message":"m"}})";
  struct Case {
    const char* name;
    CloudAnswer answer;
    const char* feed;       // np_publish_feed and np_link_clear
    const char* devotions;  // studio_publish_np
  } cases[] = {
      {"2xx", CloudAnswer::json(201, "not json"), R"({"success":true})", R"({"success":true})"},
      {"text error", CloudAnswer::json(409, R"({"error":"Feed is closed"})"),
       R"({"success":false,"error":"Feed is closed"})", R"({"success":false,"error":"Feed is closed"})"},
      {"object error", CloudAnswer::json(500, object_error), R"({"success":false,"error":"Request failed"})",
       R"({"success":false,"error":"Server error 500"})"},
      {"html", CloudAnswer::text(502, "text/html", "<html>Bad gateway</html>"),
       R"({"success":false,"error":"Request failed"})", R"({"success":false,"error":"Server error 502"})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three routes get the same reply, so any difference between the two expected columns
    // comes from the client code.
    cloud_.on("POST", NAVEPORT_FEED_PATH, c.answer);
    cloud_.on("DELETE", NAVEPORT_LINK_PATH, c.answer);
    cloud_.on("POST", NAVEPORT_DEVOTIONS_PATH, c.answer);
    EXPECT_EQ(text(np_publish_feed(client_, "Sunday at 10")), c.feed);
    EXPECT_EQ(text(np_link_clear(client_)), c.feed);
    EXPECT_EQ(text(studio_publish_np(client_, Json::object())), c.devotions);
  }
  EXPECT_EQ(cloud_.requests_to(NAVEPORT_FEED_PATH).back().body, R"({"text":"Sunday at 10"})");
  // The last request to the link path is the DELETE, which goes out without a body.
  EXPECT_EQ(cloud_.requests_to(NAVEPORT_LINK_PATH).back().body, "");
}

// Absent devotions become an empty list, yet an explicit null stays null. The start date is given
// as a number to show that no type is checked or converted, and "extra" must not reach the
// service.
TEST_F(Naveport, DevotionsBodyCopiesTheThreeValuesUnchanged) {
  cloud_.on("POST", NAVEPORT_DEVOTIONS_PATH, CloudAnswer::json(200, "{}"));
  const Json series = Json::array({Json{{"day", "Monday"}, {"publish_at", "2026-12-21"}, {"text", "t"}, {"title", "x"}}});
  struct Case {
    Json params;
    const char* body;
  } cases[] = {
      {Json::object(), R"({"devotions":[],"notification_time":null,"start_date":null})"},
      {Json{{"devotions", nullptr}}, R"({"devotions":null,"notification_time":null,"start_date":null})"},
      {Json("not an object"), R"({"devotions":[],"notification_time":null,"start_date":null})"},
      {Json{{"devotions", series}, {"notificationTime", "06:00"}, {"startDate", 20261221}, {"extra", 1}},
       R"({"devotions":[{"day":"Monday","publish_at":"2026-12-21","text":"t","title":"x"}],)"
       R"("notification_time":"06:00","start_date":20261221})"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(text(studio_publish_np(client_, c.params)), R"({"success":true})");
    // The comparison is on the exact text, so the key order inside each devotion matters as well
    // as the values.
    EXPECT_EQ(cloud_.requests_to(NAVEPORT_DEVOTIONS_PATH).back().body, c.body);
  }
}

}  // namespace
}  // namespace vantora::studio
