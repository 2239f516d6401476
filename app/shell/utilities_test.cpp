/*
 * Pins down the shared helpers with tables of inputs and expected results, one test for each
 * larger helper and one for the small list helpers together. The tables lean on edge cases, such
 * as empty text, overflow, trailing separators and characters outside ASCII. Most helpers are
 * called directly on literals; the argument test instead reads the running process and so depends
 * on the name of the test program.
 */
#include "app/shell/utilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace vantora {
namespace {

TEST(SamePath, ComponentsCompareExactly) {
  // "/a/../b" differs from "/b" because ".." is compared as a plain name, without resolving it.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/a/b", "/a/b", true},        {"/a//b/", "/a/./b", true}, {"a/b", "/a/b", false},
      {"/A/b", "/a/b", false},       {"/a/../b", "/b", false},  {"./x", "x", true},
      {"/", "//", true},             {"/a/b", "/a/b/c", false},
  };
  for (const auto& [a, b, same] : cases) EXPECT_EQ(same_path(a, b), same) << a << " vs " << b;
}

TEST(NaturalCompare, OrdersNumbersByValueAndIgnoresAsciiCase) {
  using O = std::strong_ordering;
  const std::tuple<const char*, const char*, O> cases[] = {
      {"a9", "a10", O::less},        {"a10", "b1", O::less},     {"FILE", "file", O::equal},
      {"x01y", "x1y", O::equal},     {"Track 7", "track 007", O::equal},
      {"img", "img2", O::less},      {"_x", "ax", O::less},      {"9", "a", O::less},
      {"\xC3\x89", "\xC3\xA9", O::less},  // letters outside ASCII keep their code points
      {"n99999999999999999999999999999999999999999", "n1", O::less},  // too large for 128 bits counts as 0
  };
  for (const auto& [a, b, order] : cases) {
    EXPECT_EQ(natural_compare(a, b), order) << a << " vs " << b;
    // Comparing 0 with the result turns the order round, so less becomes greater. Each pair is
    // thereby checked in both directions, which a sort relies on.
    EXPECT_EQ(natural_compare(b, a), 0 <=> (natural_compare(a, b) <=> 0)) << b << " vs " << a;
  }
  std::vector<std::string> names{"img10.png", "IMG2.png", "img1.png", "img02.png"};
  // "IMG2.png" and "img02.png" compare equal, so only the stable sort fixes their order: they stay
  // as they were listed.
  std::stable_sort(names.begin(), names.end(), [](const auto& x, const auto& y) { return natural_compare(x, y) < 0; });
  EXPECT_EQ(names, (std::vector<std::string>{"img1.png", "IMG2.png", "img02.png", "img10.png"}));
}

TEST(HeaderInteger, ReadsBoundedDecimalsOnly) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<int32_t> expected;
  };
  // 7999 and 192001 lie just outside the bounds, while 8000 shows that the lower bound itself is
  // allowed. Spaces and line breaks are refused, not trimmed, and the eleven-digit number ends at
  // the overflow limit.
  const Case cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},       {" 8000", std::nullopt}, {"8000.0", std::nullopt},
      {"7999", std::nullopt},       {"8000", 8000},           {"+48000", 48000},       {"192001", std::nullopt},
      {"-", std::nullopt},          {"99999999999", std::nullopt}, {"8000\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = header_integer(c.value, "x-rate", 8000, 192000);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << *c.value;
      EXPECT_EQ(*r, *c.expected);
    } else {
      ASSERT_FALSE(r.has_value()) << c.value.value_or("<absent>");
      EXPECT_EQ(fmt_app_error(r.error()), "missing/invalid x-rate header");
    }
  }
  // This goes through the map overload. A name that is not in the map must fail just like an
  // absent value.
  std::map<std::string, std::string> headers{{"x-channels", "-3"}, {"x-samples", "480"}};
  EXPECT_EQ(header_integer(headers, "x-samples", 1, 48000).value(), 480);
  EXPECT_EQ(header_integer(headers, "x-channels", -4, 16).value(), -3);
  EXPECT_FALSE(header_integer(headers, "x-rate", 8000, 192000).has_value());
}

TEST(VersionParts, SplitsAndReadsUpToThreeNumbers) {
  // "2.3.0-beta.1" stops after three numbers, so "beta" is never reached. "1.+2" has an empty
  // piece between its two separators, which reads as 0.
  const std::pair<const char*, std::vector<uint64_t>> cases[] = {
      {"2.2.1", {2, 2, 1}}, {"2.3.0-beta.1", {2, 3, 0}}, {"x2.1", {0, 1}}, {"1.2.", {1, 2, 0}},
      {"", {0}},            {" 3 . 4 ", {3, 4}}, {"1.+2", {1, 0, 2}},         {"1+build", {1, 0}},
      {"99999999999999999999.1", {0, 1}},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(version_parts(text), parts) << text;
}

TEST(PdfSafeLines, KeepsPrintableTextAndNormalisesSpaces) {
  // A tab is dropped and does not count as a space, so the letters around it join.
  EXPECT_EQ(pdf_safe_lines("a\tb"), std::vector<std::string>{"ab"});
  EXPECT_EQ(pdf_safe_lines("  two  spaces\r\nnext\xC2\xA0line \xF0\x9F\x98\x80!\n"),
            (std::vector<std::string>{"two spaces", "next line !", ""}));
  // Curly quotes, the dash and the "oe" ligature are kept. The Chinese character is dropped, and
  // the space before it is never written because nothing follows.
  EXPECT_EQ(pdf_safe_lines("\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x94 \xC5\x93uvre \xE4\xB8\xAD"),
            std::vector<std::string>{"\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x94 \xC5\x93uvre"});
}

TEST(SmallListHelpers, TrimDropAndCorrect) {
  // "Yes" and the three accented letters have exactly three characters, one too few; "Yes." has
  // four.
  EXPECT_EQ(trim_and_drop_short({"  Amen ", "Yes.", "Yes", "   ab", "\xC3\xA9\xC3\xA9\xC3\xA9"}),
            (std::vector<std::string>{"Amen", "Yes."}));
  struct Word {
    std::string text;
    int start_ms;
  };
  // A correction of nullopt must leave the word's text alone, and the other members must pass
  // through unchanged.
  auto fixed = correct_word_timings(std::vector<Word>{{"Jon", 10}, {"three", 20}}, [](const std::string& t) {
    return t == "Jon" ? std::optional<std::string>("John") : std::nullopt;
  });
  EXPECT_EQ(fixed[0].text, "John");
  EXPECT_EQ(fixed[0].start_ms, 10);
  EXPECT_EQ(fixed[1].text, "three");
  EXPECT_TRUE(verse_uses_translation("kjv", "KJV", std::nullopt));
  EXPECT_TRUE(verse_uses_translation("web", "KJV", "Web"));
  EXPECT_FALSE(verse_uses_translation("kj", "KJV", std::nullopt));
  EXPECT_FALSE(verse_uses_translation("kjv", std::nullopt, std::nullopt));
  auto args = args_as_text();
  ASSERT_FALSE(args.empty());
  // Holds only while the test program's path contains this name, so renaming the build target
  // means changing it here.
  EXPECT_NE(args[0].find("vantora_shell_test"), std::string::npos);
}

}  // namespace
}  // namespace vantora
