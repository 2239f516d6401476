// Overlay files: the proposed name, the size limit and the UTF-8 check on
// import, and text that comes back exactly as it was saved.
#include "app/broadcast/overlay_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/test_folder.h"

namespace vantora::broadcast {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Covers the slug and the fallback together: empty and blank names both end as "overlay", while
// "../etc/passwd" has its two dots and both slashes turned into dashes, so no folder part
// survives. The accented letter and the underscore stay as they are.
TEST(OverlayFiles, TheProposedNameIsTheTrimmedSlugOfTheOverlaysName) {
  const struct {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"Name!", "Name-.vnoverlay.json"},
      {"", "overlay.vnoverlay.json"},
      {"   ", "overlay.vnoverlay.json"},
      {"  Sunday lower third  ", "Sunday lower third.vnoverlay.json"},
      {"../etc/passwd", "---etc-passwd.vnoverlay.json"},
      {"\xc3\x89glise_2025", "\xc3\x89glise_2025.vnoverlay.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(overlay_file_name(c.suggested), c.name) << c.suggested;
}

TEST(OverlayFiles, ImportTakesUpToFourMebibytesOfUtf8FromARegularFile) {
  testing::TempFolder dir("overlay-files");
  // The size error is shown bare while the UTF-8 one carries the "io error: " prefix, because they
  // are different kinds of AppError and the text compared is the formatted one.
  const struct {
    const char* what;
    std::string bytes;
    const char* error;  // display text; null: read back whole
  } cases[] = {
      {"at the limit", std::string(OVERLAY_FILE_LIMIT_BYTES, 'a'), nullptr},
      {"one byte over", std::string(OVERLAY_FILE_LIMIT_BYTES + 1, 'a'), "overlay file too large (limit ~4 MB)"},
      {"invalid UTF-8", "{\"name\":\"\xff\"}", "io error: stream did not contain valid UTF-8"},
      {"empty", "", nullptr},
  };
  for (const auto& c : cases) {
    // The same path serves each case; the stream truncates on opening, so nothing of the 4 MiB
    // cases is left for the short ones.
    const fs::path p = dir / "o.vnoverlay.json";
    write_bytes(p, c.bytes);
    auto read = read_overlay_file(p);
    if (c.error) {
      ASSERT_FALSE(read) << c.what;
      EXPECT_EQ(fmt_app_error(read.error()), c.error) << c.what;
    } else {
      ASSERT_TRUE(read) << c.what << ": " << fmt_app_error(read.error());
      EXPECT_EQ(*read, c.bytes) << c.what;
    }
  }
  // A named pipe picked in the dialog is refused, not waited on for ever.
  const fs::path fifo = dir / "pipe.json";
  // No process opens the pipe for writing, so a plain blocking open for reading would hang the
  // test here instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto piped = read_overlay_file(fifo);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().kind, ErrorKind::Io);
  auto missing = read_overlay_file(dir / "gone.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::Io);
}

TEST(OverlayFiles, ExportedTextComesBackByteForByte) {
  testing::TempFolder dir("overlay-files");
  const fs::path p = dir / "Name-.vnoverlay.json";
  write_bytes(p, "an older, longer overlay that must not leave a tail behind");
  // A byte order mark, characters of two, three and four bytes, and a trailing CR LF and tab:
  // trimming, newline conversion or dropping the mark would each break the comparison.
  const std::string text = "\xef\xbb\xbf{\"title\":\"\xc3\x89glise \xe2\x80\x94 \xf0\x9f\x99\x8f\"}\r\n\t";
  ASSERT_TRUE(write_overlay_file(p, text));
  auto back = read_overlay_file(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary left

  // The parent folder is missing, and writing reports that as an Io error instead of creating it.
  auto failed = write_overlay_file(dir / "no such folder" / "x.vnoverlay.json", text);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace vantora::broadcast
