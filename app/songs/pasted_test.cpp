/*
 * Checks how pasted text is cut down to a song: first the three line tests on their own, then
 * song_read_pasted as a whole through the read helper, which passes no source address. The pastes
 * are put together from VERSE and CHORUS, so the expected words are rebuilt from the same
 * constants and compared to the byte. The last tests set the two entry points side by side:
 * song_read_pasted answers an oversized paste from its first part, while read_pasted_song refuses
 * it.
 */
#include "app/songs/pasted.h"

#include <gtest/gtest.h>

namespace vantora::songs {
namespace {

const char* VERSE =
    "When peace like a river attendeth my way\nWhen sorrows like sea billows roll\n"
    "Whatever my lot thou hast taught me to say\nIt is well it is well with my soul";
const char* CHORUS = "It is well with my soul\nIt is well it is well with my soul";

FetchedSong read(const std::string& text) { return song_read_pasted(text, std::nullopt); }

TEST(Pasted, LineTests) {
  struct Case {
    const char* line;
    bool boilerplate, lyric, heading;
  };
  // The three tests answer independently, so one line may pass several: a quoted title is both
  // lyric and heading, and the menu line is both boilerplate and heading. "Thanks be to God" keeps
  // the credit rule from taking hymn words that merely open with "Thanks", and "htt" keeps the web
  // address rule from taking a shorter word.
  const Case cases[] = {
      {"Home | Songs | Lyrics", true, false, true},
      {"\u2022", true, false, false},
      {"  Share  ", true, false, false},
      {"Thanks to John for these lyrics", true, false, true},
      {"Thanks be to God", false, true, false},
      {"https://songs.example/well", false, false, false},
      {"htt", false, true, false},
      {"\"It Is Well\"", false, true, true},
      {"\u201CIt Is Well\u201D", false, true, true},
      {"Example Artist Lyrics", false, true, true},
      {"12345", false, false, false},
      {"", false, false, false},
      {"\u00A9 1876 Public Domain", true, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_site_boilerplate_line(c.line), c.boilerplate) << c.line;
    EXPECT_EQ(is_lyric_line(c.line), c.lyric) << c.line;
    EXPECT_EQ(is_heading_line(c.line), c.heading) << c.line;
  }
  // The length limit is inclusive: 120 bytes still make a lyric line, 121 do not.
  EXPECT_FALSE(is_lyric_line(std::string(121, 'a')));
  EXPECT_TRUE(is_lyric_line(std::string(120, 'a')));
}

TEST(Pasted, LineEndsAndSpacesDoNotMatter) {
  std::string lf = std::string("\"It Is Well\"\n\n") + VERSE + "\n\n" + CHORUS + "\n";
  std::string mixed;
  for (char c : lf) {
    if (c == '\n') mixed += "\r\n";
    else if (c == ' ') mixed += "\u00A0";
    else mixed += c;
  }
  // Erasing the LF of the first CRLF pair leaves a bare CR, so one paste mixes both kinds of line
  // end.
  mixed.erase(mixed.find("\r\n") + 1, 1);  // one lone CR as well
  auto a = read(lf), b = read(mixed);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.title, "It Is Well");
  EXPECT_EQ(a.lyrics, std::string(VERSE) + "\n\n" + CHORUS);
  EXPECT_EQ(a.source_url, "");
}

TEST(Pasted, ClutterAroundTheWordsIsLeftOut) {
  std::string paste = std::string("Menu\nSearch\nHome | Songs | Lyrics\nExample Artist Lyrics\n\n\"It Is Well\"\n\n") +
                      VERSE + "\nShare\nWhen sorrows like sea billows roll\n\n" + CHORUS +
                      "\n\nShare\nRelated songs\nAnother song title\nYet another\nOne more title here\n"
                      "CCLI Song # 22025\n\u00A9 1876 Public Domain\n";
  auto s = read(paste);
  EXPECT_EQ(s.title, "It Is Well");
  EXPECT_EQ(s.author, "Example Artist");
  // "Share" is boilerplate when judged alone, yet here it stays because lyric lines stand directly
  // on both sides of it; the later "Share", after the chorus and a blank line, falls outside the
  // chosen stretch.
  EXPECT_EQ(s.lyrics, std::string(VERSE) + "\nShare\nWhen sorrows like sea billows roll\n\n" + CHORUS);
  EXPECT_EQ(s.copyright, "CCLI Song # 22025");
}

TEST(Pasted, TitlesAndAuthorsFromTheFirstLines) {
  struct Case {
    std::string first;
    std::string title;
    std::optional<std::string> author;
  };
  // Around a dash the artist may stand first, as in the first case, where the long second half
  // becomes the title. In the last case the name after "lyrics by" is 120 letters long, so the
  // author is dropped while the title is still taken.
  const Case cases[] = {
      {"Example Artist - A Song With A Long Title", "A Song With A Long Title", "Example Artist"},
      {"Song Title - Short Name", "Song Title", std::nullopt},
      {"Song Title lyrics by Some Artist", "Song Title", "Some Artist"},
      {"Song Title lyrics by " + std::string(120, 'a'), "Song Title", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = read(c.first + "\n" + VERSE + "\n\n" + CHORUS);
    EXPECT_EQ(s.title, c.title) << c.first;
    EXPECT_EQ(s.author, c.author) << c.first;
    // Not a heading: a line short enough to be a lyric stays in the words.
    if (c.first.size() <= 120) {
      EXPECT_EQ(s.lyrics.substr(0, c.first.size()), c.first);
    }
  }
}

TEST(Pasted, DoubleSpacedPastesCloseUp) {
  std::string four = "Line one of the song here\n\nLine two of the song here\n\nLine three of the song\n\n"
                     "Line four of the song here\n";
  // Four lines with a blank after each count as double spacing and are joined; the three lines
  // below are too few for that and keep their blanks.
  EXPECT_EQ(read(four).lyrics,
            "Line one of the song here\nLine two of the song here\nLine three of the song\nLine four of the song here");
  std::string three = "A first longer line of words\n\nA second longer line of words\n\nA third longer line of words\n";
  EXPECT_EQ(read(three).lyrics, "A first longer line of words\n\nA second longer line of words\n\nA third longer line of words");
}

TEST(Pasted, EmptyAndHugePastesStillAnswer) {
  auto empty = song_read_pasted("", std::string("https://songs.example/x"));
  // With nothing to read the title falls back to "Untitled", the words are empty, and the source
  // address is still carried through.
  EXPECT_EQ(empty, (FetchedSong{"Untitled", std::nullopt, "", std::nullopt, "https://songs.example/x"}));
  // Past 512 KiB nothing is read; a cut inside a character moves back.
  std::string huge = std::string(VERSE) + "\n\n" + std::string(PASTE_MAX_BYTES - 1 - std::string(VERSE).size() - 2, 'x') +
                     "\u00E9 after the limit";
  // The filler ends one byte short of the limit, so the two-byte character starts on the last byte
  // allowed. The cut has to step back by one, or half a character would be left in the words.
  auto s = read(huge);
  EXPECT_EQ(s.lyrics.find("after the limit"), std::string::npos);
  EXPECT_EQ(s.lyrics.find("\u00E9"), std::string::npos);
}

// A paste past the limit is refused in words, never read in part.
TEST(Pasted, APasteOverTheLimitIsRefusedNotCut) {
  auto refused = read_pasted_song(std::string(20u << 20, 'x'), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "The pasted text is 20.0 MB; Vantora reads at most 512 KB at a time, far more than one song. Paste the "
            "words of one song.");
  // Verse, blank line and filler add up to exactly PASTE_MAX_BYTES, the largest paste still
  // accepted.
  const std::string at_limit = std::string(VERSE) + "\n\n" + std::string(PASTE_MAX_BYTES - std::string(VERSE).size() - 2, 'x');
  ASSERT_EQ(at_limit.size(), PASTE_MAX_BYTES);
  EXPECT_TRUE(read_pasted_song(at_limit, std::nullopt).has_value());
}

}  // namespace
}  // namespace vantora::songs
