#include "app/shell/system/recycle_bin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/trash_fake.h"

namespace vantora {
namespace {

TEST(RecycleBin, FailuresReadAsTheLibraryShowsThem) {
  const std::pair<platform::TrashError, std::string> cases[] = {
      {{platform::TrashFailure::NoTrash, 15, "no trash"}, "its drive has no Recycle Bin"},
      {{platform::TrashFailure::Refused, 14, "permission denied"}, "the Recycle Bin refused it (code 14)"},
      {{platform::TrashFailure::NotMoved, 19, "cancelled"}, "it was not moved to the Recycle Bin"},
  };
  for (const auto& [error, text] : cases) {
    platform::FakeTrash trash;
    trash.fail_with(error);
    auto r = move_to_recycle_bin("/media/x.png", trash);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), text);
  }
  platform::FakeTrash trash;
  EXPECT_TRUE(move_to_recycle_bin("/media/x.png", trash).has_value());
  EXPECT_EQ(trash.moved(), std::vector<std::filesystem::path>{"/media/x.png"});
}

TEST(RecycleBin, AFileSystemWithoutATrashKeepsTheFile) {
  ASSERT_TRUE(std::filesystem::is_directory("/dev/shm")) << "no /dev/shm: shared memory is missing from this system";
  auto file = std::filesystem::path("/dev/shm") / ("vantora-bin-" + std::to_string(::getpid()) + ".png");
  std::ofstream(file) << "png";
  auto r = move_to_recycle_bin(file);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "its drive has no Recycle Bin");
  EXPECT_TRUE(std::filesystem::exists(file));
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace vantora
