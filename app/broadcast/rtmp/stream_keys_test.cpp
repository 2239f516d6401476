// Stream keys over the in-memory keychain: what is read, written and logged.
#include "app/broadcast/rtmp/stream_keys.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "app/shell/day_log.h"
#include "app/shell/log.h"
#include "platform/keychain_fake.h"

namespace vantora::broadcast_rtmp {
namespace {

using platform::FakeKeychain;

// Reads the fake's entry directly, past StreamKeys and its cache, so a test sees what was really
// saved; nullopt when there is no entry.
std::optional<std::string> stored(const FakeKeychain& k) { return k.secret_of(STREAM_KEYS_SERVICE, STREAM_KEYS_ACCOUNT); }

// The fake records reads as well, so only calls with op "set" are counted. Text planted with
// put_raw adds nothing to this number.
size_t sets(const FakeKeychain& k) {
  size_t n = 0;
  for (const auto& c : k.calls()) n += c.op == "set";
  return n;
}

bool logged_anywhere(std::string_view text) {
  for (const auto& l : recent_diag_lines())
    if (l.msg.find(text) != std::string::npos) return true;
  return false;
}

TEST(StreamKeys, NothingStoredMeansNoKeysAndNoWrite) {
  auto keychain = std::make_shared<FakeKeychain>();
  StreamKeys keys(keychain);
  EXPECT_TRUE(keys.get().empty());
  // An empty result is cached too: the cache is marked as based on the keychain, not judged by
  // whether it holds keys.
  EXPECT_TRUE(keys.get().empty());
  EXPECT_EQ(sets(*keychain), 0u);
  EXPECT_EQ(keychain->calls().size(), 1u);  // read once, then cached
}

TEST(StreamKeys, KeysSurviveARestartAndAnEmptyKeyRemovesItsId) {
  auto keychain = std::make_shared<FakeKeychain>();
  {
    StreamKeys keys(keychain);
    EXPECT_TRUE(keys.set("youtube", "yt-key-1"));  // remembered
    keys.set("facebook", "FB-key 2 ");  // kept exactly as given
    keys.set("youtube", "yt-key-3");
  }
  EXPECT_EQ(stored(*keychain), R"({"facebook":"FB-key 2 ","youtube":"yt-key-3"})");
  // A new object starts with an empty cache, so its get has to come from the keychain.
  StreamKeys after_restart(keychain);
  EXPECT_EQ(after_restart.get(), (StreamKeyMap{{"facebook", "FB-key 2 "}, {"youtube", "yt-key-3"}}));

  after_restart.set("youtube", "");
  after_restart.set("never-set", "");  // still rewrites the unchanged map
  EXPECT_EQ(after_restart.get(), (StreamKeyMap{{"facebook", "FB-key 2 "}}));
  EXPECT_EQ(stored(*keychain), R"({"facebook":"FB-key 2 "})");
  // Three sets before the restart and two after it; each one that reaches the keychain writes the
  // whole map, even when nothing changed.
  EXPECT_EQ(sets(*keychain), 5u);
}

TEST(StreamKeys, AnUnreadableEntryIsEmptyAndReplacedByTheNextSet) {
  // Covers text that does not parse and JSON of the wrong shape. In the third text a single
  // non-string value discards the whole map, so the valid "a" is gone after the next set as well.
  for (const char* text : {"not json", "[\"a\"]", R"({"a":"x","b":2})", "\"text\"", ""}) {
    auto keychain = std::make_shared<FakeKeychain>();
    keychain->put_raw(STREAM_KEYS_SERVICE, STREAM_KEYS_ACCOUNT, text);
    StreamKeys keys(keychain);
    EXPECT_TRUE(keys.get().empty()) << text;
    keys.set("c", "ckey");
    EXPECT_EQ(stored(*keychain), R"({"c":"ckey"})") << text;
  }
}

TEST(StreamKeys, AFailedWriteKeepsTheKeyForThisRunAndNeverLogsIt) {
  // The two cases fail at different steps. The unreachable keychain already fails the read, so the
  // change goes to unsaved_; with the long key the read succeeds and only the write is refused.
  // Both must return false and log the same prefix.
  const struct {
    const char* name;
    std::string key;
    bool keychain_down;
  } cases[] = {
      {"unreachable", "down_key_4471", true},
      {"over the size limit", std::string(3000, 'Z') + "long_key_9", false},
  };
  for (const auto& c : cases) {
    auto keychain = std::make_shared<FakeKeychain>();
    if (c.keychain_down) keychain->fail_all_with(platform::KeychainError::no_storage_access("no bus"));
    StreamKeys keys(keychain);
    EXPECT_FALSE(keys.set("dest", c.key)) << c.name << ": told it is not remembered";
    // When unreachable, get tries the keychain again, fails and falls back to this run's keys; in
    // the size case the cache already counts as read and answers directly.
    EXPECT_EQ(keys.get(), (StreamKeyMap{{"dest", c.key}})) << c.name;
    EXPECT_EQ(stored(*keychain), std::nullopt) << c.name;
    auto lines = recent_diag_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().tag, "broadcast");
    EXPECT_TRUE(lines.back().msg.starts_with("stream keys could not be saved: ")) << lines.back().msg;
    // Searching for the last ten characters ("n_key_4471", "long_key_9") also catches a line that
    // holds only the end of a key.
    EXPECT_FALSE(logged_anywhere(c.key.substr(c.key.size() - 10))) << c.name;
  }
}

TEST(StreamKeys, ConcurrentSetsKeepEveryKey) {
  auto keychain = std::make_shared<FakeKeychain>();
  StreamKeys keys(keychain);
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i)
    threads.emplace_back([&, i] { keys.set("dest-" + std::to_string(i), "key-" + std::to_string(i)); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(keys.get().size(), 50u);
  // The first count comes from the cache, this one from the keychain. A late write of an older map
  // would leave the first at 50 and lower the second.
  EXPECT_EQ(StreamKeys(keychain).get().size(), 50u);
}

// A keychain whose first read waits until the test lets it go.
class GatedKeychain final : public platform::Keychain {
 public:
  FakeKeychain inner;
  std::promise<void> first_read_started;
  std::promise<void> release;

  platform::KeychainResult<void> set(std::string_view s, std::string_view a, std::string_view v) override {
    return inner.set(s, a, v);
  }
  platform::KeychainResult<std::string> get(std::string_view s, std::string_view a) override {
    // The entry is read before the wait, so the held-up caller gets the contents from before the
    // gate opened. Only the first call finds gated_ false; a second set_value on the promise would
    // throw.
    auto r = inner.get(s, a);
    if (!gated_.exchange(true)) {
      first_read_started.set_value();
      release_future.wait();
    }
    return r;
  }
  platform::KeychainResult<void> remove(std::string_view s, std::string_view a) override { return inner.remove(s, a); }
  // Must stay declared after release, because members are initialised in declaration order and
  // this one takes its future from it.
  std::shared_future<void> release_future = release.get_future().share();

 private:
  std::atomic<bool> gated_{false};
};

// A set that comes while the first read is still under way waits for it,
// and neither puts the other's keys aside.
TEST(StreamKeys, ASetDuringASlowFirstReadKeepsBoth) {
  auto keychain = std::make_shared<GatedKeychain>();
  keychain->inner.put_raw(STREAM_KEYS_SERVICE, STREAM_KEYS_ACCOUNT, R"({"old":"old-key"})");
  StreamKeys keys(keychain);
  auto slow = std::async(std::launch::async, [&] { return keys.get(); });
  // From here on the slow get is inside the keychain and holds io_, so the set started next cannot
  // get ahead of it.
  keychain->first_read_started.get_future().wait();
  auto set = std::async(std::launch::async, [&] { keys.set("new", "new-key"); });
  keychain->release.set_value();
  // get copies its answer before giving up io_, so "new" cannot show up in it even though the set
  // is already waiting.
  EXPECT_EQ(slow.get(), (StreamKeyMap{{"old", "old-key"}}));
  set.get();
  EXPECT_EQ(keys.get(), (StreamKeyMap{{"new", "new-key"}, {"old", "old-key"}}));
  EXPECT_EQ(StreamKeys(keychain).get(), (StreamKeyMap{{"new", "new-key"}, {"old", "old-key"}}));
}

// Keys saved in an earlier run survive a keychain that is locked or gone
// when the first key of this run is set.
TEST(StreamKeys, AnUnreadableKeychainIsNeverWrittenOver) {
  auto keychain = std::make_shared<FakeKeychain>();
  keychain->put_raw(STREAM_KEYS_SERVICE, STREAM_KEYS_ACCOUNT, R"({"a":"earlier-key"})");
  keychain->fail_all_with(platform::KeychainError::no_storage_access("the keyring is locked"));
  StreamKeys keys(keychain);
  EXPECT_TRUE(keys.get().empty());
  keys.set("b", "new-key-b");
  // This run never saw "a", yet the removal has to be remembered, or the later merge would bring
  // the stored key back.
  keys.set("a", "");
  EXPECT_EQ(keys.get(), (StreamKeyMap{{"b", "new-key-b"}}));  // what this run knows
  EXPECT_EQ(stored(*keychain), R"({"a":"earlier-key"})");
  EXPECT_EQ(sets(*keychain), 0u);
  EXPECT_EQ(recent_diag_lines().back().msg, "stream keys could not be saved: Couldn't access platform secure storage: the keyring is locked");

  // Reachable again: the stored keys with this run's changes, saved once.
  keychain->fail_all_with(std::nullopt);
  // The entry gained "c" in the meantime. The merge must start from what is stored when the read
  // succeeds, not from an earlier view.
  keychain->put_raw(STREAM_KEYS_SERVICE, STREAM_KEYS_ACCOUNT, R"({"a":"earlier-key","c":"other-key"})");
  // This get does the merge and the save: {a, c} plus "b" without "a" gives {b, c}, and both
  // pending changes go out in one write.
  EXPECT_EQ(keys.get(), (StreamKeyMap{{"b", "new-key-b"}, {"c", "other-key"}}));
  EXPECT_EQ(stored(*keychain), R"({"b":"new-key-b","c":"other-key"})");
  EXPECT_EQ(sets(*keychain), 1u);
}

TEST(StreamKeys, KeysReadOrSetAreMaskedInLogLines) {
  auto keychain = std::make_shared<FakeKeychain>();
  keychain->put_raw(STREAM_KEYS_SERVICE, STREAM_KEYS_ACCOUNT, R"({"a":"stored_key_5150"})");
  StreamKeys keys(keychain);
  // Called for its side effect: reading registers the stored key for masking, while the set below
  // registers the typed one.
  keys.get();
  keys.set("b", "typed_key_6161");
  EXPECT_EQ(redact_stream_keys("stored_key_5150 typed_key_6161"), "[stream key] [stream key]");
}

}  // namespace
}  // namespace vantora::broadcast_rtmp
