// Commands of the Bible library: argument keys in reading order, the injected
// AppState, and the bodies of the Bible library (app/bible/service).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/bible/json/bible_json.h"
#include "app/bible/service/bible_service.h"
#include "app/commands/call.h"
#include "app/commands/registry.h"
#include "app/state/app_state.h"
#include "app/state/imported_slot.h"

namespace vantora::commands {

// Installs bible_get_books, bible_get_chapters, bible_get_translations,
// bible_get_verses, bible_verses_with_text, bible_load_chapter,
// bible_get_verse_text, bible_search_book, bible_search_phrase,
// bible_search_text, bible_verse_translations and bible_import_list;
// bible_db_ready is listed with the application-state commands
// (data_home.cpp).
void register_bible_commands(Registry& r) {
  using bible::available_verse_numbers;
  using bible::bible_get_books;
  using bible::bible_get_chapters;
  using bible::bible_get_translations;
  using bible::bible_get_verse_text;
  using bible::bible_get_verses;
  using bible::bible_load_chapter;
  using bible::bible_search_book;
  using bible::bible_search_phrase;
  using bible::bible_search_text;
  using bible::bible_verse_translations;
  using std::optional;
  using std::string;
  // The translation is read (it must be a string) but the list is the same
  // for every translation.
  r.set("bible_get_books", wrap([](Call& c, string) { return bible_get_books(*c.state()); }, {"translation"},
                                Inject::State));
  r.set("bible_get_chapters",
        wrap([](Call& c, string book, string translation) { return bible_get_chapters(*c.state(), book, translation); },
             {"bookName", "translation"}, Inject::State));
  r.set("bible_get_translations", wrap([](Call& c) { return bible_get_translations(*c.state()); }, {}, Inject::State));
  r.set("bible_get_verses", wrap([](Call& c, string book, int64_t chapter,
                                    string translation) { return bible_get_verses(*c.state(), book, chapter, translation); },
                                 {"bookName", "chapter", "translation"}, Inject::State));
  r.set("bible_verses_with_text",
        wrap([](Call& c, string book, int64_t chapter,
                string translation) { return available_verse_numbers(*c.state(), book, chapter, translation); },
             {"bookName", "chapter", "translation"}, Inject::State));
  r.set("bible_load_chapter",
        wrap([](Call& c, string book, int64_t chapter,
                string translation) { return bible_load_chapter(*c.state(), book, chapter, translation); },
             {"bookName", "chapter", "translation"}, Inject::State));
  r.set("bible_get_verse_text",
        wrap([](Call& c, string book, int64_t chapter, int64_t verse, string translation) {
          return bible_get_verse_text(*c.state(), book, chapter, verse, translation);
        },
             {"bookName", "chapter", "verse", "translation"}, Inject::State));
  r.set("bible_search_book",
        wrap([](Call& c, string query, string) { return bible_search_book(*c.state(), query); },
             {"bookQuery", "translation"}, Inject::State));
  r.set("bible_search_phrase",
        wrap([](Call& c, string query, string translation) { return bible_search_phrase(*c.state(), query, translation); },
             {"query", "translation"}, Inject::State));
  r.set("bible_search_text",
        wrap([](Call& c, string query, string translation) { return bible_search_text(*c.state(), query, translation); },
             {"query", "translation"}, Inject::State));
  r.set("bible_verse_translations",
        wrap([](Call& c, string book, int64_t chapter, int64_t verse_start, optional<int64_t> verse_end,
                optional<string> phrase) {
          return bible_verse_translations(*c.state(), book, chapter, verse_start, verse_end, std::move(phrase));
        },
             {"bookName", "chapter", "verseStart", "verseEnd", "phrase"}, Inject::State));
  r.set("bible_import_list", wrap([](Call& c) { return state::imported_db_list(*c.state()); }, {}, Inject::State));
}

}  // namespace vantora::commands
