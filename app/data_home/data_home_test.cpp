// The data home the account's databases are opened in.
#include "app/data_home/data_home.h"

#include <gtest/gtest.h>

namespace vantora::data_home {
namespace {

TEST(DataHome, PlainFolderUntilAHomeIsStored) {
  EXPECT_FALSE(current_data_home()) << "before set-up nothing is known";
  set_plain_data_folder("/data/vantora");
  EXPECT_EQ(current_data_home(), (DataHome{"/data/vantora", false, std::nullopt}));

  DataKey key{};
  key.fill(0x0f);
  const DataHome account{"/data/vantora/accounts/ab12", true, key};
  store_data_home(account);
  EXPECT_EQ(current_data_home(), account);
  store_data_home(std::nullopt);
  EXPECT_EQ(current_data_home()->folder, "/data/vantora");
}

TEST(DataHome, TheIdentityTellsALockedHomeFromAPlainOneInTheSameFolder) {
  DataKey key{};
  EXPECT_EQ(home_identity({"/h", false, std::nullopt}), "/h|false");
  EXPECT_EQ(home_identity({"/h", true, key}), "/h|true");
}

}  // namespace
}  // namespace vantora::data_home
