// Notes on real notes.db files in a scratch data home: the schema brought up
// to date, legacy note files taken in, new ids that never collide, the
// stored creation time answered, and a locked home's file unreadable without
// its key.
#include "app/notes/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>

#include "app/data_home/data_home.h"
#include "app/db/damage_for_tests.h"
#include "app/shell/file_notices.h"
#include "app/shell/test_process.h"
#include "app/state/app_state.h"

namespace vantora::notes {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder, app state and hand-moved clock. No account home is set, so
// notes.db lies in dir_/data unless a test stores another home.
class NotesStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter separates the tests of one process, the process id separates processes that run
    // at once.
    static std::atomic<int> n{0};
    dir_ = fs::path(VANTORA_BINARY_DIR) / "test-scratch" /
           ("notes-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    **state_.data_dir.lock() = dir_ / "data";
    data_home::set_plain_data_folder(dir_ / "data");
    data_home::store_data_home(std::nullopt);
  }
  void TearDown() override {
    // The data home is not part of state_ and would outlive the fixture, so a home stored by a
    // test is cleared here.
    data_home::store_data_home(std::nullopt);
    fs::remove_all(dir_);
  }
  void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // A failing save is reported and gives an empty Note, so the test goes on to its later checks.
  Note save(std::optional<std::string> id, std::string title = "t", std::string content = "c") {
    auto saved = notes_save(state_, id, title, content, std::nullopt, emit_, clock_);
    EXPECT_TRUE(saved) << fmt_app_error(saved.error());
    return saved.value_or(Note{});
  }
  // A connection that goes past the store, to plant rows or look at the schema. It opens without a
  // key, so it serves the plain home only.
  db::Connection raw() { return db::Connection::open(dir_ / "data" / "notes.db").value(); }

  fs::path dir_;
  state::AppState state_;
  // Stands still until a test moves it, so saves in a row fall in the same millisecond and their
  // ids have to be told apart.
  base::ManualClock clock_{0, 1'760'000'000'000};
  std::vector<std::string> emitted_;
  NotesEmit emit_ = [this](const std::string& id) { emitted_.push_back(id); };
};

TEST_F(NotesStore, NewIdsNeverCollideAndSavesKeepTheStoredCreationTime) {
  EXPECT_TRUE(notes_list(state_).value().empty());  // a fresh home gets the file and the table
  const Note a = save(std::nullopt, "A");
  const Note b = save(std::nullopt, "B");  // the same millisecond
  // The clock's 1760000000000 has 13 digits, and the first note of a millisecond carries no
  // suffix.
  EXPECT_TRUE(std::regex_match(a.id, std::regex("note-[0-9]{13}")));
  EXPECT_NE(a.id, b.id);
  EXPECT_TRUE(b.id.starts_with("note-"));
  EXPECT_EQ(a.created_at, a.updated_at);
  EXPECT_EQ(notes_list(state_).value().size(), 2u);

  clock_.advance_ms(5000);
  const Note again = save(a.id, "A2", "new");
  EXPECT_EQ(again.created_at, a.created_at);
  EXPECT_EQ(again.updated_at, a.updated_at + 5000);
  // Without the second save the order of the two would be open, as both carried the same time; now
  // the changed note is 5000 ms newer and must lead.
  EXPECT_EQ(notes_list(state_).value().front().id, a.id);  // by change, not creation

  // The answer carries the stored creation time even when the row was
  // written by another program meanwhile.
  raw().execute("UPDATE notes SET created_at = 42 WHERE id = ?1", {a.id}).value();
  EXPECT_EQ(save(a.id).created_at, 42);
  EXPECT_EQ(save(std::string("chosen")).id, "chosen");
  // An empty id is a given id, not a request for a new one.
  EXPECT_EQ(save(std::string("")).id, "");

  ASSERT_TRUE(notes_delete(state_, "never-saved", emit_));
  EXPECT_EQ(emitted_.back(), "never-saved");
  // Six saves and one delete have sent their event, the delete of an unknown id among them.
  EXPECT_EQ(emitted_.size(), 7u);
}

TEST_F(NotesStore, GetAnswersNullOnlyForAMissingNote) {
  save(std::string("n1"), "Title", "Body");
  auto got = notes_get(state_, "n1").value();
  ASSERT_TRUE(got);
  // Compared as exact text, which pins the names and order of the JSON fields as well as the
  // values.
  EXPECT_EQ(records::to_json(*got),
            R"({"id":"n1","title":"Title","displayTitle":"","content":"Body","createdAt":1760000000000,)"
            R"("updatedAt":1760000000000})");
  EXPECT_EQ(notes_get(state_, "missing").value(), std::nullopt);
  // A row that cannot be read is an error, not "no such note".
  raw().execute("INSERT INTO notes (id, title, content, created_at, updated_at) VALUES ('bad', 't', 'c', 'x', 1)")
      .value();
  auto bad = notes_get(state_, "bad");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(fmt_app_error(bad.error()).starts_with("database error: ")) << fmt_app_error(bad.error());
}

// Starts from a table without display_title. The block closes its connection before the store
// opens the file, and the old row then answers with the column's default.
TEST_F(NotesStore, OldFilesGetTheDisplayTitleColumn) {
  {
    auto c = db::Connection::open(dir_ / "data" / "notes.db").value();
    c.execute_batch("CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '', content TEXT NOT NULL "
                    "DEFAULT '', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
                    "INSERT INTO notes VALUES ('old', 'Old', 'text', 1, 2);")
        .value();
  }
  EXPECT_EQ(notes_get(state_, "old").value()->display_title, "");
  EXPECT_TRUE(raw().has_column("notes", "display_title").value());
}

// Two notes are stored at 1760000000000 before the files are laid out, so one file is older than
// its note and one is newer. In the table `taken` means that the file is gone afterwards, not that
// its text won: stored-newer.json is removed although the stored note stays.
TEST_F(NotesStore, LegacyFilesAreTakenIn) {
  save(std::string("stored-newer"), "kept", "kept");       // stored at ...000
  save(std::string("stored-older"), "replaced", "old");
  const fs::path legacy = dir_ / "data" / LEGACY_NOTES_FOLDER;
  struct File {
    std::string name, text;
    bool taken;
  };
  const std::vector<File> files = {
      {"new.json", R"({"id":"new","title":"New","content":"x","createdAt":1,"updatedAt":2})", true},
      {"array.json", R"(["arr","Arr","Shown","y",3,4])", true},
      {"stored-newer.json",
       R"({"id":"stored-newer","title":"file","content":"file","createdAt":1,"updatedAt":5})", true},
      {"stored-older.json",
       R"({"id":"stored-older","title":"file","content":"newer","createdAt":1,"updatedAt":1760000009999})", true},
      {"broken.json", "{not json", false},
      {"CAPS.JSON", R"({"id":"caps","title":"C","content":"","createdAt":1,"updatedAt":2})", false},
      {"nocreated.json", R"({"id":"nc","title":"N","content":"","updatedAt":2})", false},
      {"twice.json", R"({"id":"tw","id":"tw2","title":"T","content":"","createdAt":1,"updatedAt":2})", false},
      {"fraction.json", R"({"id":"fr","title":"F","content":"","createdAt":1.5,"updatedAt":2})", false},
      {"notes.txt", "text", false},
  };
  for (const auto& f : files) put(legacy / f.name, f.text);

  // This one call opens the store and so takes in the files; the checks of the folder must come
  // after it.
  const auto list = notes_list(state_).value();
  for (const auto& f : files) EXPECT_EQ(fs::exists(legacy / f.name), !f.taken) << f.name;
  EXPECT_TRUE(fs::exists(legacy));  // the skipped files keep the folder

  // A missing note becomes an empty one, so a check on it fails by its value instead of reading an
  // empty optional.
  auto note = [&](const std::string& id) { return notes_get(state_, id).value().value_or(Note{}); };
  EXPECT_EQ(note("new").title, "New");
  EXPECT_EQ(note("new").display_title, "");
  EXPECT_EQ(note("arr").display_title, "Shown");
  EXPECT_EQ(note("stored-newer").content, "kept");  // the stored note is newer than the file
  EXPECT_EQ(note("stored-older").content, "newer");  // the file is newer: it is not lost
  // The text came from the file, the creation time did not: the file says 1, the stored row keeps
  // its own.
  EXPECT_EQ(note("stored-older").created_at, 1760000000000);
  EXPECT_EQ(notes_get(state_, "caps").value(), std::nullopt);
  // The two notes saved above, "new" and "arr"; none of the skipped files added a row.
  EXPECT_EQ(list.size(), 4u);

  // With the skipped files gone the folder goes too, at the next open.
  for (const auto& f : files) fs::remove(legacy / f.name);
  (void)notes_list(state_).value();
  EXPECT_FALSE(fs::exists(legacy));
}

TEST_F(NotesStore, LockedHomeWritesAFileOnlyItsKeyReads) {
  data_home::DataKey key{};
  // A fixed pattern of bytes, so each run uses the same key.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  const fs::path home = dir_ / "data" / "accounts" / "someone";
  data_home::store_data_home(data_home::DataHome{home, true, key});
  save(std::string("secret"), "Sermon", "Grace");
  EXPECT_EQ(notes_get(state_, "secret").value()->content, "Grace");
  ASSERT_TRUE(fs::exists(home / "notes.db"));
  // The note went to the account's folder alone; the plain data folder must not get a notes.db
  // beside it.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "notes.db"));

  // Debian's sqlite3 has no codec: the file is noise to it.
  auto peek = vantora::testing::run_process({"sqlite3", (home / "notes.db").string(), "SELECT content FROM notes;"});
  EXPECT_NE(peek.exit_code, 0) << peek.out;
  EXPECT_EQ(peek.out.find("Grace"), std::string::npos);
  std::ifstream raw(home / "notes.db", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(raw)), {});
  // An unkeyed SQLite file starts with this text, so its absence shows that the header is
  // encrypted along with the content.
  EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
  EXPECT_EQ(bytes.find("Grace"), std::string::npos);
}

// A note past any sermon's size is refused in words; the stored note stays.
TEST_F(NotesStore, NotesBeyondAnyRealNoteAreRefusedAndTheStoredOneStays) {
  const Note kept = save(std::string("note-1"), "Sunday", "Three points");
  // Drops the event of the first save, so that an empty list at the end proves the refused saves
  // sent none.
  emitted_.clear();
  // 20 shifted left by 20 is 20971520 bytes, ten times the limit, which the message gives as 20.0
  // MB against 2.0 MB.
  auto big = notes_save(state_, kept.id, "Sunday", std::string(20u << 20, 'x'), std::nullopt, emit_, clock_);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message,
            "This note comes to 20.0 MB; a note can hold at most 2.0 MB. Nothing was saved: split it into two notes.");
  // 4097 bytes, one over the limit. There is no id, so a save that got through would add a second
  // note, which the count at the end rules out.
  auto titled = notes_save(state_, std::nullopt, std::string(NOTE_TITLE_MAX_BYTES + 1, 't'), "c", std::nullopt, emit_,
                           clock_);
  ASSERT_FALSE(titled.has_value());
  EXPECT_NE(titled.error().message.find("A note's title can be at most 4 KB"), std::string::npos);
  EXPECT_TRUE(emitted_.empty());
  EXPECT_EQ(notes_get(state_, kept.id).value()->content, "Three points");
  EXPECT_EQ(notes_list(state_).value().size(), 1u);
}

// The cases fix the order of the steps: markers go without being counted, the cut falls at 120
// characters, and the trim comes last. Four leading blanks therefore leave 116 of the 130 letters.
TEST(NotePreview, MarkersCutAndTrim) {
  struct Case {
    std::string content, preview;
  };
  for (const auto& c : std::vector<Case>{
           {"# Grace\n**Truth**", "Grace\nTruth"},
           {std::string(200, '*'), ""},
           {std::string(130, 'a'), std::string(120, 'a')},
           {"\n\n  " + std::string(130, 'b'), std::string(116, 'b')},
           {"#*#a", "a"},
           {"\xce\xb1\xce\xb2 ", "\xce\xb1\xce\xb2"},
       })
    EXPECT_EQ(note_preview(c.content), c.preview) << c.content;
}

// A notes.db damaged outside the program: kept aside and said, and notes go
// on in a fresh file.
TEST_F(NotesStore, ADamagedFileIsKeptAsideSaidAndReplaced) {
  const fs::path file = dir_ / "data" / "notes.db";
  // The kinds of damage share one fixture and one folder, so each round has to clear what the last
  // one left.
  for (const auto& damage : db::testing::damages()) {
    SCOPED_TRACE(damage.name);
    // One notice is expected per round, so those of the round before must go first.
    clear_file_notices_for_tests();
    for (const auto& e : fs::directory_iterator(file.parent_path())) fs::remove_all(e.path());
    // The clock stands still, so the ids run from "note-1760000000000" to the suffix "-39". Forty
    // notes of 600 letters make the table larger than a single page of SQLite's default size.
    for (int i = 0; i < 40; ++i) save(std::nullopt, "Sermon " + std::to_string(i), std::string(600, 'g'));
    const std::string spoiled = db::testing::damage_file(file, damage);

    // A single call has to meet the damage, move the file aside and answer from the fresh one, so
    // the list succeeds and is empty.
    auto listed = notes_list(state_);
    ASSERT_TRUE(listed) << fmt_app_error(listed.error());
    EXPECT_TRUE(listed->empty());
    db::testing::expect_set_aside_and_said(file, spoiled);

    save(std::nullopt, "After");
    EXPECT_EQ(notes_list(state_).value().size(), 1u);
    EXPECT_EQ(file_notices().size(), 1u) << "the fresh file is not taken for damage";
  }
  // Notices are kept outside the fixture, so the last round's would otherwise reach later tests in
  // the same process.
  clear_file_notices_for_tests();
}

}  // namespace
}  // namespace vantora::notes
