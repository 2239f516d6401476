/*
 * Follows speech through a known verse by matching heard words against written ones. Both texts
 * pass through the same normaliser, so case, numerals, apostrophes and some British spellings
 * don't block a match. The matcher keeps the best chain of matches ending at each verse position
 * and returns the longest recent one. The tracker functions wrap it for streaming input: a partial
 * utterance is matched on top of the stored words but not stored, and a final one is added to
 * them. The last functions judge a match, deciding whether the verse is finished or the next one
 * has begun.
 */
#include "app/scripture/live/read_along.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace vantora::scripture {
namespace {

constexpr std::array<const char*, 20> ONES = {
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
    "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<const char*, 10> TENS = {"", "", "twenty", "thirty", "forty", "fifty",
                                              "sixty", "seventy", "eighty", "ninety"};

// Tried in this order; the first that ends the word with a long enough stem wins.
constexpr std::array<std::string_view, 11> OUR_SUFFIXES = {
    "ours", "oured", "ouring", "ourer", "ourers", "ourable", "ourably", "ourite", "ourites", "ourless", "our"};

// Common words that add to a chain's length but not to its content count, so a run of them is weak
// evidence. Entries must be in the form read_along_words produces. The views point at string
// literals, so they stay valid for the life of the program.
const std::unordered_set<std::string_view>& stop_words() {
  static const std::unordered_set<std::string_view> words = {
      "a", "i",
      "an", "or", "of", "to", "in", "on", "at", "by", "as", "is", "be", "am", "it", "he", "we", "us", "ye",
      "me", "my", "no", "so", "do", "if",
      "the", "and", "but", "for", "are", "was", "its", "him", "his", "she", "her", "our", "you", "thy",
      "not", "all", "who", "has", "had", "did",
      "with", "from", "were", "been", "that", "this", "they", "them", "your", "thou", "thee", "whom",
      "what", "when", "then", "will", "have", "hath", "unto", "upon", "into", "also",
      "these", "those", "their", "which", "there", "shall", "would"};
  return words;
}

// Both the straight and the curly apostrophe count as part of a word here; finish_token later
// folds them together and trims them from the ends.
bool is_word_char(UChar32 c) {
  if (c == '\'' || c == 0x2019) return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Counts code points by skipping UTF-8 continuation bytes, so an accented letter in a stem counts
// once.
size_t utf8_chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Resuming after the inserted text keeps a replacement that contains the search text from
    // being replaced again.
    pos += to.size();
  }
}

// Expects 0 to 9999, since the thousands digit indexes ONES directly. 1519 gives "one thousand
// five hundred nineteen", with no "and"; if a reader says one, the tracker skips over it as an
// extra heard word.
void push_number_words(int v, std::vector<std::string>& out) {
  if (v == 0) {
    out.emplace_back("zero");
    return;
  }
  if (v >= 1000) {
    out.emplace_back(ONES[v / 1000]);
    out.emplace_back("thousand");
    v %= 1000;
  }
  if (v >= 100) {
    out.emplace_back(ONES[v / 100]);
    out.emplace_back("hundred");
    v %= 100;
  }
  if (v >= 20) {
    out.emplace_back(TENS[v / 10]);
    v %= 10;
  }
  if (v != 0) out.emplace_back(ONES[v]);
}

// British "-our" spellings and two old forms read as the American ones, so
// a verse printed one way matches a transcript written the other.
std::string normalise_spelling(std::string word) {
  // Every spelling read here holds "ou"; most words do not, and each word
  // of every verse and of every final comes through here.
  if (word.find("ou") == std::string::npos) return word;
  replace_all(word, "plough", "plow");
  // The suffix loop can't handle this word, because its stem "od" has only two letters.
  replace_all(word, "odour", "odor");
  for (std::string_view suffix : OUR_SUFFIXES) {
    if (word.size() < suffix.size() || word.compare(word.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string stem = word.substr(0, word.size() - suffix.size());
    // Short stems are left alone, which keeps "four", "hour" and "flour" intact. "favour" has the
    // stem "fav" and becomes "favor"; "honoured" becomes "honored", with the suffix's tail after
    // "our" put back.
    if (utf8_chars(stem) <= 2) continue;
    return stem + "or" + std::string(suffix.substr(3));
  }
  return word;
}

// Turns one raw token into zero or more output words. Quote marks around a word are trimmed while
// inner apostrophes stay, so "'don't'" gives "don't", and a token of apostrophes alone gives
// nothing.
void finish_token(std::string token, std::vector<std::string>& out) {
  replace_all(token, "\xE2\x80\x99", "'");
  size_t b = token.find_first_not_of('\'');
  if (b == std::string::npos) return;
  size_t e = token.find_last_not_of('\'');
  token = token.substr(b, e - b + 1);
  // Drops only the apostrophe of a possessive, so "lord's" matches a transcript that has "lords".
  if (token.size() >= 2 && token.compare(token.size() - 2, 2, "'s") == 0) token.erase(token.size() - 2, 1);
  if (token.empty()) return;
  // Four digits is the most push_number_words can spell; longer numbers stay as digits. The test
  // also keeps std::stoi from failing or overflowing.
  if (token.size() <= 4 && std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    push_number_words(std::stoi(token), out);
    return;
  }
  out.push_back(normalise_spelling(std::move(token)));
}

size_t count_words(std::string_view text) { return read_along_words(text).size(); }

struct Predecessor {
  bool found = false;
  size_t pos = 0;
};

}  // namespace

// Splits text into the normalised words used for both verses and transcripts. One written token
// may yield several words, as "23" gives "twenty" and "three", so positions and counts elsewhere
// refer to this output and not to the printed words.
std::vector<std::string> read_along_words(std::string_view text) {
  std::vector<std::string> out;
  // Transcripts are nearly always ASCII, where a word character is a letter,
  // a digit or an apostrophe and lower case is ASCII's: read without ICU,
  // which costs a conversion per character.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string token;
    for (char c : text) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'') {
        token += c;
      } else if (c >= 'A' && c <= 'Z') {
        token += static_cast<char>(c - 'A' + 'a');
      } else if (!token.empty()) {
        finish_token(std::move(token), out);
        // The token was moved from, so it must be cleared before it is used again.
        token.clear();
      }
    }
    if (!token.empty()) finish_token(std::move(token), out);
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps lower-casing independent of the machine's language settings.
  u.toLower(icu::Locale::getRoot());
  std::string token;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    if (is_word_char(c)) {
      icu::UnicodeString one(c);
      one.toUTF8String(token);
    } else if (!token.empty()) {
      finish_token(std::move(token), out);
      token.clear();
    }
  }
  if (!token.empty()) finish_token(std::move(token), out);
  return out;
}

bool is_read_along_stop_word(std::string_view word) { return stop_words().contains(word); }

// Hearing "in the beginning" against "in the beginning god" gives end 2, start 0, chain 3 and
// content 1, as "in" and "the" are stop words. Returns nothing if either list is empty or no chain
// was extended within the last five heard words.
std::optional<ReadAlongMatch> read_along_tracker(const std::vector<std::string>& V, const std::vector<std::string>& H) {
  const size_t n = V.size(), m = H.size();
  if (n == 0 || m == 0) return std::nullopt;

  // These indexes find candidate positions without scanning the verse for each heard word. The
  // string_view keys borrow from V, which must not change during the call.
  std::unordered_map<std::string_view, std::vector<size_t>> by_word;
  std::unordered_map<size_t, std::vector<size_t>> by_length;
  std::unordered_map<size_t, std::vector<size_t>> by_pair_length;
  for (size_t i = 0; i < n; ++i) {
    by_word[V[i]].push_back(i);
    by_length[V[i].size()].push_back(i);
    if (i + 1 < n) by_pair_length[V[i].size() + V[i + 1].size()].push_back(i);
  }
  std::vector<bool> stop(n);
  for (size_t i = 0; i < n; ++i) stop[i] = is_read_along_stop_word(V[i]);

  // State of the best chain ending at each verse position: its length in verse words, its non-stop
  // words, where it began and the index of the heard word that last extended it. A length of 0
  // means that position has not been matched.
  std::vector<size_t> len(n, 0), content(n, 0), start(n, 0), heard_at(n, 0);
  std::vector<std::optional<size_t>> last_content(n);

  // Finds the chain to extend: the longest one ending one to four positions before the target and
  // last extended one to seven heard words ago. This allows up to three skipped verse words and
  // six extra heard words. Equal lengths go to the position nearest the target.
  auto predecessor = [&](size_t target, size_t M) {
    Predecessor best;
    size_t lo = target >= 4 ? target - 4 : 0;
    for (size_t P = lo; P < target; ++P) {
      if (len[P] == 0 || heard_at[P] >= M || M - heard_at[P] >= 8) continue;
      if (!best.found || len[P] >= len[best.pos]) best = {true, P};
    }
    return best;
  };
  // After eight heard words a chain counts as abandoned, so even a shorter new one may replace it.
  // This lets a reader who starts the verse over be followed again.
  auto stale = [&](size_t pos, size_t M) { return len[pos] > 0 && M - heard_at[pos] >= 8; };

  std::vector<size_t> candidates;
  for (size_t M = 0; M < m; ++M) {
    candidates.clear();
    if (auto it = by_word.find(H[M]); it != by_word.end()) candidates = it->second;
    // Two heard words may stand for one written word, as "every where" for "everywhere". The
    // length index narrows the search before the text is compared.
    if (M >= 1) {
      const size_t joined = H[M - 1].size() + H[M].size();
      if (auto it = by_length.find(joined); it != by_length.end()) {
        for (size_t J : it->second) {
          const std::string& w = V[J];
          if (w.compare(0, H[M - 1].size(), H[M - 1]) == 0 && w.compare(H[M - 1].size(), std::string::npos, H[M]) == 0)
            candidates.push_back(J);
        }
      }
      // Joined matches were appended after the direct ones, and the loop below needs ascending
      // positions to walk backwards.
      std::sort(candidates.begin(), candidates.end());
    }
    // Goes from the last position to the first so a repeated verse word extends chains from
    // earlier heard words. Going forwards, the first copy would be stamped with M, and predecessor
    // would then reject it for the second copy.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      const size_t O = *it;
      Predecessor B = predecessor(O, M);
      const size_t g = B.found ? len[B.pos] + 1 : 1;
      if (g >= len[O] || stale(O, M)) {
        len[O] = g;
        heard_at[O] = M;
        if (B.found) {
          content[O] = content[B.pos] + (stop[O] ? 0 : 1);
          last_content[O] = stop[O] ? last_content[B.pos] : std::optional<size_t>(O);
          start[O] = start[B.pos];
        } else {
          content[O] = stop[O] ? 0 : 1;
          last_content[O] = stop[O] ? std::nullopt : std::optional<size_t>(O);
          start[O] = O;
        }
      }
    }
    // One heard word for two written ones ("everywhere" for "every where").
    if (auto it = by_pair_length.find(H[M].size()); it != by_pair_length.end()) {
      const std::vector<size_t>& qs = it->second;
      for (auto q = qs.rbegin(); q != qs.rend(); ++q) {
        const size_t Q = *q;
        if (H[M].compare(0, V[Q].size(), V[Q]) != 0 || H[M].compare(V[Q].size(), std::string::npos, V[Q + 1]) != 0)
          continue;
        Predecessor B = predecessor(Q, M);
        // One heard word covers both verse words, so the chain grows by 2 and ends on the second
        // of them.
        const size_t f = B.found ? len[B.pos] + 2 : 2;
        const size_t T = Q + 1;
        if (f >= len[T] || stale(T, M)) {
          len[T] = f;
          heard_at[T] = M;
          content[T] = (B.found ? content[B.pos] : 0) + (stop[Q] ? 0 : 1) + (stop[T] ? 0 : 1);
          if (!stop[T]) last_content[T] = T;
          else if (!stop[Q]) last_content[T] = Q;
          else last_content[T] = B.found ? last_content[B.pos] : std::nullopt;
          start[T] = B.found ? start[B.pos] : Q;
        }
      }
    }
  }

  // With 12 heard words, only chains extended at index 7 or later count, so a long match from
  // earlier speech can't hold the position.
  const size_t recent = m >= 5 ? m - 5 : 0;
  std::optional<size_t> best;
  for (size_t i = 0; i < n; ++i) {
    if (len[i] == 0 || heard_at[i] < recent) continue;
    // On equal lengths the later verse position wins.
    if (!best || len[i] >= len[*best]) best = i;
  }
  if (!best) return std::nullopt;
  const size_t i = *best;
  return ReadAlongMatch{i, start[i], len[i], content[i], last_content[i]};
}

// Giving the same key again keeps the heard words. A new key clears them but leaves skip_words as
// it was, so callers set that themselves when needed.
void set_tracked_verse(ReadAlongTracker& t, std::string_view key, std::string_view verse_text) {
  if (t.key == key) return;
  t.key = std::string(key);
  t.verse_words = read_along_words(verse_text);
  t.heard.clear();
}

// Without carry, the words already in the current utterance are skipped, so speech from before the
// switch isn't matched to the new verse. With carry, the existing skip count stays in force.
void retarget_tracker(ReadAlongTracker& t, std::string_view key, std::string_view verse_text, bool carry,
                      std::string_view utterance) {
  if (t.key == key) return;
  set_tracked_verse(t, key, verse_text);
  if (!carry) t.skip_words = count_words(utterance);
}

void note_words_without_matching(ReadAlongTracker& t, std::string_view utterance, bool is_final) {
  t.heard.clear();
  // A final utterance is over, so nothing of it remains to skip. A partial one will come again
  // with more words, and those counted here must then be passed over.
  t.skip_words = is_final ? 0 : count_words(utterance);
}

std::optional<ReadAlongMatch> track_heard_words(ReadAlongTracker& t, std::string_view utterance, bool is_final) {
  std::vector<std::string> words = read_along_words(utterance);
  std::vector<std::string> all = t.heard;
  // A revised transcript can be shorter than the skip count, so the count is capped to keep the
  // iterator in range.
  const size_t from = std::min(t.skip_words, words.size());
  all.insert(all.end(), std::make_move_iterator(words.begin() + static_cast<std::ptrdiff_t>(from)),
             std::make_move_iterator(words.end()));
  std::optional<ReadAlongMatch> match = read_along_tracker(t.verse_words, all);
  // Only final words are stored. Storing partials would count the same speech again with each
  // update.
  if (is_final) {
    if (all.size() > READ_ALONG_HEARD_LIMIT)
      all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(READ_ALONG_HEARD_LIMIT));
    t.heard = std::move(all);
    t.skip_words = 0;
  }
  return match;
}

// Whether the match is strong enough to call the verse finished. Verses under six words never
// pass. Otherwise the chain must end on one of the last two words, reach at least the second-last
// content word, and cover half of all words and half of the content words. A ten-word verse needs
// an end of 8 or 9 and a chain of at least 5.
bool verse_read_through(const ReadAlongTracker& t, const ReadAlongMatch& m) {
  const size_t n = t.verse_words.size();
  if (n < 6) return false;
  if (m.end + 2 < n) return false;
  std::vector<size_t> content_positions;
  for (size_t i = 0; i < n; ++i)
    if (!is_read_along_stop_word(t.verse_words[i])) content_positions.push_back(i);
  if (content_positions.size() >= 2) {
    const size_t second_last = content_positions[content_positions.size() - 2];
    if (!m.last_content || *m.last_content < second_last) return false;
  }
  if (static_cast<double>(m.chain) < 0.5 * static_cast<double>(n)) return false;
  if (static_cast<double>(m.content) < 0.5 * static_cast<double>(content_positions.size())) return false;
  return true;
}

// Asks for a chain of three words, or the whole verse if shorter, with two content words, or one
// where the verse has fewer than two. The chain must begin within the first eight words, so a
// match deep in the verse doesn't count as starting it.
bool next_verse_match_qualifies(const std::vector<std::string>& verse_words, const ReadAlongMatch& m) {
  const size_t n = verse_words.size();
  size_t c = 0;
  for (const auto& w : verse_words)
    if (!is_read_along_stop_word(w)) ++c;
  return m.chain >= std::min<size_t>(3, n) && m.content >= (c < 2 ? 1u : 2u) && m.start <= 7;
}

NextVerseTracker new_next_verse_tracker(uint64_t verse, std::string_view key, std::string_view verse_text,
                                        std::string_view utterance, bool is_final) {
  NextVerseTracker t;
  set_tracked_verse(t, key, verse_text);
  note_words_without_matching(t, utterance, is_final);
  t.verse = verse;
  return t;
}

// Keeps the current tracker's heard words and skip count, since the reader may already have run on
// into the next verse.
NextVerseTracker new_next_verse_tracker_after_short_verse(uint64_t verse, std::string_view key,
                                                          std::string_view verse_text,
                                                          const ReadAlongTracker& current) {
  NextVerseTracker t;
  t.key = std::string(key);
  t.verse_words = read_along_words(verse_text);
  t.heard = current.heard;
  t.skip_words = current.skip_words;
  t.verse = verse;
  // A next verse that repeats the short verse's words only counts once the
  // reading goes past the repeated part.
  std::optional<ReadAlongMatch> m = read_along_tracker(t.verse_words, current.verse_words);
  // If the short verse is "rejoice in the lord" and the next is "rejoice in the lord always", the
  // repeated part ends at 3, so min_end is 4 and "always" must be heard.
  t.min_end = (m && next_verse_match_qualifies(t.verse_words, *m)) ? m->end + 1 : 0;
  return t;
}

NextVerseStep step_next_verse_tracker(NextVerseTracker& t, std::string_view utterance, bool is_final) {
  // Read before tracking, because a final utterance resets skip_words to 0.
  const size_t before = t.skip_words;
  const size_t count = count_words(utterance);
  std::optional<ReadAlongMatch> m = track_heard_words(t, utterance, is_final);
  if (m && next_verse_match_qualifies(t.verse_words, *m) && m->end >= t.min_end) return NextVerseStep::ReadOn;
  if (is_final) {
    // Only words past the skipped part of final utterances count towards giving up. The comparison
    // guards the unsigned subtraction when the final text is shorter than the skip count.
    t.waited_words += count > before ? count - before : 0;
    if (t.waited_words > 40) return NextVerseStep::GiveUp;
  }
  return NextVerseStep::KeepWaiting;
}

}  // namespace vantora::scripture
