// The operations on transcriptions.db, on a real file and a clock that
// moves only when told.
#include "app/history/store.h"

#include <gtest/gtest.h>

#include "app/history/test_fixture.h"
#include "app/shell/time_text.h"

namespace vantora::history {
namespace {

using testing::HistoryTest;
using testing::SUNDAY_10AM_MS;

// Milliseconds, like the times given to at(), advance() and the store, so it adds straight to
// SUNDAY_10AM_MS.
constexpr int64_t MIN = 60'000;

// The end is passed on untouched, so a test can hand the store both forms of a single verse, no
// end and an end of 0. raw_text stays empty.
ReferenceMark ref(std::string book, int64_t chapter, int64_t verse, std::optional<int64_t> end = std::nullopt,
                  std::string translation = "KJV") {
  return {std::move(book), chapter, verse, end, std::move(translation), std::nullopt};
}

class Store : public HistoryTest {
 protected:
  // Goes through create_session_row, so a call while another session is live ends that one first.
  // A failure is reported without stopping the test, which then goes on with an empty id.
  std::string start_session(std::optional<std::string> mode = "enhanced") {
    auto id = create_session_row(h(), mode);
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
  }
  // Writes the row directly and leaves the book alone: a session without an end is open in the
  // file, yet is not the live one. The id doubles as the title, which the title search below
  // relies on, and duration_ms stays null until a test sets it.
  void insert_session(const std::string& id, const std::string& started_at,
                      std::optional<std::string> ended_at = std::nullopt, std::optional<std::string> mode = "enhanced") {
    ASSERT_TRUE(h().conn.execute("INSERT INTO sessions (id, title, started_at, ended_at, stt_mode) VALUES (?1, ?1, ?2, ?3, ?4)",
                                 {id, started_at, ended_at, mode}));
  }
  // ASSERT_TRUE returns from this helper only, so the calling test runs on after a failure.
  // Storing nothing is also a success here, so tests that care count the rows.
  void add_final(const std::string& text, int64_t at, std::vector<WordTiming> words = {}) {
    auto r = add_segment_row(h(), text, at, true, words, "cloud");
    ASSERT_TRUE(r) << r.error().message;
  }
  // "book chapter:verse[-end] displayed" of every stored reference of a session, by id.
  std::vector<std::string> references(const std::string& session) {
    // In SQL '-' || NULL is NULL, so COALESCE drops the whole suffix when there is no end: John
    // 3:16 without one reads "John 3:16 KJV", and with end 18, once shown, "John 3:16-18 KJV
    // shown". Ordering by id gives the order of insertion.
    return *h().conn.query_map(
        "SELECT book || ' ' || chapter || ':' || verse_start || COALESCE('-' || verse_end, '') || ' ' || "
        "translation || (CASE was_displayed WHEN 1 THEN ' shown' ELSE '' END) FROM session_scriptures "
        "WHERE session_id = ?1 ORDER BY id",
        {session}, [](const db::Row& r) { return r.get<std::string>(0); });
  }
  // In the same order as references(), so the two lists can be read side by side. The values are
  // offsets from the session's start.
  std::vector<double> detected_at(const std::string& session) {
    return *h().conn.query_map("SELECT detected_at FROM session_scriptures WHERE session_id = ?1 ORDER BY id",
                               {session}, [](const db::Row& r) { return r.get<double>(0); });
  }
};

// ---- sessions and segments ----

TEST_F(Store, ASessionIsTitledAndStampedAndEndedWithItsDuration) {
  // The 250 ms show up in started_at, while the title stops at the minute.
  at(SUNDAY_10AM_MS + 4 * MIN + 250);
  const std::string id = start_session();
  // 32 hex digits and 4 hyphens. The version digit opens the third group, after 8 + 1 + 4 + 1
  // characters, hence index 14.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4') << "version 4";
  auto row = *load_session(h(), id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->session.title, "Sunday, Mar 9, 2025 at 10:04 AM");
  EXPECT_EQ(row->session.started_at, "2025-03-09T10:04:00.250+00:00");
  EXPECT_EQ(row->session.stt_mode, "enhanced");

  // The second start is what ends the first session: 10:04:00.250 plus 75 s gives the end of
  // 10:05:15.250, with no end_session_row in between.
  advance(75'000);
  const std::string second = start_session(std::nullopt);
  auto first = *load_session(h(), id);
  EXPECT_EQ(first->session.ended_at, "2025-03-09T10:05:15.250+00:00");
  EXPECT_EQ(first->session.duration_ms, 75'000);
  EXPECT_EQ(h().book.live_session_id, second);

  // A clock set back is not hidden: the duration shows it.
  advance(-10'000);
  // The second session started at 10:05:15.250 and ends at 10:05:05.250. Segment offsets are held
  // at 0 or above, but a session's duration is not.
  ASSERT_TRUE(end_session_row(h()));
  EXPECT_EQ((*load_session(h(), second))->session.duration_ms, -10'000);
  EXPECT_FALSE(h().book.live_session_id);
  EXPECT_TRUE(end_session_row(h())) << "nothing live: nothing to do";
}

TEST_F(Store, SegmentOffsetsNeverGoBelowTheSessionStart) {
  const int64_t start = SUNDAY_10AM_MS;
  const std::string id = start_session();
  add_final("before the start", start - 5'000);
  // Three word cases. "in" is plain. "the" ends 100 ms before it starts, so its end is raised to
  // its start, 62'700. "early" lies wholly before the session, so both of its times become 0.
  add_final("in the beginning", start + 62'500,
            {{"in", start + 62'500, start + 62'700}, {"the", start + 62'700, start + 62'600}, {"early", start - 1, start - 2}});
  (void)add_segment_row(h(), "not final", start + 70'000, false, {}, "cloud");
  auto d = **load_session(h(), id);
  ASSERT_EQ(d.segments.size(), 2u);
  EXPECT_EQ(d.segments[0].timestamp, 0);
  EXPECT_EQ(d.segments[1].timestamp, 62'500);
  auto words = *h().conn.query_map("SELECT text, start_ms, end_ms FROM segment_words ORDER BY segment_id, idx", {},
                                   [](const db::Row& r) -> Result<std::tuple<std::string, double, double>> {
                                     return std::tuple{TRY(r.get<std::string>(0)), TRY(r.get<double>(1)),
                                                       TRY(r.get<double>(2))};
                                   });
  using W = std::tuple<std::string, double, double>;
  EXPECT_EQ(words, (std::vector<W>{{"in", 62'500, 62'700}, {"the", 62'700, 62'700}, {"early", 0, 0}}));
  EXPECT_EQ(*h().conn.query_value<std::string>("SELECT engine FROM segments WHERE id = ?1", {d.segments[1].id}), "cloud");

  // With no start held every offset is 0.
  h().book.live_started_ms.reset();
  // The session is still live, only its start is unknown, so the segment is stored all the same.
  add_final("no start", start + 90'000, {{"no", start + 90'000, start + 90'100}});
  // The two are "before the start", held at 0 above, and "no start". Among the words they are
  // "early" and "no".
  EXPECT_EQ(count("SELECT count(*) FROM segments WHERE timestamp = 0"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM segment_words WHERE start_ms = 0 AND end_ms = 0"), 2);
}

TEST_F(Store, NothingIsStoredWithoutALiveSessionOrForAnInterim) {
  // With no live session the call still succeeds, as add_final checks. The row counts at the end
  // cover this call as well as the interim.
  add_final("nobody is listening", SUNDAY_10AM_MS);
  start_session();
  ASSERT_TRUE(add_segment_row(h(), "interim words", SUNDAY_10AM_MS, false, {{"interim", 1, 2}}, "cloud"));
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM segment_words"), 0);
}

// A final said before a Stop can be stored after the next run has begun.
TEST_F(Store, AFinalGoesToTheSessionOfItsOwnRun) {
  auto first = create_session_row(h(), std::string("enhanced"), 1);
  ASSERT_TRUE(first);
  // Ending run 1 before run 2 begins makes it the run that ended last, the one earlier run whose
  // finals are still accepted.
  ASSERT_TRUE(end_session_row(h()));
  auto second = create_session_row(h(), std::string("enhanced"), 2);
  ASSERT_TRUE(second);
  struct Case {
    const char* text;
    std::optional<uint64_t> run;
  };
  // Run 1 goes to the ended session and run 2 to the live one. Run 7 matches neither, so its text
  // is stored nowhere though the call succeeds. Without a run the text goes to the live session.
  for (const Case& c : {Case{"said before the stop", 1}, Case{"said in this run", 2}, Case{"of no known run", 7},
                        Case{"from a script", std::nullopt}})
    ASSERT_TRUE(add_segment_row(h(), c.text, SUNDAY_10AM_MS + MIN, true, {}, "cloud", c.run));
  auto in = [&](const std::string& session) {
    return *h().conn.query_map("SELECT text FROM segments WHERE session_id = ?1 ORDER BY id", {session},
                               [](const db::Row& r) { return r.get<std::string>(0); });
  };
  EXPECT_EQ(in(*first), (std::vector<std::string>{"said before the stop"}));
  EXPECT_EQ(in(*second), (std::vector<std::string>{"said in this run", "from a script"}));
}

TEST_F(Store, AFailingWordLeavesNothingOfItsSegment) {
  start_session();
  // idx counts from 0, so "faith" and "hope" are already inserted when "love" is refused. That
  // puts the failure in the middle of the work, where a partial write would be visible.
  ASSERT_TRUE(h().conn.execute_batch(
      "CREATE TRIGGER refuse_third BEFORE INSERT ON segment_words WHEN NEW.idx = 2 "
      "BEGIN SELECT RAISE(ABORT, 'word refused'); END;"));
  const int64_t t = SUNDAY_10AM_MS + 1000;
  auto r = add_segment_row(h(), "faith hope love", t, true, {{"faith", t, t + 1}, {"hope", t + 2, t + 3}, {"love", t + 4, t + 5}},
                           "cloud");
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()), "database error: word refused");
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM segment_words"), 0);
  // Searches for a word that was accepted before the failure. Its full-text entry has to go along
  // with the rows.
  EXPECT_TRUE(search_segments(h(), "hope", 20)->empty()) << "no full-text entry either";
  // Autocommit is back on, so the failed call left no transaction open to catch later writes on
  // this connection.
  EXPECT_TRUE(h().conn.is_autocommit());
}

// ---- the live session for references ----

// A verse is recorded in the session that is listening when it is detected
// or shown, or in none: never in an earlier session, ended or left open by
// an earlier run, however recent.
TEST_F(Store, ReferencesGoToTheSessionListeningThenOrNone) {
  // Has no end, so judged by the file alone it would look like a session still listening. Only the
  // book tells that this run did not create it.
  insert_session("earlier-run", "2025-03-09T10:00:00+00:00");
  insert_session("ended", "2025-03-09T10:05:00+00:00", "2025-03-09T10:20:00+00:00");
  at(SUNDAY_10AM_MS + 30 * MIN);
  EXPECT_FALSE(current_live_session(h(), h().now_ms()));
  // Both calls succeed without a session to write to: a verse can be detected or shown while
  // nobody is transcribing, and that is no error.
  ASSERT_TRUE(record_detected_scripture(h(), ref("John", 3, 16), false));
  ASSERT_TRUE(upsert_scripture_mark(h(), ref("Acts", 2, 38), true, h().now_ms()));
  EXPECT_EQ(count("SELECT count(*) FROM session_scriptures"), 0) << "shown with nothing listening: recorded nowhere";

  const std::string live = start_session();
  advance(90'000);
  ASSERT_TRUE(upsert_scripture_mark(h(), ref("Acts", 2, 38), true, h().now_ms()));
  ASSERT_TRUE(end_session_row(h()));
  advance(60'000);
  // Shown again by hand after the session ended: the ended session is left as it was.
  ASSERT_TRUE(upsert_scripture_mark(h(), ref("Romans", 8, 28), true, h().now_ms()));
  // One row out of the four attempts. The John detection and the first Acts mark came before the
  // session, and Romans came after its end.
  EXPECT_EQ(references(live), (std::vector<std::string>{"Acts 2:38 KJV shown"}));
  EXPECT_TRUE(references("earlier-run").empty());
  EXPECT_TRUE(references("ended").empty());
}

TEST_F(Store, ADetectionIsTimedByTheLatestItemWhenItIsRecent) {
  const std::string id = start_session();
  struct Case {
    // Set straight into the book, in place of storing a segment.
    std::optional<int64_t> last_item;
    int64_t now;
    double detected_at;
  } cases[] = {
      {SUNDAY_10AM_MS + 10'000, SUNDAY_10AM_MS + 130'000, 10'000},   // 120 s old: still the item's time
      {SUNDAY_10AM_MS + 10'000, SUNDAY_10AM_MS + 130'001, 130'001},  // older: now
      {std::nullopt, SUNDAY_10AM_MS + 50'000, 50'000},
      {SUNDAY_10AM_MS + 90'000, SUNDAY_10AM_MS + 80'000, 80'000},  // an item from the future: now
  };
  int64_t verse = 1;
  for (const auto& c : cases) {
    h().book.last_item_ms = c.last_item;
    at(c.now);
    // A new verse for each case, since a repeated reference would match its stored row and insert
    // nothing. back() is then the row just added.
    ASSERT_TRUE(record_detected_scripture(h(), ref("Psalm", 23, verse++), false));
    EXPECT_EQ(detected_at(id).back(), c.detected_at) << verse;
  }
}

TEST_F(Store, AReferenceIsOneRowPerVerseRangeAndTranslation) {
  const std::string id = start_session();
  // The four detections make three rows: an end of 0 falls together with no end, while another
  // translation or a real end is a reference of its own.
  ASSERT_TRUE(record_detected_scripture(h(), ref("John", 3, 16), false));
  ASSERT_TRUE(record_detected_scripture(h(), ref("John", 3, 16, 0), false)) << "an end of 0 is the single verse";
  ASSERT_TRUE(record_detected_scripture(h(), ref("John", 3, 16, std::nullopt, "WEB"), false));
  ASSERT_TRUE(record_detected_scripture(h(), ref("John", 3, 16, 18), false));
  // Confirming marks the stored row; confirming an unstored one inserts it shown.
  ASSERT_TRUE(upsert_scripture_mark(h(), ref("John", 3, 16, 18), true, h().now_ms()));
  // Stored with an end of 0 and detected again without one, the verse must still be found as the
  // same row. The later detection, though passed as not displayed, does not take the shown mark
  // away.
  ASSERT_TRUE(upsert_scripture_mark(h(), ref("Romans", 8, 28, 0), true, h().now_ms()));
  ASSERT_TRUE(record_detected_scripture(h(), ref("Romans", 8, 28), false)) << "recording again changes nothing";
  EXPECT_EQ(references(id), (std::vector<std::string>{"John 3:16 KJV", "John 3:16 WEB", "John 3:16-18 KJV shown",
                                                      "Romans 8:28 KJV shown"}));
}

// Dismissing a card takes it off the operator's list, never out of the
// record: what was detected stays, with its time, and is not recorded twice.
TEST_F(Store, DismissingACardKeepsWhatWasDetected) {
  const std::string id = start_session();
  // Three close neighbours: the same verse alone and as the start of a range, and the next verse.
  // A dismissal that reached too far would show in the list below.
  for (auto r : {ref("John", 3, 16), ref("John", 3, 16, 18), ref("John", 3, 17)})
    ASSERT_TRUE(record_detected_scripture(h(), r, false));
  // Ties det-1 to the live session. The dismissal below looks the session up by this id.
  remember_detected_reference(h(), "det-1", "John", 3, 16);
  const auto before = detected_at(id);

  EXPECT_EQ(delete_scripture_mark(h(), "det-1", "John", 3, 16, std::nullopt), 0);
  EXPECT_EQ(references(id), (std::vector<std::string>{"John 3:16 KJV", "John 3:16-18 KJV", "John 3:17 KJV"}));
  EXPECT_EQ(detected_at(id), before);
  // The dismissal holds for this session, and the verse already has its row, so the call succeeds
  // and adds nothing.
  ASSERT_TRUE(record_detected_scripture(h(), ref("John", 3, 16), false));
  EXPECT_EQ(references(id).size(), 3u) << "not recorded twice";

  // A range dismissed alone, with an end of 0 taken as the single verse.
  EXPECT_EQ(delete_scripture_mark(h(), "unknown", "John", 3, 17, 0), 0);
  // The key built without an end matches a dismissal made with an end of 0. If the two forms gave
  // different keys, the dismissed verse could be recorded again.
  EXPECT_TRUE(h().book.dismissed.contains(dismissal_key(id, "John", 3, 17, std::nullopt)));
  EXPECT_EQ(references(id).size(), 3u);
}

// The record says when a verse was detected and when it was put up, each
// from the start of its own session.
TEST_F(Store, AShownVerseKeepsTheTimeItWasPutUp) {
  const std::string first = start_session();
  ASSERT_TRUE(record_detected_scripture(h(), ref("Mark", 1, 1), false));
  remember_detected_reference(h(), "early", "Mark", 1, 1);
  advance(45'000);
  // Marks the stored row instead of adding one: detected_at stays 0 and displayed_at becomes
  // 45'000, the time passed since the session's start.
  ASSERT_TRUE(upsert_scripture_mark(h(), ref("Mark", 1, 1), true, h().now_ms()));
  auto detail = *load_session(h(), first);
  ASSERT_EQ(detail->scriptures.size(), 1u);
  EXPECT_EQ(detail->scriptures[0].detected_at, 0);
  EXPECT_EQ(detail->scriptures[0].displayed_at, 45'000);
  EXPECT_EQ(detail->scriptures[0].was_displayed, 1);

  // Dismissed later from the next session: the first session's record stays.
  const std::string second = start_session();
  // "early" was remembered during the first session, so it belongs there even though the second is
  // live by now.
  EXPECT_EQ(delete_scripture_mark(h(), "early", "Mark", 1, 1, std::nullopt), 0);
  EXPECT_EQ(references(first), (std::vector<std::string>{"Mark 1:1 KJV shown"}));
  EXPECT_TRUE(references(second).empty());
}

// ---- merge, delete, rename ----

TEST_F(Store, AMergeKeepsTheSourceAtItsRealDistance) {
  insert_session("target", "2025-03-09T10:00:00+00:00", "2025-03-09T10:25:00+00:00");
  insert_session("source", "2025-03-09T10:30:00+00:00", "2025-03-09T11:00:00.5+00:00");
  ASSERT_TRUE(h().conn.execute_batch(
      "UPDATE sessions SET duration_ms = 1500000 WHERE id = 'target';"
      "UPDATE sessions SET duration_ms = 1800500 WHERE id = 'source';"));
  // Written as plain SQL, so the full-text entry that add_segment_row would have made is added by
  // hand under the segment's id as rowid.
  ASSERT_TRUE(h().conn.execute_batch(
      "INSERT INTO segments (id, session_id, text, timestamp) VALUES (1, 'target', 'welcome', 1000), "
      "(2, 'source', 'turn with me', 2500);"
      "INSERT INTO segments_fts(rowid, text) VALUES (2, 'turn with me');"
      "INSERT INTO segment_words VALUES (2, 0, 'turn', 2500, 2700);"
      "INSERT INTO session_scriptures (session_id, book, chapter, verse_start, translation, detected_at) "
      "VALUES ('source', 'John', 1, 1, 'KJV', 3000);"
      "INSERT INTO generated_content (session_id, content_type, content, generated_at) VALUES "
      "('target', 'summary', 'a', 1), ('source', 'summary', 'b', 1);"));
  ASSERT_TRUE(merge_session_rows(h(), "target", "source"));
  // The source starts 30 minutes after the target, a shift of 1'800'000 ms: 2'500 becomes
  // 1'802'500. The word times and the reference move by the same amount, 3'000 becoming 1'803'000.
  EXPECT_EQ(*h().conn.query_value<double>("SELECT timestamp FROM segments WHERE id = 2"), 1'802'500);
  EXPECT_EQ(*h().conn.query_value<double>("SELECT start_ms FROM segment_words"), 1'802'500);
  EXPECT_EQ(*h().conn.query_value<double>("SELECT end_ms FROM segment_words"), 1'802'700);
  EXPECT_EQ(detected_at("target"), (std::vector<double>{1'803'000}));
  EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE id = 'source'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM generated_content"), 0);
  auto merged = (*load_session(h(), "target"))->session;
  // 3'300'500 in all. The span from 10:00:00 to 11:00:00.5 would be 3'600'500, as it includes the
  // five minutes between the sessions when nothing was recorded.
  EXPECT_EQ(merged.duration_ms, 1'500'000 + 1'800'500) << "what each lasted, added";
  EXPECT_EQ(merged.ended_at, "2025-03-09T11:00:00.5+00:00");
  // The entry keeps its rowid and the segment its id, so the hit now answers with the new session.
  EXPECT_EQ(search_segments(h(), "turn", 20)->front().session_id, "target") << "the index still finds it";
}

TEST_F(Store, ASourceThatStartedEarlierFollowsTheTargetsLastSegment) {
  struct Case {
    const char* target_segment;  // SQL value or nothing
    // The source starts an hour before the target, so its real distance would put it below 0. It
    // follows one second after the last segment instead: 4000 + 1000 = 5000, or 0 + 1000 when the
    // target has none.
    double moved_to;
  } cases[] = {{"4000", 5000}, {nullptr, 1000}};
  for (const auto& c : cases) {
    // The segments have to go with their sessions: if the 4000 of the first round were left in the
    // target, the second would give 5000 instead of 1000.
    ASSERT_TRUE(h().conn.execute_batch("DELETE FROM sessions;"));
    insert_session("target", "2025-03-09T10:00:00+00:00", "not a time");
    insert_session("source", "2025-03-09T09:00:00+00:00", "2025-03-09T09:30:00+00:00");
    if (c.target_segment) {
      ASSERT_TRUE(h().conn.execute("INSERT INTO segments (session_id, text, timestamp) VALUES ('target', 'a', ?1)",
                                   {std::stod(c.target_segment)}));
    }
    ASSERT_TRUE(h().conn.execute("INSERT INTO segments (session_id, text, timestamp) VALUES ('source', 'b', 0)"));
    ASSERT_TRUE(merge_session_rows(h(), "target", "source"));
    EXPECT_EQ(*h().conn.query_value<double>("SELECT timestamp FROM segments WHERE text = 'b'"), c.moved_to);
    EXPECT_EQ(session_ended_at(h().conn, "target"), "2025-03-09T09:30:00+00:00") << "an unreadable end gives way";
  }
}

TEST_F(Store, TheLiveSessionIsNeitherDeletedNorMerged) {
  insert_session("done", "2025-03-09T09:00:00+00:00");
  const std::string live = start_session();
  struct Case {
    // The three calls run while the array is being built, one after the other, before the loop
    // looks at any answer.
    Result<void> r;
    const char* text;
  } cases[] = {
      {delete_session_row(h(), live),
       "That session is still being transcribed. Stop transcription first, then delete it."},
      {merge_session_rows(h(), live, "done"),
       "That session is still being transcribed. Stop transcription first, then merge it."},
      {merge_session_rows(h(), "done", live),
       "That session is still being transcribed. Stop transcription first, then merge it."},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.r);
    EXPECT_EQ(fmt_app_error(c.r.error()), c.text);
  }
  EXPECT_EQ(count("SELECT count(*) FROM sessions"), 2);
  // The session is live here, yet the call succeeds, so the same-id case is settled ahead of the
  // refusal.
  EXPECT_TRUE(merge_session_rows(h(), live, live)) << "into itself: nothing to do";
  ASSERT_TRUE(h().conn.execute(
      "INSERT INTO generated_content (session_id, content_type, content, generated_at) VALUES ('done', 'summary', 'kept', 1)"));
  // Tried with the missing session on either side. A merge drops the generated content of both
  // sessions, so the row kept for "done" shows that the check comes before any deletion.
  for (auto [target, source] : {std::pair{"done", "deleted-meanwhile"}, std::pair{"deleted-meanwhile", "done"}}) {
    auto missing = merge_session_rows(h(), target, source);
    ASSERT_FALSE(missing);
    EXPECT_EQ(fmt_app_error(missing.error()), "not found: Session not found");
  }
  EXPECT_EQ(count("SELECT count(*) FROM generated_content"), 1) << "a merge with a missing session changes nothing";
  ASSERT_TRUE(end_session_row(h()));
  // After the end the same session can be merged and deleted. Deleting an unknown id is a success
  // too, so a repeated delete does no harm.
  EXPECT_TRUE(merge_session_rows(h(), live, "done"));
  EXPECT_TRUE(delete_session_row(h(), live));
  EXPECT_TRUE(delete_session_row(h(), "never-was"));
  EXPECT_EQ(count("SELECT count(*) FROM sessions"), 0);
}

TEST_F(Store, DeletingASessionTakesEverythingOfItAndTheSearchSkipsItsEntries) {
  const std::string gone = start_session();
  add_final("grace upon grace", SUNDAY_10AM_MS + 1000, {{"grace", SUNDAY_10AM_MS + 1000, SUNDAY_10AM_MS + 1200}});
  ASSERT_TRUE(record_detected_scripture(h(), ref("John", 1, 16), false));
  ASSERT_TRUE(upsert_generated_content(h(), gone, "summary", "grace"));
  // Starting the next session ends the first, without which the delete below would be refused.
  const std::string kept = start_session();
  add_final("amazing grace", SUNDAY_10AM_MS + 2000);
  ASSERT_TRUE(end_session_row(h()));
  ASSERT_TRUE(delete_session_row(h(), gone));
  for (const char* table : {"segments", "segment_words", "session_scriptures", "generated_content"})
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table + " WHERE " +
                    (std::string(table) == "segment_words" ? "segment_id NOT IN (SELECT id FROM segments)"
                                                           : "session_id = '" + gone + "'")),
              0)
        << table;
  auto hits = *search_segments(h(), "grace", 20);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].session_id, kept);
  ASSERT_TRUE(rename_session_row(h(), kept, "Evening <service>"));
  // An unknown id is no error and creates no row, as the last check of the test confirms.
  ASSERT_TRUE(rename_session_row(h(), "no-such-session", "x"));
  EXPECT_EQ((*load_session(h(), kept))->session.title, "Evening <service>");
  EXPECT_FALSE(*load_session(h(), "no-such-session"));
}

// ---- searching and listing ----

TEST_F(Store, TheTranscriptSearchTakesAnyTypedTextAsWords) {
  const std::string id = start_session();
  add_final("a graceful entrance", SUNDAY_10AM_MS + 1000);
  add_final("faith and works", SUNDAY_10AM_MS + 2000);
  add_final("AND NOT OR NEAR", SUNDAY_10AM_MS + 3000);
  add_final("text: \"quoted\" (aside)", SUNDAY_10AM_MS + 4000);
  // Queries that would be operators or syntax errors if handed to FTS5 as typed. Quoted, AND and
  // NEAR( are plain words. "-" has no letter or digit and is dropped, leaving "works"*.
  // text:quoted becomes one phrase of two adjacent words, not a column filter.
  struct Case {
    const char* query;
    std::vector<std::string> texts;
  } cases[] = {
      {"grace", {"a graceful entrance"}},
      {"GRACEFUL ent", {"a graceful entrance"}},
      {"faith AND", {"faith and works"}},
      {"NEAR(", {"AND NOT OR NEAR"}},
      {"text: \"quoted", {"text: \"quoted\" (aside)"}},
      {"aside)", {"text: \"quoted\" (aside)"}},
      {"works -", {"faith and works"}},
      {"text:quoted", {"text: \"quoted\" (aside)"}},
      {"* ^ - \"", {}},
      {"", {}},
      {"faith*", {"faith and works"}},
  };
  for (const auto& c : cases) {
    auto hits = search_segments(h(), c.query, 20);
    // An empty list has to be a success: a query without a usable word finds nothing and does not
    // fail.
    ASSERT_TRUE(hits) << c.query << ": " << hits.error().message;
    std::vector<std::string> texts;
    for (const auto& hit : *hits) {
      texts.push_back(hit.text);
      EXPECT_EQ(hit.session_id, id);
    }
    EXPECT_EQ(texts, c.texts) << c.query;
  }
  // Quotes inside a word are doubled, so "upon" in quotes becomes """upon""", and the double space
  // makes no empty word.
  EXPECT_EQ(fts_match_expression("grace  \"upon\" love"), R"("grace" """upon""" "love"*)");
  // Words given again are asked once; the last stays the prefix.
  EXPECT_EQ(fts_match_expression("the grace the the grace love the"), R"("grace" "love" "the"*)");
  EXPECT_EQ(search_segments(h(), "a", 1)->size(), 1u) << "the limit holds";
}

TEST_F(Store, WithoutTheIndexTheSearchIsAPlainOne) {
  start_session();
  add_final("grace upon grace", SUNDAY_10AM_MS + 1000);
  add_final("more grace", SUNDAY_10AM_MS + 5000);
  ASSERT_TRUE(h().conn.execute_batch("DROP TABLE segments_fts;"));
  // Drops the statements prepared while the table was still there, so the search and the insert
  // below meet its absence afresh.
  h().conn.flush_statement_cache();
  auto hits = *search_segments(h(), "grace", 20);
  ASSERT_EQ(hits.size(), 2u);
  // Ordered by time, 5'000 before 1'000, since there is no ranking without the index.
  EXPECT_EQ(hits[0].text, "more grace") << "latest in its session first";
  add_final("still stored", SUNDAY_10AM_MS + 6000);
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 3) << "a segment is kept without its entry";
}

TEST_F(Store, SessionsListNewestFirstWithTheirCounts) {
  // Inserted oldest first, so the newest-first order below cannot come from the order of the rows.
  insert_session("feb", "2025-02-23T10:00:00+00:00");
  insert_session("mar-2", "2025-03-02T10:00:00+00:00");
  insert_session("mar-9", "2025-03-09T10:00:00+00:00");
  ASSERT_TRUE(h().conn.execute_batch(
      "INSERT INTO segments (session_id, text, timestamp) VALUES ('mar-2', 'a', 0), ('mar-2', 'b', 1);"
      "INSERT INTO session_scriptures (session_id, book, chapter, verse_start, translation, detected_at) "
      "VALUES ('mar-2', 'John', 1, 1, 'KJV', 0);"));
  auto ids = [](const std::vector<HistorySessionRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  };
  auto all = *list_sessions(h(), 50, 0);
  EXPECT_EQ(ids(all), (std::vector<std::string>{"mar-9", "mar-2", "feb"}));
  EXPECT_EQ(all[1].segment_count, 2);
  EXPECT_EQ(all[1].scripture_count, 1);
  // A session without segments is still listed, with a count of 0.
  EXPECT_EQ(all[0].segment_count, 0);
  EXPECT_EQ(ids(*list_sessions(h(), 1, 1)), (std::vector<std::string>{"mar-2"}));
  EXPECT_TRUE(list_sessions(h(), 0, 0)->empty());
  // Found by the start text, as the titles hold no year. February starts with "2025-02" and stays
  // out.
  EXPECT_EQ(ids(*search_sessions(h(), "2025-03", 50)), (std::vector<std::string>{"mar-9", "mar-2"}));
  EXPECT_EQ(ids(*search_sessions(h(), "FEB", 50)), (std::vector<std::string>{"feb"})) << "the title, any case";
  // Absent values are written as null, not left out, and the text comparison pins the order of the
  // keys too.
  EXPECT_EQ(records::to_json(all[0]),
            R"({"id":"mar-9","title":"mar-9","started_at":"2025-03-09T10:00:00+00:00","ended_at":null,)"
            R"("duration_ms":null,"stt_mode":"enhanced","notes":null,"segment_count":0,"scripture_count":0})");
}

TEST_F(Store, SessionTimeLookupsAnswerNothingWhenThereIsNothing) {
  const std::string id = start_session();
  EXPECT_TRUE(session_started_at(h().conn, id));
  // A running session and an unknown id give the same answer here, so a caller cannot tell them
  // apart by the end alone.
  EXPECT_FALSE(session_ended_at(h().conn, id)) << "still running";
  EXPECT_FALSE(session_started_at(h().conn, "nope"));
  EXPECT_FALSE(session_ended_at(h().conn, "nope"));
}

// ---- generated content ----

TEST_F(Store, GeneratedContentMovesItsUpdateTimeOnlyOnAChange) {
  const std::string id = start_session();
  ASSERT_TRUE(upsert_generated_content(h(), id, "summary", "first"));
  advance(1000);
  // The same text again, one second later: generated_at stays at the first time and updated_at
  // stays empty.
  ASSERT_TRUE(upsert_generated_content(h(), id, "summary", "first"));
  auto same = *get_generated_content(h(), id, "summary");
  EXPECT_EQ(same.generated_at, SUNDAY_10AM_MS);
  EXPECT_FALSE(same.updated_at);
  advance(1000);
  ASSERT_TRUE(upsert_generated_content(h(), id, "summary", "second"));
  ASSERT_TRUE(upsert_generated_content(h(), id, "key_points", "x"));
  auto changed = *get_generated_content(h(), id, "summary");
  EXPECT_EQ(changed.content, "second");
  // Two advances of 1'000 ms lie between the first store and the changed text.
  EXPECT_EQ(changed.updated_at, SUNDAY_10AM_MS + 2000);
  EXPECT_FALSE(get_generated_content(h(), id, "never"));
  auto all = *list_generated_content(h(), id);
  ASSERT_EQ(all.size(), 2u);
  // Stored last, yet listed first, so the list does not follow the order of insertion.
  EXPECT_EQ(all[0].content_type, "key_points");
}

}  // namespace
}  // namespace vantora::history
