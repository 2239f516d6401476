// Sealed Studio projects: the file format and the sealing of a plain folder.
#include "app/data_home/sealed_project.h"

#include <gtest/gtest.h>

#include "app/data_home/test_fixture.h"

namespace vantora::data_home {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The three contents have 0, 12 and 5000 bytes, so the sealed files have 32, 44 and 5032. The
// empty one shows that a project without content still gets a nonce and a tag, and opens to an
// empty string.
TEST(SealedProject, IsTagNonceCiphertextAndTagWithAFreshNonce) {
  const DataKey key = key_of(1);
  for (const std::string& plain : {std::string(), std::string("{\"clips\":[]}"), std::string(5000, 'p')}) {
    auto a = seal_project(plain, key);
    auto b = seal_project(plain, key);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), plain.size() + 32);
    EXPECT_TRUE(a->starts_with("VNX1"));
    // Bytes 4 to 15 hold the nonce, right after the four tag bytes.
    EXPECT_NE(a->substr(4, 12), b->substr(4, 12)) << "a new nonce for every sealing";
    EXPECT_EQ(read_project_bytes(*a, key), plain);
  }
}

TEST(SealedProject, AnyChangeOrAnotherKeyMakesItUnreadable) {
  const DataKey key = key_of(1);
  const std::string sealed = *seal_project("{\"title\":\"Easter\"}", key);
  // Starts at 4 because a change in the first four bytes would turn the file into a plain project,
  // which reads back as it is instead of failing.
  for (size_t i = 4; i < sealed.size(); ++i) {
    std::string bent = sealed;
    bent[i] ^= 0x01;
    EXPECT_FALSE(read_project_bytes(bent, key)) << "byte " << i;
  }
  EXPECT_FALSE(read_project_bytes(sealed, key_of(2)));
  // These 31 bytes still begin with the tag, so they count as sealed and are one byte short of the
  // smallest sealed file.
  EXPECT_FALSE(read_project_bytes(sealed.substr(0, 31), key)) << "shorter than tag, nonce and tag";
  EXPECT_EQ(read_project_bytes("{\"plain\":true}", key), "{\"plain\":true}") << "a plain project reads as it is";
}

class SealStudio : public ::testing::Test {
 protected:
  fs::path plain() const { return dir_.path() / "plain"; }
  fs::path home() const { return dir_.path() / "home"; }
  TempFolder dir_{"seal"};
  DataKey key_ = key_of(5);
};

// Only a regular file whose name ends in lower-case ".json" is taken. The upper-case ending, the
// text file and the folder named like a project all stay, and none of them counts as a home file
// afterwards.
TEST_F(SealStudio, SealsProjectsKeepsTheirTimeAndLeavesOtherFiles) {
  write_file(plain() / "studio/easter.json", "{\"a\":1}");
  write_file(plain() / "studio/notes.JSON", "x");
  write_file(plain() / "studio/readme.txt", "x");
  fs::create_directories(plain() / "studio/folder.json");
  // A time 30 hours back cannot be mistaken for the moment of sealing, so the later comparison
  // proves that the time was carried over.
  const auto t = fs::file_time_type::clock::now() - std::chrono::hours(30);
  fs::last_write_time(plain() / "studio/easter.json", t);

  seal_studio_projects(plain(), home(), key_);

  EXPECT_FALSE(fs::exists(plain() / "studio/easter.json"));
  const std::string sealed = read_file(home() / "studio/easter.json");
  EXPECT_EQ(read_project_bytes(sealed, key_), "{\"a\":1}");
  EXPECT_EQ(fs::last_write_time(home() / "studio/easter.json"), t);
  EXPECT_FALSE(fs::exists(home() / "studio/easter.json.tmp"));
  for (const char* kept : {"studio/notes.JSON", "studio/readme.txt", "studio/folder.json"})
    EXPECT_TRUE(fs::exists(plain() / kept)) << kept;
  EXPECT_FALSE(has_home_files(plain()));
}

// The contents "old" and "new" show which side won once the plain file is gone.
TEST_F(SealStudio, ASealedCopyAtLeastAsNewWinsAnOlderOneIsReplaced) {
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    const char* what;
    fs::file_time_type sealed_time;
    bool sealed_again;
  };
  const Case cases[] = {{"same time", now, false}, {"newer sealed copy", now + std::chrono::hours(1), false},
                        {"older sealed copy", now - std::chrono::hours(1), true}};
  for (const auto& c : cases) {
    write_file(home() / "studio/p.json", *seal_project("old", key_));
    fs::last_write_time(home() / "studio/p.json", c.sealed_time);
    write_file(plain() / "studio/p.json", "new");
    // The time is set by hand since the write just above stamps a moment later than now, which
    // would turn the "same time" case into an older sealed copy.
    fs::last_write_time(plain() / "studio/p.json", now);
    seal_studio_projects(plain(), home(), key_);
    EXPECT_FALSE(fs::exists(plain() / "studio/p.json")) << c.what;
    EXPECT_EQ(read_project_bytes(read_file(home() / "studio/p.json"), key_), c.sealed_again ? "new" : "old")
        << c.what;
  }
}

}  // namespace
}  // namespace vantora::data_home
