#include "app/base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace vantora::base {
namespace {

namespace fs = std::filesystem;

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("regular-file-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "plain") << "hello world";
    fs::create_symlink(dir / "plain", dir / "link");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directories(dir / "folder");
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(RegularFileTest, OnlyRegularFilesOpenAndPipesNeverBlock) {
  struct Case {
    const char* name;
    OpenRule rule;
    std::optional<FileError::Kind> refused;
  };
  const Case cases[] = {
      {"plain", {}, std::nullopt},
      {"link", {}, std::nullopt},
      {"link", {.refuse_links = true}, FileError::Kind::NotRegular},
      {"pipe", {}, FileError::Kind::NotRegular},
      {"folder", {}, FileError::Kind::NotRegular},
      {"missing", {}, FileError::Kind::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.rule.refuse_links ? " refusing links" : ""));
    auto f = RegularFile::open(dir / c.name, c.rule);
    if (!c.refused) {
      ASSERT_TRUE(f) << f.error().message;
      EXPECT_EQ(f->size(), 11u);
      EXPECT_EQ(*f->read_all(11), "hello world");
    } else {
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().kind, *c.refused);
    }
  }
}

TEST_F(RegularFileTest, ReadsAtAnOffsetAndKeepsItsLimit) {
  auto f = RegularFile::open(dir / "plain");
  ASSERT_TRUE(f);
  char buf[16] = {};
  EXPECT_EQ(*f->read_at(6, buf, sizeof buf), 5u);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_FALSE(f->read_all(10));
  RegularFile moved = std::move(*f);
  EXPECT_EQ(*moved.read_all(64), "hello world");
}

}  // namespace
}  // namespace vantora::base
