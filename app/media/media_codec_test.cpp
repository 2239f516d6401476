#include "app/media/media_codec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/media/test_boxes.h"
#include "app/shell/test_folder.h"

namespace vantora::media {
namespace {

using namespace testing;
using vantora::testing::TempFolder;

class CodecFamily : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const Bytes& bytes) {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return p;
  }
  std::optional<std::string> family(const Bytes& bytes) { return unplayable_codec_family(write("clip.mov", bytes)); }
  TempFolder dir_{"codec-family"};
};

TEST_F(CodecFamily, TheVideoTracksFirstSampleEntryNamesTheFamily) {
  struct Case {
    const char* entry;
    std::optional<std::string> want;
  } cases[] = {
      {"apch", "Apple ProRes"}, {"apcn", "Apple ProRes"}, {"apcs", "Apple ProRes"}, {"apco", "Apple ProRes"},
      {"ap4h", "Apple ProRes"}, {"ap4x", "Apple ProRes"}, {"AVdn", "Avid DNxHD/DNxHR"},
      {"AVdh", "Avid DNxHD/DNxHR"}, {"rle ", "QuickTime Animation"},
      {"avc1", std::nullopt}, {"hvc1", std::nullopt}, {"avdh", std::nullopt}, {"rle_", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(family(cat({ftyp(), moov({track("vide", c.entry)})})), c.want) << c.entry;
}

TEST_F(CodecFamily, TheVideoTrackIsFoundWhereverTheMoovBoxLies) {
  // After a sound track whose entry would be a family if it were video.
  EXPECT_EQ(family(cat({ftyp(), moov({track("soun", "apch"), track("vide", "AVdh")})})), "Avid DNxHD/DNxHR");
  EXPECT_EQ(family(cat({ftyp(), moov({track("soun", "mp4a")})})), std::nullopt);
  // After a media box with a 64-bit size.
  Bytes mdat;
  put32(mdat, 1);
  mdat.insert(mdat.end(), {'m', 'd', 'a', 't'});
  put32(mdat, 0);
  put32(mdat, 16 + 1000);
  mdat.resize(mdat.size() + 1000, 0xAB);
  EXPECT_EQ(family(cat({ftyp(), mdat, moov({track("vide", "AVdh")})})), "Avid DNxHD/DNxHR");
  // A moov box of size 0 runs to the end of the file.
  Bytes open_moov = moov({track("vide", "rle ")});
  open_moov[0] = open_moov[1] = open_moov[2] = open_moov[3] = 0;
  EXPECT_EQ(family(cat({ftyp(), open_moov})), "QuickTime Animation");
}

TEST_F(CodecFamily, MalformedOrOversizedFilesNameNothing) {
  const Bytes good = moov({track("vide", "apch")});
  Bytes size_four = {0, 0, 0, 4, 'f', 'r', 'e', 'e'};
  Bytes past_end = box("free", Bytes(8, 0));
  past_end[3] = 200;
  Bytes truncated_moov = good;
  truncated_moov.resize(good.size() - 1);
  std::string text = "just some words in a text file, long enough to be walked\n";
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"text", Bytes(text.begin(), text.end())},
      {"a box of size 4 before moov", cat({ftyp(), size_four, good})},
      {"a box past the end before moov", cat({ftyp(), past_end, good})},
      {"moov cut short", cat({ftyp(), truncated_moov})},
  };
  for (const Case& c : cases) EXPECT_EQ(family(c.bytes), std::nullopt) << c.what;

  // At most 4096 top-level boxes are looked at: moov as the 4096th is read,
  // as the 4097th is not.
  Bytes frees;
  for (int i = 0; i < 4095; ++i) {
    Bytes f = box("free", {});
    frees.insert(frees.end(), f.begin(), f.end());
  }
  EXPECT_EQ(family(cat({frees, good})), "Apple ProRes");
  EXPECT_EQ(family(cat({ftyp(), frees, good})), std::nullopt);
}

TEST_F(CodecFamily, AMoovOverSixtyFourMebibytesIsNotRead) {
  auto p = write("big.mov", ftyp());
  Bytes head;
  put32(head, 70'000'000);
  head.insert(head.end(), {'m', 'o', 'o', 'v'});
  std::ofstream(p, std::ios::binary | std::ios::app).write(reinterpret_cast<const char*>(head.data()), head.size());
  // Sparse: the size is there, the bytes are not.
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(ftyp().size() + 70'000'000)), 0);
  EXPECT_EQ(unplayable_codec_family(p), std::nullopt);
}

TEST_F(CodecFamily, OnlyQuickTimeAndMp4NamesAreOpened) {
  const Bytes prores = cat({ftyp(), moov({track("vide", "apch")})});
  EXPECT_EQ(media_unplayable_codec(write("clip.MOV", prores).string()), "Apple ProRes");
  EXPECT_EQ(media_unplayable_codec(write("clip.m4v", prores).string()), "Apple ProRes");
  EXPECT_EQ(media_unplayable_codec(write("clip.mkv", prores).string()), std::nullopt);
  EXPECT_EQ(media_unplayable_codec(write("clip", prores).string()), std::nullopt);
  // Pipes never hold the caller: one named .mkv is not opened at all, one
  // named .mov is refused as no regular file.
  for (const char* name : {"pipe.mkv", "pipe.mov"}) {
    ASSERT_EQ(::mkfifo((dir_ / name).c_str(), 0600), 0);
    EXPECT_EQ(media_unplayable_codec((dir_ / name).string()), std::nullopt) << name;
  }
  EXPECT_EQ(media_unplayable_codec((dir_ / "missing.mov").string()), std::nullopt);
}

TEST(ChildBoxes, ListingStopsAtABoxThatDoesNotFit) {
  Bytes b = cat({box("aaaa", Bytes(4, 0)), box("bbbb", {}), Bytes{0, 0, 0, 1, 'c', 'c', 'c', 'c'}});
  auto boxes = list_child_boxes(b, 0, b.size());
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].type, "aaaa");
  EXPECT_EQ(boxes[0].body_start, 8u);
  EXPECT_EQ(boxes[0].end, 12u);
  EXPECT_EQ(boxes[1].type, "bbbb");
  // A child running past its parent's end is not listed.
  EXPECT_TRUE(list_child_boxes(b, 0, 11).empty());
}

}  // namespace
}  // namespace vantora::media
