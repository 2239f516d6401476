// The Bible family (and bible_db_ready) through the dispatcher, over a small
// bible.db.
#include <gtest/gtest.h>


#include "app/bible/test_fixture.h"
#include "app/commands/dispatcher.h"
#include "app/commands/test_call.h"
#include "app/commands/registry.h"
#include "app/records/json.h"
#include "app/state/app_state.h"
#include "app/state/imported_slot.h"

namespace vantora::bible {
namespace {

using commands::Answer;

class BibleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::BibleFixture f;
    f.books = {{1, "Genesis"}, {43, "John"}};
    f.verses = {{43, 3, 16, {"For God so loved", "For God so loved."}}, {43, 3, 17, {"For God sent", std::nullopt}}};
    testing::write_bible_fixture(dir_.path() / "data" / "bible.db", f);
    **state_.resource_dir.lock() = dir_.path();
    **state_.data_dir.lock() = dir_.path();
    commands::Registry registry;
    commands::register_bible_commands(registry);
    commands::register_data_home_commands(registry);
    dispatcher_.emplace(commands::Services{nullptr, &state_}, pool_, std::move(registry));
  }

  Answer call(const std::string& name, const char* body) {
    return commands::testing::call_and_wait(*dispatcher_, name, body);
  }

  testing::TempDir dir_{"bible-commands"};
  state::AppState state_;
  commands::WorkerPool pool_{2, "bible-test"};
  std::optional<commands::Dispatcher> dispatcher_;
};

TEST_F(BibleCommands, AnswersAndRejections) {
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    const char* json;
  } cases[] = {
      {"bible_get_books", R"({"translation":"NOPE"})", true, R"(["Genesis","John"])"},
      {"bible_get_books", R"({})", false,
       R"("invalid args `translation` for command `bible_get_books`: command bible_get_books missing required key translation")"},
      {"bible_get_chapters", R"({"bookName":"john","translation":"KJV"})", true, "[3]"},
      {"bible_get_chapters", R"({"bookName":"Hezekiah","translation":"IMP_X"})", true, "[]"},
      {"bible_get_verses", R"({"bookName":"John","chapter":3.0,"translation":"KJV"})", false,
       R"("invalid args `chapter` for command `bible_get_verses`: invalid type: floating point `3.0`, expected i64")"},
      {"bible_get_verses", R"({"bookName":"John","chapter":3,"translation":"KJV"})", true, "[16,17]"},
      {"bible_get_verses", R"({"bookName":"John","chapter":-3,"translation":"KJV"})", true, "[]"},
      {"bible_verses_with_text", R"({"bookName":"John","chapter":3,"translation":"WEB"})", true, "[16]"},
      {"bible_get_verse_text", R"({"bookName":"John","chapter":3,"verse":16,"translation":"KJV"})", true,
       R"({"bookName":"John","chapter":3,"verse":16,"text":"For God so loved","translation":"KJV"})"},
      {"bible_get_verse_text", R"({"bookName":"John","chapter":3,"verse":17,"translation":"WEB"})", true, "null"},
      {"bible_load_chapter", R"({"bookName":"John","chapter":3,"translation":"WEB"})", true,
       R"({"verses":[{"chapter":3,"verse":16,"text":"For God so loved."},{"chapter":3,"verse":17,"text":""}],)"
       R"("fromCache":true,"fetchFailed":false})"},
      {"bible_get_translations", "{}", true,
       R"([{"code":"KJV","fullName":"King James Version","apiBibleId":null,"isBundled":true,"isCached":true,)"
       R"("sortOrder":1,"isImported":false,"abbreviation":null},{"code":"WEB","fullName":"World English Bible",)"
       R"("apiBibleId":null,"isBundled":true,"isCached":true,"sortOrder":2,"isImported":false,"abbreviation":null}])"},
      {"bible_search_book", R"({"bookQuery":"gen"})", false,
       R"("invalid args `translation` for command `bible_search_book`: command bible_search_book missing required key translation")"},
      {"bible_search_text", R"({"query":"!!!","translation":"KJV"})", true, "[]"},
      {"bible_search_phrase", R"({"query":"so loved","translation":"IMP_X"})", true, "[]"},
      {"bible_verse_translations", R"({"bookName":"John","chapter":3,"verseStart":17,"verseEnd":null})", true,
       R"([{"code":"KJV","label":"KJV","text":"For God sent","isImported":false,"score":null}])"},
      {"bible_import_list", "{}", true, "[]"},
      {"bible_db_ready", "{}", true, "true"},
  };
  for (const Case& c : cases) {
    Answer a = call(c.name, c.body);
    EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.body << " → " << a.json;
    EXPECT_EQ(a.json, c.json) << c.name << " " << c.body;
  }
}

TEST_F(BibleCommands, MissingDatabaseAndPoisonedSlot) {
  std::filesystem::remove(dir_.path() / "data" / "bible.db");
  EXPECT_EQ(call("bible_db_ready", "{}"), (Answer{true, "false"}));
  Answer books = call("bible_get_books", R"({"translation":"KJV"})");
  EXPECT_FALSE(books.ok);
  EXPECT_EQ(books.json, std::string("\"") + state::BIBLE_DB_NOT_FOUND + "\"");
  EXPECT_EQ(call("bible_get_verse_text", R"({"bookName":"John","chapter":3,"verse":16,"translation":"KJV"})"),
            (Answer{true, "null"}));
}

}  // namespace
}  // namespace vantora::bible
