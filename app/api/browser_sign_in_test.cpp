/*
 * Runs whole sign-ins against a fake service, with curl as the browser and a real loopback
 * listener between them. sign_in_with_google calls the opener, the opener starts a thread, and
 * curl follows the service's 302 back to the listener, where the callback becomes stored tokens, a
 * profile and a page. The fixture's default answers make a good sign-in for u1; a test that needs
 * another ending registers its own. Browser threads must be joined before page_ is read. The later
 * tests hand addresses straight to the completion and the query parser.
 */
#include "app/api/browser_sign_in.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/api/test_fixture.h"
#include "app/net/tcp.h"
#include "app/shell/test_process.h"
#include "app/state/app_state.h"

namespace vantora::api {
namespace {

using testing::CloudAnswer;
using testing::CloudRequest;

// Compared byte for byte with what a junk connection receives, so a changed header or an added
// body fails the test.
constexpr const char* NOT_FOUND = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Both halves count: a page that carried the two messages at once is not accepted as a refusal.
bool says_not_signed_in(const std::string& page) {
  return page.find("Not signed in") != std::string::npos && page.find("Signed in to Vantora") == std::string::npos;
}

// The "?" is put back because parse_callback_query gives none without it. A missing key reads as
// "", the same as an empty value.
std::string param(const std::string& query, const std::string& key) {
  auto q = parse_callback_query("?" + query);
  return q ? query_value(*q, key).value_or("") : "";
}

class BrowserSignInTest : public CloudTest {
 protected:
  BrowserSignInTest() {
    AccountPorts p;
    // Events are copied under m_, and events() takes the same lock, so an emit from another thread
    // can't disturb a reading.
    p.emit = [this](std::string_view event, const std::string& payload) {
      std::lock_guard<std::mutex> l(m_);
      events_.emplace_back(std::string(event), payload);
    };
    set_account_ports(state_, std::move(p));
    // The service's sign-in page: straight back to the listener with tokens.
    cloud_.on("GET", SIGN_IN_PAGE_PATH, [](const CloudRequest& r) {
      // Port and state are taken from the page's own address, so the answer reaches whichever
      // listener asked. The token values exercise the decoding: acc%2B1 must end up stored as
      // "acc+1", and ref+1 as "ref 1".
      CloudAnswer a = CloudAnswer::text(302, "text/plain", "");
      a.with_header("Location", "http://127.0.0.1:" + param(r.query, "port") +
                                    "/callback?token=acc%2B1&refresh=ref+1&state=" + param(r.query, "state"));
      return a;
    });
    cloud_.on("GET", PROFILE_PATH, CloudAnswer::json(200, R"({"user":{"id":"u1","name":"Ann","onboarded":true}})"));
    cloud_.on("GET", "/api/v1/account/data-key", CloudAnswer::json(200, R"({"key":")" + std::string(64, 'c') + R"("})"));
  }
  // A test that stops at a failed ASSERT leaves its threads unjoined; destroying a joinable
  // std::thread ends the process, so they are joined here. Tests that join earlier also clear
  // browsers_, since a second join would throw.
  ~BrowserSignInTest() override {
    for (auto& t : browsers_) t.join();
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard<std::mutex> l(m_);
    return events_;
  }
  // A browser run by the opener: curl follows the page to the callback.
  BrowserSignInOptions with_curl(std::function<void(uint16_t port)> before = {}) {
    BrowserSignInOptions o;
    // The wait outlasts curl's own limit of 15 seconds, and the short read deadline keeps a test
    // with an idle connection quick.
    o.wait = std::chrono::seconds(20);
    o.read_deadline = std::chrono::milliseconds(200);
    o.open_browser = [this, before](const std::string& url) -> std::expected<void, std::string> {
      opened_.push_back(url);
      // The opener returns at once and leaves the visit to this thread. url and before are
      // captured by value, because the reference to url need not outlive the call.
      browsers_.emplace_back([this, url, before] {
        // Runs to its end before curl starts, so whatever it sends reaches the listener ahead of
        // the real callback.
        if (before) before(static_cast<uint16_t>(std::stoi(param(url.substr(url.find('?') + 1), "port"))));
        // -L makes curl follow the 302 to the listener, and --noproxy "*" keeps a proxy set on the
        // machine from taking the loopback requests. What is kept is the body of the last page.
        page_ = vantora::testing::run_process({"curl", "-s", "-L", "--noproxy", "*", "--max-time", "15", url}).out;
      });
      return {};
    };
    return o;
  }

  state::AppState state_;
  std::mutex m_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::string> opened_;
  std::vector<std::thread> browsers_;
  std::string page_;
};

TEST_F(BrowserSignInTest, EndToEndThroughTheBrowserWithJunkConnectionsOnTheWay) {
  std::vector<std::string> junk_answers, refused_pages;
  // Declared outside the opener's callback so that the connection stays open during the whole
  // sign-in; as a local there it would close before curl ran.
  std::optional<net::TcpStream> idle;
  auto result = sign_in_with_google(state_, [this] { return client_; }, with_curl([&](uint16_t port) {
    // Junk and an empty connection each get the 404; an idle one is let go
    // after the read deadline.
    idle = net::tcp_connect("127.0.0.1", port).value();
    // A failed exchange is recorded as "failed", so it shows up as a wrong answer in the
    // comparison below instead of throwing on the browser thread.
    for (std::string bytes : {std::string("GARBAGE\r\n\r\n"), std::string()})
      junk_answers.push_back(net::tcp_exchange("127.0.0.1", port, bytes).value_or("failed"));
    // A forged callback, or one without a query, is refused in words; the
    // real one is still awaited.
    for (std::string bytes : {std::string("GET /callback?token=x&refresh=y&state=forged HTTP/1.1\r\n\r\n"),
                              std::string("GET /callback HTTP/1.1\r\n\r\n")})
      refused_pages.push_back(net::tcp_exchange("127.0.0.1", port, bytes).value_or("failed"));
  }));
  ASSERT_TRUE(result) << fmt_app_error(result.error());
  for (auto& t : browsers_) t.join();
  browsers_.clear();
  EXPECT_TRUE(result->success);
  ASSERT_TRUE(result->user);
  EXPECT_EQ(result->user->id, "u1");
  EXPECT_EQ(junk_answers, std::vector<std::string>(2, NOT_FOUND));
  ASSERT_EQ(refused_pages.size(), 2u);
  for (const auto& p : refused_pages) EXPECT_TRUE(says_not_signed_in(p)) << p;
  EXPECT_NE(page_.find("Signed in to Vantora"), std::string::npos) << page_;

  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_TRUE(opened_[0].starts_with(cloud_.base_url() + "/api/v1/auth/google?source=loopback&port="));
  const auto auth = ctx_->sign_in.load_auth_data();
  EXPECT_EQ(auth.access_token, "acc+1");
  EXPECT_EQ(auth.refresh_token, "ref 1");
  EXPECT_EQ(auth.user_id, "u1");
  EXPECT_TRUE(ctx_->sign_in.stored_data_key_for_user("u1"));
  // Four unusable visits and one good callback make one event: the refused ones must not announce
  // a change.
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, AUTH_STATE_CHANGED);
  EXPECT_TRUE(ev[0].second.starts_with(R"({"loggedIn":true,"user":{"id":"u1")")) << ev[0].second;
  // The state was single-use.
  EXPECT_FALSE(sign_in_state_pending(param(opened_[0].substr(opened_[0].find('?') + 1), "state")));
}

// The browser's page says what the program made of the callback, not what
// the callback asked for.
TEST_F(BrowserSignInTest, TheBrowserPageSaysHowTheSignInEnded) {
  struct Case {
    const char* name;
    const char* tokens;   // the callback's query besides its state
    const char* profile;  // the account read after the tokens were stored
    bool signed_in;
  };
  // The rows that fail still give a SignInResult with success false, not an io error. In the row
  // without a user id the tokens are good, so the refusal can come only from the profile.
  const Case cases[] = {
      {"empty token", "token=&refresh=r", R"({"user":{"id":"u1"}})", false},
      {"empty refresh", "token=a&refresh=", R"({"user":{"id":"u1"}})", false},
      {"refused by the service", "error=access_denied", R"({"user":{"id":"u1"}})", false},
      {"account without a user id", "token=a&refresh=r", R"({"user":{"name":"no id"}})", false},
      {"neither tokens nor error", "x=1", R"({"user":{"id":"u1"}})", false},
      {"a good sign-in", "token=a&refresh=r", R"({"user":{"id":"u1","onboarded":true}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Tokens left by an earlier row would otherwise still be stored when this one starts.
    ctx_->sign_in.clear_auth_data();
    cloud_.on("GET", PROFILE_PATH, CloudAnswer::json(200, c.profile));
    cloud_.on("GET", SIGN_IN_PAGE_PATH, [&c](const CloudRequest& r) {
      CloudAnswer a = CloudAnswer::text(302, "text/plain", "");
      // The state is added to every row, so a refusal here is due to the tokens, the error or the
      // profile and not to a missing state.
      a.with_header("Location", "http://127.0.0.1:" + param(r.query, "port") + "/callback?" + c.tokens +
                                    "&state=" + param(r.query, "state"));
      return a;
    });
    auto result = sign_in_with_google(state_, [this] { return client_; }, with_curl());
    // page_ is reused by the next row, so this row's thread has to be finished before the page is
    // checked.
    for (auto& t : browsers_) t.join();
    browsers_.clear();
    ASSERT_TRUE(result) << fmt_app_error(result.error());
    EXPECT_EQ(result->success, c.signed_in);
    if (c.signed_in)
      EXPECT_NE(page_.find("Signed in to Vantora"), std::string::npos) << page_;
    else
      EXPECT_TRUE(says_not_signed_in(page_)) << page_;
  }
}

TEST_F(BrowserSignInTest, NoCallbackBeforeTheDeadlineStoresNothing) {
  BrowserSignInOptions o;
  // The opener reports success but nobody visits the listener, so the call ends by this 300 ms
  // limit. That is a result without a sign-in, not an error.
  o.wait = std::chrono::milliseconds(300);
  o.open_browser = [](const std::string&) -> std::expected<void, std::string> { return {}; };
  auto result = sign_in_with_google(state_, [this] { return client_; }, o);
  ASSERT_TRUE(result);
  // Unset user and error are left out of the JSON altogether, not written as null.
  EXPECT_EQ(records::to_json(*result), R"({"success":false})");
  EXPECT_FALSE(ctx_->sign_in.load_auth_data().is_sign_in());
  EXPECT_TRUE(events().empty());

  // An opener that fails is an error of the call itself, with the opener's text after the prefix.
  o.open_browser = [](const std::string&) -> std::expected<void, std::string> { return std::unexpected("no handler"); };
  auto no_browser = sign_in_with_google(state_, [this] { return client_; }, o);
  ASSERT_FALSE(no_browser);
  EXPECT_EQ(fmt_app_error(no_browser.error()), "could not open browser: no handler");
}

// The service calls back with the tokens and no state: that signs in; a
// state that is there and wrong, or already used, does not.
TEST_F(BrowserSignInTest, HandedOverCallbacksRefuseAWrongStateAndTakeNone) {
  // Leftovers of an earlier revocation: the good sign-in further down must clear both the flag and
  // the notice.
  state_.revocation_pending = true;
  ctx_->notice.set(AccountNotice{"closed", "r", "", {}, {}, "x"});
  EXPECT_EQ(complete_oauth_callback(state_, client_, "vantora://callback?token=a&refresh=r&state=made-up"),
            SignInResult{});
  EXPECT_FALSE(ctx_->sign_in.load_auth_data().is_sign_in());

  const std::string s = issue_sign_in_state();
  auto done = complete_oauth_callback(state_, client_, "vantora://callback?token=a&refresh=r&state=" + s);
  EXPECT_TRUE(done.success);
  EXPECT_FALSE(state_.revocation_pending.load());
  EXPECT_FALSE(ctx_->notice.get());
  // Second use of s, so token b is turned away and "a" stays stored. The "x" before the "?" shows
  // that the rest of the address plays no part.
  EXPECT_EQ(complete_oauth_callback(state_, client_, "x?token=b&refresh=r2&state=" + s), SignInResult{});  // used
  EXPECT_EQ(ctx_->sign_in.auth_access_token(), "a");

  // Signs in over an existing sign-in: the stored token goes from "a" to "c".
  auto stateless = complete_oauth_callback(state_, client_, "vantora://callback?token=c&refresh=r3");
  EXPECT_TRUE(stateless.success);
  ASSERT_TRUE(stateless.user);
  EXPECT_EQ(stateless.user->name, "Ann");
  EXPECT_EQ(ctx_->sign_in.auth_access_token(), "c");
  // A refused callback leaves the earlier sign-in alone, so "c" is still there afterwards.
  EXPECT_EQ(complete_oauth_callback(state_, client_, "vantora://callback?token=&refresh=r"), SignInResult{});
  EXPECT_EQ(ctx_->sign_in.auth_access_token(), "c");
}

// The service as described: given only the source and port, it calls back
// "/callback?token=T&refresh=R". A stateless callback without tokens does
// not end the wait, and its page says that nobody was signed in.
TEST_F(BrowserSignInTest, TheServiceCallsBackWithoutAState) {
  cloud_.on("GET", SIGN_IN_PAGE_PATH, [](const CloudRequest& r) {
    CloudAnswer a = CloudAnswer::text(302, "text/plain", "");
    a.with_header("Location", "http://127.0.0.1:" + param(r.query, "port") + "/callback?token=t1&refresh=r1");
    return a;
  });
  // Sent before curl starts, so the later success proves that the listener went on waiting after
  // this visit.
  std::string stray;
  auto result = sign_in_with_google(state_, [this] { return client_; }, with_curl([&](uint16_t port) {
    stray = net::tcp_exchange("127.0.0.1", port, "GET /callback?foo=1 HTTP/1.1\r\n\r\n").value_or("failed");
  }));
  ASSERT_TRUE(result) << fmt_app_error(result.error());
  for (auto& t : browsers_) t.join();
  browsers_.clear();
  // The stray visit is told it signed nobody in; the wait went on.
  EXPECT_TRUE(stray.starts_with("HTTP/1.1 200 OK\r\n")) << stray;
  EXPECT_NE(stray.find("Not signed in"), std::string::npos) << stray;
  EXPECT_TRUE(result->success);
  EXPECT_EQ(ctx_->sign_in.auth_access_token(), "t1");
  // The page address carries a state even though this service drops it. The callback never brings
  // it back, yet it must not stay pending once the sign-in is over.
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_NE(opened_[0].find("&state="), std::string::npos) << opened_[0];
  EXPECT_FALSE(sign_in_state_pending(param(opened_[0].substr(opened_[0].find('?') + 1), "state")));
}

TEST_F(BrowserSignInTest, CompletionOutcomes) {
  auto complete = [&](const std::string& query) {
    // A fresh state for each call, as the one before is used up; the outcomes below then depend on
    // the rest of the query.
    return complete_sign_in("http://127.0.0.1:1/callback?" + query + "&state=" + issue_sign_in_state(), client_);
  };
  EXPECT_EQ(complete("token=&refresh=r"), SignInResult{});  // an empty token is no sign-in
  EXPECT_FALSE(ctx_->sign_in.load_auth_data().is_sign_in());

  // Counted beforehand because earlier sign-ins may have logged the same line. The decoded error
  // keeps its line break in the result, while the log line has it removed: "no\naccess" is logged
  // as "noaccess".
  const size_t logged = diag_count("auth", "sign-in refused by the server (noaccess)");
  EXPECT_EQ(complete("error=no%0Aaccess"), (SignInResult{false, std::nullopt, "no\naccess"}));
  EXPECT_EQ(diag_count("auth", "sign-in refused by the server (noaccess)"), logged + 1);

  cloud_.on("GET", PROFILE_PATH, CloudAnswer::json(200, R"({"user":{"name":"no id"}})"));
  EXPECT_EQ(complete("token=a&refresh=r"), SignInResult{});  // no user id: not signed in
  EXPECT_FALSE(ctx_->sign_in.load_auth_data().is_sign_in());

  // A profile that can't be read is not the same as one without a user id: the sign-in stands,
  // with no user in the result. The error=x beside good tokens is ignored.
  cloud_.on("GET", PROFILE_PATH, CloudAnswer::json(500, "{}"));
  EXPECT_EQ(complete("token=a&refresh=r&error=x"), (SignInResult{true, std::nullopt, std::nullopt}));
  EXPECT_EQ(ctx_->sign_in.auth_access_token(), "a");
}

TEST(CallbackQuery, Decoding) {
  struct Case {
    const char* sent;
    const char* read;
  };
  // A "%" without two hex digits after it stays as sent, as in "%zz" and "ab%4". %C3%A9 is valid
  // UTF-8 and is kept, while a lone %FF is not and becomes U+FFFD, the bytes EF BF BD.
  const Case cases[] = {{"a+b%2Bc", "a b+c"}, {"%zz", "%zz"}, {"ab%4", "ab%4"}, {"%C3%A9", "\xC3\xA9"},
                        {"%FF", "\xEF\xBF\xBD"}, {"%41%4a", "AJ"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    auto q = parse_callback_query(std::string("/callback?v=") + c.sent);
    ASSERT_TRUE(q);
    EXPECT_EQ(query_value(*q, "v"), c.read);
  }
  EXPECT_FALSE(parse_callback_query("/callback"));
  // Keys are matched as sent: were %74oken decoded to "token", the first value would be "a" and
  // not "1". The second "?" ends the query, so refresh is "r". Five pieces give four pairs, as
  // "junk" has no "=".
  auto q = parse_callback_query("x?%74oken=a&token=1&token=2&junk&refresh=r?refresh=late");
  ASSERT_TRUE(q);
  EXPECT_EQ(query_value(*q, "token"), "1");
  EXPECT_EQ(query_value(*q, "refresh"), "r");
  EXPECT_EQ(q->size(), 4u);
}

TEST(CallbackPage, SignedInAndNot) {
  // The refusal page is compared whole, so a change to its wording or style has to be made here
  // too.
  EXPECT_EQ(callback_page(false),
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Vantora</title></head><body style=\"font-family:"
            "system-ui,-apple-system,sans-serif;background:#0a0a0a;color:#fff;display:flex;align-items:center;"
            "justify-content:center;height:100vh;margin:0\"><div style=\"text-align:center\"><h2 style=\"margin:0 0 "
            "8px\">Not signed in</h2><p style=\"color:#888;margin:0\">Return to Vantora to see why.</p></div></body></html>");
  EXPECT_NE(callback_page(true).find("<div style=\"font-size:42px;margin-bottom:12px\">\u2713</div>"), std::string::npos);
}

}  // namespace
}  // namespace vantora::api
