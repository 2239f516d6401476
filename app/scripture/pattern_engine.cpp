/*
 * Compiles a pattern into one of two forms and runs searches, iteration and replacement over it. A
 * constructor first rewrites the pattern text for RE2; if RE2 accepts it, RE2 places the matches
 * and PCRE2 at most fills in their groups, otherwise a loosened RE2 gate proposes starts and PCRE2
 * decides at each. Results come back as Captures, which hold byte offsets, a view of the caller's
 * text and a pointer to the pattern's name table, so both the text and the pattern must outlive
 * them. Compiled programs are shared between threads, while PCRE2's working memory is kept per
 * thread.
 */
#include "app/scripture/pattern_engine.h"

// Must stand before the pcre2.h include: it maps the unsuffixed pcre2_ names to the 8-bit library,
// which reads UTF-8 bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "app/base/panic.h"
#include "app/scripture/unicode_text.h"

namespace vantora::scripture {

namespace {

// Goes up by one for each ScripturePattern built, not for each engine program inside it. Relaxed
// ordering is enough because no other data is published through the count.
std::atomic<size_t> g_compiled{0};

// Unicode white space as the backtracking engine reads \s (Z, \h and \v),
// so that a gate built from \s is never narrower than the full pattern.
constexpr std::string_view RE2_SPACE_MEMBERS =
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{180E}\\x{2000}-\\x{200A}"
    "\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";
// Both member lists are bare, without brackets, so they can be spliced into an open class or
// wrapped in a class of their own.
constexpr std::string_view RE2_WORD_MEMBERS = "\\p{L}\\p{N}_";

// Needs i <= s.size(); beyond that the unsigned subtraction would wrap round and the length test
// would pass.
bool starts_with_at(std::string_view s, size_t i, std::string_view what) {
  return s.size() - i >= what.size() && s.compare(i, what.size(), what) == 0;
}

// Length of the start of a character class at `i` ("[", "[]" or "[^]"),
// where a "]" right after the opening counts as a member.
size_t class_opening_length(std::string_view p, size_t i) {
  // Lets callers step over a literal "]" at the front: in "[]a]" the length is 2, so the class
  // closes at the last bracket and not at the second character. For "[^a]" it is 1, and the "^" is
  // then copied like a member.
  if (starts_with_at(p, i, "[^]")) return 3;
  if (starts_with_at(p, i, "[]")) return 2;
  return 1;
}

// Index just past the group that opens at `i`, counting parentheses outside
// classes and skipping escaped characters; the pattern size when unclosed.
size_t skip_group(std::string_view p, size_t i) {
  // In "(?=a(b)c)d" from 0 the depth goes 1, 2, 1, 0 and reaches 0 at index 8, so the result is 9,
  // the place of "d".
  int depth = 0;
  bool in_class = false;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\') {
      // Steps over the escaped character too, so "\(" and "\[" change neither the depth nor the
      // class state. After a trailing backslash the index passes the end, which the loop condition
      // catches.
      i += 2;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      ++i;
      continue;
    }
    if (c == '[') {
      i += class_opening_length(p, i);
      in_class = true;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') {
      --depth;
      if (depth == 0) return i + 1;
    }
    ++i;
  }
  return p.size();
}

// The pattern in RE2's dialect: ASCII word boundaries, and \s, \d, \w read
// as Unicode classes the way the backtracking engine reads them.
std::optional<std::string> to_re2_dialect(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 64);
  bool in_class = false;
  for (size_t i = 0; i < p.size();) {
    // RE2 has no "u" flag, and its own \b is already ASCII, so the eight characters that
    // to_fast_pattern wrote shrink to a plain \b.
    if (!in_class && starts_with_at(p, i, "(?-u:\\b)")) {
      out += "\\b";
      i += 8;
      continue;
    }
    char c = p[i];
    // Escapes are handled in pairs before the bracket tests below, so an escaped bracket never
    // opens or closes a class. A lone backslash at the end is copied as it is and left for RE2 to
    // refuse.
    if (c == '\\' && i + 1 < p.size()) {
      char n = p[i + 1];
      switch (n) {
        case 's':
          // Inside a class the members are added to those already there: "[\s,]" keeps its own
          // brackets and its comma. Outside, they need brackets of their own.
          if (in_class) out += RE2_SPACE_MEMBERS;
          else out += fmt::format("[{}]", RE2_SPACE_MEMBERS);
          break;
        case 'S':
          // A negated set cannot be written as a list of members inside another class, so the
          // whole translation is given up. The constructor then tries the gate, and panics if that
          // has the same escape.
          if (in_class) return std::nullopt;
          out += fmt::format("[^{}]", RE2_SPACE_MEMBERS);
          break;
        case 'd':
          // Valid both inside and outside a class, so it needs no second form.
          out += "\\p{Nd}";
          break;
        case 'w':
          if (in_class) out += RE2_WORD_MEMBERS;
          else out += fmt::format("[{}]", RE2_WORD_MEMBERS);
          break;
        case 'W':
          if (in_class) return std::nullopt;
          out += fmt::format("[^{}]", RE2_WORD_MEMBERS);
          break;
        default:
          out += c;
          out += n;
      }
      i += 2;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
      ++i;
      continue;
    }
    if (c == '[') {
      size_t n = class_opening_length(p, i);
      out.append(p.substr(i, n));
      i += n;
      in_class = true;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// Per-thread scratch of the backtracking engine: match data, limits and a
// JIT stack, so concurrent searches never share or lock anything.
constexpr size_t MATCH_DATA_PAIRS = 128;

struct Pcre2Scratch {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  Pcre2Scratch() {
    data = pcre2_match_data_create(MATCH_DATA_PAIRS, nullptr);
    context = pcre2_match_context_create(nullptr);
    // A limit hit counts as "no match here": outside text must never make
    // one start position cost more than a bounded amount of work.
    pcre2_set_match_limit(context, 200000);
    // The depth and heap limits bind the interpreter, and the heap one is counted in kibibytes: 16
    // * 1024 is 16 MiB.
    pcre2_set_depth_limit(context, 10000);
    pcre2_set_heap_limit(context, 16 * 1024);
    // Starts at 32 KiB and may grow to 1 MiB. A JIT stack must not serve two matches at once,
    // which is why it lives in the per-thread scratch. If it can't be created, matching goes on
    // with PCRE2's small built-in stack.
    jit_stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    // With a null callback PCRE2 takes the last argument as the stack itself. The context does not
    // own it, so the destructor frees it separately.
    if (jit_stack) pcre2_jit_stack_assign(context, nullptr, jit_stack);
  }
  ~Pcre2Scratch() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    if (jit_stack) pcre2_jit_stack_free(jit_stack);
  }
};

// Built on a thread's first search and freed when the thread ends. The next match on the same
// thread overwrites the match data, so offsets have to be copied out before another search starts.
Pcre2Scratch& pcre2_scratch() {
  thread_local Pcre2Scratch scratch;
  return scratch;
}

std::string pcre2_error_text(int code) {
  PCRE2_UCHAR buf[256];
  // A negative result means the code is unknown or the text did not fit; otherwise it is the
  // length without the closing zero.
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return fmt::format("error {}", code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

[[noreturn]] void pattern_failure(std::string_view detail) {
  base::panic(fmt::format("scripture regex compiles: {}", detail));
}

}  // namespace

// Copies the pattern while tracking classes and escapes, and changes only boundaries, look-around
// and atomic groups. For "\bfoo(?=\d)" the exact form is "(?-u:\b)foo(?=\d)", which RE2 refuses
// for its look-ahead, and the relaxed form is "foo". Each relaxed change removes a condition and
// adds none; the gate depends on this, since a start it misses is never offered to the full
// pattern.
std::string to_fast_pattern(std::string_view p, bool relaxed) {
  if (p.find("\\b") == std::string_view::npos && p.find("(?") == std::string_view::npos)
    return std::string(p);
  std::string out;
  out.reserve(p.size() + 32);
  bool in_class = false;
  for (size_t i = 0; i < p.size();) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char n = p[i + 1];
      // Inside a class \b is a member and not a boundary, so it is kept in both forms.
      if (in_class || n != 'b') {
        out += c;
        out += n;
      } else if (!relaxed) {
        out += "(?-u:\\b)";
      }
      i += 2;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
      ++i;
      continue;
    }
    if (c == '[') {
      size_t n = class_opening_length(p, i);
      out.append(p.substr(i, n));
      i += n;
      in_class = true;
      continue;
    }
    if (relaxed) {
      if (starts_with_at(p, i, "(?=") || starts_with_at(p, i, "(?!") ||
          starts_with_at(p, i, "(?<=") || starts_with_at(p, i, "(?<!")) {
        // Drops the look-around with its whole body, including groups inside it, so the gate can
        // have fewer groups than the full pattern.
        i = skip_group(p, i);
        continue;
      }
      // Only the opening changes, because the body still consumes text. The closing parenthesis is
      // copied later like any other character.
      if (starts_with_at(p, i, "(?>")) {
        out += "(?:";
        i += 3;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

namespace {

// The pattern for the backtracking engine with every \b outside a class made
// an ASCII word boundary, as it is in the finite-automaton form (where
// to_fast_pattern marks each one): the two then read a plain pattern alike,
// so either can say where its groups are.
std::string with_ascii_boundaries(std::string_view p) {
  constexpr std::string_view MARK = "(?-u:\\b)";
  // The first branch is the end of a word and the second its start. It is built only from
  // look-around and non-capturing groups, so inserting it shifts no group number.
  const std::string boundary = "(?:(?<=[A-Za-z0-9_])(?![A-Za-z0-9_])|(?<![A-Za-z0-9_])(?=[A-Za-z0-9_]))";
  std::string marked = to_fast_pattern(p, false);
  std::string out;
  out.reserve(marked.size() + 64);
  // For "\bab" the marked text is "(?-u:\b)ab": the mark is found at 0, the boundary is written,
  // from becomes 8 and the tail "ab" is appended last.
  size_t from = 0;
  for (size_t at; (at = marked.find(MARK, from)) != std::string::npos; from = at + MARK.size())
    out.append(marked, from, at - from).append(boundary);
  return out.append(marked, from);
}

// Returns null when PCRE2 refuses the text, without saying why, and the caller then does without
// this program. The caller owns the result. The same option flags are repeated in the constructor
// and in scanner(); they must stay alike, or the forms would read classes, "$" and ill-formed
// bytes differently.
pcre2_code* compile_backtracking(const std::string& text) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF, &error,
                                   &offset, nullptr);
  if (code) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter serves if JIT is missing
  return code;
}

}  // namespace

// The one place where a bad index and a group that took no part are turned into "nothing"; the
// other lookups go through it.
std::optional<Group> Captures::group(size_t index) const {
  if (index >= groups_.size() || !groups_[index].matched) return std::nullopt;
  return groups_[index];
}

std::optional<Group> Captures::group(std::string_view name) const {
  // The table belongs to the pattern's Impl, so a lookup by name needs the pattern to be still
  // alive, even when the text is.
  if (!names_) return std::nullopt;
  auto it = names_->find(name);
  if (it == names_->end()) return std::nullopt;
  return group(static_cast<size_t>(it->second));
}

// The view points into the searched text and copies nothing.
std::optional<std::string_view> Captures::get(size_t index) const {
  auto g = group(index);
  if (!g) return std::nullopt;
  return text_.substr(g->start, g->end - g->start);
}

std::optional<std::string_view> Captures::get(std::string_view name) const {
  auto g = group(name);
  if (!g) return std::nullopt;
  return text_.substr(g->start, g->end - g->start);
}

// A group that matched the empty text and one that took no part look the same here; has() tells
// them apart.
std::string_view Captures::text_or_empty(std::string_view name) const {
  return get(name).value_or(std::string_view{});
}

std::string_view Captures::text_or_empty(size_t index) const {
  return get(index).value_or(std::string_view{});
}

// Holds one of two forms. Plain: full is null and plain is the whole pattern. Gated: full is set,
// plain is only the gate, and groups_at stays null. is_plain() reads the form from full alone.
struct ScripturePattern::Impl {
  std::unique_ptr<re2::RE2> plain;  // the whole pattern, or the gate
  pcre2_code* full = nullptr;       // gated form only
  // Plain form with groups: the same pattern for the backtracking engine,
  // which finds the groups of a match the automaton has placed. The
  // automaton's own group search allocates and walks its whole program for
  // every match, which with the book names in it costs several times more.
  pcre2_code* groups_at = nullptr;
  std::string full_text;
  std::string pattern;
  // Counts group 0, the whole match, so a pattern with two groups has 3 slots.
  size_t group_slots = 1;
  // Captures keep this map's address, so it must not change or move once searches have begun.
  std::map<std::string, int, std::less<>> names;
  // The full pattern without its \G anchor, scanning by itself; built only
  // when asked for (tests and benchmarks compare the gate against it).
  mutable std::once_flag scan_once;
  mutable pcre2_code* scan = nullptr;

  ~Impl() {
    if (full) pcre2_code_free(full);
    if (scan) pcre2_code_free(scan);
    if (groups_at) pcre2_code_free(groups_at);
  }

  // Only for the gated form: a plain pattern has an empty full_text, and the cut by two below
  // would throw. call_once makes threads that ask at the same time wait for a single compilation.
  // Cutting two characters presumes that the text begins with \G, so a caller's own
  // backtracking_text has to begin with it as well.
  const pcre2_code* scanner() const {
    std::call_once(scan_once, [this] {
      std::string text = full_text.substr(2);  // drop the leading \G
      int error = 0;
      PCRE2_SIZE offset = 0;
      scan = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                           PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF, &error,
                           &offset, nullptr);
      if (!scan) base::panic("scripture regex compiles: scan form of " + full_text);
      pcre2_jit_compile(scan, PCRE2_JIT_COMPLETE);
    });
    return scan;
  }

  // Works in two steps. With "(\d+):(\d+)" on "see 12:5", RE2 places the match at [4, 8), then
  // PCRE2 runs at 4 alone and its groups are taken because its match also ends at 8. The whole
  // text is passed along with an offset, and not a cut-off tail, so a boundary at pos still sees
  // the byte before it.
  std::optional<Captures> run_plain(std::string_view text, size_t pos) const {
    if (!groups_at) return run_plain_re2_groups(text, pos);
    re2::StringPiece whole;
    if (!plain->Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), re2::RE2::UNANCHORED, &whole, 1))
      return std::nullopt;
    // RE2 returns a piece that points into the given text, so the pointer difference is the byte
    // offset.
    const size_t s = static_cast<size_t>(whole.data() - text.data());
    // The same match, groups and all, unless a limit stopped the search
    // (then the automaton finds the groups itself).
    if (auto caps = run_full_at(text, s, groups_at); caps && caps->end() == s + whole.size()) return caps;
    // Starts from s and not pos, since the leftmost match is already known to begin there.
    return run_plain_re2_groups(text, s);
  }

  // The same as run_plain for a match that starts at `s`, found by the
  // automaton anchored there.
  std::optional<Captures> run_plain_at(std::string_view text, size_t s) const {
    const auto end = plain_end_at(text, s);
    if (!end) return std::nullopt;
    return plain_groups(text, s, *end);
  }

  // An empty match returns s itself, which differs from nothing.
  std::optional<size_t> plain_end_at(std::string_view text, size_t s) const {
    re2::StringPiece whole;
    if (!plain->Match(re2::StringPiece(text.data(), text.size()), s, text.size(), re2::RE2::ANCHOR_START, &whole, 1))
      return std::nullopt;
    return s + whole.size();
  }

  // The groups of the plain match that the automaton placed at [s, end).
  std::optional<Captures> plain_groups(std::string_view text, size_t s, size_t end) const {
    if (!groups_at) return run_plain_re2_groups(text, s);
    if (auto caps = run_full_at(text, s, groups_at); caps && caps->end() == end) return caps;
    return run_plain_re2_groups(text, s);
  }

  bool gate_matches_at(std::string_view text, size_t s) const {
    return plain->Match(re2::StringPiece(text.data(), text.size()), s, text.size(), re2::RE2::ANCHOR_START, nullptr,
                        0);
  }

  std::optional<Captures> run_plain_re2_groups(std::string_view text, size_t pos) const {
    std::vector<re2::StringPiece> subs(group_slots);
    if (!plain->Match(re2::StringPiece(text.data(), text.size()), pos, text.size(),
                      re2::RE2::UNANCHORED, subs.data(), static_cast<int>(subs.size())))
      return std::nullopt;
    std::vector<Group> groups(group_slots);
    for (size_t i = 0; i < subs.size(); ++i) {
      // A null pointer marks a group that took no part, while an empty group that did has a
      // pointer into the text. For "(a)|(b)" on "b", slot 1 stays unmatched and slot 2 becomes [0,
      // 1).
      if (subs[i].data() == nullptr) continue;
      size_t s = static_cast<size_t>(subs[i].data() - text.data());
      groups[i] = Group{s, s + subs[i].size(), true};
    }
    return Captures(text, std::move(groups), &names);
  }

  // Only the start is of use: the looser gate may end elsewhere than the full pattern does.
  std::optional<size_t> gate_start(std::string_view text, size_t pos) const {
    re2::StringPiece whole;
    if (!plain->Match(re2::StringPiece(text.data(), text.size()), pos, text.size(),
                      re2::RE2::UNANCHORED, &whole, 1))
      return std::nullopt;
    return static_cast<size_t>(whole.data() - text.data());
  }

  // Tries one place only, as long as the code begins with \G; given the scanner() program it
  // searches onwards from s instead. Without a code argument it runs full, which only the gated
  // form has.
  std::optional<Captures> run_full_at(std::string_view text, size_t s, const pcre2_code* code = nullptr) const {
    Pcre2Scratch& scratch = pcre2_scratch();
    int rc = pcre2_match(code ? code : full, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), s, 0,
                         scratch.data, scratch.context);
    if (rc <= 0) return std::nullopt;  // no match, or a limit: nothing here
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(scratch.data);
    uint32_t pairs = pcre2_get_ovector_count(scratch.data);
    // The offsets are copied out of the shared scratch here, so the result survives the thread's
    // next search.
    std::vector<Group> groups(group_slots);
    for (size_t i = 0; i < group_slots && i < pairs; ++i) {
      if (ov[2 * i] == PCRE2_UNSET) continue;
      groups[i] = Group{ov[2 * i], ov[2 * i + 1], true};
    }
    if (!groups[0].matched) base::panic("scripture pattern matched without group 0");
    return Captures(text, std::move(groups), &names);
  }
};

ScripturePattern::ScripturePattern(std::string pattern)
    : ScripturePattern(std::move(pattern), std::string()) {}

// Tries the exact RE2 form first and returns early if it compiles; look-around, atomic groups or
// an untranslatable class escape lead on to the gate and the full pattern. Failing there panics,
// so a finished object always has a usable plain member.
ScripturePattern::ScripturePattern(std::string pattern, std::string backtracking_text)
    : pattern_(std::move(pattern)), impl_(std::make_unique<Impl>()) {
  re2::RE2::Options options;
  // A refusal by RE2 is an ordinary outcome here, as it is how a pattern gets sent to the gated
  // form.
  options.set_log_errors(false);
  // 64 << 20 is 64 MiB, the budget RE2 has for its program and its automaton cache together.
  options.set_max_mem(int64_t{64} << 20);

  auto exact = to_re2_dialect(to_fast_pattern(pattern_, false));
  if (exact) {
    auto re = std::make_unique<re2::RE2>(*exact, options);
    if (re->ok()) {
      impl_->group_slots = static_cast<size_t>(re->NumberOfCapturingGroups()) + 1;
      for (const auto& [name, index] : re->NamedCapturingGroups()) impl_->names[name] = index;
      impl_->plain = std::move(re);
      // Without groups RE2 alone gives the full answer. Above 128 slots the scratch would be too
      // small, and PCRE2 would then return 0, which run_full_at takes for no match.
      if (impl_->group_slots > 1 && impl_->group_slots <= MATCH_DATA_PAIRS) {
        // Groups are numbered by their opening parentheses in both engines,
        // and the boundaries add none.
        impl_->groups_at = compile_backtracking("\\G(?:" + with_ascii_boundaries(pattern_) + ")");
        uint32_t captures = 0;
        if (impl_->groups_at) pcre2_pattern_info(impl_->groups_at, PCRE2_INFO_CAPTURECOUNT, &captures);
        // If the two engines count different groups, a slot number would not mean the same group
        // in both, so RE2 finds the groups by itself.
        if (impl_->groups_at && captures + 1 != impl_->group_slots) {
          pcre2_code_free(impl_->groups_at);
          impl_->groups_at = nullptr;
        }
      }
      g_compiled.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }

  auto relaxed = to_re2_dialect(to_fast_pattern(pattern_, true));
  if (!relaxed) pattern_failure(fmt::format("gate for {}: unsupported class escape", pattern_));
  auto gate = std::make_unique<re2::RE2>(*relaxed, options);
  if (!gate->ok()) pattern_failure(fmt::format("gate for {}: {}", pattern_, gate->error()));
  impl_->plain = std::move(gate);

  // The wrapping group ties \G to the whole alternation: "a|b" becomes "\G(?:a|b)", whereas
  // "\Ga|b" would leave "b" free to match further on.
  std::string full =
      backtracking_text.empty() ? "\\G(?:" + pattern_ + ")" : std::move(backtracking_text);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(
      reinterpret_cast<PCRE2_SPTR>(full.data()), full.size(),
      PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF, &error, &offset,
      nullptr);
  if (!code) pattern_failure(fmt::format("{}: {}", pattern_, pcre2_error_text(error)));
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter serves if JIT is missing
  impl_->full = code;
  impl_->full_text = std::move(full);
  impl_->pattern = pattern_;

  // Slots and names are read from the full pattern and not from the gate, which may have lost
  // groups along with its look-around.
  uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  impl_->group_slots = captures + 1;
  uint32_t count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  for (uint32_t i = 0; i < count; ++i) {
    // Entries have a fixed size: two bytes of group number, high byte first, then the name closed
    // by a zero. The bytes 0 and 3 give group 3.
    PCRE2_SPTR entry = table + i * entry_size;
    int index = (entry[0] << 8) | entry[1];
    impl_->names[std::string(reinterpret_cast<const char*>(entry + 2))] = index;
  }
  g_compiled.fetch_add(1, std::memory_order_relaxed);
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
ScripturePattern::~ScripturePattern() = default;

bool ScripturePattern::is_plain() const { return impl_->full == nullptr; }

// With "foo(?=\d)" on "foo foo1" the gate offers 0, the full pattern fails there, the search
// resumes at 1, the gate offers 4 and the match is [4, 7). A pos equal to the text size is
// allowed, because an empty match can stand at the end.
std::optional<Captures> ScripturePattern::find_at(std::string_view text, size_t pos) const {
  if (pos > text.size()) return std::nullopt;
  if (is_plain()) return impl_->run_plain(text, pos);
  while (pos <= text.size()) {
    auto s = impl_->gate_start(text, pos);
    if (!s) return std::nullopt;
    if (auto caps = impl_->run_full_at(text, *s)) return caps;
    // Moves on from the refused start, since the gate found nothing earlier. The loop can only end
    // if this step gets past *s, also when *s is the end of the text.
    pos = next_char_boundary(text, *s);
  }
  return std::nullopt;
}

std::optional<Captures> ScripturePattern::match_at(std::string_view text, size_t pos) const {
  if (pos > text.size()) return std::nullopt;
  if (is_plain()) return impl_->run_plain_at(text, pos);
  // The gate is the looser pattern: where it finds nothing, neither can
  // the full one.
  if (!impl_->gate_matches_at(text, pos)) return std::nullopt;
  return impl_->run_full_at(text, pos);
}

std::optional<size_t> ScripturePattern::match_end_at(std::string_view text, size_t pos) const {
  if (pos > text.size()) return std::nullopt;
  if (is_plain()) return impl_->plain_end_at(text, pos);
  // The gate's end is no answer, so a gated pattern has to run in full and its groups are thrown
  // away.
  if (auto caps = match_at(text, pos)) return caps->end();
  return std::nullopt;
}

// Not for a gated pattern: plain is then just the gate, and the result could be a match that the
// full pattern refuses.
std::optional<Captures> ScripturePattern::plain_match_groups(std::string_view text, size_t start, size_t end) const {
  return impl_->plain_groups(text, start, end);
}

std::optional<Captures> ScripturePattern::find_at_full_only(std::string_view text,
                                                            size_t pos) const {
  if (is_plain() || pos > text.size()) return find_at(text, pos);
  return impl_->run_full_at(text, pos, impl_->scanner());
}

bool ScripturePattern::is_match(std::string_view text) const {
  // A hit of the gate proves nothing by itself, so a gated pattern needs the complete search.
  if (!is_plain()) return find(text).has_value();
  return impl_->plain->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), re2::RE2::UNANCHORED,
                             nullptr, 0);
}

// The size is discarded; asking for it makes RE2 build its reverse program, which is otherwise put
// off until needed.
void ScripturePattern::prepare_match_starts() const { static_cast<void>(impl_->plain->ReverseProgramSize()); }

std::optional<Captures> ScripturePattern::find_at_automaton_groups(std::string_view text, size_t pos) const {
  if (!is_plain() || pos > text.size()) return find_at(text, pos);
  return impl_->run_plain_re2_groups(text, pos);
}

std::vector<Captures> ScripturePattern::find_all(std::string_view text) const {
  std::vector<Captures> out;
  MatchIterator it(*this, text);
  while (auto caps = it.next()) out.push_back(std::move(*caps));
  return out;
}

// Spans are half-open, so touching is not overlapping: against [5, 9) a match [8, 10) is passed
// over and [9, 12) is not. passed_ must not be null, which search() checks beforehand.
bool MatchIterator::passed_over(size_t start, size_t end) const {
  if (kept_if_holding_ && text_.substr(start, end - start).find(kept_if_holding_) != std::string_view::npos)
    return false;
  return std::any_of(passed_->begin(), passed_->end(),
                     [&](const auto& span) { return !(span.second <= start || end <= span.first); });
}

// Finds the next match from pos_ without moving it; next() does the moving. A Found without caps
// means the match is to be stepped over.
std::optional<MatchIterator::Found> MatchIterator::search() const {
  auto found = [](std::optional<Captures> caps) -> std::optional<Found> {
    if (!caps) return std::nullopt;
    // Braced initialisers are evaluated left to right, so start and end are read before caps is
    // moved away.
    return Found{caps->start(), caps->end(), std::move(caps)};
  };
  // On this path the passed-over spans are ignored, and limit_ does not bound where the match
  // starts.
  if (!starts_ || full_only_)
    return found(full_only_ ? pattern_.find_at_full_only(text_, pos_) : pattern_.find_at(text_, pos_));
  const bool may_pass = passed_ && pattern_.is_plain();
  // The binary search is why the starts must be ascending. It also leaves out places inside the
  // previous match: with starts 0, 4, 9 and pos_ at 5 it begins at 9.
  for (auto at = std::lower_bound(starts_->begin(), starts_->end(), pos_);
       at != starts_->end() && *at <= text_.size() && *at < limit_; ++at) {
    if (!may_pass) {
      if (auto caps = pattern_.match_at(text_, *at)) return found(std::move(caps));
      continue;
    }
    // The end alone is enough to test the overlap, so the costlier group search runs only for a
    // match that is kept.
    const auto end = pattern_.match_end_at(text_, *at);
    if (!end) continue;
    if (passed_over(*at, *end)) return Found{*at, *end, std::nullopt};
    if (auto caps = pattern_.plain_match_groups(text_, *at, *end)) return found(std::move(caps));
  }
  return std::nullopt;
}

// With "a*" on "baac" this gives [0, 0), [1, 3) and [4, 4); the empty match at 3 is dropped
// because the previous one ended there.
std::optional<Captures> MatchIterator::next() {
  while (pos_ <= text_.size() && pos_ < limit_) {
    auto match = search();
    if (!match) {
      // Put past the end so that later calls return nothing without searching again.
      pos_ = text_.size() + 1;
      return std::nullopt;
    }
    const size_t s = match->start, e = match->end;
    // A passed-over match moves pos_ and last_end_ just like a given one, so the matches after it
    // come out the same.
    if (e > s) {
      last_end_ = e;
      pos_ = e;
      if (!match->caps) continue;
      return std::move(match->caps);
    }
    // An empty match must still advance by a character, or the same place would be found for ever.
    pos_ = next_char_boundary(text_, s);
    if (last_end_ == s) continue;
    last_end_ = s;
    if (!match->caps) continue;
    return std::move(match->caps);
  }
  return std::nullopt;
}

namespace {

// Digits, with an optional "+" before them, mean a group number, and anything else is looked up as
// a name. Unknown groups and those that took no part append nothing.
void append_group(std::string_view name, const Captures& caps, std::string& out) {
  std::string_view digits = name;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  bool numeric = !digits.empty();
  for (char c : digits)
    if (c < '0' || c > '9') numeric = false;
  if (numeric) {
    size_t index = 0;
    for (char c : digits) {
      index = index * 10 + static_cast<size_t>(c - '0');
      // Stops long digit runs before the index can overflow; such a reference expands to nothing.
      if (index > 1000) return;
    }
    if (auto g = caps.get(index)) out.append(*g);
    return;
  }
  if (auto g = caps.get(name)) out.append(*g);
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void expand_replacement(std::string_view t, const Captures& caps, std::string& out) {
  for (size_t i = 0; i < t.size();) {
    if (t[i] != '$') {
      out += t[i++];
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '$') {
      out += '$';
      i += 2;
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '{') {
      size_t close = t.find('}', i + 2);
      // With no closing brace, or with "${}", the "$" is kept as text and the characters after it
      // are read as ordinary ones.
      if (close == std::string_view::npos || close == i + 2) {
        out += '$';
        ++i;
        continue;
      }
      append_group(t.substr(i + 2, close - i - 2), caps, out);
      i = close + 1;
      continue;
    }
    // Takes the longest run of name characters, so "$1a" asks for a group named "1a"; "${1}a" is
    // group 1 followed by an "a".
    size_t j = i + 1;
    while (j < t.size() && is_name_char(t[j])) ++j;
    if (j == i + 1) {
      out += '$';
      ++i;
      continue;
    }
    append_group(t.substr(i + 1, j - i - 1), caps, out);
    i = j;
  }
}

// Alternates the text between matches with the expanded template, where copied marks the end of
// the last match. Replacing "a*" by "-" in "baac" gives "-b-c-", and a text without a match comes
// back unchanged through the final append.
std::string replace_all_matches(const ScripturePattern& pattern, std::string_view text,
                                std::string_view tmpl) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  MatchIterator it(pattern, text);
  while (auto caps = it.next()) {
    out.append(text.substr(copied, caps->start() - copied));
    expand_replacement(tmpl, *caps, out);
    copied = caps->end();
  }
  out.append(text.substr(copied));
  return out;
}

size_t compiled_pattern_count() { return g_compiled.load(std::memory_order_relaxed); }

}  // namespace vantora::scripture
