/*
 * Runs the service requests against a fake cloud whose answers are set per method and path, then
 * checks both the result and what was sent. The credential tests go through a small fixture that
 * fetches with both flags off. Tables of answers cover the status and body combinations, while
 * gates and a manual clock play out the time limit without real waiting. The studio, stock and
 * Naveport tests compare whole texts, so wording and key order are part of what they hold fixed.
 */
#include "app/api/requests.h"

#include <gtest/gtest.h>

#include "app/api/test_fixture.h"

namespace vantora::api {
namespace {

using testing::CloudAnswer;
using testing::Gate;

// Compares exact text, so a change of key order or a flag sent as false would fail here.
TEST(SttCredentialBody, FlagCombinations) {
  EXPECT_EQ(stt_credential_request_body(false, false), R"({"accepts":["assemblyai","deepgram"]})");
  EXPECT_EQ(stt_credential_request_body(true, false), R"({"accepts":["assemblyai","deepgram"],"renew":true})");
  EXPECT_EQ(stt_credential_request_body(false, true), R"({"accepts":["assemblyai","deepgram"],"avoid":"assemblyai"})");
  EXPECT_EQ(stt_credential_request_body(true, true),
            R"({"accepts":["assemblyai","deepgram"],"avoid":"assemblyai","renew":true})");
}

class CredentialTest : public CloudTest {
 protected:
  // The tests pass no limit of their own, so the default of 10 s applies.
  std::expected<SttCredential, SttCredentialFailure> fetch(std::chrono::milliseconds within = STT_CREDENTIAL_ANSWER_WITHIN) {
    return fetch_stt_credential(client_, false, false, within);
  }
};

// Covers the path that ends at the first exchange: no row answers 404, so the older path is not
// asked.
TEST_F(CredentialTest, AnswersOfTheTranscriptionPath) {
  using F = SttCredentialFailure;
  struct Case {
    CloudAnswer answer;
    std::expected<SttCredential, F> expected;
  };
  // The rows fix the precedence. A body that is not JSON is Unreachable whatever the status, 200
  // and 500 alike. ACCOUNT_BLOCKED counts with 403 but not with 429. A 200 whose token is empty,
  // or whose provider is missing or spelled "Deepgram", is Busy.
  const Case cases[] = {
      {CloudAnswer::json(200, R"({"token":"dg","provider":"deepgram","allowTraining":true})"),
       SttCredential{SttProvider::Deepgram, "dg", true}},
      {CloudAnswer::json(200, R"({"token":"dg","provider":"deepgram","allowTraining":"yes"})"),
       SttCredential{SttProvider::Deepgram, "dg", false}},
      {CloudAnswer::json(200, R"({"token":"aai","provider":"assemblyai","allowTraining":true})"),
       SttCredential{SttProvider::AssemblyAI, "aai", false}},
      {CloudAnswer::json(200, R"({"token":"","provider":"deepgram"})"), std::unexpected(F::Busy)},
      {CloudAnswer::json(200, R"({"token":"t","provider":"Deepgram"})"), std::unexpected(F::Busy)},
      {CloudAnswer::json(200, R"({"token":"t"})"), std::unexpected(F::Busy)},
      {CloudAnswer::text(200, "text/html", "<html>"), std::unexpected(F::Unreachable)},
      {CloudAnswer::text(500, "text/html", "<html>"), std::unexpected(F::Unreachable)},
      {CloudAnswer::json(429, R"({"code":"ACCOUNT_BLOCKED"})"), std::unexpected(F::Busy)},
      {CloudAnswer::json(503, "{}"), std::unexpected(F::Busy)},
      {CloudAnswer::json(403, R"({"code":"ACCOUNT_BLOCKED"})"), std::unexpected(F::AccountBlocked)},
      {CloudAnswer::json(402, R"({"error":"trial over"})"), std::unexpected(F::Refused)},
      {CloudAnswer::json(401, "{}"), std::unexpected(F::Refused)},  // signed out: nothing to refresh
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body + " " + std::to_string(c.answer.status));
    // Setting the same path again puts this row's answer in place of the previous one.
    cloud_.on("POST", TRANSCRIPTION_TOKEN_PATH, c.answer);
    EXPECT_EQ(fetch(), c.expected);
  }
  // Looks at the last request of the loop; with both flags off its body has neither "avoid" nor
  // "renew".
  auto sent = cloud_.requests_to(TRANSCRIPTION_TOKEN_PATH).back();
  EXPECT_EQ(sent.body, R"({"accepts":["assemblyai","deepgram"]})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
}

TEST_F(CredentialTest, A404AsksTheOlderDeepgramPath) {
  using F = SttCredentialFailure;
  // Set once, outside the loop: each fetch first meets this 404 and then the row's answer on the
  // older path.
  cloud_.on("POST", TRANSCRIPTION_TOKEN_PATH, CloudAnswer::json(404, "{}"));
  struct Case {
    CloudAnswer answer;
    std::expected<SttCredential, F> expected;
  };
  // "key" is preferred over "token", and a "key" of the wrong type is refused with no look at
  // "token". The classes for an unreadable body and a 502 match those of the newer path.
  const Case cases[] = {
      {CloudAnswer::json(200, R"({"key":"k","token":"t"})"), SttCredential{SttProvider::Deepgram, "k", false}},
      {CloudAnswer::json(200, R"({"token":"t"})"), SttCredential{SttProvider::Deepgram, "t", false}},
      {CloudAnswer::json(200, R"({"key":7,"token":"t"})"), std::unexpected(F::Refused)},
      {CloudAnswer::json(200, "{}"), std::unexpected(F::Refused)},
      {CloudAnswer::text(200, "text/plain", "k"), std::unexpected(F::Unreachable)},
      {CloudAnswer::json(502, "{}"), std::unexpected(F::Busy)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.body);
    cloud_.on("POST", DEEPGRAM_TOKEN_PATH, c.answer);
    EXPECT_EQ(fetch(), c.expected);
  }
  // The older path gets an empty object, not the "accepts" list.
  EXPECT_EQ(cloud_.requests_to(DEEPGRAM_TOKEN_PATH).back().body, "{}");
}

// Shows that the limit runs until the head arrives and does not cover the body.
TEST_F(CredentialTest, TheAnswerMustComeWithinTheLimitButItsBodyMayBeSlow) {
  auto clock = std::make_shared<base::ManualClock>();
  // The clock goes in before the first fetch, so that the limit is measured on the time this test
  // moves.
  client_.clock = clock;
  const std::string ok = R"({"token":"t","provider":"deepgram"})";

  // No head within the 10 s: unreachable.
  CloudAnswer late = CloudAnswer::json(200, ok);
  // The closed gate holds the head back, which leaves the time limit as the way for this fetch to
  // end.
  late.before_head = std::make_shared<Gate>();
  cloud_.on("POST", TRANSCRIPTION_TOKEN_PATH, late);
  // fetch blocks this thread, so another one moves the time. It waits until the request has
  // reached the fake; moving the clock earlier could let the limit start from the later time and
  // not run out. 11,000 ms is past the 10,000 ms limit.
  std::thread mover([&] {
    ASSERT_TRUE(cloud_.wait_for_requests(1));
    clock->advance_ms(11'000);
  });
  EXPECT_EQ(fetch(), std::unexpected(SttCredentialFailure::Unreachable));
  mover.join();
  // Releases the answer still held at the gate, so the fake is not left waiting on it.
  late.before_head->open();

  // The head in time, the body long after: waited for.
  CloudAnswer slow_body = CloudAnswer::json(200, ok);
  // Two gates fix the order: the head goes out, the clock jumps 60 s, then the body follows. The
  // jump is six times the limit, so a limit that also covered the body would fail this fetch.
  slow_body.head_sent = std::make_shared<Gate>();
  slow_body.before_body = std::make_shared<Gate>();
  cloud_.on("POST", TRANSCRIPTION_TOKEN_PATH, slow_body);
  std::thread opener([&] {
    slow_body.head_sent->wait();
    clock->advance_ms(60'000);
    slow_body.before_body->open();
  });
  EXPECT_EQ(fetch(), (SttCredential{SttProvider::Deepgram, "t", false}));
  opener.join();
}

// Signed in, a 401 leads to a token refresh. When that refresh answers 500 the request has no
// final answer, hence Unreachable, while a 401 with nobody signed in is Refused.
TEST_F(CredentialTest, ARefreshThatCannotCompleteIsUnreachable) {
  sign_in();
  cloud_.on("POST", TRANSCRIPTION_TOKEN_PATH, CloudAnswer::json(401, "{}"));
  cloud_.on("POST", REFRESH_PATH, CloudAnswer::json(500, "{}"));
  EXPECT_EQ(fetch(), std::unexpected(SttCredentialFailure::Unreachable));
}

TEST_F(CloudTest, StudioAndStockErrors) {
  cloud_.on("POST", "/api/v1/studio/render/post-cards", CloudAnswer::json(502, R"({"error":"renderer down"})"));
  // The keys are given as b, a and expected as a, b in the sent body, which shows the payload is
  // written in key order.
  auto r = studio_render_request(client_, "post-cards", records::Json{{"b", 1}, {"a", 2}});
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()), "network error: renderer down");
  EXPECT_EQ(cloud_.requests_to("/api/v1/studio/render/post-cards")[0].body, R"({"a":2,"b":1})");

  // An HTML page has no "error" to quote, so the message is built from the fixed text and the
  // status.
  cloud_.on("POST", "/api/v1/studio/render/post-cards", CloudAnswer::text(502, "text/html", "<p>bad</p>"));
  r = studio_render_request(client_, "post-cards", records::Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()), "network error: Export server returned 502");

  // A top-level array is a valid answer: json_request does not ask for an object.
  cloud_.on("GET", "/api/v1/stock/providers", CloudAnswer::json(200, R"(["a"])"));
  EXPECT_EQ(stock_search_request(client_, "providers").value(), records::Json::array({"a"}));
  // No answer is set for this path, so the fake's 404 supplies the error text. The target is then
  // checked to keep its query.
  auto missing = stock_search_request(client_, "search?q=x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(fmt_app_error(missing.error()), "network error: not found");  // the fake's own 404 text
  EXPECT_EQ(cloud_.requests().back().target, "/api/v1/stock/search?q=x");
}

TEST_F(CloudTest, NaveportEnvelopes) {
  const std::string path = "/api/v1/naveport/service-plans";
  struct Case {
    CloudAnswer answer;
    const char* envelope;
  };
  // The first and last rows show the defaults, once for a body that is not JSON and once for an
  // array. The 500 row shows that a numeric code and an object as error pass through unchanged.
  const Case cases[] = {
      {CloudAnswer::text(401, "text/html", "<p>"),
       R"({"code":"NOT_SIGNED_IN","error":"Naveport could not answer","ok":false,"status":401})"},
      {CloudAnswer::json(200, R"({"other":1})"), R"({"data":null,"ok":true})"},
      {CloudAnswer::json(200, R"({"data":[1,2]})"), R"({"data":[1,2],"ok":true})"},
      {CloudAnswer::json(500, R"({"code":5,"error":{"x":1}})"), R"({"code":5,"error":{"x":1},"ok":false,"status":500})"},
      {CloudAnswer::json(404, "[]"),
       R"({"code":"NAVEPORT_ERROR","error":"Naveport could not answer","ok":false,"status":404})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.envelope);
    cloud_.on("GET", path, c.answer);
    // The answer is set for the bare path and the request adds a query, which the fake leaves
    // aside when matching.
    EXPECT_EQ(records::write_json(naveport_get(client_, path + "?from=a&to=b")), c.envelope);
  }
  // A client pointed at a port where no server is expected gets no HTTP answer at all, which is
  // the OFFLINE case.
  auto offline = naveport_get(api_client_for("http://127.0.0.1:1", ctx_), path);
  EXPECT_EQ(offline["code"], "OFFLINE");
  EXPECT_EQ(offline["ok"], false);

  // The unreadable body does not matter, because a 2xx status alone decides success.
  cloud_.on("POST", "/api/v1/naveport/publish-feed", CloudAnswer::text(200, "text/plain", "not json"));
  EXPECT_EQ(serialize_success_result(send_naveport_request(client_, "POST", "/api/v1/naveport/publish-feed", "{}")),
            R"({"success":true})");
  cloud_.on("DELETE", "/api/v1/naveport/link", CloudAnswer::json(409, R"({"error":"still linked"})"));
  // The method is given in lower case and still reaches the answer set for DELETE.
  EXPECT_EQ(serialize_success_result(send_naveport_request(client_, "delete", "/api/v1/naveport/link", std::nullopt)),
            R"({"success":false,"error":"still linked"})");
  // A numeric "error" is not used as text, so the fixed message stands in.
  cloud_.on("DELETE", "/api/v1/naveport/link", CloudAnswer::json(409, R"({"error":1})"));
  EXPECT_EQ(send_naveport_request(client_, "DELETE", "/api/v1/naveport/link", std::nullopt).error, "Request failed");
  EXPECT_EQ(serialize_export_result({"/tmp/a.png", true}), R"({"path":"/tmp/a.png","offline":true})");
}

}  // namespace
}  // namespace vantora::api
