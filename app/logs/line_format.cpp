/*
 * Turns one diagnostic line into the single text line that the day logs store. Each part is made
 * valid UTF-8 or upper-cased first and then stripped of line breaks, so one entry can never spread
 * over two lines. The functions keep no state, so threads can format at the same time.
 */
#include "app/logs/line_format.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/shell/text.h"

namespace vantora::logs {
namespace {

void breaks_to_spaces(std::string& s) {
  // Working byte by byte cannot split a character, as bytes of multi-byte UTF-8 sequences are all
  // 0x80 or above. A CR LF pair becomes two spaces.
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
}

}  // namespace

std::string log_time_text(int64_t unix_ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds(unix_ms)};
  // Rounding down, not towards zero, keeps the time of day positive before 1970: -1 ms gives
  // 1969-12-31T23:59:59.999Z.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) return std::to_string(unix_ms);
  const hh_mm_ss<milliseconds> tod{t - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", y, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(tod.hours().count()),
                static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()),
                static_cast<int>(tod.subseconds().count()));
  return buf;
}

std::string upper_level(std::string_view level) {
  // The program's own levels are ASCII, where the full mapping is the plain one.
  if (std::all_of(level.begin(), level.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(level);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  std::string out;
  // The root locale keeps the result independent of the machine's language; Turkish rules, for
  // one, would change the letter i.
  icu::UnicodeString::fromUTF8(icu::StringPiece(level.data(), static_cast<int32_t>(level.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string format_log_line(const DiagLine& line) {
  std::string message = is_valid_utf8(line.msg) ? line.msg : utf8_lossy(line.msg);
  // No more bytes than the limit's characters: nothing to count.
  if (message.size() > LOG_MESSAGE_MAX_CHARS) {
    size_t i = 0;
    size_t chars = 0;
    while (i < message.size() && chars < LOG_MESSAGE_MAX_CHARS) {
      utf8_next(message, i);
      ++chars;
    }
    // Many bytes need not mean many characters: 1500 two-byte ones take 3000 bytes, the loop
    // reaches the end and nothing is cut.
    if (i < message.size()) {
      message.resize(i);
      message += "\xE2\x80\xA6";
    }
  }
  breaks_to_spaces(message);
  std::string level = upper_level(line.level);
  breaks_to_spaces(level);
  std::string target = utf8_lossy(line.tag);
  breaks_to_spaces(target);

  std::string out = log_time_text(line.ts);
  // The 8 covers the fixed text: " [", "] [", "] " and the line feed.
  out.reserve(out.size() + level.size() + target.size() + message.size() + 8);
  out += " [";
  out += level;
  out += "] [";
  out += target;
  out += "] ";
  out += message;
  out += '\n';
  return out;
}

std::string dropped_lines_notice(uint64_t n) {
  return "(" + std::to_string(n) + " lines not written: the disk was not keeping up)\n";
}

}  // namespace vantora::logs
