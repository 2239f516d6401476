/*
 * Checks which song files are accepted, how their bytes become text, and how lists and folders are
 * read, using real files in temporary folders. The refusal and decoding rules are tested as plain
 * functions through tables; the later tests then rely on those rules and look at order, limits and
 * the reasons given. The reasons are compared word for word, so rewording one in the code means
 * changing it here.
 */
#include "app/songs/song_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/songs/test_fixture.h"

namespace vantora::songs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Names that sort as they count.
std::string fmt_name(int i) {
  // Pads to three digits, so 7 gives song007.txt and sorts before song010.txt. The number must
  // stay within 0 to 999: a fourth digit would make the unsigned subtraction wrap.
  std::string n = std::to_string(i);
  return "song" + std::string(3 - n.size(), '0') + n + ".txt";
}

TEST(SongFiles, RefusalByExtensionThenSize) {
  const std::string not_song = "it is not a song file Vantora reads";
  const std::string too_large = "it is too large to be a song";
  struct Case {
    const char* name;
    uint64_t size;
    std::optional<std::string> reason;
  };
  // big.pdf has the largest size possible and is still refused for its name, which shows that the
  // extension is judged first. The pair at 524288 and 524289 bytes marks the limit as inclusive.
  const Case cases[] = {
      {"Song.TXT", 10, std::nullopt},          {"hymn.ChordPro", 10, std::nullopt},
      {"a.usr", 10, std::nullopt},             {"b.cho", 0, std::nullopt},
      {"c.pro", 10, std::nullopt},             {"d.crd", 10, std::nullopt},
      {"e.chopro", 10, std::nullopt},          {".txt", 10, std::nullopt},
      {"notes.doc", 10, not_song},             {"readme", 10, not_song},
      {"song.", 10, not_song},                 {"big.pdf", UINT64_MAX, not_song},
      {"exact.txt", 524288, std::nullopt},     {"over.txt", 524289, too_large},
      {"gone.txt", UINT64_MAX, too_large},     {"archive.txt.zip", 1, not_song},
  };
  for (const auto& c : cases) EXPECT_EQ(song_file_refusal(c.name, c.size), c.reason) << c.name;
}

TEST(SongFiles, DecodesEveryEncodingTheyComeIn) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  // The UTF-16 samples give their length because they hold zero bytes, at which a plain literal
  // would end. In the first of them, seven bytes are the mark, two units and a stray "!" that is
  // dropped. The Windows-1252 sample has no mark and is not valid UTF-8, so it reaches the last
  // decoder, where the undefined byte 0x81 becomes the replacement character.
  const Case cases[] = {
      {"plain UTF-8", "Amazing grace\r\n\tline ", "Amazing grace\r\n\tline "},
      {"UTF-8 with its mark and a bad byte", "\xEF\xBB\xBFH\xFFi", "H\xEF\xBF\xBDi"},
      {"UTF-16LE with a mark and an odd last byte", std::string("\xFF\xFEH\0\xE9\0!", 7), "H\xC3\xA9"},
      {"UTF-16BE with a mark and a surrogate pair", std::string("\xFE\xFF\0A\xD8\x3D\xDE\x00", 8),
       "A\xF0\x9F\x98\x80"},
      {"UTF-16LE with an unpaired surrogate", std::string("\xFF\xFE\x00\xD8x\0", 6), "\xEF\xBF\xBDx"},
      {"Windows-1252", "caf\xE9 \x93quoted\x94 \x80 \x81", "caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC \xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_song_file_text(c.bytes), c.text) << c.what;
}

TEST(SongFiles, ReadsAtMostFiveHundredFilesOfAtMostHalfAMebibyte) {
  TempDir dir("song-files");
  std::vector<fs::path> picked;
  for (int i = 0; i < 502; ++i) {
    auto p = dir.path() / ("song" + std::to_string(i) + ".txt");
    std::ofstream(p) << "song " << i;
    picked.push_back(p);
  }
  // Among the first 500: the size limit at the byte, a refused name, a file
  // that went away, a folder that cannot be read, and an empty file.
  std::ofstream(picked[0], std::ios::binary) << std::string(524288, 'a');
  std::ofstream(picked[1], std::ios::binary) << std::string(524289, 'a');
  // Only the list entry changes; song2.txt stays on disk but is no longer picked.
  picked[2] = dir.path() / "notes.doc";
  std::ofstream(picked[2]) << "x";
  // The path stays in the list, as if the file had vanished between picking and reading.
  fs::remove(picked[3]);
  picked[4] = dir.path() / "folder.txt";
  fs::create_directories(picked[4]);
  std::ofstream(picked[5], std::ios::trunc);

  auto r = read_song_files(picked);
  // Of the first 500 places, numbers 1 to 4 are refused, which leaves 496; the last two of the 502
  // files fall past the limit and do not count here.
  ASSERT_EQ(r.files.size(), 496u);
  EXPECT_EQ(r.files[0].name, "song0.txt");
  EXPECT_EQ(r.files[0].text.size(), 524288u);
  // The empty song5.txt is accepted with empty text and follows song0.txt directly, since refused
  // files leave no gap.
  EXPECT_EQ(r.files[1].name, "song5.txt");
  EXPECT_EQ(r.files[1].text, "");
  EXPECT_EQ(r.files.back().name, "song499.txt");
  // In the order picked. The missing song3.txt and the folder are called too large because a size
  // that cannot be taken counts as the largest.
  const std::vector<SkippedSongFile> skipped = {
      {"song1.txt", "it is too large to be a song"},
      {"notes.doc", "it is not a song file Vantora reads"},
      {"song3.txt", "it is too large to be a song"},
      {"folder.txt", "it is too large to be a song"},
      {"song500.txt", "only 500 files are read at once"},
      {"song501.txt", "only 500 files are read at once"},
  };
  EXPECT_EQ(r.skipped, skipped);
  EXPECT_TRUE(read_song_files({}).files.empty());
}

TEST(SongFiles, AFolderGivesItsSongFilesByNameAndPassesOverTheRest) {
  TempDir dir("song-folder");
  std::ofstream(dir.path() / "b-hymn.CHO") << "{title: B}\n";
  std::ofstream(dir.path() / "a-grace.txt") << "Amazing Grace\n";
  std::ofstream(dir.path() / "bulletin.docx") << "x";
  std::ofstream(dir.path() / "photo.jpg") << "x";
  std::ofstream(dir.path() / "c-big.usr", std::ios::binary) << std::string(524289, 'a');
  // A folder with a song file's name: it must be neither read, nor entered, nor listed as skipped.
  fs::create_directories(dir.path() / "inner.txt");
  std::ofstream(dir.path() / "inner.txt" / "deeper.txt") << "not read";

  auto r = read_song_folder(dir.path());
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->files.size(), 2u);
  // Written second but first by name, so the answer does not follow the order of creation.
  EXPECT_EQ(r->files[0].name, "a-grace.txt");
  EXPECT_EQ(r->files[0].text, "Amazing Grace\n");
  EXPECT_EQ(r->files[1].name, "b-hymn.CHO");
  // A file with a known extension that is too large is named with its reason, while the docx and
  // jpg files go unmentioned.
  EXPECT_EQ(r->skipped, (std::vector<SkippedSongFile>{{"c-big.usr", "it is too large to be a song"}}));

  // Over the limit: the first 500 by name, and one line for the rest.
  TempDir many("song-folder-many");
  for (int i = 0; i < 503; ++i) std::ofstream(many.path() / fmt_name(i)) << "s";
  auto m = read_song_folder(many.path());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->files.size(), 500u);
  EXPECT_EQ(m->files.back().name, fmt_name(499));
  // Of the three files over the limit, one is passed on to be reported; song501.txt and
  // song502.txt are not named.
  EXPECT_EQ(m->skipped, (std::vector<SkippedSongFile>{{fmt_name(500), "only 500 files are read at once"}}));

  // An empty path, a plain file and a missing folder get the same message, which ends with the
  // path as given.
  for (const fs::path& bad : {fs::path(), dir.path() / "a-grace.txt", dir.path() / "gone"}) {
    auto e = read_song_folder(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().message, "that is not a folder Vantora can open: " + bad.string());
  }
}

}  // namespace
}  // namespace vantora::songs
