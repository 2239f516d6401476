#include "app/overlay/remote.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/overlay/remote_keychain.h"
#include "app/overlay/testing_http.h"
#include "platform/keychain_fake.h"
#include "app/shell/log.h"

namespace vantora::overlay {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Answer;
using testing::http;
using testing::parse_answer;

const std::string TOKEN = "0123456789abcdef0123456789abcdef";

class RemoteFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_ = std::filesystem::temp_directory_path() / ("remote-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(cache_);
    store_ = std::make_shared<MemoryTokenStore>();
    configure();
  }
  void TearDown() override {
    remote_stop();
    std::filesystem::remove_all(cache_);
  }
  void configure(std::chrono::milliseconds long_poll = 20s, uint16_t port = 0) {
    RemoteEnvironment env;
    env.tokens = store_;
    env.cache_dir = [this]() -> std::optional<std::filesystem::path> { return cache_; };
    env.emit_command = [this](const json& v) {
      std::lock_guard l(m_);
      emitted_.push_back(v);
    };
    env.clock = clock_;
    env.bind_address = "127.0.0.1";
    env.port = port;
    env.long_poll = long_poll;
    env.bind_retry_pause = 0ms;
    remote_configure(env);
  }
  std::string start() {
    auto link = start_remote_server();
    EXPECT_TRUE(link) << link.error().message;
    port_ = remote_bound_port();
    return link ? *link : std::string();
  }
  static std::string token_of(const std::string& link) { return link.substr(link.find("?t=") + 3); }
  Answer get(const std::string& target) { return http(port_, "GET", target); }
  std::vector<json> emitted() {
    std::lock_guard l(m_);
    return emitted_;
  }

  std::filesystem::path cache_;
  std::shared_ptr<MemoryTokenStore> store_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(0, 1'700'000'000'123);
  uint16_t port_ = 0;
  std::mutex m_;
  std::vector<json> emitted_;
};

// Must stay the first test of the binary: the state is process-wide and
// nothing may have updated it yet.
TEST_F(RemoteFixture, FreshStateIsVersionOneAndEmptyObject) {
  ASSERT_EQ(remote_state_snapshot().version, 1u);
  store_->put(TOKEN);
  start();
  auto a = get("/api/state?t=" + TOKEN);
  EXPECT_EQ(a.body, R"({"v":1,"now":1700000000123,"state":{}})");
  remote_state_update("");
  EXPECT_EQ(get("/api/state?t=" + TOKEN).body, R"({"v":2,"now":1700000000123,"state":{}})");
  remote_state_update(" \n");
  EXPECT_EQ(get("/api/state?t=" + TOKEN).body, R"({"v":3,"now":1700000000123,"state":{}})");
  remote_state_update(R"({"display":{"live":true}})");
  EXPECT_EQ(get("/api/state?t=" + TOKEN).body, R"({"v":4,"now":1700000000123,"state":{"display":{"live":true}}})");
}

TEST_F(RemoteFixture, LinkAndTokenRules) {
  store_->put(TOKEN);
  const std::string link = start();
  EXPECT_TRUE(link.starts_with("http://"));
  EXPECT_TRUE(link.ends_with(":" + std::to_string(port_) + "/?t=" + TOKEN)) << link;
  EXPECT_EQ(remote_url(), link);

  std::string one_off = TOKEN;
  one_off[31] = 'e';
  struct Case {
    std::string target;
    int status;
    std::string body_start;
  };
  const std::vector<Case> cases = {
      {"/?t=" + TOKEN, 200, "<!doctype html>"},
      {"/", 401, "unauthorized"},
      {"/?t=" + one_off, 401, "unauthorized"},
      {"/?t=" + TOKEN.substr(0, 31), 401, "unauthorized"},
      {"/?t=" + TOKEN + "0", 401, "unauthorized"},
      {"/?t=", 401, "unauthorized"},
      {"/?t=wrong&t=" + TOKEN, 200, "<!doctype html>"},
      {"/?T=" + TOKEN, 401, "unauthorized"},
      {"/?t" + TOKEN, 401, "unauthorized"},
      {"/api/state?t=" + one_off, 401, "unauthorized"},
      {"/api/cmd?t=" + one_off, 401, "unauthorized"},
      {"/anything/else?x=1&t=" + TOKEN, 200, "<!doctype html>"},
      {"/api/cmd?t=" + TOKEN, 405, "POST only"},
      {"/api/cmdx?t=" + TOKEN, 405, "POST only"},
      {"/api/statefoo?t=" + TOKEN, 200, "{\"v\":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Answer a = get(c.target);
    EXPECT_EQ(a.status, c.status);
    EXPECT_TRUE(a.body.starts_with(c.body_start)) << a.body.substr(0, 40);
    EXPECT_EQ(a.extra_names(), (std::vector<std::string>{"Cache-Control", "Referrer-Policy", "X-Content-Type-Options"}));
    EXPECT_EQ(a.header("Cache-Control"), "no-store");
    EXPECT_EQ(a.header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
  }
  EXPECT_EQ(get("/").content_type, "text/plain");
  EXPECT_EQ(get("/?t=" + TOKEN).content_type, "text/html; charset=utf-8");
  EXPECT_EQ(get("/api/state?t=" + TOKEN).content_type, "application/json");
}

TEST_F(RemoteFixture, StoredTokenIsKeptOrReplaced) {
  struct Case {
    const char* name;
    std::optional<std::string> keychain;
    std::optional<std::string> file;
    bool expect_same;  // the link carries `TOKEN`
    bool file_left;
  };
  const std::vector<Case> cases = {
      {"keychain token with line break", TOKEN + "\n", std::nullopt, true, false},
      {"upper-case hex", "0123456789ABCDEF0123456789ABCDEF", std::nullopt, false, false},
      {"31 characters", TOKEN.substr(1), std::nullopt, false, false},
      {"33 characters", TOKEN + "a", std::nullopt, false, false},
      {"not hex", "0123456789abcdef0123456789abcdeg", std::nullopt, false, false},
      {"only in the earlier file", std::nullopt, "  " + TOKEN + "\r\n", true, false},
      {"bad file", std::nullopt, "not a token", false, true},
      {"keychain wins over file", TOKEN, "fedcba9876543210fedcba9876543210", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_->put(c.keychain);
    if (c.file) std::ofstream(cache_ / "remote-token") << *c.file;
    std::string token = token_of(start());
    EXPECT_TRUE(is_valid_remote_token(token)) << token;
    EXPECT_EQ(token == TOKEN, c.expect_same);
    std::string kept = store_->value().value_or("");
    while (!kept.empty() && std::isspace(static_cast<unsigned char>(kept.back()))) kept.pop_back();
    EXPECT_EQ(kept, token) << "the keychain holds the token in use";
    EXPECT_EQ(std::filesystem::exists(cache_ / "remote-token"), c.file_left);
    remote_stop();
    // A new start reuses what was saved: the link stays the same.
    EXPECT_EQ(token_of(start()), token);
    remote_stop();
    std::filesystem::remove(cache_ / "remote-token");
  }
}

TEST_F(RemoteFixture, UnsavableTokenIsStillUsedForTheRun) {
  store_->fail_saves("keychain locked");
  const std::string token = token_of(start());
  EXPECT_TRUE(is_valid_remote_token(token));
  EXPECT_EQ(get("/?t=" + token).status, 200);
}

// True when the stream has something to read (an answer) within `wait`.
bool answered_within(net::TcpStream& s, std::chrono::milliseconds wait) {
  pollfd p{s.fd(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
}

net::TcpStream open_poll(uint16_t port, const std::string& target) {
  auto s = net::tcp_connect("127.0.0.1", port);
  EXPECT_TRUE(s);
  s->write_all("GET " + target + " HTTP/1.1\r\n\r\n");
  return std::move(*s);
}

// Waits (a real socket's request must reach the server) until n state
// requests are inside the handler.
bool polls_waiting(uint64_t n) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (remote_state_snapshot().waiting < n && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  return remote_state_snapshot().waiting == n;
}

uint64_t version_in(const std::string& body) { return json::parse(body).at("v").get<uint64_t>(); }

TEST_F(RemoteFixture, LongPollWaitsForANewerState) {
  store_->put(TOKEN);
  start();
  remote_state_update(R"({"n":"before"})");
  const uint64_t v = remote_state_snapshot().version;
  const std::string base = "/api/state?t=" + TOKEN;

  struct AtOnce {
    std::string query;
  };
  for (const std::string& q : {std::string(""), "&v=" + std::to_string(v + 1), "&v=" + std::to_string(v - 1),
                               std::string("&v="), std::string("&v=+"), std::string("&v=1x"),
                               std::string("&v=99999999999999999999")}) {
    SCOPED_TRACE(q);
    auto a = get(base + q);
    EXPECT_EQ(version_in(a.body), v);
  }

  auto waiting = open_poll(port_, base + "&v=+" + std::to_string(v));
  ASSERT_TRUE(polls_waiting(1));
  EXPECT_FALSE(answered_within(waiting, 50ms));
  remote_state_update(R"({"n":"before"})");  // identical: nobody wakes
  EXPECT_FALSE(answered_within(waiting, 50ms));
  EXPECT_EQ(remote_state_snapshot().version, v);
  remote_state_update(R"({"n":"after"})");
  ASSERT_TRUE(answered_within(waiting, 5s));
  auto a = parse_answer(net::read_to_end(waiting, 5s));
  EXPECT_EQ(a.body, "{\"v\":" + std::to_string(v + 1) + ",\"now\":1700000000123,\"state\":{\"n\":\"after\"}}");
}

TEST_F(RemoteFixture, LongPollEndsAtItsDeadlineWithTheSameVersion) {
  configure(100ms);
  store_->put(TOKEN);
  start();
  const uint64_t v = remote_state_snapshot().version;
  auto a = get("/api/state?t=" + TOKEN + "&v=" + std::to_string(v));
  EXPECT_EQ(version_in(a.body), v);
}

TEST_F(RemoteFixture, StopReleasesSixteenWaitingPolls) {
  store_->put(TOKEN);
  start();
  const uint64_t v = remote_state_snapshot().version;
  std::vector<net::TcpStream> polls;
  for (int i = 0; i < 16; ++i) polls.push_back(open_poll(port_, "/api/state?t=" + TOKEN + "&v=" + std::to_string(v)));
  ASSERT_TRUE(polls_waiting(16));
  remote_stop();
  for (auto& p : polls) {
    auto a = parse_answer(net::read_to_end(p, 5s));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(version_in(a.body), v);
  }
  EXPECT_EQ(remote_url(), std::nullopt);
  EXPECT_FALSE(net::tcp_connect("127.0.0.1", port_));
}

TEST_F(RemoteFixture, PostedCommandsReachTheUserInterfaceChecked) {
  store_->put(TOKEN);
  start();
  const std::string cmd = "/api/cmd?t=" + TOKEN;
  EXPECT_EQ(http(port_, "POST", cmd, R"({"action":"song-step","delta":-1,"extra":"dropped"})").body, "ok");
  EXPECT_EQ(http(port_, "POST", cmd, "not json").body, "ok");
  EXPECT_EQ(http(port_, "POST", cmd, R"({"action":"rm -rf"})").body, "ok");
  EXPECT_EQ(http(port_, "POST", cmd + "&x=1", R"({"action":"take"})").body, "ok");
  EXPECT_EQ(emitted(), (std::vector<json>{{{"action", "song-step"}, {"delta", -1}}, {{"action", "take"}}}));

  // Deep nesting within the size limit neither crashes the connection thread
  // nor reaches the user interface.
  EXPECT_EQ(http(port_, "POST", cmd, std::string(4096, '[') + std::string(4096, ']')).body, "ok");
  EXPECT_EQ(http(port_, "POST", cmd, std::string(8192, '[')).body, "ok");
  EXPECT_EQ(emitted().size(), 2u);
  EXPECT_EQ(http(port_, "POST", cmd, std::string(8192, ' ')).status, 200);
  auto big = http(port_, "POST", cmd, std::string(8193, ' '));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "too large");
  EXPECT_TRUE(big.extra_names().empty());
}

TEST_F(RemoteFixture, NewLinkReplacesTheTokenAtOnce) {
  store_->put(TOKEN);
  auto off = remote_new_link();
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), AppError::msg("the web remote is off"));
  // Refused, and nothing changed: the link already handed out still works.
  EXPECT_EQ(store_->value(), TOKEN);
  const std::string saved_while_off = TOKEN;
  EXPECT_EQ(token_of(start()), TOKEN) << "the next start keeps the stored token";

  auto fresh = remote_new_link();
  ASSERT_TRUE(fresh);
  const std::string token = token_of(*fresh);
  EXPECT_NE(token, saved_while_off);
  EXPECT_EQ(store_->value(), token);
  EXPECT_EQ(remote_url(), *fresh);
  EXPECT_EQ(get("/?t=" + saved_while_off).status, 401);
  EXPECT_EQ(get("/?t=" + token).status, 200);

  store_->fail_saves("keychain locked");
  auto failed = remote_new_link();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), AppError::msg("could not save the new link: keychain locked"));
  EXPECT_EQ(get("/?t=" + token).status, 200) << "the old token stays in force";
}

TEST_F(RemoteFixture, StartTwiceAndBindFailure) {
  store_->put(TOKEN);
  const std::string link = start();
  EXPECT_EQ(start_remote_server(), link);
  remote_stop();

  auto blocker = net::TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(blocker);
  configure(20s, blocker->port());
  auto r = start_remote_server();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::msg("remote bind failed: Address already in use"));
  EXPECT_EQ(remote_url(), std::nullopt);
}

TEST_F(RemoteFixture, TokenNeverReachesTheLog) {
  store_->put(TOKEN);
  start();
  get("/?t=" + TOKEN);
  get("/api/state?t=" + TOKEN);
  remote_new_link();
  remote_stop();
  for (const auto& line : recent_diag_lines()) EXPECT_EQ(line.msg.find(TOKEN), std::string::npos) << line.msg;
}

TEST(RemoteCommand, OnlyListedActionsWithKeysOfTheirTypes) {
  struct Case {
    std::string posted;
    std::string expected;  // empty: dropped
  };
  const std::vector<Case> cases = {
      {R"({"action":"display-live","on":true})", R"({"action":"display-live","on":true})"},
      {R"({"action":"display-live","on":"yes"})", ""},
      {R"({"action":"display-clear","junk":[1]})", R"({"action":"display-clear"})"},
      {R"({"action":"scripture-show","itemId":"g1","index":0})", R"({"action":"scripture-show","index":0,"itemId":"g1"})"},
      {R"({"action":"scripture-show","itemId":"g1","index":-1})", ""},
      {R"({"action":"scripture-show","itemId":"g1"})", ""},
      {R"({"action":"scripture-step","itemId":7,"delta":1})", R"({"action":"scripture-step","delta":1,"itemId":7})"},
      {R"({"action":"scripture-step","itemId":7,"delta":2})", ""},
      {R"({"action":"song-open","setlistId":""})", ""},
      {R"({"action":"song-open","setlistId":{"x":1}})", ""},
      {R"({"action":"song-slide","index":1.5})", ""},
      {R"({"action":"preview","sceneId":"s"})", R"({"action":"preview","sceneId":"s"})"},
      {R"({"action":"transition","kind":"fade"})", R"({"action":"transition","kind":"fade"})"},
      {R"({"action":"mute","sourceId":"m","muted":false})", R"({"action":"mute","muted":false,"sourceId":"m"})"},
      {R"({"action":"mute","sourceId":"m"})", ""},
      {R"({"action":"timer","id":"t","op":"start","minutes":5})", R"({"action":"timer","id":"t","op":"start"})"},
      {R"({"action":"timer","id":"t","op":"add","minutes":5})", R"({"action":"timer","id":"t","minutes":5,"op":"add"})"},
      {R"({"action":"timer","id":"t","op":"add","minutes":3})", ""},
      {R"({"action":"timer","id":"t","op":"add"})", ""},
      {R"({"action":"timer","id":"t","op":"explode"})", ""},
      {R"({"action":"stream-stop"})", R"({"action":"stream-stop"})"},
      {R"({"action":"Take"})", ""},
      {R"({"action":1})", ""},
      {R"(["take"])", ""},
      {R"("take")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.posted);
    auto out = checked_remote_command(json::parse(c.posted));
    if (c.expected.empty()) {
      EXPECT_EQ(out, std::nullopt);
    } else {
      ASSERT_TRUE(out);
      EXPECT_EQ(out->dump(), c.expected);
    }
  }
}

TEST(RemoteToken, FreshTokensAreValidAndDistinct) {
  const std::string a = new_remote_token(), b = new_remote_token();
  EXPECT_TRUE(is_valid_remote_token(a));
  EXPECT_NE(a, b);
  EXPECT_EQ(a[12], '4');  // a version-4 random identifier
  EXPECT_TRUE(tokens_equal(a, a));
  EXPECT_FALSE(tokens_equal(a, b));
  EXPECT_FALSE(tokens_equal("", ""));
  EXPECT_FALSE(tokens_equal(a, a.substr(0, 31)));
}

}  // namespace
}  // namespace vantora::overlay

namespace vantora::overlay {
namespace {

Result<std::string> start_with_keychain(std::shared_ptr<platform::FakeKeychain> keychain) {
  RemoteEnvironment env;
  env.tokens = keychain_token_store(std::move(keychain));
  env.bind_address = "127.0.0.1";
  env.port = 0;
  remote_configure(env);
  return start_remote_server();
}

TEST_F(RemoteFixture, TokenKeptInTheKeychainEntry) {
  auto keychain = std::make_shared<platform::FakeKeychain>();
  keychain->put_raw(REMOTE_KEYCHAIN_SERVICE, REMOTE_KEYCHAIN_ACCOUNT, TOKEN + "\n");
  auto link = start_with_keychain(keychain);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->ends_with("?t=" + TOKEN));

  auto fresh = remote_new_link();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(keychain->secret_of(REMOTE_KEYCHAIN_SERVICE, REMOTE_KEYCHAIN_ACCOUNT), fresh->substr(fresh->size() - 32));

  keychain->fail_sets_with(platform::KeychainError::platform_failure("locked"));
  auto failed = remote_new_link();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "could not save the new link: Platform secure storage failure: locked");
}

TEST_F(RemoteFixture, EmptyKeychainGetsANewToken) {
  auto keychain = std::make_shared<platform::FakeKeychain>();
  auto link = start_with_keychain(keychain);
  ASSERT_TRUE(link);
  auto saved = keychain->secret_of(REMOTE_KEYCHAIN_SERVICE, REMOTE_KEYCHAIN_ACCOUNT);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(is_valid_remote_token(*saved));
  EXPECT_TRUE(link->ends_with("?t=" + *saved));
}

}  // namespace
}  // namespace vantora::overlay
