/*
 * Keeps imported Bibles in an SQLite database of their own, with one row per translation and one
 * row per verse, joined by a code that starts with "IMP_". Parsed verses pass through one keep
 * rule before they are stored, and the import preview uses that rule too, so the count shown is
 * the count written. No foreign key links the two tables, so inserting and deleting handle both
 * inside a transaction. The read functions at the end are plain lookups by code, book, chapter and
 * verse.
 */
#include "app/bible/imported.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "app/bible/text_case.h"
#include "app/scripture/book_names.h"
#include "app/shell/text.h"

namespace vantora::bible {

namespace {

// The order is a contract: the row mapper reads these columns by index 0 to 8, and the insert
// binds ?1 to ?9 in the same sequence. A new column has to be added in all three places and in the
// table definition.
constexpr const char* COLUMNS =
    "code, full_name, abbreviation, language, copyright, source_format, verse_count, imported_at, attestation_at";

Result<ImportedTranslation> map_imported_translation_row(const db::Row& r) {
  ImportedTranslation t;
  t.code = TRY(r.get<std::string>(0));
  t.full_name = TRY(r.get<std::string>(1));
  t.abbreviation = TRY(r.get<std::optional<std::string>>(2));
  t.language = TRY(r.get<std::optional<std::string>>(3));
  t.copyright = TRY(r.get<std::optional<std::string>>(4));
  // A NULL format is read as "unknown", so the field is never empty for lack of a stored value.
  t.source_format = TRY(r.get<std::optional<std::string>>(5)).value_or("unknown");
  t.verse_count = TRY(r.get<int64_t>(6));
  t.imported_at = TRY(r.get<int64_t>(7));
  t.attestation_at = TRY(r.get<std::optional<int64_t>>(8));
  return t;
}

// Builds the readable part of a code from the abbreviation, or from the full name when the
// abbreviation is missing or blank. Only ASCII letters and digits survive, up to 12: "N.K.J.V."
// gives "NKJV", and "New World 2020 Edition" stops at "NEWWORLD2020". A source with no such
// characters, such as one in Cyrillic, gives "BIBLE".
std::string code_base(const ParsedBible& bible) {
  std::string_view source = bible.full_name;
  if (bible.abbreviation && !trim_unicode(*bible.abbreviation).empty()) source = *bible.abbreviation;
  std::string upper = to_upper_full(source);
  std::string base;
  for (char c : upper) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) base += c;
    if (base.size() == 12) break;
  }
  return base.empty() ? "BIBLE" : base;
}

Result<std::vector<int64_t>> int_rows(db::Connection& conn, std::string_view sql, db::Params params) {
  return conn.query_map(sql, params, [](const db::Row& r) { return r.get<int64_t>(0); });
}

}  // namespace

// Relies on insert_imported_translation putting this prefix on each code it makes. The test is
// case-sensitive.
bool is_imported_code(std::string_view code) { return code.starts_with("IMP_"); }

Result<db::Connection> open_imported_bibles_db(const std::filesystem::path& path) {
  auto conn = TRY(db::Connection::open(path));
  (void)conn.pragma_set("journal_mode", "WAL");
  // IF NOT EXISTS lets this run at each opening, but it leaves an existing table as it is, so a
  // column added here would not reach a database already on disk. The verse key allows one text
  // per verse, and WITHOUT ROWID stores rows in key order, which keeps a chapter's verses together
  // for reading.
  TRY(conn.execute_batch(
      "CREATE TABLE IF NOT EXISTS imported_translations ("
      " code TEXT PRIMARY KEY, full_name TEXT NOT NULL, abbreviation TEXT, language TEXT, copyright TEXT,"
      " source_format TEXT, verse_count INTEGER NOT NULL DEFAULT 0, imported_at INTEGER NOT NULL,"
      " attestation_at INTEGER);"
      "CREATE TABLE IF NOT EXISTS imported_verses ("
      " translation TEXT NOT NULL, book_number INTEGER NOT NULL, chapter_number INTEGER NOT NULL,"
      " verse_number INTEGER NOT NULL, text TEXT NOT NULL,"
      " PRIMARY KEY (translation, book_number, chapter_number, verse_number)) WITHOUT ROWID;"));
  return conn;
}

// Prefixes are tested on the trimmed, uppercased line, so an indented "lock tables" is dropped
// too. The space in "SET " and "USE " keeps longer words such as "SETTINGS" from matching, while
// "COMMIT" has none so that "COMMIT;" matches.
bool keep_sql_dump_line(std::string_view line) {
  static constexpr std::string_view DROPPED[] = {"SET ",    "LOCK TABLES", "UNLOCK TABLES", "--",
                                                 "START TRANSACTION", "COMMIT", "USE ", "DELIMITER"};
  const std::string upper = to_upper_full(trim_unicode(line));
  for (std::string_view prefix : DROPPED)
    if (upper.starts_with(prefix)) return false;
  return true;
}

namespace {

// Length of the white-space character at `i`, or 0 when it is none.
size_t space_at(std::string_view text, size_t i) {
  // The caller must pass an index inside the text. ASCII is settled without decoding, 0x09 to 0x0D
  // being tab through carriage return. For other characters utf8_next moves `next` past the
  // character, so the difference is its length in bytes.
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == ' ' ? 1 : 0;
  size_t next = i;
  return is_unicode_space(utf8_next(text, next)) ? next - i : 0;
}

}  // namespace

// Each pass of the outer loop skips a run of white space, then copies one word, with a single
// space before it unless it is the first. "  In  the\tbeginning " becomes "In the beginning", and
// text made only of white space becomes empty, which callers take as no text.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    for (size_t len; i < n && (len = space_at(text, i)) > 0;) i += len;
    // Trailing white space ends here, before a separator is written, so the result never ends in a
    // space.
    if (i == n) break;
    const size_t start = i;
    while (i < n) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        if ((c >= 0x09 && c <= 0x0D) || c == ' ') break;
        ++i;
        continue;
      }
      // `i` moves on only once the character proves not to be a space, so a break leaves it on the
      // space and the word's slice ends just before it.
      size_t next = i;
      if (is_unicode_space(utf8_next(text, next))) break;
      i = next;
    }
    if (!out.empty()) out += ' ';
    out.append(text.substr(start, i - start));
  }
  return out;
}

// Applies the same range and blank tests as keep_imported_verses, but neither merges repeated
// verses nor refuses oversized or NUL-bearing text.
std::vector<ParsedVerse> clean_imported_verses(const std::vector<ParsedVerse>& verses) {
  std::vector<ParsedVerse> kept;
  for (const ParsedVerse& v : verses) {
    if (v.book < 1 || v.book > 66 || v.chapter < 1 || v.verse < 1) continue;
    std::string text = collapse_whitespace(v.text);
    if (text.empty()) continue;
    kept.push_back(ParsedVerse{v.book, v.chapter, v.verse, std::move(text)});
  }
  return kept;
}

namespace {

std::string verse_name(const ParsedVerse& v) {
  // keep_imported_verses asks for this name before it has checked the book number, so the range
  // test must come before the book name is dereferenced.
  if (v.book >= 1 && v.book <= 66)
    return fmt::format("{} {}:{}", *scripture::book_name(v.book), v.chapter, v.verse);
  return fmt::format("book {}, chapter {}, verse {}", v.book, v.chapter, v.verse);
}

std::string count_text(size_t n) {
  std::string digits = std::to_string(n);
  // Works from the right so that positions still to be used do not shift: 1234567 becomes
  // "1234,567", then "1,234,567". The index is signed because two digits start it at -1, and
  // stopping at 0 avoids a leading comma.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

}  // namespace

// Decides which verses an import keeps. Too many entries, an overlong text or a NUL fails the
// whole file, while a bad number or blank text only leaves out that entry. On success, entries
// equals the verses kept plus repeated plus left_out.
Result<KeptVerses> keep_imported_verses(const std::vector<ParsedVerse>& verses) {
  if (verses.size() > MAX_IMPORT_VERSE_ENTRIES)
    return fail(AppError::invalid_input(fmt::format(
        "This file holds {} verses; a Bible has about 31,000, and Vantora imports at most {}. The file is not "
        "imported.",
        count_text(verses.size()), count_text(MAX_IMPORT_VERSE_ENTRIES))));
  KeptVerses kept;
  kept.entries = verses.size();
  // Maps book, chapter and verse to an index in kept.verses. An index stays valid when the vector
  // grows and moves its elements, which a pointer would not.
  std::map<std::tuple<int64_t, int64_t, int64_t>, size_t> place;
  for (const ParsedVerse& v : verses) {
    // Measured in bytes on the raw text, before white space is collapsed and before the numbers
    // are checked, so even an entry that would be left out can fail the file. The message gives
    // the length in characters instead.
    if (v.text.size() > MAX_VERSE_TEXT_BYTES)
      return fail(AppError::invalid_input(fmt::format(
          "{} in this file is {} characters long; a verse is at most a few thousand, so the file looks damaged and "
          "is not imported.",
          verse_name(v), count_text(utf8_length(v.text)))));
    if (v.text.find('\0') != std::string::npos)
      return fail(AppError::invalid_input(fmt::format(
          "{} in this file holds a NUL character, which no Bible text contains; the file looks damaged and is not "
          "imported.",
          verse_name(v))));
    if (v.book < 1 || v.book > 66 || v.chapter < 1 || v.verse < 1) {
      ++kept.left_out;
      continue;
    }
    std::string text = collapse_whitespace(v.text);
    if (text.empty()) {
      ++kept.left_out;
      continue;
    }
    // The current size is the index the verse will get if it is new. If John 3:16 was stored at
    // index 5 and comes again, the insertion fails, `at` still points to 5, and only the text
    // there is replaced, so the verse keeps its first position. Blank repeats were skipped above
    // and cannot erase an earlier text.
    auto [at, fresh] = place.try_emplace({v.book, v.chapter, v.verse}, kept.verses.size());
    if (fresh) {
      kept.verses.push_back(ParsedVerse{v.book, v.chapter, v.verse, std::move(text)});
    } else {
      ++kept.repeated;
      kept.verses[at->second].text = std::move(text);
    }
  }
  return kept;
}

// Returns an empty string when nothing was merged or left out, which the preview uses to omit the
// note. When both happened, the two sentences are joined by a space.
std::string kept_verses_note(const KeptVerses& kept) {
  std::string note;
  if (kept.repeated > 0)
    note = kept.repeated == 1 ? "1 verse is given twice in the file; the later text is kept."
                              : fmt::format("{} verses are given more than once in the file; the last text of each is "
                                            "kept.",
                                            count_text(kept.repeated));
  if (kept.left_out > 0) {
    if (!note.empty()) note += ' ';
    note += kept.left_out == 1
                ? "1 entry without text, or numbered outside the books of the Bible, is left out."
                : fmt::format("{} entries without text, or numbered outside the books of the Bible, are left out.",
                              count_text(kept.left_out));
  }
  return note;
}

Result<ImportedTranslation> insert_imported_translation(db::Connection& conn, const ParsedBible& bible,
                                                        std::optional<int64_t> attestation_at_ms,
                                                        int64_t imported_at_ms) {
  // The keep rule runs again here because callers pass the Bible as parsed. From this point no two
  // verses share a key, and the stored count comes from the kept list.
  KeptVerses kept = TRY(keep_imported_verses(bible.verses));
  const std::vector<ParsedVerse>& verses = kept.verses;
  if (verses.empty()) return fail(AppError::invalid_input("No readable verses were found in this file."));
  const auto stored_count = static_cast<int64_t>(verses.size());
  std::string base = code_base(bible);
  std::string code = "IMP_" + base;
  // Tries "IMP_KJV", then "IMP_KJV_2", "IMP_KJV_3" and so on until one is free. A failed lookup
  // also ends the loop; the plain INSERT below cannot overwrite a row, because code is the primary
  // key.
  for (int n = 2;; ++n) {
    auto taken = conn.query_optional("SELECT 1 FROM imported_translations WHERE code = ?1", {code},
                                     [](const db::Row&) { return true; });
    if (!taken || !*taken) break;
    code = "IMP_" + base + "_" + std::to_string(n);
  }
  ImportedTranslation stored{code,
                             bible.full_name,
                             bible.abbreviation,
                             bible.language,
                             bible.copyright,
                             bible.source_format,
                             stored_count,
                             imported_at_ms,
                             attestation_at_ms};
  // The translation row and its verses share one transaction, since verse_count describes the full
  // set and must not stand beside only part of it.
  TRY(conn.transaction([&](db::Connection& c) -> Result<void> {
    TRY(c.execute(std::string("INSERT INTO imported_translations (") + COLUMNS +
                      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                  {stored.code, stored.full_name, stored.abbreviation, stored.language, stored.copyright,
                   stored.source_format, stored.verse_count, stored.imported_at, stored.attestation_at}));
    auto stmt = TRY(c.prepare(
        "INSERT OR REPLACE INTO imported_verses (translation, book_number, chapter_number, verse_number, text)"
        " VALUES (?1, ?2, ?3, ?4, ?5)"));
    for (const ParsedVerse& v : verses) {
      // One prepared statement serves all the verses, so it has to be reset before each new
      // execution.
      TRY(stmt.reset());
      TRY(stmt.execute({stored.code, v.book, v.chapter, v.verse, v.text}));
    }
    return {};
  }));
  return stored;
}

// Sorting uses SQLite's default binary order, in which capitals come before lower case, so "Zulu"
// precedes "amplified".
Result<std::vector<ImportedTranslation>> list_imported_translations(db::Connection& conn) {
  return conn.query_map(std::string("SELECT ") + COLUMNS + " FROM imported_translations ORDER BY full_name ASC", {},
                        map_imported_translation_row);
}

// An unknown code is a success holding an empty optional, distinct from a failed query. The rename
// path depends on this to report a code that names nothing.
Result<std::optional<ImportedTranslation>> get_imported_translation(db::Connection& conn, std::string_view code) {
  return conn.query_optional(std::string("SELECT ") + COLUMNS + " FROM imported_translations WHERE code = ?1",
                             {code}, map_imported_translation_row);
}

// The nested optional has three meanings: no outer value leaves the abbreviation alone, an empty
// or blank inner value sets it to NULL, and text replaces it. A blank full name is ignored
// instead. An unknown code updates no row and still succeeds, so callers who care must look it up
// first.
Result<void> rename_imported_translation(db::Connection& conn, std::string_view code,
                                         std::optional<std::string_view> full_name,
                                         std::optional<std::optional<std::string_view>> abbreviation) {
  std::vector<std::string> parts;
  std::vector<db::Param> values;
  // This string and `abbr` are declared outside the blocks that fill them, so their text lives
  // until the statement has run.
  std::string name;
  if (full_name && !trim_unicode(*full_name).empty()) {
    name = std::string(trim_unicode(*full_name));
    parts.push_back("full_name = ?");
    values.emplace_back(name);
  }
  std::optional<std::string> abbr;
  if (abbreviation) {
    if (*abbreviation && !trim_unicode(**abbreviation).empty()) abbr = std::string(trim_unicode(**abbreviation));
    parts.push_back("abbreviation = ?");
    values.emplace_back(abbr);
  }
  if (parts.empty()) return {};
  std::string sql = "UPDATE imported_translations SET " + parts[0];
  if (parts.size() > 1) sql += ", " + parts[1];
  sql += " WHERE code = ?";
  // Placeholders are filled by position, so the code must be added last to match the WHERE clause.
  // With both names given, the values are name, abbreviation, code.
  values.emplace_back(code);
  auto stmt = TRY(conn.prepare(sql));
  TRY(stmt.bind_all(std::span<const db::Param>(values)));
  // An UPDATE does its work when stepped and returns no rows, so the loop has nothing to do but
  // run it to the end and pass on an error.
  while (TRY(stmt.step())) {
  }
  return {};
}

// Verses are deleted explicitly because the tables have no cascade between them. An unknown code
// deletes nothing and still succeeds.
Result<void> delete_imported_translation(db::Connection& conn, std::string_view code) {
  return conn.transaction([&](db::Connection& c) -> Result<void> {
    TRY(c.execute("DELETE FROM imported_verses WHERE translation = ?1", {code}));
    TRY(c.execute("DELETE FROM imported_translations WHERE code = ?1", {code}));
    return {};
  });
}

// DISTINCT is needed because the table holds a row per verse. A code or book with no verses gives
// an empty list, not an error.
Result<std::vector<int64_t>> imported_chapters(db::Connection& conn, std::string_view code, int64_t book) {
  return int_rows(conn,
                  "SELECT DISTINCT chapter_number FROM imported_verses WHERE translation = ?1 AND book_number = ?2"
                  " ORDER BY chapter_number ASC",
                  {code, book});
}

// Returns the numbers actually stored, so a chapter missing verse 3 answers 1, 2, 4, and callers
// should not assume an unbroken run.
Result<std::vector<int64_t>> imported_verse_numbers(db::Connection& conn, std::string_view code, int64_t book,
                                                    int64_t chapter) {
  return int_rows(conn,
                  "SELECT verse_number FROM imported_verses WHERE translation = ?1 AND book_number = ?2"
                  " AND chapter_number = ?3 ORDER BY verse_number ASC",
                  {code, book, chapter});
}

Result<std::vector<std::pair<int64_t, std::string>>> imported_chapter_verses(db::Connection& conn,
                                                                             std::string_view code, int64_t book,
                                                                             int64_t chapter) {
  return conn.query_map(
      "SELECT verse_number, text FROM imported_verses WHERE translation = ?1 AND book_number = ?2"
      " AND chapter_number = ?3 ORDER BY verse_number ASC",
      {code, book, chapter}, [](const db::Row& r) -> Result<std::pair<int64_t, std::string>> {
        return std::pair<int64_t, std::string>{TRY(r.get<int64_t>(0)), TRY(r.get<std::string>(1))};
      });
}

std::optional<std::string> imported_verse_text(db::Connection& conn, std::string_view code, int64_t book,
                                               int64_t chapter, int64_t verse) {
  // An exact match: answering the next stored verse instead would show the
  // wrong verse, and a range over a gap would repeat one text twice.
  auto text = conn.query_optional(
      "SELECT text FROM imported_verses WHERE translation = ?1 AND book_number = ?2 AND chapter_number = ?3"
      " AND verse_number = ?4",
      {code, book, chapter, verse}, [](const db::Row& r) { return r.get<std::string>(0); });
  // A failed query and a verse that is not stored both answer nullopt, so the caller cannot tell
  // them apart.
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

}  // namespace vantora::bible
