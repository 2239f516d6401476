#include "app/settings/recovery.h"

#include <cctype>

#include "app/settings/records.h"

namespace vantora::settings {

using records::Json;

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8_sequence_at(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t len = 0;
  uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
  else return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (t & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not text.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

// Windows-1252's 0x80–0x9F; the rest of the upper half is Latin-1.
constexpr char16_t CP1252_HIGH[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Builds the members read so far; stops at the first fault.
class Salvage {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return value(Json(nullptr), false); }
  bool boolean(bool b) { return value(Json(b), false); }
  bool number_integer(number_integer_t v) { return value(Json(v), true); }
  bool number_unsigned(number_unsigned_t v) { return value(Json(v), true); }
  bool number_float(number_float_t v, const string_t&) { return value(Json(v), true); }
  bool string(string_t& s) { return value(Json(std::move(s)), false); }
  bool binary(binary_t&) { return false; }
  bool start_object(size_t) {
    stack_.push_back({Json::object(), pending_key_});
    last_was_number_ = false;
    return true;
  }
  bool key(string_t& k) {
    pending_key_ = std::move(k);
    last_was_number_ = false;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) {
    stack_.push_back({Json::array(), pending_key_});
    last_was_number_ = false;
    return true;
  }
  bool end_array() { return close(); }
  explicit Salvage(std::string_view text) : text_(text) {}

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) {
    // A number the text ends in may be the front of a longer one.
    if (last_was_number_ && !stack_.empty() && ends_in_number_char()) drop_last(stack_.back().value);
    // Close what is open from the inside out: objects keep what they hold,
    // an array cut short goes.
    while (stack_.size() > 1) {
      Open top = std::move(stack_.back());
      stack_.pop_back();
      if (top.value.is_object() && stack_.back().value.is_object()) stack_.back().value[top.key] = std::move(top.value);
    }
    return false;
  }

  std::optional<Json> result() {
    if (!root_.is_null()) return root_;
    if (!stack_.empty() && stack_.front().value.is_object()) return std::move(stack_.front().value);
    return std::nullopt;
  }

 private:
  struct Open {
    Json value;
    std::string key;  // the member it belongs to in its parent object
  };

  bool value(Json v, bool is_number) {
    last_was_number_ = is_number;
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    add(stack_.back(), std::move(v));
    return true;
  }
  void add(Open& parent, Json v) {
    if (parent.value.is_object()) parent.value[pending_key_] = std::move(v);
    else parent.value.push_back(std::move(v));
    last_key_ = pending_key_;
  }
  bool close() {
    Open top = std::move(stack_.back());
    stack_.pop_back();
    last_was_number_ = false;
    if (stack_.empty()) {
      root_ = std::move(top.value);
      return true;
    }
    pending_key_ = top.key;
    add(stack_.back(), std::move(top.value));
    return true;
  }
  void drop_last(Json& container) {
    if (container.is_object()) container.erase(last_key_);
    else if (container.is_array() && !container.empty()) container.erase(container.size() - 1);
  }

  bool ends_in_number_char() const {
    size_t end = text_.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos) return false;
    const char c = text_[end];
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
  }

  std::string_view text_;
  std::vector<Open> stack_;
  std::string pending_key_;
  std::string last_key_;
  Json root_;
  bool last_was_number_ = false;
};

// The value at a dotted key path, or nullptr.
Json* at_path(Json& root, std::string_view path) {
  Json* at = &root;
  while (!path.empty()) {
    const size_t dot = path.find('.');
    const std::string key(path.substr(0, dot));
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return at;
}

const Json* at_path(const Json& root, std::string_view path) { return at_path(const_cast<Json&>(root), path); }

}  // namespace

std::optional<std::string> mend_utf8(std::string_view bytes) {
  std::string out;
  bool mended = false;
  for (size_t i = 0; i < bytes.size();) {
    if (size_t len = utf8_sequence_at(bytes, i)) {
      out.append(bytes.substr(i, len));
      i += len;
      continue;
    }
    const auto c = static_cast<unsigned char>(bytes[i]);
    append_utf8(out, c >= 0xA0 ? c : CP1252_HIGH[c - 0x80]);
    mended = true;
    ++i;
  }
  if (!mended) return std::nullopt;
  return out;
}

std::optional<Json> salvage_json_object(std::string_view text) {
  Salvage s(text);
  (void)Json::sax_parse(text.begin(), text.end(), &s, Json::input_format_t::json, true);
  auto got = s.result();
  if (!got || !got->is_object()) return std::nullopt;
  return got;
}

std::vector<std::string> set_back_unreadable(Json& object, const Json& defaults) {
  std::vector<std::string> set_back;
  // Each round mends the first key that fails; a record has a few dozen.
  for (int round = 0; round < 256; ++round) {
    if (records::from_json<AppSettings>(object)) return set_back;
    std::string path = failing_settings_path(object);
    if (path.empty()) {
      object = defaults;
      set_back.push_back("");
      return set_back;
    }
    // The deepest key the defaults know; a key they do not (a list's
    // element) is mended by its parent.
    std::string where = path;
    while (!where.empty() && !at_path(defaults, where)) {
      const size_t dot = where.rfind('.');
      where = dot == std::string::npos ? std::string() : where.substr(0, dot);
    }
    Json* slot = where.empty() ? nullptr : at_path(object, where);
    if (!slot) {
      object = defaults;
      set_back.push_back("");
      return set_back;
    }
    *slot = *at_path(defaults, where);
    set_back.push_back(where);
  }
  object = defaults;
  set_back.push_back("");
  return set_back;
}

std::string setting_label(std::string_view path) {
  if (path.empty()) return "all settings";
  auto words = [](std::string_view part) {
    std::string out;
    for (char c : part) {
      if (c == '_') {
        out += ' ';
      } else if (std::isupper(static_cast<unsigned char>(c))) {
        if (!out.empty() && out.back() != ' ') out += ' ';
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else {
        out += c;
      }
    }
    return out;
  };
  const size_t dot = path.find('.');
  if (dot == std::string_view::npos) return words(path);
  std::string inner;
  for (std::string_view rest = path.substr(dot + 1); !rest.empty();) {
    const size_t next = rest.find('.');
    if (!inner.empty()) inner += ' ';
    inner += words(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
  }
  return words(path.substr(0, dot)) + " (" + inner + ")";
}

}  // namespace vantora::settings
