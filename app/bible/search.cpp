#include "app/bible/search.h"

#include <unordered_set>

#include "app/bible/queries.h"
#include "app/bible/text_case.h"
#include "app/shell/text.h"

namespace vantora::bible {

namespace {

using base::ascii_lower;

constexpr const char* HIT_JOINS =
    " FROM verses_fts f JOIN verses v ON v.id = f.rowid JOIN books b ON v.book_number = b.book_number"
    " WHERE verses_fts MATCH ?1 AND v.";

std::vector<std::string> words_of(std::string_view normalized) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < normalized.size()) {
    size_t space = normalized.find(' ', start);
    if (space == std::string_view::npos) space = normalized.size();
    if (space > start) words.emplace_back(normalized.substr(start, space - start));
    start = space + 1;
  }
  return words;
}

// Each word once, where it is first met; the last word stays last, since it
// is the one searched as a prefix.
std::vector<std::string> distinct_words(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] != words.back() && seen.insert(words[i]).second) out.push_back(words[i]);
  if (!words.empty()) out.push_back(words.back());
  return out;
}

// The hit statement over the full-text index. A ranked one picks its verses
// by score inside the index first and joins the text of those alone: joining
// first would read the text of every matching verse (all of them, for a
// common word) only to keep ten. Equal scores keep verse order.
std::string fts_hit_sql(std::string_view column, bool ranked, uint64_t limit) {
  std::string c = db::quote_identifier(column);
  std::string sql = "SELECT v.chapter_number, v.verse_number, v." + c + " AS text, b.long_name AS bookName";
  if (!ranked)
    return sql + HIT_JOINS + c + " IS NOT NULL ORDER BY f.rowid LIMIT " + std::to_string(limit);
  return sql +
         " FROM (SELECT rowid AS id, bm25(verses_fts) AS score FROM verses_fts WHERE verses_fts MATCH ?1"
         " ORDER BY score, rowid LIMIT " +
         std::to_string(limit) +
         ") h JOIN verses v ON v.id = h.id JOIN books b ON v.book_number = b.book_number WHERE v." + c +
         " IS NOT NULL ORDER BY h.score, h.id";
}

// Book and substring statements read bookName, chapter, verse, text.
Result<std::vector<BibleVerse>> like_hits(BibleDb& db, const std::string& sql, db::Params params,
                                          std::string_view label) {
  return db.conn.query_map(sql, params, [&](const db::Row& r) -> Result<BibleVerse> {
    BibleVerse v;
    v.book_name = TRY(r.get<std::string>(0));
    v.chapter = TRY(r.get<int64_t>(1));
    v.verse = TRY(r.get<int64_t>(2));
    v.text = TRY(r.get<std::string>(3));
    v.translation = std::string(label);
    return v;
  });
}

bool plain_ascii_word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The terms of a text column, lower case as the index holds them, read once
// per connection. Nothing when the index does not split text the default way
// (then its terms say nothing certain about substrings).
const std::vector<std::string>* column_terms(BibleDb& db, std::string_view column) {
  if (auto it = db.column_terms.find(std::string(column)); it != db.column_terms.end()) return &it->second;
  auto create = db.conn.query_optional("SELECT sql FROM sqlite_master WHERE name = 'verses_fts'", {},
                                       [](const db::Row& r) { return r.get<std::string>(0); });
  if (!create || !*create || ascii_lower(**create).find("tokenize") != std::string::npos) return nullptr;
  if (!db.conn.execute_batch(
          "CREATE VIRTUAL TABLE IF NOT EXISTS temp.verses_vocab USING fts5vocab(main, verses_fts, 'col')"))
    return nullptr;
  auto terms = db.conn.query_map("SELECT term FROM temp.verses_vocab WHERE col = ?1", {column},
                                 [](const db::Row& r) { return r.get<std::string>(0); });
  if (!terms) return nullptr;
  return &db.column_terms.emplace(std::string(column), std::move(*terms)).first->second;
}

// Past this many terms holding the word, the plain scan finds its ten
// verses soon enough.
constexpr size_t MAX_SUBSTRING_TERMS = 64;

// A verse whose text holds the plain ASCII word w (letters and digits, which
// the tokenizer keeps inside tokens) holds a token with w inside it. The
// column's terms that hold w therefore name every verse the substring scan
// could find: none means no verse, a few narrow the scan to their verses.
// Nothing when the terms cannot tell or too many hold the word.
std::optional<std::string> single_word_prefilter(BibleDb& db, std::string_view column, std::string_view word) {
  if (word.empty()) return std::nullopt;
  for (char c : word)
    if (!plain_ascii_word_char(c)) return std::nullopt;
  const std::vector<std::string>* terms = column_terms(db, column);
  if (!terms) return std::nullopt;
  std::string lower = ascii_lower(word);
  std::string match;
  size_t found = 0;
  for (const std::string& term : *terms) {
    if (term.find(lower) == std::string::npos) continue;
    if (++found > MAX_SUBSTRING_TERMS) return std::nullopt;
    match += (match.empty() ? "" : " OR ") + fts_quote(term);
  }
  return found == 0 ? std::string() : fts_quote(column) + " : (" + match + ")";
}

constexpr size_t MAX_PHRASES = 6;

// A verse holding the several-word text "w0 w1 … wn" holds a token ending in
// w0, then the tokens w1 … wn-1 exactly, then a token that begins with wn,
// one after the other: a single space separates them and a space always ends
// a token. The index can therefore narrow the substring scan to the verses
// holding one of the phrases "t w1 … wn*", t a term of the column that ends
// in w0 (none: no verse), or, when the terms cannot tell or more than a few
// end so (each phrase is looked up on its own), the phrase "w1 … wn*". Only for plain ASCII words: an underscore is a LIKE
// wildcard, and other letters are compared differently by LIKE and by the
// tokenizer.
std::optional<std::string> like_prefilter(BibleDb& db, std::string_view column, std::string_view text) {
  for (char c : text)
    if (c != ' ' && !plain_ascii_word_char(c)) return std::nullopt;
  std::vector<std::string> words = words_of(text);
  if (words.size() < 2 || text.front() == ' ') return std::nullopt;
  std::string rest;
  for (size_t i = 1; i < words.size(); ++i) rest += (i > 1 ? " " : "") + words[i];
  if (const std::vector<std::string>* terms = column_terms(db, column)) {
    const std::string first = ascii_lower(words[0]);
    std::string match;
    size_t found = 0;
    for (const std::string& term : *terms) {
      if (!term.ends_with(first)) continue;
      if (++found > MAX_PHRASES) break;
      match += (match.empty() ? "" : " OR ") + fts_quote(term + " " + rest) + " *";
    }
    if (found == 0) return std::string();
    if (found <= MAX_PHRASES) return fts_quote(column) + " : (" + match + ")";
  }
  return fts_quote(column) + " : " + fts_quote(rest) + " *";
}

std::string phrase_match(std::string_view column, std::string_view query) {
  return fts_quote(column) + " : " + fts_quote(query) + " *";
}

std::vector<BibleVerse> non_empty_or(Result<std::vector<BibleVerse>> r, bool& found) {
  found = r && !r->empty();
  return found ? std::move(*r) : std::vector<BibleVerse>{};
}

}  // namespace

std::optional<std::string> normalize_search_query(std::string_view query) {
  std::string out = join_runs(query, [](char32_t c) { return !(c == U'_' || is_alphanumeric(c)); });
  if (out.empty()) return std::nullopt;
  return out;
}

std::string fts_quote(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

Result<std::vector<BibleVerse>> search_book(BibleDb& db, std::string_view book_query) {
  return like_hits(db,
                   "SELECT b.long_name AS bookName, v.chapter_number AS chapter, v.verse_number AS verse,"
                   " v.kjv_text AS text FROM verses v JOIN books b ON v.book_number = b.book_number"
                   " WHERE b.long_name LIKE ?1 ORDER BY v.chapter_number ASC, v.verse_number ASC LIMIT 10",
                   {"%" + std::string(book_query) + "%"}, "KJV");
}

Result<std::vector<BibleVerse>> like_search_verses(BibleDb& db, std::string_view text, std::string_view translation) {
  std::string column = translation_column(db, translation);
  std::string c = db::quote_identifier(column);
  std::string pattern = "%" + std::string(text) + "%";
  std::string select = "SELECT b.long_name AS bookName, v.chapter_number AS chapter, v.verse_number AS verse, v." + c +
                       " AS text FROM ";
  auto prefilter = like_prefilter(db, column, text);
  if (!prefilter) prefilter = single_word_prefilter(db, column, text);
  if (prefilter && prefilter->empty()) return std::vector<BibleVerse>{};
  if (prefilter)
    return like_hits(db,
                     select +
                         "verses_fts f JOIN verses v ON v.id = f.rowid JOIN books b ON v.book_number = b.book_number"
                         " WHERE verses_fts MATCH ?2 AND v." + c + " LIKE ?1 LIMIT 10",
                     {pattern, *prefilter}, verse_label(db, translation));
  return like_hits(db, select + "verses v JOIN books b ON v.book_number = b.book_number WHERE v." + c + " LIKE ?1 LIMIT 10",
                   {pattern}, verse_label(db, translation));
}

Result<std::vector<BibleVerse>> query_verse_hits(BibleDb& db, const std::string& sql, std::string_view param,
                                                 std::string_view label) {
  return db.conn.query_map(sql, {param}, [&](const db::Row& r) -> Result<BibleVerse> {
    BibleVerse v;
    v.chapter = TRY(r.get<int64_t>(0));
    v.verse = TRY(r.get<int64_t>(1));
    v.text = TRY(r.get<std::string>(2));
    v.book_name = TRY(r.get<std::string>(3));
    v.translation = std::string(label);
    return v;
  });
}

std::optional<std::vector<BibleVerse>> fts_search_with_like_fallback(BibleDb& db, std::string_view column,
                                                                      std::string_view query,
                                                                      std::string_view translation) {
  bool found = false;
  auto hits = non_empty_or(
      query_verse_hits(db, fts_hit_sql(column, false, 10), phrase_match(column, query), verse_label(db, translation)),
      found);
  if (found) return hits;
  hits = non_empty_or(like_search_verses(db, query, translation), found);
  if (found) return hits;
  return std::nullopt;
}

std::vector<BibleVerse> search_phrase(BibleDb& db, std::string_view query, std::string_view translation) {
  auto q = normalize_search_query(query);
  if (!q) return {};
  std::string column = translation_column(db, translation);
  return fts_search_with_like_fallback(db, column, *q, translation).value_or(std::vector<BibleVerse>{});
}

Result<std::vector<BibleVerse>> search_text(BibleDb& db, std::string_view query, std::string_view translation) {
  std::string column = translation_column(db, translation);
  auto q = normalize_search_query(query);
  std::vector<BibleVerse> hits;
  if (q) {
    std::vector<std::string> words = words_of(*q);
    // A word asked for twice asks nothing more of a verse, but each copy is
    // scored on its own in the ranked queries (a pasted "the the the…" took
    // seconds): the words once each, the last still as a prefix.
    const std::vector<std::string> once = distinct_words(words);
    std::string terms;
    for (size_t i = 0; i < once.size(); ++i) {
      if (i) terms += ' ';
      terms += fts_quote(column) + ":" + fts_quote(once[i]);
      if (i + 1 == once.size()) terms += '*';
    }
    bool found = false;
    if (words.size() >= 2) {
      if (auto phrase = fts_search_with_like_fallback(db, column, *q, translation)) {
        hits = std::move(*phrase);
        found = true;
      }
      if (!found) {
        std::string near = fts_quote(column) + " : NEAR(";
        for (size_t i = 0; i < once.size(); ++i) {
          if (i) near += ' ';
          near += fts_quote(once[i]);
        }
        near += "*, 5)";
        hits = non_empty_or(query_verse_hits(db, fts_hit_sql(column, true, 10), near, translation), found);
      }
    }
    if (!found) hits = non_empty_or(query_verse_hits(db, fts_hit_sql(column, true, 10), terms, translation), found);
    if (!found && words.size() == 1) hits = TRY(like_search_verses(db, *q, translation));
  }
  std::string label = effective_translation_code(db, translation);
  for (auto& h : hits) h.translation = label;
  return hits;
}

std::string build_near_query(std::string_view column, const std::vector<std::string>& words, uint64_t distance) {
  std::string out = fts_quote(column) + " : NEAR(";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += fts_quote(words[i]);
  }
  out += ", " + std::to_string(distance) + ")";
  return out;
}

Result<std::vector<BibleVerse>> search_verses_ranked(BibleDb& db, const std::vector<std::string>& words,
                                                     std::string_view translation, uint64_t distance,
                                                     uint64_t limit) {
  if (words.empty()) return std::vector<BibleVerse>{};
  std::string column = translation_column(db, translation);
  return query_verse_hits(db, fts_hit_sql(column, true, limit), build_near_query(column, words, distance),
                          effective_translation_code(db, translation));
}

Result<std::vector<BibleVerse>> search_verses_exact_phrase(BibleDb& db, const std::vector<std::string>& words,
                                                           std::string_view translation, uint64_t limit) {
  if (words.empty()) return std::vector<BibleVerse>{};
  std::string column = translation_column(db, translation);
  std::string phrase;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) phrase += ' ';
    phrase += words[i];
  }
  return query_verse_hits(db, fts_hit_sql(column, false, limit), fts_quote(column) + " : " + fts_quote(phrase),
                          effective_translation_code(db, translation));
}

Result<VerseWordStats> verse_word_frequencies(BibleDb& db, const std::vector<std::string>& words,
                                              std::string_view translation) {
  std::string column = translation_column(db, translation);
  TRY(db.conn.execute_batch("CREATE VIRTUAL TABLE IF NOT EXISTS temp.verses_vocab USING fts5vocab(main, verses_fts, 'col')"));
  VerseWordStats stats;
  if (auto it = db.column_verse_counts.find(column); it != db.column_verse_counts.end()) {
    stats.verses_with_text = it->second;
  } else {
    int64_t count = TRY(db.conn.query_value<int64_t>(
        "SELECT COUNT(*) FROM verses WHERE COALESCE(" + db::quote_identifier(column) + ", '') <> ''"));
    stats.verses_with_text = count > 0 ? static_cast<uint64_t>(count) : 0;
    db.column_verse_counts[column] = stats.verses_with_text;
  }
  auto stmt = TRY(db.conn.prepare_cached("SELECT doc FROM temp.verses_vocab WHERE term = ?1 AND col = ?2"));
  for (const std::string& word : words) {
    TRY(stmt.reset());
    TRY(stmt.bind_all({word, column}));
    bool row = TRY(stmt.step());
    uint64_t doc = 0;
    if (row) {
      int64_t v = TRY(stmt.row().get<int64_t>(0));
      doc = v > 0 ? static_cast<uint64_t>(v) : 0;
    }
    stats.doc_counts[word] = doc;
  }
  return stats;
}

}  // namespace vantora::bible
