/*
 * Checks in a temporary folder that a part stays hidden until it is placed, that place_new gives
 * way to an existing name while write_whole_file replaces it, and that the folder scan removes
 * just the parts whose writers are gone. The folder's name carries the pid, and it is emptied
 * before and after each test.
 */
#include "app/base/whole_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace vantora::base {
namespace {

namespace fs = std::filesystem;

class WholeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("whole-file-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void put(const std::string& name, const std::string& bytes) { std::ofstream(dir_ / name, std::ios::binary) << bytes; }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

// The child exits at once and is reaped here. Without the waitpid it would stay a zombie, which
// still answers kill, and its pid would not count as gone.
pid_t a_finished_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST_F(WholeFile, ANewNameIsNeverTakenFromAnotherFileAndAReplaceIsWhole) {
  put("song.txt", "old");
  auto part = PartFile::create(dir_ / "song.txt");
  ASSERT_TRUE(part);
  ASSERT_TRUE(part->write("new words"));
  // Until it is placed, the part hides under a name of its own.
  EXPECT_EQ(read("song.txt"), "old");
  EXPECT_TRUE(is_part_file_name(part->path().filename().string())) << part->path();
  // This refused call has already flushed and closed the part, so the next placing renames that
  // same part without another flush.
  auto taken = part->place_new(dir_ / "song.txt");
  ASSERT_TRUE(taken);
  EXPECT_FALSE(*taken);
  EXPECT_EQ(read("song.txt"), "old");
  auto placed = part->place_new(dir_ / "song (2).txt");
  ASSERT_TRUE(placed && *placed);
  EXPECT_EQ(read("song (2).txt"), "new words");

  ASSERT_TRUE(write_whole_file(dir_ / "song.txt", "replaced"));
  EXPECT_EQ(read("song.txt"), "replaced");
  // Hidden names are counted too, so a leftover part would make this three.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u) << "no part is left beside the placed files";
}

TEST_F(WholeFile, OnlyThePartsOfWritersThatAreGoneAreRemoved) {
  const std::string me = std::to_string(::getpid());
  const std::string gone = std::to_string(a_finished_process());
  auto writing = PartFile::create(dir_ / "talk.mp4");
  ASSERT_TRUE(writing);
  struct Case {
    std::string name;
    bool removed;
  };
  // Pid 1 answers the probe with success or EPERM, and neither means gone. The later names each
  // miss one piece of the pattern: the suffix, the leading dot, the ending or the serial.
  const std::vector<Case> cases = {
      {".talk.mp4." + gone + "-0.part", true},    // its process was killed
      {".talk.mp4." + me + "-999.part", true},    // this process no longer writes it
      {".talk.mp4.1-0.part", false},              // a process that still runs
      {".hidden", false},
      {"talk.mp4.part", false},
      {".talk.mp4." + gone + "-0.part.mp4", false},
      {".talk.mp4." + gone + ".part", false},
      {"talk.mp4", false},
  };
  for (const auto& c : cases) put(c.name, "x");
  EXPECT_EQ(remove_abandoned_parts(dir_), 2u);
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir_ / c.name), c.removed) << c.name;
  EXPECT_TRUE(fs::exists(writing->path())) << "a part being written stays";
}

}  // namespace
}  // namespace vantora::base
