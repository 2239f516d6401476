// The registry stand-in: names without regard to ASCII case, values kept
// byte for byte with their type, and deletions that say when nothing was there.
#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include "app/shell/test_folder.h"

namespace vantora::platform {
namespace {

TEST(RegistryStore, KeepsValuesByteForByteUnderNamesOfAnyCase) {
  vantora::testing::TempFolder folder("registry");
  RegistryStore hive(folder.path());
  const std::string key = "Software\\Classes\\CLSID\\{0C16CAB9-3EBF}\\Instance\\Vantora Virtual Camera";
  EXPECT_EQ(hive.set_value(key, "x", {}).error().code, REG_ERROR_FILE_NOT_FOUND) << "the key must exist";
  ASSERT_TRUE(hive.create_key(key));
  const struct {
    const char* name;
    RegValue value;
  } cases[] = {
      {"", {RegType::Sz, {'a', 0, 0, 0}}},
      {"FilterData", {RegType::Binary, {0, 1, 2, 255}}},
      {"a/b%c\\d", {RegType::ExpandSz, {}}},  // what a file name could not hold
  };
  for (const auto& c : cases) ASSERT_TRUE(hive.set_value(key, c.name, c.value)) << c.name;
  std::string upper = key;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const auto& c : cases) {
    auto got = hive.get_value(upper, c.name);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.value) << c.name;
  }
  EXPECT_EQ(hive.get_value(key, "filterdata")->type, RegType::Binary);
  // A new value replaces the old whole; no temporary file is left.
  ASSERT_TRUE(hive.set_value(key, "FilterData", {RegType::Binary, {9}}));
  EXPECT_EQ(hive.get_value(key, "FilterData")->data, std::vector<uint8_t>{9});
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
  }
  EXPECT_EQ(hive.subkeys("Software\\Classes\\CLSID"), std::vector<std::string>{"{0c16cab9-3ebf}"});
  EXPECT_EQ(hive.get_value(key, "missing").error().code, REG_ERROR_FILE_NOT_FOUND);
}

TEST(RegistryStore, DeletesTreesAndSaysWhenNothingWasThere) {
  vantora::testing::TempFolder folder("registry");
  RegistryStore hive(folder.path());
  ASSERT_TRUE(hive.create_key("Software\\Quendal\\Vantora Virtual Camera\\Sub"));
  ASSERT_TRUE(hive.set_value("Software\\Quendal\\Vantora Virtual Camera", "SetUp", {RegType::Sz, {0, 0}}));
  ASSERT_TRUE(hive.delete_tree("software\\quendal\\vantora virtual camera"));
  EXPECT_FALSE(hive.key_exists("Software\\Quendal\\Vantora Virtual Camera"));
  EXPECT_TRUE(hive.key_exists("Software\\Quendal"));
  auto again = hive.delete_tree("Software\\Quendal\\Vantora Virtual Camera");
  ASSERT_FALSE(again);
  EXPECT_EQ(hresult_from_win32(again.error().code), 0x80070002u);
  EXPECT_EQ(reg_error_text(again.error()), "No such file or directory (0x80070002)");
  EXPECT_EQ(hive.create_key("Software\\\\Twice").error().code, REG_ERROR_BAD_PATHNAME);
  EXPECT_EQ(hive.delete_value("Software", "none").error().code, REG_ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace vantora::platform
