/*
 * Picks the stretches of a first pass that may hold a Bible reference and puts a second pass's
 * words there when they score well enough. reference_windows() sorts each word into a kind and
 * turns runs of reference words into windows; for each one, margin_for() and second_listen_wins()
 * settle the contest and replace_window() splices the words in. A replacement can change the
 * number of words, so window indices behind it hold only for the old list. FrameClock, which keeps
 * its own state, translates between decoder frames and audio samples.
 */
#include "app/transcription/local/engine/second_listen.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <set>

#include "app/scripture/book_names.h"

namespace vantora::transcribe_engine {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The words of the books' names as the recogniser writes them.
const std::set<std::string>& book_words() {
  // Built once, at the first call, by cutting the names at spaces.
  static const std::set<std::string> words = [] {
    std::set<std::string> out = {"psalm", "revelations", "songs"};
    for (auto name : scripture::BOOK_NAMES) {
      std::string n = lower(name);
      size_t at = 0;
      while (at < n.size()) {
        size_t end = n.find(' ', at);
        if (end == std::string::npos) end = n.size();
        std::string w = n.substr(at, end - at);
        // Numerals and "of" are left out, or each "of" in ordinary speech would count as a book:
        // "1 Corinthians" adds only "corinthians".
        if (!w.empty() && !std::isdigit(static_cast<unsigned char>(w[0])) && w != "of") out.insert(w);
        at = end + 1;
      }
    }
    return out;
  }();
  return words;
}

// The size must match the list: spare entries would be empty and make an empty word a number.
constexpr std::array<std::string_view, 34> NUMBER_WORDS = {
    "zero",    "one",      "two",      "three",   "four",    "five",    "six",     "seven",  "eight",
    "nine",    "ten",      "eleven",   "twelve",  "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
    "eighteen", "nineteen", "twenty",  "thirty",  "forty",   "fifty",   "sixty",   "seventy", "eighty",
    "ninety",  "hundred",  "first",    "second",  "third",   "fourth",  "fifth"};

// Counts the single-letter insertions, deletions and substitutions between two words, keeping only
// the previous and current rows of the table.
size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

bool is_near_book(const std::string& w) {
  if (w.size() < 4) return false;
  for (const auto& b : book_words()) {
    if (b.size() < 4) continue;
    const size_t longer = std::max(w.size(), b.size());
    if (longer - std::min(w.size(), b.size()) > 2) continue;
    // One edit is allowed per four letters of the longer word: "hosey" is one edit from "hosea",
    // and 1 * 4 <= 5. Two edits would need eight letters.
    if (edit_distance(w, b) * 4 <= longer) return true;
  }
  return false;
}

bool anchors(ReferenceWord k) { return k == ReferenceWord::Book || k == ReferenceWord::NearBook || k == ReferenceWord::Unit; }

bool reference_like(ReferenceWord k) { return k != ReferenceWord::Other; }

// The first pass heard a whole reference here: a book by its name and
// nothing but reference words, not ending where a number should follow. Its
// open model agreed with the sound, and hearing it again with the reference
// model alone more often loses a right book or number than mends one.
bool already_whole(const std::vector<ReferenceWord>& kinds, const ListenWindow& w) {
  bool book = false;
  for (size_t k = w.first; k < w.end; ++k) {
    if (kinds[k] == ReferenceWord::Other || kinds[k] == ReferenceWord::NearBook) return false;
    book = book || kinds[k] == ReferenceWord::Book;
  }
  // Reads the last word, so the window must not be empty.
  const ReferenceWord last = kinds[w.end - 1];
  return book && last != ReferenceWord::Unit && last != ReferenceWord::Joiner;
}

// Both frames are inclusive: after a word ending at frame 100, one starting at 140 still belongs
// to it and one at 141 does not.
bool paused_between(const HeardWord& a, const HeardWord& b) { return b.first_frame - a.last_frame > PAUSE_FRAMES; }

}  // namespace

// The exact lists come before the spelling comparison, so a unit or number word is not taken for a
// misspelt book.
ReferenceWord classify_reference_word(std::string_view word) {
  const std::string w = lower(word);
  if (w == "chapter" || w == "chapters" || w == "verse" || w == "verses") return ReferenceWord::Unit;
  if (std::find(NUMBER_WORDS.begin(), NUMBER_WORDS.end(), w) != NUMBER_WORDS.end()) return ReferenceWord::Number;
  if (w == "and" || w == "through" || w == "to") return ReferenceWord::Joiner;
  if (book_words().count(w)) return ReferenceWord::Book;
  if (is_near_book(w)) return ReferenceWord::NearBook;
  return ReferenceWord::Other;
}

std::vector<ListenWindow> reference_windows(const std::vector<HeardWord>& words) {
  std::vector<ReferenceWord> kinds;
  kinds.reserve(words.size());
  for (const auto& w : words) kinds.push_back(classify_reference_word(w.text));
  auto joined = [&](size_t i) { return i > 0 && !paused_between(words[i - 1], words[i]); };

  std::vector<ListenWindow> out;
  size_t i = 0;
  while (i < words.size()) {
    if (!reference_like(kinds[i]) || kinds[i] == ReferenceWord::Joiner) {
      ++i;
      continue;
    }
    // The run grows until another kind of word or a pause, then loses its trailing joiners: "john
    // three and then" keeps "john three".
    size_t end = i + 1;
    while (end < words.size() && reference_like(kinds[end]) && joined(end)) ++end;
    while (end > i + 1 && kinds[end - 1] == ReferenceWord::Joiner) --end;

    size_t numbers = 0;
    bool anchor = false, book = false;
    for (size_t k = i; k < end; ++k) {
      anchor = anchor || anchors(kinds[k]);
      book = book || kinds[k] == ReferenceWord::Book || kinds[k] == ReferenceWord::NearBook;
      if (kinds[k] == ReferenceWord::Number) ++numbers;
    }
    const bool unit_at_end = kinds[end - 1] == ReferenceWord::Unit;
    // "chapter three", "john chapter" and "five six" qualify; a lone "john", "verse" or "five"
    // does not.
    const bool worth = (anchor && numbers > 0) || (book && unit_at_end) || numbers >= 2;
    if (worth) {
      ListenWindow win{i, end, !anchor};
      if (kinds[i] != ReferenceWord::Book) {
        const std::string first = lower(words[i].text);
        const bool chapter_lost = first == "verse" || first == "verses";
        const size_t most_words = chapter_lost ? BOOK_AND_CHAPTER_WORDS_MAX : BOOK_WORDS_MAX;
        const int most_frames = chapter_lost ? BOOK_AND_CHAPTER_FRAMES_MAX : BOOK_FRAMES_MAX;
        // Steps back one word at a time, up to a pause or either limit; both limits count from the
        // run's own first word, not from the last one taken in.
        while (win.first > 0 && joined(win.first) && i - (win.first - 1) <= most_words &&
               words[i].first_frame - words[win.first - 1].first_frame <= most_frames) {
          --win.first;
        }
      }
      if (unit_at_end && win.end < words.size() && joined(win.end)) ++win.end;
      // Judged from the run's own start, because the words taken in before it would always make it
      // fail.
      if (already_whole(kinds, {i, win.end})) {
        i = end;
        continue;
      }
      // Overlapping or touching windows become one, so no word is heard again twice; it counts as
      // numbers only when both parts did.
      if (!out.empty() && win.first <= out.back().end) {
        out.back().end = std::max(out.back().end, win.end);
        out.back().numbers_only = out.back().numbers_only && win.numbers_only;
      } else {
        out.push_back(win);
      }
    }
    i = end;
  }
  return out;
}

std::vector<HeardWord> replace_window(const std::vector<HeardWord>& words, const ListenWindow& window,
                                      const std::vector<HeardWord>& second, int frame_offset) {
  // A window reaching past the words is clamped, so it can only replace up to the end or append.
  const size_t first = std::min(window.first, words.size());
  const size_t end = std::clamp(window.end, first, words.size());
  std::vector<HeardWord> out(words.begin(), words.begin() + static_cast<ptrdiff_t>(first));
  // The second pass's edges are found again on the first pass's frames and
  // may reach a frame into a neighbour: its words are kept in order, after
  // the word before and before the word after.
  const int limit = end < words.size() ? words[end].first_frame - 1 : INT32_MAX;
  for (const auto& w : second) {
    int from = w.first_frame + frame_offset, to = w.last_frame + frame_offset;
    if (!out.empty()) from = std::max(from, out.back().last_frame + 1);
    // If the next word starts at frame 80, a word at 68-83 is cut to 68-79. `to` never falls below
    // `from`, so each word keeps at least one frame.
    to = std::max(std::min(to, limit), from);
    out.push_back({w.text, from, to});
  }
  out.insert(out.end(), words.begin() + static_cast<ptrdiff_t>(end), words.end());
  return out;
}

// Margins are only ever raised: a base of -5 becomes -2 for an interim, and 0 for a numbers-only
// window either way.
double margin_for(const ListenWindow& w, double margin_per_frame, bool interim) {
  if (interim) margin_per_frame = std::max(margin_per_frame, INTERIM_MARGIN_PER_FRAME);
  return w.numbers_only ? std::max(margin_per_frame, NUMBERS_ONLY_MARGIN_PER_FRAME) : margin_per_frame;
}

bool second_listen_wins(const ListenScores& s, double margin_per_frame) {
  if (!s.second_heard || s.frames <= 0) return false;
  if (!s.first_aligned) return false;
  // Scores of -12000 and -12300 over 100 frames give -3 a frame, which beats a margin of -5 but
  // not -2. A tie keeps the first pass.
  const double per_frame = static_cast<double>(s.second - s.first) / static_cast<double>(s.frames);
  return per_frame > margin_per_frame;
}

void FrameClock::note(int frames_so_far, int64_t samples_so_far) {
  const auto n = static_cast<size_t>(std::max(frames_so_far, 0));
  // Frames already noted keep their ends; a count that has not grown changes nothing.
  if (n <= ends.size()) return;
  const size_t before = ends.size();
  ends.resize(n);
  for (size_t k = before; k < n; ++k) {
    const auto behind = static_cast<int64_t>(n - 1 - k);
    int64_t end = samples_so_far - behind * STEP;
    // Ends must never decrease, since frame_at() searches them by halves. After 3 frames at sample
    // 800 (ends 480, 640, 800), 8 frames at 1120 would put frame 3 at 480, so it is raised to 800.
    if (k > 0) end = std::max(end, ends[k - 1]);
    ends[k] = std::max<int64_t>(end, 0);
  }
}

int64_t FrameClock::sample_end(int frame) const {
  // With nothing noted, frames are taken to follow each other without gaps, so frame 0 ends at
  // 160.
  if (ends.empty()) return (static_cast<int64_t>(std::max(frame, 0)) + 1) * STEP;
  const auto k = static_cast<size_t>(std::clamp<int64_t>(frame, 0, static_cast<int64_t>(ends.size()) - 1));
  return ends[k];
}

int FrameClock::frame_at(int64_t sample) const {
  auto it = std::lower_bound(ends.begin(), ends.end(), sample);
  // A sample past the last end gives the last frame, and an empty clock gives 0. With ends 480,
  // 640 and 800, sample 500 gives frame 1.
  if (it == ends.end()) return ends.empty() ? 0 : static_cast<int>(ends.size()) - 1;
  return static_cast<int>(it - ends.begin());
}

std::string join_words(const std::vector<HeardWord>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w.text;
  }
  return out;
}

}  // namespace vantora::transcribe_engine
