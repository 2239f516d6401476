/*
 * Turns Markdown note lines into plain text, reads log file sizes, joins timed tokens into words
 * and writes the phone lists as JSON. The functions keep no state between calls. Unreadable log
 * files count as 0 instead of failing, and the JSON is built by hand in a fixed key order, with
 * write_string used for the text values.
 */
#include "app/broadcast/support/operations.h"

#include <algorithm>
#include <system_error>

#include "app/records/json.h"
#include "app/shell/text.h"

namespace vantora::broadcast_support {
namespace {

bool starts_with_space(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  return is_unicode_space(utf8_next(s, i));
}

// One pass from left to right that never looks again at what it kept: "***" without "**" is "*".
// The mark must not be empty, since an empty one would match without moving i.
void erase_all(std::string& s, std::string_view mark) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, mark.size(), mark) == 0) {
      i += mark.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  s = std::move(out);
}

}  // namespace

// The steps run in order, each seeing what the last one left: "# - a" loses its heading, then its
// dash becomes a bullet.
std::string clean_note_line(std::string_view line) {
  std::string_view rest = trim_start_unicode(line);
  // For a line of nothing but '#' the search gives npos, and min cuts that down to the whole
  // length.
  rest.remove_prefix(std::min(rest.find_first_not_of('#'), rest.size()));
  rest = trim_start_unicode(rest);
  // Only one quote mark goes; what follows it is kept as written.
  if (rest.starts_with("> ")) rest.remove_prefix(2);
  std::string out;
  if (rest.starts_with("- ") || rest.starts_with("* ")) {
    out = "\u2022 ";
    out.append(rest.substr(2));
  } else {
    out.assign(rest);
  }
  // The list mark is handled before this, so these marks go from the item's text and the bullet
  // stays.
  erase_all(out, "**");
  erase_all(out, "__");
  erase_all(out, "`");
  return out;
}

// The result has one entry for each index, so position k belongs to index first + k; it is empty
// when first is not below end.
std::vector<uint64_t> broadcast_log_file_sizes(const std::optional<std::filesystem::path>& folder, uint32_t first,
                                               uint32_t end) {
  std::vector<uint64_t> sizes;
  for (uint32_t i = first; i < end; ++i) {
    uint64_t size = 0;
    if (folder) {
      const std::string name = i == 0 ? "broadcast.log" : "broadcast." + std::to_string(i) + ".log";
      std::error_code ec;
      const auto n = std::filesystem::file_size(*folder / name, ec);  // follows links
      if (!ec) size = n;
    }
    sizes.push_back(size);
  }
  return sizes;
}

std::vector<TimedWord> merge_tokens_into_words(const std::vector<TimedToken>& tokens) {
  std::vector<TimedWord> words;
  bool word_break = true;
  for (const auto& token : tokens) {
    const std::string_view text = token.text;
    // Checked before trimming, so a token of white space alone still breaks the word even though
    // it adds no text.
    if (starts_with_space(text)) word_break = true;
    const std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty()) continue;
    if (words.empty() || word_break) {
      // An end before the start is raised to it: start 10, end 4 gives 10 to 10.
      words.push_back({std::string(trimmed), token.start, std::max(token.start, token.end)});
    } else {
      TimedWord& last = words.back();
      last.text.append(trimmed);
      last.end = std::max(last.end, token.end);
    }
    // trimmed is a view into text, so differing ends mean white space was cut off the back: "in "
    // makes the next token start a new word.
    word_break = trimmed.data() + trimmed.size() != text.data() + text.size();
  }
  return words;
}

std::string serialize_usb_android_phone(const UsbAndroidPhone& phone) {
  std::string out = "{\"serial\":";
  records::write_string(phone.serial, out);
  out += ",\"model\":";
  records::write_string(phone.model, out);
  out += ",\"state\":";
  // Any state other than Device is written as unauthorized.
  out += phone.state == AndroidPhoneState::Device ? "\"device\"" : "\"unauthorized\"";
  out += '}';
  return out;
}

std::string serialize_usb_iphone(const UsbIphone& phone) {
  std::string out = "{\"serial\":";
  records::write_string(phone.serial, out);
  out += '}';
  return out;
}

std::string serialize_phone_usb_list(bool service, const std::vector<UsbIphone>& phones,
                                     const std::vector<UsbAndroidPhone>& android, bool adb) {
  std::string out = service ? "{\"service\":true,\"phones\":[" : "{\"service\":false,\"phones\":[";
  for (size_t i = 0; i < phones.size(); ++i) {
    if (i) out += ',';
    out += serialize_usb_iphone(phones[i]);
  }
  out += "],\"android\":[";
  for (size_t i = 0; i < android.size(); ++i) {
    if (i) out += ',';
    out += serialize_usb_android_phone(android[i]);
  }
  out += adb ? "],\"adb\":true}" : "],\"adb\":false}";
  return out;
}

}  // namespace vantora::broadcast_support
