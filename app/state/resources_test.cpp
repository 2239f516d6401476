#include "app/state/resources.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/bible/test_fixture.h"

namespace vantora::state {
namespace {

namespace fs = std::filesystem;

void touch_bible(const fs::path& root) {
  fs::create_directories(root / "data");
  std::ofstream(root / "data" / "bible.db") << "x";
}

TEST(ResourceDir, InstalledBuildTreeAndMissing) {
  bible::testing::TempDir dir("resources");
  fs::path root = fs::weakly_canonical(dir.path());
  fs::path exe = root / "prefix" / "bin" / "vantora";

  // Nothing anywhere: the installed location.
  EXPECT_EQ(resource_dir_for_executable(exe), root / "prefix" / "share" / "vantora");

  // A build tree: bible.db a few folders above the executable.
  fs::path build_exe = root / "build" / "app" / "main" / "vantora";
  touch_bible(root / "build");
  EXPECT_EQ(resource_dir_for_executable(build_exe), root / "build");

  // An installed program wins over anything above it.
  touch_bible(root / "prefix");
  touch_bible(root / "prefix" / "share" / "vantora");
  EXPECT_EQ(resource_dir_for_executable(exe), root / "prefix" / "share" / "vantora");

  EXPECT_EQ(resource_dir_for_executable(""), std::nullopt);
}

}  // namespace
}  // namespace vantora::state
