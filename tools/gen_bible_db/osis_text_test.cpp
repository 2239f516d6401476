#include "tools/gen_bible_db/osis_text.h"

#include <gtest/gtest.h>


namespace vantora::gen_bible_db {
namespace {

TEST(OsisToPlain, MarkupCases) {
  struct Case {
    const char* osis;
    const char* plain;
  } cases[] = {
      {"In the <w lemma=\"strong:H7225\">beginning</w> God.", "In the beginning God."},
      // A footnote between two words with no space around it.
      {"<w>God</w><note placement=\"foot\"><reference>1:1 </reference>The word \xE2\x80\x9CGod\xE2\x80\x9D</note><w>created</w>",
       "God created"},
      // A footnote before punctuation leaves no space.
      {"the earth<note>or, land</note>, and", "the earth, and"},
      {"two coins</q> <note>a coin</note> <q>? Not", "two coins? Not"},
      {"a , b", "a , b"},  // only a cut footnote moves punctuation
      // Nested markup inside a footnote is dropped whole.
      {"a<note>x <w>y</w> <note>z</note> q</note> b", "a b"},
      // Psalm superscriptions are headings, not verse text.
      {"<title canonical=\"true\" type=\"psalm\">A Psalm of David.</title> <l/>LORD, how", "LORD, how"},
      {"\xC2\xB6 For God so loved", "For God so loved"},
      {"one \xC2\xB6 two", "one two"},
      {"  spaced\n\tout  ", "spaced out"},
      {"fish &amp; loaves &lt;x&gt; &quot;q&quot;", "fish & loaves <x> \"q\""},
      {"<milestone type=\"x-p\"/>", ""},
      {"<divineName><w>LORD</w></divineName>.", "LORD."},
      // USFM markers the module's converter left behind.
      {"by my <w>name</w> \\nd <w>JEHOVAH</w></divineName> was I", "by my name JEHOVAH was I"},
      {"the <divineName>LORD\\+nd*: or", "the LORD: or"},
      {"\\wj Follow me\\wj*.", "Follow me."},
      {"a \\ b \\1", "a \\ b \\1"},  // a backslash that starts no marker is text
      // Whatever a module appends after the book's last verse is not that verse.
      {"saints. Amen.  <chapter eID=\"Rev.22\"/><div eID=\"p1\" type=\"x-p\"/> <div canonical=\"true\" "
       "eID=\"gen3\" osisID=\"Rev\" type=\"book\"/> <div sID=\"g\" type=\"glossary\"/> Abaddon is Hebrew",
       "saints. Amen."},
      {"<div canonical=\"true\" osisID=\"Exod\" sID=\"gen308\" type=\"book\"/>Now these", "Now these"},
  };
  for (const Case& c : cases) EXPECT_EQ(osis_to_plain(c.osis), c.plain) << c.osis;
}

TEST(ParseImp, KeysAndBodies) {
  auto entries = parse_imp(
      "$$$[ Module Heading ]\nheading\n$$$Song of Solomon 2:1\nI am the rose\nof Sharon\n"
      "$$$I John 1:0\n<chapter/>\n$$$Revelation of John 22:21\nThe grace\n$$$Bad key\nx\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].book, "Song of Solomon");
  EXPECT_EQ(entries[0].chapter, 2);
  EXPECT_EQ(entries[0].verse, 1);
  EXPECT_EQ(entries[0].body, "I am the rose\nof Sharon");
  EXPECT_EQ(entries[1].book, "I John");
  EXPECT_EQ(entries[1].verse, 0);
  EXPECT_EQ(entries[2].book, "Revelation of John");
  EXPECT_EQ(entries[2].body, "The grace");
}

TEST(SwordBookNumber, AllCanonicalBooksAndOthers) {
  EXPECT_EQ(sword_book_number("Genesis"), 1);
  EXPECT_EQ(sword_book_number("I Samuel"), 9);
  EXPECT_EQ(sword_book_number("III John"), 64);
  EXPECT_EQ(sword_book_number("Revelation of John"), 66);
  EXPECT_EQ(sword_book_number("1 Samuel"), std::nullopt);
  EXPECT_EQ(sword_book_number("Tobit"), std::nullopt);
  EXPECT_EQ(sword_book_number("I Maccabees"), std::nullopt);
}

}  // namespace
}  // namespace vantora::gen_bible_db
