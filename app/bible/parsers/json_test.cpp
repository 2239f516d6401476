/*
 * Feeds small JSON texts to parse_json_bible, and tokens to book_number_from_token, and compares
 * the outcome with expected results. Accepted texts are mostly flattened by listed into one
 * string, so a single comparison covers numbers, text, order and repeats. The failure table holds
 * refused texts to their exact message, which makes the wording part of the contract. The texts go
 * straight to the parser, without the decoding step that parse_bible_file puts in front.
 */
#include <gtest/gtest.h>

#include "app/bible/parsers/parsers.h"

namespace vantora::bible {
namespace {

std::string listed(const ParsedBible& b) {
  std::string out;
  for (const ParsedVerse& v : b.verses)
    out += std::to_string(v.book) + "." + std::to_string(v.chapter) + "." + std::to_string(v.verse) + "=" + v.text +
           ";";
  return out;
}

// The byte-order mark is refused here because parse_json_bible gets the text as it is;
// bible_text_to_utf8 takes the mark off when a file is read. In the last row an empty "verses"
// list is chosen over the filled "books", so nothing is read.
TEST(JsonBible, Failures) {
  std::string deep_128(128, '[');
  deep_128 += std::string(128, ']');
  std::string deep_129(129, '[');
  deep_129 += std::string(129, ']');
  struct Case {
    std::string json;
    const char* error;
  } cases[] = {
      {R"({"verses": [] /* c */})", "The file is not valid JSON."},
      {R"({"verses": [],})", "The file is not valid JSON."},
      {R"([] [])", "The file is not valid JSON."},
      {"\xEF\xBB\xBF[]", "The file is not valid JSON."},
      {deep_128, "The file is not valid JSON."},
      {deep_129, "The file is not valid JSON."},
      {"42", "Unrecognized JSON Bible structure."},
      {R"("abc")", "Unrecognized JSON Bible structure."},
      {"null", "Unrecognized JSON Bible structure."},
      {"[]", "No verses could be read from this JSON file."},
      {R"({"books": []})", "No verses could be read from this JSON file."},
      {R"({"name": "x", "Hezekiah": {"1": {"1": "a"}}})", "No verses could be read from this JSON file."},
      {R"({"verses": [], "books": [{"book": 1, "chapters": [{"chapter": 1, "verses": ["a"]}]}]})",
       "No verses could be read from this JSON file."},
  };
  for (const Case& c : cases) {
    auto r = parse_json_bible(c.json, "D");
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(r.error().message, c.error) << c.json;
  }
  // 127 levels are still read (as nested objects naming no book).
  std::string deep_127(127, '[');
  deep_127 += std::string(127, ']');
  // The outer list holds another list, not an object, so read_json_verses skips its one element
  // and no verse is left.
  EXPECT_EQ(parse_json_bible(deep_127, "D").error().message, "No verses could be read from this JSON file.");
}

// A key that is present settles its field, so "text": 5 hides a good "content". Chapter and verse
// must be at least 1 in this shape, and the largest unsigned value comes back clamped to
// 9223372036854775807.
TEST(JsonBible, VerseListElements) {
  struct Case {
    const char* element;
    const char* verses;  // "" when skipped
  } cases[] = {
      {R"({"book": "Gen", "chapter": "1", "verse": 1.0, "text": "  In the  beginning "})", "1.1.1=In the  beginning;"},
      {R"({"book": null, "book_name": "Genesis", "chapter": 1, "verse": 1, "text": "a"})", ""},
      {R"({"book": 1, "chapter": 1, "verse": 1, "text": 5, "content": "a"})", ""},
      {R"({"book": 1, "chapter": 1, "verse": 2.5, "text": "a"})", ""},
      {R"({"book": 1, "chapter": 1, "verse": "2.0", "text": "a"})", ""},
      {R"({"book": 1, "chapter": 1, "verse": "+2", "text": "a"})", ""},
      {R"({"book": 0, "chapter": 1, "verse": 1, "text": "a"})", ""},
      {R"({"book": 67, "chapter": 1, "verse": 1, "text": "a"})", ""},
      {R"({"book": "Revelations", "chapter": 1, "verse": 1, "text": "a"})", ""},
      {R"({"book": 1, "chapter": 0, "verse": 1, "text": "a"})", ""},
      {R"({"b": 1.0, "c": 1, "v": " 2 ", "t": "a"})", "1.1.2=a;"},
      {R"({"bookNumber": "1", "chapter_number": 3, "verse_number": 4, "content": "x"})", "1.3.4=x;"},
      {R"({"book": 1, "chapter": 1, "verse": 1, "text": "   "})", ""},
      {R"({"book": 1, "chapter": 1, "verse": 18446744073709551615, "text": "a"})", "1.1.9223372036854775807=a;"},
  };
  for (const Case& c : cases) {
    // The good verse added at the end keeps the parse from failing with no verses, so a skipped
    // element shows as "66.22.21=z;" alone.
    std::string json = std::string(R"({"verses": [)") + c.element + R"(, {"book": 66, "chapter": 22, "verse": 21, "text": "z"}]})";
    auto r = parse_json_bible(json, "D");
    ASSERT_TRUE(r.has_value()) << c.element;
    EXPECT_EQ(listed(*r), std::string(c.verses) + "66.22.21=z;") << c.element;
  }
}

// Book entries and nested objects are not held to a lowest number, hence 1.0.-1 and 1.0.0. The
// nested rows come out sorted by key as text: Exodus before Genesis, and chapter 10 before 2.
TEST(JsonBible, BooksAndNestedShapes) {
  struct Case {
    const char* json;
    const char* verses;
  } cases[] = {
      {R"({"books": [{"name": "Genesis", "chapters": [{"chapter": 1, "verses": ["In the beginning", "", "And the earth"]},)"
       R"( [1, 2], {"number": 0, "verses": [{"v": -1, "t": "neg"}, 7]}]}]})",
       "1.1.1=In the beginning;1.1.3=And the earth;1.0.-1=neg;"},
      {R"({"books": [{"book": null, "name": "Genesis", "chapters": [{"chapter": 1, "verses": ["a"]}]}, "x"]})", ""},
      {R"({"Genesis": {"1": {"1": "a"}, "10": {"1": "c"}, "2": {"1": "b"}, "0": {"0": "z"}}, "Exodus": {"1": {"1": "e"}}})",
       "2.1.1=e;1.0.0=z;1.1.1=a;1.10.1=c;1.2.1=b;"},
      // "verses" that is an object, with no books array: nested objects
      {R"({"verses": {"x": 1}, "John": {"3": {"16": " For God "}}})", "43.3.16=For God;"},
      {R"([{"book": 43, "chapter": 3, "verse": 16, "text": "a"}, {"book": 43, "chapter": 3, "verse": 16, "text": "b"}])",
       "43.3.16=a;43.3.16=b;"},
  };
  for (const Case& c : cases) {
    auto r = parse_json_bible(c.json, "D");
    // An empty expectation means the whole parse fails, as these texts hold no other verse.
    if (std::string(c.verses).empty()) {
      EXPECT_FALSE(r.has_value()) << c.json;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().message;
    EXPECT_EQ(listed(*r), c.verses) << c.json;
  }
}

// A blank "name" and a numeric "rights" are passed over for the next key in their lists, and
// values are trimmed.
TEST(JsonBible, Metadata) {
  auto r = parse_json_bible(
      R"({"name": "  ", "fullName": "My Bible", "id": "MB", "lang": " en ", "rights": 5, "license": "CC",)"
      R"( "verses": [{"book": 1, "chapter": 1, "verse": 1, "text": "a"}]})",
      "D");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->full_name, "My Bible");
  EXPECT_EQ(r->abbreviation, "MB");
  EXPECT_EQ(r->language, "en");
  EXPECT_EQ(r->copyright, "CC");
  EXPECT_EQ(r->source_format, "json");
  auto bare = parse_json_bible(R"([{"book": 1, "chapter": 1, "verse": 1, "text": "a"}])", "Default");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->full_name, "Default");
  EXPECT_FALSE(bare->abbreviation.has_value());
  auto numeric = parse_json_bible(R"({"name": 3, "verses": [{"book": 1, "chapter": 1, "verse": 1, "text": "a"}]})", "D");
  EXPECT_EQ(numeric->full_name, "D");
}

// All-digit tokens go by value, so "066" is 66, and the twenty-digit one overflows int64_t and
// gives nothing. "+5" is not all digits and is looked up as a name, which finds no book.
TEST(BookTokens, NumbersAndNames) {
  struct Case {
    const char* token;
    std::optional<int64_t> book;
  } cases[] = {
      {" 12 ", 12}, {"066", 66}, {"1", 1}, {"0", {}}, {"67", {}}, {"12345678901234567890", {}},
      {"Genesis", 1}, {"GENESIS", 1}, {"gen", 1}, {"Gen.", 1}, {" gn ", 1}, {"1 John", 62}, {"1John", 62},
      {"1 Jn", 62}, {"Psalm", 19}, {"PS", 19}, {"I Sam", 9}, {"I Samuel", {}}, {"1. Mose", {}},
      {"Évangile", {}}, {"...", {}}, {"", {}}, {"   ", {}}, {"+5", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(book_number_from_token(c.token), c.book) << c.token;
}

}  // namespace
}  // namespace vantora::bible
