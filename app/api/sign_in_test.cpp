/*
 * Tests the sign-in store on a fake keychain that records its calls and lets a test read or plant
 * the raw stored text. Checks are made on two sides, what the store returns from its cache and
 * what the keychain really holds, because the two may differ after a refused or shortened write. A
 * second store on the same keychain plays the next run, since it starts with an empty cache. Log
 * lines are checked by how much their count grows.
 */
#include "app/api/sign_in.h"

#include <gtest/gtest.h>

#include "app/api/test_fixture.h"
#include "platform/keychain_fake.h"

namespace vantora::api {
namespace {

using platform::FakeKeychain;
using platform::KeychainError;

class SignInTest : public ::testing::Test {
 protected:
  // Declared before store_, which takes it in its initializer; members are set up in declaration
  // order.
  std::shared_ptr<FakeKeychain> keychain_ = std::make_shared<FakeKeychain>();
  SignInStore store_{keychain_};

  // Asks the fake directly, past the store's cache.
  std::optional<std::string> stored() const { return keychain_->secret_of(AUTH_KEYCHAIN_SERVICE, AUTH_KEYCHAIN_ACCOUNT); }
  size_t gets() const {
    size_t n = 0;
    // The comparison adds 1 for a "get" and 0 for other calls.
    for (const auto& c : keychain_->calls()) n += c.op == "get";
    return n;
  }
};

TEST_F(SignInTest, NoEntryReadsAsTheEmptyRecordAndTheKeychainIsReadOncePerRun) {
  EXPECT_EQ(store_.load_auth_data(), AuthData{});
  EXPECT_FALSE(store_.auth_access_token());
  EXPECT_FALSE(store_.stored_sign_in_user_id());
  store_.save_sign_in_tokens("a", "r");
  store_.clear_auth_data();
  EXPECT_FALSE(store_.load_auth_data().is_sign_in());
  // One get for the whole test: the first load made it, an empty result was cached too, and
  // neither saving nor clearing read again.
  EXPECT_EQ(gets(), 1u);
}

// The stored text must stay readable by later runs, so it is compared as a whole: unset tokens and
// user id appear as null, and unset data key members are absent. The key goes in as 'F' and is
// stored as 'f'.
TEST_F(SignInTest, StoredTextIsExact) {
  store_.save_sign_in_tokens("acc", "ref");
  EXPECT_EQ(stored(), R"({"access_token":"acc","refresh_token":"ref","user_id":null})");
  store_.save_sign_in_user_id("u-1");
  store_.save_data_key("u-1", std::string(64, 'F'), 3);
  EXPECT_EQ(stored(), R"({"access_token":"acc","refresh_token":"ref","user_id":"u-1","data_key":")" +
                          std::string(64, 'f') + R"(","data_key_user":"u-1","data_key_version":3})");
  EXPECT_EQ(auth_data_text(AuthData{}), R"({"access_token":null,"refresh_token":null,"user_id":null})");
}

TEST_F(SignInTest, StoredTextsThatAreNotOursReadAsSignedOut) {
  struct Case {
    const char* text;
    bool reads;
  };
  // Unknown keys and missing ones are accepted, even an empty object. A key given twice, the array
  // form, a number for a token and text after the object are refused.
  const Case cases[] = {
      {R"({"access_token":"a","extra":{"x":1}})", true},
      {R"({"access_token":null,"refresh_token":"r"})", true},
      {"{}", true},
      {R"({"access_token":"a","access_token":"b"})", false},
      {R"(["a","r",null])", false},
      {R"({"access_token":5})", false},
      {R"({"access_token":"a"} x)", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_auth_data_text(c.text).has_value(), c.reads);
  }
  // Planted before the store's first load; later the cache would hide it.
  keychain_->put_raw(AUTH_KEYCHAIN_SERVICE, AUTH_KEYCHAIN_ACCOUNT, R"({"refresh_token":"r","colour":"blue"})");
  EXPECT_EQ(store_.auth_refresh_token(), "r");
}

// Signed-in tokens whose stored text is `units` UTF-16 code units long.
AuthData record_of_units(size_t units) {
  AuthData a;
  a.refresh_token = "r";
  AuthData bare = a;
  bare.access_token = "";
  // The bare text is ASCII, so its byte count equals its code units: 54 here. For 1280 units that
  // leaves 1226, which is 613 emoji; for 1281 one 'x' is added. The argument must not be below 54,
  // or the unsigned subtraction wraps.
  size_t want = units - auth_data_text(bare).size();
  // "😀" is one 4-byte character and two code units; the rest is ASCII.
  std::string token;
  while (want >= 2) {
    token += "\xF0\x9F\x98\x80";
    want -= 2;
  }
  token += std::string(want, 'x');
  a.access_token = token;
  return a;
}

TEST_F(SignInTest, TheKeychainLimitDropsOnlyTheAccessTokenWithOneWarning) {
  // The last length that fits and the first that does not. In bytes the first text is already 54 +
  // 613 * 4 = 2506 long, so a limit counted in bytes instead of code units would show up here.
  for (size_t units : {1280u, 1281u}) {
    SCOPED_TRACE(units);
    // A new keychain and store per round, so the second length does not start from the first one's
    // record.
    auto keychain = std::make_shared<FakeKeychain>();
    SignInStore store(keychain);
    AuthData a = record_of_units(units);
    ASSERT_EQ(platform::utf16_units(auth_data_text(a)), units);
    // Taken before the save, because the count may include lines from earlier saves; the
    // difference is what matters.
    const size_t warned = diag_count("auth", SIGN_IN_SHORTENED);
    store.save_sign_in_tokens(*a.access_token, *a.refresh_token);
    auto text = keychain->secret_of(AUTH_KEYCHAIN_SERVICE, AUTH_KEYCHAIN_ACCOUNT);
    ASSERT_TRUE(text);
    if (units == 1280) {
      EXPECT_EQ(*text, auth_data_text(a));
      EXPECT_EQ(diag_count("auth", SIGN_IN_SHORTENED), warned);
    } else {
      // The access token alone is gone; the refresh token is still stored.
      EXPECT_EQ(*text, R"({"access_token":null,"refresh_token":"r","user_id":null})");
      EXPECT_EQ(diag_count("auth", SIGN_IN_SHORTENED), warned + 1);
    }
    // The cache keeps the access token for this run.
    EXPECT_EQ(store.auth_access_token(), a.access_token);
  }
}

// The write is refused, yet the caller sees the new token: the failure shows up as one log line
// and an entry that was not created.
TEST_F(SignInTest, ARefusedWriteIsLoggedAndTheCacheKeepsTheChange) {
  keychain_->fail_sets_with(KeychainError::platform_failure("locked"));
  const std::string line = "could not save the sign-in to the keychain: " +
                           KeychainError::platform_failure("locked").message;
  const size_t logged = diag_count("auth", line);
  store_.save_sign_in_tokens("a", "r");
  EXPECT_EQ(diag_count("auth", line), logged + 1);
  EXPECT_EQ(store_.auth_access_token(), "a");
  EXPECT_FALSE(stored());
}

TEST_F(SignInTest, DataKeyRules) {
  // Mixed case is accepted, and the last pair "AB" comes back as the byte 0xab.
  store_.save_data_key("user", std::string(62, 'a') + "AB", 3);
  EXPECT_EQ(store_.stored_data_key_for_user("user")->back(), 0xab);
  // User ids are compared with case, so "User" does not get the key of "user".
  EXPECT_FALSE(store_.stored_data_key_for_user("User"));
  EXPECT_FALSE(store_.stored_data_key_for_user("other"));
  EXPECT_EQ(store_.load_auth_data().data_key_version, 3u);

  // Drops the calls made so far, so that the check after the loop sees just those from the bad
  // keys.
  keychain_->clear_calls();
  // Too short, too long, the right length with characters that are not hex, and empty. The version
  // passed is 9, so a version still at 3 shows that nothing was changed.
  for (std::string bad : {std::string(63, 'a'), std::string(66, 'a'), std::string(62, 'a') + "zz", std::string()}) {
    SCOPED_TRACE(bad);
    store_.save_data_key("user", bad, 9);
    EXPECT_EQ(store_.load_auth_data().data_key_version, 3u);
  }
  EXPECT_TRUE(keychain_->calls().empty());  // nothing written

  // 63 digits and a 'g' have the right length and form a readable record, so it is the decoding on
  // the way out that refuses the key.
  auto broken = std::make_shared<FakeKeychain>();
  broken->put_raw(AUTH_KEYCHAIN_SERVICE, AUTH_KEYCHAIN_ACCOUNT,
                  R"({"data_key":")" + std::string(63, 'a') + R"(g","data_key_user":"user"})");
  EXPECT_FALSE(SignInStore(broken).stored_data_key_for_user("user"));
}

TEST_F(SignInTest, ClearDeletesTheEntryOrOverwritesItWhenTheDeleteFails) {
  store_.clear_auth_data();  // no entry: nothing logged, nothing written
  EXPECT_FALSE(stored());

  store_.save_sign_in_tokens("a", "r");
  store_.clear_auth_data();
  EXPECT_FALSE(stored());
  EXPECT_EQ(store_.load_auth_data(), AuthData{});

  // A keychain that cannot delete: the old tokens must not come back next run.
  struct NoDelete final : platform::Keychain {
    // Sets and gets go to a working fake, so the tokens are really stored before the delete fails.
    FakeKeychain inner;
    platform::KeychainResult<void> set(std::string_view s, std::string_view a, std::string_view v) override {
      return inner.set(s, a, v);
    }
    platform::KeychainResult<std::string> get(std::string_view s, std::string_view a) override { return inner.get(s, a); }
    platform::KeychainResult<void> remove(std::string_view, std::string_view) override {
      // A failure of another kind than a missing entry, which is what leads clear_auth_data to
      // overwrite.
      return std::unexpected(KeychainError::platform_failure("busy"));
    }
  };
  auto stubborn = std::make_shared<NoDelete>();
  SignInStore store(stubborn);
  store.save_sign_in_tokens("a", "r");
  store.clear_auth_data();
  EXPECT_EQ(stubborn->inner.secret_of(AUTH_KEYCHAIN_SERVICE, AUTH_KEYCHAIN_ACCOUNT),
            R"({"access_token":null,"refresh_token":null,"user_id":null})");
  // A new store has to read the keychain again, as the next run would, and finds the empty record.
  EXPECT_FALSE(SignInStore(stubborn).load_auth_data().is_sign_in());
}

}  // namespace
}  // namespace vantora::api
