// The data home the account's databases are opened in.
#include "app/data_home/data_home.h"

#include <gtest/gtest.h>

#include "app/data_home/test_fixture.h"

namespace vantora::data_home {
namespace {

using namespace testing;

// The first two checks hold only while no earlier test in the same process has set a plain folder,
// because that folder and the stored home outlive a single call.
TEST(DataHome, PlainFolderUntilAHomeIsStored) {
  EXPECT_FALSE(current_data_home()) << "before set-up nothing is known";
  EXPECT_FALSE(account_data_home());
  set_plain_data_folder("/data/vantora");
  EXPECT_EQ(current_data_home(), (DataHome{"/data/vantora", false, std::nullopt}));

  DataKey key{};
  key.fill(0x0f);
  const DataHome account{"/data/vantora/accounts/ab12", true, key};
  store_data_home(account);
  EXPECT_EQ(current_data_home(), account);
  // Storing nothing drops the account home, and the plain folder set earlier answers again without
  // being set a second time.
  store_data_home(std::nullopt);
  EXPECT_EQ(current_data_home()->folder, "/data/vantora");
}

TEST(DataHome, TheIdentityTellsALockedHomeFromAPlainOneInTheSameFolder) {
  DataKey key{};
  EXPECT_EQ(home_identity({"/h", false, std::nullopt}), "/h|false");
  // The key adds nothing to the identity: the text is the folder, a bar and the locked flag.
  EXPECT_EQ(home_identity({"/h", true, key}), "/h|true");
}

TEST(DataHome, TheAccountFolderIsTheDigestOfTheUserIdInLowerCaseHex) {
  EXPECT_EQ(account_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The id is digested as it stands, so ids that differ only in case get separate account folders.
  EXPECT_NE(account_digest("User-1"), account_digest("user-1"));
  EXPECT_EQ(account_folder("/d", "abc"), "/d/accounts/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DataHome, TheStoredSignInChoosesTheAccountHome) {
  set_plain_data_folder("/d");
  const DataKey key = key_of(3);
  struct Case {
    const char* what;
    std::optional<std::string> user;
    std::optional<std::string> key_owner;  // whose key is stored
    DataHome want;
  };
  const Case cases[] = {
      {"nobody signed in", std::nullopt, std::nullopt, {"/d", false, std::nullopt}},
      {"signed in without a key", "u1", std::nullopt, {"/d", false, std::nullopt}},
      {"the stored key is another user's", "u1", "u2", {"/d", false, std::nullopt}},
      {"signed in with the user's key", "u1", "u1", {account_folder("/d", "u1"), true, key}},
  };
  for (const auto& c : cases) {
    set_sign_in_source({[&] { return c.user; },
                        [&](std::string_view user) -> std::optional<DataKey> {
                          // The key is handed out only when the user asked for is its owner. With
                          // "u1" signed in and the key stored for "u2" the answer is empty, and
                          // the plain home is expected.
                          if (c.key_owner && *c.key_owner == user) return key;
                          return std::nullopt;
                        }});
    EXPECT_EQ(account_data_home(), c.want) << c.what;
  }
  // The lambdas hold the loop's case and the local key by reference, so the source is cleared
  // before a later test could call into variables that are gone.
  set_sign_in_source({});
}

TEST(DataHome, OnlyRegularFilesOfTheRightNamesAreHomeFiles) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool want;
  };
  const Case cases[] = {
      {"empty", {}, {}, false},
      {"a -wal alone", {"transcriptions.db-wal", "notes.db-shm"}, {}, false},
      {"a database", {"recordings.db"}, {}, true},
      {"a project in capitals, a text file", {"studio/a.JSON", "studio/b.txt"}, {}, false},
      {"a project", {"studio/a.json"}, {}, true},
      {"folders named like home files", {}, {"notes.db", "studio/c.json"}, false},
  };
  for (const auto& c : cases) {
    TempFolder dir("has-home");
    // The folder itself has to exist for the "empty" case, which writes nothing into it.
    std::filesystem::create_directories(dir.path());
    for (const auto& f : c.files) write_file(dir.path() / f, "x");
    // These folders carry the names of a database and a project, so a check by name alone would
    // wrongly answer true.
    for (const auto& f : c.folders) std::filesystem::create_directories(dir.path() / f);
    EXPECT_EQ(has_home_files(dir.path()), c.want) << c.what;
  }
}

TEST(DataHome, ALockedFileOpensOnlyWithItsKey) {
  TempFolder dir("open-home");
  const DataHome locked{dir.path(), true, key_of(9)};
  {
    auto c = open_home_db(locked, NOTES_DB);
    ASSERT_TRUE(c) << c.error().message;
    // Real content is needed here: a database without a written page has nothing that a wrong key
    // could fail on.
    ASSERT_TRUE(c->execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
  }
  EXPECT_TRUE(open_home_db(locked, NOTES_DB));
  // No key and a wrong key give the same error, so the message does not tell the two apart.
  for (const auto& other : {DataHome{dir.path(), false, std::nullopt}, DataHome{dir.path(), true, key_of(10)}}) {
    auto c = open_home_db(other, NOTES_DB);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message, "file is not a database");
  }
}

}  // namespace
}  // namespace vantora::data_home
