#pragma once
// Text searches of the shipped texts (book name, phrase, free text) and the
// ranked and vocabulary queries of the related-verses pass. Every word that
// enters a full-text query is quoted, so no typed or heard word can act as
// an FTS5 operator.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/bible/bible_db.h"
#include "app/bible/records.h"
#include "app/shell/error.h"

namespace vantora::bible {

// Letters, digits, underscores and single spaces: everything else becomes a
// space and runs of white space one space. Nothing left answers nothing.
std::optional<std::string> normalize_search_query(std::string_view query);

// A word as an FTS5 string: in double quotes, each " inside doubled.
std::string fts_quote(std::string_view word);

// Up to 10 verses of the books whose name holds the query, KJV text, "KJV".
Result<std::vector<BibleVerse>> search_book(BibleDb& db, std::string_view book_query);
// Substring match in the translation's column, labelled with the code.
Result<std::vector<BibleVerse>> like_search_verses(BibleDb& db, std::string_view text, std::string_view translation);
// Runs a hit statement (chapter, verse, text, bookName) with ?1 bound.
Result<std::vector<BibleVerse>> query_verse_hits(BibleDb& db, const std::string& sql, std::string_view param,
                                                 std::string_view label);
// Prefix phrase in the column, then substring; nothing when both find none.
std::optional<std::vector<BibleVerse>> fts_search_with_like_fallback(BibleDb& db, std::string_view column,
                                                                      std::string_view query,
                                                                      std::string_view translation);
std::vector<BibleVerse> search_phrase(BibleDb& db, std::string_view query, std::string_view translation);
// Phrase, proximity, all words, then (one word) substring; at most 10 hits.
Result<std::vector<BibleVerse>> search_text(BibleDb& db, std::string_view query, std::string_view translation);

// Related-verses queries.
std::string build_near_query(std::string_view column, const std::vector<std::string>& words, uint64_t distance);
Result<std::vector<BibleVerse>> search_verses_ranked(BibleDb& db, const std::vector<std::string>& words,
                                                     std::string_view translation, uint64_t distance,
                                                     uint64_t limit);
Result<std::vector<BibleVerse>> search_verses_exact_phrase(BibleDb& db, const std::vector<std::string>& words,
                                                           std::string_view translation, uint64_t limit);

struct VerseWordStats {
  uint64_t verses_with_text = 0;
  std::unordered_map<std::string, uint64_t> doc_counts;
};
Result<VerseWordStats> verse_word_frequencies(BibleDb& db, const std::vector<std::string>& words,
                                              std::string_view translation);

}  // namespace vantora::bible
