// The history slot: one open database per data home, kept between accesses,
// a live session that survives a panic and a change of home, and the
// services as the rest of the program calls them.
#include "app/history/access.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>

#include "app/history/test_fixture.h"
#include "app/shell/log.h"

namespace vantora::history {
namespace {

using testing::SUNDAY_10AM_MS;
using testing::TempFolder;

class Access : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_utc();
    slot_.set_clock(clock_);
    home_ = data_home::DataHome{first_.path(), false, std::nullopt};
  }

  template <class Op>
  auto with(Op&& op) {
    return slot_.with(std::forward<Op>(op));
  }
  std::string create() {
    auto id = with([](HistoryDb& h) { return create_session_row(h, std::string("enhanced")); });
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
  }
  Result<void> add(const std::string& text) {
    return with([&](HistoryDb& h) { return add_segment_row(h, text, h.now_ms(), true, {}, "cloud"); });
  }
  // The segment texts per session of a folder's file, read apart from the slot.
  std::vector<std::string> stored(const std::filesystem::path& folder) {
    auto c = db::Connection::open(folder / HISTORY_DB_FILE);
    auto rows = c->query_map(
        "SELECT s.title || ' ' || COALESCE(s.ended_at, 'live') || ': ' || g.text FROM segments g "
        "JOIN sessions s ON s.id = g.session_id ORDER BY g.id",
        {}, [](const db::Row& r) { return r.get<std::string>(0); });
    return rows.value_or(std::vector<std::string>{"unreadable"});
  }

  TempFolder first_{"first"};
  TempFolder second_{"second"};
  std::optional<data_home::DataHome> home_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(0, SUNDAY_10AM_MS);
  HistorySlot slot_{[this] { return home_; }};
};

TEST_F(Access, WithoutADataHomeNothingOpens) {
  home_.reset();
  auto r = add("anything");
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()), "configuration error: app data dir not resolved");
  EXPECT_FALSE(std::filesystem::exists(first_.path()));
}

TEST_F(Access, OneConnectionIsKeptUntilTheHomeChanges) {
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
    TRY(h.conn.execute("INSERT INTO segments (session_id, text, timestamp) VALUES (?1, 'half done', 0)",
                       {*h.book.live_session_id}));
    throw std::runtime_error("index out of range");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()),
            "The transcript history stopped on an unexpected error; its last change was not saved.");
  ASSERT_TRUE(add("after")) << "not poisoned";
  auto live = with([](HistoryDb& h) -> Result<std::optional<std::string>> { return h.book.live_session_id; });
  EXPECT_EQ(*live, id);
  EXPECT_EQ(stored(first_.path()),
            (std::vector<std::string>{"Sunday, Mar 9, 2025 at 10:00 AM live: before",
                                      "Sunday, Mar 9, 2025 at 10:00 AM live: after"}));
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
  ASSERT_TRUE(with([](HistoryDb& h) -> Result<void> {
    remember_detected_reference(h, "det-1", "John", 3, 16);
    TRY(delete_scripture_mark(h, "det-1", "John", 3, 16, std::nullopt));
    return {};
  }));
  clock_->advance_ms(60'000);
  home_ = data_home::DataHome{second_.path(), false, std::nullopt};
  ASSERT_TRUE(add("second home"));

  EXPECT_EQ(stored(first_.path()),
            (std::vector<std::string>{"Sunday, Mar 9, 2025 at 10:00 AM 2025-03-09T10:01:00+00:00: first home"}));
  EXPECT_EQ(stored(second_.path()), (std::vector<std::string>{"Sunday, Mar 9, 2025 at 10:00 AM live: second home"}));
  auto moved = with([&](HistoryDb& h) -> Result<std::string> {
    EXPECT_NE(h.book.live_session_id, id);
    EXPECT_EQ(session_started_at(h.conn, *h.book.live_session_id), "2025-03-09T10:00:00+00:00");
    // The dismissal went along with the session.
    TRY(record_detected_scripture(h, {"John", 3, 16, std::nullopt, "KJV", std::nullopt}, false));
    return std::to_string(*h.conn.query_value<int64_t>("SELECT count(*) FROM session_scriptures"));
  });
  EXPECT_EQ(*moved, "0");
  ASSERT_TRUE(with([](HistoryDb& h) { return end_session_row(h); }));
}

TEST_F(Access, AMigratedHomeKeepsTheSessionUnderItsOwnId) {
  const std::string id = create();
  ASSERT_TRUE(add("before the move"));
  std::filesystem::create_directories(second_.path());
  std::filesystem::copy_file(first_.path() / HISTORY_DB_FILE, second_.path() / HISTORY_DB_FILE);
  // The copy may still sit in the write-ahead log; bring it along too.
  for (const char* side : {"-wal", "-shm"})
    if (std::filesystem::exists(first_.path() / (std::string(HISTORY_DB_FILE) + side)))
      std::filesystem::copy_file(first_.path() / (std::string(HISTORY_DB_FILE) + side),
                                 second_.path() / (std::string(HISTORY_DB_FILE) + side));
  home_ = data_home::DataHome{second_.path(), false, std::nullopt};
  ASSERT_TRUE(add("after the move"));
  auto live = with([](HistoryDb& h) -> Result<std::optional<std::string>> { return h.book.live_session_id; });
  EXPECT_EQ(*live, id);
  EXPECT_EQ(stored(second_.path()).size(), 2u);
}

TEST_F(Access, TheSecuringPassSeesALiveSessionAndDropsTheConnection) {
  const std::string id = create();
  EXPECT_TRUE(slot_.hold().session_live());
  ASSERT_TRUE(with([](HistoryDb& h) { return end_session_row(h); }));
  {
    auto hold = slot_.hold();
    EXPECT_FALSE(hold.session_live());
    hold.drop();
  }
  auto reopened = with([](HistoryDb& h) -> Result<bool> { return !h.book.live_session_id.has_value(); });
  EXPECT_TRUE(*reopened);
}

// The services on the process-wide slot, as transcription, live detection
// and the commands call them.
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_utc();
    history_slot().forget();
    history_slot().set_clock(clock_);
    data_home::set_plain_data_folder(folder_.path());
    data_home::store_data_home(std::nullopt);
  }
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
  const int64_t t = SUNDAY_10AM_MS + 5'000;
  ASSERT_TRUE(history_add_segment({"turn to john", {}, "cloud", t, false, {}}));
  ASSERT_TRUE(history_add_segment({"turn to John 3:16", {{"turn", t + 500, t + 700}, {"to", t + 700, t + 800}},
                                   "this-computer", t + 2'000, true, {}}));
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
  EXPECT_EQ(history_search_segments("john 3", std::nullopt)->size(), 1u);
  EXPECT_EQ(*history_remove_scripture_mark("det-1", "John", 3, 16, std::nullopt), 1);
}

// A negative limit would be read by SQLite as no limit at all, and a NUL
// spoils the full-text query: both are refused in words, nothing answered.
TEST_F(Services, NegativeCountsAndNulSearchTextAreRefused) {
  ASSERT_TRUE(history_create_session("enhanced"));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(history_add_segment({"john " + std::to_string(i), {}, "cloud", SUNDAY_10AM_MS + i, true, {}}));
  const std::string nul("jo\0hn", 6);
  struct Case {
    const char* name;
    std::function<std::optional<AppError>()> call;
    const char* message;
  };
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = c.call();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, c.message);
  }
  EXPECT_EQ(history_search_segments("john", 0)->size(), 0u);
  EXPECT_EQ(history_search_segments("john", 2)->size(), 2u);
}

}  // namespace
}  // namespace vantora::history
