// The song commands through the dispatcher, over a user-songs.db in a data
// folder of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/bible/test_fixture.h"
#include "app/commands/dispatcher.h"
#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/shell/file_notices.h"
#include "app/songs/test_fixture.h"
#include "app/state/app_state.h"

namespace vantora::commands {
namespace {

// Each test gets its own folder, state and dispatcher, so songs saved by one test are not seen by
// the next.
class SongCommands : public ::testing::Test {
 protected:
  // Both folders must point into dir_ before the first command runs, because the commands look for
  // user-songs.db and the shipped songs through them. The resources folder is only named here, not
  // created, so a test without its own shipped file has no bundled songs.
  void SetUp() override {
    **state_.data_dir.lock() = dir_.path();
    **state_.resource_dir.lock() = dir_.path() / "resources";
    Registry registry;
    register_songs_commands(registry);
    // The app handle is null, as in a program without windows. The pickers then answer with their
    // fallback values instead of showing a dialog. The registry is moved away, so all commands
    // have to be registered before this.
    dispatcher_.emplace(Services{nullptr, &state_}, pool_, std::move(registry));
  }
  Answer call(const std::string& name, const char* body) { return testing::call_and_wait(*dispatcher_, name, body); }
  bool user_db_exists() const { return std::filesystem::exists(dir_.path() / "user-songs.db"); }

  // Members are destroyed from the last to the first. The dispatcher was given &state_ and pool_,
  // so it has to be declared after them and go before them; dir_ comes first and outlasts
  // everything that may hold a file open in it.
  bible::testing::TempDir dir_{"song-commands"};
  state::AppState state_;
  WorkerPool pool_{2, "songs-test"};
  std::optional<Dispatcher> dispatcher_;
};

TEST_F(SongCommands, RejectionsComeBeforeTheDatabaseIsOpened) {
  struct Case {
    const char* name;
    const char* body;
    Answer answer;
  };
  // Numbers are not converted: -1 and 1.5 do not fit an unsigned limit, and the string "1" is no
  // id. A single song object is not taken for a list of one. The accepted calls need no database
  // either: an empty import answers 0, and empty pasted text gives the title "Untitled" and an
  // empty sourceUrl.
  const Case cases[] = {
      {"songs_import", R"({"songs":[]})", {true, "0"}},
      {"songs_list", R"({"limit":-1})", {false, ""}},
      {"songs_list", R"({"limit":1.5})", {false, ""}},
      {"songs_upsert", R"({"song":{"title":"No words"}})", {false, ""}},
      {"songs_import", R"({"songs":[{"lyrics":"no title"}]})", {false, ""}},
      {"songs_import", R"({"songs":{"title":"t","lyrics":"l"}})", {false, ""}},
      {"songs_get", R"({"source":"user","id":"1"})", {false, ""}},
      {"song_read_pasted", R"({"text":""})",
       {true, R"({"title":"Untitled","author":null,"lyrics":"","copyright":null,"sourceUrl":""})"}},
      {"easyworship_pick_folder", "{}", {true, "null"}},
      {"song_files_pick", "{}", {true, R"({"files":[],"skipped":[]})"}},
  };
  // For a rejection the json of the case is not compared, only that the answer says "invalid
  // args", so the exact wording may change without touching the cases.
  for (const auto& c : cases) {
    auto a = call(c.name, c.body);
    EXPECT_EQ(a.ok, c.answer.ok) << c.name << " " << c.body << ": " << a.json;
    if (c.answer.ok) EXPECT_EQ(a.json, c.answer.json) << c.name;
    else EXPECT_NE(a.json.find("invalid args"), std::string::npos) << a.json;
  }
  // Checked after the loop, so it covers every case: a single one that opened the database would
  // have left the file behind.
  EXPECT_FALSE(user_db_exists());
}

// The steps build on each other: the first song gets id 1 in a new file, and the later get and
// delete calls rely on that number.
TEST_F(SongCommands, ASongFromSaveToDelete) {
  auto saved = call("songs_upsert", R"({"song":{"title":"Morning Hymn","lyrics":"Awake, my soul","author":null,
                                     "sourceUrl":"https://hymns.example/m"}})");
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, R"({"id":1,"source":"user","title":"Morning Hymn","author":null,"year":null,)"
                        R"("lyrics":"Awake, my soul","ccli":null,"copyright":null,"isPublicDomain":false,)"
                        R"("sourceUrl":"https://hymns.example/m"})");
  EXPECT_TRUE(user_db_exists());
  // The array form keeps the key order: title, author, lyrics, ccli,
  // copyright, isPublicDomain, sourceUrl.
  EXPECT_EQ(call("songs_import", R"({"songs":[{"title":"Evening","lyrics":"Glory to thee","isPublicDomain":true}]})"),
            (Answer{true, "1"}));
  EXPECT_EQ(call("songs_import", R"({"songs":[["Night",null,"Sleep well",null,null,true]]})"), (Answer{true, "1"}));
  // Three entries, in the order the songs were saved, show that the object form and the array form
  // were both stored.
  EXPECT_EQ(call("songs_existing_keys", "{}"),
            (Answer{true, R"([["Morning Hymn",null],["Evening",null],["Night",null]])"}));
  // "glor" stands only in the lyrics, "Glory to thee", so this needs a search that looks beyond
  // titles, matches the start of a word and ignores case.
  auto found = call("songs_search", R"({"query":"glor"})");
  EXPECT_NE(found.json.find("\"title\":\"Evening\""), std::string::npos) << found.json;
  EXPECT_EQ(call("songs_get", R"({"source":"bundled","id":1})"), (Answer{true, "null"}));  // no shipped file here
  EXPECT_EQ(call("songs_delete", R"({"id":1,"source":"bundled"})"), (Answer{true, "null"}));
  // The delete above named the bundled source, so user song 1 must still be there although the id
  // is the same.
  EXPECT_NE(call("songs_get", R"({"source":"user","id":1})").json, "null");
  // With no source given, the same id does mean the user's song.
  EXPECT_EQ(call("songs_delete", R"({"id":1})"), (Answer{true, "null"}));
  EXPECT_EQ(call("songs_get", R"({"source":"user","id":1})"), (Answer{true, "null"}));
  // An id in the input asks for an update of that song. Id 99 does not exist, and the call fails
  // instead of adding a new song.
  auto missing = call("songs_upsert", R"({"song":{"id":99,"title":"x","lyrics":"y"}})");
  EXPECT_EQ(missing, (Answer{false, "\"song not found after update\""}));
}

// A damaged user-songs.db leaves the hymns that come with the program: list,
// search and the shipped song answer them; a save is refused with a sentence
// that names the file; the file itself is left as it was.
TEST_F(SongCommands, ADamagedUserFileStillListsTheShippedSongs) {
  // The path follows from resource_dir in SetUp. Both files are written before the first command,
  // since it is the commands that open them.
  songs::testing::write_shipped_songs(dir_.path() / "resources" / "data" / "songs.db",
                                      {{"Amazing Grace", "John Newton", "Amazing grace how sweet the sound"},
                                       {"Abide with Me", "Henry F. Lyte", "Abide with me fast falls the eventide"}});
  // Kept in a variable so that the end of the test can compare the file byte for byte.
  const std::string garbage(8192, 'x');
  { std::ofstream(dir_.path() / "user-songs.db", std::ios::binary) << garbage; }
  // Notices are kept for the whole process, not per state. One left by an earlier test would spoil
  // the count of one below.
  clear_file_notices_for_tests();
  // An explicit null limit counts as no limit, so both shipped songs have to be listed.
  auto listed = call("songs_list", R"({"limit":null})");
  ASSERT_TRUE(listed.ok) << listed.json;
  EXPECT_NE(listed.json.find("Amazing Grace"), std::string::npos) << listed.json;
  EXPECT_NE(listed.json.find("Abide with Me"), std::string::npos) << listed.json;
  auto found = call("songs_search", R"({"query":"eventide"})");
  ASSERT_TRUE(found.ok) << found.json;
  EXPECT_NE(found.json.find("Abide with Me"), std::string::npos) << found.json;

  auto saved = call("songs_upsert", R"({"song":{"title":"New","lyrics":"words"}})");
  ASSERT_FALSE(saved.ok);
  EXPECT_NE(saved.json.find("Your songs and library file user-songs.db is damaged"), std::string::npos) << saved.json;
  EXPECT_EQ(saved.json.find("error:"), std::string::npos) << "a sentence, not an error kind: " << saved.json;
  // Listing, searching and saving have each met the damaged file by now, yet the user is to be
  // told once.
  auto notices = file_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].file, "user-songs.db");
  EXPECT_NE(notices[0].text.find(dir_.path().string()), std::string::npos) << notices[0].text;
  // Read in binary and compared whole: neither the failed opening nor the refused save may have
  // replaced or repaired the file.
  std::ifstream in(dir_.path() / "user-songs.db", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

TEST_F(SongCommands, EasyWorshipErrorsReachThePage) {
  // The temporary string behind c_str() lives until the end of the full expression, and call waits
  // for the answer within it. The path goes into the JSON unescaped, which works as long as it has
  // no quotes or backslashes.
  auto a = call("easyworship_read", (R"({"path":")" + dir_.path().string() + R"("})").c_str());
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("Couldn't find Songs.db and SongWords.db in that folder."), std::string::npos) << a.json;
  auto web = call("song_import_from_url", R"({"url":"http://hymns.example/x"})");
  EXPECT_FALSE(web.ok);
  EXPECT_NE(web.json.find("That is not a web address."), std::string::npos) << web.json;
}

TEST_F(SongCommands, AFolderOfSongFilesIsReadForThePage) {
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the command reads the folder.
  std::ofstream(dir_.path() / "grace.txt") << "Amazing Grace";
  auto a = call("song_folder_read", (R"({"path":")" + dir_.path().string() + R"("})").c_str());
  EXPECT_EQ(a, (Answer{true, R"({"files":[{"name":"grace.txt","text":"Amazing Grace"}],"skipped":[]})"}));
  // A folder that does not exist is an error, not an empty list of files.
  auto gone = call("song_folder_read", (R"({"path":")" + (dir_.path() / "gone").string() + R"("})").c_str());
  EXPECT_FALSE(gone.ok);
  EXPECT_NE(gone.json.find("that is not a folder Vantora can open"), std::string::npos) << gone.json;
}

// Searching and reading texts the user hands in take time that grows with
// the text: they run off the thread that delivers commands (and draws the
// windows), so a long search never freezes the program.
TEST_F(SongCommands, SearchAndParseCommandsAnswerFromAnotherThread) {
  for (const char* name : {"songs_search", "song_read_pasted", "easyworship_read", "transcription_search",
                           "transcription_search_sessions", "bible_import_analyze", "bible_import_analyze_parsed",
                           "bible_import_commit", "bible_import_commit_parsed", "bible_import_read_file"})
    EXPECT_EQ(command_table()[*find_command(name)].route, Route::Task) << name;
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::thread::id> answered_on;
  Invocation inv;
  inv.request.command = "songs_search";
  inv.request.body = *records::parse_json(R"({"query":"grace"})");
  // The lambda refers to locals of this test, so the test has to wait for the answer before they
  // go out of scope. The lock is needed because the answer may come from a thread other than the
  // one reading answered_on.
  inv.responder = Responder([&](Answer) {
    std::lock_guard l(m);
    answered_on = std::this_thread::get_id();
    cv.notify_all();
  });
  ASSERT_TRUE(dispatcher_->invoke_handler(std::move(inv)));
  std::unique_lock l(m);
  // The predicate is tested before sleeping, so an answer that came before this line is not
  // missed. After 30 seconds without one the test fails instead of hanging.
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return answered_on.has_value(); }));
  EXPECT_NE(*answered_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace vantora::commands
