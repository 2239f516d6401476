#include "app/scripture/warm_up.h"

#include <fmt/format.h>

#include <mutex>
#include <numeric>
#include <set>

#include "app/scripture/books.h"
#include "app/scripture/context_finder.h"
#include "app/scripture/continuation.h"
#include "app/scripture/entry_points.h"
#include "app/scripture/navigation.h"
#include "app/scripture/normalize.h"
#include "app/scripture/numbers.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/scripture_samples.h"
#include "app/scripture/unicode_text.h"
#include "app/scripture/utterance.h"

namespace vantora::scripture {

void warm_up_scripture_parser(const std::function<bool()>& go_on) {
  book_alias_lookup();
  for (const PatternCell* cell : all_pattern_cells()) {
    if (!go_on()) return;
    cell->get();
  }
  if (!go_on()) return;
  navigation_patterns();
  if (!go_on()) return;

  const std::string_view s = WARM_UP_MAIN_SAMPLE;
  const ReferenceContext john_3{"John", 3};
  const ReferenceContext none{};
  // Every result is dropped: only the built patterns and the engines'
  // per-thread scratch space are wanted. The flag is looked at between
  // steps: on a busy computer a step may take seconds, and a close must
  // not wait for all of them.
  const std::function<void()> steps[] = {
      [&] { static_cast<void>(parse_utterance_references(s, john_3)); },
      [&] { static_cast<void>(parse_references(s, none, true)); },
      [&] { static_cast<void>(find_references_with_context(s, PreviousReference{"John", 3}, false)); },
      [&] { static_cast<void>(is_trailing_navigation(s, john_3)); },
      [&] { static_cast<void>(navigation_may_continue(s, 10)); },
      [&] { static_cast<void>(ends_waiting_for_count(s)); },
      [&] { static_cast<void>(starts_with_unit_word(s)); },
      [&] { if (starts_with_number("2 is where")) static_cast<void>(ends_with_number_and("Genesis 1 and")); },
      [&] { static_cast<void>(AND_FORM_WHOLE_PATTERN->is_match(trim_unicode_space("Genesis 1 and 2"))); },
      [&] { static_cast<void>(ends_waiting_for_verse("Daniel 11 verse", "32")); },
      [&] { static_cast<void>(has_run_together_number("Mark 135 to 37")); },
      [&] { static_cast<void>(finished_verse_range(s, john_3)); },
      [&] { static_cast<void>(is_bare_number_list("eleven and twelve.", true)); },
      [&] { static_cast<void>(has_chapter_or_list_reference(s, john_3)); },
      [&] { static_cast<void>(find_navigation_command(s, s, john_3)); },
      [&] { static_cast<void>(parse_reference_query(s)); },
      [&] { static_cast<void>(join_split_reference("Let us go to Daniel", "six verse 10", john_3, true)); },
      [&] { static_cast<void>(join_split_reference("Let us go to Daniel 6", "16:1, he said", john_3, true)); },
      [&] { static_cast<void>(mentions_book_in_context("in the Gospel of John, Romans says")); },
      [&] { static_cast<void>(last_reference_in_text(s, john_3)); },
      [&] { static_cast<void>(has_bookless_chapter_verse("six verse 10", john_3)); },
      [&] { static_cast<void>(WHICH_VERSES_PATTERN->is_match(normalize_spoken_numbers(s))); },
      [&] { static_cast<void>(ends_waiting_for_which_verses("Genesis 2 the last")); },
      [&] { static_cast<void>(apply_which_verses("Genesis chapter 2.", "The last five verses.", none)); },
  };
  for (const auto& step : steps) {
    if (!go_on()) return;
    step();
  }
}

}  // namespace vantora::scripture

namespace vantora::scripture {

namespace {

// How sentences lead into a reference and what follows it; ordinary words
// around the names matter as much as the names, since the automata's states
// follow every word read.
constexpr std::string_view LEAD_INS[] = {
    "so turn with me to",
    "let us read together from",
    "open your bibles to",
    "and as it says in",
    "this morning we find in",
    "please look at",
    "our text today is",
    "we read in the book of",
    "the passage comes from",
    "and then",
};
constexpr std::string_view FOLLOWERS[] = {
    "and we will see what it means for us",
    "where the word of god speaks to his people",
    "before we pray together",
    "which tells us that we are loved",
    "if you have your bible with you",
};

// "twenty three", "one hundred nineteen": a number as a preacher says it.
std::string spoken(int64_t n) {
  const auto& units = UNIT_NUMBER_WORDS;  // one .. nineteen
  const auto& tens = TENS_NUMBER_WORDS;   // twenty .. ninety
  std::string out;
  if (n >= 100) {
    out = std::string(units[static_cast<size_t>(n / 100 - 1)].word) + " hundred";
    n %= 100;
    if (n == 0) return out;
    out += ' ';
  }
  if (n < 20) return out + std::string(units[static_cast<size_t>(n - 1)].word);
  out += std::string(tens[static_cast<size_t>(n / 10 - 2)].word);
  if (n % 10) out += " " + std::string(units[static_cast<size_t>(n % 10 - 1)].word);
  return out;
}

// The other ways a number is written out: hyphened tens ("twenty-three"),
// "and" after the hundreds, or digits.
std::string number_form(int64_t n, size_t form) {
  switch (form % 4) {
    case 0:
      return spoken(n);
    case 1: {
      std::string out = spoken(n);
      if (n % 100 > 20 && n % 10 != 0) out[out.rfind(' ')] = '-';
      return out;
    }
    case 2: {
      std::string out = spoken(n);
      if (n > 100 && n % 100 != 0) out.insert(out.find(" hundred") + 8, " and");
      return out;
    }
    default:
      return std::to_string(n);
  }
}

// The shapes the families read, each with one book, its chapter and verses;
// {0} lead-in, {1} book, {2} chapter, {3} verse, {4} a later verse, {5}
// the words after. Several shapes hold the same numbers in other words, so
// the states between a book's name and what follows it are met in every
// family's automaton, not only in the one that takes the reference.
constexpr std::string_view SHAPES[] = {
    "{0} {1} chapter {2} verses {3} through {4} {5}",
    "{0} {1} chapter {2} starting at verse {3} {5}",
    "{0} {1} {2} verses {3} to {4} {5}",
    "{0} {1} {2} verse {3} and {4} {5}",
    "{0} {1} chapter {2}, and look at verse {3} {5}",
    "{0} verses {3}, {4} and {3} of {1} {2} {5}",
    "{0} {1} {2} {3} through {4} {5}",
    "{0} the book of {1} chapter {2} verse {3} {5}",
    "{0} {1} {2}, verse {3} {5}",
    "{0} {1} chapter number {2} verse number {3} {5}",
    "{0} {1} {2} verses {3} and {4}, {5}",
    "{0} {1} {2} {3} {5}",
    "{0} {1} verses {3} through {4} {5}",
    "{0} {1} verse {3} {5}",
};

// Ordinary words of a sermon, none a number or a book's name. The automata's states after a reference, and before
// one, follow every word read there: a walk that only ever meets the same
// few words around its references leaves the states of all others to the
// finals.
constexpr std::string_view ORDINARY_WORDS[] = {
    "the", "of", "and", "that", "it", "he", "was", "for", "on", "are", "with", "they", "be", "at", "this",
    "have", "from", "or", "had", "by", "but", "not", "what", "all", "were", "we", "when", "your", "can",
    "said", "there", "each", "which", "she", "do", "how", "their", "if", "will", "up", "other", "about",
    "out", "many", "them", "these", "so", "some", "her", "would", "make", "like", "him", "into", "has",
    "more", "write", "see", "way", "could", "people", "my", "than", "water", "been", "who", "its", "now",
    "long", "down", "day", "did", "get", "made", "may", "over", "new", "sound", "take", "only", "little",
    "work", "know", "place", "year", "live", "me", "back", "give", "most", "very", "after", "thing", "our",
    "just", "name", "good", "sentence", "man", "think", "say", "great", "where", "help", "through", "much",
    "before", "line", "right", "too", "mean", "old", "any", "same", "tell", "boy", "follow", "came", "want",
    "show", "also", "around", "form", "small", "set", "put", "end", "does", "another", "well", "large",
    "must", "big", "even", "such", "because", "turn", "here", "why", "ask", "went", "men", "read", "need",
    "land", "different", "home", "us", "move", "try", "kind", "hand", "picture", "again", "change", "off",
    "play", "spell", "air", "away", "animal", "house", "point", "page", "letter", "mother", "answer",
    "found", "study", "still", "learn", "should", "world", "high", "every", "near", "add", "food",
    "between", "own", "below", "country", "plant", "last", "school", "father", "keep", "tree", "never",
    "start", "city", "earth", "eye", "light", "thought", "head", "under", "story", "saw", "left", "few",
    "while", "along", "might", "close", "something", "seem", "next", "hard", "open", "example", "begin",
    "life", "always", "those", "both", "paper", "together", "got", "group", "often", "run", "important",
    "until", "children", "side", "feet", "car", "mile", "night", "walk", "white", "sea", "began", "grow",
    "took", "river", "carry", "state", "once", "book", "hear", "stop", "without", "second", "later", "miss",
    "idea", "enough", "eat", "face", "watch", "far", "really", "almost", "let", "above", "girl",
    "sometimes", "mountain", "cut", "young", "talk", "soon", "list", "song", "being", "leave", "family",
    "god", "jesus", "christ", "holy", "spirit", "grace", "faith", "love", "hope", "peace", "church",
    "pray", "prayer", "heart", "soul", "sin", "sins", "forgive", "mercy", "glory", "heaven", "kingdom",
    "truth", "word", "gospel", "cross", "blood", "saved", "salvation", "amen", "hallelujah", "praise",
    "worship", "brothers", "sisters", "friends", "morning", "today", "tonight", "sunday", "service",
    "sermon", "pastor", "preach", "message", "promise", "blessing", "blessed", "righteous", "wisdom",
    "strength", "trust", "believe", "believers", "disciples", "apostle", "prophet", "lord", "savior",
    "shepherd", "lamb", "temple", "israel", "egypt", "jerusalem", "wilderness", "covenant", "law",
    "commandments", "everyone", "everybody", "okay", "alright", "yeah", "guys", "folks", "gonna",
    "wanna", "really", "actually", "probably", "maybe", "remember", "imagine", "listen", "notice",
    "verily", "thee", "thou", "thy", "hath", "unto", "shall", "saith", "behold", "wherefore",
};

// Words the families read around a book's name.
constexpr std::string_view FAMILY_WORDS[] = {
    "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen",
    "seventeen eighteen nineteen twenty thirty forty fifty sixty seventy eighty ninety hundred",
    "chapter chapters verse verses through thru till until and to of in from the first last final",
    "let us look open turn go read flip find jump skip check according written recorded stated says",
    "if book gospel epistle letter",
};

// Lead-ins the families read before a book, with the words a sentence puts
// before them.
constexpr std::string_view PATTERN_LEAD_INS[] = {
    "now let's look at",
    "so let us open up",
    "and then turn to the gospel of",
    "if you would go to the book of",
    "please read from",
    "flip to the letter of",
    "i want you to find in",
    "jump to",
    "we will skip to",
    "check out",
    "this morning we find in",
    "this is what we read in",
    "and we see in the epistle of",
    "according to",
    "as it is written in",
    "as recorded in",
    "just as it says in",
    "if you look at",
    "if you turn to",
    "let me go to",
    "we are reading",
    "remember what it says in",
    "then we come to",
    "the writer puts it this way in",
};

}  // namespace

std::vector<std::string> reference_automata_sentences() {
  std::vector<std::string> out;
  size_t k = 0;
  for (const auto& [alias, value] : book_alias_lookup().all_keys) {
    // Numbers spread over what chapters and verses run to, in a fixed order.
    const int64_t chapter = 1 + static_cast<int64_t>((k * 37) % (value.single_chapter ? 1 : 120));
    const int64_t verse = 1 + static_cast<int64_t>((k * 53) % 40);
    const std::string_view lead = LEAD_INS[k % std::size(LEAD_INS)];
    const std::string_view follow = FOLLOWERS[k % std::size(FOLLOWERS)];
    out.push_back(fmt::format("{} {} chapter {} verse {} {}", lead, alias, spoken(chapter), spoken(verse), follow));
    out.push_back(fmt::format("{} {} {} {} {}", LEAD_INS[(k + 3) % std::size(LEAD_INS)], alias, spoken(chapter),
                              spoken(verse + 2), FOLLOWERS[(k + 1) % std::size(FOLLOWERS)]));
    out.push_back(fmt::format("{} {} {}:{} through {} {}", LEAD_INS[(k + 6) % std::size(LEAD_INS)], alias, chapter,
                              verse, verse + 3, FOLLOWERS[(k + 2) % std::size(FOLLOWERS)]));
    ++k;
  }
  // Each book name again in six of the shapes, with chapters and verses
  // that run through every number a reference holds (1..150, 1..176) in
  // each way of writing it.
  k = 0;
  for (const auto& [alias, value] : book_alias_lookup().all_keys) {
    for (size_t j = 0; j < 6; ++j, ++k) {
      const int64_t chapter = value.single_chapter ? 1 : 1 + static_cast<int64_t>((k * 7) % 150);
      const int64_t verse = 1 + static_cast<int64_t>((k * 11) % 176);
      const int64_t later = verse + 1 + static_cast<int64_t>(k % 5);
      // A few ordinary words before the lead-in and after the reference,
      // taken in a stride through the list so every one is met.
      auto words = [&](size_t count, size_t from) {
        std::string w;
        for (size_t i = 0; i < count; ++i) {
          if (i) w += ' ';
          w += ORDINARY_WORDS[(from + i * 37) % std::size(ORDINARY_WORDS)];
        }
        return w;
      };
      const std::string before = words(3, k * 7);
      const std::string after = words(6, k * 7 + 3 * 37);
      out.push_back(before + " " +
                    fmt::format(fmt::runtime(SHAPES[k % std::size(SHAPES)]),
                                PATTERN_LEAD_INS[k % std::size(PATTERN_LEAD_INS)], alias,
                                number_form(chapter, k / 3), number_form(verse, k / 5), number_form(later, k / 7),
                                after));
    }
  }
  // Made-up words, each a beginning of a book's name or of a word the
  // families read, one letter on: every way a word can leave such a
  // beginning is met once, around a reference, where a sermon's words
  // would otherwise meet it first.
  std::set<std::string> beginnings;
  auto add_beginnings = [&](std::string_view words) {
    for (size_t at = 0; at < words.size();) {
      size_t end = words.find(' ', at);
      if (end == std::string_view::npos) end = words.size();
      for (size_t n = 1; n <= end - at; ++n) beginnings.insert(ascii_lower(words.substr(at, n)));
      at = end + 1;
    }
  };
  for (const auto& [alias, value] : book_alias_lookup().all_keys) add_beginnings(alias);
  for (std::string_view w : FAMILY_WORDS) add_beginnings(w);
  std::vector<std::string> made_up;
  for (const auto& b : beginnings)
    for (char c : std::string_view("abcdefghijklmnopqrstuvwxyz'")) made_up.push_back(b + c);
  // Spread over the sentences in a fixed stride, so neighbours differ.
  constexpr size_t PER_SENTENCE = 8;
  const size_t count = made_up.size();
  size_t stride = 7919;
  while (std::gcd(stride, count) != 1) ++stride;
  const auto& aliases = book_alias_lookup().all_keys;
  for (size_t i = 0, s = 0; i < count; ++s) {
    std::string before, after;
    for (size_t j = 0; j < PER_SENTENCE && i < count; ++j, ++i) {
      std::string& to = j < 3 ? before : after;
      to += made_up[(i * stride) % count];
      to += ' ';
    }
    const auto& [alias, value] = aliases[s % aliases.size()];
    const int64_t chapter = value.single_chapter ? 1 : 1 + static_cast<int64_t>((s * 7) % 150);
    const int64_t verse = 1 + static_cast<int64_t>((s * 11) % 170);
    // Every other one in one of the families' shapes, lead-in and all.
    std::string reference;
    if (s % 2)
      reference = fmt::format(fmt::runtime(SHAPES[(s / 2) % std::size(SHAPES)]),
                              PATTERN_LEAD_INS[s % std::size(PATTERN_LEAD_INS)], alias, number_form(chapter, s / 3),
                              number_form(verse, s / 5), number_form(verse + 2, s / 7), "");
    else if (s % 3 == 0)
      reference = fmt::format("{} chapter {} verse {} ", alias, spoken(chapter), spoken(verse));
    else if (s % 3 == 1)
      reference = fmt::format("{} {}:{} ", alias, chapter, verse);
    else
      reference = fmt::format("{} {} verses {} through {} ", alias, spoken(chapter), spoken(verse), spoken(verse + 2));
    std::string sentence = before + reference + after;
    while (!sentence.empty() && sentence.back() == ' ') sentence.pop_back();
    out.push_back(std::move(sentence));
  }
  return out;
}

void warm_up_reference_automata(const std::function<bool()>& go_on) {
  static std::mutex m;
  static bool done = false;
  std::lock_guard l(m);
  if (done) return;
  // Every pattern's program for finding where a match starts: a pattern
  // the sentences below never match would otherwise build it on the first
  // final that does.
  static size_t next_cell = 0;
  for (const auto& cells = all_pattern_cells(); next_cell < cells.size(); ++next_cell) {
    if (next_cell % 8 == 0 && !go_on()) return;
    cells[next_cell]->get().prepare_match_starts();
  }
  const ReferenceContext none{};
  const ReferenceContext john_3{"John", 3};
  const auto sentences = reference_automata_sentences();
  // Resumed where a stopped walk left off.
  static size_t next = 0;
  for (; next < sentences.size(); ++next) {
    // Asked often: the program's exit waits for the warm-up, and one
    // sentence at the warm-up's low priority on a busy machine may take
    // milliseconds.
    if (next % 8 == 0 && !go_on()) return;
    const std::string& s = sentences[next];
    // The entries a final goes through; their answers are dropped.
    static_cast<void>(find_references(s, next % 2 ? john_3 : none, false));
    static_cast<void>(parse_references(s, none, false));
    static_cast<void>(find_navigation_command(s, s, john_3));
    static_cast<void>(parse_utterance_references(s, next % 2 ? john_3 : none));
    // A range said with a colon is a verse list: the list's automata (and
    // the reverse program each builds once, milliseconds of work) are made
    // here, not on the first list a preacher says.
    if (next % 3 == 2) static_cast<void>(find_references_with_context(s, PreviousReference{"John", 3}, false));
  }
  done = true;
}

}  // namespace vantora::scripture
