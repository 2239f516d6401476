// The media library family through its wrappers: argument kinds, answers as
// JSON records, the raw byte answer of library_read_head, and the task route
// of library_list, on a user database in a scratch app data folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/records/json.h"
#include "app/state/app_state.h"

namespace vantora::commands {
namespace {

namespace fs = std::filesystem;

// The tests talk to a real dispatcher that knows only the library commands. The app handle is null
// and the state is real, so a command added here that needs the app would find none.
class LibraryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart. Tests within one process
    // share the name, which is why the folder is emptied here as well as in TearDown.
    dir_ = fs::path(VANTORA_BINARY_DIR) / "test-scratch" / ("library-commands-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    **state_.data_dir.lock() = dir_ / "data";
    // The registry is moved into the dispatcher below, so commands have to be registered before
    // that line.
    Registry registry;
    register_library_commands(registry);
    dispatcher_.emplace(Services{nullptr, &state_}, pool_, std::move(registry));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The body travels as a C string, so a real NUL byte in it would cut it short. Tests that need a
  // NUL write the JSON escape instead.
  Answer call(const std::string& name, const std::string& body) {
    return testing::call_and_wait(*dispatcher_, name, body.c_str());
  }
  // Gives the path as JSON text with its quotes and escapes, ready to be spliced into a body or
  // compared with an answer's raw text.
  std::string str(const fs::path& p) { return records::Json(p.string()).dump(); }
  void put(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a command reads it.
    std::ofstream(p, std::ios::binary) << bytes;
  }

  fs::path dir_;
  state::AppState state_;
  WorkerPool pool_{2, "library-test"};
  // Optional because it can only be built in SetUp, once the registry is filled. Declared last, it
  // is destroyed first, while the state and the pool it was given still exist.
  std::optional<Dispatcher> dispatcher_;
};

// One long walk over one database: later steps use the folder, the item and the files that earlier
// steps left, so their order matters.
TEST_F(LibraryCommands, ArgumentsAndAnswers) {
  const fs::path media = dir_ / "Media";
  // The contents are not real media; four bytes are enough. The counts return below: three of them
  // are read back from the picture, and the size of the clip is answered as 4.
  put(dir_ / "in" / "welcome.png", "png!");
  put(dir_ / "in" / "clip.mkv", "mkv!");
  Answer folder = call("library_set_media_folder", R"({"path":)" + str(media) + "}");
  ASSERT_TRUE(folder.ok) << folder.json;
  EXPECT_EQ(folder.json, str(media));
  EXPECT_EQ(call("library_media_folder", "{}").json, str(media));

  // One file of the two is refused, yet the call succeeds: refused files are listed under
  // "skipped" with a reason and do not fail the rest.
  Answer added = call("library_add", R"({"paths":[)" + str(dir_ / "in" / "welcome.png") + "," +
                                         str(dir_ / "in" / "clip.mkv") + R"(],"collection":null,"copy":true,"origin":""})");
  // A failed call answers with a JSON string, which cannot be looked up by key, so the test stops
  // here in that case.
  ASSERT_TRUE(added.ok) << added.json;
  auto a = *records::parse_json(added.json);
  ASSERT_EQ(a["added"].size(), 1u);
  // The id is made by the command, so it is kept for the library_mark_used and library_remove rows
  // below.
  const std::string id = a["added"][0]["id"];
  EXPECT_EQ(a["added"][0]["path"], (media / "welcome.png").string());
  EXPECT_EQ(a["added"][0]["owned"], true);
  EXPECT_EQ(a["skipped"][0]["reason"], "cannot be played by Vantora; re-export it as an H.264 MP4");
  // The raw text is compared because lookups by key say nothing about order: "added" comes first
  // in the answer, and "id" first in each record.
  EXPECT_TRUE(added.json.starts_with(R"({"added":[{"id":)"));

  Answer listed = call("library_list", "{}");
  ASSERT_TRUE(listed.ok) << listed.json;
  EXPECT_EQ((*records::parse_json(listed.json))[0]["exists"], true);

  // The file holds "png!", so a limit of 3 leaves out the last byte. The answer comes in `bytes`,
  // not as JSON.
  Answer head = call("library_read_head", R"({"path":)" + str(media / "welcome.png") + R"(,"maxBytes":3})");
  ASSERT_TRUE(head.ok) << head.json;
  EXPECT_EQ(head.bytes, (std::vector<uint8_t>{'p', 'n', 'g'}));
  // The clip exists on disk but was skipped by library_add, so it is not a Library file and its
  // bytes are refused.
  Answer outside = call("library_read_head", R"({"path":)" + str(dir_ / "in" / "clip.mkv") + R"(,"maxBytes":3})");
  EXPECT_EQ(outside, (Answer{false, R"("invalid input: not a Library file")"}));

  // An empty `answer` means that only `ok` is checked. Rows run from top to bottom and build on
  // each other: "Easter" is saved, listed, renamed with blanks around the new name, then removed
  // as "Lent". The "ghost" rows show that an unknown id is answered with null, not with an error.
  struct Case {
    std::string name, body;
    bool ok;
    std::string answer;
  } cases[] = {
      {"library_add", R"({"paths":"x.png","collection":null,"copy":false,"origin":""})", false,
       R"("invalid args `paths` for command `library_add`: invalid type: string \"x.png\", expected a sequence")"},
      {"library_mark_used", R"({"ids":[]})", true, "0"},
      {"library_mark_used", R"({"ids":[)" + records::Json(id).dump() + "]}", true, "1"},
      {"library_save_thumb", R"({"id":"a/b","data":[1]})", false, R"("invalid input: unsafe id")"},
      {"library_save_thumb", R"({"id":"x","data":[256]})", false, ""},
      {"library_read_head", R"({"path":"x.png","maxBytes":-1})", false, ""},
      {"library_collection_save", R"({"name":"  ","position":1})", false,
       R"("invalid input: a collection needs a name")"},
      {"library_collection_save", R"({"name":"Easter","position":2})", true, "null"},
      {"library_collections_list", "{}", true, R"([{"name":"Easter","position":2}])"},
      {"library_collection_rename", R"({"from":"Easter","to":" Lent "})", true, "null"},
      {"library_collection_remove", R"({"name":"Lent"})", true, "null"},
      {"library_update", R"({"id":"ghost","patch":{}})", true, "null"},
      {"library_relink", R"({"id":"ghost","path":)" + str(dir_ / "in" / "welcome.png") + "}", true, "null"},
      {"library_copy_into_folder", R"({"id":"ghost"})", true, "null"},
      {"library_scan_folder", R"({"path":)" + str(dir_ / "in") + R"(,"recursive":false})", true,
       "[" + str(dir_ / "in" / "welcome.png") + "]"},
      {"asset_media_size", R"({"path":)" + str(dir_ / "in" / "clip.mkv") + "}", true, "4"},
      {"asset_media_size", R"({"path":"clip.mkv"})", true, "null"},
      {"asset_allow_media", R"({"path":)" + str(dir_ / "in" / "clip.mkv") + "}", true, "null"},
      {"library_remove", R"({"ids":[)" + records::Json(id).dump() + "]}", true,
       R"({"removed":1,"trashed":[],"kept":[]})"},
      {"library_set_media_folder", R"({"path":"   "})", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.body);
    Answer got = call(c.name, c.body);
    EXPECT_EQ(got.ok, c.ok) << got.json;
    if (!c.answer.empty()) {
      EXPECT_EQ(got.json, c.answer);
    }
  }
  EXPECT_TRUE(fs::exists(media / "welcome.png")) << "removed without trashFiles: the copy stays";
  // The last row set a media folder of blanks only, after which no media_dir.txt may be left in
  // the data folder.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "media_dir.txt"));
}

// The system cuts a path at a NUL: "/etc/passwd\u0000.png" would pass the
// picture check and copy the password file in. Every path and name with a
// NUL is refused before the body runs.
TEST_F(LibraryCommands, ANulInAnyPathOrNameIsRefusedBeforeTheBodyRuns) {
  const fs::path media = dir_ / "Media";
  // With a media folder set, the row with "copy":true would have a place to copy to, so the empty
  // folder at the end means something.
  ASSERT_TRUE(call("library_set_media_folder", R"({"path":)" + str(media) + "}").ok);
  struct Case {
    const char* name;
    std::string body;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"library_add", R"({"paths":["/etc/passwd\u0000.png"],"collection":null,"copy":true,"origin":""})", "paths"},
      {"library_add", R"({"paths":[],"collection":"Sunday\u0000","copy":false,"origin":""})", "collection"},
      {"library_relink", R"({"id":"x","path":"/etc/passwd\u0000.png"})", "path"},
      {"library_scan_folder", R"({"path":"/etc\u0000/x","recursive":false})", "path"},
      {"library_set_media_folder", R"({"path":"/tmp/a\u0000b"})", "path"},
      {"library_collection_save", R"({"name":"a\u0000b","position":0})", "name"},
      {"asset_allow_media", R"({"path":"/etc/passwd\u0000.png"})", "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = call(c.name, c.body);
    EXPECT_FALSE(a.ok);
    // The answer is parsed first, so the sentence is compared without JSON quoting. It names the
    // argument, also when the NUL sits in one element of a list, as with "paths".
    EXPECT_EQ(*records::parse_json(a.json), "invalid input: `" + std::string(c.key) +
                                                 "` holds a NUL character, which no path, name or text may contain; "
                                                 "nothing was done.");
  }
  // fs::is_empty throws for a folder that does not exist, so this also relies on
  // library_set_media_folder having created it.
  EXPECT_TRUE(fs::is_empty(media)) << "nothing was copied into the media folder";
  EXPECT_EQ(call("library_collections_list", "{}").json, "[]");
}

}  // namespace
}  // namespace vantora::commands
