/*
 * Wraps PCRE2 for searches with bounded effort. compile builds the code once and reads its group
 * names, find runs one search with fresh match data, and find_all repeats find from the end of the
 * previous match. Copies of a TextPattern share one compiled code, which is freed with the last of
 * them.
 */
#include "app/scripture/live/text_pattern.h"

// Must stand before the include: it maps the unsuffixed pcre2 names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "app/base/panic.h"

namespace vantora::scripture {

namespace {
// The match limit bounds the backtracking work of one search. The depth limit acts in the
// interpreter; JIT code ignores it.
constexpr uint32_t MATCH_LIMIT = 200'000;
constexpr uint32_t DEPTH_LIMIT = 2'000;
}  // namespace

struct TextPattern::Code {
  pcre2_code* code = nullptr;
  std::vector<std::pair<uint32_t, std::string>> names;  // group number → name
  ~Code() {
    if (code) pcre2_code_free(code);
  }
};

bool PatternMatch::has_group(std::string_view name) const {
  for (const auto& n : named)
    if (n == name) return true;
  return false;
}

std::optional<TextPattern> TextPattern::compile(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE err_off = 0;
  // With PCRE2_MATCH_INVALID_UTF, malformed bytes in a subject do not make the search fail; they
  // just cannot be part of a match.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &err_off, nullptr);
  if (!code) return std::nullopt;
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // optional speed-up; the interpreter serves if JIT is missing
  auto holder = std::make_shared<Code>();
  holder->code = code;
  uint32_t count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  for (uint32_t i = 0; i < count; ++i) {
    PCRE2_SPTR entry = table + i * entry_size;
    // A table entry holds the group number in two bytes, high byte first, then the zero-terminated
    // name: bytes 1 and 2 give group 258.
    uint32_t number = (static_cast<uint32_t>(entry[0]) << 8) | entry[1];
    holder->names.emplace_back(number, reinterpret_cast<const char*>(entry + 2));
  }
  TextPattern p;
  p.code_ = std::move(holder);
  p.source_ = std::string(pattern);
  return p;
}

TextPattern TextPattern::fixed(std::string_view pattern) {
  auto p = compile(pattern);
  if (!p) base::panic("live detection pattern compiles: " + std::string(pattern));
  return std::move(*p);
}

std::optional<PatternMatch> TextPattern::find(std::string_view subject, size_t from) const {
  if (!code_ || from > subject.size()) return std::nullopt;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  pcre2_match_context* mc = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(mc, MATCH_LIMIT);
  pcre2_set_depth_limit(mc, DEPTH_LIMIT);
  // The whole subject is passed with an offset, not a cut-off tail, so \b and lookbehind still see
  // the text before it. A negative result covers both no match and a limit reached.
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, md, mc);
  std::optional<PatternMatch> out;
  if (rc > 0) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    PatternMatch m;
    m.start = ov[0];
    m.end = ov[1];
    for (const auto& [number, name] : code_->names) {
      // rc is one more than the highest group that took part, so the numbers are checked against
      // it before the offsets are read.
      if (static_cast<int>(number) < rc && ov[2 * number] != PCRE2_UNSET) m.named.push_back(name);
    }
    out = std::move(m);
  }
  pcre2_match_context_free(mc);
  pcre2_match_data_free(md);
  return out;
}

std::vector<PatternMatch> TextPattern::find_all(std::string_view subject) const {
  std::vector<PatternMatch> out;
  size_t from = 0;
  // The bound includes the subject's size so that an empty match at the very end is found; the
  // step after it goes past the size and ends the loop.
  while (from <= subject.size()) {
    auto m = find(subject, from);
    if (!m) break;
    size_t next = m->end;
    if (m->end == m->start) {
      // Step over one whole character so an empty match cannot loop.
      next = m->end + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
    }
    out.push_back(std::move(*m));
    from = next;
  }
  return out;
}

std::string escape_pattern_text(std::string_view text) {
  static constexpr std::string_view SPECIAL = "\\.+*?()|[]{}^$#";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (SPECIAL.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace vantora::scripture
