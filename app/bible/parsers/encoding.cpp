// Bible files come from many programs: most are UTF-8, some are UTF-16 with
// a byte-order mark, and older XML files say in their declaration that they
// are Latin-1 or a Windows code page. Each is read as it says; only a file
// that cannot be read as what it says (or says nothing and is not UTF-8) is
// refused, in words.
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>

#include <memory>

#include "app/bible/parsers/parsers.h"
#include "app/shell/text.h"

namespace vantora::bible {

namespace {

constexpr size_t DECLARATION_LOOKAHEAD = 512;

bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// What a byte-order mark, or the zero bytes around the first character of a
// JSON or XML text, say the encoding is; "" for none.
std::string_view marked_encoding(std::string_view b, size_t& mark) {
  mark = 0;
  if (starts(b, "\xEF\xBB\xBF")) return mark = 3, "UTF-8";
  if (starts(b, std::string_view("\xFF\xFE\0\0", 4))) return mark = 4, "UTF-32LE";
  if (starts(b, std::string_view("\0\0\xFE\xFF", 4))) return mark = 4, "UTF-32BE";
  if (starts(b, "\xFF\xFE")) return mark = 2, "UTF-16LE";
  if (starts(b, "\xFE\xFF")) return mark = 2, "UTF-16BE";
  if (b.size() >= 4 && b[0] == 0 && b[1] != 0 && b[2] == 0 && b[3] != 0) return "UTF-16BE";
  if (b.size() >= 4 && b[0] != 0 && b[1] == 0 && b[2] != 0 && b[3] == 0) return "UTF-16LE";
  return "";
}

// The value of encoding="..." in an XML declaration at the very start.
std::string declared_xml_encoding(std::string_view text) {
  std::string_view head = text.substr(0, DECLARATION_LOOKAHEAD);
  if (!starts(head, "<?xml")) return "";
  const size_t end = head.find("?>");
  if (end == std::string_view::npos) return "";
  std::string decl = lowered(head.substr(0, end));
  size_t at = decl.find("encoding");
  if (at == std::string::npos) return "";
  at = decl.find_first_not_of(" \t\r\n", at + 8);
  if (at == std::string::npos || decl[at] != '=') return "";
  at = decl.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string::npos || (decl[at] != '"' && decl[at] != '\'')) return "";
  const size_t close = decl.find(decl[at], at + 1);
  if (close == std::string::npos) return "";
  return std::string(head.substr(at + 1, close - at - 1));
}

// "SET NAMES latin1" in a MySQL dump.
std::string declared_sql_encoding(std::string_view text) {
  std::string head = lowered(text.substr(0, 4096));
  size_t at = head.find("set names ");
  if (at == std::string::npos) return "";
  at += 10;
  size_t end = head.find_first_of(" ;*\r\n", at);
  std::string name = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
  // MySQL's latin1 is the Windows code page, not ISO-8859-1.
  if (name == "latin1") return "windows-1252";
  if (name.starts_with("utf8")) return "UTF-8";
  return name;
}

bool is_utf8_name(std::string_view name) {
  const std::string n = lowered(name);
  return n == "utf-8" || n == "utf8";
}

AppError cannot_read(std::string_view encoding) {
  return AppError::invalid_input("This file says its text is in the \u201C" + std::string(encoding) +
                                 "\u201D encoding, which Vantora cannot read. Open it in a text editor, save it as "
                                 "UTF-8 and import it again.");
}

Result<std::string> convert(std::string_view bytes, std::string_view encoding) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(std::string(encoding).c_str(), &status),
                                                          ucnv_close);
  if (U_FAILURE(status) || !conv) return fail(cannot_read(encoding));
  // A byte that is no character of the encoding stops the reading: the file
  // is refused rather than read with characters made up.
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  icu::UnicodeString text;
  UChar buf[1 << 14];
  const char* src = bytes.data();
  const char* const end = bytes.data() + bytes.size();
  for (;;) {
    UChar* out = buf;
    status = U_ZERO_ERROR;
    ucnv_toUnicode(conv.get(), &out, buf + std::size(buf), &src, end, nullptr, true, &status);
    text.append(buf, static_cast<int32_t>(out - buf));
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) {
      const size_t at = static_cast<size_t>(src - bytes.data());
      return fail(AppError::invalid_input(
          "This file says its text is in the \u201C" + std::string(encoding) + "\u201D encoding, but near byte " +
          std::to_string(at) + " it holds bytes that are not text in that encoding; the file may be damaged."));
    }
    break;
  }
  std::string utf8;
  text.toUTF8String(utf8);
  return utf8;
}

}  // namespace

Result<std::string> bible_text_to_utf8(std::string bytes, std::string_view extension) {
  size_t mark = 0;
  std::string encoding(marked_encoding(bytes, mark));
  if (encoding.empty()) {
    if (extension == "xml" || extension == "xmm") encoding = declared_xml_encoding(bytes);
    else if (extension == "sql") encoding = declared_sql_encoding(bytes);
    // A declaration read as plain bytes cannot be in UTF-16 or UTF-32 (their
    // files start with a mark or zero bytes): it was saved as UTF-8 since.
    const std::string l = lowered(encoding);
    if (l.starts_with("utf-16") || l.starts_with("utf-32") || l.starts_with("ucs")) encoding = "UTF-8";
  }
  if (encoding.empty() || is_utf8_name(encoding)) {
    std::string_view text = std::string_view(bytes).substr(mark);
    if (is_valid_utf8(text)) return mark ? std::string(text) : std::move(bytes);
    return fail(AppError::invalid_input(
        encoding.empty()
            ? "This file's text is not UTF-8, and the file does not say which encoding it uses. Open it in a text "
              "editor, save it as UTF-8 and import it again."
            : "This file says its text is UTF-8, but it holds bytes that are not UTF-8 text; the file may be "
              "damaged. Open it in a text editor, save it as UTF-8 and import it again."));
  }
  return convert(std::string_view(bytes).substr(mark), encoding);
}

}  // namespace vantora::bible
