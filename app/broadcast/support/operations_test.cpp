#include "app/broadcast/support/operations.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/test_folder.h"

namespace vantora::broadcast_support {
namespace {

TEST(CleanNoteLine, MarksAreRemovedOrTurnedIntoBullets) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"###", ""},
      {"> ", ""},
      {"", ""},
      {">", ">"},
      {"-text", "-text"},
      {"- ", "\u2022 "},
      {"* item", "\u2022 item"},
      {"# - a", "\u2022 a"},
      {"> - a", "\u2022 a"},
      {"- **b**", "\u2022 b"},
      {"***", "*"},
      {"> > x", "> x"},
      {">> x", ">> x"},
      {"  # x", "x"},
      {"\u3000## Title  ", "Title  "},      // Unicode white space at the start goes, at the end stays
      {"use `code` and __this__", "use code and this"},
      {"#> x", "x"},
      {"a_b*c", "a_b*c"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_note_line(c.in), c.out) << '"' << c.in << '"';
}

TEST(BroadcastLogFileSizes, MissingFolderAndMissingFilesReadZero) {
  EXPECT_EQ(broadcast_log_file_sizes(std::nullopt, 0, 5), (std::vector<uint64_t>{0, 0, 0, 0, 0}));
  testing::TempFolder dir("logsizes");
  EXPECT_EQ(broadcast_log_file_sizes(dir / "absent", 0, 5), (std::vector<uint64_t>{0, 0, 0, 0, 0}));
  std::ofstream(dir / "broadcast.log") << "hello";
  std::ofstream(dir / "broadcast.2.log") << "abc";
  std::ofstream(dir / "broadcast.02.log") << "not this one";
  std::filesystem::create_directory(dir / "broadcast.3.log");  // a folder has no file size
  EXPECT_EQ(broadcast_log_file_sizes(dir.path(), 0, 5), (std::vector<uint64_t>{5, 0, 3, 0, 0}));
  EXPECT_EQ(broadcast_log_file_sizes(dir.path(), 2, 3), (std::vector<uint64_t>{3}));
  // A link is followed to its file.
  std::filesystem::create_symlink(dir / "broadcast.log", dir / "broadcast.1.log");
  EXPECT_EQ(broadcast_log_file_sizes(dir.path(), 1, 2), (std::vector<uint64_t>{5}));
}

TEST(MergeTokensIntoWords, TokensJoinUntilWhiteSpaceBreaksThem) {
  using W = std::vector<TimedWord>;
  EXPECT_EQ(merge_tokens_into_words({{" Gen", 0, 5}, {"esis", 5, 9}, {" one", 10, 12}}),
            (W{{"Genesis", 0, 9}, {"one", 10, 12}}));
  // An end before the start ends at the start; an appended end never shrinks the word.
  EXPECT_EQ(merge_tokens_into_words({{"a", 10, 4}, {"b", 11, 3}}), (W{{"ab", 10, 10}}));
  // White space alone breaks the word; an empty token does not.
  EXPECT_EQ(merge_tokens_into_words({{"x", 0, 1}, {" ", 1, 2}, {"y", 2, 3}}), (W{{"x", 0, 1}, {"y", 2, 3}}));
  EXPECT_EQ(merge_tokens_into_words({{"x", 0, 1}, {"", 1, 2}, {"y", 2, 3}}), (W{{"xy", 0, 3}}));
  // A trailing space breaks before the next token; a no-break space counts as white space.
  EXPECT_EQ(merge_tokens_into_words({{"in ", 0, 2}, {"the\u00a0", 2, 4}, {"beginning", 4, 9}}),
            (W{{"in", 0, 2}, {"the", 2, 4}, {"beginning", 4, 9}}));
  // Times compare signed.
  EXPECT_EQ(merge_tokens_into_words({{"a", -5, -9}}), (W{{"a", -5, -5}}));
  EXPECT_TRUE(merge_tokens_into_words({{" ", 0, 1}, {"", 1, 2}}).empty());
}

TEST(PhoneRecords, WrittenCompactInTheirKeyOrder) {
  EXPECT_EQ(serialize_usb_android_phone({"a", "", AndroidPhoneState::Device}),
            R"({"serial":"a","model":"","state":"device"})");
  EXPECT_EQ(serialize_usb_android_phone({"emulator-5554", "Pixel \"7\"", AndroidPhoneState::Unauthorized}),
            R"({"serial":"emulator-5554","model":"Pixel \"7\"","state":"unauthorized"})");
  EXPECT_EQ(serialize_usb_iphone({"b", 42}), R"({"serial":"b"})");
  EXPECT_EQ(serialize_phone_usb_list(false, {}, {}, false), R"({"service":false,"phones":[],"android":[],"adb":false})");
  EXPECT_EQ(serialize_phone_usb_list(true, {{"b", 1}, {"c", 2}}, {{"a", "", AndroidPhoneState::Device}}, true),
            R"({"service":true,"phones":[{"serial":"b"},{"serial":"c"}],)"
            R"("android":[{"serial":"a","model":"","state":"device"}],"adb":true})");
}

}  // namespace
}  // namespace vantora::broadcast_support
