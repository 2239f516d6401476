// The history slot: one open database per data home, kept between accesses,
// a live session that survives a panic and a change of home, and the
// services as the rest of the program calls them.
#include "app/history/access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "app/history/test_fixture.h"
#include "app/shell/file_notices.h"
#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora::history {
namespace {

using testing::SUNDAY_10AM_MS;
using testing::TempFolder;

// The slot here is a local one that asks for its home through a function returning home_, so a
// test switches homes by assigning home_ and the next access meets the change. The clock stands at
// Sunday 10:00 until a test advances it, which lets whole titles, times and file names be
// compared.
class Access : public ::testing::Test {
 protected:
  void SetUp() override {
    // Session titles and export dates are written in local time; with UTC fixed they read the same
    // on every machine.
    testing::use_utc();
    slot_.set_clock(clock_);
    home_ = data_home::DataHome{first_.path(), false, std::nullopt};
  }

  template <class Op>
  auto with(Op&& op) {
    return slot_.with(std::forward<Op>(op));
  }
  // A failure is recorded without stopping the test and gives an empty id, so later comparisons
  // with a real session id fail too.
  std::string create() {
    auto id = with([](HistoryDb& h) { return create_session_row(h, std::string("enhanced")); });
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
  }
  // Adds a final segment without words, stamped with the slot's clock. It returns the Result
  // unchecked, because some tests expect the add to fail.
  Result<void> add(const std::string& text) {
    return with([&](HistoryDb& h) { return add_segment_row(h, text, h.now_ms(), true, {}, "cloud"); });
  }
  // The segment texts per session of a folder's file, read apart from the slot.
  std::vector<std::string> stored(const std::filesystem::path& folder) {
    auto c = db::Connection::open(folder / HISTORY_DB_FILE);
    // A row reads title, then the end time or "live", then the text, as in "Sunday, Mar 9, 2025 at
    // 10:00 AM live: before". One string thus shows both what was saved and whether its session
    // was closed.
    auto rows = c->query_map(
        "SELECT s.title || ' ' || COALESCE(s.ended_at, 'live') || ': ' || g.text FROM segments g "
        "JOIN sessions s ON s.id = g.session_id ORDER BY g.id",
        {}, [](const db::Row& r) { return r.get<std::string>(0); });
    // A failed query gives one telling entry instead of an empty list, which could pass for a file
    // without segments.
    return rows.value_or(std::vector<std::string>{"unreadable"});
  }

  TempFolder first_{"first"};
  TempFolder second_{"second"};
  std::optional<data_home::DataHome> home_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(0, SUNDAY_10AM_MS);
  // Declared last and therefore destroyed first, while home_, which its function reads, and the
  // two folders still exist.
  HistorySlot slot_{[this] { return home_; }};
};

// A session the last run was killed in the middle of is closed at the next
// open with the end of its last words; a session without words ends where it
// began. The live session of a home being switched to is left open.
TEST_F(Access, SessionsAKillLeftOpenEndAtTheirLastWords) {
  std::filesystem::create_directories(first_.path());
  {
    // The file is prepared without the slot, so the rows look like the leavings of an earlier run.
    // The block ends this connection before the slot opens the same file.
    auto c = db::Connection::open(first_.path() / HISTORY_DB_FILE);
    ASSERT_TRUE(c);
    auto made = ensure_history_schema(std::move(*c));
    ASSERT_TRUE(made);
    // Only the last segment of 'killed' has words. Its last word ends at 66250 ms, after the
    // segment's own 65000, so the expected end is 09:00:00 plus 66.250 s, which is 09:01:06.250.
    // 'ended' already has an end and a duration, and both must come through unchanged.
    ASSERT_TRUE(made->conn.execute_batch(
        "INSERT INTO sessions (id, title, started_at) VALUES ('killed', 'k', '2025-03-09T09:00:00+00:00'), "
        "('silent', 's', '2025-03-09T09:30:00+00:00');"
        "INSERT INTO sessions (id, title, started_at, ended_at, duration_ms) VALUES "
        "('ended', 'e', '2025-03-09T08:00:00+00:00', '2025-03-09T08:10:00+00:00', 600000);"
        "INSERT INTO segments (id, session_id, text, timestamp) VALUES (1, 'killed', 'first', 1000), "
        "(2, 'killed', 'last words', 65000);"
        "INSERT INTO segment_words VALUES (2, 0, 'last', 65000, 65400), (2, 1, 'words', 65400, 66250);"));
  }
  // The operation does nothing: opening the file is what closes the sessions left open.
  ASSERT_TRUE(with([](HistoryDb&) -> Result<void> { return {}; }));
  // The star unwraps the Result and leaves an optional, so the check in the loop asks whether the
  // session was found.
  auto read = [&](const std::string& id) { return *with([&](HistoryDb& h) { return load_session(h, id); }); };
  struct Case {
    const char* id;
    std::optional<std::string> ended_at;
    std::optional<int64_t> duration_ms;
  } cases[] = {
      {"killed", "2025-03-09T09:01:06.250+00:00", 66'250},
      {"silent", "2025-03-09T09:30:00+00:00", 0},
      {"ended", "2025-03-09T08:10:00+00:00", 600'000},
  };
  for (const auto& c : cases) {
    auto s = read(c.id);
    ASSERT_TRUE(s) << c.id;
    EXPECT_EQ(s->session.ended_at, c.ended_at) << c.id;
    EXPECT_EQ(s->session.duration_ms, c.duration_ms) << c.id;
  }
}

// A damaged transcriptions.db is kept under a new name, the transcript goes
// on in a fresh file beside it (the live session continued there), and the
// operator is told which file and where it is kept.
TEST_F(Access, ADamagedFileIsKeptAsideAndTheTranscriptGoesOnInAFreshOne) {
  clear_file_notices_for_tests();
  const std::string id = create();
  ASSERT_TRUE(add("before the damage"));
  // Another program overwrote the file's pages under the open connection.
  slot_.forget();
  {
    // Opening for both reading and writing keeps the file's length and changes it in place. The
    // 200 bytes cover the whole 100-byte SQLite header, so the file no longer passes for a
    // database.
    std::fstream f(first_.path() / HISTORY_DB_FILE, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f << std::string(200, '\x5a');
  }
  // An access that asks for nothing already has to succeed on the damaged file, so the replacement
  // happens inside the access and the caller sees no error.
  ASSERT_TRUE(with([](HistoryDb&) -> Result<void> { return {}; }));
  ASSERT_TRUE(with([&](HistoryDb& h) { return create_session_row(h, std::string("enhanced")); }));
  ASSERT_TRUE(add("after the damage"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(first_.path())) names.push_back(e.path().filename().string());
  const auto kept = std::find_if(names.begin(), names.end(),
                                 [](const std::string& n) { return n.starts_with("transcriptions.db.damaged-"); });
  ASSERT_NE(kept, names.end());
  // The suffix is the Unix time in milliseconds from the slot's clock, which has not moved since
  // the start of the test.
  EXPECT_EQ(*kept, "transcriptions.db.damaged-" + std::to_string(SUNDAY_10AM_MS));
  // One segment, not two: "before the damage" stays in the kept file and is not copied into the
  // fresh one.
  ASSERT_EQ(stored(first_.path()).size(), 1u);
  EXPECT_TRUE(stored(first_.path())[0].ends_with(": after the damage")) << stored(first_.path())[0];
  auto notices = file_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].file, "transcriptions.db");
  EXPECT_NE(notices[0].text.find("kept as " + *kept), std::string::npos) << notices[0].text;
  EXPECT_EQ(notices[0].kept_as, (first_.path() / *kept).string());
}

// Damage met in the middle of a service: the segment that met it is saved
// in the fresh file, in a continuation of the live session.
TEST_F(Access, DamageMetWhileListeningLosesNoSegment) {
  clear_file_notices_for_tests();
  ASSERT_TRUE(with([](HistoryDb& h) { return create_session_row(h, std::string("enhanced")); }));
  ASSERT_TRUE(add("one"));
  // The first call reports damage and the second saves the segment. The access can only end well
  // if the slot runs the same callable again after the recovery, so an operation given to the slot
  // must bear being run twice. The flag is static so that it also holds if the callable is copied.
  auto damaged = with([](HistoryDb& h) -> Result<void> {
    static bool once = false;
    if (!once) {
      once = true;
      return fail(AppError::database("database disk image is malformed"));
    }
    return add_segment_row(h, "two", h.now_ms(), true, {}, "cloud");
  });
  ASSERT_TRUE(damaged) << damaged.error().message;
  auto texts = stored(first_.path());
  // "one" went away with the damaged file; only the segment whose save met the damage is in the
  // fresh one.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].ends_with("live: two")) << texts[0] << ": a continuation of the live session";
  EXPECT_EQ(file_notices().size(), 1u);
}

TEST_F(Access, WithoutADataHomeNothingOpens) {
  home_.reset();
  auto r = add("anything");
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()), "configuration error: app data dir not resolved");
  // A failed access leaves nothing on disk, not even the folder.
  EXPECT_FALSE(std::filesystem::exists(first_.path()));
}

TEST_F(Access, OneConnectionIsKeptUntilTheHomeChanges) {
  // An equal address alone could be chance, since a new object may take the place of an old one.
  // The temp table settles it: SQLite keeps temp tables per connection and drops them when it
  // closes.
  const HistoryDb* seen = nullptr;
  ASSERT_TRUE(with([&](HistoryDb& h) -> Result<void> { seen = &h; return h.conn.execute_batch("CREATE TEMP TABLE mark(x);"); }));
  ASSERT_TRUE(with([&](HistoryDb& h) -> Result<void> {
    EXPECT_EQ(&h, seen);
    return h.conn.execute_batch("INSERT INTO temp.mark VALUES (1);");
  })) << "the same connection: its temp table is there";

  // A home that cannot be opened fails the access and keeps the old one.
  std::filesystem::create_directories(second_.path().parent_path());
  { std::ofstream(second_.path()) << "a file, not a folder"; }
  home_ = data_home::DataHome{second_.path(), false, std::nullopt};
  EXPECT_FALSE(add("lost"));
  home_ = data_home::DataHome{first_.path(), false, std::nullopt};
  ASSERT_TRUE(with([](HistoryDb& h) { return h.conn.execute_batch("INSERT INTO temp.mark VALUES (2);"); }))
      << "back home: the kept connection again";

  // The same folder with a key is another home.
  data_home::DataKey key{};
  key.fill(7);
  home_ = data_home::DataHome{first_.path() / "locked", true, key};
  auto fresh = with([](HistoryDb& h) { return h.conn.execute_batch("INSERT INTO temp.mark VALUES (3);"); });
  EXPECT_FALSE(fresh) << "a new connection has no temp table";
}

TEST_F(Access, APanicUndoesItsChangeAndTheSessionGoesOn) {
  const std::string id = create();
  ASSERT_TRUE(add("before"));
  auto r = with([](HistoryDb& h) -> Result<void> {
    // A bare BEGIN: nothing but the recovery rolls it back.
    TRY(h.conn.execute_batch("BEGIN"));
    // This row sits in the open transaction. If the recovery left the transaction standing, later
    // adds would join it and "half done" could be saved along with them.
    TRY(h.conn.execute("INSERT INTO segments (session_id, text, timestamp) VALUES (?1, 'half done', 0)",
                       {*h.book.live_session_id}));
    throw std::runtime_error("index out of range");
  });
  // The exception does not leave the access: it arrives as an ordinary error, without the text of
  // the exception.
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()),
            "The transcript history stopped on an unexpected error; its last change was not saved.");
  ASSERT_TRUE(add("after")) << "not poisoned";
  // The bookkeeping lives in memory beside the connection, so the reopening has to carry the live
  // session over for "after" to land in the same session.
  auto live = with([](HistoryDb& h) -> Result<std::optional<std::string>> { return h.book.live_session_id; });
  EXPECT_EQ(*live, id);
  EXPECT_EQ(stored(first_.path()),
            (std::vector<std::string>{"Sunday, Mar 9, 2025 at 10:00 AM live: before",
                                      "Sunday, Mar 9, 2025 at 10:00 AM live: after"}));
  // The cause, "index out of range", is found only in the log line; the message given to the
  // caller leaves it out.
  auto lines = recent_diag_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().tag, "app");
  EXPECT_EQ(lines.back().level, "error");
  EXPECT_EQ(lines.back().msg,
            "The transcript history stopped on an unexpected error (index out of range); its last change was "
            "undone and the database was reopened");
}

TEST_F(Access, AHomeChangeCarriesTheLiveSessionOn) {
  const std::string id = create();
  ASSERT_TRUE(add("first home"));
  // A dismissal is kept in memory, under a key that begins with the session id. The detection is
  // remembered first, which ties "det-1" to the live session.
  ASSERT_TRUE(with([](HistoryDb& h) -> Result<void> {
    remember_detected_reference(h, "det-1", "John", 3, 16);
    TRY(delete_scripture_mark(h, "det-1", "John", 3, 16, std::nullopt));
    return {};
  }));
  // The minute separates two times that would otherwise be equal: the old session must end at
  // 10:01, the moment of the change, while its continuation keeps the start at 10:00.
  clock_->advance_ms(60'000);
  home_ = data_home::DataHome{second_.path(), false, std::nullopt};
  ASSERT_TRUE(add("second home"));

  EXPECT_EQ(stored(first_.path()),
            (std::vector<std::string>{"Sunday, Mar 9, 2025 at 10:00 AM 2025-03-09T10:01:00+00:00: first home"}));
  EXPECT_EQ(stored(second_.path()), (std::vector<std::string>{"Sunday, Mar 9, 2025 at 10:00 AM live: second home"}));
  auto moved = with([&](HistoryDb& h) -> Result<std::string> {
    // The second home has no row for the old session, so the continuation is a new row with a new
    // id. It keeps the old start, so times counted from the start run on without a jump.
    EXPECT_NE(h.book.live_session_id, id);
    EXPECT_EQ(session_started_at(h.conn, *h.book.live_session_id), "2025-03-09T10:00:00+00:00");
    // The dismissal went along with the session.
    TRY(record_detected_scripture(h, {"John", 3, 16, std::nullopt, "KJV", std::nullopt}, false));
    // Recording John 3:16 succeeds but stores nothing. As dismissal keys hold the session id, this
    // works only if they were rewritten for the new session.
    return std::to_string(*h.conn.query_value<int64_t>("SELECT count(*) FROM session_scriptures"));
  });
  EXPECT_EQ(*moved, "0");
  ASSERT_TRUE(with([](HistoryDb& h) { return end_session_row(h); }));
}

TEST_F(Access, AMigratedHomeKeepsTheSessionUnderItsOwnId) {
  const std::string id = create();
  ASSERT_TRUE(add("before the move"));
  std::filesystem::create_directories(second_.path());
  // The copy is taken while the session is still live, so the second home already holds its row.
  std::filesystem::copy_file(first_.path() / HISTORY_DB_FILE, second_.path() / HISTORY_DB_FILE);
  // The copy may still sit in the write-ahead log; bring it along too.
  for (const char* side : {"-wal", "-shm"})
    if (std::filesystem::exists(first_.path() / (std::string(HISTORY_DB_FILE) + side)))
      std::filesystem::copy_file(first_.path() / (std::string(HISTORY_DB_FILE) + side),
                                 second_.path() / (std::string(HISTORY_DB_FILE) + side));
  home_ = data_home::DataHome{second_.path(), false, std::nullopt};
  ASSERT_TRUE(add("after the move"));
  auto live = with([](HistoryDb& h) -> Result<std::optional<std::string>> { return h.book.live_session_id; });
  // Unlike a change to an empty home, no continuation is made: the session is found in the new
  // file and goes on under the same id, with both segments in one place.
  EXPECT_EQ(*live, id);
  EXPECT_EQ(stored(second_.path()).size(), 2u);
}

TEST_F(Access, TheSecuringPassSeesALiveSessionAndDropsTheConnection) {
  const std::string id = create();
  // This hold lasts only for the one expression, so it is gone before the next access.
  EXPECT_TRUE(slot_.hold().session_live());
  ASSERT_TRUE(with([](HistoryDb& h) { return end_session_row(h); }));
  {
    // The block ends the hold before the slot is used again below.
    auto hold = slot_.hold();
    EXPECT_FALSE(hold.session_live());
    hold.drop();
  }
  // After the drop the next access opens the file anew and finds no live session in its book.
  auto reopened = with([](HistoryDb& h) -> Result<bool> { return !h.book.live_session_id.has_value(); });
  EXPECT_TRUE(*reopened);
}

// The services on the process-wide slot, as transcription, live detection
// and the commands call them.
class Services : public ::testing::Test {
 protected:
  // The slot is shared by the whole process, so a connection left by an earlier test is dropped
  // before the clock and the folder are set.
  void SetUp() override {
    testing::use_utc();
    history_slot().forget();
    history_slot().set_clock(clock_);
    data_home::set_plain_data_folder(folder_.path());
    data_home::store_data_home(std::nullopt);
  }
  // Runs before the members are destroyed, so the connection is let go while folder_ still exists
  // and the slot does not keep this test's clock.
  void TearDown() override {
    history_slot().forget();
    history_slot().set_clock(nullptr);
  }
  TempFolder folder_{"services"};
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(0, SUNDAY_10AM_MS);
};

TEST_F(Services, ARunFromStartToExport) {
  auto id = history_create_session("enhanced");
  ASSERT_TRUE(id) << id.error().message;
  // Five seconds into the session. This first segment is not final, and it appears neither in the
  // export nor in the segment count below.
  const int64_t t = SUNDAY_10AM_MS + 5'000;
  ASSERT_TRUE(history_add_segment({"turn to john", {}, "cloud", t, false, {}}));
  // The segment is stamped at 7 s but its first word starts at 5.5 s, so the export shows [0:05]
  // and not [0:07].
  ASSERT_TRUE(history_add_segment({"turn to John 3:16", {{"turn", t + 500, t + 700}, {"to", t + 700, t + 800}},
                                   "this-computer", t + 2'000, true, {}}));
  // The clock now says 0:08, yet the scripture is exported at [0:05], the time of the latest
  // segment. Together with the next 60 seconds this gives the duration of 1:08.
  clock_->advance_ms(8'000);
  ASSERT_TRUE(history_remember_detected_reference("det-1", "John", 3, 16));
  ASSERT_TRUE(history_record_scripture({"John", 3, 16, std::nullopt, "KJV", "John 3:16"}));
  ASSERT_TRUE(history_mark_scripture_displayed({"John", 3, 16, std::nullopt, "KJV", "John 3:16"}));
  clock_->advance_ms(60'000);
  ASSERT_TRUE(history_end_session());

  auto text = history_export_session(*id, "text");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "Transcription: Sunday, Mar 9, 2025 at 10:00 AM\nDate: Mar 9, 2025, 10:00 AM\nDuration: 1:08\n\n"
            "--- Transcript ---\n\n[0:05] turn to John 3:16\n\n--- Scriptures Detected ---\n\n"
            "[0:05] John 3:16 (KJV) [displayed]")
      << "the segment is timed by its first word, the detection by the latest item";
  auto list = history_list_sessions(std::nullopt, std::nullopt);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].segment_count, 1);
  // The query is in lower case and the text has "John 3:16": the search ignores case and
  // punctuation.
  EXPECT_EQ(history_search_segments("john 3", std::nullopt)->size(), 1u);
  // The session has ended by now, and the detection remembered as "det-1" can still be dismissed.
  EXPECT_EQ(*history_remove_scripture_mark("det-1", "John", 3, 16, std::nullopt), 0);
  EXPECT_EQ((*history_load_session(*id))->scriptures.size(), 1u) << "a dismissal keeps what was detected";
}

// A negative limit would be read by SQLite as no limit at all, and a NUL
// spoils the full-text query, and a page pasted into the search box holds
// the history for minutes: each is refused in words, nothing answered.
TEST_F(Services, NegativeCountsAndNulSearchTextAreRefused) {
  ASSERT_TRUE(history_create_session("enhanced"));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(history_add_segment({"john " + std::to_string(i), {}, "cloud", SUNDAY_10AM_MS + i, true, {}}));
  // The length is given because a string made from the literal alone would end at the first NUL.
  const std::string nul("jo\0hn", 6);
  // Grows by five characters while its size is at most the bound: at 1000 one more "john " is
  // added, which gives the 1005 named in the messages.
  std::string sermon;
  while (sermon.size() <= SEARCH_MAX_CHARS) sermon += "john ";
  struct Case {
    const char* name;
    std::function<std::optional<AppError>()> call;
    const char* message;
  };
  // The services return Results of different types. Reduced to an optional error, empty on
  // success, they fit into one table.
  auto error_of = [](const auto& r) { return r ? std::nullopt : std::optional<AppError>(r.error()); };
  const Case cases[] = {
      {"list limit", [&] { return error_of(history_list_sessions(-1, std::nullopt)); },
       "The limit of a history list must be 0 or more; -1 was given."},
      {"list offset", [&] { return error_of(history_list_sessions(std::nullopt, -5)); },
       "The offset of a history list must be 0 or more; -5 was given."},
      {"session search limit", [&] { return error_of(history_search_sessions("a", -1)); },
       "The limit of a history list must be 0 or more; -1 was given."},
      {"segment search limit", [&] { return error_of(history_search_segments("john", -1)); },
       "The limit of a history list must be 0 or more; -1 was given."},
      {"segment search NUL", [&] { return error_of(history_search_segments(nul, std::nullopt)); },
       "The search text holds a hidden NUL character, which cannot be searched for. Remove it and search again."},
      {"session search NUL", [&] { return error_of(history_search_sessions(nul, std::nullopt)); },
       "The search text holds a hidden NUL character, which cannot be searched for. Remove it and search again."},
      {"segment search past the bound", [&] { return error_of(history_search_segments(sermon, std::nullopt)); },
       "A search of past services can be at most 1000 characters long (this one has 1005); search for a few words "
       "that were said."},
      {"session search past the bound", [&] { return error_of(history_search_sessions(sermon, std::nullopt)); },
       "A search of past services can be at most 1000 characters long (this one has 1005); search for a few words "
       "that were said."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = c.call();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, c.message);
  }
  // Zero is a valid limit and gives an empty list; only negative numbers are refused.
  EXPECT_EQ(history_search_segments("john", 0)->size(), 0u);
  EXPECT_EQ(history_search_segments("john", 2)->size(), 2u);
  // Exactly 1000 characters, the word repeated 200 times, still finds all three segments.
  EXPECT_EQ(history_search_segments(sermon.substr(0, SEARCH_MAX_CHARS), std::nullopt)->size(), 3u)
      << "a search at the bound is searched";
}

}  // namespace
}  // namespace vantora::history
