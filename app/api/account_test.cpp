#include "app/api/account.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/api/test_fixture.h"
#include "app/state/app_state.h"

namespace vantora::api {
namespace {

using testing::CloudAnswer;
using testing::Gate;

constexpr const char* ME_ANSWER = R"({"user":{"id":"u1","email":"a@b.c","name":"Ann","onboarded":true}})";

class AccountTest : public CloudTest {
 protected:
  AccountTest() {
    AccountPorts p;
    p.emit = [this](std::string_view event, const std::string& payload) {
      std::lock_guard<std::mutex> l(m_);
      events_.emplace_back(std::string(event), payload);
    };
    p.keep_awake_switch = [this] { return keep_awake_.load(); };
    p.start_data_securing = [this](bool live) { securing_.push_back(live); };
    set_account_ports(state_, std::move(p));
    cloud_.on("GET", "/api/v1/account/data-key", CloudAnswer::json(200, R"({"key":")" + std::string(64, 'a') + R"("})"));
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard<std::mutex> l(m_);
    return events_;
  }
  AccountState get_state() {
    return auth_get_state(state_, [this] { return client_; });
  }

  state::AppState state_;
  std::mutex m_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::atomic<bool> keep_awake_{false};
  std::vector<bool> securing_;
};

TEST_F(AccountTest, SignedOutAnswersAtOnceAndNeverAStaleSignedIn) {
  EXPECT_EQ(records::to_json(get_state()), R"({"loggedIn":false,"user":null,"offline":false})");
  store_account_state(state_, AccountState{true, UserProfile{}, false, false});  // left from a sign-in since cleared
  EXPECT_EQ(get_state(), AccountState::signed_out());
  EXPECT_EQ(current_account_state(state_), AccountState::signed_out());
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(AccountTest, TwoCallsTogetherRefreshOnce) {
  sign_in();
  CloudAnswer me = CloudAnswer::json(200, ME_ANSWER);
  me.before_head = std::make_shared<Gate>();
  cloud_.on("GET", PROFILE_PATH, me);
  AccountState a, b;
  std::thread first([&] { a = get_state(); });
  std::thread second([&] { b = get_state(); });
  ASSERT_TRUE(cloud_.wait_for_requests(1));
  me.before_head->open();
  first.join();
  second.join();
  EXPECT_TRUE(a.logged_in);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.user->id, "u1");
  EXPECT_EQ(cloud_.count(PROFILE_PATH), 1u);
  EXPECT_EQ(securing_, std::vector<bool>{false});
  EXPECT_TRUE(ctx_->sign_in.stored_data_key_for_user("u1"));
  EXPECT_TRUE(events().empty());  // auth_get_state sends no event
}

TEST_F(AccountTest, UnreachableGivesTheOfflineStateThenAnUnreachedCopy) {
  sign_in();
  auto offline_client = api_client_for("http://127.0.0.1:1", ctx_);
  auto offline = auth_get_state(state_, [&] { return offline_client; });
  EXPECT_EQ(records::to_json(offline), R"({"loggedIn":true,"user":null,"offline":true,"unreached":true})");
  EXPECT_EQ(current_account_state(state_), AccountState::offline_state());

  cloud_.on("GET", PROFILE_PATH, CloudAnswer::json(200, ME_ANSWER));
  EXPECT_TRUE(get_state().user);  // the offline state is tried again
  auto copy = refresh_account_state(state_, offline_client);
  EXPECT_TRUE(copy.unreached);
  EXPECT_EQ(copy.user->id, "u1");
  EXPECT_FALSE(current_account_state(state_).unreached);
}

TEST_F(AccountTest, ARevocationWhileNothingIsLiveSignsOutAtOnce) {
  sign_in();
  handle_session_revoked(state_, *ctx_);
  EXPECT_FALSE(ctx_->sign_in.load_auth_data().is_sign_in());
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{
                          {AUTH_STATE_CHANGED, R"({"loggedIn":false,"user":null,"offline":false})"}}));
}

TEST_F(AccountTest, ARevocationDuringATranscriptionIsHeldUntilItEnds) {
  sign_in();
  const std::string held_line = "session revoked mid-service; signing out when the service ends";
  const size_t logged = diag_count("auth", held_line);
  state_.transcription_live_since_ms = 1000;
  handle_session_revoked(state_, *ctx_);
  handle_session_revoked(state_, *ctx_);
  EXPECT_EQ(diag_count("auth", held_line), logged + 1);
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{{SESSION_REVOCATION_PENDING, "null"}}));
  EXPECT_TRUE(ctx_->sign_in.load_auth_data().is_sign_in());

  // The keep-awake switch still holds it after the stop; turning it off applies it.
  keep_awake_ = true;
  state_.transcription_live_since_ms = 0;
  apply_held_revocation(state_, false, *ctx_);
  EXPECT_TRUE(ctx_->sign_in.load_auth_data().is_sign_in());
  keep_awake_ = false;
  apply_held_revocation(state_, true, *ctx_);
  apply_held_revocation(state_, true, *ctx_);  // applied once
  EXPECT_FALSE(ctx_->sign_in.load_auth_data().is_sign_in());
  EXPECT_FALSE(state_.revocation_pending.load());
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].first, AUTH_STATE_CHANGED);
}

TEST_F(AccountTest, ARefusedProfileGoesThroughTheHook) {
  sign_in();
  int hook = 0;
  ctx_->set_session_revoked_hook([&] {
    ++hook;
    handle_session_revoked(state_, *ctx_);
  });
  cloud_.on("GET", PROFILE_PATH, CloudAnswer::json(403, "{}"));
  EXPECT_EQ(get_state(), AccountState::signed_out());
  EXPECT_EQ(hook, 1);
  EXPECT_FALSE(ctx_->sign_in.load_auth_data().is_sign_in());
}

TEST_F(AccountTest, LogoutSignsOutWhateverTheServiceSays) {
  cloud_.on("POST", LOGOUT_PATH, CloudAnswer::json(500, "{}"));
  EXPECT_TRUE(auth_logout(state_, client_));
  auto sent = cloud_.requests_to(LOGOUT_PATH);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].header("Authorization"));

  sign_in();
  store_account_state(state_, AccountState{true, UserProfile{}, false, false});
  EXPECT_TRUE(auth_logout(state_, api_client_for("http://127.0.0.1:1", ctx_)));
  EXPECT_FALSE(ctx_->sign_in.load_auth_data().is_sign_in());
  EXPECT_EQ(current_account_state(state_), AccountState::signed_out());
  EXPECT_EQ(events().back(), (std::pair<std::string, std::string>{AUTH_STATE_CHANGED,
                                                                   R"({"loggedIn":false,"user":null,"offline":false})"}));
  EXPECT_EQ(securing_.size(), 2u);
}

}  // namespace
}  // namespace vantora::api
