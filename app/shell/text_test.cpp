#include "app/shell/text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/shell/digest.h"
#include "app/shell/test_process.h"

namespace vantora {
namespace {

TEST(TruncateWithMarker, CutsOnCharacterBoundariesWithinTheLimit) {
  const std::string marker = "\n\xE2\x80\xA6[truncated]\n";
  EXPECT_EQ(truncate_with_marker("short", 100), "short");
  EXPECT_EQ(truncate_with_marker(std::string(40, 'a'), 16), marker);
  EXPECT_EQ(truncate_with_marker(std::string(40, 'a'), 3), marker);
  EXPECT_EQ(truncate_with_marker(std::string(40, 'a'), 20), "aaaa" + marker);
  // "é" straddles the cut point (limit 21 → cut at 5): it goes whole.
  EXPECT_EQ(truncate_with_marker("aaaa\xC3\xA9" + std::string(40, 'b'), 21), "aaaa" + marker);

  std::string big;
  while (big.size() < 600'000) big += "x\xE2\x82\xAC";  // 4-byte units of 1 + 3 bytes
  std::string cut = truncate_with_marker(big, 524'288);
  EXPECT_LE(cut.size(), 524'288u);
  EXPECT_TRUE(cut.ends_with(marker));
  EXPECT_TRUE(is_valid_utf8(cut));
}

TEST(TruncateChars, CountsCharactersNotBytes) {
  EXPECT_EQ(truncate_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(truncate_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9 \xE2\x80\xA6[truncated]");
  EXPECT_EQ(truncate_chars("", 0), "");
}

TEST(Utf8, ValidityAndLossyConversion) {
  EXPECT_TRUE(is_valid_utf8("plain \xF0\x9F\x94\x92 \xEF\xBF\xBD"));
  for (const char* bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(trim_unicode("\xC2\xA0 x y\t\xE3\x80\x80"), "x y");
}

TEST(AsciiWords, SplitsOnAnyRunOfWhiteSpace) {
  using W = std::vector<std::string_view>;
  EXPECT_EQ(ascii_words("  grace\tupon\n grace "), (W{"grace", "upon", "grace"}));
  EXPECT_EQ(ascii_words("caf\xc3\xa9 \"x"), (W{"caf\xc3\xa9", "\"x"}));
  EXPECT_TRUE(ascii_words(" \r\n").empty());
}

TEST(FileDigest, MatchesSha256sumAndRefusesWhatIsNoFile) {
  auto dir = std::filesystem::temp_directory_path() / ("vantora-digest-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "empty");
  {
    std::ofstream out(dir / "data", std::ios::binary);
    for (int i = 0; i < 300'000; ++i) out << static_cast<char>(i * 7);
  }
  EXPECT_EQ(file_sha256_hex(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto r = testing::run_process({"sha256sum", (dir / "data").string()});
  EXPECT_EQ(file_sha256_hex(dir / "data"), r.out.substr(0, 64));
  EXPECT_EQ(file_sha256_hex(dir / "missing"), std::nullopt);
  EXPECT_EQ(file_sha256_hex(dir), std::nullopt);
  std::string upper = *file_sha256_hex(dir / "empty");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(file_sha256_hex(dir / "empty"), upper);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantora
