// Named shared memory: made for this user alone, opened only when it is
// this user's alone, and refused when it is smaller than asked for.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vantora::platform {
namespace {

std::string name_for(const char* what) { return "/vantora-shm-test-" + std::to_string(::getpid()) + "-" + what; }

TEST(SharedMemory, IsMadeForThisUserAloneAndSeenByEveryView) {
  const std::string name = name_for("made");
  remove_shared_memory(name);
  EXPECT_EQ(open_shared_memory(name, 1, false).error().kind, ShmFailure::NotFound);
  auto made = create_shared_memory(name, 8192);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->size(), 8192u);
  EXPECT_EQ(made->data()[8191], 0);
  struct stat st{};
  ASSERT_EQ(::stat(("/dev/shm" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  made->data()[100] = 42;
  auto reader = open_shared_memory(name, 8192, false);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->data()[100], 42);
  // Made again: the same section, contents kept, never shrunk.
  auto again = create_shared_memory(name, 4096);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 8192u);
  EXPECT_EQ(again->data()[100], 42);
  EXPECT_EQ(open_shared_memory(name, 8193, true).error().kind, ShmFailure::TooSmall);
  remove_shared_memory(name);
}

TEST(SharedMemory, ASectionOpenToOthersIsClosedToThemOrRefused) {
  const std::string name = name_for("open");
  remove_shared_memory(name);
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchmod(fd, 0666), 0);
  ASSERT_EQ(::ftruncate(fd, 4096), 0);
  ::close(fd);
  EXPECT_EQ(open_shared_memory(name, 4096, false).error().kind, ShmFailure::Refused);
  // The maker closes one of its own to others before it uses it.
  ASSERT_TRUE(create_shared_memory(name, 4096));
  struct stat st{};
  ASSERT_EQ(::stat(("/dev/shm" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(open_shared_memory(name, 4096, false));
  // Someone else's section is never used, whatever its mode.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(("/dev/shm" + name).c_str(), 65534, 65534), 0);
    EXPECT_EQ(create_shared_memory(name, 4096).error().kind, ShmFailure::Refused);
    EXPECT_EQ(open_shared_memory(name, 4096, true).error().kind, ShmFailure::Refused);
  }
  remove_shared_memory(name);
}

}  // namespace
}  // namespace vantora::platform
