#include "app/scripture/normalize.h"

#include <gtest/gtest.h>

#include <iterator>

#include "app/scripture/pattern_texts.h"

namespace vantora::scripture {
namespace {

struct Row {
  const char* input;
  const char* expected;
};

TEST(NormalizeSpokenNumbers, CanonicalForms) {
  const Row rows[] = {
      {"", ""},
      {"  \t ", ""},
      {"let's turn to the book of John 3:16", "let turn to the book of John 3:16"},
      {"Romans chapter eight verse twenty eight to thirty", "Romans chapter eight verse 28 to thirty"},
      {"Psalm one hundred thirty nine", "Psalm 139"},
      {"one hundred, five hundred", "100, 500"},
      {"one hundred and five; two hundred thirteen", "105; 213"},
      {"one hundred twenty-one", "121"},
      {"twenty-one", "twenty-one"},
      {"twenty, eight", "28"},
      {"Psalm one nineteen", "Psalm one nineteen"},
      {"in Mark, one thirty nine", "in Mark, 139"},
      {"one twenty one", "121"},
      {"one fifty", "one fifty"},
      {"Psalm one fifty one", "Psalm one 51"},
      {"verses 3, 5 and 7", "verse 3, 5 and 7"},
      {"the last five verses", "the last five verse"},
      {"the last verses", "the last versesuncounted"},
      {"Corinthians 13 versus 4 through 7", "Corinthians 13 verse 4 through 7"},
      {"First Corinthians thirteen versus", "First Corinthians thirteen verse"},
      {"three versus four", "three versus four"},
      {"the first verses, five", "the first, verse, five"},
      {"chapters 3 and 4", "chapter 3 plus 4"},
      {"chapters three and four", "chapter three plus four"},
      {"chapter number five; chapters number 5", "chapter five; chapter 5"},
      {"uh John, um, three", "John, , three"},
      {"ROMANS Chapter Eight", "ROMANS Chapter Eight"},
      {"I like, John 3", "I , John 3"},
      // Hesitations go as whole words only; "like," takes its comma along
      // only when a word follows straight after it.
      {"like,the Romans 8:28", "the Romans 8:28"},
      {"LIKE, Romans 8:28", ", Romans 8:28"},
      {"Uh,um,er,ah like", ",,,"},
      {"likes like,, unlike like,2 John 3:16", "likes ,, unlike 2 John 3:16"},
      {"turn to er_ Genesis 1:1 um", "turn to er_ Genesis 1:1"},
      {"er\xC3\xA9 um", "\xC3\xA9"},
      {"John\xE2\x80\x99s gospel \xE2\x80\x9Cword\xE2\x80\x9D 3\xE2\x80\x93" "5", "John gospel \"word\" 3-5"},
      {"twenty to one", "twenty to one"},
      {"twenty verse", "twenty verse"},
      {"a\tb", "a\tb"},
  };
  for (const auto& r : rows) EXPECT_EQ(normalize_spoken_numbers(r.input), r.expected) << r.input;
  // Again, backwards: the last answers are kept per thread, and a kept one
  // must be the answer to that very text (the empty one and the blank one
  // among them), whether it is still kept or was pushed out.
  for (size_t i = std::size(rows); i-- > 0;)
    EXPECT_EQ(normalize_spoken_numbers(rows[i].input), rows[i].expected) << rows[i].input << " (again)";
}

// Every rule reads its words without their letter case, and a letter
// outside ASCII that folds onto one inside it ("\xC5\xBF", long s) counts
// as that letter.
TEST(NormalizeSpokenNumbers, RulesReadWordsInAnyCase) {
  const Row rows[] = {
      {"The LAST VERSES", "The LAST versesuncounted"},
      {"the FIRST verses, five", "the FIRST, verse, five"},
      {"CHAPTERS 3 AND 4", "chapter 3 plus 4"},
      {"Chapter NUMBER five", "Chapter five"},
      {"VERSE NUMBER 4", "verse 4"},
      {"ONE HUNDRED and Five", "105"},
      {"TWENTY, EIGHT", "28"},
      {"ONE THIRTY NINE", "139"},
      {"John`s gospel, a `word`", "John gospel, a 'word'"},
      {"a \t b\n\nc", "a b c"},
      {"the la\xC5\xBFt ver\xC5\xBF" "es", "the la\xC5\xBFt versesuncounted"},
      {"ver\xC5\xBF" "es 3 and 4", "verse 3 and 4"},
  };
  for (const auto& r : rows) EXPECT_EQ(normalize_spoken_numbers(r.input), r.expected) << r.input;
}

// Where a rule's words meet other words: only a whole word (letters,
// digits and "_" joined to it make it another) is rewritten, and white
// space other than the space reads as a space.
TEST(NormalizeSpokenNumbers, RulesStopAtWordEdges) {
  const Row rows[] = {
      {"John's and Paul`s, the ''s, 's'sx, it'S, x's_y, a's9, ends with 's",
       "John and Paul, the ', 'sx, it'S, x's_y, a's9, ends with"},
      {"rock`s `word` ``s", "rock 'word' '"},
      {"verses Verses VERSES versesx xverses _verses verses_ 9verses verses9 verses-3 verses.",
       "verse verse verse versesx xverses _verses verses_ 9verses verses9 verse-3 verse."},
      {"the first verses three, last verses, final  verses, FINAL VERSES 4",
       "the first, verse three, last versesuncounted, final versesuncounted, FINAL, verse 4"},
      {"twenty one, Thirty,, two, forty ,five fifty-six sixty  seven", "21, 32, 45 fifty-six 67"},
      {"twenty ones, twenty seventeen, twentyone, xtwenty one, twenty one_, _twenty one, 9twenty one",
       "twenty ones, twenty seventeen, twentyone, xtwenty one, twenty one_, _twenty one, 9twenty one"},
      {"seventy eight eighty nine ninety nine ninety", "78 89 99 ninety"},
      {"twenty verse three, twenty to three, twenty through two, twenty thru one, twenty two",
       "twenty verse three, twenty to three, twenty through two, twenty thru one, 22"},
      {"one twenty one, one-twenty one, one, twenty one, done twenty one, ONE NINETY NINE, one twenty-one",
       "121, one-21, one, 21, done 21, ONE 99, 121"},
      {"twenty\tone, twenty", "21, twenty"},
      {"twenty\vone and thirty\ftwo", "21 and 32"},
  };
  for (const auto& r : rows) EXPECT_EQ(normalize_spoken_numbers(r.input), r.expected) << r.input;
}

// Spoken forms written out before the number rules, and left alone where
// they are ordinary words.
TEST(NormalizeSpokenNumbers, SpokenBookNamesOrdinalsAndDigitByDigit) {
  const Row rows[] = {
      {"psalm one oh seven verse one", "psalm 107 verse one"},
      {"psalm one oh seven, verse one", "psalm 107, verse one"},
      {"psalm one o give thanks", "psalm one o give thanks"},
      {"the fifty first psalm", "psalm 51"},
      {"the hundredth psalm, a song", "psalm 100, a song"},
      {"the one hundred and twenty first psalm", "psalm 121"},
      {"the 23rd psalm", "psalm 23"},
      {"the first psalm we sing", "the first psalm we sing"},
      {"the second psalm", "the second psalm"},
      {"the fifty, first psalm", "the fifty, first psalm"},
      {"two timothy one seven", "2 Timothy one seven"},
      {"one john four eight", "1 John four eight"},
      {"second pete three nine", "2 Peter three nine"},
      {"three john chapter one", "3 John chapter one"},
      {"third john chapter one", "third john chapter one"},  // an alias of its own
      {"one john said it", "one john said it"},
      {"turn to john 3:16", "turn to john 3:16"},
      {"he brews 12:2", "Hebrews 12:2"},
      {"he brews coffee at 7", "he brews coffee at 7"},
      {"Collisions 3:23", "Colossians 3:23"},
      {"the collisions 3 times", "the Colossians 3 times"},
      {"Genisis 28:15", "Genesis 28:15"},
      {"Genisis 28 says", "Genisis 28 says"},
      {"Levitcus nineteen eighteen", "Leviticus nineteen eighteen"},
      {"timothy chapter 1", "timothy chapter 1"},
      {"meeting 6:45", "meeting 6:45"},
      // "one nineteen" after "psalm" is a chapter only when its verse follows.
      {"psalm one nineteen verse one oh five", "psalm 119 verse 105"},
      {"psalms one fifty, verse six", "psalms 150, verse six"},
      {"psalm one twenty one verse one", "psalm 121 verse one"},
      {"psalm one nineteen is long", "psalm one nineteen is long"},
      {"john one twelve verse", "john one twelve verse"},
      // "through to" is "through".
      {"Romans 8:28 through to verse 30", "Romans 8:28 through verse 30"},
      {"read it through to the end", "read it through the end"},
      // A list said without its commas, closed by "and" or by the text's end.
      {"verses ten eleven and twenty eight", "verse ten, eleven and 28"},
      {"John 3 VERSE ten eleven and twelve", "John 3 VERSE ten, eleven and twelve"},
      {"verses 4 8 and 18", "verse 4, 8 and 18"},
      {"verses one two", "verse one, two"},
      {"verses one two and", "verse one, two and"},
      {"verse one two kings", "verse one two kings"},
      {"verse 3 and 4", "verse 3 and 4"},
  };
  for (const auto& r : rows) EXPECT_EQ(normalize_spoken_numbers(r.input), r.expected) << r.input;
}

// A number the recogniser wrote as a like-sounding word is read as that
// number where only a reference's number can stand; the same words in
// ordinary speech, and "to" between two numbers, stay as said.
TEST(NormalizeSpokenNumbers, NumberHomophonesInAReferencesPlace) {
  const Row rows[] = {
      {"hosea chapter on verse nine", "hosea chapter one verse nine"},
      {"romans chapter eight verse twenty want", "romans chapter eight verse 21"},
      {"psalm thirty want", "psalm 31"},
      {"john chapter for verse sixteen", "john chapter four verse sixteen"},
      {"luke chapter too verse eleven", "luke chapter two verse eleven"},
      {"hebrews twelve twenty ate", "hebrews twelve 28"},
      {"acts chapter two verse for", "acts chapter two verse four"},
      {"verses won through five", "verse one through five"},
      {"john for sixteen", "john four sixteen"},
      {"genesis chapter won, verse one", "genesis chapter one, verse one"},
      // Straight after a numbered book no number has been said for "to" to
      // run from; a one-word name may be a word.
      {"first peter to twenty four", "first peter two 24"},
      {"second kings too five", "second kings two five"},
      {"john to seven", "john to seven"},
      {"he gave the job to three men", "he gave the job to three men"},
      {"he did the job for three days", "he did the job for three days"},
      {"we sang psalms for two hours", "we sang psalms for two hours"},
      {"second kings for five", "second kings four five"},
      {"first peter for seven", "first peter four seven"},
      // A verse after a chapter with the next reference joined on.
      {"leviticus nineteen to and first peter", "leviticus nineteen two and first peter"},
      {"leviticus nineteen through an first peter", "leviticus nineteen two an first peter"},
      {"romans eight thru and john", "romans eight two and john"},
      {"leviticus nineteen to end first peter one sixteen", "leviticus nineteen two end first peter one sixteen"},
      {"leviticus nineteen through end first peter", "leviticus nineteen two end first peter"},
      // A range word that leads to a number, or no book after "and", stays.
      {"leviticus nineteen through twenty and first peter", "leviticus nineteen through twenty and first peter"},
      {"we read leviticus nineteen through and through", "we read leviticus nineteen through and through"},
      {"leviticus nineteen to see", "leviticus nineteen to see"},
      {"read genesis one to end before we pray", "read genesis one to end before we pray"},
      // Ordinary words where they are words.
      {"look at verse for a moment", "look at verse for a moment"},
      {"verse twenty to thirty", "verse twenty to thirty"},
      {"twenty to one", "twenty to one"},
      {"from romans to john", "from romans to john"},
      {"we went on to the next chapter", "we went on to the next chapter"},
      {"I want to go for a walk", "I want to go for a walk"},
      {"the chapter on love", "the chapter on love"},
  };
  for (const auto& r : rows) EXPECT_EQ(normalize_spoken_numbers(r.input), r.expected) << r.input;
}

// After "verse" or a tens word the verse's own words may follow its number
// straight away: a homophone there is the number unless the words read as
// ordinary speech. "for", "to", "on" are taken only after a chapter's number
// and its "verse"; "what" is English and stays.
TEST(NormalizeSpokenNumbers, NumberHomophonesBeforeTheVersesWords) {
  const Row rows[] = {
      {"genesis chapter one verse want in the beginning", "genesis chapter one verse one in the beginning"},
      {"verse want in the beginning", "verse one in the beginning"},
      {"psalm thirty watt they", "psalm 31 they"},
      {"john chapter eleven verse thirty won jesus wept", "john chapter eleven verse 31 jesus wept"},
      {"romans eight verse twenty ate we know", "romans eight verse 28 we know"},
      {"acts two verse for they were all filled", "acts two verse four they were all filled"},
      {"romans chapter 8 verse to he that spared", "romans chapter 8 verse two he that spared"},
      {"micah chapter five verse do look well enough", "micah chapter five verse two look well enough"},
      {"what do you do", "what do you do"},
      {"verse do you see it", "verse do you see it"},
      // Ordinary speech keeps its words.
      {"we read it verse for verse", "we read it verse for verse"},
      {"romans eight verse for verse", "romans eight verse for verse"},
      {"from verse to verse", "from verse to verse"},
      {"he went from chapter to chapter", "he went from chapter to chapter"},
      {"romans eight verses to verses", "romans eight verse to verse"},
      {"romans eight verse for the creature", "romans eight verse for the creature"},
      {"here is a verse to remember", "here is a verse to remember"},
      {"this verse too says it", "this verse too says it"},
      {"these verses want us to see", "these verse want us to see"},
      {"john three verse thirty for he must increase", "john three verse thirty for he must increase"},
      {"psalm twenty three verse on the", "psalm 23 verse on the"},
      {"verse thirty what does it say", "verse thirty what does it say"},
      {"psalm thirty what they", "psalm thirty what they"},
      // After a book's name a homophone is a number only where one number
      // follows: with a chapter and a verse after it, it is a word.
      {"look act on three sixteen it is", "look act on three sixteen it is"},
      {"first peter to twenty four", "first peter two 24"},
      {"leviticus nineteen to add first peter", "leviticus nineteen two add first peter"},
      // A range's end after "through" and a number.
      {"psalm twenty three verses one through sex the whole psalm", "psalm 23 verse one through six the whole psalm"},
      {"they went through sex and drugs", "they went through sex and drugs"},
      {"verses one through to six", "verse one through six"},
      // The list's "and" heard as a near word, between verse numbers only.
      {"galatians five verses twenty two when twenty three against", "galatians five verse 22 and 23 against"},
      {"in verse two when two men came", "in verse two when two men came"},
  };
  for (const auto& r : rows) EXPECT_EQ(normalize_spoken_numbers(r.input), r.expected) << r.input;
}

TEST(NormalizeSpokenNumbers, IllFormedInputComesBackWellFormed) {
  std::string out = normalize_spoken_numbers("John \xFF 3:16 \xC3");
  EXPECT_EQ(out, "John \xEF\xBF\xBD 3:16 \xEF\xBF\xBD");
}

TEST(RewriteSpokenReferences, CompactsChapterWordForms) {
  const Row rows[] = {
      {"no chapter-word here", "no chapter-word here"},
      {"Romans 8 chapter 28 for we know", "Romans 8:28 for we know"},
      {"Romans 8 chapter 28 and 29", "Romans 8:28 and 29"},
      {"Romans 8 chapter 28 and verse 30", "Romans 8 chapter 28 and verse 30"},
      {"John 3 chapter 16 verse 17", "John 3 chapter 16 verse 17"},
      {"John 3 chapter 40 so", "John 3 chapter 40 so"},
      {"Genesis 51 chapter 1 and", "Genesis 51 chapter 1 and"},
      {"Jude 1 chapter 25 amen", "Jude 1:25 amen"},
      {"Romans 8 Chapter 28 for", "Romans 8:28 for"},
      {"Romans 8 chapter 28.", "Romans 8 chapter 28."},
      {"Romans 8 chapter 28 for we, and John 3 chapter 16 God so", "Romans 8:28 for we, and John 3:16 God so"},
  };
  for (const auto& r : rows) EXPECT_EQ(rewrite_spoken_references(r.input), r.expected) << r.input;
}

TEST(RewriteSpokenReferences, LongTextIsKeptWhole) {
  std::string text(20000, 'a');
  text += " Romans 8 chapter 28 for we know";
  std::string out = rewrite_spoken_references(text);
  EXPECT_TRUE(BOOK_CHAPTER_WORD_VERSE_PATTERN->is_plain());
  EXPECT_EQ(out.size(), text.size() - std::string(" chapter ").size() + 1);  // ":" in its place
  EXPECT_TRUE(out.ends_with("Romans 8:28 for we know"));
}

TEST(PatternFamilies, EdgeCasesOfSinglePatterns) {
  struct Case {
    const PatternCell* cell;
    const char* text;
    const char* whole;  // nullptr: no match
  } cases[] = {
      {&VERSE_LIST_PATTERN, "verse 3, 5 and 7", "verse 3, 5 and 7"},
      {&VERSE_LIST_PATTERN, "3:16-18", "16-18"},
      {&VERSE_LIST_PATTERN, "verses 3, 5 and 7", nullptr},
      {&VERSE_LIST_PATTERN, "v. 3 and 4", "v. 3 and 4"},
      {&VERSE_LIST_PATTERN, "vs 3", "vs 3"},
      {&VERSE_LIST_PATTERN, "verse 4 and 1 John", "verse 4"},
      {&VERSE_LIST_PATTERN, "verse 1,000", nullptr},
      {&BOOK_CHAPTER_ONLY_PATTERN, "John 3.", "John 3"},
      {&BOOK_CHAPTER_ONLY_PATTERN, "John 3:16", nullptr},
      {&BOOK_CHAPTER_ONLY_PATTERN, "John 3 verse 16", nullptr},
      {&BOOK_CHAPTER_ONLY_PATTERN, "John three sixteen", nullptr},
      {&TENS_UNITS_PATTERN, "twenty one", "twenty one"},
      {&TENS_UNITS_PATTERN, "twenty, one", "twenty, one"},
      {&TENS_UNITS_PATTERN, "twenty to one", nullptr},
      {&TENS_UNITS_PATTERN, "twenty verse", nullptr},
      {&RUN_TOGETHER_RANGE_PATTERN, "Mark 135 to 37", " 135 to 37"},
      {&RUN_TOGETHER_RANGE_PATTERN, "Mark 99 to 37", nullptr},
      {&RUN_TOGETHER_RANGE_PATTERN, "Mark 151 to 37", nullptr},
      {&WHICH_VERSES_PATTERN, "the last verse", "the last verse"},
      {&WHICH_VERSES_PATTERN, "the first 3 verse", "the first 3 verse"},
      {&WHICH_VERSES_PATTERN, "the last five verses", nullptr},
      {&LIST_TAIL_PATTERN, " of some 3", nullptr},
      {&LIST_TAIL_PATTERN, " of John 3.", " of John 3"},
      {&COMMA_ONLY_PATTERN, ", ", ", "},
      {&COMMA_ONLY_PATTERN, ",", ","},
      {&COMMA_ONLY_PATTERN, ", x", nullptr},
  };
  for (const auto& c : cases) {
    auto m = c.cell->get().find(c.text);
    if (!c.whole) {
      EXPECT_FALSE(m) << c.cell->name() << " on '" << c.text << "' gave '" << m->whole() << "'";
    } else {
      ASSERT_TRUE(m) << c.cell->name() << " on '" << c.text << "'";
      EXPECT_EQ(m->whole(), c.whole) << c.cell->name() << " on '" << c.text << "'";
    }
  }
  auto item = VERSE_RANGE_ITEM_PATTERN->find("3 to the end of the chapter");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->get("a"), "3");
  EXPECT_TRUE(item->get("end"));
  EXPECT_FALSE(item->get("b"));
}

}  // namespace
}  // namespace vantora::scripture
