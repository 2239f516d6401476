#pragma once
// The Bible query commands on the command table: argument keys in reading
// order, the injected AppState, and the bodies of the Bible library.
namespace vantora::commands {
class Registry;
}

namespace vantora::bible {

// Installs bible_get_books, bible_get_chapters, bible_get_translations,
// bible_get_verses, bible_verses_with_text, bible_load_chapter,
// bible_get_verse_text, bible_search_book, bible_search_phrase,
// bible_search_text, bible_verse_translations and bible_import_list.
void install_bible_query_commands(commands::Registry& registry);

// Installs bible_db_ready (listed with the application-state commands).
void install_bible_db_ready_command(commands::Registry& registry);

}  // namespace vantora::bible
