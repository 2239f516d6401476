#include "app/scripture/live/pipeline.h"
#include "app/base/ascii.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "app/base/lazy.h"
#include "app/scripture/books.h"
#include "app/scripture/context_finder.h"
#include "app/scripture/continuation.h"
#include "app/scripture/entry_points.h"
#include "app/scripture/finder.h"
#include "app/scripture/live/engine.h"
#include "app/scripture/live/follow.h"
#include "app/scripture/live/holds.h"
#include "app/scripture/live/rehearing.h"
#include "app/scripture/live/spoken_navigation.h"
#include "app/scripture/live/text_pattern.h"
#include "app/scripture/live/voice_switch.h"
#include "app/scripture/normalize.h"
#include "app/scripture/numbers.h"
#include "app/scripture/unicode_text.h"
#include "app/scripture/utterance.h"
#include "app/scripture/word_checks.h"
#include "app/state/app_state.h"

namespace vantora::scripture {

namespace {

constexpr int64_t JOIN_WINDOW_MS = 5000;
constexpr int64_t COMPLETION_WINDOW_MS = 30000;

ReferenceContext engine_context(state::AppState& state) {
  ReferenceContext c;
  if (auto g = state.sub_state<ScriptureEngine>().lock(); g && (*g)->last_book) {
    c.book = (*g)->last_book;
    c.chapter = (*g)->last_chapter;
  }
  return c;
}

std::optional<PreviousReference> previous_reference(const ReferenceContext& c) {
  if (!c.book) return std::nullopt;
  return PreviousReference{*c.book, c.chapter};
}

// The last reference of a final when only punctuation, a range word, or a
// "verse" or "chapter" without its number follows it: the next words may
// still continue it ("John 3:16" then "through 18"; "John 3:16 through"
// then "18"; "Romans chapter 8 verse" then "28").
std::optional<ScriptureReference> reference_ending_text(std::string_view text, const ReferenceContext& context) {
  const auto found = find_references(text, context, false);
  if (found->references.empty()) return std::nullopt;
  const auto& last = found->references.back();
  if (last.isRelative.value_or(false) || last.book_missing) return std::nullopt;
  for (size_t i = last.end; i < found->normalized.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(found->normalized[i]);
    if (!std::isalnum(c) && c < 0x80) continue;
    if (ends_with_range_word(text)) return last.reference();
    // "Romans chapter 8 verse", "romans eight and now chapter": at most two
    // words besides joining ones between the reference and the word before
    // its number ("titus chapter two verse eleven the grace of god that and
    // ovation chapter" has gone on to another sentence).
    const auto after = clean_words(std::string_view(found->normalized).substr(last.end));
    const auto others = std::count_if(after.begin(), after.end(),
                                      [](const std::string& x) { return !is_connector_word(x) && !is_unit_word(x); });
    return others <= 2 && ends_before_its_number(text) ? std::optional(last.reference()) : std::nullopt;
  }
  return last.reference();
}

bool same_book_chapter(const ScriptureReference& a, const ScriptureReference& b) {
  return base::equal_ignoring_ascii_case(a.book, b.book) && a.chapter == b.chapter;
}

// The chapters the final `text` names only as a book and a bare number run
// on into ordinary words, with a verse of another chapter of the book next.
std::vector<ScriptureReference> bare_chapters_in_lead_in(std::string_view text, const ReferenceContext& context) {
  const auto found = find_references(text, context, true);
  const auto& refs = found->references;
  std::vector<ScriptureReference> out;
  for (size_t i = 0; i < refs.size(); ++i) {
    const ParsedReference& p = refs[i];
    if (!p.chapter_only) continue;
    const std::string_view said = std::string_view(found->normalized).substr(p.start, p.end - p.start);
    if (base::contains_ignoring_ascii_case(said, "chapter")) continue;
    std::string_view rest = std::string_view(found->normalized).substr(p.end);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::string next = base::ascii_lower(rest.substr(0, rest.find(' ')));
    if (next.empty() || !std::all_of(next.begin(), next.end(), [](char c) { return c >= 'a' && c <= 'z'; }) ||
        next == "and" || next == "or" || next == "then" || next == "through" || next == "to")
      continue;
    // The book said again within two words is the lead-in started over;
    // further on ("psalm twenty three is my favourite but psalm twenty
    // four verse one") it may be a chapter of its own.
    if (i + 1 >= refs.size() || refs[i + 1].chapter_only || !base::equal_ignoring_ascii_case(refs[i + 1].book, p.book) ||
        refs[i + 1].chapter == p.chapter)
      continue;
    const std::string_view between =
        std::string_view(found->normalized).substr(p.end, refs[i + 1].start - std::min(refs[i + 1].start, p.end));
    size_t words = 0;
    for (size_t c = 0; c < between.size(); ++c)
      if (between[c] != ' ' && (c == 0 || between[c - 1] == ' ')) ++words;
    if (words <= 2) out.push_back(p.reference());
  }
  return out;
}

bool shows_single(const std::optional<VerseResult>& d) {
  return d && (!d->reference.verseEnd || *d->reference.verseEnd == d->reference.verseStart);
}

bool show_held_from_final(state::AppState& state, const HeldDetection& h) {
  return emit_scripture_detected(state, h.reference, "held from the final", std::nullopt, false).has_value();
}

void drop_superseded_sentence_verses(std::vector<SentenceShownVerse>& shown, const VerseResult& result,
                                     const std::vector<ScriptureReference>& references) {
  std::erase_if(shown, [&](const SentenceShownVerse& e) {
    if (!base::equal_ignoring_ascii_case(e.book, result.reference.book) ||
        static_cast<int64_t>(e.chapter) != result.reference.chapter)
      return false;
    if (shown_among_references(e, references)) return false;
    return number_is_partial(static_cast<int64_t>(e.verse), result.reference.verseStart);
  });
}

// The held detection is the one the previous final holds for its next words.
bool holds_pending_final(state::AppState& state) {
  LiveState& live = live_state(state);
  std::optional<uint64_t> pending;
  if (auto g = live.pending_final.lock()) pending = **g;
  if (!pending) return false;
  auto g = live.held.lock();
  return g && (*g)->held && (*g)->held->hold_number == *pending;
}

// A verse list on an interim goes up run by run as it is heard ("Psalm 34
// verses 4, 8" puts up 34:4 and holds 34:8) when no passage is followed;
// followed passages read lists themselves.
void spread_interim_lists(std::string_view w2, const ReferenceContext& last, UtteranceReferences& parsed) {
  SpreadReferences spread = spread_verse_lists(w2, parsed.references, previous_reference(last));
  if (spread.origin.size() == parsed.references.size() &&
      std::all_of(spread.origin.begin(), spread.origin.end(), [](size_t o) { return o != SpreadReferences::NEW_REFERENCE; }))
    return;
  std::vector<bool> chapter_only;
  for (size_t o : spread.origin)
    chapter_only.push_back(o != SpreadReferences::NEW_REFERENCE && o < parsed.chapter_only.size() &&
                           parsed.chapter_only[o]);
  parsed.references = std::move(spread.references);
  parsed.chapter_only = std::move(chapter_only);
  parsed.last_ends_text = spread.list_ends_text;
  if (spread.list_ends_text) parsed.last_may_continue = true;
}

// A hold an interim of this utterance made, when the words heard since say
// it was no reference at all ("Luke, 10" then "Luke, 10 minutes until"):
// it is dropped, or its timer or the final would still put it up. A hold the
// previous final made is settled by the steps that join or release it.
void drop_disproved_interim_hold(state::AppState& state, const std::vector<ScriptureReference>& refs) {
  LiveState& live = live_state(state);
  std::optional<uint64_t> pending;
  if (auto g = live.pending_final.lock()) pending = **g;
  std::optional<std::string> raw;
  if (auto g = live.held.lock(); g && (*g)->held) {
    const HeldDetection& h = *(*g)->held;
    if (pending && *pending == h.hold_number) return;
    // The same book under another number is the reference growing ("psalm
    // sixty" becoming "psalm sixty three"), which the next hold replaces.
    const bool still_heard = std::any_of(refs.begin(), refs.end(), [&](const ScriptureReference& r) {
      return base::equal_ignoring_ascii_case(r.book, h.reference.book);
    });
    if (still_heard) return;
    raw = h.reference.raw;
    (*g)->held.reset();
  }
  if (raw) live.log("scripture", fmt::format("\"{}\": the words after it say it is no reference; not shown", *raw));
}

// A followed passage read on an interim ("Matthew 6:25 to 34") takes over
// the verse held at its start: the final follows the passage, and the held
// first verse must not go up alone when its wait runs out.
void drop_hold_the_reading_covers(state::AppState& state, const ContextReference& reading) {
  LiveState& live = live_state(state);
  std::optional<HeldDetection> h;
  if (auto g = live.held.lock(); g && (*g)->held) {
    const ScriptureReference& r = (*g)->held->reference;
    if (base::equal_ignoring_ascii_case(r.book, reading.book) && r.chapter == reading.chapter &&
        std::find(reading.verses.begin(), reading.verses.end(), r.verseStart) != reading.verses.end()) {
      h = std::move((*g)->held);
      (*g)->held.reset();
    }
  }
  if (h)
    live.log("scripture", fmt::format("\"{}\" waited {} ms; completed or replaced: it was never shown",
                                      h->reference.raw, live.now_ms() - h->heard_at));
}

// The final ends on a chapter named without its verse ("now look at romans
// chapter five"), the verse of `last`'s chapter not yet said.
bool ends_on_chapter_alone(std::string_view w, const ScriptureReference& last, const ReferenceContext& context) {
  const UtteranceReferences spoken = parse_utterance_references(w, context);
  const size_t n = spoken.references.size();
  return n > 0 && n <= spoken.chapter_only.size() && spoken.chapter_only[n - 1] &&
         same_book_chapter(spoken.references[n - 1], last);
}

// An engine this far behind the microphone sends the words after a final
// in a burst, seconds later.
constexpr int64_t ENGINE_BEHIND_MS = 1000;

// An interim's hold that the final heard again, word for word, without
// finding a reference in it ("Mark, 2" then "Mark, 2 minutes."): the
// recogniser did not change its mind, the words did.
bool final_disproves_hold(std::string_view w, const HeldDetection& h, const ReferenceContext& context) {
  const std::string text = ascii_lower(normalize_spoken_numbers(w));
  if (h.reference.raw.empty() || text.find(ascii_lower(h.reference.raw)) == std::string::npos) return false;
  for (const auto& r : parse_references(w, context, false))
    if (same_book_chapter(r, h.reference)) return false;
  return true;
}

// The previous final's text and the range this interim makes of the verse
// it ended on ("through 26" after "... Numbers 6:24"), within the join
// window.
std::optional<std::pair<std::string, ScriptureReference>> relative_to_previous_final(state::AppState& state,
                                                                                    std::string_view w) {
  LiveState& live = live_state(state);
  auto g = live.previous_final.lock();
  if (!g || !(*g)->time || live.now_ms() - *(*g)->time > JOIN_WINDOW_MS) return std::nullopt;
  auto r = find_relative_reference((*g)->text, w);
  if (!r) return std::nullopt;
  return std::pair{(*g)->text, std::move(*r)};
}

// A chapter and verse said as one number before a range word ("Mark 135 to
// 37"): the range is followed as soon as it is heard.
void eager_run_together_range(state::AppState& state, std::string_view w, const ReferenceContext& last) {
  const auto found = find_references(w, last, false);
  for (const auto& r : found->references)
    if (r.run_together && r.verseEnd) {
      detect_eager_range(state, r.reference());
      return;
    }
}

// "verses" and its numbers, and no more than a word after them that is no
// number: a recogniser's interim on the way to a range or a list ("verses
// four for first" before "four through seven", "verses twenty two when
// twenty"). The plural promises more verses; what follows is still a guess.
// While only one verse has been heard, two such words may be the guess at
// the rest ("verses twenty queue up" before "twenty two and twenty three").
bool plural_verses_still_open(std::string_view text) {
  const auto words = clean_words(text);
  auto numberish = [](const std::string& x) {
    return is_said_number(x) || is_heard_number_homophone(x) || x == "first" || x == "second" || x == "third";
  };
  auto joins = [](const std::string& x) { return x == "and" || x == "through" || x == "thru"; };
  size_t at = words.size();
  while (at > 0 && words[at - 1] != "verses") --at;
  if (at == 0) return false;
  size_t k = at;
  while (k < words.size() && numberish(words[k])) ++k;
  if (k == at) return false;
  bool more_than_one = false;
  size_t others = 0;
  for (; k < words.size(); ++k) {
    const std::string& x = words[k];
    if (numberish(x)) {
      if (others == 0 && joins(words[k - 1])) more_than_one = true;
      continue;
    }
    if (joins(x)) continue;
    ++others;
  }
  return others <= (more_than_one ? 1u : 2u);
}

void process_interim(state::AppState& state, const std::string& w) {
  LiveState& live = live_state(state);
  apply_voice_translation_switch(state, w, false);

  bool continues = false;
  std::optional<std::string> joined;
  {
    auto g = live.previous_final.lock();
    if (g) {
      const PreviousFinal& p = **g;
      std::optional<int64_t> ms;
      if (p.time) ms = live.now_ms() - *p.time;
      if (ms && *ms <= JOIN_WINDOW_MS && !p.text.empty()) {
        continues = continues_previous_interim(p.text, w) || continues_verse_range(p.text, w);
        if (!continues && is_only_filler_words(w)) continues = reference_at_text_end(p.text, {}).has_value();
      }
      joined = join_continuation(p.text, ms, w, false);
    }
  }
  bool handled = false;
  if (!continues && !joined) handled = check_waiting_count(state, w);
  if (!joined && !continues) {
    auto words = clean_words(w);
    bool elsewhere = std::any_of(words.begin(), words.end(), [](const std::string& x) {
      return x != "uh" && x != "um" && x != "and" && x != "then";
    });
    if (elsewhere) {
      std::optional<uint64_t> n;
      if (auto g = live.pending_final.lock()) {
        n = **g;
        (*g)->reset();
      }
      if (n) {
        std::optional<HeldDetection> h;
        if (auto g = live.held.lock(); g && (*g)->held && (*g)->held->hold_number == *n) {
          h = std::move((*g)->held);
          (*g)->held.reset();
        }
        if (h) {
          live.log("scripture", fmt::format("\"{}\": the next words went elsewhere; shown as it stands", h->reference.raw));
          handled = show_held_from_final(state, *h);
        }
      }
    }
  }
  const bool is_joined = joined.has_value();
  const std::string w2 = joined ? *joined : w;
  const bool waiting = ends_waiting_for_count(w2) || ends_waiting_for_which_verses(w2);
  bool consumed = false;
  bool context_found = false;
  bool rehearing = false;
  if (!waiting) {
    ReferenceContext last = engine_context(state);
    UtteranceReferences parsed = parse_utterance_references(w2, last);
    if (!live.follows_passages()) spread_interim_lists(w2, last, parsed);
    std::vector<ScriptureReference> refs = carry_book_forward(parsed.references);
    // A single verse that ends the interim is held too: the next words may
    // make it a range or a list, and what goes up must not flash its first
    // verse. Words after it settle the hold at the next interim.
    const bool last_unfinished =
        parsed.last_may_continue ||
        (parsed.last_ends_text && !refs.empty() && !refs.back().verseEnd && !refs.back().isRelative.value_or(false)) ||
        (!refs.empty() && !refs.back().verseEnd && plural_verses_still_open(w2));
    const bool last_may_grow = parsed.open_relative_verse;
    std::optional<std::string> grow_key;
    if (last_may_grow && !refs.empty()) grow_key = reference_key(refs.back());
    std::vector<bool> chapter_only = parsed.chapter_only;
    chapter_only.resize(refs.size(), false);
    std::vector<bool> chapter_unnamed = parsed.chapter_unnamed;
    chapter_unnamed.resize(refs.size(), false);
    std::vector<bool> book_apart = parsed.book_apart;
    book_apart.resize(refs.size(), false);
    std::vector<ScriptureReference> before_context = refs;
    drop_disproved_interim_hold(state, before_context);
    auto erase_at = [&](size_t i) {
      refs.erase(refs.begin() + static_cast<std::ptrdiff_t>(i));
      chapter_only.erase(chapter_only.begin() + static_cast<std::ptrdiff_t>(i));
      chapter_unnamed.erase(chapter_unnamed.begin() + static_cast<std::ptrdiff_t>(i));
      book_apart.erase(book_apart.begin() + static_cast<std::ptrdiff_t>(i));
    };
    if (live.follows_passages()) {
      if (auto reading = find_references_with_context(w2, previous_reference(last), false)) {
        context_found = true;
        drop_hold_the_reading_covers(state, *reading);
        for (size_t i = refs.size(); i-- > 0;) {
          const ScriptureReference& r = refs[i];
          if (base::equal_ignoring_ascii_case(r.book, reading->book) && r.chapter == reading->chapter &&
              std::find(reading->verses.begin(), reading->verses.end(), r.verseStart) != reading->verses.end())
            erase_at(i);
        }
      }
    }
    while (is_joined && refs.size() > 1) erase_at(0);
    const std::vector<ScriptureReference>& list = is_joined ? refs : before_context;
    for (size_t i = 0; i < refs.size(); ++i) {
      const ScriptureReference& r = refs[i];
      const bool is_last = i + 1 == refs.size();
      const std::string key = reference_key(r);
      // Why a verse is left to the final, said once for each verse.
      auto leave_to_final = [&](std::string_view mark, std::string_view why) {
        bool fresh = false;
        if (auto g = live.shown_keys.lock()) fresh = (*g)->insert(std::string(mark) + "|" + key).second;
        if (fresh) live.log("scripture", fmt::format("\"{}\" {}: left to the final", r.raw, why));
      };
      bool partial = false;
      if (auto g = live.sentence_shown.lock()) partial = is_partial_rehearing(**g, list, r, last);
      if (partial) {
        leave_to_final("kept back", "stands where a verse this sentence already put up stood, and says less");
        consumed = true;
        continue;
      }
      if (is_last && grow_key == key) continue;
      if (is_last && parsed.last_unsettled) {
        leave_to_final("unsettled", "is followed by words the recogniser has not settled");
        continue;
      }
      bool shown = false;
      if (auto g = live.shown_keys.lock()) shown = (*g)->contains(key);
      if (shown || r.confidence < 0.6) continue;
      // A chapter named without its verse is never put up while the
      // utterance goes on: the verse often comes a few words later ("Isaiah
      // 26, and look at verse 3"). The last one is held; the final shows a
      // chapter that no verse followed.
      if (chapter_only[i] && !is_last) continue;
      // "John verse four" with no chapter said or known: a recogniser that
      // has not yet settled "third John" writes it so. Left to the final.
      if (chapter_unnamed[i]) continue;
      // "psalm of the end chapter one verse two": the words between a book
      // and its chapter are often the next book's name half heard ("in
      // hosea"). Left to the final.
      if (book_apart[i]) continue;
      // "fifteen through twenty two is": the unit may be the first word of
      // the verse read ("twenty, who is the image"). Left to the final.
      if (ends_on_unit_after_tens(r)) {
        const bool may_be_read = state::with_bible_db_and<ScriptureEngine>(state, [&](bible::BibleDb& db, ScriptureEngine& e) {
                                   return unit_may_begin_verse_read(db, w2, r, e.translation);
                                 }).value_or(false);
        if (may_be_read) {
          // Held from an interim before these words came, it must not go
          // up when its wait runs out either.
          if (auto g = live.held.lock(); g && (*g)->held && (*g)->held->key == key) (*g)->held.reset();
          leave_to_final("first word", "ends on a number that may be the first word of the verse read");
          continue;
        }
      }
      if ((!is_last || !last_unfinished) && !chapter_only[i]) {
        // The words after it are another verse's: a number misheard ("verse
        // thirty, three") that only the final's reading mends.
        const bool read_as_another = state::with_bible_db_and<ScriptureEngine>(state, [&](bible::BibleDb& db, ScriptureEngine& e) {
                                       return words_read_name_another_verse(db, w2, r, e.translation);
                                     }).value_or(false);
        if (read_as_another) {
          leave_to_final("read as another", "is followed by the words of another verse");
          continue;
        }
        if (auto g = live.shown_keys.lock()) (*g)->insert(key);
        auto result = emit_scripture_detected(state, r, "interim", std::nullopt, false);
        if (!result) continue;
        consumed = true;
        if (auto g = live.sentence_shown.lock()) {
          drop_superseded_sentence_verses(**g, *result, list);
          if (std::none_of((*g)->begin(), (*g)->end(), [&](const SentenceShownVerse& e) { return e.key == key; }))
            (*g)->push_back({key, result->reference.book, static_cast<uint64_t>(result->reference.chapter),
                             static_cast<uint64_t>(result->reference.verseStart)});
        }
        const int64_t now = live.now_ms();
        if (auto h = take_held_detection(state, false)) {
          const char* reason =
              h->key == key ? "the preacher moved on: shown as it stands" : "completed or replaced: it was never shown";
          live.log("scripture", fmt::format("\"{}\" waited {} ms; {}", h->reference.raw, now - h->heard_at, reason));
          if (h->key != key && base::equal_ignoring_ascii_case(h->reference.book, r.book)) record_gap(state, now - h->held_at);
        }
        check_gap_probe(state, r.book, key, now);
      } else {
        std::optional<ScriptureReference> held_before;
        const bool which = is_joined && is_which_verse_raw(r.raw);
        if (which)
          if (auto g = live.held.lock(); g && (*g)->held) held_before = (*g)->held->reference;
        auto outcome = hold_detection(state, key, r);
        if (!outcome) continue;
        if (outcome->first == HoldOutcome::AlreadyHeld && !holds_pending_final(state)) {
          // Words keep coming: the release waits for the pause after them.
          if (auto n = renew_held_detection(state, key)) schedule_held_release(state, hold_wait_duration(state), *n);
          consumed = true;
          continue;
        }
        if (outcome->first != HoldOutcome::ReleasedKey) consumed = true;
        if (which && outcome->first == HoldOutcome::Stored) {
          if (held_before && (is_which_verse_raw(held_before->raw) || !same_book_chapter(*held_before, r)))
            held_before.reset();
          std::string previous_text;
          if (auto g = live.waiting_count.lock()) {
            if (auto p = live.previous_final.lock()) previous_text = (*p)->text;
            std::optional<ScriptureReference> pending = held_before;
            if (!pending && **g) pending = (*g)->value().pending;
            **g = WaitingCount{r, pending, key, previous_text};
          }
        }
        if (outcome->first == HoldOutcome::Stored) {
          mark_interim_hold(state, outcome->second, chapter_only[i]);
          const int64_t wait = hold_wait_duration(state);
          live.log("scripture",
                   fmt::format("\"{}\" may not be finished: waiting up to {} ms for its next word", r.raw, wait));
          schedule_held_release(state, wait, outcome->second);
        }
      }
    }
    if (live.follows_passages() && live.auto_display.load()) {
      if (auto relative = relative_to_previous_final(state, w)) {
        if (auto g = live.interim_join.lock()) **g = std::move(relative->first);
        detect_eager_range(state, relative->second);
      } else {
        eager_run_together_range(state, w, last);
      }
    }
  } else {
    bool dropped = false;
    if (auto g = live.held.lock(); g && (*g)->held && is_which_verse_raw((*g)->held->reference.raw)) {
      (*g)->held.reset();
      dropped = true;
    }
    if (dropped) {
      live.log("scripture", "the count that was waiting was of something else: not shown");
    } else if (auto n = arm_held_detection(state)) {
      schedule_held_release(state, hold_wait_duration(state), *n);
    }
    ReferenceContext last = engine_context(state);
    if (auto g = live.sentence_shown.lock(); g && !(*g)->empty()) {
      auto refs = carry_book_forward(parse_utterance_references(w2, last).references);
      std::vector<ScriptureReference> candidates;
      if (is_joined) {
        if (!refs.empty()) candidates.push_back(refs.back());
      } else {
        candidates = refs;
      }
      for (const auto& c : candidates)
        if (is_partial_rehearing(**g, candidates, c, last)) {
          rehearing = true;
          break;
        }
    }
  }
  const bool suppress = waiting ? rehearing : (context_found || consumed);
  const bool nav = handle_spoken_navigation(state, w, w2, false, false, std::nullopt, suppress);
  update_read_along(state, w, false, handled || nav || (waiting ? rehearing : consumed));
}

}  // namespace

bool is_only_filler_words(std::string_view text) {
  bool any = false;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t s = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == s) continue;
    any = true;
    if (!is_filler_word(text.substr(s, i - s))) return is_which_verses_fragment(text);
  }
  return any;
}

std::vector<ScriptureReference> carry_book_forward(std::vector<ScriptureReference> refs) {
  std::optional<std::string> book;
  int64_t chapter = 0;
  for (auto& r : refs) {
    if (r.isRelative.value_or(false)) {
      if (book) {
        r.book = *book;
        r.chapter = chapter;
      }
    } else if (r.isFuzzyMatch.value_or(false)) {
      continue;
    } else {
      book = r.book;
      const bool psalms = base::equal_ignoring_ascii_case(r.book, "psalms");
      chapter = (!psalms && r.chapter >= 101 && r.chapter <= 150) ? 1 : r.chapter;
    }
  }
  return refs;
}

std::string trim_end_punctuation(std::string_view text) {
  std::string t(text);
  while (!t.empty()) {
    unsigned char c = static_cast<unsigned char>(t.back());
    if (std::isspace(c) || c == ',' || c == '.') t.pop_back();
    else if (t.ends_with("\u00a0")) t.erase(t.size() - 2);
    else break;
  }
  return t;
}

bool ends_with_verse_before_book(std::string_view text) {
  static base::Lazy<TextPattern> pattern([] {
    const std::string number =
        R"((?:\d+|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|thirteen|fourteen|fifteen|)"
        R"(sixteen|seventeen|eighteen|nineteen|twenty|thirty|forty|fifty)(?:[\s-](?:one|two|three|four|five|six|seven|eight|nine))?)";
    const std::string verse_word = R"((?:verses|verse|vs|v\.|v|phase))";
    return TextPattern::fixed("(?i)\\b" + verse_word + "\\s+(?:number\\s+)?" + number +
                              "(?:\\s+(?:(?:through|to|thru|-)\\s+(?:and\\s+)?|and\\s+)(?:" + verse_word + "\\s+)?" +
                              number + ")?,?\\s+(?:of|in|from)(?:\\s+the)?(?:\\s+(?:book|gospel|epistle|letter)\\s+"
                              "(?:of|to)(?:\\s+the)?)?[\\s,.]*$");
  });
  return pattern.get().matches(text);
}

std::optional<std::string> join_continuation(std::string_view p, std::optional<int64_t> ms, std::string_view w,
                                             bool is_final) {
  if (p.empty() || !ms || *ms > JOIN_WINDOW_MS) return std::nullopt;
  const bool continues = starts_with_unit_word(w) || (starts_with_number(w) && ends_with_number_and(p)) ||
                         ends_waiting_for_verse(p, w) || continues_previous_utterance(p, w, is_final) ||
                         continues_verse_range(p, w);
  if (!continues) {
    if (!continues_with_which_verses(p, w)) return join_with_previous_final(p, w, is_final);
  }
  std::string head = ends_with_verse_before_book(normalize_spoken_numbers(p)) ? trim_end_punctuation(p) : std::string(p);
  return head + " " + std::string(w);
}

void process_final_utterance(state::AppState& state, const std::string& w) {
  LiveState& live = live_state(state);
  // 1. previous final
  std::optional<std::string> joined, recent;
  std::set<std::string> shown_by_previous;
  {
    if (auto g = live.previous_final.lock()) {
      const PreviousFinal& p = **g;
      std::optional<int64_t> ms;
      if (p.time) ms = live.now_ms() - *p.time;
      if (ms && *ms <= COMPLETION_WINDOW_MS && completes_previous_reference(p.text, w)) ms = 0;
      joined = join_continuation(p.text, ms, w, true);
      if (ms && *ms <= JOIN_WINDOW_MS && !p.text.empty()) {
        recent = p.text;
        shown_by_previous = p.shown_keys;
      }
    }
  }
  // 2. detection context
  std::optional<std::string> context;
  if (auto g = live.waiting_count.lock()) {
    if (recent) context = recent;
    else if (**g && continues_with_which_verses((*g)->value().utterance_text, w)) context = (*g)->value().utterance_text;
  }
  // 3-4.
  apply_voice_translation_switch(state, w, true);
  std::vector<VerseResult> dets;
  if (auto d = state::with_bible_db_and<ScriptureEngine>(state, [&](bible::BibleDb& db, ScriptureEngine& engine) {
        return detect_references(engine, db, w, context ? std::optional<std::string_view>(*context) : std::nullopt);
      })) {
    dets = std::move(*d);
  } else {
    // Without the Bible texts nothing can be looked up; a reference heard
    // says so instead of passing in silence.
    for (const auto& r : references_with_book(w, std::nullopt, 0, false))
      live.emit("invalid_reference", records::to_json(InvalidReference{reference_label(r), d.error().message, {}}));
  }
  for (auto& d : dets) complete_verse_result(state, d);
  // 5. invalid references
  std::vector<InvalidReference> invalid;
  if (auto g = state.sub_state<ScriptureEngine>().lock()) invalid = std::exchange((*g)->invalid_references, {});
  for (const auto& i : invalid) live.emit("invalid_reference", records::to_json(i));
  // 6. waiting count
  {
    std::optional<WaitingCount> w0;
    if (auto g = live.waiting_count.lock()) {
      w0 = **g;
    }
    bool satisfied = false;
    if (w0 && !dets.empty()) {
      const auto& c = w0->chapter_reference;
      satisfied = std::any_of(dets.begin(), dets.end(), [&](const VerseResult& d) {
        if (!same_book_chapter(d.reference, c)) return false;
        return (d.reference.verseStart == c.verseStart && d.reference.verseEnd == c.verseEnd) ||
               is_which_verse_raw(d.reference.raw);
      });
    }
    if (!satisfied) check_waiting_count(state, w);
    if (auto g = live.waiting_count.lock()) (*g)->reset();
  }
  // 7.
  std::optional<std::string> ij;
  if (auto g = live.interim_join.lock()) {
    ij = std::move(**g);
    (*g)->reset();
  }
  // 8. announced passage
  std::optional<VerseResult> passage;
  if (live.follows_passages()) {
    ReferenceContext last = engine_context(state);
    std::optional<PassageRequest> candidate;
    const std::optional<std::string>& source = ij ? ij : context;
    std::optional<std::string> trailing;
    if (source) trailing = find_trailing_book_verse(*source, w);
    if (auto reading = find_references_with_context(trailing ? *trailing : w, previous_reference(last), true)) {
      PassageRequest req{reading->book, {}, static_cast<uint64_t>(reading->chapter), reading->to_end};
      for (int64_t v : reading->verses) req.verses.push_back(static_cast<uint64_t>(v));
      candidate = std::move(req);
    } else {
      for (size_t k = dets.size(); k-- > 0;) {
        const auto& r = dets[k].reference;
        if (r.isFuzzyMatch.value_or(false)) continue;
        if (!r.verseEnd || *r.verseEnd <= r.verseStart) continue;
        if (*r.verseEnd - r.verseStart >= 176 || r.isRelative.value_or(false)) break;
        bool after_inside = true;
        for (size_t j = k + 1; j < dets.size(); ++j) {
          const auto& a = dets[j].reference;
          if (a.isFuzzyMatch.value_or(false)) continue;
          if (!same_book_chapter(a, r) || a.verseStart < r.verseStart || a.verseStart > *r.verseEnd)
            after_inside = false;
        }
        if (after_inside) {
          PassageRequest req{r.book, {}, static_cast<uint64_t>(r.chapter), false};
          for (int64_t v = r.verseStart; v <= *r.verseEnd; ++v) req.verses.push_back(static_cast<uint64_t>(v));
          candidate = std::move(req);
        }
        break;
      }
    }
    if (candidate) passage = resolve_passage_verses(state, *candidate);
    if (passage && !ij && (!context || !find_trailing_book_verse(*context, w))) {
      const auto& pr = passage->reference;
      std::erase_if(dets, [&](const VerseResult& d) {
        if (!same_book_chapter(d.reference, pr)) return false;
        return std::any_of(passage->rangeVerses->begin(), passage->rangeVerses->end(),
                           [&](const RangeVerse& rv) { return rv.verse == d.reference.verseStart; });
      });
      const bool covered = std::any_of(dets.begin(), dets.end(), [&](const VerseResult& d) {
        return same_book_chapter(d.reference, pr) && d.reference.verseStart == pr.verseStart;
      });
      if (!covered) dets.push_back(*passage);
    }
  }
  // 9-10.
  std::set<std::string> shown_before;
  if (auto g = live.shown_keys.lock()) shown_before = **g;
  auto tail = reference_ending_text(w, engine_context(state));
  auto shown_verse = display_verse(state);
  // 11. hold decision
  bool hold = false;
  std::string key;
  if (tail && !dets.empty() && !passage) {
    const auto& d = dets.back().reference;
    const bool display_is_d = shown_verse && same_book_chapter(shown_verse->reference, d) &&
                              shown_verse->reference.verseStart == d.verseStart &&
                              (!d.verseEnd || *d.verseEnd == d.verseStart) && shows_single(shown_verse);
    hold = base::equal_ignoring_ascii_case(d.book, tail->book) && d.chapter == tail->chapter && d.verseStart == tail->verseStart &&
           !shown_before.contains(reference_key(d)) && !display_is_d;
  }
  if (hold) key = reference_key(dets.back().reference);
  // 12.
  const int64_t now = live.now_ms();
  bool stays = false;
  uint64_t n = 0;
  std::optional<HeldDetection> aside;
  if (hold) {
    if (auto g = live.held.lock(); g && (*g)->held && (*g)->held->key == key) {
      stays = true;
      n = (*g)->held->hold_number;
      (*g)->unshown_grace_key.reset();
    }
  }
  if (!stays) {
    std::optional<int64_t> held_at;
    if (auto g = live.held.lock(); g && (*g)->held) {
      const std::string& hk = (*g)->held->key;
      if (std::any_of(dets.begin(), dets.end(), [&](const VerseResult& d) { return reference_key(d.reference) == hk; }))
        held_at = (*g)->held->held_at;
    }
    if (held_at) record_gap(state, now - *held_at);
    aside = take_held_detection(state, !dets.empty());
  }
  // 13.
  std::optional<uint64_t> pending;
  if (auto g = live.pending_final.lock()) {
    pending = **g;
    (*g)->reset();
  }
  bool sent_held = false;
  if (aside && (!pending || *pending != aside->hold_number) && final_disproves_hold(w, *aside, engine_context(state))) {
    live.log("scripture",
             fmt::format("\"{}\": the final heard the same words as no reference; not shown", aside->reference.raw));
    aside.reset();
  }
  if (aside)
    sent_held = emit_scripture_detected(state, aside->reference, "held, final found nothing", std::nullopt, false)
                    .has_value();
  // 14-15.
  std::optional<std::string> held_id;
  if (hold) {
    bool reached = stays;
    // A chapter named alone is often followed by its verse ("chapter five,
    // verse eight"): from an engine running behind, or one that sends its
    // finals a decode after each pause, those words come late, and the
    // chapter must not go up before them.
    auto awaits_next_words = [&] {
      return ends_before_its_number(w) ||
             ((live.engine_backlog_ms() >= ENGINE_BEHIND_MS || live.engine_marks_pauses.load()) &&
              ends_on_chapter_alone(w, dets.back().reference, engine_context(state)));
    };
    if (!stays) {
      auto outcome = hold_detection(state, key, dets.back().reference);
      if (outcome && outcome->first == HoldOutcome::Stored) {
        n = outcome->second;
        if (awaits_next_words()) mark_awaiting_number(state, n);
        schedule_held_release(state, hold_wait_duration(state), n);
        reached = true;
      } else {
        hold = false;
      }
    } else if (awaits_next_words()) {
      // The interim's hold stays, and now waits as the final's would.
      mark_awaiting_number(state, n);
    }
    if (reached) {
      live.log("scripture",
               fmt::format("the final ends on \"{}\": waiting for the next words", dets.back().reference.raw));
      if (auto g = live.pending_final.lock()) **g = n;
      held_id = dets.back().id;
    }
  }
  if (auto g = live.held_key.lock()) {
    if (held_id) **g = key;
    else (*g)->reset();
  }
  // 16-17. statuses
  std::vector<int> status(dets.size(), 0);
  std::optional<size_t> anchor;
  if (shows_single(shown_verse)) {
    const auto& s = shown_verse->reference;
    for (size_t j = 0; j < dets.size(); ++j) {
      const auto& r = dets[j].reference;
      if (shown_before.contains(reference_key(r)) && base::equal_ignoring_ascii_case(r.book, s.book) && r.chapter == s.chapter &&
          r.verseStart == s.verseStart && (!r.verseEnd || *r.verseEnd == r.verseStart))
        anchor = j;
    }
  }
  std::optional<UtteranceReferences> spoken, spoken_alone;
  // Named by its own words, with nothing heard before to lean on.
  auto said_here = [&](const ScriptureReference& r) {
    if (!spoken_alone) spoken_alone = parse_utterance_references(w, {});
    const std::string k = reference_key(r);
    return std::any_of(spoken_alone->references.begin(), spoken_alone->references.end(),
                       [&](const ScriptureReference& s) { return reference_key(s) == k; });
  };
  for (size_t j = 0; j < dets.size(); ++j) {
    if (shown_before.contains(reference_key(dets[j].reference))) status[j] = 1;
    else if (anchor && j < *anchor) status[j] = 2;
    // Only read with the sentence before it (the engine cut one sentence in
    // two), it names a verse that sentence put up moments ago.
    else if (context && shown_by_previous.contains(reference_key(dets[j].reference)) && !said_here(dets[j].reference))
      status[j] = 5;
  }
  // A chapter the final names without a verse, where this utterance already
  // put up a verse of it from an interim, says less than what went up (the
  // engine settled "fifty three five" as "fifty three but"): not shown again
  // as its first verse.
  auto named_as_chapter = [&](const ScriptureReference& r) {
    if (!spoken) spoken = parse_utterance_references(w, engine_context(state));
    for (size_t i = 0; i < spoken->references.size(); ++i)
      if (i < spoken->chapter_only.size() && spoken->chapter_only[i] && same_book_chapter(spoken->references[i], r))
        return true;
    return false;
  };
  if (!shown_before.empty()) {
    for (size_t j = 0; j < dets.size(); ++j) {
      const auto& r = dets[j].reference;
      if (status[j] != 0 || r.verseStart != 1 || r.verseEnd) continue;
      const std::string chapter = r.book + ":" + std::to_string(r.chapter) + ":";
      const bool verse_shown = std::any_of(shown_before.begin(), shown_before.end(), [&](const std::string& k) {
        return k.starts_with(chapter) && k != chapter + "1";
      });
      if (verse_shown && named_as_chapter(r)) status[j] = 3;
    }
  }
  // "Ezra seven … as we read in Ezra chapter seven verse ten": a chapter
  // named before a verse of it in the same final leads to that verse; it
  // is no verse of its own.
  for (size_t j = 0; j < dets.size(); ++j) {
    const auto& r = dets[j].reference;
    if (status[j] != 0 || r.verseStart != 1 || r.verseEnd) continue;
    const bool verse_after = std::any_of(dets.begin() + static_cast<std::ptrdiff_t>(j) + 1, dets.end(),
                                         [&](const VerseResult& d) {
                                           return same_book_chapter(d.reference, r) && d.reference.verseStart != 1;
                                         });
    if (verse_after && named_as_chapter(r)) status[j] = 4;
  }
  // "hosea two marriages … hosea chapter one verse two": a book and a bare
  // number run on into ordinary words, with a chapter and verse of that
  // book later in the final, is the recogniser's word in a lead-in
  // ("Hosea's marriage"), no chapter the preacher asked for. Joined on by
  // "and" ("psalm twenty three and psalm twenty four verse one") it is a
  // reference of its own.
  std::optional<std::vector<ScriptureReference>> lead_in_chapters;
  for (size_t j = 0; j < dets.size(); ++j) {
    const auto& r = dets[j].reference;
    if (status[j] != 0 || r.verseStart != 1 || r.verseEnd) continue;
    if (!lead_in_chapters) lead_in_chapters = bare_chapters_in_lead_in(w, engine_context(state));
    if (std::any_of(lead_in_chapters->begin(), lead_in_chapters->end(),
                    [&](const ScriptureReference& c) { return same_book_chapter(c, r); }))
      status[j] = 4;
  }
  if (shown_verse && shown_verse->reference.verseStart == 1 &&
      (!shown_verse->reference.verseEnd || *shown_verse->reference.verseEnd == 1)) {
    const auto& s = shown_verse->reference;
    for (size_t j = 0; j < dets.size(); ++j) {
      const auto& r = dets[j].reference;
      if (status[j] != 1 || !is_which_verse_raw(r.raw) || !same_book_chapter(r, s)) continue;
      if (r.verseStart == 1 && !r.verseEnd) continue;
      bool later_verse_one = false;
      for (size_t k = j + 1; k < dets.size(); ++k)
        if (same_book_chapter(dets[k].reference, s) && dets[k].reference.verseStart == 1 && !dets[k].reference.verseEnd)
          later_verse_one = true;
      if (!later_verse_one) status[j] = 0;
    }
  }
  // 18.
  std::optional<std::string> last_words;
  std::set<std::string> sent_now;
  for (size_t j = 0; j < dets.size(); ++j) {
    const VerseResult& d = dets[j];
    // The line says what was on screen when the final came; it is made and
    // written after the event of a verse sent up, so neither delays the verse.
    const std::string on_screen = on_screen_label(state);
    const bool auto_display = live.auto_display.load();
    auto line = [&] {
      if (!last_words) last_words = last_words_for_log(w);
      return format_detection_log("final", d, d.reference.isRelative.value_or(false), *last_words, on_screen,
                                  auto_display);
    };
    if (!(hold && held_id && d.id == *held_id)) {
      const char* not_shown = status[j] == 2   ? "said before a verse this utterance already put up; not shown after it"
                              : status[j] == 1 ? "final repeats this utterance's eager detection; not re-emitted"
                              : status[j] == 3 ? "the final names only the chapter of a verse this utterance already "
                                                 "put up; not shown"
                              : status[j] == 4 ? "the final names the chapter on the way to a verse of it; only the "
                                                 "verse is shown"
                              : status[j] == 5 ? "read with the sentence before it, which put it up moments ago; not "
                                                 "sent again"
                                               : nullptr;
      if (not_shown) {
        live.log("scripture", line());
        live.log("scripture", not_shown);
      } else if (is_on_screen_already(state, d)) {
        live.log("scripture", line());
        log_on_screen_already(state, d);
      } else {
        history_note_detection(state, d);
        live.emit_detected(d);
        sent_now.insert(reference_key(d.reference));
        live.log("scripture", line());
        check_gap_probe(state, d.reference.book, reference_key(d.reference), live.now_ms());
      }
      history_record_scripture(state, d.reference, d.translation);
    } else {
      live.log("scripture", line());
    }
    emit_related_verses_update(state, d);
  }
  // 19.
  ReferenceContext last = engine_context(state);
  bool unmatched = false;
  if (auto named = last_reference_in_text(w, last)) {
    unmatched = std::none_of(dets.begin(), dets.end(), [&](const VerseResult& d) {
      return d.reference.chapter == named->first && d.reference.verseStart == named->second;
    });
  }
  if (dets.empty() && has_bookless_chapter_verse(w, last))
    live.log("scripture", "a chapter and verse with no book heard: not shown");
  // 20.
  const bool nav = handle_spoken_navigation(state, w, w, true, unmatched,
                                            joined ? std::optional<std::string_view>(*joined) : std::nullopt, false);
  // 21-23. range heard early
  std::optional<EagerRange> eager;
  if (auto g = live.eager_range.lock()) {
    eager = std::move(**g);
    (*g)->reset();
  }
  std::string pk = passage ? passage_key(*passage) : std::string();
  enum { Nothing, Follow, Confirmed, WentOn } outcome = Nothing;
  if (passage) outcome = (!eager || eager->key.empty() || eager->passage_key != pk) ? Follow : Confirmed;
  else if (eager && !eager->key.empty()) outcome = (dets.empty() && ij) ? Confirmed : WentOn;
  if (outcome == Follow) {
    const auto& pr = passage->reference;
    const VerseResult* by = nullptr;
    for (const auto& d : dets)
      if (same_book_chapter(d.reference, pr) && d.reference.verseStart == pr.verseStart && d.rangeVerses &&
          d.rangeVerses->size() > 1) {
        by = &d;
        break;
      }
    if (!by)
      for (const auto& d : dets)
        if (same_book_chapter(d.reference, pr) && d.reference.verseStart == pr.verseStart) {
          by = &d;
          break;
        }
    std::optional<std::string> shown_by;
    if (by) {
      const std::string k = reference_key(by->reference);
      if (!shown_before.contains(k)) shown_by = by->id;
      else if (auto g = live.shown_ids.lock())
        if (auto it = (*g)->find(k); it != (*g)->end()) shown_by = it->second;
    }
    follow_announced_passage(state, *passage, shown_by);
  } else if (outcome == WentOn) {
    bool dropped = false;
    std::optional<FollowedPassage> restored;
    std::optional<size_t> restored_index;
    if (auto g = live.follow.lock(); g && (*g)->passage) {
      FollowedPassage& f = *(*g)->passage;
      if (base::equal_ignoring_ascii_case(f.book, eager->book) && f.verses == eager->verses) {
        if (!f.reached && eager->previous_follow) {
          FollowedPassage prior = *eager->previous_follow;
          bool keep = true;
          if (shown_verse) {
            auto place = locate_in_passage(prior, shown_verse->reference.book, shown_verse->reference.chapter,
                                           shown_verse->reference.verseStart);
            keep = place.kind != 2;
            if (place.kind == 0) restored_index = place.position;
          }
          if (keep) restored = prior;
        }
        if (restored) (*g)->passage = *restored;
        else {
          (*g)->passage.reset();
          dropped = true;
        }
      }
    }
    if (dropped) {
      live.log("scripture", "the final went on past the range heard early: it is let go");
      emit_follow_passage(state, std::nullopt);
    } else if (restored) {
      live.log("scripture",
               fmt::format("the final went on past the range heard early: {} is followed again", restored->label));
      if (live.auto_display.load()) emit_follow_passage(state, follow_passage_payload(*restored, restored_index));
    }
  }
  // 24-26.
  update_read_along(state, w, true, sent_held || nav || !dets.empty());
  std::set<std::string> shown_now;
  if (auto g = live.shown_keys.lock()) shown_now = std::exchange(**g, {});
  shown_now.merge(sent_now);
  clear_sentence_shown(state);
  if (auto g = live.shown_ids.lock()) (*g)->clear();
  if (auto g = live.previous_final.lock()) **g = PreviousFinal{w, live.now_ms(), std::move(shown_now)};
  live.finals_done.fetch_add(1);
}

namespace {

// An interim's last word is the engine's guess at a word still being said.
// After a word that leads into a number ("four through sub" on the way to
// "seven", "chapter five verse so", "thirty fi" on the way to "thirty five")
// it says nothing yet of what follows: the interim is read without it, so
// the reference before stays held.
// A word at the end of an interim: where it stands in the text, and its
// lower-case letters.
struct TailWord {
  size_t start, end;
  std::string word;
};

// The last `count` words of the text, newest first; `trimmed` leaves the
// marks around each word out of its letters.
std::vector<TailWord> tail_words(std::string_view text, size_t count, bool trimmed) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  std::vector<TailWord> last;
  for (size_t at = text.size(); last.size() < count;) {
    while (at > 0 && is_space(text[at - 1])) --at;
    const size_t word_end = at;
    while (at > 0 && !is_space(text[at - 1])) --at;
    if (at == word_end) break;
    const std::string_view raw = text.substr(at, word_end - at);
    last.push_back({at, word_end, base::ascii_lower(trimmed ? trim_non_alnum(raw) : raw)});
  }
  return last;
}

std::string_view without_unsettled_tail(std::string_view text) {
  static constexpr std::string_view LEADS[] = {"through", "thru",   "to",     "till",  "until", "verse",
                                                "verses",  "chapter", "twenty", "thirty", "forty", "fifty",
                                                "sixty",   "seventy", "eighty", "ninety"};
  static constexpr std::string_view RANGE_WORDS[] = {"through", "thru", "to", "till", "until"};
  const auto last = tail_words(text, 3, false);
  auto word = [&](size_t k) { return last[k].word; };
  auto is_guess = [&](size_t k) {
    const std::string w = word(k);
    return std::all_of(w.begin(), w.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }) &&
           !number_word_value(w).has_value();
  };
  auto one_of = [](const std::string& w, const auto& list) {
    return std::find(std::begin(list), std::end(list), w) != std::end(list);
  };
  if (last.size() < 2) return text;
  const std::string lead = word(1);
  const auto keep_through = [&](size_t k) { return text.substr(0, last[k].end); };
  static constexpr std::string_view TEEN_STARTS[] = {"four", "six", "seven", "eight", "nine"};
  // "verse nine three" on the way to "verse nineteen": a unit after a unit
  // that has a teen is no verse anyone says; the engine is still settling.
  if (last.size() >= 3 && one_of(lead, TEEN_STARTS) &&
      one_of(word(2), std::array<std::string_view, 2>{"verse", "chapter"}) && number_word_value(word(0)) &&
      *number_word_value(word(0)) >= 1 && *number_word_value(word(0)) <= 9)
    return keep_through(1);
  if (!is_guess(0)) return text;
  if (one_of(lead, LEADS)) return keep_through(1);
  if (last.size() < 3) return text;
  // "verse four the" on the way to "verse fourteen": a unit that has a
  // teen, straight after a verse or chapter word, may be the start of it.
  // The guess is the teen begun only when it begins as "teen" does; after
  // "eight", whose t the teen shares, when it begins as "een" does. "verse
  // nine but" is the verse read on.
  const auto may_begin_teen = [&](const std::string& guess) {
    if (guess.empty()) return false;
    if (lead == "eight") return std::string_view("aeiouy").find(guess[0]) != std::string_view::npos || guess[0] == 't';
    return guess[0] == 't' || guess[0] == 'd';
  };
  if (one_of(lead, TEEN_STARTS) && one_of(word(2), std::array<std::string_view, 3>{"verse", "verses", "chapter"}) &&
      !one_of(word(0), LEADS) && word(0) != "and" && may_begin_teen(word(0)))
    return keep_through(1);
  // "verses twenty two and went" on the way to "and twenty three": after
  // a number, "and" may join the next verse.
  if (lead == "and") return number_word_value(word(2)).has_value() ? keep_through(1) : text;
  // Two guesses after a range word ("four through so the" on the way to
  // "through seven"): neither says yet where the range ends.
  if (is_guess(1) && one_of(word(2), RANGE_WORDS)) return keep_through(2);
  return text;
}

// "look act on three say" on the way to "act on three sixteen": after a
// book's name a homophone is a number only when exactly one number follows
// it, and an interim may not have heard the second yet. Its words are kept
// up to the book; the final reads them whole.
std::string_view without_homophone_after_book(std::string_view text) {
  const auto last = tail_words(text, 5, true);
  for (size_t k = 1; k + 1 < last.size(); ++k) {
    if (!is_heard_number_homophone(last[k].word) || !book_alias_lookup().keys.contains(last[k + 1].word)) continue;
    bool numbers_after = true;
    for (size_t j = 1; j < k && numbers_after; ++j) numbers_after = is_said_number(last[j].word);
    if (numbers_after && (is_said_number(last[0].word) || std::all_of(last[0].word.begin(), last[0].word.end(), [](char c) {
                            return std::isalpha(static_cast<unsigned char>(c));
                          })))
      return text.substr(0, last[k + 1].end);
  }
  return text;
}

}  // namespace

void process_live_utterance(state::AppState& state, std::string_view text, bool is_final) {
  LiveState& live = live_state(state);
  const std::string w =
      rewrite_spoken_references(is_final ? text : without_unsettled_tail(without_homophone_after_book(text)));
  // An interim that repeats the last one word for word says nothing of
  // whether the words went on: a held reference waits for one that does.
  bool news = is_final;
  if (auto g = live.latest_text.lock()) {
    news = news || **g != w;
    (*g)->assign(w);
  } else {
    news = true;
  }
  if (news) live.items_heard.fetch_add(1);
  if (is_final) process_final_utterance(state, w);
  else process_interim(state, w);
}

}  // namespace vantora::scripture
