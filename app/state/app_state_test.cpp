/*
 * Exercises the shared state against real database files in a temporary folder: how slots open,
 * fail, retry and get poisoned, how the check of bible.db decides for a whole run, and how a
 * damaged imported-bibles.db is replaced. Most tests put a small Bible file under `data/`, point
 * the state's folders at the temporary one, and then go through the slot functions that commands
 * use. A fresh AppState stands for a new start of the program, since the verdict on bible.db lives
 * in the state. Tests that need a certain overlap of threads force it with promises and the
 * state's own stop hook, not with sleeps. The diagnostic log and the file notices outlive a single
 * state, so tests compare counts before and after, look for distinct texts, or clear them.
 */
#include "app/state/app_state.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "app/bible/imported.h"
#include "app/bible/queries.h"
#include "app/bible/test_fixture.h"
#include "app/db/damage_for_tests.h"
#include "app/shell/file_notices.h"
#include "app/shell/log.h"
#include "app/state/bible_slots.h"
#include "app/state/imported_slot.h"

namespace vantora::state {
namespace {

using bible::BibleDb;
using bible::testing::TempDir;

// One verse, John 3:16, with its KJV text first and its WEB text second. The tests below rely on
// the numbers this gives: one row in `verses`, and four books and two translations that the
// fixture writer adds itself.
bible::testing::BibleFixture small_bible() {
  bible::testing::BibleFixture f;
  f.verses = {{43, 3, 16, {"For God so loved the world", "For God so loved the world."}}};
  return f;
}

class State : public ::testing::Test {
 protected:
  void install_bible() { bible::testing::write_bible_fixture(dir_.path() / "data" / "bible.db", small_bible()); }
  void set_resources() { **state_.resource_dir.lock() = dir_.path(); }
  void set_data_dir() { **state_.data_dir.lock() = dir_.path(); }

  // Declared before `state_`, so the state and its database slots are destroyed first and the
  // folder object last.
  TempDir dir_{"state"};
  AppState state_;
};

// A template because the three slots' functions return results of different value types, while the
// error looked at is the same.
template <class R>
void expect_not_found(const R& r) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Message);
  EXPECT_EQ(r.error().message, BIBLE_DB_NOT_FOUND);
}

TEST_F(State, MissingBibleDbThenItAppears) {
  set_resources();  // a folder without data/bible.db
  // Three calls, one for each Bible slot, because each slot opens the file for itself and must
  // report the missing file on its own.
  expect_not_found(bible_db_get_books(state_));
  expect_not_found(search_bible_db_search_text(state_, "love", "KJV"));
  expect_not_found(related_bible_db_word_counts(state_, {"love"}, "KJV"));
  EXPECT_FALSE(bible_db_ready(state_));
  EXPECT_EQ(fmt_app_error(bible_db_get_books(state_).error()), BIBLE_DB_NOT_FOUND);

  install_bible();  // no restart: the next use opens it
  EXPECT_TRUE(bible_db_ready(state_));
  // The second call finds the slot already open; the first one had to open it.
  EXPECT_TRUE(bible_db_ready(state_));
  EXPECT_EQ(bible_db_get_books(state_).value().size(), 4u);
  EXPECT_EQ(search_bible_db_search_text(state_, "loved", "KJV").value().size(), 1u);
  EXPECT_EQ(related_bible_db_word_counts(state_, {"god"}, "KJV").value().doc_counts.at("god"), 1u);
}

TEST_F(State, FailedOpenIsRetried) {
  set_resources();
  std::filesystem::create_directories(dir_.path() / "data");
  {
    FILE* f = std::fopen((dir_.path() / "data" / "bible.db").c_str(), "wb");
    std::fputs("not a database, just some bytes that fill a header.................................", f);
    std::fclose(f);
  }
  // The bytes fail at the open, before any check can run. open_bible_slot then gives its claim
  // back with no verdict, so `damaged` stays false and the good file written below is accepted. A
  // file that opens but fails its check is refused for the whole run instead, as the next test
  // shows.
  auto broken = bible_db_get_books(state_);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(fmt_app_error(broken.error()), BIBLE_DB_DAMAGED);
  EXPECT_FALSE(bible_db_ready(state_));
  install_bible();
  EXPECT_TRUE(bible_db_ready(state_));
}

TEST_F(State, AFileThatFailsItsCheckIsRefusedInPlainWordsForTheWholeRun) {
  set_resources();
  const auto path = dir_.path() / "data" / "bible.db";
  struct Case {
    const char* name;
    std::string counts;  // rows of shipped_counts; empty: no such table
    bool whole;
    std::string logged;  // in the reason logged
  };
  // The fixture holds one verse, so a recorded count of 2 must fail as "1 rows where 2 were made".
  // A file without the counts table passes, but a table that lacks the count of translations does
  // not. The last case carries a quote and an SQL statement inside a name, and has to be turned
  // down as a name the file does not hold.
  const Case cases[] = {
      {"counts that hold", "('books',4),('translations',2),('verses',1),('kjv_text',1),('web_text',1)", true, ""},
      {"no counts table", "", true, ""},
      {"a verse lost", "('books',4),('translations',2),('verses',2)", false, "verses: 1 rows where 2 were made"},
      {"texts lost", "('books',4),('translations',2),('verses',1),('kjv_text',3)", false,
       "kjv_text: 1 rows where 3 were made"},
      {"a count missing", "('books',4),('verses',1)", false, "no count of translations"},
      {"an unknown name", "('books',4),('translations',2),('verses',1),('x\"; DROP TABLE books; --',1)", false,
       "names nothing this file holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The verdict is kept for the life of a state, so a state shared between cases would carry one
    // case's damage into the next.
    AppState state;
    **state.resource_dir.lock() = dir_.path();
    install_bible();
    if (!c.counts.empty()) {
      auto conn = db::Connection::open(path).value();
      ASSERT_TRUE(conn.execute_batch("CREATE TABLE shipped_counts (name TEXT PRIMARY KEY, row_count INTEGER NOT NULL);"
                                     "INSERT INTO shipped_counts VALUES " + c.counts + ";"));
    }
    auto books = bible_db_get_books(state);
    // The call above made the check through the main slot. In a damaged case this one is refused
    // by the `damaged` flag before the search slot opens the file.
    auto search = search_bible_db_search_text(state, "loved", "KJV");
    if (c.whole) {
      EXPECT_TRUE(books) << books.error().message;
      EXPECT_TRUE(search);
      continue;
    }
    ASSERT_FALSE(books);
    EXPECT_EQ(fmt_app_error(books.error()), BIBLE_DB_DAMAGED);
    ASSERT_FALSE(search);
    EXPECT_EQ(search.error().message, BIBLE_DB_DAMAGED);
    // Lines from earlier cases are still in the log; the search holds because the four failing
    // cases expect four different texts.
    bool logged = false;
    for (const auto& l : recent_diag_lines())
      if (l.tag == "bible" && l.msg.find(c.logged) != std::string::npos) logged = true;
    EXPECT_TRUE(logged) << c.logged;
    // Mending the file during the run does not bring it back: the check is
    // made once, and the operator is told to reinstall.
    install_bible();
    EXPECT_FALSE(bible_db_ready(state));
  }
}

// The warm-up's check of bible.db, on a file big enough that the check is
// well inside its statements when the close comes: commands read the file
// meanwhile without waiting for it; the close ends it at once with no
// verdict, so the file is neither refused nor set aside; the next start
// checks it again and finds it whole.
TEST_F(State, TheCloseStopsTheWarmUpsCheckAndLeavesTheFileAsItWas) {
  set_resources();
  bible::testing::BibleFixture big = small_bible();
  // Adds 21 × 150 = 3150 verses to the one from small_bible.
  for (int64_t chapter = 1; chapter <= 21; ++chapter)
    for (int64_t verse = 1; verse <= 150; ++verse)
      big.verses.push_back({43, chapter, verse, {"In the beginning was the Word " + std::to_string(verse), std::nullopt}});
  const auto path = dir_.path() / "data" / "bible.db";
  bible::testing::write_bible_fixture(path, big);
  const auto size_before = std::filesystem::file_size(path);
  auto said = [](std::string_view text) {
    size_t n = 0;
    for (const auto& l : recent_diag_lines())
      if (l.tag == "bible" && l.msg.find(text) != std::string::npos) ++n;
    return n;
  };
  // The log is shared with the other tests, so the counts are taken now and only their growth is
  // judged later.
  const size_t stopped_before = said("check stopped before it ended");
  const size_t failed_before = said("failed its check");

  // The check tells when it is inside its first statement and goes on only
  // once the close has begun.
  int asks = 0;
  std::promise<void> inside;
  // Put in place before the checking thread starts, because the function object itself has no
  // lock. The first ask returns at once; from the second on, the check is held until the close.
  state_.bible_check_stop = [&] {
    // Exactly 2, not "at least 2": a promise can be fulfilled once, and a second set_value would
    // throw.
    if (++asks == 2) inside.set_value();
    if (asks >= 2) {
      std::unique_lock l(state_.bible_db_check.m);
      // Waiting releases the mutex, which matters here: the command started below goes through
      // claim_bible_check, which needs the same one. The 30 seconds bound the wait if the close
      // never comes.
      state_.bible_db_check.closed.wait_for(l, std::chrono::seconds(30), [&] { return state_.closing.load(); });
    }
    return state_.closing.load();
  };
  leave_bible_check_to_warm_up(state_);
  auto checking = std::async(std::launch::async, [&] { return check_bible_db_once(state_); });
  // Whatever fails below, the check is let go so the test ends.
  struct LetGo {
    AppState& s;
    ~LetGo() { stop_bible_db_check(s); }
  } let_go{state_};
  ASSERT_EQ(inside.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the check never got inside a statement";
  // Run on a thread of its own, so that a command stuck behind the check shows up as a timeout
  // with a message rather than as a hang here.
  auto books = std::async(std::launch::async, [&] { return bible_db_get_books(state_); });
  ASSERT_EQ(books.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a command waited for the check";
  EXPECT_EQ(books.get().value().size(), 4u);

  stop_bible_db_check(state_);
  ASSERT_EQ(checking.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the check held the close";
  // An empty verdict, which differs from false: `damaged` stays unset, and the log gains one
  // "stopped" line and no "failed" line.
  EXPECT_EQ(checking.get(), std::nullopt);
  EXPECT_FALSE(state_.bible_db_check.damaged.load());
  EXPECT_EQ(said("check stopped before it ended"), stopped_before + 1);
  EXPECT_EQ(said("failed its check"), failed_before);
  // Not refused for the rest of the run, and no check starts while closing.
  EXPECT_TRUE(bible_db_ready(state_));
  // The search slot opens for the first time here, with `closing` already set. Its claim on the
  // check is refused, and the file is opened without one.
  EXPECT_TRUE(search_bible_db_search_text(state_, "beginning", "KJV"));
  EXPECT_EQ(std::filesystem::file_size(path), size_before);
  // One entry in the folder means that bible.db stands alone, with no copy put aside next to it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1)
      << "something was set beside bible.db";

  // A new state has its own `closing` flag and the default stop function, so this check runs to
  // its end and gives a verdict.
  AppState next_start;
  **next_start.resource_dir.lock() = dir_.path();
  EXPECT_EQ(check_bible_db_once(next_start), true);
  EXPECT_TRUE(bible_db_ready(next_start));
}

// A slot opened while the warm-up's check was still to come is refused once
// that check finds the file damaged.
TEST_F(State, ASlotOpenedBeforeTheCheckFoundDamageIsRefusedAfter) {
  set_resources();
  install_bible();
  leave_bible_check_to_warm_up(state_);
  ASSERT_TRUE(bible_db_get_books(state_));  // opened, not checked: the warm-up has the check
  {
    auto conn = db::Connection::open(dir_.path() / "data" / "bible.db").value();
    // Records 7 verses where the file has 1, written through a second connection while the state's
    // slot stays open on the same file.
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE shipped_counts (name TEXT PRIMARY KEY, row_count INTEGER NOT NULL);"
                                   "INSERT INTO shipped_counts VALUES ('books',4),('translations',2),('verses',7);"));
  }
  EXPECT_EQ(check_bible_db_once(state_), false);
  // This slot is already open, so its open routine does not run again. The refusal comes from
  // with_bible_slot, which tests `damaged` before each piece of work.
  auto books = bible_db_get_books(state_);
  ASSERT_FALSE(books);
  EXPECT_EQ(books.error().message, BIBLE_DB_DAMAGED);
  EXPECT_FALSE(bible_db_ready(state_));
}

TEST_F(State, PanicPoisonsOnlyItsSlot) {
  install_bible();
  set_resources();
  // An exception that leaves the work poisons the lock of the slot it ran in. Later uses of that
  // slot get an error value, not another exception, while the other two Bible slots have locks of
  // their own and go on.
  EXPECT_THROW((void)with_bible_db(state_, [](BibleDb&) -> Result<int> { throw std::runtime_error("boom"); }),
               std::runtime_error);
  auto after = bible_db_get_books(state_);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), AppError::msg("bible db lock poisoned"));
  EXPECT_EQ(fmt_app_error(after.error()), "bible db lock poisoned");
  EXPECT_FALSE(bible_db_ready(state_));
  EXPECT_EQ(search_bible_db_search_text(state_, "loved", "KJV").value().size(), 1u);
  EXPECT_TRUE(related_bible_db_word_counts(state_, {"god"}, "KJV").has_value());

  EXPECT_THROW((void)with_search_bible_db(state_, [](BibleDb&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(search_bible_db_search_book(state_, "John").error().message, "search bible db lock poisoned");
  EXPECT_TRUE(related_bible_db_word_counts(state_, {"god"}, "KJV").has_value());
}

TEST_F(State, LongSearchHoldsOnlyTheSearchSlot) {
  install_bible();
  set_resources();
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::thread searcher([&] {
    (void)with_search_bible_db(state_, [&](BibleDb&) {
      entered.set_value();
      released.wait();
    });
  });
  // Without this wait the lookups below might run before the searcher has the slot, and the test
  // would prove nothing.
  entered.get_future().wait();
  // While the search slot is held, live lookups and the related pass go on.
  EXPECT_EQ(bible_db_get_verse_text(state_, "John", 3, 16, "KJV").value()->text, "For God so loved the world");
  EXPECT_TRUE(related_bible_db_word_counts(state_, {"god"}, "KJV").has_value());
  // Must come before the join: the searcher sits in its work until it is released.
  release.set_value();
  searcher.join();
}

TEST_F(State, DataDirAndSettingsPath) {
  auto missing = settings_path(state_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), AppError::configuration(APP_DATA_DIR_NOT_RESOLVED));
  // The missing folder ends open_imported_slot before any database is touched. The failure is not
  // kept, so the same call works below once the folder is set.
  EXPECT_EQ(imported_db_list(state_).error(), AppError::configuration(APP_DATA_DIR_NOT_RESOLVED));

  set_data_dir();
  EXPECT_EQ(settings_path(state_).value(), dir_.path() / "settings.json");
  EXPECT_TRUE(imported_db_list(state_).value().empty());
  // Listing alone creates the file, although nothing has been imported yet.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "imported-bibles.db"));
}

TEST_F(State, PoisonedDataDir) {
  // The guard is destroyed while the exception unwinds, and that is what poisons the lock; a
  // normal release would not.
  EXPECT_THROW(
      {
        auto guard = state_.data_dir.lock();
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_EQ(settings_path(state_).error(), AppError::msg("data_dir lock poisoned"));
  // Opening imported-bibles.db reports the folder as unknown instead.
  EXPECT_EQ(imported_db_list(state_).error(), AppError::configuration(APP_DATA_DIR_NOT_RESOLVED));
}

TEST_F(State, ImportedSlotUnitsOfWork) {
  set_data_dir();
  bible::ParsedBible parsed{"Gap Bible", "GAP", std::nullopt, std::nullopt, "json", {}};
  // Verse 3 is left out on purpose: asking for it gives an empty value and not an error, and verse
  // 4 must still answer "v4" rather than shift into the gap.
  for (int64_t v : {1, 2, 4}) parsed.verses.push_back({43, 3, v, "v" + std::to_string(v)});
  auto stored = imported_db_insert(state_, parsed, -5).value();
  EXPECT_EQ(stored.imported_at, 0);  // a clock before 1970 stores 0
  EXPECT_EQ(stored.attestation_at, 0);
  EXPECT_EQ(imported_db_get_verse_text(state_, stored.code, 43, 3, 3).value(), std::nullopt);
  EXPECT_EQ(imported_db_display_verse_text(state_, stored.code, 43, 3, 4).value(), "v4");
  EXPECT_EQ(imported_db_get_chapters(state_, stored.code, 43).value(), (std::vector<int64_t>{3}));
  ASSERT_TRUE(imported_db_rename(state_, stored.code, "Renamed", "RN"));
  EXPECT_EQ(imported_db_primary_translation(state_, stored.code).value()->abbreviation, "RN");
  ASSERT_TRUE(imported_db_remove(state_, stored.code));
  // A removed translation is a successful lookup with nothing in it, not a failure.
  EXPECT_FALSE(imported_db_secondary_translation(state_, stored.code).value().has_value());
}

// A damaged imported-bibles.db (met at the open, or at the first verse
// beyond a cut): kept aside and said, and imports go on in a fresh file.
TEST(ImportedBibles, ADamagedFileIsKeptAsideSaidAndReplaced) {
  for (const auto& damage : db::testing::damages()) {
    SCOPED_TRACE(damage.name);
    // Each kind of damage is judged by the notices it causes, so those of the round before must be
    // gone.
    clear_file_notices_for_tests();
    TempDir dir{"imported-damage"};
    const auto file = dir.path() / bible::IMPORTED_BIBLES_FILE;
    std::string code;
    {
      // Lives in a block of its own so that its connection is closed before the file is damaged.
      // The 21 × 25 = 525 verses make the file long enough for damage that lies beyond its
      // beginning.
      AppState writing;
      **writing.data_dir.lock() = dir.path();
      bible::ParsedBible parsed{"Long Bible", "LNG", std::nullopt, std::nullopt, "json", {}};
      for (int64_t ch = 1; ch <= 21; ++ch)
        for (int64_t v = 1; v <= 25; ++v)
          parsed.verses.push_back({43, ch, v, "In the beginning was the Word, and the Word was with God " + std::to_string(v)});
      code = imported_db_insert(writing, parsed, 1).value().code;
    }
    const std::string spoiled = db::testing::damage_file(file, damage);

    AppState state;
    **state.data_dir.lock() = dir.path();
    auto listed = imported_db_list(state);
    ASSERT_TRUE(listed) << fmt_app_error(listed.error());
    // The last verse stored. Damage that the listing above did not meet is met at the latest here,
    // and the call must still succeed, on the fresh file.
    auto verse = imported_db_get_verse_text(state, code, 43, 21, 25);
    ASSERT_TRUE(verse) << fmt_app_error(verse.error());
    EXPECT_FALSE(verse->has_value()) << "the fresh file holds none of the damaged one's verses";
    db::testing::expect_set_aside_and_said(file, spoiled);

    bible::ParsedBible again{"Again", "AGN", std::nullopt, std::nullopt, "json", {{43, 3, 16, "For God"}}};
    ASSERT_TRUE(imported_db_insert(state, again, 2));
    // One translation, the new one: the code imported before the damage is not carried over.
    EXPECT_EQ(imported_db_list(state).value().size(), 1u);
  }
  clear_file_notices_for_tests();
}

// Work that fails for another reason leaves the file where it is.
TEST(ImportedBibles, OtherFailuresSetNothingAside) {
  TempDir dir{"imported-other"};
  AppState state;
  **state.data_dir.lock() = dir.path();
  // A missing table is an error of the statement, not of the file, so the test for damage in
  // with_imported_db must say no and leave the file in place.
  auto bad = with_imported_db(state, [](db::Connection& c) { return c.execute_batch("SELECT * FROM missing_table"); });
  EXPECT_FALSE(bad);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / bible::IMPORTED_BIBLES_FILE));
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().find(".damaged-") != std::string::npos) << e.path();
}

TEST_F(State, LoadImportedBiblesTellsTheListener) {
  std::vector<std::vector<std::string>> calls;
  // Records the codes from each call, so that both the number of calls and their contents can be
  // compared at the end.
  state_.set_imported_bibles_listener([&](AppState&, const std::vector<bible::ImportedTranslation>& list) {
    std::vector<std::string> codes;
    for (const auto& t : list) codes.push_back(t.code);
    calls.push_back(codes);
  });
  load_imported_bibles(state_);  // no data folder: an empty list, nothing reported
  set_data_dir();
  bible::ParsedBible parsed{"Some Bible", "SB", std::nullopt, std::nullopt, "json", {{1, 1, 1, "x"}}};
  ASSERT_TRUE(imported_db_insert(state_, parsed, 1));
  load_imported_bibles(state_);
  // Two calls in all: the empty list from the load without a folder, then the code made from the
  // abbreviation "SB". The insert in between does not call the listener by itself.
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{}, {"IMP_SB"}}));
}

struct Counter {
  // sub_state() reads this name to label the lock, and the poisoned text is built from it:
  // "counter lock poisoned". A type used through part() alone needs no such member.
  static constexpr const char* LOCK_NAME = "counter";
  int value = 41;
};

TEST_F(State, SubStatesAndParts) {
  auto& a = state_.sub_state<Counter>();
  auto& b = state_.sub_state<Counter>();
  EXPECT_EQ(&a, &b);
  EXPECT_EQ((*a.lock())->value, 41);
  EXPECT_THROW(
      {
        auto g = a.lock();
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  // The lock was poisoned through `a` and is seen through `b`, because both refer to the one
  // stored object.
  EXPECT_EQ(b.lock().error().message, "counter lock poisoned");
  EXPECT_EQ(&state_.part<std::vector<int>>(), &state_.part<std::vector<int>>());
}

struct Inner {
  int n = 7;
};
// part() default-constructs its value and passes it nothing, so a part that needs the state while
// being built must reach it some other way; here through this global.
AppState* g_state_for_outer = nullptr;
struct Outer {
  Inner& inner = g_state_for_outer->part<Inner>();  // a part built from another part
};

TEST_F(State, PartsMayUseOtherParts) {
  g_state_for_outer = &state_;
  // Building Outer calls part() again from inside part(). With the registry's mutex held during
  // construction, this line would deadlock.
  EXPECT_EQ(state_.part<Outer>().inner.n, 7);
  // The reference stays good as parts are added, since each value sits in a holder of its own on
  // the heap and the map moves only pointers.
  EXPECT_EQ(&state_.part<Outer>().inner, &state_.part<Inner>());
  g_state_for_outer = nullptr;
}

struct Engine {
  static constexpr const char* LOCK_NAME = "scripture engine";
  std::string translation = "KJV";
};

TEST_F(State, BibleDbThenSubState) {
  install_bible();
  set_resources();
  auto text = with_bible_db_and<Engine>(state_, [](BibleDb& db, Engine& e) {
    return bible::verse_text(db, "John", 3, 16, e.translation).value().text;
  });
  EXPECT_EQ(text.value(), "For God so loved the world");
  EXPECT_THROW((void)with_bible_db_and<Engine>(state_, [](BibleDb&, Engine&) -> Result<void> {
                 throw std::runtime_error("boom");
               }),
               std::runtime_error);
  // The panic unwound through both locks; the Bible slot's is taken first.
  auto after = with_bible_db_and<Engine>(state_, [](BibleDb&, Engine&) {});
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().message, "bible db lock poisoned");
}

TEST_F(State, PoisonedSubStateLeavesTheBibleSlot) {
  install_bible();
  set_resources();
  EXPECT_THROW(
      {
        auto g = state_.sub_state<Engine>().lock();
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  // The poisoned sub-state comes back as an error value, not an exception, so the Bible slot's
  // lock is released normally and stays usable, as the last line checks.
  auto r = with_bible_db_and<Engine>(state_, [](BibleDb&, Engine&) { return 1; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AppError::msg("scripture engine lock poisoned"));
  EXPECT_TRUE(bible_db_ready(state_));
}

TEST_F(State, SocialExportVerseCard) {
  bible::testing::BibleFixture f;
  // Verse 17 has a blank WEB text. Within the range 16 to 18 it is skipped, giving "w16 w18" with
  // no fallback; asked for alone it falls back to the KJV's "k17". The same verse asked for as
  // "kjv" gives the same text without the fallback mark, since the KJV was what was wanted.
  f.verses = {{43, 3, 16, {"k16", "w16"}}, {43, 3, 17, {"k17", " "}}, {43, 3, 18, {"k18", "w18"}}};
  bible::testing::write_bible_fixture(dir_.path() / "data" / "bible.db", f);
  set_resources();
  struct Case {
    VerseCardRef ref;
    bool imported;
    std::optional<std::string> imported_text;
    std::string text;
    bool fallback;
  } cases[] = {
      {{"John", 3, 16, 18, "WEB"}, false, {}, "w16 w18", false},
      {{"John", 3, 16, 16, "WEB"}, false, {}, "w16", false},
      {{"John", 3, 17, {}, "WEB"}, false, {}, "k17", true},
      {{"John", 3, 17, {}, "kjv"}, false, {}, "k17", false},
      {{"John", 3, 16, {}, "IMP_X"}, true, std::nullopt, "k16", true},
      {{"John", 3, 16, {}, "IMP_X"}, true, "mine", "mine", false},
  };
  for (const auto& c : cases) {
    auto card = bible_db_social_export_verses(state_, c.ref, c.imported, c.imported_text).value();
    EXPECT_EQ(card.text, c.text) << c.ref.translation << " " << c.ref.first_verse;
    EXPECT_EQ(card.kjv_fallback, c.fallback) << c.ref.translation << " " << c.ref.first_verse;
  }
}

}  // namespace
}  // namespace vantora::state
