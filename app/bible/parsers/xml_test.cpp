/*
 * Feeds XML strings to parse_xml_bible and compares the verses, metadata or error that come back.
 * Most tests loop over a table of cases, wrapping each fragment in the elements it needs to reach
 * the step under test. Together they follow the parser's path: the format check, the book, chapter
 * and verse attributes, the text clean-up, the metadata fallbacks, and finally huge, deeply nested
 * and broken input. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include "app/bible/parsers/parsers.h"

namespace vantora::bible {
namespace {

// Flattens the verses into one string such as "1.3.2=a;", so a single comparison covers their
// count, order, numbers and text.
std::string verses_text(const ParsedBible& b) {
  std::string out;
  for (const ParsedVerse& v : b.verses)
    out += std::to_string(v.book) + "." + std::to_string(v.chapter) + "." + std::to_string(v.verse) + "=" + v.text +
           ";";
  return out;
}

TEST(XmlBible, FormatAndNoVerseFailures) {
  // The first two inputs contain neither "<xmlbible" nor "<biblebook" and stop at the format
  // check. The other two pass it, as it ignores letter case, and fail only at the end: one has no
  // chapters, the other a book number of 67, so no verse is collected.
  struct Case {
    const char* xml;
    const char* error;
  } cases[] = {
      {"<osis><osisText><div>In the beginning</div></osisText></osis>",
       "Unsupported XML format. Only Zefania XML Bibles are supported for now."},
      {"", "Unsupported XML format. Only Zefania XML Bibles are supported for now."},
      {"<XMLBIBLE biblename=\"x\"><BIBLEBOOK bnumber=\"1\"></BIBLEBOOK></XMLBIBLE>",
       "No verses could be read from this XML file (expected Zefania format)."},
      {"<xmlbible><BIBLEBOOK bnumber=\"67\"><CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">a</VERS></CHAPTER>"
       "</BIBLEBOOK></xmlbible>",
       "No verses could be read from this XML file (expected Zefania format)."},
  };
  for (const Case& c : cases) {
    auto r = parse_xml_bible(c.xml, "Default");
    ASSERT_FALSE(r.has_value()) << c.xml;
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(XmlBible, BooksChaptersAndVersesByTheirAttributes) {
  // bname is consulted only when no double-quoted bnumber is found, which is why an empty bnumber
  // loses the book. Numbers are trimmed and may carry one plus sign, so " 3 " and "+2" pass, but
  // the whole value must be a number of at least 1: "1-2", "0" and "III" are skipped. A verse
  // holding just <br/> and blanks collapses to nothing and is skipped too.
  struct Case {
    const char* body;
    const char* verses;
  } cases[] = {
      {R"(<BIBLEBOOK bnumber="1"><CHAPTER cnumber="1"><VERS vnumber="1">a</VERS></CHAPTER></BIBLEBOOK>)", "1.1.1=a;"},
      {R"(<BIBLEBOOK bname="Genesis"><CHAPTER cnumber="1"><VERS vnumber="1">a</VERS></CHAPTER></BIBLEBOOK>)",
       "1.1.1=a;"},
      {R"(<BIBLEBOOK BNAME="gen"><CHAPTER cnumber="1"><VERS vnumber="1">a</VERS></CHAPTER></BIBLEBOOK>)", "1.1.1=a;"},
      // single quotes are not read: the book falls back to its name
      {R"(<BIBLEBOOK bnumber='2' bname="Genesis"><CHAPTER cnumber="1"><VERS vnumber="1">a</VERS></CHAPTER></BIBLEBOOK>)",
       "1.1.1=a;"},
      // an empty number names no book, even beside a name
      {R"(<BIBLEBOOK bnumber="" bname="Genesis"><CHAPTER cnumber="1"><VERS vnumber="1">a</VERS></CHAPTER></BIBLEBOOK>)",
       ""},
      {R"(<BIBLEBOOK bnumber="1"><CHAPTER cnumber=" 3 "><VERS vnumber="+2">a</VERS></CHAPTER></BIBLEBOOK>)",
       "1.3.2=a;"},
      {R"(<BIBLEBOOK bnumber="1"><CHAPTER cnumber="0"><VERS vnumber="1">a</VERS></CHAPTER><CHAPTER cnumber="-1">)"
       R"(<VERS vnumber="1">b</VERS></CHAPTER><CHAPTER cnumber="III"><VERS vnumber="1">c</VERS></CHAPTER></BIBLEBOOK>)",
       ""},
      {R"(<BIBLEBOOK bnumber="1"><CHAPTER cnumber="1"><VERS vnumber="1-2">a</VERS><VERS vnumber="0">b</VERS>)"
       R"(<VERS vnumber="2"> <br/> </VERS><VERS vnumber="3">c</VERS></CHAPTER></BIBLEBOOK>)",
       "1.1.3=c;"},
      // duplicates are all kept, in document order
      {R"(<BIBLEBOOK bnumber="1"><CHAPTER cnumber="1"><VERS vnumber="1">a</VERS><VERS vnumber="1">b</VERS></CHAPTER>)"
       R"(</BIBLEBOOK><BIBLEBOOK bnumber="1"><CHAPTER cnumber="1"><VERS vnumber="1">c</VERS></CHAPTER></BIBLEBOOK>)",
       "1.1.1=a;1.1.1=b;1.1.1=c;"},
  };
  for (const Case& c : cases) {
    auto r = parse_xml_bible(std::string("<XMLBIBLE>") + c.body + "</XMLBIBLE>", "D");
    // An empty expectation means the parse has to fail, because a document without any readable
    // verse is an error.
    if (std::string(c.verses).empty()) {
      EXPECT_FALSE(r.has_value()) << c.body;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error().message;
    EXPECT_EQ(verses_text(*r), c.verses) << c.body;
  }
}

TEST(XmlBible, VerseTextCleanUp) {
  // Tags are removed before references are decoded, so the "<i>" made from "&lt;i&gt;" stays in
  // the text. 55296 is the surrogate 0xD800 and vanishes, while hexadecimal references and &apos;
  // stay as written. "&#38;lt;" is decoded twice, first to "&lt;" and then to "<".
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {
      {"In the <STYLE css=\"x\">beginning</STYLE>  God", "In the beginning God"},
      {"a<br/>b", "a b"},
      {"&#65;&#x42;&#55296;", "A&#x42;"},
      {"a&#160;b", "a b"},
      {"&amp;lt;", "<"},
      {"&#38;lt;", "<"},
      {"&lt;i&gt;x", "<i>x"},
      {"&apos;s &quot;q&quot;", "&apos;s \"q\""},
      {"3 > 2", "3 2"},
      {"<note>a <i>b</i></note> c", "a b c"},
  };
  for (const Case& c : cases) {
    std::string xml = std::string(R"(<XMLBIBLE><BIBLEBOOK bnumber="1"><CHAPTER cnumber="1"><VERS vnumber="1">)") +
                      c.body + "</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>";
    auto r = parse_xml_bible(xml, "D");
    ASSERT_TRUE(r.has_value()) << c.body;
    EXPECT_EQ(r->verses.at(0).text, c.text) << c.body;
  }
  // Each tag leaves a space, and "&amp;amp;" loses one level of escaping only, since replaced text
  // is not scanned again.
  EXPECT_EQ(clean_xml_text("a<b>c</b>&amp;amp;"), "a c &amp;");
}

TEST(XmlBible, Metadata) {
  // Every case needs one readable verse, or the parse would fail before the metadata is looked at.
  const std::string verse = R"(<BIBLEBOOK bnumber="1"><CHAPTER cnumber="1"><VERS vnumber="1">a</VERS></CHAPTER></BIBLEBOOK>)";
  // An empty title element counts as missing and falls back to biblename, but an empty biblename
  // counts as present and gives an empty name, not "Default". Empty rights give way to the
  // publisher. Each head leaves the root element open; the loop closes it after the verse.
  struct Case {
    std::string head;
    std::string full_name;
    std::optional<std::string> abbreviation, language, copyright;
  } cases[] = {
      {R"(<XMLBIBLE biblename="Root"><INFORMATION><TITLE>  My  Bible </TITLE><identifier>MB</identifier>)"
       R"(<language>en</language><rights></rights><publisher>Pub</publisher></INFORMATION>)",
       "My Bible", "MB", "en", "Pub"},
      {R"(<XMLBIBLE biblename="Root"><INFORMATION><title></title></INFORMATION>)", "Root", {}, {}, {}},
      {R"(<XMLBIBLE biblename=""><INFORMATION></INFORMATION>)", "", {}, {}, {}},
      {R"(<XMLBIBLE>)", "Default", {}, {}, {}},
      // an information start tag with attributes is not read
      {R"(<XMLBIBLE biblename="Root"><INFORMATION lang="x"><title>T</title></INFORMATION>)", "Root", {}, {}, {}},
      // a second information block is ignored
      {R"(<XMLBIBLE><INFORMATION><title>One</title></INFORMATION><INFORMATION><title>Two</title></INFORMATION>)",
       "One", {}, {}, {}},
  };
  for (const Case& c : cases) {
    auto r = parse_xml_bible(c.head + verse + "</XMLBIBLE>", "Default");
    ASSERT_TRUE(r.has_value()) << c.head;
    EXPECT_EQ(r->full_name, c.full_name) << c.head;
    EXPECT_EQ(r->abbreviation, c.abbreviation) << c.head;
    EXPECT_EQ(r->language, c.language) << c.head;
    EXPECT_EQ(r->copyright, c.copyright) << c.head;
    EXPECT_EQ(r->source_format, "xml");
  }
  // Books without a root, named by the title or the default name.
  auto bare = parse_xml_bible(verse, "Psalms");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->full_name, "Psalms");
}

TEST(XmlBible, HostileShapesDoNotExhaustTheStack) {
  // 100 MB on one line.
  std::string line = R"(<XMLBIBLE><BIBLEBOOK bnumber="1"><CHAPTER cnumber="1"><VERS vnumber="1">)";
  line.append(100u << 20, 'a');
  line += "</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>";
  auto big = parse_xml_bible(line, "D");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->verses.at(0).text.size(), 100u << 20);
  // Asks for the 100 MB to be given back before the next large string is built.
  line.clear();
  line.shrink_to_fit();

  // A million nested elements inside a verse, then a readable verse.
  std::string deep = R"(<XMLBIBLE><BIBLEBOOK bnumber="1"><CHAPTER cnumber="1"><VERS vnumber="1">)";
  // Each opening and each closing adds a space to the verse's raw text, about two million in all,
  // which must collapse to leave just "x". The second verse shows that the walk finds its way back
  // out.
  for (int i = 0; i < 1'000'000; ++i) deep += "<i>";
  deep += "x";
  for (int i = 0; i < 1'000'000; ++i) deep += "</i>";
  deep += R"(</VERS><VERS vnumber="2">b</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>)";
  auto nested = parse_xml_bible(deep, "D");
  ASSERT_TRUE(nested.has_value());
  ASSERT_EQ(nested->verses.size(), 2u);
  EXPECT_EQ(nested->verses[0].text, "x");
  EXPECT_EQ(nested->verses[1].text, "b");
}

TEST(XmlBible, ABrokenDocumentKeepsWhatCameBefore) {
  // The mismatched end tag stops the XML parser, but the tree built so far is still walked. Only
  // the first verse is pinned; what becomes of the interrupted second one is left open.
  auto r = parse_xml_bible(
      R"(<XMLBIBLE><BIBLEBOOK bnumber="1"><CHAPTER cnumber="1"><VERS vnumber="1">a</VERS><VERS vnumber="2">b</WRONG>)",
      "D");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->verses.at(0).text, "a");
}

}  // namespace
}  // namespace vantora::bible
