/*
 * Drives send_core and its helpers against a fake server and checks three things after a call: the
 * answer handed back, the requests the server counted, and the stored sign-in. The fixture
 * provides the server, the context and a client on both, so a test usually signs in, sets answers
 * by method and path, then calls. Where rows would disturb each other's sign-in or counts, the
 * test builds a server and context per row. The tests of request building, error parsing and
 * classification send nothing.
 */
#include "app/api/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/api/test_fixture.h"

namespace vantora::api {
namespace {

using testing::CloudAnswer;
using testing::CloudRequest;
using testing::Gate;

constexpr const char* ME = "/api/v1/auth/me";

// Method, content type and body keep their ApiRequest defaults, so this is a bodiless GET that is
// allowed to refresh.
ApiRequest get(std::string path) {
  ApiRequest r;
  r.path = std::move(path);
  return r;
}

// /api/v1/auth/me answers 200 only to the bearer "a2".
void me_wants_a2(testing::FakeCloud& cloud) {
  // The answer depends on the bearer of each request, so a resend that still carried the old token
  // would meet another 401 and fail the test.
  cloud.on("GET", ME, [](const CloudRequest& r) {
    if (r.header("Authorization") == "Bearer a2") return CloudAnswer::json(200, R"({"user":"me"})");
    return CloudAnswer::json(401, R"({"error":"expired"})");
  });
}

class SendCoreTest : public CloudTest {};

// The full exchange: a1 meets a 401, the refresh trades r1 for a2 and r2, and the resend with a2
// gets the 200. That makes two requests to the route and one to the refresh path.
TEST_F(SendCoreTest, A401IsRefreshedOnceAndTheResentAnswerComesBackUnchanged) {
  sign_in("a1", "r1");
  me_wants_a2(cloud_);
  cloud_.on("POST", REFRESH_PATH,
            CloudAnswer::json(200, R"({"accessToken":"a2","refreshToken":"r2"})").with_header("X-Extra", "1"));
  auto answer = send_core(client_, get(ME));
  ASSERT_TRUE(answer) << fmt_app_error(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"user":"me"})");

  auto refresh = cloud_.requests_to(REFRESH_PATH);
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].body, R"({"refreshToken":"r1"})");
  EXPECT_EQ(refresh[0].header("Authorization"), "Bearer a1");  // the current bearer goes with it
  EXPECT_EQ(refresh[0].header("Content-Type"), "application/json");
  EXPECT_EQ(cloud_.count(ME), 2u);
  EXPECT_EQ(ctx_->sign_in.auth_access_token(), "a2");
  EXPECT_EQ(ctx_->sign_in.auth_refresh_token(), "r2");
  // The stored text is compared whole, so a renamed, reordered or extra key fails here. An unknown
  // user is written as null, not left out.
  EXPECT_EQ(stored_text(), R"({"access_token":"a2","refresh_token":"r2","user_id":null})");
}

// Only a 401 or 403 from the refresh counts as a refusal, which clears the sign-in and hands back
// the first 401. The other rows give no usable token pair but prove nothing about the sign-in, so
// they end in an error and keep it: a server fault must not sign the user out.
TEST_F(SendCoreTest, RefreshOutcomesTable) {
  struct Case {
    const char* name;
    CloudAnswer refresh;
    bool expect_error;           // "token refresh unreachable"
    bool expect_cleared;
    size_t refresh_requests = 1;
  };
  CloudAnswer dropped;
  dropped.drop = true;
  const Case cases[] = {
      {"refused 401", CloudAnswer::json(401, "{}"), false, true},
      {"refused 403", CloudAnswer::json(403, R"({"error":"no"})"), false, true},
      {"only accessToken", CloudAnswer::json(200, R"({"accessToken":"a2"})"), true, false},
      {"tokens not strings", CloudAnswer::json(200, R"({"accessToken":"a2","refreshToken":7})"), true, false},
      {"2xx not JSON", CloudAnswer::text(200, "text/html", "<html>"), true, false},
      {"500", CloudAnswer::json(500, "{}"), true, false},
      // curl sends once more on a fresh connection when a reused one dies unanswered.
      {"connection dropped", dropped, true, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own server and context, because a refused refresh clears the sign-in and
    // request counts add up within one server.
    testing::FakeCloud cloud;
    auto ctx = std::make_shared<CloudContext>(std::make_shared<platform::FakeKeychain>());
    ctx->sign_in.save_sign_in_tokens("a1", "r1");
    auto client = api_client_for(cloud.base_url(), ctx, std::make_shared<net::HttpClient>());
    cloud.on("GET", ME, CloudAnswer::json(401, R"({"error":"first"})"));
    cloud.on("POST", REFRESH_PATH, c.refresh);
    auto answer = send_core(client, get(ME));
    if (c.expect_error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(fmt_app_error(answer.error()), "token refresh unreachable");
    } else {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 401);
      EXPECT_EQ(answer->body, R"({"error":"first"})");  // the first 401, not the refresh's answer
    }
    // One request to the route means that nothing was resent after the failed refresh, in either
    // branch.
    EXPECT_EQ(cloud.count(ME), 1u);
    EXPECT_EQ(cloud.count(REFRESH_PATH), c.refresh_requests);
    if (c.expect_cleared) {
      EXPECT_FALSE(ctx->sign_in.load_auth_data().is_sign_in());
    } else {
      // Tokens are replaced as a pair or not at all: the row that answers only accessToken a2 must
      // leave both a1 and r1 in place.
      EXPECT_EQ(ctx->sign_in.auth_access_token(), "a1");
      EXPECT_EQ(ctx->sign_in.auth_refresh_token(), "r1");
    }
  }
}

// The route answers 401 to any bearer, so only the limit of one refresh per call ends the
// exchange. Without it the call would go on refreshing and resending.
TEST_F(SendCoreTest, TheResentAnswerIsNeverRefreshedAgain) {
  sign_in();
  cloud_.on("GET", ME, CloudAnswer::json(401, "{}"));
  cloud_.on("POST", REFRESH_PATH, CloudAnswer::json(200, R"({"accessToken":"a2","refreshToken":"r2"})"));
  auto answer = send_core(client_, get(ME));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);
  EXPECT_EQ(cloud_.count(REFRESH_PATH), 1u);
  EXPECT_EQ(cloud_.count(ME), 2u);
  // Index 1 is the resend. Its bearer shows that the new token was used, although the status did
  // not change.
  EXPECT_EQ(cloud_.requests_to(ME)[1].header("Authorization"), "Bearer a2");
}

// Two cases send no refresh: no sign-in is stored, or the request sets skip_refresh. The second
// keeps a 401 to the refresh itself from starting another refresh.
TEST_F(SendCoreTest, SignedOutOrSkipRefreshHandsThe401BackUntouched) {
  cloud_.on("GET", ME, CloudAnswer::json(401, "{}"));
  auto signed_out = send_core(client_, get(ME));
  ASSERT_TRUE(signed_out);
  EXPECT_EQ(signed_out->status, 401);
  // Without a token the header is absent altogether, not sent with an empty bearer.
  EXPECT_FALSE(cloud_.requests_to(ME)[0].header("Authorization"));

  sign_in();
  ApiRequest skip = get(ME);
  skip.skip_refresh = true;
  auto skipped = send_core(client_, skip);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->status, 401);
  // Both calls above went to the same server, so this zero covers the signed-out one as well.
  EXPECT_EQ(cloud_.count(REFRESH_PATH), 0u);
  EXPECT_EQ(ctx_->sign_in.auth_access_token(), "a1");
}

// Four calls meet a 401 while one refresh is held back, and all must finish with its result. The
// server sees 4 first requests, 1 refresh and 4 resends.
TEST_F(SendCoreTest, ConcurrentUnauthorisedCallsShareOneRefresh) {
  sign_in("a1", "r1");
  me_wants_a2(cloud_);
  auto hold = std::make_shared<Gate>();
  CloudAnswer refreshed = CloudAnswer::json(200, R"({"accessToken":"a2","refreshToken":"r2"})");
  // The refresh gives no answer until the gate opens. Without this hold the first caller could
  // finish before the others start, and nothing would be shared.
  refreshed.before_head = hold;
  cloud_.on("POST", REFRESH_PATH, refreshed);

  constexpr int CALLERS = 4;
  std::vector<std::thread> callers;
  // Each thread writes only its own element and the vector is not resized while they run, so no
  // lock is needed; it is read after the joins. A call that ends in an error leaves 0.
  std::vector<uint16_t> statuses(CALLERS, 0);
  for (int i = 0; i < CALLERS; ++i)
    callers.emplace_back([&, i] {
      auto a = send_core(client_, get(ME));
      statuses[i] = a ? a->status : 0;
    });
  // Every caller has met its 401 and the one refresh is on its way.
  ASSERT_TRUE(cloud_.wait_for_requests(CALLERS + 1));
  hold->open();
  for (auto& t : callers) t.join();
  EXPECT_EQ(statuses, std::vector<uint16_t>(CALLERS, 200));
  EXPECT_EQ(cloud_.count(REFRESH_PATH), 1u);
  EXPECT_EQ(ctx_->refreshes_sent(), 1u);
  // Eight requests: every caller asks once with a1 and once more with a2.
  EXPECT_EQ(cloud_.count(ME), 2u * CALLERS);
}

// Status and value must both fit. The right word on a 401 or 200 is no revocation, nor is a 403
// whose value is longer, shorter or holds a byte outside visible ASCII.
TEST_F(SendCoreTest, RevocationHeaderTable) {
  struct Case {
    uint16_t status;
    const char* header;
    bool revoked;
  };
  const Case cases[] = {
      {403, "revoked", true},   {403, "REVOKED", true},   {403, "Revoked", true},
      {403, "revoked-now", false}, {403, "revoke", false}, {403, "r\xc3\xa9voked", false},
      {403, "revoked\x7f", false}, {401, "revoked", false}, {200, "revoked", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " " + std::to_string(c.status));
    net::ClientResponse r;
    r.status = c.status;
    // The name is spelled here in other letter case than SESSION_HEADER, so the rows also need a
    // lookup that ignores case.
    r.headers = {{"X-Vantora-Session", c.header}};
    EXPECT_EQ(is_session_revoked(r), c.revoked);
  }
  // A 403 without the header is an ordinary refusal and must not sign anyone out.
  net::ClientResponse none;
  none.status = 403;
  EXPECT_FALSE(is_session_revoked(none));
}

// The revocation comes on the call itself, so no refresh is tried. The block in the body becomes
// the kept notice, yet the caller still gets the body unchanged.
TEST_F(SendCoreTest, ARevokedSessionCallsTheHookOnceAndKeepsTheNotice) {
  sign_in();
  int hook_calls = 0;
  ctx_->set_session_revoked_hook([&] { ++hook_calls; });
  // The amounts tell the cases apart: 1 means the first hook ran alone, 100 that the second
  // replaced it, 101 that both ran.
  ctx_->set_session_revoked_hook([&] { hook_calls += 100; });  // the first hook stays
  const std::string body =
      R"({"code":"ACCOUNT_BLOCKED","block":{"kind":"closed","reason":"abuse","told":"was closed"}})";
  cloud_.on("GET", ME, CloudAnswer::json(403, body).with_header("x-vantora-session", "Revoked"));
  // Counted before the call, so that equal lines logged earlier do not matter; only the difference
  // of one is checked.
  const size_t logged = diag_count("auth", "account closed by Vantora (abuse); signing out");
  auto answer = send_core(client_, get(ME));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 403);
  EXPECT_EQ(answer->body, body);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(cloud_.count(REFRESH_PATH), 0u);
  EXPECT_EQ(diag_count("auth", "account closed by Vantora (abuse); signing out"), logged + 1);
  auto notice = ctx_->notice.get();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->kind, "closed");
  // The hook decides when to sign out: the sign-in is still there.
  EXPECT_TRUE(ctx_->sign_in.load_auth_data().is_sign_in());
}

// With no hook to decide, send_core clears the sign-in itself. The HTML body names no block, so no
// notice is kept and the general log line is written.
TEST_F(SendCoreTest, ARevokedSessionWithoutAHookClearsTheSignIn) {
  sign_in();
  cloud_.on("GET", ME, CloudAnswer::text(403, "text/html", "<p>no</p>").with_header("x-vantora-session", "revoked"));
  const std::string line = "server says this device's session is revoked; signing out";
  const size_t logged = diag_count("auth", line);
  auto answer = send_core(client_, get(ME));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 403);
  EXPECT_EQ(diag_count("auth", line), logged + 1);
  EXPECT_FALSE(ctx_->sign_in.load_auth_data().is_sign_in());
  EXPECT_FALSE(ctx_->notice.get());
}

// Here the refresh, not the call, is told that the session is revoked. The sign-in is cleared
// although a hook is installed, because a 403 is also a refused refresh. The caller sees its own
// 401, never the 403.
TEST_F(SendCoreTest, ARevokedRefreshRunsTheHookThenClearsAndHandsBackTheFirst401) {
  sign_in();
  int hook_calls = 0;
  ctx_->set_session_revoked_hook([&] { ++hook_calls; });
  cloud_.on("GET", ME, CloudAnswer::json(401, R"({"error":"first"})"));
  cloud_.on("POST", REFRESH_PATH, CloudAnswer::json(403, "{}").with_header("x-vantora-session", "revoked"));
  auto answer = send_core(client_, get(ME));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);
  EXPECT_EQ(answer->body, R"({"error":"first"})");
  EXPECT_EQ(hook_calls, 1);
  EXPECT_FALSE(ctx_->sign_in.load_auth_data().is_sign_in());
}

TEST_F(SendCoreTest, NetworkFailuresAreNetworkErrorsAndNothingHangs) {
  // Nobody listens on the port of a server that has gone.
  std::string gone;
  {
    testing::FakeCloud closed;
    gone = closed.base_url();
  }
  auto unreachable = send_core(api_client_for(gone, ctx_), get(ME));
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(fmt_app_error(unreachable.error()).starts_with("network error: ")) << fmt_app_error(unreachable.error());

  // A malformed address comes back as an error value of the same kind as a lost connection, so
  // callers need no separate handling.
  auto bad_address = send_core(api_client_for("not an address", ctx_), get(ME));
  ASSERT_FALSE(bad_address);
  EXPECT_EQ(bad_address.error().kind, ErrorKind::Network);

  // A server that accepts and never answers: the stall limit lets go.
  net::HttpClientOptions quick;
  quick.stall_limit = std::chrono::seconds(1);
  auto stalled_client = api_client_for(cloud_.base_url(), ctx_, std::make_shared<net::HttpClient>(quick));
  CloudAnswer silent = CloudAnswer::json(200, "{}");
  // Nothing opens this gate, so the head never arrives and only the one-second stall limit can end
  // the call.
  silent.before_head = std::make_shared<Gate>();
  cloud_.on("GET", "/api/v1/silent", silent);
  auto stalled = send_core(stalled_client, get("/api/v1/silent"));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, ErrorKind::Network);

  // A header value that may not be sent fails before anything goes out.
  sign_in("bad\r\ntoken", "r1");
  // The line break in the token would end the Authorization line early and turn the rest into a
  // line of its own, so the request is refused as a network error.
  auto refused = send_core(client_, get(ME));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Network);
}

TEST(BuildApiRequest, MethodHeadersAndBody) {
  auto client = api_client_for("https://example.invalid", std::make_shared<CloudContext>());
  auto r = build_api_request(client, "patch", "https://example.invalid/api/v1/x", "application/json",
                             std::string("{}"), std::string("tok"));
  EXPECT_EQ(r.method, "PATCH");
  // The vectors are compared in order, so Content-Type has to come before Authorization.
  EXPECT_EQ(r.headers, (std::vector<net::HttpHeader>{{"Content-Type", "application/json"},
                                                     {"Authorization", "Bearer tok"}}));
  EXPECT_EQ(r.body, "{}");
  // The space makes "BAD METHOD" an invalid HTTP token, hence GET. The content type goes out even
  // though there is no body.
  auto plain = build_api_request(client, "BAD METHOD", "u", "multipart/form-data; boundary=b", std::nullopt, std::nullopt);
  EXPECT_EQ(plain.method, "GET");
  EXPECT_EQ(plain.headers, (std::vector<net::HttpHeader>{{"Content-Type", "multipart/form-data; boundary=b"}}));
  EXPECT_FALSE(plain.body);
}

// The service's own text is used only when "error" is a string. An object, a number or an HTML
// page falls back to the context and status, as in "Could not save your rating (422)".
TEST(ParseApiError, Table) {
  struct Case {
    uint16_t status;
    const char* body;
    std::optional<std::string> error;  // none: success
  };
  const Case cases[] = {
      {200, R"({"a":1})", std::nullopt},
      {404, R"({"error":"No such rating"})", "No such rating"},
      {500, "<html>oops</html>", "Could not save your rating (500)"},
      {400, R"({"error":{"why":"x"}})", "Could not save your rating (400)"},
      {422, R"({"error":5})", "Could not save your rating (422)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    net::ClientResponse r;
    r.status = c.status;
    r.body = c.body;
    auto parsed = parse_api_error(r, "Could not save your rating");
    if (!c.error) {
      ASSERT_TRUE(parsed);
      EXPECT_EQ((*parsed)["a"], 1);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(fmt_app_error(parsed.error()), *c.error);
    }
  }
  // An empty body is not JSON, so even a 200 fails here, and as a network error.
  net::ClientResponse empty;
  empty.status = 200;
  auto e = parse_api_error(empty, "ctx");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, ErrorKind::Network);
}

// A 429 stays Busy even with the code ACCOUNT_BLOCKED. On a 403 the code decides, and its letter
// case must match: "account_blocked" gives Other.
TEST(ClassifyApiFailure, StatusDecidesBeforeTheCode) {
  struct Case {
    uint16_t status;
    std::optional<std::string> code;
    ApiFailureClass expected;
  };
  const Case cases[] = {
      {204, std::nullopt, ApiFailureClass::Ok},
      {429, "ACCOUNT_BLOCKED", ApiFailureClass::Busy},
      {503, std::nullopt, ApiFailureClass::Busy},
      {403, "ACCOUNT_BLOCKED", ApiFailureClass::AccountBlocked},
      {403, "account_blocked", ApiFailureClass::Other},
      {404, std::nullopt, ApiFailureClass::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_api_failure(c.status, c.code), c.expected) << c.status;
}

TEST_F(SendCoreTest, TheDataKeyIsFetchedOnceForItsUserAndItsVersionRead) {
  sign_in();
  const std::string key(64, 'A');
  // The version is 2^32 + 3, too large for the 32-bit field, so 3 remains after the cut.
  cloud_.script("GET", "/api/v1/account/data-key",
                {CloudAnswer::json(200, R"({"key":")" + key + R"(","version":4294967299})")});
  ensure_account_data_key(client_, "user-1");
  ensure_account_data_key(client_, "user-1");
  EXPECT_EQ(cloud_.count("/api/v1/account/data-key"), 1u);
  auto stored = ctx_->sign_in.load_auth_data();
  // The key was sent as 64 upper-case letters and is stored in lower case.
  EXPECT_EQ(stored.data_key, std::string(64, 'a'));
  EXPECT_EQ(stored.data_key_version, 3u);  // the low 32 bits
  // Another account's sign-in fetches its own.
  ensure_account_data_key(client_, "user-2");
  // A valid stored key does not prevent this fetch, because it belongs to user-1. The new key then
  // takes its place.
  EXPECT_EQ(cloud_.count("/api/v1/account/data-key"), 2u);
  EXPECT_EQ(ctx_->sign_in.load_auth_data().data_key_user, "user-2");
}

// A bad version does not cost the key: -1, 2.0 and a missing version all count as 1. A key that is
// not text, or a body that is not JSON, gives no key at all.
TEST_F(SendCoreTest, DataKeyAnswersTable) {
  sign_in();
  const std::string key = std::string(64, 'b');
  struct Case {
    std::string body;
    std::optional<uint32_t> version;  // none: no key answered
  };
  const Case cases[] = {
      {R"({"key":")" + key + R"(","version":-1})", 1u},
      {R"({"key":")" + key + R"(","version":2.0})", 1u},
      {R"({"key":")" + key + R"("})", 1u},
      {R"({"key":")" + key + R"(","version":7})", 7u},
      {R"({"key":12,"version":7})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    cloud_.on("GET", "/api/v1/account/data-key", CloudAnswer::json(200, c.body));
    auto fetched = fetch_account_data_key(client_);
    ASSERT_EQ(fetched.has_value(), c.version.has_value());
    if (fetched) {
      EXPECT_EQ(fetched->version, *c.version);
    }
  }
  // The body holds a good key, so it is the 500 alone that makes the fetch return none.
  cloud_.on("GET", "/api/v1/account/data-key", CloudAnswer::json(500, R"({"key":")" + key + R"("})"));
  EXPECT_FALSE(fetch_account_data_key(client_));
}

}  // namespace
}  // namespace vantora::api
