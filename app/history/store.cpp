/*
 * Reads and writes the transcript history in SQLite: sessions, their segments and words, scripture
 * references and generated content. At most one session is live, and h.book holds its id, start
 * and run generation in memory; the recording functions consult it to decide where a row goes.
 * Starting a session first ends the previous one, which is remembered so that late segments of its
 * run still reach it. Times inside a session are stored as milliseconds from its start, while
 * started_at and ended_at are RFC 3339 text. Deleting and merging refuse the live session.
 */
#include "app/history/store.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_set>

#include "app/history/local_time.h"
#include "app/shell/log.h"
#include "app/shell/text.h"
#include "app/shell/time_text.h"

namespace vantora::history {

namespace {

// How old the last transcript item may be, two minutes, for a detected reference to take over its
// time.
constexpr int64_t LAST_ITEM_WINDOW_MS = 120'000;
// Distance left after the target's last segment when a merge cannot place the source by the two
// start times.
constexpr int64_t MERGE_GAP_MS = 1000;
constexpr const char* SESSION_NOT_FOUND = "Session not found";

// Ends in a space so that callers can append their WHERE or ORDER BY, which must use the alias s.
// The counts are subqueries, so a session without segments or scriptures still appears, with 0.
constexpr const char* SESSION_SELECT =
    "SELECT s.*, (SELECT COUNT(*) FROM segments WHERE session_id = s.id) as segment_count, "
    "(SELECT COUNT(*) FROM session_scriptures WHERE session_id = s.id) as scripture_count FROM sessions s ";

// A clock set before 1970 is held at the epoch.
std::string utc_text(const HistoryDb& h) {
  return format_rfc3339(utc_from_unix_ns(std::max<int64_t>(0, h.clock->unix_ns())));
}

// Milliseconds since the session's start, never negative: with a start of 7000, an item at 9500
// gives 2500 and one at 5000 gives 0. An unknown start also gives 0.
double offset_from(int64_t at_ms, std::optional<int64_t> start_ms) {
  if (!start_ms) return 0;
  return static_cast<double>(std::max<int64_t>(0, at_ms - *start_ms));
}

template <class T>
Result<T> column(const db::Row& r, std::string_view name) {
  return r.get<T>(name);
}

// A column that does not read ends the mapping with its error. The list readers then skip that row
// and go on with the next.
Result<HistorySessionRow> map_session_row(const db::Row& r) {
  HistorySessionRow s;
  s.id = TRY(column<std::string>(r, "id"));
  s.title = TRY(column<std::optional<std::string>>(r, "title"));
  s.started_at = TRY(column<std::string>(r, "started_at"));
  s.ended_at = TRY(column<std::optional<std::string>>(r, "ended_at"));
  s.duration_ms = TRY(column<std::optional<int64_t>>(r, "duration_ms"));
  s.stt_mode = TRY(column<std::optional<std::string>>(r, "stt_mode"));
  s.notes = TRY(column<std::optional<std::string>>(r, "notes"));
  // The counts are added by the query and are not read from a stored column, so a query without
  // them leaves the fields unset.
  if (r.index_of("segment_count")) s.segment_count = TRY(column<int64_t>(r, "segment_count"));
  if (r.index_of("scripture_count")) s.scripture_count = TRY(column<int64_t>(r, "scripture_count"));
  return s;
}

Result<HistorySegment> map_segment_row(const db::Row& r) {
  HistorySegment s;
  s.id = TRY(column<int64_t>(r, "id"));
  s.session_id = TRY(column<std::string>(r, "session_id"));
  s.text = TRY(column<std::string>(r, "text"));
  s.timestamp = TRY(column<double>(r, "timestamp"));
  s.is_final = TRY(column<int64_t>(r, "is_final"));
  s.speaker = TRY(column<std::optional<std::string>>(r, "speaker"));
  s.confidence = TRY(column<std::optional<double>>(r, "confidence"));
  return s;
}

Result<HistoryScripture> map_scripture_row(const db::Row& r) {
  HistoryScripture s;
  s.id = TRY(column<int64_t>(r, "id"));
  s.session_id = TRY(column<std::string>(r, "session_id"));
  s.book = TRY(column<std::string>(r, "book"));
  s.chapter = TRY(column<int64_t>(r, "chapter"));
  s.verse_start = TRY(column<int64_t>(r, "verse_start"));
  s.verse_end = TRY(column<std::optional<int64_t>>(r, "verse_end"));
  s.translation = TRY(column<std::string>(r, "translation"));
  s.detected_at = TRY(column<double>(r, "detected_at"));
  s.was_displayed = TRY(column<int64_t>(r, "was_displayed"));
  s.raw_text = TRY(column<std::optional<std::string>>(r, "raw_text"));
  // Looked up by name first, so a table that lacks this column still yields its scriptures.
  if (r.index_of("displayed_at")) s.displayed_at = TRY(column<std::optional<double>>(r, "displayed_at"));
  return s;
}

// Reads by position, so both queries in search_segments must select session id, title, text and
// timestamp in this order.
Result<HistorySearchHit> map_search_hit_row(const db::Row& r) {
  HistorySearchHit h;
  h.session_id = TRY(r.get<std::string>(0));
  h.session_title = TRY(r.get<std::optional<std::string>>(1));
  h.text = TRY(r.get<std::string>(2));
  h.timestamp = TRY(r.get<double>(3));
  return h;
}

Result<GeneratedContent> map_generated_content_row(const db::Row& r) {
  GeneratedContent g;
  g.id = TRY(column<int64_t>(r, "id"));
  g.session_id = TRY(column<std::string>(r, "session_id"));
  g.content_type = TRY(column<std::string>(r, "content_type"));
  g.content = TRY(column<std::string>(r, "content"));
  g.generated_at = TRY(column<int64_t>(r, "generated_at"));
  g.updated_at = TRY(column<std::optional<int64_t>>(r, "updated_at"));
  return g;
}

// Every readable row; a row that does not read is skipped, a failing step
// is the answer's error (never a list cut short in silence).
template <class T, class Map>
Result<std::vector<T>> readable_rows(db::Statement& stmt, Map&& map) {
  std::vector<T> out;
  // TRY here covers the step alone. A mapping error is tested in the line below and costs only its
  // own row.
  while (TRY(stmt.step())) {
    if (auto v = map(stmt.row())) out.push_back(std::move(*v));
  }
  return out;
}

// Failures to prepare or bind are returned before any row is read, so an empty list means that no
// readable row was found.
template <class T, class Map>
Result<std::vector<T>> readable_rows(db::Connection& c, std::string_view sql, db::Params params, Map&& map) {
  auto stmt = TRY(c.prepare_cached(sql));
  TRY(stmt.bind_all(params));
  return readable_rows<T>(stmt, map);
}

// A verse end of 0 is a single verse, as COALESCE(verse_end, 0) makes it
// everywhere the reference's identity is compared.
std::optional<int64_t> verse_end_identity(std::optional<int64_t> verse_end) {
  if (verse_end && *verse_end == 0) return std::nullopt;
  return verse_end;
}

// Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as part of a word, so terms
// in other scripts are kept. The argument is unsigned because isalnum is undefined for negative
// values.
bool word_char(unsigned char c) { return std::isalnum(c) || c >= 0x80; }

}  // namespace

// Shared by delete and merge; the verb goes in as a bare infinitive, as in "then delete it".
std::string live_session_refusal(std::string_view verb) {
  return fmt::format("That session is still being transcribed. Stop transcription first, then {} it.", verb);
}

// Builds a random version 4 UUID in lower-case hex.
std::string new_session_id() {
  std::array<uint8_t, 16> b{};
  size_t got = 0;
  while (got < b.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from the bytes already filled.
    ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  // The high four bits become the version, 4, and the top two bits of byte 8 become the variant,
  // binary 10. For example 0xa7 turns into 0x47 here, and 0xff into 0xbf on the next line.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

// Turns typed words into an FTS5 query in which all words must occur and the last may be
// unfinished. "day by day" becomes the phrase for by, then the phrase for day followed by a star.
// A query with no usable word gives an empty string, which the caller must not pass to MATCH.
std::string fts_match_expression(std::string_view query) {
  std::vector<std::string_view> terms;
  for (std::string_view term : ascii_words(query))
    // Pure punctuation makes no token and would only make the match fail.
    if (std::any_of(term.begin(), term.end(), [](char c) { return word_char(static_cast<unsigned char>(c)); }))
      terms.push_back(term);
  // A word given twice asks nothing more of a line but is ranked once for
  // each copy: each word once, the last (the prefix) kept last.
  std::vector<std::string_view> once;
  std::unordered_set<std::string_view> seen;
  // The loop stops before the last term and also passes over earlier copies of it, so that word
  // appears once, at the end, where the star is added. The comparison is by exact bytes, so "The"
  // and "the" both stay.
  for (size_t t = 0; t + 1 < terms.size(); ++t)
    if (terms[t] != terms.back() && seen.insert(terms[t]).second) once.push_back(terms[t]);
  if (!terms.empty()) once.push_back(terms.back());
  std::string out;
  for (size_t t = 0; t < once.size(); ++t) {
    if (t) out += ' ';
    out += db::fts_phrase(once[t]);
    if (t + 1 == once.size()) out += '*';
  }
  return out;
}

// John 3:16 in session s1 gives s1|John|3|16|* and verses 16 to 18 give s1|John|3|16|18.
// remember_detected_reference builds the same prefix by hand, so the field order and separators
// must change in both places.
std::string dismissal_key(std::string_view session_id, std::string_view book, int64_t chapter, int64_t verse_start,
                          std::optional<int64_t> verse_end) {
  return fmt::format("{}|{}|{}|{}|{}", session_id, book, chapter, verse_start,
                     verse_end ? std::to_string(*verse_end) : std::string("*"));
}

// ---- the live session ----

Result<std::string> create_session_row(HistoryDb& h, const std::optional<std::string>& stt_mode,
                                       std::optional<uint64_t> run_generation) {
  // The old session is ended first because end_session_row works from the live fields that are
  // overwritten below. If that fails, no new session is created.
  TRY(end_session_row(h));
  std::string id = new_session_id();
  // One clock reading feeds the title, started_at and the live start, so the three cannot
  // disagree.
  const int64_t ns = std::max<int64_t>(0, h.clock->unix_ns());
  const int64_t started_ms = ns / 1'000'000;
  std::string title = session_title_at(started_ms);
  std::string started_at = format_rfc3339(utc_from_unix_ns(ns));
  TRY(h.conn.execute("INSERT INTO sessions (id, title, started_at, stt_mode) VALUES (?1, ?2, ?3, ?4)",
                     {id, title, started_at, stt_mode}));
  // The book changes only after the insert succeeded, so it never names a session that has no row.
  // A failed insert leaves no session live.
  h.book.live_session_id = id;
  h.book.live_started_ms = started_ms;
  h.book.live_generation = run_generation;
  // The last item's time and the dismissals belong to the previous session. last_ended is left
  // alone, since add_segment_row still needs it for segments that arrive late.
  h.book.last_item_ms.reset();
  h.book.dismissed.clear();
  return id;
}

Result<void> end_session_row(HistoryDb& h) {
  // With nothing live this succeeds without a change, which lets create_session_row call it
  // unconditionally.
  if (!h.book.live_session_id) return {};
  std::optional<int64_t> duration;
  if (h.book.live_started_ms) duration = h.now_ms() - *h.book.live_started_ms;
  // On a failed update the function returns before the book is touched, so the session stays live
  // and ending it can be tried again.
  TRY(h.conn.execute("UPDATE sessions SET ended_at = ?1, duration_ms = ?2 WHERE id = ?3",
                     {utc_text(h), duration, *h.book.live_session_id}));
  // Late segments are matched by generation. A session without one cannot be matched, so the older
  // entry is cleared and does not linger.
  if (h.book.live_generation)
    h.book.last_ended = LiveBook::Ended{*h.book.live_session_id, h.book.live_started_ms.value_or(0), *h.book.live_generation};
  else
    h.book.last_ended.reset();
  h.book.live_session_id.reset();
  h.book.live_started_ms.reset();
  h.book.live_generation.reset();
  return {};
}

// Picks the session, then stores the segment, its search entry and its words in one transaction.
// Suppose run 7 has ended and run 8 is live: a segment of run 7 goes to the ended session, one of
// run 8 or without a generation goes to the live one, and one of run 6 is dropped. Interim text is
// ignored, and dropping a segment counts as success.
Result<void> add_segment_row(HistoryDb& h, std::string_view text, int64_t item_ms, bool is_final,
                             const std::vector<WordTiming>& words, std::string_view engine,
                             std::optional<uint64_t> run_generation) {
  if (!is_final) return {};
  std::optional<std::string> session = h.book.live_session_id;
  std::optional<int64_t> start = h.book.live_started_ms;
  // The last condition lets the live session win when it has the same generation as the ended one,
  // as when one run continues into a new session.
  const bool of_ended_run = run_generation && h.book.last_ended && h.book.last_ended->generation == *run_generation &&
                            h.book.live_generation != run_generation;
  if (of_ended_run) {
    session = h.book.last_ended->id;
    // The start has to change together with the id, or the offsets would be counted from the wrong
    // session's beginning.
    start = h.book.last_ended->started_ms;
  } else if (run_generation && h.book.live_generation && *h.book.live_generation != *run_generation) {
    return {};  // a run whose session is gone: never into another run's
  }
  if (!session) return {};
  // Every early return below leaves without the commit, so a segment is not committed with only
  // part of its words.
  auto tx = TRY(h.conn.begin());
  TRY(h.conn.execute("INSERT INTO segments (session_id, text, timestamp, is_final, engine) VALUES (?1, ?2, ?3, 1, ?4)",
                     {*session, text, offset_from(item_ms, start), engine}));
  // Read at once, because the inserts that follow can change the connection's last row id.
  const int64_t segment_id = h.conn.last_insert_rowid();
  // Without its entry the segment is still kept; only the search misses it.
  (void)h.conn.execute("INSERT INTO segments_fts(rowid, text) VALUES (?1, ?2)", {segment_id, text});
  auto insert = TRY(h.conn.prepare_cached(
      "INSERT INTO segment_words (segment_id, idx, text, start_ms, end_ms) VALUES (?1, ?2, ?3, ?4, ?5)"));
  for (size_t i = 0; i < words.size(); ++i) {
    const auto& w = words[i];
    // An end before its own start is raised to the start, so a word from 900 to 850 is stored with
    // no length. Both times are then made relative to the session.
    TRY(insert.execute({segment_id, static_cast<int64_t>(i), w.text, offset_from(w.start_ms, start),
                        offset_from(std::max(w.end_ms, w.start_ms), start)}));
  }
  return tx.commit();
}

// now_ms matters only when the live start is unknown; it then stands in for the start, so an event
// at that moment gets offset 0.
std::optional<LiveSession> current_live_session(HistoryDb& h, int64_t now_ms) {
  // A verse shown with no session listening belongs to none: never to the
  // last session, which had ended when it was shown.
  if (h.book.live_session_id) return LiveSession{*h.book.live_session_id, h.book.live_started_ms.value_or(now_ms)};
  return std::nullopt;
}

// Ends the sessions that an earlier run left open, except the one in live, and returns how many.
// The query compares with IS NOT because live may be null: an ordinary inequality with NULL
// matches no row, whereas IS NOT NULL matches every id.
int64_t close_abandoned_sessions(HistoryDb& h, const std::optional<std::string>& live) {
  struct Open {
    std::string id, started_at;
    double last_ms = 0;
  };
  // The end of the last word when words were kept, else the last segment's time.
  auto open = h.conn.query_map(
      "SELECT s.id, s.started_at, MAX(COALESCE((SELECT MAX(seg.timestamp) FROM segments seg WHERE seg.session_id = s.id), 0), "
      "COALESCE((SELECT MAX(w.end_ms) FROM segment_words w JOIN segments seg ON seg.id = w.segment_id "
      "WHERE seg.session_id = s.id), 0)) FROM sessions s WHERE s.ended_at IS NULL AND s.id IS NOT ?1",
      {live}, [](const db::Row& r) -> Result<Open> {
        return Open{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1)), TRY(r.get<double>(2))};
      });
  // A failed read is logged and answered with 0, so the caller gets no error to handle.
  if (!open) {
    write_diag_log("app", "Sessions left open by the last run could not be read: " + fmt_app_error(open.error()), "warn");
    return 0;
  }
  int64_t closed = 0;
  for (const auto& o : *open) {
    const auto started = parse_rfc3339_ms(o.started_at);
    const int64_t duration = std::max<int64_t>(0, static_cast<int64_t>(o.last_ms));
    // A start of 09:00:00 and a last word ending at 90000 ms give an end of 09:01:30. A session
    // without segments ends when it started, and one whose start does not parse reuses that text
    // as its end, so it is closed all the same.
    std::string ended = started ? format_rfc3339(utc_from_unix_ns((*started + duration) * 1'000'000)) : o.started_at;
    // The check on ended_at keeps an end that was written since the query. A failed update affects
    // only its own session, and the loop goes on.
    if (h.conn.execute("UPDATE sessions SET ended_at = ?1, duration_ms = ?2 WHERE id = ?3 AND ended_at IS NULL",
                       {ended, duration, o.id}))
      ++closed;
  }
  if (closed > 0)
    write_diag_log("app", fmt::format("Closed {} session{} that the last run left listening, at their last words", closed,
                                      closed == 1 ? "" : "s"), "info");
  return closed;
}

// ---- references ----

Result<void> record_detected_scripture(HistoryDb& h, const ReferenceMark& given, bool displayed) {
  ReferenceMark ref = given;
  // Normalised before the dismissal checks, so a verse end of 0 finds the key that was stored for
  // a single verse.
  ref.verse_end = verse_end_identity(ref.verse_end);
  const int64_t now = h.now_ms();
  if (auto live = current_live_session(h, now)) {
    // A dismissal without a verse end covers every reference that starts at that verse: dismissing
    // John 3:16 also holds back 3:16-18. The reverse does not apply, since a dismissed 3:16-18 is
    // matched only by the check below and leaves 3:16 free.
    if (h.book.dismissed.contains(dismissal_key(live->id, ref.book, ref.chapter, ref.verse_start, std::nullopt)))
      return {};
    if (ref.verse_end &&
        h.book.dismissed.contains(dismissal_key(live->id, ref.book, ref.chapter, ref.verse_start, ref.verse_end)))
      return {};
  }
  // The reference is dated to the last transcript item when that is at most two minutes old. An
  // item 30 seconds ago supplies its time; one 121 seconds old, or one dated in the future, leaves
  // the current time in place.
  int64_t detection = now;
  if (h.book.last_item_ms) {
    const int64_t age = now - *h.book.last_item_ms;
    if (*h.book.last_item_ms >= 0 && age >= 0 && age <= LAST_ITEM_WINDOW_MS) detection = *h.book.last_item_ms;
  }
  return upsert_scripture_mark(h, ref, displayed, detection);
}

// Keeps one row per session, reference and translation, so repeated detections add nothing and the
// same verse in another translation gets its own row. Without a live session it succeeds and
// stores nothing. Dismissals are not checked here; record_detected_scripture does that before it
// calls.
Result<void> upsert_scripture_mark(HistoryDb& h, const ReferenceMark& given, bool displayed, int64_t detection_ms) {
  ReferenceMark ref = given;
  ref.verse_end = verse_end_identity(ref.verse_end);
  auto live = current_live_session(h, detection_ms);
  if (!live) return {};
  const double detected_at = offset_from(detection_ms, live->started_ms);
  struct Found {
    int64_t id, was_displayed;
  };
  // COALESCE on both sides makes a missing verse end equal to a missing one or to 0. A plain
  // comparison of two NULLs would never match, and each detection would add another row.
  auto found = h.conn.query_optional(
      "SELECT id, was_displayed FROM session_scriptures WHERE session_id = ?1 AND book = ?2 AND chapter = ?3 "
      "AND verse_start = ?4 AND COALESCE(verse_end, 0) = COALESCE(?5, 0) AND translation = ?6",
      {live->id, ref.book, ref.chapter, ref.verse_start, ref.verse_end, ref.translation},
      [](const db::Row& r) -> Result<Found> { return Found{TRY(r.get<int64_t>(0)), TRY(r.get<int64_t>(1))}; });
  // The first time it was put up is kept beside the time it was detected.
  std::optional<double> displayed_at;
  // Taken from the clock at this moment and not from detection_ms, which may lie up to two minutes
  // back.
  if (displayed) displayed_at = offset_from(h.now_ms(), live->started_ms);
  if (found && *found) {
    // Only the change from not displayed to displayed is written. Showing the verse again keeps
    // the first display time, and detected_at stays as first stored.
    if (displayed && (*found)->was_displayed == 0)
      TRY(h.conn.execute("UPDATE session_scriptures SET was_displayed = 1, displayed_at = ?2 WHERE id = ?1",
                         {(*found)->id, displayed_at}));
    return {};
  }
  TRY(h.conn.execute(
      "INSERT INTO session_scriptures (session_id, book, chapter, verse_start, verse_end, translation, detected_at, "
      "was_displayed, raw_text, displayed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      {live->id, ref.book, ref.chapter, ref.verse_start, ref.verse_end, ref.translation, detected_at,
       int64_t{displayed ? 1 : 0}, ref.raw_text, displayed_at}));
  return {};
}

// Notes which session a detection id belongs to, for a later dismissal, and lifts earlier
// dismissals of that verse in the live session, whatever their verse end.
void remember_detected_reference(HistoryDb& h, std::string_view detection_id, std::string_view book, int64_t chapter,
                                 int64_t verse_start) {
  auto live = current_live_session(h, h.now_ms());
  if (!live) return;
  // The trailing separator matters: the prefix for verse 1 ends in |1| and so does not match keys
  // of verse 16.
  const std::string prefix = fmt::format("{}|{}|{}|{}|", live->id, book, chapter, verse_start);
  std::erase_if(h.book.dismissed, [&](const std::string& k) { return k.starts_with(prefix); });
  // The oldest entry makes room first, which keeps the queue within its limit.
  if (h.book.recent_detections.size() >= RECENT_DETECTIONS_MAX) h.book.recent_detections.pop_front();
  h.book.recent_detections.emplace_back(std::string(detection_id), live->id);
}

// Records a dismissal in memory; no row is deleted, and the answer is 0 on each path. The session
// comes from the remembered detection, so a card from an earlier session is dismissed there and
// not in the live one.
Result<int64_t> delete_scripture_mark(HistoryDb& h, std::string_view detection_id, std::string_view book,
                                      int64_t chapter, int64_t verse_start, std::optional<int64_t> given_end) {
  const auto verse_end = verse_end_identity(given_end);
  std::optional<std::string> session;
  // Searched from the newest entry, so an id that was remembered twice resolves to its latest
  // session.
  for (auto it = h.book.recent_detections.rbegin(); it != h.book.recent_detections.rend(); ++it)
    if (it->first == detection_id) {
      session = it->second;
      break;
    }
  // An id that is unknown, or old enough to have left the queue, is taken to belong to the live
  // session.
  if (!session)
    if (auto live = current_live_session(h, h.now_ms())) session = live->id;
  if (!session) return 0;
  // The card leaves the operator's list; the record keeps what was detected.
  h.book.dismissed.insert(dismissal_key(*session, book, chapter, verse_start, verse_end));
  return 0;
}

// ---- sessions ----

Result<std::optional<HistorySessionDetail>> load_session(HistoryDb& h, std::string_view id) {
  // An id without a row and a lookup that fails both give an empty optional. Errors while reading
  // the two lists below are passed on instead.
  auto row = h.conn.query_optional(std::string(SESSION_SELECT) + "WHERE s.id = ?1", {id}, map_session_row);
  if (!row || !*row) return std::optional<HistorySessionDetail>{};
  HistorySessionDetail d;
  d.session = std::move(**row);
  // The id breaks ties, so segments with the same timestamp come in a fixed order.
  d.segments = TRY(readable_rows<HistorySegment>(
      h.conn, "SELECT * FROM segments WHERE session_id = ?1 ORDER BY timestamp ASC, id ASC", {id}, map_segment_row));
  d.scriptures = TRY(readable_rows<HistoryScripture>(
      h.conn, "SELECT * FROM session_scriptures WHERE session_id = ?1 ORDER BY detected_at ASC", {id},
      map_scripture_row));
  return std::optional<HistorySessionDetail>(std::move(d));
}

Result<std::vector<HistorySessionRow>> list_sessions(HistoryDb& h, int64_t limit, int64_t offset) {
  return readable_rows<HistorySessionRow>(h.conn, std::string(SESSION_SELECT) +
                                                      "ORDER BY s.started_at DESC LIMIT ?1 OFFSET ?2",
                                          {limit, offset}, map_session_row);
}

// The same pattern is tried on title and started_at, so "2025-03" finds the sessions of that
// month. A session without a title can still match by its date.
Result<std::vector<HistorySessionRow>> search_sessions(HistoryDb& h, std::string_view query, int64_t limit) {
  return readable_rows<HistorySessionRow>(
      h.conn,
      std::string(SESSION_SELECT) + "WHERE s.title LIKE ?1 OR s.started_at LIKE ?1 ORDER BY s.started_at DESC LIMIT ?2",
      {fmt::format("%{}%", query), limit}, map_session_row);
}

// Full-text hits come best match first. The plain search treats the whole query as one substring
// and returns the highest timestamps first, so the two paths can differ in both hits and order.
Result<std::vector<HistorySearchHit>> search_segments(HistoryDb& h, std::string_view query, int64_t limit) {
  const std::string match = fts_match_expression(query);
  // A query of spaces or punctuation alone ends here, with no hits.
  if (match.empty()) return std::vector<HistorySearchHit>{};
  auto fts = h.conn.prepare_cached(
      "SELECT seg.session_id, s.title, seg.text, seg.timestamp FROM segments_fts fts "
      "JOIN segments seg ON seg.id = fts.rowid JOIN sessions s ON s.id = seg.session_id "
      "WHERE segments_fts MATCH ?1 ORDER BY rank LIMIT ?2");
  // Preparing fails when segments_fts does not exist, and that leads to the plain search. An error
  // while stepping through the hits is returned to the caller.
  if (fts && fts->bind_all({match, limit})) return readable_rows<HistorySearchHit>(*fts, map_search_hit_row);
  // No full-text index in this file: the plain search, slower but whole.
  return readable_rows<HistorySearchHit>(
      h.conn,
      "SELECT seg.session_id, s.title, seg.text, seg.timestamp FROM segments seg "
      "JOIN sessions s ON s.id = seg.session_id WHERE seg.text LIKE ?1 ORDER BY seg.timestamp DESC LIMIT ?2",
      {fmt::format("%{}%", query), limit}, map_search_hit_row);
}

Result<void> delete_session_row(HistoryDb& h, std::string_view id) {
  // An empty live id compares unequal to any id, so nothing is refused while no session is live.
  if (h.book.live_session_id == id) return fail(AppError::msg(live_session_refusal("delete")));
  TRY(h.conn.execute("DELETE FROM sessions WHERE id = ?1", {id}));
  return {};
}

// Missing rows and failed lookups look alike to the caller: both give nullopt, which a merge
// treats as an unknown start.
std::optional<std::string> session_started_at(db::Connection& conn, std::string_view id) {
  auto v = conn.query_optional("SELECT started_at FROM sessions WHERE id = ?1", {id},
                               [](const db::Row& r) { return r.get<std::string>(0); });
  if (!v || !*v) return std::nullopt;
  return **v;
}

std::optional<std::string> session_ended_at(db::Connection& conn, std::string_view id) {
  auto v = conn.query_optional("SELECT ended_at FROM sessions WHERE id = ?1", {id},
                               [](const db::Row& r) { return r.get<std::optional<std::string>>(0); });
  // Two levels of optional are in play: the outer one says whether the row exists, the inner one
  // whether it has an end. An open session passes this test and returns its empty inner value.
  if (!v || !*v) return std::nullopt;
  return **v;
}

namespace {

// Both present: the later one (the target's on a tie); one that does not
// read gives way to the other.
std::optional<std::string> later_ended_at(const std::optional<std::string>& target,
                                          const std::optional<std::string>& source) {
  // Covers one side or both being absent, so the parsing below can rely on two values. If neither
  // of two present texts parses, the target's is kept.
  if (!target || !source) return target ? target : source;
  const auto s = parse_rfc3339_ms(*source);
  if (!s) return target;
  const auto t = parse_rfc3339_ms(*target);
  if (!t) return source;
  return *s > *t ? source : target;
}

}  // namespace

// Moves everything from source into target and deletes source, in one transaction. The order
// matters: the offset is worked out before the segments move, the words are shifted before their
// segments change session, and source is deleted last because the duration and end time are still
// read from its row.
Result<void> merge_session_rows(HistoryDb& h, std::string_view target, std::string_view source) {
  // Without this, the count below would find one row instead of two and answer that the session
  // was not found.
  if (target == source) return {};
  if (h.book.live_session_id == target || h.book.live_session_id == source)
    return fail(AppError::msg(live_session_refusal("merge")));
  auto tx = TRY(h.conn.begin());
  auto& c = h.conn;
  // A session deleted meanwhile: merging nothing into the target would still
  // drop its generated content and reset its duration.
  if (TRY(c.query_value<int64_t>("SELECT count(*) FROM sessions WHERE id IN (?1, ?2)", {target, source})) != 2)
    return fail(AppError::not_found(SESSION_NOT_FOUND));
  // The fallback follows the target's last segment: if that is at 60000, the source begins at
  // 61000. It stays in use when either start is missing or unreadable, or when source started
  // before target.
  int64_t fallback = MERGE_GAP_MS;
  if (auto last = c.query_value<double>("SELECT COALESCE(MAX(timestamp), 0) FROM segments WHERE session_id = ?1",
                                        {target}))
    fallback = static_cast<int64_t>(*last) + MERGE_GAP_MS;
  int64_t offset = fallback;
  const auto target_start = session_started_at(c, target);
  const auto source_start = session_started_at(c, source);
  if (target_start && source_start) {
    const auto t = parse_rfc3339_ms(*target_start);
    const auto s = parse_rfc3339_ms(*source_start);
    // A target from 09:00:00 and a source from 09:30:00 give an offset of 1800000, so a source
    // segment at 5000 lands at 1805000 and keeps its true distance.
    if (t && s && *s >= *t) offset = *s - *t;
  }
  const double shift = static_cast<double>(offset);
  // The subquery finds the words through the source's id on their segments. After the next
  // statement no segment would carry that id, and the words would stay unshifted.
  TRY(c.execute(
      "UPDATE segment_words SET start_ms = start_ms + ?1, end_ms = end_ms + ?1 "
      "WHERE segment_id IN (SELECT id FROM segments WHERE session_id = ?2)",
      {shift, source}));
  TRY(c.execute("UPDATE segments SET session_id = ?1, timestamp = timestamp + ?2 WHERE session_id = ?3",
                {target, shift, source}));
  // Adding the shift to a NULL displayed_at leaves it NULL, so a verse that was never shown stays
  // that way.
  TRY(c.execute("UPDATE session_scriptures SET session_id = ?1, detected_at = detected_at + ?2, "
                "displayed_at = displayed_at + ?2 WHERE session_id = ?3",
                {target, shift, source}));
  TRY(c.execute("DELETE FROM generated_content WHERE session_id IN (?1, ?2)", {target, source}));
  // What each session lasted, added: the gap between them was not listened to.
  TRY(c.execute(
      "UPDATE sessions SET duration_ms = (SELECT CASE WHEN t.duration_ms IS NULL AND s.duration_ms IS NULL THEN NULL "
      "ELSE COALESCE(t.duration_ms, 0) + COALESCE(s.duration_ms, 0) END FROM sessions t, sessions s "
      "WHERE t.id = ?1 AND s.id = ?2) WHERE id = ?1",
      {target, source}));
  // When neither session has an end, the target's column is left as it is.
  if (auto ended = later_ended_at(session_ended_at(c, target), session_ended_at(c, source)))
    TRY(c.execute("UPDATE sessions SET ended_at = ?1 WHERE id = ?2", {*ended, target}));
  TRY(c.execute("DELETE FROM sessions WHERE id = ?1", {source}));
  return tx.commit();
}

// An unknown id matches no row and still counts as success.
Result<void> rename_session_row(HistoryDb& h, std::string_view id, std::string_view title) {
  TRY(h.conn.execute("UPDATE sessions SET title = ?1 WHERE id = ?2", {title, id}));
  return {};
}

// ---- generated content ----

std::optional<GeneratedContent> get_generated_content(HistoryDb& h, std::string_view session_id,
                                                      std::string_view content_type) {
  auto row = h.conn.query_optional("SELECT * FROM generated_content WHERE session_id = ?1 AND content_type = ?2",
                                   {session_id, content_type}, map_generated_content_row);
  // A failed read is answered like missing content, with nullopt.
  if (!row) return std::nullopt;
  return std::move(*row);
}

// Keeps one text for each session and content type by looking for a row before it writes.
// generated_at is set by the insert alone, so it stays the time of the first version, and a later
// change of text moves updated_at.
Result<void> upsert_generated_content(HistoryDb& h, std::string_view session_id, std::string_view content_type,
                                      std::string_view content) {
  const int64_t now = h.now_ms();
  auto found = h.conn.query_optional("SELECT id FROM generated_content WHERE session_id = ?1 AND content_type = ?2",
                                     {session_id, content_type}, [](const db::Row& r) { return r.get<int64_t>(0); });
  if (found && *found) {
    // updated_at moves only when the text changed.
    TRY(h.conn.execute("UPDATE generated_content SET content = ?1, updated_at = ?2 WHERE id = ?3 AND content IS NOT ?1",
                       {content, now, **found}));
    return {};
  }
  TRY(h.conn.execute(
      "INSERT INTO generated_content (session_id, content_type, content, generated_at) VALUES (?1, ?2, ?3, ?4)",
      {session_id, content_type, content, now}));
  return {};
}

// Sorted by content type, so the order does not depend on when each text was generated.
Result<std::vector<GeneratedContent>> list_generated_content(HistoryDb& h, std::string_view session_id) {
  return readable_rows<GeneratedContent>(
      h.conn, "SELECT * FROM generated_content WHERE session_id = ?1 ORDER BY content_type", {session_id},
      map_generated_content_row);
}

}  // namespace vantora::history
