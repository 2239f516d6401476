#include "app/base/shared_library.h"

#include <gtest/gtest.h>

namespace vantora::base {
namespace {

TEST(SharedLibraryTest, AMissingLibraryIsAnErrorNamingIt) {
  auto lib = SharedLibrary::open("libvantora-no-such-library.so.9");
  ASSERT_FALSE(lib);
  EXPECT_NE(lib.error().find("libvantora-no-such-library.so.9"), std::string::npos) << lib.error();
}

// libm is always there and its functions are plain C: one that is, and one
// that is not, in the same table.
TEST(SharedLibraryTest, BindsFoundFunctionsAndNamesTheFirstMissingOne) {
  struct Table {
    double (*cbrt)(double) = nullptr;
    double (*absent)(double) = nullptr;
    double (*also_absent)(double) = nullptr;
  } t;
  auto lib = SharedLibrary::open("libm.so.6");
  ASSERT_TRUE(lib) << lib.error();
  lib->bind(t.cbrt, "cbrt");
  EXPECT_TRUE(lib->check());
  ASSERT_NE(t.cbrt, nullptr);
  EXPECT_DOUBLE_EQ(t.cbrt(27.0), 3.0);

  lib->bind(t.absent, "vantora_absent");
  lib->bind(t.also_absent, "vantora_also_absent");
  EXPECT_EQ(t.absent, nullptr);
  ASSERT_FALSE(lib->check());
  EXPECT_EQ(lib->check().error(), "libm.so.6 lacks vantora_absent");
}

}  // namespace
}  // namespace vantora::base
