#include "app/broadcast/buffered_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/test_folder.h"

namespace vantora::broadcast {
namespace {

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

std::vector<uint8_t> slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(BufferedFile, SmallBlocksWaitInTheBufferAndLargeOnesGoStraightThrough) {
  vantora::testing::TempFolder folder("buffered-file");
  const auto path = folder / "out.bin";
  BufferedFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644), 8);
  std::vector<uint8_t> all;
  auto add = [&](const std::vector<uint8_t>& b) {
    ASSERT_TRUE(file.append(b));
    all.insert(all.end(), b.begin(), b.end());
  };
  const struct {
    size_t size;
    size_t buffered_after;
    uint64_t written_after;
  } steps[] = {
      {3, 3, 0},
      {5, 8, 0},    // exactly the free space still fits
      {1, 1, 8},    // a full buffer goes out first
      {6, 7, 8},
      {2, 2, 15},   // after writing out, smaller than the buffer: kept
      {20, 0, 37},  // at least the buffer's size: straight through
  };
  for (const auto& s : steps) {
    add(bytes(s.size, static_cast<uint8_t>(s.size)));
    EXPECT_EQ(file.buffered(), s.buffered_after) << s.size;
    EXPECT_EQ(file.written(), s.written_after) << s.size;
    EXPECT_EQ(slurp(path).size(), s.written_after) << s.size;
  }
  ASSERT_TRUE(file.close());
  EXPECT_EQ(slurp(path), all);
}

TEST(BufferedFile, AFailedWriteKeepsWhatWasNotYetWritten) {
  // /dev/full refuses every write with "No space left on device".
  BufferedFile full(::open("/dev/full", O_WRONLY | O_CLOEXEC), 8);
  ASSERT_TRUE(full.append(bytes(6, 1)));
  auto big = full.append(bytes(20, 2));
  ASSERT_FALSE(big);
  EXPECT_EQ(fmt_app_error(big.error()), "io error: No space left on device");
  EXPECT_EQ(full.buffered(), 6u);  // still waiting, not thrown away
  EXPECT_FALSE(full.flush());
  EXPECT_EQ(full.buffered(), 6u);
  EXPECT_FALSE(full.close());
  EXPECT_FALSE(full.is_open());
  EXPECT_FALSE(full.append(bytes(1, 3)));
}

}  // namespace
}  // namespace vantora::broadcast
