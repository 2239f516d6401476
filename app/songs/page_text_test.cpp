/*
 * Exercises the song reader for web pages at two levels: the small text functions on short
 * strings, then extract_song_from_html on whole pages assembled by page(). The page tests share
 * one hymn in two forms, STANZAS as markup and STANZAS_TEXT as the words expected from it, so an
 * edit to one needs the same edit in the other. Each test builds its own input, and none relies on
 * another having run.
 */
#include "app/songs/page_text.h"

#include <gtest/gtest.h>

namespace vantora::songs {
namespace {

// Begins inside a paragraph and stops before its closing tag, so the tests put the opening and
// closing p tags around it. Both spellings of the break tag occur on purpose.
const char* STANZAS =
    "Amazing grace how sweet the sound<br>That saved a wretch like me<br/>I once was lost but now am found<br>"
    "Was blind but now I see</p><p>Twas grace that taught my heart to fear<br>And grace my fears relieved<br>"
    "How precious did that grace appear<br>The hour I first believed";

// Eight lines of words: each break tag in STANZAS is one line feed here, and the paragraph
// boundary in the middle is the blank line.
const char* STANZAS_TEXT =
    "Amazing grace how sweet the sound\nThat saved a wretch like me\nI once was lost but now am found\n"
    "Was blind but now I see\n\nTwas grace that taught my heart to fear\nAnd grace my fears relieved\n"
    "How precious did that grace appear\nThe hour I first believed";

std::string page(const std::string& head, const std::string& body) {
  return "<!doctype html><html><head>" + head + "</head><body>" + body + "</body></html>";
}

// Unknown input must come back byte for byte. Names are case-sensitive, a numeric reference may
// carry a plus sign, and numbers that are no character stay as written: D800 is a surrogate, and
// 1114112 is one past the last code point, 10FFFF. Without its semicolon a reference is plain
// text.
TEST(PageText, EntitiesDecodeOnlyWhatIsKnown) {
  const std::pair<const char*, const char*> cases[] = {
      {"a &amp; b", "a & b"},
      {"it&rsquo;s&hellip;", "it\u2019s\u2026"},
      {"&#8217;&#x2019;&#X2019;&#+65;", "\u2019\u2019\u2019A"},
      {"&AMP; &unknown; &#xD800; &#1114112;", "&AMP; &unknown; &#xD800; &#1114112;"},
      {"fish & chips and more; later", "fish & chips and more; later"},
      {"&nbsp;&copy;&lt;&gt;&quot;&apos;&#39;", " \u00A9<>\"''"},
      {"tail &amp", "tail &amp"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_entities(in), out) << in;
}

TEST(PageText, TagsStripToLinesAndStanzas) {
  // A closing paragraph leaves two line feeds, even at the very end; trimming them is left to
  // normalize_song_text.
  EXPECT_EQ(strip_tags("<p>One</p><p>Two<br>three</p>", false), "One\n\nTwo\nthree\n\n");
  // A "<" followed by a space or by the end of the text is kept as a character, and a ">" inside a
  // quoted attribute does not end the tag.
  EXPECT_EQ(strip_tags("a < b <a href='x>y'>link</a> 1<", false), "a < b link 1<");
  EXPECT_EQ(strip_tags("keep\tthis\nline", true), "keep\tthis\nline");
  EXPECT_EQ(strip_tags("keep\tthis\nline", false), "keep this line");
  // An unbalanced quote falls back to the first ">"; no ">" at all drops the rest.
  EXPECT_EQ(strip_tags("before <span title=\"unclosed>rest", false), "before rest");
  EXPECT_EQ(strip_tags("before <span title=x rest", false), "before ");
  // One call covers the rules together: CR LF counts as one break, runs of spaces shrink to one,
  // several blank lines become one, a no-break space is trimmed like a space, and blank lines at
  // both ends go.
  EXPECT_EQ(normalize_song_text("\r\n  a   b \n\n\n\u00A0c\n\n"), "a b\n\nc");
}

TEST(PageText, LyricTestJudgesTheShapeOfTheText) {
  EXPECT_FALSE(passes_lyric_test("aaaaaaaaaa\naaaaaaaaaa\naaaaaaaaaa\naaaaaaaaaa"));  // 43 bytes
  // Longer than the case above, but only three lines.
  EXPECT_FALSE(passes_lyric_test("a long enough line of text here\nanother long line of text\nand a third"));
  std::string wide;
  // Five lines are enough in number; at 95 characters each they read as prose rather than verse.
  for (int i = 0; i < 5; ++i) wide += std::string(95, 'w') + "\n";
  EXPECT_FALSE(passes_lyric_test(wide));
  // The blank line between the stanzas adds nothing: eight lines with words score 8.
  EXPECT_EQ(lyric_score(STANZAS_TEXT), 8u);
}

// A tail after a separator is cut only when it looks like a name: five words after the dash, or
// one very long word after the bar, leave the title whole. The zero-width space vanishes without
// leaving a space behind.
TEST(PageText, TitlesLoseSiteNamesAndSuffixes) {
  const std::pair<const char*, const char*> cases[] = {
      {"Amazing Grace - John Newton | Hymnary", "Amazing Grace"},
      {"Amazing Grace lyrics", "Amazing Grace"},
      {"Amazing Grace Lyrics", "Amazing Grace"},
      {"Song - a tail of four words", "Song - a tail of four words"},
      {"Song | a-very-long-site-name-dot-com", "Song | a-very-long-site-name-dot-com"},
      {"  Zero\u200Bwidth   gone  ", "Zerowidth gone"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_page_title(in), out) << in;
  // The phrase itself belongs to neither half, and a title without it yields no author rather than
  // an empty one.
  auto [title, author] = split_title_by_phrase("Be Still My Soul Lyrics by Katharina von Schlegel");
  EXPECT_EQ(title, "Be Still My Soul");
  EXPECT_EQ(author, "Katharina von Schlegel");
  EXPECT_EQ(split_title_by_phrase("Plain title").second, std::nullopt);
}

TEST(PageText, MarkedElementWithBreaksAndParagraphs) {
  std::string html = page("<title>Amazing Grace - John Newton | Hymns</title>",
                          "<nav><a>Home</a></nav><div class=\"lyrics\"><p>" + std::string(STANZAS) +
                              "</p></div>\n<footer>&copy; 2024 Site</footer>\n<p>&copy; Public domain text</p>\n");
  auto song = extract_song_from_html(html, "https://hymns.example/amazing");
  ASSERT_TRUE(song.has_value());
  EXPECT_EQ(song->lyrics, STANZAS_TEXT);
  EXPECT_EQ(song->title, "Amazing Grace");
  EXPECT_EQ(song->copyright, "\u00A9 Public domain text");  // the footer's line was removed with it
  EXPECT_EQ(song->source_url, "https://hymns.example/amazing");
}

TEST(PageText, StructuredDataWinsWhenItLooksLikeLyrics) {
  // In a raw string the \n stays as two characters, which is the JSON escape the reader has to
  // decode. The words sit one level down, in an object under "lyrics", and the author likewise
  // under "byArtist".
  std::string ld = R"({"@type":"MusicComposition","name":"Amazing Grace","byArtist":{"@type":"Person","name":"John Newton"},"lyrics":{"text":"Amazing grace how sweet the sound\nThat saved a wretch like me\nI once was lost but now am found\nWas blind but now I see"}})";
  // The element holds eight lines and the structured data four, so the result shows that the
  // source decides here, not the longer text. The og:title must lose to the JSON name as well.
  std::string html = page("<script type=\"application/ld+json\">" + ld + "</script><meta property=\"og:title\" content=\"Ignored\">",
                          "<div class=\"lyrics\"><p>" + std::string(STANZAS) + "</p></div>");
  auto song = extract_song_from_html(html, "u");
  ASSERT_TRUE(song.has_value());
  EXPECT_EQ(song->lyrics,
            "Amazing grace how sweet the sound\nThat saved a wretch like me\nI once was lost but now am found\n"
            "Was blind but now I see");
  EXPECT_EQ(song->title, "Amazing Grace");
  EXPECT_EQ(song->author, "John Newton");

  // An article of long lines in "text" is not lyrics: the element is used.
  std::string article(300, 'x');
  // The doubled backslash again puts a JSON escape into the page, giving four lines of 300
  // characters: enough lines, but far too wide.
  std::string html2 = page("<script type=\"application/ld+json\">{\"text\":\"" + article + "\\n" + article +
                               "\\n" + article + "\\n" + article + "\"}</script>",
                           "<div class=\"lyrics\"><p>" + std::string(STANZAS) + "</p></div>");
  EXPECT_EQ(extract_song_from_html(html2, "u")->lyrics, STANZAS_TEXT);
}

TEST(PageText, NestedElementsLinkListsAndPreformattedBlocks) {
  // The tighter inner element wins over its container.
  std::string nested = page("", "<div class=\"post-content\"><p>Intro words about the hymn and its writer.</p>"
                                "<div class=\"lyric\"><p>" + std::string(STANZAS) + "</p></div></div>");
  EXPECT_EQ(extract_song_from_html(nested, "u")->lyrics, STANZAS_TEXT);

  // A related-songs list is rejected; without another source there is no song.
  std::string links = page("", "<ul class=\"lyrics-list\"><li><a href=\"/1\">Song one here</a></li>"
                               "<li><a href=\"/2\">Song two here</a></li><li><a href=\"/3\">Song three</a></li>"
                               "<li><a href=\"/4\">Song four here</a></li></ul>");
  // There are four short lines, as a stanza might have, but all of their text is link text.
  EXPECT_FALSE(extract_song_from_html(links, "u").has_value());

  // A pre element needs no class to be found, and its line feeds are the line breaks of the song.
  std::string pre = page("<title>Holy Holy Holy</title>",
                         "<pre>Holy, holy, holy! Lord God Almighty!\nEarly in the morning our song shall rise to "
                         "thee\nHoly, holy, holy! Merciful and mighty!\nGod in three persons, blessed Trinity!</pre>");
  auto song = extract_song_from_html(pre, "u");
  ASSERT_TRUE(song.has_value());
  EXPECT_EQ(song->title, "Holy Holy Holy");
  // The first line is exactly 36 bytes long.
  EXPECT_EQ(song->lyrics.substr(0, 36), "Holy, holy, holy! Lord God Almighty!");

  // An unclosed script swallows the rest of the cleaned page.
  std::string unclosed = page("<title>T</title>", "<script>var x;<div class=\"lyrics\"><p>" + std::string(STANZAS) + "</p></div>");
  EXPECT_FALSE(extract_song_from_html(unclosed, "u").has_value());
  // A comment that is never closed hides what follows it, just as the open script does.
  std::string comment = page("", "<!-- <div class=\"lyrics\"><p>" + std::string(STANZAS) + "</p></div>");
  EXPECT_FALSE(extract_song_from_html(comment, "u").has_value());
}

// The cases cover, in order: no title at all, an author taken from the title phrase, unquoted
// attributes with an entity and outer spaces in the author, and an author of 150 characters, which
// is dropped whole instead of being shortened.
TEST(PageText, TitleAndAuthorFromThePage) {
  std::string body = "<div class=\"lyrics\"><p>" + std::string(STANZAS) + "</p></div>";
  struct Case {
    std::string head;
    std::string title;
    std::optional<std::string> author;
  };
  const Case cases[] = {
      {"", "Untitled", std::nullopt},
      {"<meta property=\"og:title\" content=\"Abide With Me lyrics by Henry Lyte\">", "Abide With Me", "Henry Lyte"},
      {"<meta name=twitter:title content=Solo><meta name=\"author\" content=\" Anon &amp; Co \">", "Solo", "Anon & Co"},
      {"<title>Be Thou My Vision Lyrics</title><meta name=\"author\" content=\"" + std::string(150, 'a') + "\">",
       "Be Thou My Vision", std::nullopt},
  };
  for (const auto& c : cases) {
    auto song = extract_song_from_html(page(c.head, body), "u");
    // ASSERT leaves the test at the first failure, which matters because the next lines
    // dereference the song.
    ASSERT_TRUE(song.has_value()) << c.head;
    EXPECT_EQ(song->title, c.title) << c.head;
    EXPECT_EQ(song->author, c.author) << c.head;
  }
}

TEST(PageText, JsonLdStringReadsValuesWithoutAParser) {
  // Escapes are decoded, while a lone surrogate and a carriage return are dropped without a
  // substitute.
  EXPECT_EQ(json_ld_string(R"({"name" : "A \"quoted\" \u00e9\n\ud800x\r"})", "name"), "A \"quoted\" \u00e9\nx");
  // When the value is an object, its own "name" is the answer; a number or a string that never
  // closes gives none.
  EXPECT_EQ(json_ld_string(R"({"author": {"@type":"Person", "name":"Watts"}})", "author"), "Watts");
  EXPECT_EQ(json_ld_string(R"({"year": 1719})", "year"), std::nullopt);
  EXPECT_EQ(json_ld_string(R"({"name": "unterminated)", "name"), std::nullopt);
}

}  // namespace
}  // namespace vantora::songs
