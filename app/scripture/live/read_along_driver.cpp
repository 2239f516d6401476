// The read-along driver: keeps the verse on the display, the followed passage
// and the next verse in step with what the preacher reads.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "app/scripture/live/verse_text.h"
#include "app/scripture/live/follow.h"
#include "app/scripture/live/pipeline.h"
#include "app/state/app_state.h"
#include "app/state/bible_slots.h"

namespace vantora::scripture {

namespace {

// Counted over words of final texts and compared with >=, so a passage is still followed at 400
// words without progress and dropped at 401.
constexpr uint64_t WORDS_WITHOUT_PROGRESS_LIMIT = 401;
// A verse of five words or fewer gives no progress and is not judged as read through; its next
// verse is tracked at once instead.
constexpr size_t SHORT_VERSE_WORDS = 6;

// The text size is part of the key, so a verse that comes up again in the same translation with a
// text of another length counts as newly shown.
std::string display_key_of(const VerseResult& v) {
  return fmt::format("{}|{}|{}|{}|{}", v.reference.book, v.reference.chapter, v.reference.verseStart, v.translation,
                     v.text.size());
}
// Must be built the same way for offered_key and for the carry check, which compares the two as
// text. It holds no translation, so an offered verse is recognised in another one too.
std::string next_key(std::string_view book, int64_t chapter, int64_t verse) {
  return fmt::format("{}|{}|{}", book, chapter, verse);
}

// The shortest text that reads back to the same 32-bit value, written as the
// records writer writes floats: an integral value keeps ".0".
std::string progress_text(float p) {
  // JSON has no form for NaN or infinity. Finite values keep a point or an exponent: 1 becomes
  // "1.0" and 0.5 stays "0.5".
  if (!std::isfinite(p)) return "null";
  std::string t = fmt::format("{}", p);
  if (t.find_first_of(".e") == std::string::npos) t += ".0";
  return t;
}

// Remembers the value as it goes out, so later changes are measured against what listeners last
// received and small steps can add up.
void send_progress(LiveState& live, LiveFollow& f, float p) {
  f.last_progress = p;
  live.emit("read_along_progress", progress_text(p));
}
// Does nothing when the last value sent was already zero, which keeps idle speech from emitting
// the same event over and over.
void zero_progress(LiveState& live, LiveFollow& f) {
  if (f.last_progress != 0.0f) send_progress(live, f, 0.0f);
}

enum class NextKind { Show, Offer, Track, PassageEnd, Nothing };

// In Suggest and Smart mode the passage's own verse list decides and candidate and last are
// ignored. Otherwise the step goes to candidate, unless it lies beyond last.
std::pair<NextKind, int64_t> read_along_next_step(FollowMode mode, const std::optional<std::vector<uint64_t>>& verses,
                                                  int64_t shown, int64_t candidate, int64_t last) {
  if (mode == FollowMode::Off) return {NextKind::Nothing, 0};
  if ((mode == FollowMode::Suggest || mode == FollowMode::Smart) && verses) {
    // With verses 3, 5, 9 and 5 shown the next is 9. With 9 shown, or a verse not in the list, the
    // passage is at its end.
    for (size_t i = 0; i < verses->size(); ++i)
      if (static_cast<int64_t>((*verses)[i]) == shown && i + 1 < verses->size())
        return {mode == FollowMode::Suggest ? NextKind::Offer : NextKind::Show, static_cast<int64_t>((*verses)[i + 1])};
    return {NextKind::PassageEnd, 0};
  }
  if (candidate > last) return {NextKind::Nothing, 0};
  switch (mode) {
    case FollowMode::Suggest: return {NextKind::Offer, candidate};
    case FollowMode::Smart: return {NextKind::Track, candidate};
    default: return {NextKind::Show, candidate};
  }
}

// Finds which verse of a range is on the display by comparing words, so case and punctuation do
// not matter; the first equal text wins. For a range 3 to 5, the text of verse 4 gives 5, a text
// matching none gives 6, and without a range or an end the result is 4.
int64_t verse_after_shown(int64_t first, std::optional<int64_t> end, std::string_view shown_text,
                          const std::optional<std::vector<RangeVerse>>& range) {
  if (range) {
    auto words = read_along_words(shown_text);
    for (const auto& rv : *range)
      if (read_along_words(rv.text) == words) return rv.verse + 1;
  }
  if (end && *end >= first) return *end + 1;
  return first + 1;
}

// Returns whether a detection was really emitted. Callers set offered_key beforehand and take it
// back on false.
bool show_read_along_verse(state::AppState& state, const std::string& book, int64_t chapter, int64_t verse,
                           const std::string& translation, bool suggest) {
  ScriptureReference r;
  r.book = book;
  r.chapter = chapter;
  r.verseStart = verse;
  r.raw = fmt::format("{} {}:{}", book, chapter, verse);
  r.confidence = 0.95;
  return emit_scripture_detected(state, r, suggest ? "read along, offered" : "read along", translation, suggest)
      .has_value();
}

// Prefers the verses that have text in this translation. IMP_ translations, and those for which
// that lookup gives nothing, use the chapter's general verse numbers; an empty result means that
// no list is known.
std::vector<int64_t> available_verse_numbers(state::AppState& state, const std::string& book, int64_t chapter,
                                             const std::string& translation) {
  if (!(translation.size() >= 4 && translation.starts_with("IMP_"))) {
    if (auto with_text = state::bible_db_verses_with_text(state, book, chapter, translation);
        with_text && !with_text->empty())
      return *with_text;
  }
  auto all = state::bible_db_verse_numbers(state, book, chapter);
  return all ? *all : std::vector<int64_t>{};
}

}  // namespace

// Runs for interim and final texts alike, but just finals count towards dropping a passage. Follow
// state is changed under its lock; database lookups and showing a verse happen with the lock
// released, and the state is compared again before a looked-up step is applied.
void update_read_along(state::AppState& state, std::string_view text, bool is_final, bool consumed) {
  LiveState& live = live_state(state);
  const FollowMode mode = live.mode();
  if (mode == FollowMode::Off) return;
  auto shown = display_verse(state);
  auto locked = live.follow.lock();
  if (!locked) return;
  // Held in an optional so that the lock can be released midway with g.reset(). From then on f
  // must not be used, as another thread may change what it refers to.
  std::optional<base::Mutex<LiveFollow>::Guard> g(std::move(*locked));
  LiveFollow& f = **g;
  if (!live.auto_display.load()) {
    if (shown && f.passage &&
        locate_in_passage(*f.passage, shown->reference.book, shown->reference.chapter, shown->reference.verseStart)
                .kind == 2) {
      f.passage.reset();
      live.emit("follow_passage", "null");
    }
    return;
  }
  if (!shown) {
    const bool tracked = !f.display_key.empty();
    if (tracked) {
      // Carried over the reset so that zero_progress below still sees the last value sent and can
      // tell listeners to go back to zero.
      const float keep = f.last_progress;
      reset_live_follow_reading(f);
      f.last_progress = keep;
    }
    if (is_final && f.passage) {
      // Interims repeat the words of the utterance so far, so counting them would reach the limit
      // far too early.
      f.passage->words_without_progress += read_along_words(text).size();
      if (f.passage->words_without_progress >= WORDS_WITHOUT_PROGRESS_LIMIT) {
        live.log("scripture",
                 fmt::format("nothing of {} was up for a long while: no longer following it", f.passage->label));
        f.passage.reset();
        live.emit("follow_passage", "null");
      }
    }
    if (tracked) zero_progress(live, f);
    return;
  }
  const VerseResult& v = *shown;
  const std::string key = display_key_of(v);
  if (key != f.display_key) {
    f.display_key = key;
    // The offer is used up by whichever verse comes up next. Carry is true just when that is the
    // offered one, as with "John|3|17" offered and John 3:17 now shown. The reset is needed
    // because a moved-from optional still holds a value.
    std::optional<std::string> offered = std::move(f.offered_key);
    f.offered_key.reset();
    const bool carry = offered && *offered == next_key(v.reference.book, v.reference.chapter, v.reference.verseStart);
    retarget_tracker(f.tracker, key, v.text, carry, text);
    f.next_tracker.reset();
    f.short_verse_stepped = false;
    zero_progress(live, f);
    if (f.passage) {
      auto place = locate_in_passage(*f.passage, v.reference.book, v.reference.chapter, v.reference.verseStart);
      if (place.kind == 0) {
        live.emit("follow_passage", records::to_json(follow_passage_payload(*f.passage, place.position)));
      } else if (place.kind == 2) {
        live.log("scripture", fmt::format("the screen left {}: no longer following it", f.passage->label));
        f.passage.reset();
        live.emit("follow_passage", "null");
      }
    }
  }
  // The words were spoken for something else, so they are noted but not matched, and no step to a
  // next verse can follow from them.
  if (consumed || live.operator_searching()) {
    note_words_without_matching(f.tracker, text, is_final);
    if (f.next_tracker) note_words_without_matching(*f.next_tracker, text, is_final);
    zero_progress(live, f);
    return;
  }
  auto match = track_heard_words(f.tracker, text, is_final);
  const size_t verse_words = f.tracker.verse_words.size();
  float p = 0.0f;
  // A run of fewer than four words may be chance and counts as no progress. The end is an index,
  // hence the + 1: reaching index 5 of a 12-word verse gives 6 / 12 = 0.5.
  if (verse_words >= SHORT_VERSE_WORDS && match && match->chain >= 4)
    p = std::min(1.0f, static_cast<float>(match->end + 1) / static_cast<float>(verse_words));
  // In a 30-word verse one more word is 0.033 and is not sent, two are 0.067 and are. A fall to
  // zero is sent however small it is.
  if (std::fabs(p - f.last_progress) >= 0.04f || (p == 0.0f && f.last_progress != 0.0f)) send_progress(live, f, p);
  if (is_final && f.passage) {
    if (p > 0) {
      f.passage->words_without_progress = 0;
    } else {
      f.passage->words_without_progress += read_along_words(text).size();
      if (f.passage->words_without_progress >= WORDS_WITHOUT_PROGRESS_LIMIT) {
        live.log("scripture",
                 fmt::format("nothing of {} was read for a long while: no longer following it", f.passage->label));
        f.passage.reset();
        live.emit("follow_passage", "null");
      }
    }
  }
  const std::string book = v.reference.book;
  const int64_t chapter = v.reference.chapter;
  // A next verse already being waited for is checked first. After GiveUp the code runs on, so the
  // shown verse can be judged again with the same text.
  if (f.next_tracker) {
    auto step = step_next_verse_tracker(*f.next_tracker, text, is_final);
    if (step == NextVerseStep::GiveUp) {
      f.next_tracker.reset();
    } else if (step == NextVerseStep::ReadOn) {
      const int64_t nv = static_cast<int64_t>(f.next_tracker->verse);
      const bool suggest = f.next_tracker->suggest_only;
      f.next_tracker.reset();
      // Set before showing, so that the call which finds the new verse on the display carries the
      // reading over instead of starting afresh.
      f.offered_key = next_key(book, chapter, nv);
      g.reset();  // released before showing
      live.log("scripture", fmt::format("the preacher read on into {} {}:{}", book, chapter, nv));
      if (!show_read_along_verse(state, book, chapter, nv, v.translation, suggest))
        if (auto again = live.follow.lock()) (*again)->offered_key.reset();
      return;
    }
  }
  const bool short_verse = verse_words < SHORT_VERSE_WORDS;
  if (short_verse) {
    // One step per display is enough: without this flag each further text would repeat the lookups
    // below.
    if (f.short_verse_stepped) return;
    f.short_verse_stepped = true;
  } else {
    if (!(match && verse_read_through(f.tracker, *match))) return;
    note_words_without_matching(f.tracker, text, is_final);
  }
  // An offer or a tracked next verse is still open, so a second step for the same shown verse must
  // not begin.
  if (f.offered_key || f.next_tracker) return;
  const int64_t first = verse_after_shown(v.reference.verseStart, v.reference.verseEnd, v.text, v.rangeVerses);
  std::optional<std::vector<uint64_t>> passage_verses;
  if (f.passage && passage_contains(*f.passage, book, chapter, v.reference.verseStart))
    passage_verses = f.passage->verses;
  // Holds what the decision rests on: the shown verse, the passage and the mode. It is compared
  // again after the unlocked lookups.
  auto snapshot = [&](const LiveFollow& lf) {
    return std::tuple{lf.display_key, lf.passage ? std::optional<std::string>(lf.passage->label) : std::nullopt,
                      live.follow_mode.load()};
  };
  const auto before = snapshot(f);
  ReadAlongTracker tracker_copy = f.tracker;
  g.reset();
  int64_t last = 0;
  // A failed lookup leaves last at 0, so outside a passage no step is taken.
  if (auto n = state::bible_db_read_along_last_verse(state, book, chapter); n && *n) last = **n;
  auto list = available_verse_numbers(state, book, chapter, v.translation);
  int64_t candidate = first;
  // Relies on the list being in ascending order. With 16 shown and 16, 18 listed the candidate is
  // 18. With 15, 18, 19 listed, 18 stands in for the shown verse and the candidate is 19. When
  // none is left the maximum value makes the step Nothing.
  if (!list.empty()) {
    int64_t c0 = v.reference.verseStart;
    for (int64_t x : list)
      if (x >= v.reference.verseStart) {
        c0 = x;
        break;
      }
    candidate = std::numeric_limits<int64_t>::max();
    for (int64_t x : list)
      if (x >= first && x > c0) {
        candidate = x;
        break;
      }
  }
  auto [kind, nv] = read_along_next_step(mode, passage_verses, v.reference.verseStart, candidate, last);
  bool suggest = false;
  // A short verse cannot be shown to have been read, so the next one is not put up until it is
  // heard itself. An offer keeps its character through suggest_only, and a passage is not ended
  // here.
  if (short_verse) {
    if (kind == NextKind::Show || kind == NextKind::Track) kind = NextKind::Track;
    else if (kind == NextKind::Offer) kind = NextKind::Track, suggest = true;
    else kind = NextKind::Nothing;
  }
  std::string next_text;
  if (kind == NextKind::Track) {
    // The copy is cut down to the single verse nv; leftover range fields would still describe the
    // verse on the display.
    VerseResult probe = v;
    probe.reference.verseStart = nv;
    probe.reference.verseEnd.reset();
    probe.rangeVerses.reset();
    auto t = verse_text_in_translation(state, probe, v.translation);
    if (!t) return;
    next_text = std::move(*t);
  }
  auto relocked = live.follow.lock();
  if (!relocked) return;
  std::optional<base::Mutex<LiveFollow>::Guard> again(std::move(*relocked));
  LiveFollow& f2 = **again;
  // Something changed while the lock was released, so the step worked out above no longer fits and
  // is dropped.
  if (snapshot(f2) != before || f2.offered_key || f2.next_tracker) return;
  switch (kind) {
    case NextKind::Show:
    case NextKind::Offer: {
      f2.offered_key = next_key(book, chapter, nv);
      again.reset();
      live.log("scripture", fmt::format("the reading reached the end of {} {}:{}: {} {}:{} is next", book, chapter,
                                        v.reference.verseStart, book, chapter, nv));
      if (!show_read_along_verse(state, book, chapter, nv, v.translation, kind == NextKind::Offer))
        if (auto a = live.follow.lock()) (*a)->offered_key.reset();
      break;
    }
    // After a short verse the copied tracker goes along, because the next verse may begin with the
    // same words and must then be read past them.
    case NextKind::Track: {
      NextVerseTracker t = short_verse ? new_next_verse_tracker_after_short_verse(static_cast<uint64_t>(nv),
                                                                                   next_key(book, chapter, nv),
                                                                                   next_text, tracker_copy)
                                       : new_next_verse_tracker(static_cast<uint64_t>(nv), next_key(book, chapter, nv),
                                                                next_text, text, is_final);
      t.suggest_only = suggest;
      f2.next_tracker = std::move(t);
      break;
    }
    case NextKind::PassageEnd: {
      std::string label = f2.passage ? f2.passage->label : std::string();
      f2.passage.reset();
      live.log("scripture", fmt::format("{} has been read to its end", label));
      again.reset();
      live.emit("follow_passage", "null");
      break;
    }
    case NextKind::Nothing: break;
  }
}

}  // namespace vantora::scripture
