#include "app/scripture/navigation.h"

#include <algorithm>

#include "app/scripture/normalize.h"
#include "app/scripture/numbers.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/unicode_text.h"
#include "app/scripture/word_checks.h"

namespace vantora::scripture {

namespace {

using Kind = NavigationCommand::Kind;

enum class Reading { Constant, AboveZero, VerseRange };

struct Entry {
  const PatternCell* pattern;
  Kind kind;
  Reading reading;
  size_t group;         // the number's group
  bool phrase_checks;   // checks on the words after the match
  bool chapter_checks;  // the further checks of a bare "chapter N"
};

const std::vector<Entry>& entries() {
  static const std::vector<Entry> table = {
      {&VERSE_NAVIGATION, Kind::GoToVerse, Reading::AboveZero, 1, true, false},
      {&CHAPTER_NAVIGATION, Kind::GoToChapter, Reading::AboveZero, 1, true, true},
      {&NEXT_VERSE_NAVIGATION, Kind::NextVerse, Reading::Constant, 0, false, false},
      {&NEXT_ONE_COMMAND, Kind::NextVerse, Reading::Constant, 0, false, false},
      {&PREVIOUS_VERSE_NAVIGATION, Kind::PreviousVerse, Reading::Constant, 0, false, false},
      {&GO_BACK_COMMAND, Kind::PreviousVerse, Reading::Constant, 0, false, false},
      {&NEXT_CHAPTER_NAVIGATION, Kind::NextChapter, Reading::Constant, 0, false, false},
      {&PREVIOUS_CHAPTER_NAVIGATION, Kind::PreviousChapter, Reading::Constant, 0, false, false},
      {&GO_TO_NUMBER_NAVIGATION, Kind::GoToVerse, Reading::AboveZero, 1, true, false},
      {&BACK_TO_NUMBER_COMMAND, Kind::GoToVerse, Reading::VerseRange, 2, true, false},
  };
  return table;
}

bool followed_by_of_phrase(std::string_view rest) {
  return DANGLING_PREPOSITION_PATTERN->is_match(rest) || OF_THE_NTH_CHAPTER_PATTERN->is_match(rest) ||
         find_book_after(rest).kind != BookAfter::Kind::None;
}

// A bare "chapter N" counts only as a command of its own.
bool chapter_command_ends_at(std::string_view text, size_t end) {
  MatchIterator it(*CHAPTER_COMMAND, text);
  while (auto m = it.next())
    if (m->end() == end) return true;
  return false;
}


}  // namespace

std::vector<NavigationMatch> scan_navigation_commands(std::string_view text) {
  navigation_patterns();  // the set is built together
  std::vector<NavigationMatch> out;
  for (const Entry& e : entries()) {
    MatchIterator it(e.pattern->get(), text);
    while (auto m = it.next()) {
      std::string_view rest = text.substr(m->end());
      if (e.phrase_checks && followed_by_of_phrase(rest)) continue;
      if (e.chapter_checks) {
        if (is_non_book_of_phrase(rest)) continue;
        if (ends_with_ignoring_ascii_case(m->whole().substr(0, std::min<size_t>(7, m->whole().size())), "chapter") &&
            !chapter_command_ends_at(text, m->end()))
          continue;
      }
      NavigationCommand cmd{e.kind, 0};
      if (e.reading != Reading::Constant) {
        int64_t n = parse_number_word(m->text_or_empty(e.group));
        if (n < 1 || (e.reading == Reading::VerseRange && n > 176)) continue;
        cmd.number = n;
      }
      out.push_back({cmd, m->start(), m->end()});
    }
  }
  return out;
}

std::vector<NavigationMatch> find_navigation_command(std::string_view text, std::optional<std::string_view> wider,
                                                     const ReferenceContext& context) {
  const auto found = find_references(text, context, false);
  auto matches = scan_navigation_commands(found->normalized);
  std::stable_sort(matches.begin(), matches.end(),
                   [](const NavigationMatch& a, const NavigationMatch& b) { return a.start < b.start; });
  size_t h = 0;
  for (const auto& r : found->references) h = std::max(h, r.end);
  if (wider) {
    const auto w = find_references(*wider, context, false);
    if (w->normalized.ends_with(found->normalized)) {
      size_t m = w->normalized.size() - found->normalized.size();
      for (const auto& r : w->references) h = std::max(h, r.end >= m ? r.end - m : 0);
    } else if (!matches.empty()) {
      if (!is_trailing_navigation(*wider, context)) return {};
      h = std::max(h, matches.back().start);
    }
  }
  std::vector<NavigationMatch> out;
  for (const auto& m : matches) {
    if (m.start < h) continue;
    if (!out.empty() && m.start < out.back().end) out.pop_back();  // the later of two overlapping stays
    out.push_back(m);
  }
  return out;
}

std::optional<NavigationMatch> find_last_navigation_command(std::string_view text) {
  auto matches = scan_navigation_commands(normalize_spoken_numbers(text));
  std::optional<NavigationMatch> best;
  for (const auto& m : matches)
    if (!best || m.start > best->start) best = m;
  return best;
}

bool is_trailing_navigation(std::string_view text, const ReferenceContext& context) {
  auto last = find_last_navigation_command(text);
  if (!last) return false;
  const auto found = find_references(text, context, false);
  for (const auto& r : found->references)
    if (r.end > last->start) return false;
  return true;
}

bool navigation_may_continue(std::string_view text, size_t end) {
  std::string n = normalize_spoken_numbers(text);
  if (end > n.size() || !is_char_boundary(n, end)) return false;
  std::string rest = ascii_lower(trim_unicode_space(std::string_view(n).substr(end)));
  if (!rest.empty()) return is_one_of(rest, {"a bit", "for me", "a little", "a little bit"});
  auto words = split_unicode_space(std::string_view(n).substr(0, end));
  if (words.empty()) return false;
  std::string w = ascii_lower(words.back());
  std::string p = words.size() >= 2 ? ascii_lower(words[words.size() - 2]) : std::string();
  bool has_p = words.size() >= 2;
  if (is_open_number(parse_number_word(w)) && has_p && is_one_of(p, {"to", "verse", "verses", "number", "chapter"}))
    return true;
  if (w == "one") return has_p && (p == "previous" || p == "next");
  if (w == "forward" || w == "back" || w == "next") return !(has_p && (p == "verse" || p == "one"));
  return false;
}

bool has_chapter_or_list_reference(std::string_view text, const ReferenceContext& context) {
  const auto found = find_references(text, context, false);
  for (const auto& r : found->references)
    if (r.book_missing || r.verse_list) return true;
  return !find_chapter_phrases(found->normalized, found->references).empty();
}

}  // namespace vantora::scripture
