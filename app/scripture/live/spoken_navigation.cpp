/*
 * Turns spoken commands into a move from the engine's last verse to another one.
 * handle_spoken_navigation finds the commands in an interim or final, claim_navigation_command
 * lets through those whose words have not been used yet, and navigate_from_verse runs the accepted
 * steps through step_verse, which moves the engine's book, chapter and verse. The word counters in
 * LiveState carry over from interim to interim and are reset by the final, so texts must arrive in
 * transcript order. A verse that is found is emitted unless it is already on screen.
 */
#include "app/scripture/live/spoken_navigation.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "app/bible/queries.h"
#include "app/scripture/entry_points.h"
#include "app/scripture/live/holds.h"
#include "app/scripture/normalize.h"
#include "app/state/app_state.h"

namespace vantora::scripture {

namespace {

// isalnum is defined only for unsigned char values and EOF, hence the cast on the ASCII side.
// Beyond ASCII, letters and characters with a numeric value both count as part of a word.
bool is_word_char(UChar32 c) {
  if (c < 0x80) return std::isalnum(static_cast<unsigned char>(c)) != 0;
  return u_isUAlphabetic(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
}

bool is_joiner(UChar32 c) { return c == '\'' || c == 0x2019 || c == ',' || c == '.' || c == ':'; }

// The numbered labels end in a space because step_verse appends the number: "go to verse " and 12
// give "go to verse 12".
std::string_view kind_label(NavigationCommand::Kind k) {
  switch (k) {
    case NavigationCommand::Kind::NextVerse: return "next verse";
    case NavigationCommand::Kind::PreviousVerse: return "previous verse";
    case NavigationCommand::Kind::GoToVerse: return "go to verse ";
    case NavigationCommand::Kind::NextChapter: return "next chapter";
    case NavigationCommand::Kind::PreviousChapter: return "previous chapter";
    case NavigationCommand::Kind::GoToChapter: return "go to chapter ";
  }
  return "";
}

bool is_numbered(NavigationCommand::Kind k) {
  return k == NavigationCommand::Kind::GoToVerse || k == NavigationCommand::Kind::GoToChapter;
}

}  // namespace

// In "don't go, next verse" the starts are 0, 6, 10 and 15: the apostrophe has letters on both
// sides, while the comma is followed by a space and ends its word.
std::vector<size_t> navigation_word_starts(std::string_view n) {
  // Decode once; a joiner belongs to the word when word characters stand on
  // both sides of it (3:16, 1,000 and don't are one word each).
  struct Cp {
    size_t at;
    UChar32 c;
  };
  std::vector<Cp> cps;
  for (int32_t i = 0; i < static_cast<int32_t>(n.size());) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(n.data()), i, static_cast<int32_t>(n.size()), c);
    cps.push_back({static_cast<size_t>(at), c});
  }
  std::vector<size_t> starts;
  bool in_word = false;
  for (size_t k = 0; k < cps.size(); ++k) {
    bool w = is_word_char(cps[k].c);
    if (!w && in_word && is_joiner(cps[k].c) && k + 1 < cps.size() && is_word_char(cps[k + 1].c)) w = true;
    if (w && !in_word) starts.push_back(cps[k].at);
    in_word = w;
  }
  return starts;
}

// Compares positions as word indexes, so the command's offsets must refer to the normalised text.
// In "turn there next verse" the command covers words 2 and 3, so first is 2, end is 4 and
// acted_words becomes 4. The same text repeated finds 2 below 4 and does nothing; a second "next
// verse" right after it starts at word 4 and is accepted.
ClaimOutcome claim_navigation_command(const std::optional<NavigationMatch>& command, NavigationWords& counters,
                                      bool during_hold, std::string_view text) {
  const std::string n = normalize_spoken_numbers(text);
  const std::vector<size_t> starts = navigation_word_starts(n);
  const uint64_t total = starts.size();
  counters.heard_words = std::max(counters.heard_words, total);
  if (!command) {
    // Words heard during a hold are blocked even without a command, so they cannot be acted on
    // once the hold ends.
    if (during_hold) counters.blocked_words = std::max(counters.blocked_words, total);
    return {};
  }
  const uint64_t first = std::lower_bound(starts.begin(), starts.end(), command->start) - starts.begin();
  const uint64_t end = std::lower_bound(starts.begin(), starts.end(), command->end) - starts.begin();
  const bool fresh = first >= counters.acted_words && first >= counters.blocked_words;
  if (during_hold) {
    // Raising the mark to the whole text also means that a repeat of the same command is no longer
    // fresh, so it is reported as ignored once.
    counters.blocked_words = std::max(counters.blocked_words, total);
    return {fresh ? ClaimOutcome::Kind::IgnoredWhileSearching : ClaimOutcome::Kind::Nothing, {}};
  }
  if (!fresh) return {};
  // The mark stops at the end of this command, not of the text, so a later command in the same
  // final can still be claimed.
  counters.acted_words = std::max(counters.acted_words, end);
  return {ClaimOutcome::Kind::Accepted, {command->command.kind, command->command.number}};
}

// An empty list stands for an imported translation, a failed query or a chapter without verses;
// step_verse then counts verses one by one instead of following the list.
std::vector<int64_t> chapter_verse_numbers(std::string_view translation, bible::BibleDb& db, std::string_view book,
                                           int64_t chapter) {
  if (translation.size() >= 4 && translation.starts_with("IMP_")) return {};
  auto list = bible::verse_numbers_with_text(db, book, chapter, translation);
  return list ? *list : std::vector<int64_t>{};
}

// Works out a target from the engine's last position and stores it there only after
// resolve_reference has found it. Every early return therefore leaves the book, chapter and verse
// as they were.
std::optional<VerseResult> step_verse(ScriptureEngine& engine, bible::BibleDb& db, NavigationCommand::Kind kind,
                                      int64_t number) {
  if (!engine.last_book) return std::nullopt;
  const std::string book = *engine.last_book;
  const int64_t c = engine.last_chapter;
  const int64_t v = engine.last_verse;
  const bool imported = engine.translation.size() >= 4 && engine.translation.starts_with("IMP_");
  // A failed lookup becomes 0, which makes the "next" steps give up rather than run past an
  // unknown end.
  auto last_verse = [&](int64_t ch) { return bible::last_verse_number(db, book, ch).value_or(0); };
  auto last_chapter = [&] { return bible::last_chapter_number(db, book).value_or(0); };
  auto list = [&](int64_t ch) { return chapter_verse_numbers(engine.translation, db, book, ch); };
  int64_t tc = 0, tv = 0;
  using K = NavigationCommand::Kind;
  switch (kind) {
    case K::NextVerse: {
      const int64_t l = last_verse(c);
      auto numbers = list(c);
      bool cross = true;
      auto it = std::find_if(numbers.begin(), numbers.end(), [&](int64_t n) { return n > v; });
      // With text at verses 1, 2 and 4, "next verse" from 2 goes to 4. A listed number above the
      // chapter's last verse does not count and leads into the next chapter.
      if (it != numbers.end()) {
        if (*it <= l) {
          tc = c, tv = *it, cross = false;
        }
      } else if (numbers.empty() && v < l) {
        tc = c, tv = v + 1, cross = false;
      }
      if (cross) {
        if (c >= last_chapter()) return std::nullopt;
        auto next = list(c + 1);
        tc = c + 1;
        tv = (next.empty() || imported) ? 1 : next.front();
      }
      break;
    }
    case K::PreviousVerse: {
      auto numbers = list(c);
      auto it = std::find_if(numbers.rbegin(), numbers.rend(), [&](int64_t n) { return n < v; });
      // The reverse search gives the nearest smaller verse with text: from 4 in a list of 1, 2 and
      // 4 it is 2. With none left, the step goes to the end of the previous chapter.
      if (it != numbers.rend()) {
        tc = c, tv = *it;
      } else if (v >= 2 && numbers.empty()) {
        tc = c, tv = v - 1;
      } else {
        if (c < 2) return std::nullopt;
        auto prev = list(c - 1);
        tc = c - 1;
        tv = prev.empty() ? last_verse(c - 1) : prev.back();
        if (tv == 0) return std::nullopt;
      }
      break;
    }
    // The spoken number is not range-checked here; a target that does not resolve ends the step
    // below.
    case K::GoToVerse: tc = c, tv = number; break;
    case K::NextChapter:
      if (c >= last_chapter()) return std::nullopt;
      tc = c + 1, tv = 1;
      break;
    case K::PreviousChapter:
      if (c <= 1) return std::nullopt;
      tc = c - 1, tv = 1;
      break;
    case K::GoToChapter: tc = number, tv = 1; break;
  }
  ScriptureReference r;
  r.book = book;
  r.chapter = tc;
  r.verseStart = tv;
  r.confidence = 0.9;
  r.raw = std::string(kind_label(kind));
  if (is_numbered(kind)) r.raw += std::to_string(number);
  auto result = resolve_reference(engine, db, r);
  if (!result) return std::nullopt;
  engine.last_book = book;
  engine.last_chapter = tc;
  engine.last_verse = tv;
  return result;
}

// Each step starts where the last successful one ended, so "chapter 4" followed by "verse 12"
// gives 4:12. The result is the last verse reached. While skipping, only a GoToChapter step is
// tried, so next and previous chapter steps are passed over too.
std::optional<VerseResult> navigate_from_verse(ScriptureEngine& engine, bible::BibleDb& db,
                                               const std::vector<NavigationStep>& steps, bool skip_until_chapter) {
  bool skip = skip_until_chapter;
  std::optional<VerseResult> target;
  for (const auto& s : steps) {
    const bool chapter_step = s.kind == NavigationCommand::Kind::GoToChapter;
    if (skip && !chapter_step) continue;
    if (auto r = step_verse(engine, db, s.kind, s.number)) {
      target = std::move(r);
      skip = false;
    } else if (chapter_step) {
      // The verse steps after a failed chapter would land in the wrong chapter.
      skip = true;
    }
  }
  return target;
}

bool handle_spoken_navigation(state::AppState& state, std::string_view text, std::string_view reference_text,
                              bool is_final, bool skip_until_chapter, std::optional<std::string_view> wider_text,
                              bool suppress) {
  LiveState& live = live_state(state);
  ReferenceContext context;
  if (auto g = state.sub_state<ScriptureEngine>().lock(); g && (*g)->last_book) {
    context.book = (*g)->last_book;
    context.chapter = (*g)->last_chapter;
  }
  const bool searching = live.operator_searching();
  std::vector<NavigationStep> steps;
  bool ignored_line = false;
  if (auto g = live.navigation_words.lock()) {
    NavigationWords& counters = **g;
    if (!context.book) {
      // Without a last book there is nothing to move from, but words heard during a search must
      // still be blocked.
      if (searching) claim_navigation_command(std::nullopt, counters, true, text);
    } else if (searching) {
      std::optional<NavigationMatch> command;
      if (!suppress) {
        command = find_last_navigation_command(text);
        if (command && !is_final && navigation_may_continue(text, command->end)) command.reset();
      }
      if (claim_navigation_command(command, counters, true, text).kind == ClaimOutcome::Kind::IgnoredWhileSearching)
        ignored_line = true;
    } else if (!suppress && !is_final) {
      auto command = find_last_navigation_command(text);
      // A dropped interim command is not claimed, so its words stay free for a longer interim or
      // the final. This matters for text that may go on, and for numbers that belong to a full
      // reference.
      if (command && (navigation_may_continue(text, command->end) ||
                      (is_numbered(command->command.kind) &&
                       !parse_references(reference_text, ReferenceContext{}, false).empty()) ||
                      has_chapter_or_list_reference(text, context)))
        command.reset();
      auto out = claim_navigation_command(command, counters, false, text);
      if (out.kind == ClaimOutcome::Kind::Accepted) steps.push_back(out.step);
    } else if (!suppress) {
      // The final claims its commands in spoken order, and those already done by an interim fail
      // the claim. Numbered commands give way when the text holds a reference of its own.
      const bool has_references = !parse_references(text, ReferenceContext{}, false).empty();
      for (const auto& m : find_navigation_command(text, wider_text, context)) {
        if (is_numbered(m.command.kind) && has_references) continue;
        auto out = claim_navigation_command(m, counters, false, text);
        if (out.kind == ClaimOutcome::Kind::Accepted) steps.push_back(out.step);
      }
    }
  }
  if (ignored_line) live.log("token", "Spoken navigation ignored: the operator is searching");
  bool produced = false;
  if (!steps.empty()) {
    // The counters' lock has been released by now, so it is not held while the database and engine
    // are in use.
    auto target = state::with_bible_db_and<ScriptureEngine>(state, [&](bible::BibleDb& db, ScriptureEngine& engine) {
      return navigate_from_verse(engine, db, steps, is_final && skip_until_chapter);
    });
    if (target && *target) {
      VerseResult result = std::move(**target);
      complete_verse_result(state, result);
      const bool on_screen = is_already_on_screen(state, result);
      const std::string& raw = result.reference.raw;
      std::string what = on_screen ? "Spoken navigation to " + raw + ": already on screen"
                         : live.auto_display.load()
                             ? "Navigated to " + raw
                             : "Spoken navigation to " + raw + " offered in the list (Auto Display is off)";
      live.log("token", what + ", on \"" + last_words_for_log(text) + "\" (" + (is_final ? "final" : "interim") +
                            "); on screen: " + on_screen_label(state));
      if (!on_screen) {
        history_note_detection(state, result);
        live.emit_detected(result);
      }
      take_held_detection(state, true);
      if (is_final) history_record_scripture(state, result.reference, result.translation);
      produced = true;
    }
  }
  // The next utterance counts its words from zero again. Without this reset, old marks would
  // swallow its first commands, so it runs even when the final produced nothing.
  if (is_final)
    if (auto g = live.navigation_words.lock()) **g = NavigationWords{};
  return produced;
}

}  // namespace vantora::scripture
