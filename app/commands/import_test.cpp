// The Bible import commands over a small bible.db, with a headless
// application that records the events they emit.
#include <gtest/gtest.h>

#include <fstream>

#include "app/bible/test_fixture.h"
#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/records/json.h"
#include "app/state/app_state.h"
#include "app/state/imported_slot.h"
#include "app/display/test_fixture.h"
#include "framework/headless/headless.h"

namespace vantora::commands {
namespace {

using framework::headless::HeadlessBackend;

using NoAssets = display::testing::PageAssets;

// The commands run straight from the registry, without a dispatcher or worker threads. Two traces
// are kept for the tests: the events in the backend's log, and in `taught_` the length of the list
// at each reload of the imported Bibles.
class ImportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    bible::testing::BibleFixture f;
    // Book 43 is John. Each verse has two texts that differ by the final full stop; the first is
    // the one a KJV answer shows, as the last test relies on.
    f.verses = {{43, 3, 16, {"For God so loved", "For God so loved."}},
                {43, 3, 17, {"For God sent not", "For God sent not."}},
                {43, 3, 18, {"He that believeth", "He that believeth."}}};
    // The database goes under `data` in the folder that is then set as both the resource folder
    // and the data folder.
    bible::testing::write_bible_fixture(dir_.path() / "data" / "bible.db", f);
    **state_.resource_dir.lock() = dir_.path();
    **state_.data_dir.lock() = dir_.path();
    // The listener captures the fixture and notes only the size of the list, which is enough to
    // tell a reload after a commit from one after a removal.
    state_.set_imported_bibles_listener(
        [this](state::AppState&, const std::vector<bible::ImportedTranslation>& list) { taught_.push_back(list.size()); });
    register_import_commands(registry_);
    register_bible_commands(registry_);
    register_scripture_commands(registry_);
    auto backend = std::make_unique<HeadlessBackend>();
    // The plain pointer is taken before the backend is moved into the application, as the tests
    // still need its log and its pump.
    hb_ = backend.get();
    framework::Context context;
    context.config.product_name = "Vantora";
    context.config.identifier = "test.app";
    context.assets = std::make_shared<NoAssets>();
    auto built = framework::Builder().build(context, std::move(backend));
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(*built);
    ASSERT_TRUE(app_->start([](framework::AppHandle&, const framework::RunEvent&) {}));
    // Services holds bare pointers to the handle and the state, so it is filled only once the
    // application has started and is valid as long as `app_` and `state_` live.
    services_ = Services{&app_->handle(), &state_};
  }

  Answer call(const std::string& name, const std::string& body) {
    Answer a = testing::call_in_place(registry_, services_, name, body.c_str());
    // The backend is pumped after every command, so that its pending work is done before a test
    // looks at the event log.
    hb_->pump();
    return a;
  }
  // Counts over the whole log, not since the last call, so the expected numbers climb within a
  // test. The payload of each matching event is checked on the way.
  size_t announced() {
    size_t n = 0;
    for (const auto& e : hb_->emitted_log()) {
      if (e.message["event"] == "bible_cache_updated") {
        EXPECT_EQ(e.message["payload"], records::Json({{"imported", true}}));
        ++n;
      }
    }
    return n;
  }
  std::string write(const std::string& name, const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a command reads it. Binary mode keeps the bytes as given.
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
    // The path comes back as a JSON string with its quotes and escapes, so the tests splice it
    // into a body without adding quotes.
    return records::write_json(records::Json((dir_.path() / name).string()));
  }

  bible::testing::TempDir dir_{"import-commands"};
  state::AppState state_;
  Registry registry_;
  // Not owned: the backend belongs to the application in `app_`.
  HeadlessBackend* hb_ = nullptr;
  // Declared after the state and the registry, so the application is torn down before them.
  std::unique_ptr<framework::App> app_;
  Services services_;
  std::vector<size_t> taught_;
};

const char* const OPTS = R"({"attestationAccepted":true,"acknowledgedCopyright":false})";

TEST_F(ImportCommands, ACommitIsAnnouncedOnceAndAFailureNotAtAll) {
  const std::string good = write("Mine.json", R"({"name":"Mine","abbreviation":"MN","verses":[{"book":"John","chapter":3,"verse":16,"text":"For God"}]})");
  const std::string empty = write("Empty.json", R"({"name":"Empty","verses":[]})");
  const std::string wrong = write("wrong.xml", "<osis/>");

  // The file is valid JSON with a name but has no verses, so it fails on its content and not on
  // its syntax.
  Answer failed = call("bible_import_commit", R"({"path":)" + empty + R"(,"opts":)" + OPTS + "}");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, R"("invalid input: No verses could be read from this JSON file.")");
  Answer refused = call("bible_import_commit", R"({"path":)" + wrong + R"(,"opts":)" + OPTS + "}");
  EXPECT_EQ(refused.json, R"("invalid input: Unsupported XML format. Only Zefania XML Bibles are supported for now.")");
  // Neither failure may leave a trace: no event, no reload, and an empty list from the command
  // itself.
  EXPECT_EQ(announced(), 0u);
  EXPECT_TRUE(taught_.empty());
  EXPECT_EQ(call("bible_import_list", "{}").json, "[]");

  Answer ok = call("bible_import_commit", R"({"path":)" + good + R"(,"opts":)" + OPTS + "}");
  ASSERT_TRUE(ok.ok) << ok.json;
  auto stored = *records::parse_json(ok.json);
  // The code is `IMP_` followed by the file's abbreviation, so `MN` becomes `IMP_MN`.
  EXPECT_EQ(stored["code"], "IMP_MN");
  EXPECT_EQ(stored["sourceFormat"], "json");
  EXPECT_EQ(stored["verseCount"], 1);
  EXPECT_EQ(announced(), 1u);
  EXPECT_EQ(taught_, std::vector<size_t>{1});

  // The imported verse is read like any other.
  Answer verse = call("bible_get_verse_text", R"({"bookName":"John","chapter":3,"verse":16,"translation":"IMP_MN"})");
  EXPECT_EQ(verse.json, R"({"bookName":"John","chapter":3,"verse":16,"text":"For God","translation":"IMP_MN"})");

  Answer unknown = call("bible_import_rename", R"({"code":"IMP_X","name":"New","tag":"NW"})");
  EXPECT_EQ(unknown.json, R"("not found: No imported Bible has the code \"IMP_X\".")");
  // A null tag passes the reading of arguments and is refused by the rename, so the message speaks
  // of the abbreviation and not of an invalid argument.
  Answer no_tag = call("bible_import_rename", R"({"code":"IMP_MN","name":"New","tag":null})");
  EXPECT_EQ(no_tag.json, R"("invalid input: Abbreviation cannot be empty.")");
  // Still 1 from the commit: the two refused renames weren't announced.
  EXPECT_EQ(announced(), 1u);
  EXPECT_TRUE(call("bible_import_rename", R"({"code":"IMP_MN","name":"New","tag":"NW"})").ok);
  EXPECT_EQ(announced(), 2u);
  EXPECT_TRUE(call("bible_import_remove", R"({"code":"IMP_MN"})").ok);
  // The second removal finds nothing, yet succeeds and is announced again, which takes the count
  // from 2 to 4.
  EXPECT_TRUE(call("bible_import_remove", R"({"code":"IMP_MN"})").ok);
  EXPECT_EQ(announced(), 4u);
  // One entry for each announced change: one Bible after the commit, one after the rename, none
  // after either removal.
  EXPECT_EQ(taught_, (std::vector<size_t>{1, 1, 0, 0}));
}

TEST_F(ImportCommands, AnalysisScreeningAndParsedBibles) {
  // The book is given here as the number 1, where the other test files use the name `John`; both
  // forms are read.
  const std::string niv = write("niv.json", R"({"name":"Holy Bible","abbreviation":"NIV","verses":[{"book":1,"chapter":1,"verse":1,"text":"a"}]})");
  Answer a = call("bible_import_analyze", R"({"path":)" + niv + "}");
  ASSERT_TRUE(a.ok);
  auto analysis = *records::parse_json(a.json);
  EXPECT_EQ(analysis["ok"], true);
  EXPECT_EQ(analysis["preview"]["verseCount"], 1);
  EXPECT_EQ(analysis["preview"]["language"], nullptr);
  EXPECT_EQ(analysis["screen"]["matched"], "NIV");
  // A file that can't be analysed is described in the value, with `ok` false and an error text, so
  // the page still gets a screen result to show.
  Answer bad = call("bible_import_analyze", R"({"path":"/nowhere/notes.txt"})");
  EXPECT_EQ(bad.json, R"({"ok":false,"error":"invalid input: Unsupported file type \"txt\". Supported: JSON, Zefania XML, SQLite modules (MySword/e-Sword), and .sql dumps.","screen":{"level":"ok","message":""}})");
  // The same letters that matched as an abbreviation pass when they are the name and the tag is
  // empty.
  EXPECT_EQ(call("bible_import_screen_names", R"({"name":"NIV","tag":""})").json, R"({"level":"ok","message":""})");

  const std::string parsed = R"({"fullName":"Page Bible","abbreviation":"PB","language":null,"copyright":null,)"
                             R"("sourceFormat":"bibleshow","verses":[{"book":1,"chapter":1,"verse":1,"text":"a"}]})";
  EXPECT_EQ((*records::parse_json(call("bible_import_analyze_parsed", R"({"parsed":)" + parsed + "}").json))["ok"], true);
  Answer refused = call("bible_import_commit_parsed", R"({"parsed":)" + parsed + R"(,"opts":{"attestationAccepted":false,"acknowledgedCopyright":true}})");
  EXPECT_EQ(refused.json, R"("invalid input: You must confirm you have the right to import, display, and broadcast this translation.")");
  Answer stored = call("bible_import_commit_parsed", R"({"parsed":)" + parsed + R"(,"opts":)" + OPTS + "}");
  ASSERT_TRUE(stored.ok) << stored.json;
  EXPECT_EQ((*records::parse_json(stored.json))["sourceFormat"], "bibleshow");
  // Two analyses, the screening and the refused commit come before this, and only the stored Bible
  // is announced.
  EXPECT_EQ(announced(), 1u);
}

TEST_F(ImportCommands, ReadingAModule) {
  // The ending is in capitals to show that its case doesn't matter.
  const std::string exe = write("Module.EXE", "MZ");
  Answer read = call("bible_import_read_file", R"({"path":)" + exe + "}");
  ASSERT_TRUE(read.ok) << read.json;
  EXPECT_EQ(read.bytes, (std::vector<uint8_t>{'M', 'Z'}));  // the raw bytes, not a JSON list
  // The refusal rests on the file's ending: it names `.json` and doesn't complain that the file
  // can't be found.
  EXPECT_EQ(call("bible_import_read_file", R"({"path":"bible.json"})").json,
            R"("invalid input: Refusing to read a .json file here. This is only for BibleShow modules.")");
}

// A Bible without John 3:17 answers 3:16-18 with the two verses it has, in
// its own words, and says which verse is missing; one with none of them
// keeps the built-in text.
TEST_F(ImportCommands, ARangeOverAGapInAnImportedBibleAnswersWhatItHas) {
  const std::string gap = write("Gap.json", R"({"name":"Gap","abbreviation":"GP","verses":[)"
                                            R"({"book":"John","chapter":3,"verse":16,"text":"Gap sixteen"},)"
                                            R"({"book":"John","chapter":3,"verse":18,"text":"Gap eighteen"}]})");
  ASSERT_TRUE(call("bible_import_commit", R"({"path":)" + gap + R"(,"opts":)" + OPTS + "}").ok);
  Answer a = call("scripture_lookup", R"({"query":"John 3:16-18","translation":"IMP_GP"})");
  ASSERT_TRUE(a.ok) << a.json;
  auto v = (*records::parse_json(a.json))["verses"].at(0);
  EXPECT_EQ(v["translation"], "IMP_GP");
  EXPECT_EQ(v["missingVerses"], *records::parse_json("[17]"));
  std::string texts;
  // Number and text of each verse are joined into one string, so a single comparison checks the
  // order, the count and the wording, and would show a verse 17 slipped in between.
  for (const auto& rv : v["rangeVerses"]) texts += std::to_string(rv["verse"].get<int64_t>()) + ":" + rv["text"].get<std::string>() + ";";
  EXPECT_EQ(texts, "16:Gap sixteen;18:Gap eighteen;") << a.json;
  EXPECT_EQ(a.json.find("For God"), std::string::npos) << "no KJV text under the imported Bible's name";

  // Asked for alone, the missing verse leaves the imported Bible nothing to answer with. The
  // built-in text is then labelled KJV, and the `missingVerses` key is absent, not an empty list.
  Answer none = call("scripture_lookup", R"({"query":"John 3:17","translation":"IMP_GP"})");
  auto n = (*records::parse_json(none.json))["verses"].at(0);
  EXPECT_EQ(n["translation"], "KJV");
  EXPECT_EQ(n["text"], "For God sent not");
  EXPECT_FALSE(n.contains("missingVerses"));
}

}  // namespace
}  // namespace vantora::commands
