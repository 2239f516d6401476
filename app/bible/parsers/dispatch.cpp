/*
 * Turns a path into a ParsedBible by its extension alone. Database modules are handed on as a
 * path, while text formats are first read whole under a size cap, converted to UTF-8 and only then
 * given to their parser. The file's name without its extension travels along as the title to fall
 * back on. A file system failure while a text is read comes back as the io kind, and a file that
 * is too large or of an unsupported type as invalid input.
 */
#include <fstream>

#include "app/bible/parsers/parsers.h"
#include "app/bible/text_case.h"
#include "app/shell/text.h"

namespace vantora::bible {

namespace {

Result<std::string> read_text_file(const std::filesystem::path& path, std::string_view extension) {
  std::string bytes =
      TRY(read_whole_file(path, MAX_BIBLE_TEXT_FILE_BYTES, "This file is too large to be a Bible (more than 512 MB)."));
  return bible_text_to_utf8(std::move(bytes), extension);
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path, uintmax_t max_bytes,
                                    std::string_view too_large) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(AppError::io(ec.message()));
  // Checked before the buffer below is allocated, so an oversized file costs no memory. A file of
  // exactly max_bytes passes.
  if (size > max_bytes) return fail(AppError::invalid_input(std::string(too_large)));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(AppError::io("could not open " + path.filename().string() + " for reading"));
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank after its size was taken gives fewer bytes than size and is refused, not
  // padded with zero bytes.
  if (static_cast<uintmax_t>(in.gcount()) != size) return fail(AppError::io("could not read the whole file"));
  return bytes;
}

std::string bible_file_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // A leading dot is part of the name: ".json" has no extension, while "bible.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0) return "";
  const std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return "";
  return to_lower_full(ext);
}

std::string bible_file_default_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  if (stem.empty() || !is_valid_utf8(stem)) return "Imported Bible";
  return stem;
}

Result<ParsedBible> parse_bible_file(const std::filesystem::path& path) {
  const std::string ext = bible_file_extension(path);
  const std::string name = bible_file_default_name(path);
  if (ext == "db" || ext == "bbl" || ext == "bblx" || ext == "bbli" || ext == "sqlite" || ext == "sqlite3" ||
      ext == "mybible")
    return parse_sqlite_bible_file(path, name);
  if (ext == "xml" || ext == "xmm" || ext == "json" || ext == "sql") {
    std::string text = TRY(read_text_file(path, ext));
    if (ext == "json") return parse_json_bible(text, name);
    if (ext == "sql") return parse_sql_dump_bible(text, name);
    return parse_xml_bible(text, name);
  }
  return fail(AppError::invalid_input("Unsupported file type \"" + (ext.empty() ? std::string("unknown") : ext) +
                                      "\". Supported: JSON, Zefania XML, SQLite modules (MySword/e-Sword), and "
                                      ".sql dumps."));
}

}  // namespace vantora::bible
