// SQLite Bible modules. A module is a file from outside: it is opened
// read-only, its schema is not trusted (no function with side effects runs
// from a view or trigger of it), it may attach nothing, and its virtual
// tables are never touched, since they would run code the file names.
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "app/bible/imported.h"
#include "app/bible/parsers/parsers.h"
#include "app/bible/parsers/text_passes.h"
#include "app/bible/text_case.h"
#include "app/shell/text.h"

namespace vantora::bible {

namespace {

// Given for an unusable path, for something that is not a regular file and for a failed open
// alike.
constexpr const char* NOT_READABLE = "This file is not a readable SQLite database.";

// Names are compared after lower-casing the column, so entries in these four lists must be in
// lower case to match.
const char* const BOOK_NAMES[] = {"b", "book", "bookid", "book_id", "booknumber", "book_number"};
const char* const CHAPTER_NAMES[] = {"c", "chap", "chapter", "chapternumber", "chapter_number"};
const char* const VERSE_NAMES[] = {"v", "vers", "verse", "versenumber", "verse_number"};
const char* const TEXT_NAMES[] = {"t", "text", "body", "content", "scripture", "versetext", "verse_text"};

// Table and column names come from the file and cannot be bound as parameters, so they go into the
// SQL quoted, with inner quotes doubled: a"b becomes "a""b". Without the doubling a name could end
// its quotes and be read as SQL.
std::string quote_ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The table's column order decides, not the order of the list: with columns book_id and b, book_id
// is taken. The name is returned as the table spells it.
template <size_t N>
std::optional<std::string> pick_column(const std::vector<std::string>& columns, const char* const (&names)[N]) {
  for (const std::string& c : columns) {
    std::string lower = to_lower_full(c);
    for (const char* n : names)
      if (lower == n) return c;
  }
  return std::nullopt;
}

// Whole numbers only: 3.0 gives 3, 3.5 gives nothing, and 1e300 gives the largest int64.
std::optional<int64_t> saturating_integer(double d) {
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  // The bound is 2^63, since the largest int64 has no exact double. Casting a double at or above
  // it would be undefined behaviour, so the ends are handled before the cast.
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Text must be plain digits with an optional sign once trimmed: " +07 " gives 7, while "7a" and
// "1.0" give nothing. A value that is no integer, real or text gives nothing either.
std::optional<int64_t> sql_value_as_integer(const db::Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return saturating_integer(*d);
  if (const auto* s = std::get_if<std::string>(&v)) {
    std::string_view t = trim_unicode(*s);
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
      negative = t[0] == '-';
      t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    for (char c : t)
      if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes a minus but no plus, so the sign was cut off above and only a minus is put
    // back. Parsing with the minus in place also lets the smallest int64 through.
    std::string digits = negative ? "-" + std::string(t) : std::string(t);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Too many digits for an int64 end here with nothing, unlike a large real, which is clamped.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

std::string sql_value_as_text(const db::Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) {
    // Fixed notation has no exponent, so it can be long: the largest double has 309 digits before
    // the point, and very small ones need over 320 after it. Both fit in 400.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
    if (ec != std::errc()) return {};
    return std::string(buf, end);
  }
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

// Numbers must lie within 1 to 66. Text goes to book_number_from_token and not through the integer
// reading above.
std::optional<int64_t> sql_value_as_book(const db::Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) {
    if (*i >= 1 && *i <= 66) return *i;
    return std::nullopt;
  }
  if (const auto* d = std::get_if<double>(&v)) {
    auto n = saturating_integer(*d);
    if (n && *n >= 1 && *n <= 66) return n;
    return std::nullopt;
  }
  if (const auto* s = std::get_if<std::string>(&v)) return book_number_from_token(*s);
  return std::nullopt;
}

// Looks only at the first row and tries the names in the order given, so a blank Title falls
// through to Description. The caller must already know that Details is not a virtual table,
// because preparing this query would touch it.
std::optional<std::string> read_sqlite_bible_details(db::Connection& conn, std::initializer_list<const char*> names) {
  auto stmt = conn.prepare("SELECT * FROM Details LIMIT 1");
  if (!stmt) return std::nullopt;
  std::vector<std::string> columns;
  for (int i = 0; i < stmt->column_count(); ++i) columns.push_back(to_lower_full(stmt->column_name(i)));
  auto stepped = stmt->step();
  if (!stepped || !*stepped) return std::nullopt;
  db::Row row = stmt->row();
  for (const char* name : names) {
    std::string wanted = to_lower_full(name);
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] != wanted) continue;
      std::string text(trim_unicode(sql_value_as_text(row.value(static_cast<int>(i)))));
      if (!text.empty()) return text;
      // Column names are compared in lower case. Once a column of this name proves blank, the
      // search moves on to the next name.
      break;
    }
  }
  return std::nullopt;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  return equal_ignoring_ascii_case(s.substr(0, prefix.size()), prefix);
}

}  // namespace

// Drops whatever stands inside angle, square or curly brackets and puts a space at each closing
// one, so that words on either side do not join: "God[1]said" becomes "God said". The depths are
// counted apart, and a closing bracket without an opener leaves its depth at 0. Working by bytes
// does not harm UTF-8, as no multibyte character contains a bracket's byte.
std::string clean_sqlite_verse_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int angle = 0, square = 0, curly = 0;
  for (char c : text) {
    switch (c) {
      case '<': ++angle; break;
      case '[': ++square; break;
      case '{': ++curly; break;
      case '>': if (angle > 0) --angle; out += ' '; break;
      case ']': if (square > 0) --square; out += ' '; break;
      case '}': if (curly > 0) --curly; out += ' '; break;
      default:
        if (angle == 0 && square == 0 && curly == 0) out += c;
    }
  }
  // Entities are decoded after the brackets are dealt with, so "&lt;i&gt;" comes out as the text
  // "<i>" and is not dropped as a tag.
  out = replace_all(out, "&nbsp;", " ");
  out = replace_all(out, "&amp;", "&");
  out = replace_all(out, "&lt;", "<");
  out = replace_all(out, "&gt;", ">");
  return collapse_whitespace(out);
}

// Shared by SQLite files and loaded SQL dumps. It takes the names from a Details table if there is
// one, picks the largest table with book, chapter, verse and text columns, and then reads that
// table's rows. Rows that cannot be used are skipped quietly; it is an error only when no table
// fits or no verse is left.
Result<ParsedBible> read_sqlite_bible(db::Connection& conn, std::string_view source_format,
                                      std::string_view default_name) {
  struct Listed {
    std::string name;
    bool is_virtual = false;
  };
  // Asking for type 'table' leaves out views. The schema keeps the statement that made each table,
  // and its opening words tell a virtual table from an ordinary one without touching it.
  auto listed = TRY(conn.query_map("SELECT name, sql FROM sqlite_master WHERE type='table'", {},
                                   [](const db::Row& r) -> Result<Listed> {
                                     Listed l{TRY(r.get<std::string>(0)), false};
                                     auto sql = TRY(r.get<std::optional<std::string>>(1));
                                     l.is_virtual = sql && starts_with_ci(*sql, "CREATE VIRTUAL");
                                     return l;
                                   }));
  // SQLite reserves the sqlite_ prefix for its own tables, such as sqlite_sequence, which hold no
  // verses.
  std::vector<Listed> tables;
  for (auto& l : listed)
    if (!l.name.starts_with("sqlite_")) tables.push_back(std::move(l));

  ParsedBible bible;
  bible.source_format = std::string(source_format);
  bool has_details = false;
  for (const Listed& t : tables) has_details = has_details || (!t.is_virtual && to_lower_full(t.name) == "details");
  if (has_details) {
    bible.full_name = read_sqlite_bible_details(conn, {"Title", "Description", "Abbreviation"})
                          .value_or(std::string(default_name));
    bible.abbreviation = read_sqlite_bible_details(conn, {"Abbreviation"});
    bible.language = read_sqlite_bible_details(conn, {"Language"});
    // The order is one of preference: the first of these columns with text in it wins.
    bible.copyright = read_sqlite_bible_details(conn, {"Rights", "Copyright", "Publisher", "Comments"});
  } else {
    bible.full_name = std::string(default_name);
  }

  struct Chosen {
    std::string table, book, chapter, verse, text;
    int64_t rows = 0;
  };
  std::optional<Chosen> chosen;
  for (const Listed& t : tables) {
    if (t.is_virtual || to_lower_full(t.name) == "details") continue;
    auto columns = conn.query_map("PRAGMA table_info(" + quote_ident(t.name) + ")", {},
                                  [](const db::Row& r) { return r.get<std::string>(1); });
    // A table whose columns cannot be read is passed over, so that one damaged table does not
    // spoil the rest.
    if (!columns) continue;
    auto book = pick_column(*columns, BOOK_NAMES);
    auto chapter = pick_column(*columns, CHAPTER_NAMES);
    auto verse = pick_column(*columns, VERSE_NAMES);
    // startverse counts only when the table has no ordinary verse column.
    if (!verse) {
      for (const std::string& c : *columns)
        if (to_lower_full(c) == "startverse") {
          verse = c;
          break;
        }
    }
    auto text = pick_column(*columns, TEXT_NAMES);
    if (!book || !chapter || !verse || !text) continue;
    auto rows = conn.query_value<int64_t>("SELECT COUNT(*) FROM " + quote_ident(t.name));
    if (!rows) continue;
    // The strict comparison keeps the earlier table on a tie. With 500 rows in one and 31,102 in
    // another, the second is chosen wherever it stands in the list.
    if (!chosen || *rows > chosen->rows) chosen = Chosen{t.name, *book, *chapter, *verse, *text, *rows};
  }
  if (!chosen)
    return fail(AppError::invalid_input(
        "No Bible verse table found (expected columns like Book/Chapter/Verse/Text)."));

  // Only ASCII letters and digits of the table name are kept, in capitals: t_kjv gives KJV and
  // engwebbe_vpl gives ENGWEBBE. A code of more than eight characters, such as BIBLEVERSES from
  // t_bible_verses, is taken for no abbreviation, and the field stays empty.
  if (!bible.abbreviation) {
    std::string_view name = chosen->table;
    if (name.starts_with("t_") || name.starts_with("T_")) name.remove_prefix(2);
    if (name.size() >= 4 && (name.ends_with("_vpl") || name.ends_with("_VPL"))) name.remove_suffix(4);
    std::string code;
    for (char c : name) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (!code.empty() && code.size() <= 8) {
      bible.abbreviation = code;
      // A title found in Details stays; only a name that still equals the default is replaced.
      if (bible.full_name == default_name) bible.full_name = code;
    }
  }

  // The values are read below by position, 0 to 3, so the order of these columns matters. There is
  // no ORDER BY: verses keep the order in which SQLite returns them.
  auto stmt = TRY(conn.prepare("SELECT " + quote_ident(chosen->book) + " AS b, " + quote_ident(chosen->chapter) + " AS c, " +
                               quote_ident(chosen->verse) + " AS v, " + quote_ident(chosen->text) + " AS t FROM " +
                               quote_ident(chosen->table)));
  while (TRY(stmt.step())) {
    db::Row row = stmt.row();
    auto book = sql_value_as_book(row.value(0));
    auto chapter = sql_value_as_integer(row.value(1));
    auto verse = sql_value_as_integer(row.value(2));
    // Chapter or verse 0 is left out along with unreadable numbers. There is no upper bound and no
    // check for a reference that occurs twice.
    if (!book || !chapter || !verse || *chapter < 1 || *verse < 1) continue;
    std::string text = clean_sqlite_verse_text(sql_value_as_text(row.value(3)));
    if (text.empty()) continue;
    bible.verses.push_back(ParsedVerse{*book, *chapter, *verse, std::move(text)});
  }
  if (bible.verses.empty()) return fail(AppError::invalid_input("The verse table had no readable verses."));
  return bible;
}

Result<ParsedBible> parse_sqlite_bible_file(const std::filesystem::path& path, std::string_view default_name) {
  const std::string& native = path.native();
  // SQLite takes file names as UTF-8, and a NUL inside would end the name early and could open
  // another file.
  if (!is_valid_utf8(native) || native.find('\0') != std::string::npos)
    return fail(AppError::invalid_input(NOT_READABLE));
  std::error_code ec;
  // The error code overload does not throw; a missing file, a directory or a pipe all end here.
  if (!std::filesystem::is_regular_file(path, ec)) return fail(AppError::invalid_input(NOT_READABLE));
  auto conn = db::Connection::open_uri(db::file_uri(path, {{"mode", "ro"}}), db::Connection::read_only_options());
  if (!conn) return fail(AppError::invalid_input(NOT_READABLE));
  sqlite3* raw = conn->raw();
  // These settings belong to the connection and must be in place before read_sqlite_bible runs its
  // first query.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_limit(raw, SQLITE_LIMIT_ATTACHED, 0);
  auto result = read_sqlite_bible(*conn, "sqlite", default_name);
  (void)conn->close();
  // The result owns its strings, so it outlives the connection closed above.
  return result;
}

}  // namespace vantora::bible
