/*
 * Turns JSON text into Json trees and trees back into text, with parse errors placed by line and
 * column. Both parse functions go through parse_with to one Reader, whose recursive value() moves
 * a single offset forward and stops at the first failure. Writing a tree goes through write_value,
 * shared by the compact, ordered and pretty forms, with separate functions for numbers and
 * strings. is_json answers clear cases in one pass without building a tree and leaves the rest to
 * the library. The last functions re-indent text and shorten or describe values for messages.
 */
#include "app/records/json.h"
#include "app/records/json_check.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "app/base/utf8.h"

namespace vantora::records {

std::string JsonError::text() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

JsonError error_at(std::string_view text, size_t offset, std::string message) {
  if (offset > text.size()) offset = text.size();
  size_t start_of_line = 0;
  size_t line = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      start_of_line = i + 1;
    }
  }
  return JsonError{std::move(message), line, offset - start_of_line};
}

namespace {

// ---- reader ------------------------------------------------------------------

struct Failure {
  // Points at a string literal, so a Failure can be copied freely and owns nothing.
  const char* message;
  size_t offset;
};

// A recursive-descent parser over text it does not own, so the text must outlive it. i_ is the
// first byte not yet consumed. A method that returns false has set failure_, and its caller must
// return at once, or a later failure would replace the first.
class Reader {
 public:
  Reader(std::string_view text, JsonSpan* spans) : s_(text.data()), n_(text.size()), root_(spans) {}

  // One value with optional whitespace around it is the whole text; anything after that is an
  // error.
  bool run(Json& out) {
    if (!value(out, root_)) return false;
    skip_ws();
    if (i_ < n_) return peek_fail("trailing characters");
    return true;
  }

  Failure failure() const { return failure_; }

 private:
  // error(): reading stopped just past what was consumed; peek_error(): at
  // the byte that was looked at but not consumed.
  bool fail(const char* message) {
    failure_ = {message, i_};
    return false;
  }
  bool peek_fail(const char* message) {
    // For `[1,]` the closing bracket at offset 3 is reported as 4, which error_at turns into
    // column 4, the bracket's own place counted from 1.
    failure_ = {message, i_ + 1 < n_ ? i_ + 1 : n_};
    return false;
  }

  void skip_ws() {
    while (i_ < n_) {
      char c = s_[i_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') ++i_;
      else break;
    }
  }

  bool ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
      if (i_ == n_) return fail("EOF while parsing a value");
      // The byte is consumed before it is compared, so the failure lies just past the wrong one:
      // "nulx" fails at column 4.
      if (s_[i_++] != *p) return fail("expected ident");
    }
    return true;
  }

  // Chooses the reader from the first byte. The callers differ in what they pass as span: a null
  // pointer means positions are not wanted, and every use of it is guarded.
  bool value(Json& out, JsonSpan* span) {
    skip_ws();
    if (i_ == n_) return peek_fail("EOF while parsing a value");
    // Set after the whitespace is skipped, so the span covers the value alone.
    if (span) span->start = i_;
    bool ok = true;
    switch (s_[i_]) {
      case 'n':
        ++i_;
        ok = ident("ull");
        out = nullptr;
        break;
      case 't':
        ++i_;
        ok = ident("rue");
        out = true;
        break;
      case 'f':
        ++i_;
        ok = ident("alse");
        out = false;
        break;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        ok = number(out);
        break;
      case '"': {
        ++i_;
        std::string str;
        ok = string(str);
        if (ok) out = std::move(str);
        break;
      }
      case '[':
        // depth_ starts at JSON_RECURSION_LIMIT and the container that brings it to 0 is refused,
        // so one level fewer than the limit can be open at once. This bounds the call stack, since
        // each level recurses through value(). The matching increment lets siblings use the same
        // depth again.
        if (--depth_ == 0) return peek_fail("recursion limit exceeded");
        ++i_;
        ok = array(out, span);
        ++depth_;
        break;
      case '{':
        if (--depth_ == 0) return peek_fail("recursion limit exceeded");
        ++i_;
        ok = object(out, span);
        ++depth_;
        break;
      default:
        return peek_fail("expected value");
    }
    if (span) span->end = i_;
    return ok;
  }

  bool digit_at(size_t i) const { return i < n_ && s_[i] >= '0' && s_[i] <= '9'; }

  // Checks the JSON grammar first, then converts. Plain integers stay exact where 64 bits can hold
  // them; the rest become doubles.
  bool number(Json& out) {
    const size_t start = i_;
    bool negative = false;
    if (s_[i_] == '-') {
      negative = true;
      ++i_;
    }
    if (i_ == n_) return fail("EOF while parsing a value");
    char first = s_[i_++];
    if (first == '0') {
      // A leading zero must stand alone, so "01" is refused while "0", "0.5" and "0e1" pass.
      if (digit_at(i_)) return peek_fail("invalid number");
    } else if (first >= '1' && first <= '9') {
      while (digit_at(i_)) ++i_;
    } else {
      return fail("invalid number");
    }
    const size_t int_end = i_;
    bool is_float = false;
    if (i_ < n_ && s_[i_] == '.') {
      ++i_;
      is_float = true;
      // A point needs at least one digit after it: "1." is refused.
      if (!digit_at(i_)) {
        if (i_ < n_) return peek_fail("invalid number");
        return peek_fail("EOF while parsing a value");
      }
      while (digit_at(i_)) ++i_;
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      is_float = true;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ == n_) return fail("EOF while parsing a value");
      char c = s_[i_++];
      if (c < '0' || c > '9') return fail("invalid number");
      while (digit_at(i_)) ++i_;
    }
    if (!is_float) {
      const size_t digits_start = negative ? start + 1 : start;
      uint64_t sig = 0;
      bool overflow = false;
      for (size_t k = digits_start; k < int_end; ++k) {
        uint64_t d = static_cast<uint64_t>(s_[k] - '0');
        // Asks before multiplying whether sig * 10 + d would pass the 64-bit limit. For
        // 18446744073709551615 the last step compares 1844674407370955161 with the same number and
        // goes on; with a final 6 the right side is one lower, and the number falls through to the
        // double below.
        if (sig > (std::numeric_limits<uint64_t>::max() - d) / 10) {
          overflow = true;
          break;
        }
        sig = sig * 10 + d;
      }
      if (!overflow) {
        if (!negative) {
          // Stored as unsigned, so non-negative and negative integers have different types in the
          // tree.
          out = sig;
          return true;
        }
        // The limit is 2^63, one more than the largest positive signed value, so
        // -9223372036854775808 stays an integer. The subtraction is done unsigned, where wrapping
        // is defined.
        if (sig != 0 && sig <= (uint64_t{1} << 63)) {
          out = static_cast<int64_t>(0 - sig);
          return true;
        }
        // "-0" and integers below the signed range are floats.
      }
    }
    double d = 0;
    // from_chars ignores the locale, so the decimal mark is a point everywhere. It reports the
    // same error for numbers too large and too small, which is why overflows() has to tell them
    // apart.
    auto [ptr, ec] = std::from_chars(s_ + start, s_ + i_, d);
    if (ec == std::errc::result_out_of_range || !std::isfinite(d)) {
      if (overflows(start)) return fail("number out of range");
      d = negative ? -0.0 : 0.0;  // too small: rounds to zero
    } else if (ec != std::errc() || ptr != s_ + i_) {
      return fail("invalid number");
    }
    out = d;
    return true;
  }

  // Whether the number text [start, i_) is too large (rather than too small)
  // for a double, from its decimal magnitude.
  bool overflows(size_t start) const {
    size_t k = start;
    if (s_[k] == '-') ++k;
    long long magnitude = 0;  // position of the leading significant digit
    bool seen_digit = false;
    long long int_digits = 0;
    for (; k < i_ && s_[k] >= '0' && s_[k] <= '9'; ++k) {
      // Leading zeros don't count: "007" would have one significant digit here.
      if (s_[k] != '0' || seen_digit) {
        seen_digit = true;
        ++int_digits;
      }
    }
    magnitude = int_digits;
    if (k < i_ && s_[k] == '.') {
      ++k;
      for (; k < i_ && s_[k] >= '0' && s_[k] <= '9'; ++k) {
        if (!seen_digit) {
          // Zeros between the point and the first significant digit lower the magnitude: 0.001 is
          // 0.1 x 10^-2, so it ends at -2.
          if (s_[k] == '0') --magnitude;
          else seen_digit = true;
        }
      }
    }
    if (!seen_digit) return false;
    long long exp = 0;
    if (k < i_ && (s_[k] == 'e' || s_[k] == 'E')) {
      ++k;
      bool neg = false;
      if (s_[k] == '+' || s_[k] == '-') neg = s_[k++] == '-';
      for (; k < i_; ++k) {
        // The exponent stops growing once it reaches this bound, so a very long run of digits
        // can't overflow it.
        if (exp < 100000000) exp = exp * 10 + (s_[k] - '0');
      }
      if (neg) exp = -exp;
    }
    // For 1e400 the magnitude is 1 and the sum 401, so it is too large and an error. For 1e-400
    // the sum is -399, and the caller rounds to zero with the sign kept.
    return magnitude + exp > 0;
  }

  static void push_utf8(uint32_t cp, std::string& out) { base::append_utf8(out, cp); }

  bool hex4(uint32_t& v) {
    // With fewer than four bytes left the offset moves to the end, so the error is placed there
    // and not at the escape.
    if (n_ - i_ < 4) {
      i_ = n_;
      return fail("EOF while parsing a string");
    }
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
      else return fail("invalid escape");
      v = v * 16 + d;
    }
    return true;
  }

  // Called just past the backslash; appends the decoded character to out as UTF-8.
  bool escape(std::string& out) {
    if (i_ == n_) return fail("EOF while parsing a string");
    char c = s_[i_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail("invalid escape");
    }
    uint32_t n1;
    if (!hex4(n1)) return false;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (n1 < 0xD800 || n1 > 0xDBFF) {
      push_utf8(n1, out);
      return true;
    }
    if (i_ == n_) return peek_fail("EOF while parsing a string");
    if (s_[i_] != '\\') return fail("unexpected end of hex escape");
    ++i_;
    if (i_ == n_) return peek_fail("EOF while parsing a string");
    if (s_[i_] != 'u') return fail("unexpected end of hex escape");
    ++i_;
    uint32_t n2;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
    push_utf8((((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000, out);
    return true;
  }

  // Length of a valid UTF-8 sequence starting at i (0 when invalid).
  size_t utf8_len(size_t i) const {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s_[k]); };
    unsigned char c = b(i);
    auto cont = [&](size_t k) { return k < n_ && (b(k) & 0xC0) == 0x80; };
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(i + 1) || !cont(i + 2)) return 0;
      unsigned char c1 = b(i + 1);
      if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
      if (c == 0xED && c1 >= 0xA0) return 0;  // surrogates
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
      unsigned char c1 = b(i + 1);
      // F0 followed by less than 0x90 would be overlong, and F4 followed by 0x90 or more would lie
      // past U+10FFFF.
      if (c == 0xF0 && c1 < 0x90) return 0;
      if (c == 0xF4 && c1 >= 0x90) return 0;
      return 4;
    }
    return 0;
  }

  // After the opening quote; consumes the closing quote.
  bool string(std::string& out) {
    // Start of the bytes not yet copied. Plain runs are appended in one piece at the closing quote
    // or at a backslash, and after an escape the run starts again behind it.
    size_t chunk = i_;
    while (true) {
      if (i_ == n_) return fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out.append(s_ + chunk, i_ - chunk);
        ++i_;
        return true;
      }
      if (c == '\\') {
        out.append(s_ + chunk, i_ - chunk);
        ++i_;
        if (!escape(out)) return false;
        chunk = i_;
      } else if (c < 0x20) {
        // Consumed first so the reported column is that of the offending byte.
        ++i_;
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      } else if (c < 0x80) {
        ++i_;
      } else {
        size_t len = utf8_len(i_);
        if (len == 0) {
          ++i_;
          return fail("invalid unicode code point");
        }
        i_ += len;
      }
    }
  }

  bool array(Json& out, JsonSpan* span) {
    out = Json::array();
    auto& arr = out.get_ref<Json::array_t&>();
    skip_ws();
    if (i_ == n_) return peek_fail("EOF while parsing a list");
    if (s_[i_] == ']') {
      ++i_;
      return true;
    }
    while (true) {
      JsonSpan* child = nullptr;
      // The pointer is used only until this element has been read. The next emplace_back may move
      // the items, and by then it is no longer needed.
      if (span) child = &span->items.emplace_back();
      arr.emplace_back();
      if (!value(arr.back(), child)) return false;
      skip_ws();
      if (i_ == n_) return peek_fail("EOF while parsing a list");
      char c = s_[i_];
      if (c == ']') {
        ++i_;
        return true;
      }
      if (c != ',') return peek_fail("expected `,` or `]`");
      ++i_;
      skip_ws();
      if (i_ == n_) return peek_fail("EOF while parsing a value");
      // Caught here because value() would report the bracket as a missing value.
      if (s_[i_] == ']') return peek_fail("trailing comma");
    }
  }

  bool object(Json& out, JsonSpan* span) {
    out = Json::object();
    auto& obj = out.get_ref<Json::object_t&>();
    skip_ws();
    if (i_ == n_) return peek_fail("EOF while parsing an object");
    if (s_[i_] == '}') {
      ++i_;
      return true;
    }
    while (true) {
      // i_ is inside the text at this point on every round: the check before the loop and the one
      // after each comma both refuse the end.
      if (s_[i_] != '"') return peek_fail("key must be a string");
      ++i_;
      std::string key;
      if (!string(key)) return false;
      // Just past the key's closing quote, before any whitespace or colon.
      const size_t key_end = i_;
      skip_ws();
      if (i_ == n_) return peek_fail("EOF while parsing an object");
      if (s_[i_] != ':') return peek_fail("expected `:`");
      ++i_;
      Json v;
      std::unique_ptr<JsonSpan> child;
      if (span) child = std::make_unique<JsonSpan>();
      if (!value(v, child.get())) return false;
      // The key is copied into the map here, since it is still needed for the search and the move
      // into the member list below. For a repeated key `it` is the earlier entry with its old
      // value.
      auto [it, inserted] = obj.try_emplace(key);
      if (span) {
        if (!inserted) {
          // Keep the earlier occurrence's value with its span, so a record
          // read straight from text can see (and refuse) the repetition.
          for (auto m = span->members.rbegin(); m != span->members.rend(); ++m) {
            if (m->key == key && !m->shadowed) {
              // Searching from the back finds the latest occurrence of the key. In {"a":1,"a":2}
              // the first member gets the shadowed value 1, the second has none, and the object
              // holds 2. This must happen before the value is overwritten below.
              m->shadowed = std::make_unique<Json>(std::move(it->second));
              break;
            }
          }
        }
        span->members.push_back(JsonMemberSpan{std::move(key), key_end, std::move(child), nullptr});
      }
      // For a repeated key the last value wins, with or without spans.
      it->second = std::move(v);
      skip_ws();
      if (i_ == n_) return peek_fail("EOF while parsing an object");
      char c = s_[i_];
      if (c == '}') {
        ++i_;
        return true;
      }
      if (c != ',') return peek_fail("expected `,` or `}`");
      ++i_;
      skip_ws();
      if (i_ == n_) return peek_fail("EOF while parsing a value");
      if (s_[i_] == '}') return peek_fail("trailing comma");
    }
  }

  const char* s_;
  size_t n_;
  size_t i_ = 0;
  int depth_ = JSON_RECURSION_LIMIT;
  JsonSpan* root_;
  Failure failure_{"", 0};
};

// A null spans pointer turns position keeping off. The offset becomes a line and column only after
// a failure, so a good text pays nothing for it.
std::expected<Json, JsonError> parse_with(std::string_view text, JsonSpan* spans) {
  Reader r(text, spans);
  Json out;
  if (!r.run(out)) {
    Failure f = r.failure();
    return std::unexpected(error_at(text, f.offset, f.message));
  }
  return out;
}

// ---- writers -----------------------------------------------------------------

void write_digits_exponent(std::string& out, const char* digits, int length, int kk) {
  // kk: the decimal exponent such that value = 0.d1d2... x 10^kk
  const int k = kk - length;
  // The layout depends on where the decimal point falls. With the digits 12345, kk = 7 gives
  // 1234500.0, kk = 4 gives 1234.5, kk = -1 gives 0.012345 and kk = 20 gives 1.2345e19. A whole
  // number keeps its ".0", so it is read back as a double and not as an integer.
  if (0 <= k && kk <= 16) {
    out.append(digits, static_cast<size_t>(length));
    out.append(static_cast<size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out.append(digits, static_cast<size_t>(kk));
    out += '.';
    out.append(digits + kk, static_cast<size_t>(length - kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits, static_cast<size_t>(length));
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits + 1, static_cast<size_t>(length - 1));
    }
    out += 'e';
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, kk - 1);
    out.append(buf, r.ptr);
  }
}

// Writes either tree type. An indent of 0 means compact output without any whitespace; otherwise
// `level` is the depth of the container being written, and its members sit one level deeper.
template <class J>
void write_value(const J& v, std::string& out, int indent, int level) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      write_i64(v.template get<int64_t>(), out);
      return;
    case Json::value_t::number_unsigned:
      write_u64(v.template get<uint64_t>(), out);
      return;
    case Json::value_t::number_float:
      write_f64(v.template get<double>(), out);
      return;
    case Json::value_t::string:
      write_string(v.template get_ref<const std::string&>(), out);
      return;
    // JSON has no binary type, so the bytes become an array of numbers, on one line even in the
    // indented form.
    case Json::value_t::binary: {
      out += '[';
      bool first = true;
      for (uint8_t b : v.get_binary()) {
        if (!first) out += ',';
        first = false;
        write_u64(b, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::array: {
      const auto& arr = v.template get_ref<const typename J::array_t&>();
      if (arr.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (size_t i = 0; i < arr.size(); ++i) {
        if (i) out += ',';
        if (indent) {
          out += '\n';
          out.append(static_cast<size_t>(indent * (level + 1)), ' ');
        }
        write_value(arr[i], out, indent, level + 1);
      }
      if (indent) {
        out += '\n';
        out.append(static_cast<size_t>(indent * level), ' ');
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      const auto& obj = v.template get_ref<const typename J::object_t&>();
      if (obj.empty()) {
        // Returns early so that an empty container stays on one line when indenting.
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, val] : obj) {
        if (!first) out += ',';
        first = false;
        if (indent) {
          out += '\n';
          out.append(static_cast<size_t>(indent * (level + 1)), ' ');
        }
        write_string(key, out);
        out += indent ? ": " : ":";
        write_value(val, out, indent, level + 1);
      }
      if (indent) {
        out += '\n';
        out.append(static_cast<size_t>(indent * level), ' ');
      }
      out += '}';
      return;
    }
  }
}

// Rust-like quoting of a string inside a message: quotes, backslashes and
// control characters escaped, everything else as is.
void debug_quote(std::string_view s, std::string& out) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

std::expected<Json, JsonError> parse_json(std::string_view text) {
  return parse_with(text, nullptr);
}

std::expected<Json, JsonError> parse_json_spanned(std::string_view text, JsonSpan& spans) {
  // Cleared first, because the reader appends to the lists, and a reused span would otherwise keep
  // its former entries.
  spans = JsonSpan{};
  return parse_with(text, &spans);
}

// Writes the shortest digits that read back as the same double. Infinities and NaN have no JSON
// form and become null.
void write_f64(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // buf: [-]d[.ddd]e(+|-)xx
  const char* p = buf;
  // The sign is taken from the text and not from a comparison with zero, so -0.0 keeps it.
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[24];
  int length = 0;
  // Gathers the digits without the point; the shortest form has at most 17, which fits the buffer.
  while (p < r.ptr && *p != 'e') {
    if (*p != '.') digits[length++] = *p;
    ++p;
  }
  int exp10 = 0;
  // The plus sign is stepped over because from_chars accepts a minus but no plus.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exp10);
  // The scientific form has one digit before the point, the 0.d1d2 form none, hence the added 1:
  // 1.2345e+03 becomes 0.12345 x 10^4.
  write_digits_exponent(out, digits, length, exp10 + 1);
}

std::string f64_text(double value) {
  std::string s;
  write_f64(value, s);
  return s;
}

void write_i64(int64_t value, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void write_u64(uint64_t value, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void write_string(std::string_view text, std::string& out) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  size_t chunk = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Everything else passes through unchanged, bytes of UTF-8 sequences included; the text is not
    // checked for validity here.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + chunk, i - chunk);
    chunk = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
  }
  out.append(text.data() + chunk, text.size() - chunk);
  out += '"';
}

void write_json_to(const Json& value, std::string& out) { write_value(value, out, 0, 0); }

namespace {

// One pass over the text: a value read here as certainly JSON, certainly
// not, or left to the library.
class JsonCheck {
 public:
  // Ask means that this check has not settled the matter and the library must read the text from
  // the start.
  enum Answer { Yes, No, Ask };
  explicit JsonCheck(std::string_view t) : t_(t) {}

  // Nesting is kept in `open` instead of the call stack, so depth has no limit here. For {"a":[1]}
  // the brace is pushed and the key read, the bracket is pushed and 1 read, then the two closing
  // marks pop both, and the empty stack at the end of the text gives Yes.
  Answer run() {
    // Each open container, '[' or '{'; `after` is what the one on top expects
    // next after a value.
    std::vector<char> open;
    // The library skips a byte-order mark.
    if (!t_.empty() && static_cast<unsigned char>(t_[0]) == 0xEF) return Ask;
    space();
    for (;;) {
      if (at_end()) return No;
      const char c = t_[i_];
      if (c == '[' || c == '{') {
        ++i_;
        space();
        // An empty container is a complete value already, so it is never pushed and goes straight
        // to the closing loop.
        if (!at_end() && t_[i_] == (c == '[' ? ']' : '}')) {
          ++i_;
        } else {
          open.push_back(c);
          if (c == '{') {
            if (Answer a = key(); a != Yes) return a;
          }
          continue;
        }
      } else if (Answer a = scalar(); a != Yes) {
        return a;
      }
      // A value ends: close what it ends, or go on to the next.
      for (;;) {
        space();
        // The library reads a NUL byte as the end of the text.
        if (open.empty()) return at_end() || t_[i_] == '\0' ? Yes : No;
        if (at_end()) return No;
        const char next = t_[i_++];
        // After a comma another value must follow. In `[1,]` the bracket is then taken for a
        // scalar, where number() finds no digit and answers No.
        if (next == ',') {
          space();
          if (open.back() == '{')
            if (Answer a = key(); a != Yes) return a;
          break;
        }
        if (next != (open.back() == '[' ? ']' : '}')) return No;
        open.pop_back();
      }
    }
  }

 private:
  bool at_end() const { return i_ >= t_.size(); }
  void space() {
    while (!at_end() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  // A member's key and its colon, then the space before its value.
  Answer key() {
    if (at_end() || t_[i_] != '"') return No;
    if (Answer a = string(); a != Yes) return a;
    space();
    if (at_end() || t_[i_] != ':') return No;
    ++i_;
    space();
    return Yes;
  }
  // Only the word itself is compared; for "nullx" the x is refused afterwards by the closing loop.
  Answer literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return No;
    i_ += word.size();
    return Yes;
  }
  Answer scalar() {
    switch (t_[i_]) {
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      // Also takes any byte that can't start a value; number() finds no digits there and answers
      // No.
      default: return number();
    }
  }
  size_t digits() {
    const size_t from = i_;
    while (!at_end() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    return i_ - from;
  }
  Answer number() {
    const size_t from = i_;
    if (t_[i_] == '-') ++i_;
    if (at_end()) return No;
    if (t_[i_] == '0') {
      // Only the zero is consumed, so in "01" the 1 is left for the closing loop, which refuses
      // it.
      ++i_;
    } else if (digits() == 0) {
      return No;
    }
    if (!at_end() && t_[i_] == '.') {
      ++i_;
      if (digits() == 0) return No;
    }
    if (!at_end() && (t_[i_] == 'e' || t_[i_] == 'E')) return Ask;
    // Within what every reading of a number holds without overflow.
    return i_ - from <= 18 ? Yes : Ask;
  }
  Answer string() {
    ++i_;  // the opening quote
    for (;;) {
      if (at_end()) return No;
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return Yes;
      }
      if (c < 0x20) return No;
      if (c == '\\') {
        if (++i_ >= t_.size()) return No;
        switch (t_[i_]) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': ++i_; break;
          case 'u': {
            // Counts the u and its four hex digits.
            if (t_.size() - i_ < 5) return No;
            unsigned value = 0;
            for (size_t k = 1; k <= 4; ++k) {
              const char h = t_[i_ + k];
              const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                            : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
              if (d < 0) return No;
              value = value * 16 + static_cast<unsigned>(d);
            }
            // Whether surrogate escapes form a proper pair is left to the library.
            if (value >= 0xD800 && value <= 0xDFFF) return Ask;
            i_ += 5;
            break;
          }
          default: return No;
        }
        continue;
      }
      if (c < 0x80) {
        ++i_;
        continue;
      }
      // UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing
      // past U+10FFFF.
      size_t n = 0;
      // Range allowed for the first continuation byte; some lead bytes narrow it. The bytes after
      // it may be anything from 0x80 to 0xBF.
      unsigned char low = 0x80, high = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) n = 1;
      else if (c == 0xE0) n = 2, low = 0xA0;
      else if (c == 0xED) n = 2, high = 0x9F;
      else if (c >= 0xE1 && c <= 0xEF) n = 2;
      else if (c == 0xF0) n = 3, low = 0x90;
      else if (c == 0xF4) n = 3, high = 0x8F;
      else if (c >= 0xF1 && c <= 0xF3) n = 3;
      else return No;
      // The lead byte and its n continuation bytes must all lie inside the text before they are
      // read.
      if (t_.size() - i_ <= n) return No;
      for (size_t k = 1; k <= n; ++k) {
        const auto b = static_cast<unsigned char>(t_[i_ + k]);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return No;
      }
      i_ += n + 1;
    }
  }

  std::string_view t_;
  size_t i_ = 0;
};

}  // namespace

// Answers as the library would, not as Reader does: a NUL after the value ends the text here,
// while parse_json refuses it as trailing characters, and nesting beyond Reader's limit is
// accepted.
bool is_json(std::string_view text) {
  switch (JsonCheck(text).run()) {
    case JsonCheck::Yes: return true;
    case JsonCheck::No: return false;
    case JsonCheck::Ask: break;
  }
  return Json::accept(text);
}

std::string write_json(const Json& value) {
  std::string out;
  write_value(value, out, 0, 0);
  return out;
}

void write_json_to(const OrderedJson& value, std::string& out) { write_value(value, out, 0, 0); }

std::string write_json(const OrderedJson& value) {
  std::string out;
  write_value(value, out, 0, 0);
  return out;
}

std::string write_json_pretty(const Json& value) {
  std::string out;
  write_value(value, out, 2, 0);
  return out;
}

// Works on the text alone, without parsing or checking it. It expects compact JSON, because
// whitespace outside strings is copied as it stands and would add to the new layout. {"a":[]}
// becomes three lines, the middle one indented by two spaces and holding "a": [].
std::string indent_json(std::string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 4);
  size_t level = 0;
  auto newline = [&] {
    out += '\n';
    out.append(2 * level, ' ');
  };
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    switch (c) {
      case '"': {
        // Copy the string whole, escapes included.
        size_t j = i + 1;
        while (j < in.size() && in[j] != '"') j += in[j] == '\\' ? 2 : 1;
        // For a string without a closing quote substr stops at the end of the text, and the loop
        // then ends.
        out.append(in.substr(i, j + 1 - i));
        i = j;
        break;
      }
      case '{':
      case '[':
        if (i + 1 < in.size() && (in[i + 1] == '}' || in[i + 1] == ']')) {
          out += c;
          out += in[++i];
          break;
        }
        out += c;
        ++level;
        newline();
        break;
      case '}':
      case ']':
        // Lowered before the new line, so the closing mark lines up with the line that opened it.
        // The guard keeps an unmatched closing mark from wrapping the unsigned level.
        if (level > 0) --level;
        newline();
        out += c;
        break;
      case ',':
        out += ',';
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string cut_for_message(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // If the byte at the cut continues a sequence, the cut moves back to that sequence's first byte
  // and drops the whole character. With a limit of 2, "aé" is cut at 1 and gives "a" and the
  // ellipsis. The ellipsis comes on top of max_bytes.
  size_t end = max_bytes;
  // Back to the start of a UTF-8 sequence: continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\u2026";
}

// Names the type found and, for scalars, the value, for use in a message about a wrong type.
// Arrays and objects are named without their content, so the text stays short however large they
// are.
std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float:
      return "floating point `" + f64_text(value.get<double>()) + "`";
    case Json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      std::string out = "string ";
      debug_quote(cut_for_message(text), out);
      // Gives the size of the whole string in bytes, since the quoted part no longer shows it.
      if (text.size() > MESSAGE_VALUE_BYTES) out += fmt::format(" ({} bytes)", text.size());
      return out;
    }
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
  }
  return "null";
}

}  // namespace vantora::records
