/*
 * Carries a detected Bible reference from the words heard to the screen and the history, and holds
 * the state that one live session shares. The main path is emit_scripture_detected: it corrects
 * the reference, looks the verse up, fills in the chosen translation, notes the keys as shown,
 * sends the event and asks for the history writes. The ports sit behind one mutex and are copied
 * out before they are called, while the session's slots have locks of their own, taken here one
 * after another and not nested. When a slot's lock cannot be had, the step that needs it is
 * skipped. History writes asked for inside a HistoryWritesAfter wait until the outermost one on
 * the thread ends.
 */
#include "app/scripture/live/live_state.h"
#include "app/base/ascii.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/base/lazy.h"
#include "app/base/panic.h"
#include "app/scripture/live/verse_text.h"
#include "app/scripture/entry_points.h"
#include "app/scripture/live/engine.h"
#include "app/scripture/live/text_pattern.h"
#include "app/scripture/normalize.h"
#include "app/shell/log.h"
#include "app/shell/text.h"
#include "app/scripture/continuation.h"
#include "app/state/app_state.h"
#include "app/state/bible_slots.h"

namespace vantora::scripture {

// ---- ports -----------------------------------------------------------------

void LiveState::set_events(std::shared_ptr<LiveEvents> e) {
  // The setters replace a port under ports_m_, and the getters hand out a shared_ptr copy, so a
  // caller that already has the old port can finish with it. If nobody else holds the old port, it
  // is destroyed here with the mutex still locked, so a port's destructor must not call back into
  // these getters or setters.
  std::lock_guard<std::mutex> l(ports_m_);
  events_ = std::move(e);
}
void LiveState::set_display(std::shared_ptr<DisplayPort> d) {
  std::lock_guard<std::mutex> l(ports_m_);
  display_ = std::move(d);
}
void LiveState::set_clock(std::shared_ptr<base::Clock> c) {
  std::lock_guard<std::mutex> l(ports_m_);
  clock_ = std::move(c);
}
void LiveState::set_release_timer(std::shared_ptr<ReleaseTimer> t) {
  std::lock_guard<std::mutex> l(ports_m_);
  release_timer_ = std::move(t);
}
void LiveState::set_log_observer(LiveLogObserver o) {
  std::lock_guard<std::mutex> l(ports_m_);
  log_observer_ = std::move(o);
}
void LiveState::set_related(std::shared_ptr<RelatedPort> r) {
  std::lock_guard<std::mutex> l(ports_m_);
  related_ = std::move(r);
}
std::shared_ptr<RelatedPort> LiveState::related() const {
  std::lock_guard<std::mutex> l(ports_m_);
  return related_;
}
std::shared_ptr<LiveEvents> LiveState::events() const {
  std::lock_guard<std::mutex> l(ports_m_);
  return events_;
}
std::shared_ptr<DisplayPort> LiveState::display() const {
  std::lock_guard<std::mutex> l(ports_m_);
  return display_;
}
// Never null: until a clock is set, one system clock shared by the whole process, built on the
// first call, stands in.
std::shared_ptr<base::Clock> LiveState::clock() const {
  static const auto system = std::make_shared<base::SystemClock>();
  std::lock_guard<std::mutex> l(ports_m_);
  return clock_ ? clock_ : system;
}
std::shared_ptr<ReleaseTimer> LiveState::release_timer() const {
  std::lock_guard<std::mutex> l(ports_m_);
  return release_timer_;
}
void LiveState::set_history(std::shared_ptr<LiveHistory> h) {
  std::lock_guard<std::mutex> l(ports_m_);
  history_ = std::move(h);
}
std::shared_ptr<LiveHistory> LiveState::history() const {
  std::lock_guard<std::mutex> l(ports_m_);
  return history_;
}
void LiveState::set_engine_backlog(EngineBacklog b) {
  std::lock_guard<std::mutex> l(ports_m_);
  engine_backlog_ = std::move(b);
}
// Copies the callback out and calls it without ports_m_, so it may use the ports itself. No
// callback or a negative answer counts as 0, so the backlog can only lengthen the limit in
// release_held_detection: 2000 ms makes 3000 into 5000, and 6000 ms stops at the cap of 8000.
int64_t LiveState::engine_backlog_ms() const {
  EngineBacklog b;
  {
    std::lock_guard<std::mutex> l(ports_m_);
    b = engine_backlog_;
  }
  return b ? std::max<int64_t>(b(), 0) : 0;
}

void LiveState::emit(std::string_view event, const std::string& payload_json) const {
  if (auto e = events()) e->emit(event, payload_json);
}

// The payload is the same on both routes; the flag set by verse_result_json only chooses which
// call of the port carries it. Without an events port nothing is sent.
void LiveState::emit_detected(const VerseResult& result) const {
  bool well_formed = false;
  const std::string payload = verse_result_json(result, &well_formed);
  if (auto e = events()) {
    if (well_formed) e->emit_well_formed("scripture_detected", payload);
    else e->emit("scripture_detected", payload);
  }
}

// The observer is called with ports_m_ released, so it may read or set ports, and before the
// message is moved into the diagnostic log, which would leave it nothing to read.
void LiveState::log(std::string_view target, std::string message) const {
  LiveLogObserver observer;
  {
    std::lock_guard<std::mutex> l(ports_m_);
    observer = log_observer_;
  }
  if (observer) observer(target, message);
  write_diag_log(target, std::move(message), "info");
}

LiveState& live_state(state::AppState& state) { return state.part<LiveState>(); }

// Trims, lowers the case and compares whole words, so " Smart\n" gives Smart. Text that is empty
// or unknown gives Off.
FollowMode parse_follow_mode(std::string_view text) {
  std::string t = std::string(text);
  // Takes the blank and the five control characters from tab to carriage return. The unsigned
  // parameter keeps the bytes of UTF-8 sequences above that range; as signed chars they would be
  // negative.
  auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!t.empty() && is_space(t.back())) t.pop_back();
  size_t i = 0;
  while (i < t.size() && is_space(t[i])) ++i;
  t.erase(0, i);
  // Unicode white space beyond ASCII: the no-break and ideographic spaces the
  // front end could pass are trimmed as well.
  for (std::string_view sp : {"\u00a0", "\u3000", "\u2009"}) {
    while (t.starts_with(sp)) t.erase(0, sp.size());
    while (t.ends_with(sp)) t.erase(t.size() - sp.size());
  }
  // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "suggest") return FollowMode::Suggest;
  if (t == "smart") return FollowMode::Smart;
  if (t == "always") return FollowMode::Always;
  return FollowMode::Off;
}

// ---- keys and texts ----------------------------------------------------------

std::string reference_label(const ScriptureReference& r) {
  // A range that ends on its own first verse is written as a single verse: 16 to 16 gives "John
  // 3:16", 16 to 18 gives "John 3:16-18".
  std::string s = fmt::format("{} {}:{}", r.book, r.chapter, r.verseStart);
  if (r.verseEnd && *r.verseEnd != r.verseStart) s += fmt::format("-{}", *r.verseEnd);
  return s;
}

// Keeps the last twelve words so that a log line stays short. With 15 words, from is 3: the result
// is "…" followed directly by the fourth word and the rest; twelve words or fewer come back whole,
// joined by single blanks.
std::string last_words_for_log(std::string_view text) {
  const std::vector<std::string_view> words = ascii_words(text);
  std::string out;
  size_t from = 0;
  if (words.size() > 12) {
    out = "…";
    from = words.size() - 12;
  }
  for (size_t k = from; k < words.size(); ++k) {
    if (k > from) out += ' ';
    out += words[k];
  }
  return out;
}

// Gives a line such as: eager[held, grace] John 3:16 (c0.95) ← "john three sixteen" in "turn to
// john three sixteen"; on screen: nothing; Auto Display on.
std::string format_detection_log(std::string_view reason, const VerseResult& result, bool relative,
                                 std::string_view last_words, std::string_view on_screen, bool auto_display) {
  return fmt::format("{} {} (c{:.2f}{}) ← \"{}\" in \"{}\"; on screen: {}; Auto Display {}", reason,
                     reference_label(result.reference), result.reference.confidence,
                     relative ? ", in the chapter on screen" : "", result.reference.raw, last_words, on_screen,
                     auto_display ? "on" : "off");
}

// Identifies a passage by the verses it really contains, so one with a gap differs from the full
// range: John 3 with verses 16 and 18 in KJV gives "john:3:[16, 18]:kjv". The verses come from
// rangeVerses alone; a result without them has "[]" in that place.
std::string passage_key(const VerseResult& passage) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string verses = "[";
  if (passage.rangeVerses)
    for (size_t i = 0; i < passage.rangeVerses->size(); ++i) {
      if (i) verses += ", ";
      verses += std::to_string((*passage.rangeVerses)[i].verse);
    }
  verses += "]";
  return fmt::format("{}:{}:{}:{}", lower(passage.reference.book), passage.reference.chapter, verses,
                     lower(passage.translation));
}

bool is_which_verse_phrase(std::string_view text) {
  // Built on first use and kept, since the phrase is tested again and again. It matches "the last
  // three verses", "first 2 verses" or "final verse", but not "verse three". Counts above twenty
  // match only as digits.
  static base::Lazy<TextPattern> pattern([] {
    return TextPattern::fixed(
        R"((?i)\b(?:the\s+)?(?:first|last|final)\s+(?:(?:\d+|one|two|three|four|five|six|seven|eight|nine|ten|)"
        R"(eleven|twelve|thirteen|fourteen|fifteen|sixteen|seventeen|eighteen|nineteen|twenty)\s+)?verses?\b)");
  });
  return pattern.get().matches(text);
}

// For text as it was heard: the spoken numbers are normalized before the phrase is tested.
bool is_which_verse_raw(std::string_view raw) { return is_which_verse_phrase(normalize_spoken_numbers(raw)); }

// ---- display -----------------------------------------------------------------

std::optional<VerseResult> display_verse(state::AppState& state) {
  if (auto d = live_state(state).display()) return d->verse();
  return std::nullopt;
}

std::string on_screen_label(state::AppState& state) {
  auto v = display_verse(state);
  return v ? reference_label(v->reference) : "nothing";
}

static bool single_verse(const ScriptureReference& r) { return !r.verseEnd || *r.verseEnd == r.verseStart; }

// True only when both sides are single verses with the same book, chapter and verse. A range that
// starts at the verse on screen still has more to show, so 16-18 over 16 does not count as a
// repeat. The translation is not compared.
bool is_on_screen_already(state::AppState& state, const VerseResult& result) {
  auto shown = display_verse(state);
  if (!shown) return false;
  const auto& a = shown->reference;
  const auto& b = result.reference;
  if (!base::equal_ignoring_ascii_case(a.book, b.book) || a.chapter != b.chapter || a.verseStart != b.verseStart) return false;
  return single_verse(a) && single_verse(b);
}

void log_on_screen_already(state::AppState& state, const VerseResult& result) {
  const auto& b = result.reference;
  live_state(state).log("scripture", fmt::format("{} {}:{} is on screen already: not sent again", b.book,
                                                 b.chapter, b.verseStart));
}

// The same test as is_on_screen_already, but a hit is also logged; use the other one where a line
// in the log would mislead.
bool is_already_on_screen(state::AppState& state, const VerseResult& result) {
  if (!is_on_screen_already(state, result)) return false;
  log_on_screen_already(state, result);
  return true;
}

// ---- results -----------------------------------------------------------------

static bool is_imported_code(std::string_view code) { return code.size() > 3 && code.starts_with("IMP_"); }

// Replaces the looked-up text with that of an imported Bible, verse by verse; results in any other
// translation are left untouched. With 3-5 asked for and 4 absent, verses is 3, 4, 5, found is 3,
// 5 and missing is 4. The verse numbers come from rangeVerses first, then from the reference's
// range, then from its start alone.
void complete_verse_result(state::AppState& state, VerseResult& result) {
  if (!is_imported_code(result.translation)) return;
  std::vector<int64_t> verses;
  if (result.rangeVerses && !result.rangeVerses->empty()) {
    for (const auto& rv : *result.rangeVerses) verses.push_back(rv.verse);
  } else if (result.reference.verseEnd && *result.reference.verseEnd >= result.reference.verseStart) {
    for (int64_t v = result.reference.verseStart; v <= *result.reference.verseEnd; ++v) verses.push_back(v);
  } else {
    verses.push_back(result.reference.verseStart);
  }
  // The verses the chosen Bible has are answered in it; a range with a gap
  // says which verses are missing rather than falling back whole to KJV.
  // Only when it has none of them is the built-in text kept.
  std::vector<int64_t> found, missing;
  std::vector<std::string> texts;
  for (int64_t v : verses) {
    // Each verse is asked for through a copy cut down to that one verse, so an absent verse fails
    // alone and not the range with it.
    VerseResult one = result;
    one.reference.verseStart = v;
    one.reference.verseEnd.reset();
    one.rangeVerses.reset();
    auto t = verse_text_in_translation(state, one, result.translation);
    if (!t) {
      missing.push_back(v);
      continue;
    }
    found.push_back(v);
    texts.push_back(std::move(*t));
  }
  // The text already in the result stays, so the translation must be renamed to match it, and a
  // label for the imported Bible must not remain beside it.
  if (texts.empty()) {
    result.translation = "KJV";
    result.translationLabel.reset();
    return;
  }
  if (!missing.empty()) {
    result.missingVerses = missing;
    std::string list;
    for (int64_t v : missing) list += (list.empty() ? "" : ", ") + std::to_string(v);
    live_state(state).log("scripture", fmt::format("{} {}: verse(s) {} not in {}; the others shown",
                                                   result.reference.book, result.reference.chapter, list,
                                                   result.translation));
  }
  // A range's list is rebuilt from the verses found, each with its new text, and the result's own
  // text becomes that of the first one. Without a list the texts are joined with blanks instead.
  // found and texts run in parallel: entry i of both is the same verse.
  if (result.rangeVerses) {
    std::vector<RangeVerse> kept;
    for (auto& rv : *result.rangeVerses)
      for (size_t i = 0; i < found.size(); ++i)
        if (rv.verse == found[i]) kept.push_back({rv.verse, texts[i]});
    result.rangeVerses = std::move(kept);
    result.text = texts.front();
  } else {
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) joined += (i ? " " : "") + texts[i];
    result.text = joined;
  }
}

// Returns the verse when it was sent or was on screen already, and nothing when no verse was
// found. release_held_detection relies on that difference: only on nothing does it remember the
// key, which hold_detection then answers with ReleasedKey. The reason is more than log text, as
// one that starts with "held" sends a range whole.
std::optional<VerseResult> emit_scripture_detected(state::AppState& state, const ScriptureReference& detection,
                                                   std::string_view reason,
                                                   std::optional<std::string_view> translation, bool suggest_only) {
  LiveState& live = live_state(state);
  // Taken before the correction, because a key kept in held_key may be that of the reference as
  // heard. It is compared below beside the corrected and the looked-up keys.
  const std::string key1 = reference_key(detection);
  ScriptureReference corrected = detection;
  if (auto c = state::with_bible_db(state, [&](bible::BibleDb& db) {
        return correct_detected_reference(db, detection);
      }))
    corrected = std::move(*c);
  std::string label = fmt::format("{} {}:{}", corrected.book, corrected.chapter, corrected.verseStart);
  // While a passage is followed, a range said plainly starts at its first
  // verse and read-along walks on through it. Otherwise nothing would show
  // the rest, so the range goes up whole; so does a range that was held.
  const bool whole_range = !live.follows_passages() || reason.starts_with("held");
  // While passages are followed, a plain "John 3:16-18" is looked up as "John 3:16"; a raw text
  // such as "the last three verses" keeps its end even then.
  if (corrected.verseEnd && *corrected.verseEnd > corrected.verseStart &&
      (whole_range || is_which_verse_raw(corrected.raw)))
    label += fmt::format("-{}", *corrected.verseEnd);
  auto found = state::with_bible_db_and<ScriptureEngine>(state, [&](bible::BibleDb& db, ScriptureEngine& engine) {
    // A detection that finds no verse sends nothing, not even a notice: the
    // final that heard the same words announces it once.
    const size_t invalid_before = engine.invalid_references.size();
    auto verse = lookup_first_reference(engine, db, label, false);
    engine.invalid_references.resize(invalid_before);
    return verse;
  });
  // The outer optional is empty when the database call gave no answer, the inner one when the
  // lookup found no verse.
  if (!found || !*found) return std::nullopt;
  VerseResult result = std::move(**found);
  complete_verse_result(state, result);

  bool is_held = false;
  if (auto g = live.held_key.lock()) {
    if (**g && (***g == key1 || ***g == reference_key(corrected) || ***g == reference_key(result.reference))) {
      (*g)->reset();
      is_held = true;
    }
  }
  // Comes before the shown ids and keys are touched, so a repeat sends no event and notes no key.
  // It still returns the result, and a verse that matched held_key is still recorded in the
  // history.
  if (is_already_on_screen(state, result)) {
    if (is_held) history_record_scripture(state, result.reference, result.translation);
    return result;
  }
  // The text and the translation's name change together, and only if the verse exists in the
  // wanted translation; otherwise the result stays as looked up.
  if (translation && !base::equal_ignoring_ascii_case(*translation, result.translation)) {
    if (auto t = verse_text_in_translation(state, result, *translation)) {
      result.text = std::move(*t);
      result.translation = std::string(*translation);
      result.translationLabel.reset();
    }
  }
  // The lookup read a label built here, so the confidence and the words of the real detection are
  // put back.
  result.reference.confidence = detection.confidence;
  result.reference.raw = corrected.raw;
  if (suggest_only) {
    result.suggestOnly = true;
  } else {
    // Both keys are noted, since the lookup may name the verse differently from the corrected
    // reference, and a later check may come with either. A suggestion skips this: it has not been
    // shown.
    const std::string key2 = reference_key(corrected);
    const std::string key3 = reference_key(result.reference);
    if (auto g = live.shown_ids.lock()) {
      (**g)[key2] = result.id;
      (**g)[key3] = result.id;
    }
    if (auto g = live.shown_keys.lock()) {
      (*g)->insert(key2);
      (*g)->insert(key3);
    }
  }
  std::string last_words;
  if (auto g = live.latest_text.lock()) last_words = last_words_for_log(**g);
  // Written after the event (as it stood before it), so sealing the line
  // never delays the verse.
  std::string line = format_detection_log(fmt::format("eager[{}]", reason), result,
                                          corrected.isRelative.value_or(false), last_words, on_screen_label(state),
                                          live.auto_display.load());
  history_note_detection(state, result);
  live.emit_detected(result);
  live.log("scripture", std::move(line));
  if (is_held) history_record_scripture(state, result.reference, result.translation);
  emit_related_verses_update(state, result);
  return result;
}

// Turns a list of verses, which may have gaps, into one result. For 3 and 5 it looks up 3-5 and
// then drops 4. The span runs from the first entry to the last, so the list must be in ascending
// order.
std::optional<VerseResult> resolve_passage_verses(state::AppState& state, const PassageRequest& passage) {
  // Stays 0 when the chapter's length is not known; verses from 1 up are then all filtered out and
  // the request gives nothing.
  int64_t last = 0;
  if (auto n = state::bible_db_follow_last_verse(state, passage.book, static_cast<int64_t>(passage.chapter)); n && *n)
    last = **n;
  std::vector<uint64_t> verses;
  for (uint64_t v : passage.verses)
    if (static_cast<int64_t>(v) <= last) verses.push_back(v);
  // Goes on from the last verse that survived the filter: 16 and 17 in a chapter of 20 verses
  // become 16 to 20.
  if (passage.to_chapter_end && !verses.empty())
    for (int64_t v = static_cast<int64_t>(verses.back()) + 1; v <= last; ++v) verses.push_back(static_cast<uint64_t>(v));
  if (verses.size() < 2) return std::nullopt;
  const std::string label =
      fmt::format("{} {}:{}-{}", passage.book, passage.chapter, verses.front(), verses.back());
  auto found = state::with_bible_db_and<ScriptureEngine>(
      state, [&](bible::BibleDb& db, ScriptureEngine& engine) { return lookup_first_reference(engine, db, label, false); });
  if (!found || !*found) return std::nullopt;
  VerseResult result = std::move(**found);
  std::vector<RangeVerse> kept;
  if (result.rangeVerses)
    for (const auto& rv : *result.rangeVerses)
      if (std::find(verses.begin(), verses.end(), static_cast<uint64_t>(rv.verse)) != verses.end()) kept.push_back(rv);
  // The lookup may return fewer verses than the span asked for, so the minimum of two is checked
  // again.
  if (kept.size() < 2) return std::nullopt;
  std::vector<uint64_t> kept_numbers;
  for (const auto& rv : kept) kept_numbers.push_back(static_cast<uint64_t>(rv.verse));
  result.text = kept.front().text;
  result.reference.verseStart = kept.front().verse;
  result.reference.verseEnd = kept.back().verse;
  result.reference.confidence = 0.95;
  result.reference.raw = join_verse_numbers(result.reference.book, passage.chapter, kept_numbers);
  result.rangeVerses = std::move(kept);
  // Runs after the filter, so an imported Bible is asked only for the verses requested, and only
  // those can be reported missing.
  complete_verse_result(state, result);
  return result;
}

// Decides what becomes of a count that was waiting for the next words. If the text goes on with
// which verses are meant, the count stays and the answer is false. Otherwise it is taken out of
// its slot, so it is settled once, and the answer is true only if a verse came of it.
bool check_waiting_count(state::AppState& state, std::string_view text) {
  LiveState& live = live_state(state);
  std::optional<WaitingCount> w;
  {
    auto g = live.waiting_count.lock();
    if (!g) return false;
    if (**g && continues_with_which_verses((*g)->value().utterance_text, text)) return false;
    w = std::move(**g);
    (*g)->reset();
  }
  if (!w) return false;
  bool shown = false;
  // Read before the held slot is locked, so that the two locks are never held together.
  if (auto g = live.shown_keys.lock()) shown = (*g)->contains(w->key);
  std::optional<ScriptureReference> to_send;
  {
    auto g = live.held.lock();
    if (!g) return false;
    HeldSlot& slot = **g;
    // The hold made for this count is dropped, and the reference that was pending, if there is
    // one, goes up in its place.
    if (slot.held && slot.held->key == w->key) {
      slot.held.reset();
      to_send = w->pending;
    } else if (!slot.held && shown) {
      if (w->pending) {
        to_send = w->pending;
      } else {
        // The key was shown but no reference was pending: the chapter is sent from its first
        // verse, with the confidence and match details of the chapter as heard.
        ScriptureReference r;
        const auto& c = w->chapter_reference;
        r.book = c.book;
        r.chapter = c.chapter;
        r.verseStart = 1;
        r.matchedInput = c.matchedInput;
        r.confidence = c.confidence;
        r.isFuzzyMatch = c.isFuzzyMatch;
        r.raw = fmt::format("{} {}", c.book, c.chapter);
        to_send = std::move(r);
      }
    } else {
      // Another detection is held, or this count was neither held nor shown: that hold and
      // pending_final are left as they are.
      return false;
    }
  }
  // The held lock has been released by now, and the final's hold number is cleared before sending,
  // so is_pending_final no longer reports it.
  if (auto g = live.pending_final.lock()) (*g)->reset();
  live.log("scripture", "the count that was waiting was not of the chapter before it: not shown");
  if (!to_send) return false;
  return emit_scripture_detected(state, *to_send, "held from the final", std::nullopt, false).has_value();
}

// Forgets the place in the reading and the verse offered next. It takes no lock: the caller must
// hold the one on live.follow, as reset_live_session does.
void reset_live_follow_reading(LiveFollow& f) {
  f.tracker = ReadAlongTracker{};
  f.display_key.clear();
  f.offered_key.reset();
  f.next_tracker.reset();
  f.last_progress = 0.0f;
  f.short_verse_stepped = false;
}

// Clears what one session must not pass on to the next. flush_held_from_last_session reads
// pending_final and the held slot, so it has to run before this or it finds nothing. The locks are
// taken one by one, so another thread may see some slots cleared and others not yet.
void reset_live_session(state::AppState& state) {
  LiveState& live = live_state(state);
  if (auto g = live.interim_join.lock()) (*g)->reset();
  if (auto g = live.shown_keys.lock()) (*g)->clear();
  clear_sentence_shown(state);
  if (auto g = live.held_key.lock()) (*g)->reset();
  if (auto g = live.waiting_count.lock()) (*g)->reset();
  if (auto g = live.shown_ids.lock()) (*g)->clear();
  if (auto g = live.navigation_words.lock()) **g = NavigationWords{};
  if (auto g = live.previous_final.lock()) **g = PreviousFinal{};
  // hold_count is left running: a release marker still on its way from the old session then
  // carries a number that no new hold can have.
  if (auto g = live.held.lock()) {
    (*g)->held.reset();
    (*g)->unshown_grace_key.reset();
  }
  if (auto g = live.follow.lock()) reset_live_follow_reading(**g);
  if (auto g = live.eager_range.lock()) (*g)->reset();
  if (auto g = live.pending_final.lock()) (*g)->reset();
  // Only the open probe goes, as it would measure across the break between sessions. The gaps
  // learned stay, so the hold's wait remains fitted to the speaker.
  if (auto g = live.speech_timing.lock()) (*g)->gap_probe.reset();
  if (auto related = live.related()) related->clear_queue();
}

// Gaps measured with one engine do not carry over to another. After a change, hold_wait_for_gaps
// answers 1200 ms until five new gaps are in; the same name again changes nothing.
void note_live_engine(state::AppState& state, std::string_view name) {
  auto g = live_state(state).speech_timing.lock();
  if (!g) return;
  SpeechTiming& t = **g;
  if (!t.engine || *t.engine != name) {
    t.gaps.clear();
    t.gap_probe.reset();
    t.engine = std::string(name);
  }
}

bool is_pending_final(state::AppState& state, uint64_t n) {
  auto g = live_state(state).pending_final.lock();
  return g && **g && ***g == n;
}

// Raises the blocked count to the words heard so far. The max keeps it from moving back when it is
// already further on.
void note_manual_display(state::AppState& state) {
  if (auto g = live_state(state).navigation_words.lock())
    (*g)->blocked_words = std::max((*g)->blocked_words, (*g)->heard_words);
}

void clear_sentence_shown(state::AppState& state) {
  if (auto g = live_state(state).sentence_shown.lock()) (*g)->clear();
}

void emit_related_verses_update(state::AppState& state, const VerseResult& result) {
  // A verse shown live is not proposed again as a related verse for a while.
  if (auto related = live_state(state).related())
    related->verse_shown(result.reference.book, result.reference.chapter, result.reference.verseStart);
}

// Sets a deadline on the live clock, so it may only be compared with live_clock_ms. A new call
// replaces the old deadline, even with an earlier one, the length is capped at
// SCRIPTURE_HOLD_MAX_MS, and 0 ends the hold at once.
void set_scripture_hold(state::AppState& state, uint32_t ms) {
  LiveState& live = live_state(state);
  if (ms == 0) {
    live.hold_until_ms.store(0);
    return;
  }
  live.hold_until_ms.store(live.live_clock_ms() + std::min<int64_t>(ms, SCRIPTURE_HOLD_MAX_MS));
}

namespace {

// The writes waiting for the end of this thread's outermost HistoryWritesAfter.
thread_local std::vector<std::function<void()>>* history_writes_waiting = nullptr;

void run_waiting_history_writes() {
  if (!history_writes_waiting) return;
  // A write may ask for another; it runs after the ones before it.
  for (size_t i = 0; i < history_writes_waiting->size(); ++i) {
    // Moved out before it runs, because a write that asks for another makes the vector grow, which
    // could move the function while it is running. The loop uses an index and reads the size anew
    // for the same reason.
    auto write = std::move((*history_writes_waiting)[i]);
    (void)base::catch_panic(write);
  }
  history_writes_waiting->clear();
}

}  // namespace

// Only the first guard on a thread creates the list; guards nested inside it see the pointer set
// and leave both the list and the running of it to the outer one.
HistoryWritesAfter::HistoryWritesAfter() : outermost_(history_writes_waiting == nullptr) {
  if (outermost_) history_writes_waiting = new std::vector<std::function<void()>>();
}

// The pointer is cleared after the writes have run, so a write asked for by one of them still
// joins the list and runs in the same pass.
HistoryWritesAfter::~HistoryWritesAfter() {
  if (!outermost_) return;
  run_waiting_history_writes();
  delete history_writes_waiting;
  history_writes_waiting = nullptr;
}

// Queued while a HistoryWritesAfter is alive on this thread, otherwise run at once. A queued write
// may run after its caller has returned, so it must own all that it uses.
void write_history(std::function<void()> write) {
  if (history_writes_waiting) history_writes_waiting->push_back(std::move(write));
  else (void)base::catch_panic(write);
}

// The port and the result are captured by value, so both still exist when the write runs later.
void history_note_detection(state::AppState& state, const VerseResult& result) {
  if (auto h = live_state(state).history()) write_history([h, result] { h->remember_detected(result); });
}
void history_record_scripture(state::AppState& state, const ScriptureReference& reference,
                              std::string_view translation) {
  // The translation is copied into a string, since the text behind the view may be gone by the
  // time the write runs.
  if (auto h = live_state(state).history())
    write_history([h, reference, translation = std::string(translation)] { h->record(reference, translation); });
}
void history_mark_scripture_displayed(state::AppState& state, const VerseResult& verse, std::string_view translation) {
  if (auto h = live_state(state).history())
    write_history([h, verse, translation = std::string(translation)] { h->mark_displayed(verse, translation); });
}
Result<uint64_t> history_remove_scripture_mark(state::AppState& state, std::string_view id, const VerseResult& verse) {
  // It answers, so it runs now, after the writes asked for before it.
  run_waiting_history_writes();
  // Without a history port there is nothing to remove, and the answer is 0.
  if (auto h = live_state(state).history()) return h->remove_mark(id, verse);
  return 0;
}

}  // namespace vantora::scripture
