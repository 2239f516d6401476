#include "app/settings/recovery.h"

#include <gtest/gtest.h>

namespace vantora::settings {
namespace {

using records::Json;

TEST(Recovery, SalvageKeepsWhatWasWholeBeforeTheFault) {
  struct Case {
    std::string text;
    std::optional<std::string> want;  // compact JSON, or nothing salvaged
  };
  const Case cases[] = {
      {R"({"a": 1, "b": "two", "c": tr)", R"({"a":1,"b":"two"})"},
      {R"({"a": 1, "b": 48)", R"({"a":1})"},  // 48 may be the front of 480
      {R"({"a": "x", "b": "cut in the mid)", R"({"a":"x"})"},
      {R"({"t": {"x": 1, "y": true, "z": [1, 2)", R"({"t":{"x":1,"y":true}})"},  // a cut list goes whole
      {R"({"a": 1, "b)", R"({"a":1})"},
      {R"({"a": 1} trailing)", R"({"a":1})"},
      {R"({"a": [1, {"k": 2}], "b": {"c": {}}, "d": nul)", R"({"a":[1,{"k":2}],"b":{"c":{}}})"},
      {"", std::nullopt},
      {"nonsense", std::nullopt},
      {"[1, 2", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = salvage_json_object(c.text);
    if (!c.want) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->dump(), *c.want) << c.text;
  }
}

TEST(Recovery, BytesThatAreNotUtf8AreReadAsWindows1252) {
  EXPECT_FALSE(mend_utf8("plain \xC3\xA9 text"));
  EXPECT_EQ(mend_utf8("Jos\xE9"), "Jos\u00e9");
  EXPECT_EQ(mend_utf8("\x93quoted\x94 \x80"), "\u201cquoted\u201d \u20ac");
  // A lead byte without its continuation, an overlong form, a surrogate.
  EXPECT_EQ(mend_utf8("a\xC3"), "a\u00c3");
  EXPECT_EQ(mend_utf8("\xC0\xAF"), "\u00c0\u00af");
  EXPECT_EQ(mend_utf8("\xED\xA0\x80"), "\u00ed\u00a0\u20ac");
}

TEST(Recovery, LabelsSayTheKeyInWords) {
  EXPECT_EQ(setting_label("display_theme"), "display theme");
  EXPECT_EQ(setting_label("display_theme.songBackground.mode"), "display theme (song background mode)");
  EXPECT_EQ(setting_label(""), "all settings");
}

}  // namespace
}  // namespace vantora::settings
