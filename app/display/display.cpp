/*
 * Decides what the audience display shows and runs the window that shows it. Content commands
 * change one DisplayState under its mutex, release the lock and then emit the events that carry
 * the new content. A verse, a lyric frame and a note displace one another, and a displaced verse
 * is kept as covered or parked so that it is not lost. Window commands pick a monitor and act
 * through the AppHandle, while the window's own listener tidies up when the window is destroyed.
 * Hooks kept on the AppState can stand in for the built-in keep-awake, monitor watch and file
 * dialog. Mode, theme and second translation are also written to the settings file, and a failed
 * save is reported without undoing the change.
 */
#include "app/display/display.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>

#include "app/base/clock.h"
#include "app/base/whole_file.h"
#include "app/bible/imported.h"
#include "app/bible/service/bible_service.h"
#include "app/display/file_dialog.h"
#include "app/scripture/live/verse_text.h"
#include "app/scripture/unicode_text.h"
#include "app/settings/store.h"
#include "app/settings/update.h"
#include "app/shell/log.h"
#include "app/shell/system/keep_awake.h"
#include "app/shell/text.h"
#include "app/state/app_state.h"
#include "app/state/imported_slot.h"
#include "framework/app.h"

namespace vantora::display {

namespace fs = std::filesystem;
using scripture::VerseResult;
using Guard = base::Mutex<DisplayState>::Guard;

namespace {

base::Mutex<DisplayState>& display_mutex(state::AppState& state) { return state.sub_state<DisplayState>(); }

// Turns a poisoned mutex into an error, so that a command can leave through TRY before it has
// changed or emitted anything. Best-effort callers lock display_mutex directly instead and skip
// their step when the lock fails.
Result<Guard> lock_display(state::AppState& state) {
  auto g = display_mutex(state).lock();
  if (!g) return fail(from_poison(g.error()));
  return std::move(*g);
}

// Hooks live beside the state they serve; set once at set-up, read often.
struct HookSlot {
  std::mutex m;
  DisplayHooks hooks;
};

// Callers emit after the state has changed, so a panic in delivery is contained here and the
// remaining events still go out.
void emit(framework::AppHandle& app, const char* event, const Json& payload) {
  base::catch_panic([&] { app.emit(event, payload); });
}

// A record goes out as the records writer makes it: keys in declared order.
template <class T>
void emit_record(framework::AppHandle& app, const char* event, const T& record) {
  base::catch_panic([&] { app.emit_json(event, records::to_json(record)); });
}

bool blank(std::string_view s) { return scripture::trim_unicode_space(s).empty(); }

// Two codes are one when they match ignoring ASCII case.
bool same_code(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, by adding 32: 'K' (75) becomes 'k' (107), so "KJV" and "kjv" are one
    // code. Bytes outside that range must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A blank abbreviation counts as none and gives way to the full name. With both blank there is no
// label: the shown verse then keeps the label it came with, and a second translation falls back to
// its code.
std::optional<std::string> imported_label(const bible::ImportedTranslation& t) {
  if (t.abbreviation && !blank(*t.abbreviation)) return *t.abbreviation;
  if (!blank(t.full_name)) return t.full_name;
  return std::nullopt;
}

// Compares the passage only, not the translation, text or id, so the same verse in another
// translation still matches.
bool same_reference(const VerseResult& a, const VerseResult& b) {
  const auto& x = a.reference;
  const auto& y = b.reference;
  return x.book == y.book && x.chapter == y.chapter && x.verseStart == y.verseStart && x.verseEnd == y.verseEnd;
}

// Call this with the display lock held, and keep holding it until the verse is stored. Otherwise
// the display could change between the check and the write.
bool condition_met(const DisplayState& d, const VerseResult& v, const ShowCondition& c) {
  switch (c.kind) {
    case ShowCondition::Kind::Always: return true;
    case ShowCondition::Kind::IfShowingId: return d.verse && d.verse->id == c.id;
    case ShowCondition::Kind::IfSameReference: {
      // A parked verse stands in only when no verse is shown, so a passage can still be matched
      // after the display was taken down.
      const auto& against = d.verse ? d.verse : d.parked_verse;
      return against && same_reference(*against, v);
    }
    case ShowCondition::Kind::IfDisplayEmpty: return d.nothing_shown();
  }
  return false;
}

// Highlights belong to the text they were made on: another verse, translation
// or text drops both lists; only another secondary text drops its own.
void apply_highlight_rule(DisplayState& d, const VerseResult& next) {
  // Run this before d.verse is replaced, since it compares old with new, and after the second text
  // of `next` has been filled in. With no verse shown, both lists go as well, because nothing ties
  // them to the new text.
  if (!d.verse || !same_reference(*d.verse, next) || d.verse->translation != next.translation ||
      d.verse->text != next.text) {
    d.highlights.clear();
    d.secondary_highlights.clear();
  } else if (d.verse->secondaryText != next.secondaryText) {
    // Changing only the second translation lands here: marks on the main text survive and those on
    // the old second text go.
    d.secondary_highlights.clear();
  }
}

// With no verse up, covered_verse is left alone. A second lyric frame therefore does not lose the
// verse that the first one covered.
void cover_verse(DisplayState& d) {
  if (d.verse) {
    d.covered_verse = std::move(d.verse);
    // A moved-from optional still reports a value, so without this reset the display would go on
    // counting an emptied verse as shown.
    d.verse.reset();
  }
}

// The projector's monitor: the one the operator chose while it is there
// (by its position, else by its name; the operator's own screen at the
// origin means no projector), otherwise the first one not at the primary's
// origin.
const framework::Monitor* projector_of(const std::vector<framework::Monitor>& monitors,
                                       const std::optional<settings::DisplayMonitor>& chosen) {
  // The pointer returned points into `monitors`, so the vector must outlive it. Callers also
  // compare it by address with the result of monitor_of, which works only when both were given the
  // same vector.
  if (chosen) {
    auto at = std::find_if(monitors.begin(), monitors.end(), [&](const auto& m) { return m.x == chosen->x && m.y == chosen->y; });
    // The name is tried only when no monitor sits at the saved position. An empty saved name is
    // skipped, or it would match a monitor that reports no name.
    if (at == monitors.end() && !chosen->name.empty())
      at = std::find_if(monitors.begin(), monitors.end(), [&](const auto& m) { return m.name == chosen->name; });
    if (at != monitors.end()) return at->x != 0 || at->y != 0 ? &*at : nullptr;
  }
  for (const auto& m : monitors)
    if (m.x != 0 || m.y != 0) return &m;
  // With no choice, monitors at (0,0) and (1920,0) give the second one; a single monitor at the
  // origin gets here and means there is no projector.
  return nullptr;
}

// The choice kept in settings.json; none when it cannot be read.
std::optional<settings::DisplayMonitor> chosen_monitor(state::AppState& state) {
  // An unknown path and an unreadable file both read as no choice, which sends projector_of to its
  // automatic pick.
  auto path = state::settings_path(state);
  if (!path) return std::nullopt;
  auto saved = settings::load_settings(*path);
  return saved ? saved->display_monitor : std::nullopt;
}

bool inside(const framework::Monitor& m, int x, int y) {
  // The right and bottom edges are excluded, so adjoining monitors never share a point: a monitor
  // 1920 wide at x 0 holds 0 to 1919, and 1920 belongs to its neighbour.
  return x >= m.x && y >= m.y && x < m.x + m.width && y < m.y + m.height;
}

// The listed monitor holding the window's centre, else its top-left corner.
const framework::Monitor* monitor_of(const framework::WindowInfo& w, const std::vector<framework::Monitor>& monitors) {
  // The centre decides for a window that straddles two monitors. At x 1900 and 1280 wide its
  // centre is 2540, so it belongs to a monitor starting at 1920 although its corner is on the one
  // before.
  for (const auto& m : monitors)
    if (inside(m, w.x + w.width / 2, w.y + w.height / 2)) return &m;
  for (const auto& m : monitors)
    if (inside(m, w.x, w.y)) return &m;
  return nullptr;
}

// The result is dropped, so a refused operation does not stop those that follow it.
void window_op(framework::AppHandle& app, framework::WindowOp::Kind kind, bool flag = false) {
  framework::WindowOp op;
  op.kind = kind;
  op.flag = flag;
  (void)app.window_op(DISPLAY_LABEL, op);
}

records::Json window_state_json(const DisplayWindowState& s) {
  return records::Json{{"fullscreen", s.fullscreen}, {"coversOperator", s.covers_operator}};
}

// What the operator last heard of the window, so a change is sent once.
struct WindowStateSent {
  std::mutex m;
  // Holds the fullscreen and covers-operator flags as last sent. Empty means nothing was sent for
  // this window yet, which differs from every pair and lets the next announcement through.
  std::optional<std::pair<bool, bool>> last;
};

void announce_window_state(framework::AppHandle& app, state::AppState& state) {
  // The window is queried before the lock is taken and the event goes out after it is released, so
  // `m` guards only the comparison and the new value.
  const DisplayWindowState now = display_window_state(app);
  auto& sent = state.part<WindowStateSent>();
  {
    std::lock_guard<std::mutex> l(sent.m);
    const std::pair<bool, bool> key{now.fullscreen, now.covers_operator};
    if (sent.last == key) return;
    sent.last = key;
  }
  emit(app, "display_window_state", window_state_json(now));
}

// Called when a display opens and when it is destroyed, so that a new window's first state is sent
// even if it equals the last state of the old window.
void forget_window_state(state::AppState& state) {
  auto& sent = state.part<WindowStateSent>();
  std::lock_guard<std::mutex> l(sent.m);
  sent.last.reset();
}

// The close question of the operator window is out.
struct CloseQuestion {
  // Set when the question is sent, and cleared by the answer or by a close that needs no question.
  // It is atomic so that hold_operator_close can test and set it in one step.
  std::atomic<bool> asked{false};
};

// Hands out a reference to the shared sink, so hold trace_sink_mutex while reading or replacing
// it. Until another is set, warnings go to stderr.
std::function<void(const std::string&)>& trace_sink() {
  static std::function<void(const std::string&)> sink = [](const std::string& text) {
    std::fprintf(stderr, "WARN %s\n", text.c_str());
  };
  return sink;
}
std::mutex& trace_sink_mutex() {
  static std::mutex m;
  return m;
}

// Used by the operator's content commands and not by show_verse_on_display itself, so redisplaying
// or restoring a verse does not count as a manual act. A panic in the hook does not keep the
// content off the display.
void note_manual(state::AppState& state) {
  auto hooks = display_hooks(state);
  if (hooks.note_manual_display) base::catch_panic([&] { hooks.note_manual_display(); });
}

// A hook replaces the built-in hold entirely, and the two are not combined. The call on opening
// has its release in the window's Destroyed event.
void keep_awake(state::AppState& state, bool on) {
  auto hooks = display_hooks(state);
  if (hooks.keep_awake) hooks.keep_awake(on);
  else set_keep_awake(KeepAwakeReason::Projector, on);
}

std::string base64(const std::string& bytes) {
  // Base64 gives four characters for every three bytes begun: 5 bytes make 4 * (7 / 3) = 8
  // characters.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a closing zero byte that it leaves out of its count. It lands on
  // the string's own terminator, so no extra room is needed.
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string_view> image_type(std::string ext) {
  // Folds the caller's extension to lower case, so "JPG" finds "jpg". The table must therefore
  // stay in lower case.
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  static const std::pair<std::string_view, std::string_view> TYPES[] = {
      {"png", "image/png"},   {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},  {"gif", "image/gif"},
      {"webp", "image/webp"}, {"bmp", "image/bmp"},  {"svg", "image/svg+xml"},
  };
  for (const auto& [e, t] : TYPES)
    if (e == ext) return t;
  return std::nullopt;
}

// The extension without its dot, or nothing.
std::optional<std::string> extension_of(const fs::path& p) {
  std::string ext = p.extension().string();
  // A name ending in a dot, such as "photo.", has the extension ".", which is too short to name a
  // type and counts as none.
  if (ext.size() < 2) return std::nullopt;
  ext.erase(0, 1);
  // An extension that is not valid UTF-8 also counts as none: read_file_data_url then refuses the
  // file, while copy_background_image falls back to "png".
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

}  // namespace

// ---- hooks and state --------------------------------------------------------

void set_display_hooks(state::AppState& state, DisplayHooks hooks) {
  auto& slot = state.part<HookSlot>();
  std::lock_guard<std::mutex> l(slot.m);
  // The whole set is replaced, so a hook left empty in the new set is gone even if it was set
  // before.
  slot.hooks = std::move(hooks);
}

// Returns a copy, so callers run hooks without holding the slot's lock and a hook may itself read
// or set hooks.
DisplayHooks display_hooks(state::AppState& state) {
  auto& slot = state.part<HookSlot>();
  std::lock_guard<std::mutex> l(slot.m);
  return slot.hooks;
}

void set_output_mode(state::AppState& state, std::string_view mode) {
  // An unknown mode is ignored and the present one stays. This changes memory only: nothing is
  // saved or emitted.
  if (mode != "windowed" && mode != "fullscreen" && mode != "lower-third") return;
  if (auto g = display_mutex(state).lock()) (*g)->mode = std::string(mode);
}

// Copies the whole state under one lock, so its fields agree with each other; the copy goes stale
// as soon as the lock is released.
std::optional<DisplayState> display_snapshot(state::AppState& state) {
  auto g = display_mutex(state).lock();
  if (!g) return std::nullopt;
  return **g;
}

// ---- verses -------------------------------------------------------------------

Result<bool> show_verse_on_display(framework::AppHandle& app, state::AppState& state, const VerseResult& verse,
                                   const ShowCondition& condition) {
  // Works on a copy, whose labels and second text are worked out afresh below. The caller's verse
  // may have been shown before and still carry those of an earlier setting.
  VerseResult copy = verse;
  if (bible::is_imported_code(copy.translation)) {
    auto t = state::imported_db_primary_translation(state, copy.translation);
    if (t && *t)
      if (auto label = imported_label(**t)) copy.translationLabel = std::move(label);
  } else {
    copy.translationLabel.reset();
  }
  // Cleared first, so that switching the second translation off, or finding no text in it, leaves
  // the verse on its own and not beside old text.
  copy.secondaryText.reset();
  copy.secondaryTranslation.reset();
  copy.secondaryTranslationLabel.reset();
  copy.secondaryLayout.reset();

  std::optional<std::string> secondary;
  std::string layout;
  if (auto g = display_mutex(state).lock()) {
    secondary = (*g)->secondary_translation;
    layout = (*g)->secondary_layout;
  }
  // The lookups run without the display lock: they take the Bible locks.
  if (secondary && !same_code(*secondary, copy.translation)) {
    // A passage the second translation lacks is no error: the verse is shown alone and the setting
    // stays for the next one.
    if (auto text = scripture::verse_text_in_translation(state, copy, *secondary)) {
      copy.secondaryText = std::move(text);
      copy.secondaryTranslation = *secondary;
      copy.secondaryLayout = layout;
      std::optional<std::string> label;
      if (bible::is_imported_code(*secondary)) {
        auto t = state::imported_db_secondary_translation(state, *secondary);
        if (t && *t) label = imported_label(**t);
      }
      copy.secondaryTranslationLabel = label.value_or(*secondary);
    }
  }

  {
    auto g = TRY(lock_display(state));
    DisplayState& d = *g;
    // Tested only now, after the lookups, because the display may have changed while they ran
    // unlocked. A refusal returns false with the state untouched and no event sent.
    if (!condition_met(d, copy, condition)) return false;
    // Must come before the assignment below, as it compares the verse still shown with the new
    // one.
    apply_highlight_rule(d, copy);
    d.verse = copy;
    // The shown verse becomes the only content: lyric and note go, and no covered or parked verse
    // is left to come back over it later.
    d.parked_verse.reset();
    d.lyric.reset();
    d.note.reset();
    d.covered_verse.reset();
  }
  // The other kinds are cleared before the verse is sent, and all of it after the lock is
  // released, so no event handler is run while the display is locked.
  emit(app, "lyrics_display", nullptr);
  emit(app, "note_display", nullptr);
  emit_record(app, "scripture_display", copy);
  return true;
}

// Shows the current verse again so that it picks up a changed second translation or layout. Call
// it without the display lock, which it takes itself.
Result<void> redisplay_current_verse(framework::AppHandle& app, state::AppState& state) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::optional<VerseResult> current;
    {
      auto g = TRY(lock_display(state));
      current = (*g).verse;
    }
    if (!current) return {};
    // The id guards against a race: if verse B replaces A during the lookups, the call for A
    // returns false and the next round reads B. After three such misses it stops without an error,
    // leaving the latest content up.
    bool shown = TRY(show_verse_on_display(app, state, *current, ShowCondition::if_showing_id(current->id)));
    if (shown) return {};
  }
  return {};
}

Result<void> restore_verse_on_display(framework::AppHandle& app, state::AppState& state) {
  std::optional<VerseResult> covered;
  {
    auto g = TRY(lock_display(state));
    DisplayState& d = *g;
    // Taken only when the display is empty; otherwise the covered verse stays where it is for a
    // later restore.
    if (d.nothing_shown() && d.covered_verse) {
      covered = std::move(d.covered_verse);
      d.covered_verse.reset();
    }
  }
  // The lock was released in between, so emptiness is checked again: content put up meanwhile
  // wins, and the covered verse taken above is then dropped.
  if (covered) TRY(show_verse_on_display(app, state, *covered, ShowCondition::if_display_empty()));
  return {};
}

// Takes the verse off the state without emitting anything. With no verse shown, an earlier parked
// verse is kept; highlights are dropped either way, while lyric and note stay as they are.
void park_display_verse(state::AppState& state) {
  auto g = display_mutex(state).lock();
  if (!g) return;
  DisplayState& d = **g;
  if (d.verse) {
    d.parked_verse = std::move(d.verse);
    d.verse.reset();
  }
  d.highlights.clear();
  d.secondary_highlights.clear();
}

// ---- content commands ---------------------------------------------------------

Result<void> lyrics_display(framework::AppHandle& app, state::AppState& state, const LyricFrame& frame) {
  note_manual(state);
  {
    auto g = TRY(lock_display(state));
    DisplayState& d = *g;
    d.lyric = frame;
    // Keeps the verse being displaced, so that lyrics_clear with restore can bring it back.
    cover_verse(d);
    d.parked_verse.reset();
    d.note.reset();
  }
  // The other two kinds are cleared before the frame is sent, so a listener taking events in order
  // ends with the lyric showing.
  emit(app, "scripture_display", nullptr);
  emit(app, "note_display", nullptr);
  emit_record(app, "lyrics_display", frame);
  return {};
}

Result<void> note_display(framework::AppHandle& app, state::AppState& state, NoteFrame frame) {
  frame.text = std::string(scripture::trim_unicode_space(frame.text));
  if (frame.title) {
    frame.title = std::string(scripture::trim_unicode_space(*frame.title));
    if (frame.title->empty()) frame.title.reset();
  }
  // A note with neither text nor blocks is ignored, even if it has a title. The test comes before
  // note_manual, so such a note neither counts as a manual act nor disturbs what is shown.
  if (frame.text.empty() && frame.blocks.empty()) return {};
  note_manual(state);
  {
    auto g = TRY(lock_display(state));
    DisplayState& d = *g;
    d.note = frame;
    // Like a lyric frame, a note covers the verse. When it replaces a lyric there is no verse to
    // move, so the one covered earlier is kept.
    cover_verse(d);
    d.parked_verse.reset();
    d.lyric.reset();
    d.highlights.clear();
    d.secondary_highlights.clear();
  }
  emit(app, "scripture_display", nullptr);
  emit(app, "lyrics_display", nullptr);
  emit_record(app, "note_display", frame);
  return {};
}

namespace {
// The shared path of lyrics_clear and note_clear; `lyric` chooses which frame goes. The other
// frame is not touched.
Result<void> clear_frame(framework::AppHandle& app, state::AppState& state, bool restore, bool lyric) {
  {
    auto g = TRY(lock_display(state));
    if (lyric) (*g).lyric.reset();
    else (*g).note.reset();
  }
  emit(app, lyric ? "lyrics_display" : "note_display", nullptr);
  if (restore) return restore_verse_on_display(app, state);
  // Without restore, the covered verse is forgotten once the display is empty. If the other frame
  // is still up, as when lyrics are cleared under a note, the verse is kept for that frame's own
  // clear.
  if (auto g = display_mutex(state).lock()) {
    if ((*g)->nothing_shown()) (*g)->covered_verse.reset();
  }
  return {};
}
}  // namespace

Result<void> lyrics_clear(framework::AppHandle& app, state::AppState& state, bool restore) {
  return clear_frame(app, state, restore, true);
}

Result<void> note_clear(framework::AppHandle& app, state::AppState& state, bool restore) {
  return clear_frame(app, state, restore, false);
}

Result<void> scripture_display(framework::AppHandle& app, state::AppState& state, const VerseResult& verse) {
  note_manual(state);
  // The always condition cannot be refused, so the returned flag tells nothing here and only
  // errors are passed on.
  TRY(show_verse_on_display(app, state, verse, ShowCondition::always()));
  return {};
}

Result<void> scripture_clear(framework::AppHandle& app, state::AppState& state) {
  {
    auto g = TRY(lock_display(state));
    DisplayState& d = *g;
    // The parked and covered copies go as well, or a later clear of lyrics or a note with restore
    // would bring the verse back. A lyric or note on display is left alone.
    d.verse.reset();
    d.parked_verse.reset();
    d.covered_verse.reset();
    d.highlights.clear();
    d.secondary_highlights.clear();
  }
  emit(app, "scripture_display", nullptr);
  emit(app, "scripture_clear", nullptr);
  return {};
}

Result<void> scripture_set_highlights(framework::AppHandle& app, state::AppState& state, Highlights ranges,
                                      bool secondary) {
  std::optional<ScriptureHighlightPayload> payload;
  {
    auto g = TRY(lock_display(state));
    DisplayState& d = *g;
    (secondary ? d.secondary_highlights : d.highlights) = std::move(ranges);
    // Built under the lock, so the verse id and both lists belong together. With no verse shown,
    // the ranges are stored but no event goes out.
    if (d.verse) payload = ScriptureHighlightPayload{d.verse->id, d.highlights, d.secondary_highlights};
  }
  if (payload) emit_record(app, "scripture_highlight", *payload);
  return {};
}

// An empty function is allowed and silences the warnings, since the reader tests the sink before
// calling it.
void set_trace_warning_sink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> l(trace_sink_mutex());
  trace_sink() = std::move(sink);
}

// Every refusal gives nullopt: an empty path, a missing or irregular file, an extension outside
// the image table, a file over the limit or a failed read. Only the size refusal is also reported
// to the sink.
std::optional<std::string> read_file_data_url(const std::string& file_path) {
  if (file_path.empty()) return std::nullopt;
  const fs::path path(file_path);
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  auto ext = extension_of(path);
  if (!ext) return std::nullopt;
  auto mime = image_type(*ext);
  if (!mime) return std::nullopt;
  // The extension alone proves little: a folder named "x.png" gets this far and is turned away
  // here.
  if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  // Refused on its metadata, before anything is read.
  if (size > DATA_URL_LIMIT_BYTES) {
    // The sink is copied out and called after the lock is released, so it may replace itself
    // without a deadlock.
    std::function<void(const std::string&)> sink;
    {
      std::lock_guard<std::mutex> l(trace_sink_mutex());
      sink = trace_sink();
    }
    if (sink)
      sink(fmt::format("read_file_data_url: refusing {} ({} bytes, limit {})", file_path, size, DATA_URL_LIMIT_BYTES));
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  bytes.resize(static_cast<size_t>(size));
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  // A file that shrank since its size was taken gives fewer bytes than asked for and is refused,
  // so no image padded with zero bytes is sent.
  if (in.gcount() != static_cast<std::streamsize>(size)) return std::nullopt;
  // A file that grew since its size was read stays within the limit.
  return fmt::format("data:{};base64,{}", *mime, base64(bytes));
}

// ---- secondary translation and the window's frame ---------------------------------

Result<std::optional<std::string>> display_set_secondary_translation(framework::AppHandle& app,
                                                                     state::AppState& state,
                                                                     std::optional<std::string> translation) {
  std::optional<std::string> value;
  if (translation) {
    auto trimmed = scripture::trim_unicode_space(*translation);
    // A blank code is treated like none, so both switch the second translation off.
    if (!trimmed.empty()) value = std::string(trimmed);
  }
  std::optional<std::string> now;
  bool verse_shown = false;
  {
    auto g = TRY(lock_display(state));
    DisplayState& d = *g;
    // A translation beside itself is pointless, so choosing "kjv" while the verse is in "KJV"
    // switches the second text off. last_secondary_translation is left alone here, which lets
    // display_toggle_secondary find the earlier choice again.
    if (!value || (d.verse && same_code(*value, d.verse->translation))) {
      d.secondary_translation.reset();
    } else {
      d.secondary_translation = value;
      d.last_secondary_translation = value;
    }
    // What was really stored, not what was asked for, is what the event, the saved setting and the
    // answer all report.
    now = d.secondary_translation;
    verse_shown = d.verse.has_value();
  }
  emit(app, "display_secondary_translation", now ? Json(*now) : Json(nullptr));
  // Kept for the next run; a save that fails leaves the change made for this one.
  auto saved = [&]() -> Result<void> {
    auto path = TRY(state::settings_path(state));
    TRY(settings::update_settings(path, Json{{"secondary_translation", now ? Json(*now) : Json(nullptr)}}));
    return {};
  }();
  if (!saved) write_diag_log("display", "second translation not saved: " + fmt_app_error(saved.error()), "warn");
  // Done last and without the lock: show_verse_on_display reads the new setting from the state and
  // takes the display lock itself.
  if (verse_shown) TRY(redisplay_current_verse(app, state));
  return now;
}

// Fills memory only, with no event and no save, and without comparing the code with a shown verse.
// A missing or blank code changes nothing.
void restore_secondary_translation(state::AppState& state, const std::optional<std::string>& code) {
  if (!code) return;
  const auto trimmed = scripture::trim_unicode_space(*code);
  if (trimmed.empty()) return;
  if (auto g = display_mutex(state).lock()) {
    (*g)->secondary_translation = std::string(trimmed);
    (*g)->last_secondary_translation = std::string(trimmed);
  }
}

Result<void> display_set_secondary_layout(framework::AppHandle& app, state::AppState& state,
                                          const std::string& layout) {
  // Any value other than "stacked" becomes "side-by-side", so the state holds one of the two after
  // this call.
  const std::string value = layout == "stacked" ? "stacked" : "side-by-side";
  bool verse_shown = false;
  {
    auto g = TRY(lock_display(state));
    (*g).secondary_layout = value;
    verse_shown = (*g).verse.has_value();
  }
  emit(app, "display_secondary_layout", value);
  if (verse_shown) TRY(redisplay_current_verse(app, state));
  return {};
}

Result<std::optional<std::string>> display_toggle_secondary(framework::AppHandle& app, state::AppState& state,
                                                            bool enabled) {
  if (!enabled) return display_set_secondary_translation(app, state, std::nullopt);
  std::optional<std::string> last;
  std::optional<VerseResult> verse;
  {
    auto g = TRY(lock_display(state));
    last = (*g).last_secondary_translation;
    verse = (*g).verse;
  }
  // Dereferences `verse`, so it may be called only when there is one; both uses below test that
  // first.
  auto has_text = [&](const std::string& code) {
    return scripture::verse_text_in_translation(state, *verse, code).has_value();
  };
  std::optional<std::string> choice;
  // The last choice wins if it differs from the verse's translation and has this passage. With no
  // verse on display there is nothing to check it against, so it is taken as it is.
  if (last && (!verse || (!same_code(*last, verse->translation) && has_text(*last)))) choice = last;
  if (!choice) {
    auto list = bible::bible_get_translations(state);
    if (!list) {
      write_diag_log("display",
                     "side-by-side declined: translation registry unavailable (" + fmt_app_error(list.error()) + ")",
                     "warn");
    } else {
      // Takes the first translation in list order that is not the verse's own and has its text.
      // With no verse shown, that is simply the first in the list.
      for (const auto& t : *list) {
        if (verse && same_code(t.code, verse->translation)) continue;
        if (!verse || has_text(t.code)) {
          choice = t.code;
          break;
        }
      }
      if (!choice) write_diag_log("display", "side-by-side declined: no other offline translation has this verse", "warn");
    }
  }
  // With nothing found, `choice` is empty and this switches the second translation off, so the
  // caller learns from an empty answer that the toggle did not take.
  return display_set_secondary_translation(app, state, choice);
}

Result<void> display_toggle_frame(framework::AppHandle& app, state::AppState& state) {
  bool frame = true;
  {
    auto g = TRY(lock_display(state));
    (*g).show_frame = !(*g).show_frame;
    frame = (*g).show_frame;
  }
  // An open window changes at once. Otherwise the flag waits for open_display_window, where a
  // frameless display with a projector opens full screen.
  if (display_window_open(app)) {
    framework::WindowOp op;
    op.kind = framework::WindowOp::SetDecorations;
    op.flag = frame;
    (void)app.window_op(DISPLAY_LABEL, op);
  }
  return {};
}

void display_set_fullscreen(framework::AppHandle& app, state::AppState& state, bool on) {
  auto info = app.window_info(DISPLAY_LABEL);
  if (!info) return;
  // Both monitor lookups below must use this one list, because their results are compared by
  // address.
  const auto monitors = app.monitors();
  const framework::Monitor* projector = projector_of(monitors, chosen_monitor(state));
  if (on) {
    // Full screen happens on the monitor the window is on: the projector's.
    if (projector && monitor_of(*info, monitors) != projector) {
      framework::WindowOp move;
      move.kind = framework::WindowOp::SetPosition;
      move.a = projector->x;
      move.b = projector->y;
      (void)app.window_op(DISPLAY_LABEL, move);
    }
    // The frame goes and the window is raised before it fills the screen. The move above has to
    // come first, since full screen takes the monitor the window is on.
    window_op(app, framework::WindowOp::SetDecorations, false);
    window_op(app, framework::WindowOp::SetAlwaysOnTop, true);
    window_op(app, framework::WindowOp::SetFullscreen, true);
  } else {
    // Leaving full screen brings back the frame as the operator last set it; if the state cannot
    // be read, the window gets a frame.
    bool frame = true;
    if (auto d = display_snapshot(state)) frame = d->show_frame;
    window_op(app, framework::WindowOp::SetFullscreen, false);
    window_op(app, framework::WindowOp::SetAlwaysOnTop, false);
    window_op(app, framework::WindowOp::SetDecorations, frame);
    // Out of full screen over the operator: the operator's window comes back.
    if (!projector || monitor_of(*info, monitors) != projector) focus_operator_window(app);
  }
  // The window's own FullscreenChanged event may announce the same state. announce_window_state
  // drops the repeat, so calling it in both places is harmless.
  announce_window_state(app, state);
}

void display_toggle_fullscreen(framework::AppHandle& app, state::AppState& state) {
  auto info = app.window_info(DISPLAY_LABEL);
  if (!info) return;
  // Goes by what the window is now and not by the saved mode, since the two can differ.
  const bool on = !info->fullscreen;
  display_set_fullscreen(app, state, on);
  // The operator's last word on full screen is how the display opens next
  // time, as the Mode choice would have it; the lower third keeps its mode.
  std::string mode;
  // If the state cannot be read, `mode` stays empty, matches neither value below, and nothing is
  // saved.
  if (auto d = display_snapshot(state)) mode = d->mode;
  if (mode == "windowed" || mode == "fullscreen") {
    if (auto changed = display_mode_change(app, state, on ? "fullscreen" : "windowed"); !changed) {
      write_diag_log("display", "full screen choice not kept: " + fmt_app_error(changed.error()), "warn");
    }
  }
}

Result<void> display_black(framework::AppHandle& app, state::AppState& state, bool on) {
  {
    auto g = TRY(lock_display(state));
    // Repeating the present value does nothing, so listeners hear of changes only.
    if ((*g).black == on) return {};
    (*g).black = on;
  }
  emit(app, "display_black", on);
  return {};
}

DisplayWindowState display_window_state(framework::AppHandle& app) {
  DisplayWindowState s;
  auto display = app.window_info(DISPLAY_LABEL);
  if (!display) return s;
  s.fullscreen = display->fullscreen;
  // A window that is not full screen is never reported as covering the operator, whichever monitor
  // it is on.
  if (!s.fullscreen) return s;
  const auto monitors = app.monitors();
  auto main = app.window_info(OPERATOR_LABEL);
  // Null when the window lies on no listed monitor, which counts as covering. An operator window
  // on no listed monitor gives null against a real one here, and so counts as not covered.
  const framework::Monitor* on = monitor_of(*display, monitors);
  // With one monitor, or monitors the window system does not tell, a full
  // screen lies over everything.
  s.covers_operator = !main || monitors.size() < 2 || !on || monitor_of(*main, monitors) == on;
  return s;
}

// ---- the window ---------------------------------------------------------------

bool display_window_open(framework::AppHandle& app) {
  auto labels = app.window_labels();
  return std::find(labels.begin(), labels.end(), DISPLAY_LABEL) != labels.end();
}

namespace {

// The projector's watch parks the verse before it gives up.
void start_display_monitor_watch(framework::AppHandle& app, state::AppState& state, const std::string& label,
                                 int32_t x, int32_t y, const std::string& title, const std::string& log_target) {
  // The callback keeps a plain pointer, so the AppState must outlive the watch.
  state::AppState* st = &state;
  broadcast_outputs::start_monitor_watch(
      app, label, x, y, broadcast_outputs::WatchOptions{title, log_target, [st] { park_display_verse(*st); }, {}});
}

}  // namespace

Result<void> open_display_window(framework::AppHandle& app, state::AppState& state) {
  // A second window would share the label that every window operation goes by. display_go_live
  // checks for an open window first, so going live twice is no error there.
  if (display_window_open(app)) return fail(AppError::msg(ALREADY_OPEN));
  std::string mode;
  bool show_frame = true;
  std::optional<settings::DisplayMonitor> chosen;
  {
    auto g = TRY(lock_display(state));
    DisplayState& d = *g;
    // Display lock, then the settings-file lock: the one nesting allowed.
    if (auto path = state::settings_path(state)) {
      auto saved = settings::load_settings(*path);
      if (saved) chosen = saved->display_monitor;
      // While mode_not_saved is set, the file still holds an older mode than the one the operator
      // chose, so the mode in memory stays.
      if (saved && !saved->output_mode.empty()) {
        // Loading rewrites a saved "lower-third" as "windowed", so that value
        // cannot tell the two apart: the lower third the operator chose stays.
        if (!(saved->output_mode == "windowed" && d.mode == "lower-third") && !d.mode_not_saved)
          d.mode = saved->output_mode;
      }
    }
    // Copied out so that the monitor queries and the creation of the window run without the
    // display lock.
    mode = d.mode;
    show_frame = d.show_frame;
  }

  auto monitors = app.monitors();
  const framework::Monitor* projector = projector_of(monitors, chosen);

  framework::WindowConfig c;
  c.label = DISPLAY_LABEL;
  c.url = "index.html";
  c.title = DISPLAY_TITLE;
  c.width = 1280;
  c.height = 720;
  c.background_color = "#000000";
  // The display never takes the keyboard from the operator, not even when
  // clicked: every key of the service works in the operator window.
  c.focus = false;
  c.accept_focus = false;
  if (auto args = display_hooks(state).browser_args) c.browser_args = args();
  const framework::Monitor* place = nullptr;
  bool fullscreen = false;
  if (mode == "fullscreen") {
    fullscreen = true;
    // Full screen is honoured even without a projector, on the first listed monitor. With no
    // monitors listed, `place` stays null and the position is left to the window system.
    place = projector ? projector : (monitors.empty() ? nullptr : &monitors.front());
  } else if (projector && !show_frame) {
    // A frameless window on a projector is opened full screen even in another mode: "windowed"
    // with show_frame false ends up here.
    fullscreen = true;
    place = projector;
  } else if (projector) {
    // A framed window goes where the audience looks, not under the
    // operator's window on the operator's own monitor.
    place = projector;
  }
  if (place) {
    c.x = place->x;
    c.y = place->y;
  }
  c.fullscreen = fullscreen;
  c.decorations = !fullscreen;
  c.always_on_top = fullscreen;

  // The listener holds this pointer for the window's whole life, so the AppState must outlive the
  // window.
  state::AppState* st = &state;
  auto listener = [st, fullscreen](framework::AppHandle& h, const framework::WindowEvent& e) {
    if (e.kind == framework::WindowEventKind::FullscreenChanged) {
      announce_window_state(h, *st);
    } else if (e.kind == framework::WindowEventKind::PageLoadFinished) {
      write_diag_log("display", "display page loaded", "info");
      // Full screen is asked for again once the page has loaded. The flag is the one captured at
      // opening, so a later reload applies it too, whatever the operator has switched since.
      if (fullscreen) {
        framework::WindowOp op;
        op.kind = framework::WindowOp::SetFullscreen;
        op.flag = true;
        (void)h.window_op(DISPLAY_LABEL, op);
      }
    } else if (e.kind == framework::WindowEventKind::Destroyed) {
      // A successor already open keeps the hold and hears no close.
      if (display_window_open(h)) return;
      // Undoes what opening and use have set: the keep-awake hold, the black flag and the
      // remembered window state. Closing by command and closing by other means both end here, so
      // this belongs in no other place.
      keep_awake(*st, false);
      if (auto g = display_mutex(*st).lock()) (*g)->black = false;
      forget_window_state(*st);
      emit(h, "display_closed", nullptr);
    }
  };
  auto created = app.create_window(c, listener);
  // The watch, the keep-awake hold and the events all come after this point, so a failed creation
  // leaves nothing to undo.
  if (!created) return fail(AppError::msg(created.error().message));

  // Only a full-screen display with a known place is watched; a framed window is opened without
  // one.
  if (place && fullscreen) {
    auto hooks = display_hooks(state);
    if (hooks.start_watch) hooks.start_watch(app, state, place->x, place->y);
    else start_display_monitor_watch(app, state, DISPLAY_LABEL, place->x, place->y, "Projector", "display");
  }
  keep_awake(state, true);
  // Cleared before the announcement below, so this window's first state is sent whatever the last
  // window reported.
  forget_window_state(state);
  emit(app, "display_opened", nullptr);
  announce_window_state(app, state);
  // A display on the operator's own monitor leaves the operator's window in
  // front of it (a full screen there stays above it, the keyboard with the
  // operator).
  if (!projector) focus_operator_window(app);
  return {};
}

// ---- mode, theme, state, Go Live ---------------------------------------------------

namespace {
// Writes null for a missing value, so the key is present in the answer either way.
template <class T>
void write_optional(const std::optional<T>& v, std::string& out) {
  if (v) records::to_json_into(*v, out);
  else out += "null";
}
}  // namespace

Result<std::string> display_get_state(framework::AppHandle& app, state::AppState& state) {
  // Settings are read before the display lock is taken, and an unreadable settings file fails the
  // whole call, because the theme comes only from there.
  auto path = TRY(state::settings_path(state));
  auto settings = TRY(settings::load_settings(path));
  DisplayState d;
  {
    auto g = TRY(lock_display(state));
    // The copy lets the answer be built without holding the lock, from fields that all belong to
    // one moment.
    d = *g;
  }
  const bool live = display_window_open(app);
  std::string out = "{\"theme\":";
  records::to_json_into(settings.display_theme, out);
  out += ",\"mode\":";
  records::write_string(d.mode, out);
  out += ",\"verse\":";
  write_optional(d.verse, out);
  out += ",\"parkedVerse\":";
  write_optional(d.parked_verse, out);
  out += ",\"lyric\":";
  write_optional(d.lyric, out);
  out += ",\"note\":";
  write_optional(d.note, out);
  out += ",\"highlights\":";
  records::to_json_into(d.highlights, out);
  out += ",\"secondaryHighlights\":";
  records::to_json_into(d.secondary_highlights, out);
  out += ",\"secondaryTranslation\":";
  write_optional(d.secondary_translation, out);
  out += ",\"lastSecondaryTranslation\":";
  write_optional(d.last_secondary_translation, out);
  out += ",\"secondaryLayout\":";
  records::write_string(d.secondary_layout, out);
  out += live ? ",\"live\":true" : ",\"live\":false";
  const DisplayWindowState w = display_window_state(app);
  // Black is reported only with a window open, as the flag can be set in the state while there is
  // none.
  out += d.black && live ? ",\"black\":true" : ",\"black\":false";
  out += w.fullscreen ? ",\"fullscreen\":true" : ",\"fullscreen\":false";
  out += w.covers_operator ? ",\"coversOperator\":true}" : ",\"coversOperator\":false}";
  return out;
}

Result<std::optional<std::string>> display_mode_change(framework::AppHandle& app, state::AppState& state,
                                                       const std::string& mode) {
  {
    auto g = TRY(lock_display(state));
    // Choosing the present mode again saves nothing and emits nothing. The lock is then released,
    // so the file is written without it.
    if ((*g).mode == mode) return std::nullopt;
  }
  // A save that fails is no reason to refuse the operator the change: it
  // is made, and the answer says it will not outlive the run.
  std::optional<std::string> notice;
  auto saved = [&]() -> Result<void> {
    auto path = TRY(state::settings_path(state));
    TRY(settings::update_settings(path, Json{{"output_mode", mode}}));
    return {};
  }();
  if (!saved) {
    write_diag_log("display", "output mode " + mode + " not saved: " + fmt_app_error(saved.error()), "warn");
    notice = MODE_NOT_SAVED + fmt_app_error(saved.error());
  }
  {
    // Locked afresh after the save. mode_not_saved is set from its outcome in the same step as the
    // mode, because open_display_window uses the two together to decide whether the file may
    // override memory.
    auto g = TRY(lock_display(state));
    (*g).mode = mode;
    (*g).mode_not_saved = !saved.has_value();
  }
  // A live window is kept as it is, in front of the operator or not and full
  // screen or not, rather than closed and opened again over the operator's
  // window mid-service; the page draws the new mode.
  if (mode == "fullscreen" && display_window_open(app)) display_set_fullscreen(app, state, true);
  emit(app, "display_mode_change", mode);
  return notice;
}

// The theme is not kept in DisplayState. If the save fails, this event is the only way it reaches
// listeners, and display_get_state goes on answering with the theme on file; the notice tells the
// operator so.
Result<std::optional<std::string>> display_theme_update(framework::AppHandle& app, state::AppState& state,
                                                        const Json& theme) {
  std::optional<std::string> notice;
  auto saved = [&]() -> Result<void> {
    auto path = TRY(state::settings_path(state));
    TRY(settings::update_settings(path, Json{{"display_theme", theme}}));
    return {};
  }();
  if (!saved) {
    write_diag_log("display", "display theme not saved: " + fmt_app_error(saved.error()), "warn");
    notice = THEME_NOT_SAVED + fmt_app_error(saved.error());
  }
  emit(app, "display_theme_update", theme);
  return notice;
}

Result<void> display_go_live(framework::AppHandle& app, state::AppState& state, bool live) {
  if (live) {
    if (auto g = display_mutex(state).lock()) {
      (*g)->parked_verse.reset();
      // A black left from before is lifted when a new window is about to open, but a window
      // already live keeps its black.
      if (!display_window_open(app)) (*g)->black = false;
    }
    if (!display_window_open(app)) TRY(open_display_window(app, state));
    return {};
  }
  // Parked before the window closes, so the verse leaves the shown content yet can still be read
  // as parkedVerse. The rest of the tidying happens in the window's Destroyed event.
  park_display_verse(state);
  if (display_window_open(app)) {
    framework::WindowOp close;
    close.kind = framework::WindowOp::Close;
    (void)app.window_op(DISPLAY_LABEL, close);
  }
  focus_operator_window(app);
  return {};
}

Result<std::string> copy_background_image(state::AppState& state, const fs::path& picked, int64_t now_ms) {
  std::optional<fs::path> data;
  // The folder path is copied out, so its lock is not held during the file work.
  if (auto g = state.data_dir.lock()) data = **g;
  if (!data) return fail(AppError::configuration(state::APP_DATA_DIR_NOT_RESOLVED));
  const fs::path folder = *data / "backgrounds";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::io(ec.message()));
  // The extension keeps its case and falls back to "png" when there is none. "Hall.JPG" picked at
  // 1700000000000 becomes "bg-1700000000000.JPG"; a negative time is counted as 0.
  const std::string ext = extension_of(picked).value_or("png");
  const fs::path target = folder / fmt::format("bg-{}.{}", std::max<int64_t>(now_ms, 0), ext);
  // Whole or absent: the overlay and the displays send this file as it is.
  auto source = base::RegularFile::open(picked);
  if (!source) return fail(AppError::io(source.error().message));
  // The bytes go into a part file first and take the target's name only in the last step, so a
  // copy that fails half-way never stands under the final name.
  auto part = base::PartFile::create(target);
  if (!part) return fail(AppError::io(part.error().message));
  if (auto copied = part->copy_from(source->fd()); !copied) return fail(AppError::io(copied.error().message));
  if (auto placed = part->replace(target); !placed) return fail(AppError::io(placed.error().message));
  return target.string();
}

Result<std::optional<std::string>> pick_background_image(framework::AppHandle& app, state::AppState& state) {
  auto hooks = display_hooks(state);
  std::optional<fs::path> picked;
  if (hooks.pick_image) {
    picked = hooks.pick_image(app);
  } else {
    picked = open_file_dialog(app, "Select Background Image", FileFilter{"Images", {"png", "jpg", "jpeg", "webp", "gif"}});
  }
  // A cancelled dialog is no error: the empty answer means nothing was picked and nothing was
  // copied.
  if (!picked) return std::nullopt;
  return TRY(copy_background_image(state, *picked, base::system_clock()->unix_ms()));
}

// True means the close must wait, because the question has just been sent. The first press with
// something live swaps `asked` from false to true and holds; a second press finds it true, gets
// false and lets the window close.
bool hold_operator_close(framework::AppHandle& app, state::AppState& state) {
  auto& q = state.part<CloseQuestion>();
  const bool live = display_window_open(app);
  std::vector<std::string> running;
  // If the hook is missing or panics, the list stays empty and only the display decides whether to
  // ask.
  if (auto hooks = display_hooks(state); hooks.running_outputs) base::catch_panic([&] { running = hooks.running_outputs(); });
  if (!live && running.empty()) {
    // Nothing is running any more, so an old unanswered question is cleared. Otherwise the next
    // close with something live would pass without being asked about.
    q.asked = false;
    return false;
  }
  // Pressed again while the question is out: the operator means it.
  if (q.asked.exchange(true)) return false;
  base::catch_panic([&] { app.emit_to(OPERATOR_LABEL, "operator_close_requested", Json{{"live", live}, {"running", running}}); });
  return true;
}

Result<void> operator_close(framework::AppHandle& app, state::AppState& state, bool close) {
  // Either answer settles the question, so after a "no" the next close asks again.
  state.part<CloseQuestion>().asked = false;
  if (!close) return {};
  const bool live = display_window_open(app);
  write_diag_log("display", live ? "closing while live: the operator confirmed" : "closing with outputs running: the operator confirmed", "info");
  // The display is parked and closed before the operator window goes.
  if (live) TRY(display_go_live(app, state, false));
  framework::WindowOp op;
  // Destroy is used here, where the display gets Close, because the operator has already answered
  // the question.
  op.kind = framework::WindowOp::Destroy;
  (void)app.window_op(OPERATOR_LABEL, op);
  return {};
}

}  // namespace vantora::display
