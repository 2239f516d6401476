// The securing pass: moving plain data into the signed-in account's locked
// home, with its events, and what it leaves alone.
#include "app/data_home/securing.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/data_home/locked_copy.h"
#include "app/data_home/sealed_project.h"
#include "app/data_home/test_fixture.h"
#include "app/history/access.h"

namespace vantora::data_home {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Stands in for the history's holder. Only session_live matters to these tests, as no real
// connection is open behind it; the last test uses the real holder.
class FakeHold final : public HeldConnection {
 public:
  explicit FakeHold(bool live) : live_(live) {}
  bool session_live() const override { return live_; }
  void drop() override {}

 private:
  bool live_;
};

// Each test starts signed in with a key, with an empty plain folder and no stored home. The ports
// read the fixture's members at the time of the call, so a test can set live_, recording_ or the
// hooks after SetUp.
class Securing : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(plain());
    set_plain_data_folder(plain());
    store_data_home(std::nullopt);
    sign_in("pastor@example.org", true);
    SecuringPorts p;
    p.emit = [this](std::string_view state) { events_.emplace_back(state); };
    p.hold_history = [this]() -> std::unique_ptr<HeldConnection> {
      // Runs after the first phase's copies and before the in-use check, the moment at which tests
      // slip in a late write or further requests.
      if (on_hold_) on_hold_();
      return std::make_unique<FakeHold>(live_);
    };
    p.recording_active = [this] { return recording_; };
    p.before_home_wait = [this] {
      if (on_home_wait_) on_home_wait_();
    };
    set_securing_ports(std::move(p));
  }
  void TearDown() override {
    // Comes first because a background pass still calls ports and sign-in functions that point
    // into this fixture. All that is reset after it is process-wide and would reach the next test.
    finish_data_securing();
    set_securing_ports({});
    set_sign_in_source({});
    set_copy_check_hook({});
    store_data_home(std::nullopt);
    history::history_slot().forget();
  }

  // The functions read user_ and with_key_ on each call, so changing user_ alone is already
  // another sign-in. A key is given only for the user who is signed in at that moment.
  void sign_in(std::optional<std::string> user, bool with_key) {
    user_ = std::move(user);
    with_key_ = with_key;
    set_sign_in_source({[this] { return user_; },
                        [this](std::string_view u) -> std::optional<DataKey> {
                          if (with_key_ && user_ && *user_ == u) return key_;
                          return std::nullopt;
                        }});
  }
  fs::path plain() const { return dir_.path() / "data"; }
  // Needs a signed-in user, as it dereferences user_.
  fs::path home() const { return account_folder(plain(), *user_); }
  DataHome locked_home() const { return {home(), true, key_}; }

  // The three databases and a project, written as the program writes them:
  // WAL files that a closing connection leaves in place.
  void write_plain_data() {
    {
      auto c = open_plain_db(plain() / TRANSCRIPTIONS_DB);
      auto h = history::ensure_history_schema(std::move(*c));
      add_session(h->conn, "s1", {"for God so loved the world", "that he gave"});
      add_session(h->conn, "s2", {"amen"});
    }
    {
      auto r = open_plain_db(plain() / RECORDINGS_DB);
      ASSERT_TRUE(r->execute_batch(RECORDINGS_SCHEMA));
      ASSERT_TRUE(r->execute_batch("INSERT INTO recordings VALUES ('/r/a.mp4', 1);"));
    }
    {
      auto n = open_plain_db(plain() / NOTES_DB);
      ASSERT_TRUE(n->execute_batch(NOTES_SCHEMA));
      ASSERT_TRUE(n->execute_batch("INSERT INTO notes VALUES ('n1', 't', 't', 'c', '1', '1');"));
    }
    write_file(plain() / "studio/easter.json", "{\"clips\":[1,2]}");
  }

  std::vector<std::string> events_;
  std::function<void()> on_hold_;
  std::function<void()> on_home_wait_;
  bool live_ = false;
  bool recording_ = false;
  std::optional<std::string> user_;
  bool with_key_ = true;
  DataKey key_ = key_of(42);
  TempFolder dir_{"securing"};
};

TEST_F(Securing, PlainDataIsLockedIntoTheAccountHome) {
  write_plain_data();
  // Makes sure that the test starts with a write-ahead log beside the database, so the move has to
  // deal with more than the main file.
  ASSERT_TRUE(fs::exists(plain() / "transcriptions.db-wal"));
  secure_data_home(false);

  EXPECT_EQ(events_, (std::vector<std::string>{"\"running\"", "\"done\""}));
  EXPECT_EQ(data_securing_state(), SecuringState::Done);
  EXPECT_EQ(current_data_home(), locked_home());
  EXPECT_TRUE(logged("data: locked to this account"));
  for (const char* name : HOME_DATABASES) {
    for (const char* suffix : {"", "-wal", "-shm", ".locking"}) {
      EXPECT_FALSE(fs::exists(plain() / (std::string(name) + suffix))) << name << suffix;
      EXPECT_FALSE(fs::exists(home() / (std::string(name) + ".locking")));
    }
    // A reader without the key must fail on each database, which shows that the files are
    // encrypted and not merely moved.
    auto cli = sqlite3_cli(home() / name, "SELECT count(*) FROM sqlite_master;");
    EXPECT_NE(cli.status, 0) << name;
    EXPECT_NE(cli.output.find("file is not a database"), std::string::npos) << name << ": " << cli.output;
  }
  auto t = open_db(home() / TRANSCRIPTIONS_DB, key_);
  // The rows written above: sessions s1 and s2, with two segments and one. The search for 'loved'
  // finds the first segment of s1, so the full-text index came along too.
  EXPECT_EQ(count(t, "SELECT count(*) FROM sessions"), 2);
  EXPECT_EQ(count(t, "SELECT count(*) FROM segments"), 3);
  EXPECT_EQ(count(t, "SELECT count(*) FROM segments_fts WHERE segments_fts MATCH 'loved'"), 1);
  auto r = open_db(home() / RECORDINGS_DB, key_);
  EXPECT_EQ(count(r, "SELECT count(*) FROM recordings"), 1);
  auto n = open_db(home() / NOTES_DB, key_);
  EXPECT_EQ(count(n, "SELECT count(*) FROM notes"), 1);
  EXPECT_EQ(read_project_bytes(read_file(home() / "studio/easter.json"), key_), "{\"clips\":[1,2]}");
  EXPECT_FALSE(has_home_files(plain()));
}

TEST_F(Securing, ADatabaseWrittenBetweenThePhasesIsCopiedAgain) {
  write_plain_data();
  on_hold_ = [this] {  // after the first phase's copies, before the locks
    // This write changes the plain file after its stamps were recorded, so the finished copy may
    // not be used as it is. The count of 3 below is s1, s2 and "late", and only the late text
    // contains the word 'copy'.
    auto c = open_plain_db(plain() / TRANSCRIPTIONS_DB);
    add_session(*c, "late", {"written while the copy was made"});
  };
  secure_data_home(false);
  EXPECT_EQ(events_.back(), "\"done\"");
  auto t = open_db(home() / TRANSCRIPTIONS_DB, key_);
  EXPECT_EQ(count(t, "SELECT count(*) FROM sessions"), 3);
  EXPECT_EQ(count(t, "SELECT count(*) FROM segments_fts WHERE segments_fts MATCH 'copy'"), 1);
}

TEST_F(Securing, ACopyThatLostRowsEndsIncompleteAndKeepsThePlainFile) {
  write_plain_data();
  // Empties one table in the copy of a single database before it is checked: the plain file has
  // two such rows, one for each session, and the copy has none. The hook stays set for the whole
  // pass, so copying again does not help.
  set_copy_check_hook([](db::Connection& copy) {
    if (copy.file_name().ends_with("transcriptions.db.locking")) (void)copy.execute("DELETE FROM generated_content");
  });
  secure_data_home(false);

  EXPECT_EQ(events_, (std::vector<std::string>{"\"running\"", "\"incomplete\""}));
  EXPECT_TRUE(fs::exists(plain() / TRANSCRIPTIONS_DB));
  EXPECT_FALSE(fs::exists(home() / "transcriptions.db.locking"));
  EXPECT_FALSE(fs::exists(home() / TRANSCRIPTIONS_DB));
  EXPECT_TRUE(fs::exists(home() / NOTES_DB)) << "the other files are moved all the same";
  EXPECT_TRUE(logged(std::string("data: transcriptions.db not locked yet: ") + INCOMPLETE_COPY));
  // The account's home becomes current although one database stayed behind.
  EXPECT_EQ(current_data_home(), locked_home());

  events_.clear();
  // The home is now stored and equal to the one the sign-in asks for, so the cycle returns before
  // it looks at the plain data. The database left behind is not tried again here.
  secure_data_home(false);
  EXPECT_TRUE(events_.empty()) << "the same sign-in in the same run ends at once";
}

// No case may send an event: either the plain data has no owner who could lock it, or there is
// none to move. The cases differ in the home that is stored, the marker that remains and the line
// that is logged.
TEST_F(Securing, PassesWithNothingToMove) {
  struct Case {
    const char* what;
    std::optional<std::string> user;
    bool with_key;
    std::optional<std::string> marker;  // "<dir>" makes it unreadable
    bool plain_data;
    bool want_locked;
    std::optional<std::string> want_marker;
    const char* want_log;
  };
  const std::string digest = account_digest("pastor@example.org");
  const Case cases[] = {
      {"no sign-in", std::nullopt, false, std::nullopt, true, false, std::nullopt, "data: unlocked (no account key)"},
      {"signed in without a key", "pastor@example.org", false, std::nullopt, true, false, digest,
       "data: unlocked (no account key)"},
      {"a marker is never overwritten", "pastor@example.org", false, "someone-else", true, false, "someone-else",
       "data: unlocked (no account key)"},
      {"another account's plain data", "pastor@example.org", true, "someone-else", true, true, "someone-else",
       "data: what is kept unlocked here is another account's; left for it"},
      {"an unreadable marker", "pastor@example.org", true, "<dir>", true, true, std::nullopt,
       "data: the owner of what is kept unlocked here cannot be read; left as it is"},
      {"no plain data", "pastor@example.org", true, std::nullopt, false, true, std::nullopt,
       "data: locked to this account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(plain());
    fs::create_directories(plain());
    // Forgets the home of the case before; an equal stored home would end the cycle at once and
    // the case would test nothing.
    store_data_home(std::nullopt);
    events_.clear();
    sign_in(c.user, c.with_key);
    if (c.plain_data) write_plain_data();
    // A folder in the marker's place exists but is not a regular file, so the owner is Unknown and
    // not taken for this account.
    if (c.marker == "<dir>") fs::create_directories(plain() / OWNER_MARKER);
    else if (c.marker) write_file(plain() / OWNER_MARKER, *c.marker);

    secure_data_home(false);

    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(c.plain_data, fs::exists(plain() / TRANSCRIPTIONS_DB)) << "plain files are left alone";
    // Another account's data does not keep this account from its own locked home. The locked home
    // is worked out only in the cases that expect it, since it needs a signed-in user.
    EXPECT_EQ(current_data_home(), (c.want_locked ? locked_home() : DataHome{plain(), false, std::nullopt}));
    if (c.want_marker) {
      EXPECT_EQ(read_file(plain() / OWNER_MARKER), *c.want_marker);
    } else if (c.marker != "<dir>") {
      EXPECT_FALSE(fs::exists(plain() / OWNER_MARKER));
    }
    EXPECT_TRUE(logged(c.want_log));
  }
}

TEST_F(Securing, DataInUseWaitsAndMovesWhenTheServiceEnds) {
  write_plain_data();
  // The fake holder now reports a live session, so the cycle gets as far as the in-use check with
  // its first copies already made. These must be gone again, as the ".locking" check shows.
  live_ = true;
  secure_data_home(false);
  EXPECT_EQ(events_, (std::vector<std::string>{"\"running\"", "\"waiting\""}));
  EXPECT_FALSE(stored_data_home()) << "the home is not changed";
  EXPECT_FALSE(fs::exists(home() / "transcriptions.db.locking"));
  EXPECT_TRUE(fs::exists(plain() / TRANSCRIPTIONS_DB));
  EXPECT_TRUE(data_switch_pending());

  live_ = false;
  run_pending_data_switch();
  // There is plain data to lock, so the switch runs on a background thread and has to be awaited
  // before the checks.
  finish_data_securing();
  EXPECT_EQ(events_.back(), "\"done\"");
  EXPECT_EQ(current_data_home(), locked_home());
  EXPECT_FALSE(data_switch_pending());
}

TEST_F(Securing, ASignOutDuringAServiceSwitchesHomesWhenItEnds) {
  secure_data_home(false);
  // Kept in a variable because home() can no longer be worked out once the user is signed out.
  const DataHome locked = locked_home();
  ASSERT_EQ(current_data_home(), locked);
  sign_in(std::nullopt, false);
  start_data_securing(true);  // the sign-out while live
  EXPECT_EQ(current_data_home(), locked) << "nothing switches under a live service";
  EXPECT_TRUE(data_switch_pending());
  // Without an account key the pass runs on the calling thread, so the result can be checked at
  // once.
  run_pending_data_switch();  // the service ends
  EXPECT_EQ(current_data_home(), (DataHome{plain(), false, std::nullopt}));
  EXPECT_TRUE(events_.empty());
}

TEST_F(Securing, RequestsDuringACycleGiveExactlyOneMoreCycle) {
  int user_reads = 0;
  bool changed = false;
  on_hold_ = [&] {
    // The further cycle takes the hold again; without this guard it would ask for yet another
    // cycle.
    if (changed) return;
    changed = true;
    // The requests come from a second thread because the first one owns the pass mutex, and trying
    // a mutex one already owns is undefined.
    std::thread other([&] {
      user_ = "assistant@example.org";
      for (int i = 0; i < 3; ++i) secure_data_home(false);  // the pass is running: only asks for more
    });
    other.join();
    // Counting starts after the first cycle has done its reads. A third cycle would read the user
    // at least once more and push the count past 2.
    set_sign_in_source({[&]() -> std::optional<std::string> {
                          ++user_reads;
                          return user_;
                        },
                        [this](std::string_view) -> std::optional<DataKey> { return key_; }});
  };
  secure_data_home(false);
  EXPECT_EQ(current_data_home(), (DataHome{account_folder(plain(), "assistant@example.org"), true, key_}));
  EXPECT_EQ(user_reads, 2) << "one further cycle: its home, then its owner check";
}

TEST_F(Securing, ANoteWrittenWhileThePassWaitsIsNotLost) {
  write_plain_data();
  std::promise<void> pass_waits;
  // Signals that the pass is blocked by the open use of the home. By then the first phase is over,
  // so its copy of the notes lacks the row written below.
  on_home_wait_ = [&] { pass_waits.set_value(); };
  std::optional<HomeUse> use = use_data_home();  // a notes operation begins in the plain home
  ASSERT_TRUE(use);
  std::thread pass([] { secure_data_home(false); });
  pass_waits.get_future().wait();
  {
    auto n = open_home_db(use->home(), NOTES_DB);
    ASSERT_TRUE(n->execute("INSERT INTO notes VALUES ('n2', 't', 't', 'written meanwhile', '2', '2')"));
  }
  // Has to come before the join: the pass waits for this use to end, and the join waits for the
  // pass.
  use.reset();  // the operation ends
  pass.join();
  auto n = open_db(home() / NOTES_DB, key_);
  EXPECT_EQ(count(n, "SELECT count(*) FROM notes WHERE content = 'written meanwhile'"), 1);
  EXPECT_EQ(use_data_home()->home(), locked_home());
}

TEST_F(Securing, HistoryWrittenBeforeSignInIsListedFromTheLockedHome) {
  auto p = SecuringPorts{};
  // The program's own holder takes the place of the fake one. No emit is set, so this test sees no
  // events.
  p.hold_history = history::hold_history_for_securing;
  set_securing_ports(p);
  sign_in(std::nullopt, false);
  secure_data_home(false);
  history::history_slot().forget();
  ASSERT_TRUE(history::history_create_session(std::string("cloud")));
  ASSERT_TRUE(history::history_end_session());

  sign_in("pastor@example.org", true);
  store_data_home(std::nullopt);  // the next run of the program
  secure_data_home(false);

  EXPECT_FALSE(fs::exists(plain() / TRANSCRIPTIONS_DB));
  // The test does not reset the history slot after the move, so the listing depends on the pass
  // having dropped the connection to the plain file.
  auto listed = history::history_list_sessions(std::nullopt, std::nullopt);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->size(), 1u);
}

}  // namespace
}  // namespace vantora::data_home
