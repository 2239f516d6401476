#pragma once
// Readers of Bible files into a ParsedBible. They read leniently and skip
// what they cannot read; they fail (invalid input, a whole sentence) only
// when the file is of the wrong kind or yields no verse, and pass database
// failures on as the database kind.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/bible/records.h"
#include "app/db/connection.h"
#include "app/shell/error.h"

namespace vantora::bible {

// A book number (1..66) from a file's token: digits ("066"), or a name or
// short form ("Gen.", "1 Jn"). Nothing for anything else.
std::optional<int64_t> book_number_from_token(std::string_view token);

// Zefania XML.
Result<ParsedBible> parse_xml_bible(std::string_view text, std::string_view default_name);
// Plain text of an element's raw content: tags become spaces, numeric and the
// five named references decoded, white space collapsed.
std::string clean_xml_text(std::string_view raw);

// The four JSON shapes ("verses", "books", a bare list, nested objects).
Result<ParsedBible> parse_json_bible(std::string_view text, std::string_view default_name);

// SQLite modules: the file is opened read-only; its schema is not trusted.
Result<ParsedBible> parse_sqlite_bible_file(const std::filesystem::path& path, std::string_view default_name);
Result<ParsedBible> read_sqlite_bible(db::Connection& conn, std::string_view source_format,
                                      std::string_view default_name);
// Verse text of a module with its markup removed.
std::string clean_sqlite_verse_text(std::string_view text);

// What a SQL dump may cost: how long its statements may run, how many
// SQLite program steps they may take and how large the database they build
// may grow. A limit of 0 follows the dump's size: a Bible is some 31,000
// rows, and a dump that builds far more than its own text holds is hostile.
struct SqlDumpLimits {
  std::chrono::milliseconds run_budget{60'000};
  int64_t max_database_bytes = 0;
  const base::Clock* clock = nullptr;  // the system clock when null
  int64_t max_steps = 0;
};

// Why a dump did not load.
enum class SqlDumpRefusal { NotLoaded, TooMuchWork };

// SQL dumps (SQLite's own dialect, as its command line writes them, or
// MySQL's after a clean-up).
Result<ParsedBible> parse_sql_dump_bible(std::string_view text, std::string_view default_name,
                                         const SqlDumpLimits& limits = {});
// The dump run in a fresh in-memory database that may only create tables and
// indexes, insert into them and read them (plus the few statements the
// sqlite3 command line writes around them); a refusal when any statement
// fails or the dump goes over its limits.
std::expected<db::Connection, SqlDumpRefusal> load_sql_into_memory(std::string_view sql,
                                                                   const SqlDumpLimits& limits = {});
// The MySQL-only syntax taken out of a dump; quoted literals are left as
// written apart from their backslash escapes, which become SQLite's form.
std::string rewrite_mysql_dump(std::string_view text);

// The whole file, refused (invalid input, `too_large`) above `max_bytes`; a
// failed read is the io kind.
Result<std::string> read_whole_file(const std::filesystem::path& path, uintmax_t max_bytes,
                                    std::string_view too_large);

// The largest file the readers of a whole text take in.
inline constexpr uintmax_t MAX_BIBLE_TEXT_FILE_BYTES = uintmax_t{512} << 20;

// A text file's bytes as UTF-8, read in the encoding its byte-order mark or
// (XML) declaration or (SQL dump) SET NAMES gives, else as UTF-8. Refused in
// words (invalid input) when it cannot be read that way.
Result<std::string> bible_text_to_utf8(std::string bytes, std::string_view extension);

// The reader that the file's extension names.
Result<ParsedBible> parse_bible_file(const std::filesystem::path& path);
// The lower-cased extension ("" for none), and the name without it
// ("Imported Bible" for none).
std::string bible_file_extension(const std::filesystem::path& path);
std::string bible_file_default_name(const std::filesystem::path& path);

}  // namespace vantora::bible
