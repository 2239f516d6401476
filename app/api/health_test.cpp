/*
 * Tests the date parser and the offset arithmetic with tables of fixed values, then the clock
 * check, health check and probe against a fake cloud. Most expectations are built around one known
 * moment, SERVER_MS, and the header text that stands for it. Clock and pauses are passed in, so
 * nothing here depends on the real time or sleeps between tries.
 */
#include "app/api/health.h"

#include <gtest/gtest.h>

#include "app/api/test_fixture.h"

namespace vantora::api {
namespace {

using testing::CloudAnswer;

constexpr int64_t SERVER_MS = 784'111'777'000;  // Sun, 06 Nov 1994 08:49:37 GMT
constexpr const char* SERVER_DATE = "Sun, 06 Nov 1994 08:49:37 GMT";

TEST(HttpDate, ParseTable) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  // The first rows write the same moment with a numeric zone, a named zone, no weekday and a
  // two-digit year. Without seconds the result is 37 s earlier, as they count as 0. The refused
  // rows cover a day past the month's end, other date layouts, a control byte, bytes above ASCII
  // and an empty text.
  const Case cases[] = {
      {SERVER_DATE, SERVER_MS},
      {"Sun, 06 Nov 1994 09:49:37 +0100", SERVER_MS},
      {"Sun, 06 Nov 1994 03:49:37 EST", SERVER_MS},
      {"6 Nov 1994 08:49:37 UT", SERVER_MS},
      {"Sun, 06 Nov 94 08:49:37 GMT", SERVER_MS},
      {"Sun, 06 Nov 1994 08:49 GMT", SERVER_MS - 37'000},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1'709'164'800'000},
      {"Fri, 30 Feb 2024 00:00:00 GMT", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},  // the RFC 850 form is not RFC 2822
      {"Sun Nov  6 08:49:37 1994", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT\x01", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 \xc3\xa9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_http_date_ms(c.text), c.ms);
  }
}

TEST(SystemTimeCheck, OffsetTable) {
  struct Case {
    int64_t local_minus_server_ms;
    int64_t offset;
    bool valid;
  };
  // Pins both edges of the 90 s tolerance and the rounding: 90.4 s is 90 and valid, 90.5 s is 91
  // and not, and -0.5 s goes away from zero to -1.
  const Case cases[] = {
      {90'400, 90, true}, {90'500, 91, false}, {-90'500, -91, false}, {-90'000, -90, true}, {0, 0, true},
      {499, 0, true},     {-500, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local_minus_server_ms);
    // t0 and t1 a second apart around the midpoint.
    const int64_t mid = SERVER_MS + c.local_minus_server_ms;
    EXPECT_EQ(system_time_check_from(mid - 500, mid + 500, SERVER_DATE), (SystemTimeCheck{c.valid, c.offset, true}));
  }
  // A missing and an unreadable date must look the same: valid, but not reached.
  EXPECT_EQ(system_time_check_from(SERVER_MS, SERVER_MS, std::nullopt), (SystemTimeCheck{true, 0, false}));
  EXPECT_EQ(system_time_check_from(SERVER_MS, SERVER_MS, "yesterday"), (SystemTimeCheck{true, 0, false}));
  EXPECT_EQ(records::to_json(SystemTimeCheck{false, -91, true}), R"({"valid":false,"offsetSeconds":-91,"reached":true})");
}

TEST_F(CloudTest, ClockCheckAgainstTheServiceWithAnInjectedClock) {
  // The clock stands still two minutes ahead of the service, so both readings are equal and the
  // offset is exactly 120.
  base::ManualClock clock(0, SERVER_MS + 120'000);
  cloud_.on("GET", "/health", CloudAnswer::json(503, "{}").with_header("Date", SERVER_DATE));
  EXPECT_EQ(check_system_time(client_, clock), (SystemTimeCheck{false, 120, true}));  // a 503 still has a clock
  auto sent = cloud_.requests_to("/health").back();
  EXPECT_FALSE(sent.header("Authorization"));
  EXPECT_FALSE(sent.header("User-Agent"));

  // This answer has no Date, so the clock check reports not reached although the health check on
  // the same answer succeeds.
  cloud_.on("GET", "/health", CloudAnswer::json(200, "{}"));
  EXPECT_EQ(check_system_time(client_, clock), (SystemTimeCheck{true, 0, false}));
  EXPECT_TRUE(check_backend_health(client_));
  cloud_.on("GET", "/health", CloudAnswer::json(503, "{}"));
  EXPECT_FALSE(check_backend_health(client_));

  auto offline = api_client_for("http://127.0.0.1:1", ctx_);
  EXPECT_EQ(check_system_time(offline, clock), (SystemTimeCheck{true, 0, false}));
  EXPECT_FALSE(check_backend_health(offline));
}

TEST_F(CloudTest, ProbeTriesAndSpacing) {
  struct Case {
    uint32_t tries;
    std::vector<CloudAnswer> answers;
    bool up;
    size_t requests;
  };
  // Covers no tries at all, giving up after the last try, a 204 counting as up, and stopping at
  // the first success without using the tries left. In the third row one scripted answer serves
  // both requests.
  const Case cases[] = {
      {0, {CloudAnswer::json(200, "{}")}, false, 0},
      {1, {CloudAnswer::json(503, "{}")}, false, 1},
      {2, {CloudAnswer::json(503, "{}")}, false, 2},
      {3, {CloudAnswer::json(500, "{}"), CloudAnswer::json(204, "")}, true, 2},
      {2, {CloudAnswer::json(200, "{}")}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tries);
    // A new cloud for each row starts the request count at zero.
    testing::FakeCloud cloud;
    cloud.script("GET", "/health", c.answers);
    std::vector<std::chrono::milliseconds> pauses;
    const bool up = probe_backend(api_client_for(cloud.base_url(), ctx_), c.tries,
                                  [&](std::chrono::milliseconds d) { pauses.push_back(d); });
    EXPECT_EQ(up, c.up);
    EXPECT_EQ(cloud.count("/health"), c.requests);
    // One pause fewer than requests. The check for zero keeps the unsigned subtraction from
    // wrapping.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(c.requests > 0 ? c.requests - 1 : 0, PROBE_PAUSE));
  }
}

}  // namespace
}  // namespace vantora::api
