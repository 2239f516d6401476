#pragma once
// The parser's two-engine pattern matcher. A pattern that the linear-time
// engine (RE2) accepts runs there alone ("plain"); one that needs look-around
// or atomic groups runs behind a gate: a relaxed RE2 form finds every place a
// match could start and the full PCRE2 pattern, anchored with \G, decides
// there. Backtracking therefore never scans an utterance by itself.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantora::scripture {

// Longest utterance the parser reads; longer input is cut at a character
// boundary so outside text can never make a search run away.
inline constexpr size_t MAX_UTTERANCE_BYTES = 8192;

// Rewrites a pattern for the plain engine (exact) or as its gate (relaxed).
std::string to_fast_pattern(std::string_view pattern, bool relaxed);

struct Group {
  size_t start = 0;
  size_t end = 0;
  bool matched = false;
};

// The groups of one match; offsets are byte offsets into the searched text.
class Captures {
 public:
  Captures(std::string_view text, std::vector<Group> groups,
           const std::map<std::string, int, std::less<>>* names)
      : text_(text), groups_(std::move(groups)), names_(names) {}

  size_t start() const { return groups_[0].start; }
  size_t end() const { return groups_[0].end; }
  std::string_view whole() const { return text_.substr(start(), end() - start()); }
  size_t group_count() const { return groups_.size(); }

  // Text of a group that took part, or nothing.
  std::optional<std::string_view> get(size_t index) const;
  std::optional<std::string_view> get(std::string_view name) const;
  // The group's text, or the empty text when it did not take part.
  std::string_view text_or_empty(std::string_view name) const;
  std::string_view text_or_empty(size_t index) const;
  std::optional<Group> group(size_t index) const;
  std::optional<Group> group(std::string_view name) const;
  bool has(std::string_view name) const { return group(name).has_value(); }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  std::vector<Group> groups_;
  const std::map<std::string, int, std::less<>>* names_;
};

class ScripturePattern {
 public:
  // Compiles the pattern; a text that neither engine accepts is a defect of
  // the program and panics with "scripture regex compiles".
  explicit ScripturePattern(std::string pattern);
  // `backtracking_text`, when not empty, is the exact text given to the
  // backtracking engine in place of "\G(?:" pattern ")": the same pattern
  // written more compactly (a long alternation called as a subroutine).
  ScripturePattern(std::string pattern, std::string backtracking_text);
  ~ScripturePattern();
  ScripturePattern(const ScripturePattern&) = delete;
  ScripturePattern& operator=(const ScripturePattern&) = delete;

  bool is_plain() const;
  const std::string& pattern() const { return pattern_; }

  // The leftmost match that starts at or after `pos` (no empty-match rule).
  std::optional<Captures> find_at(std::string_view text, size_t pos) const;
  // Same, found by the full pattern scanning on its own, without the gate
  // (tests and benchmarks compare the two).
  std::optional<Captures> find_at_full_only(std::string_view text, size_t pos) const;
  // Same, for a plain pattern with the groups found by the automaton itself
  // rather than by the backtracking engine (tests compare the two).
  std::optional<Captures> find_at_automaton_groups(std::string_view text, size_t pos) const;

  // The match that starts at `pos` exactly, if one does: what `find_at`
  // gives there when no match starts between. The automaton reads from
  // `pos` only as far as a match there can reach, and needs no pass back
  // to find where the match began.
  std::optional<Captures> match_at(std::string_view text, size_t pos) const;
  // Where the match that starts at `pos` exactly ends, without its groups:
  // for a plain pattern the automaton alone answers. Nothing when no match
  // starts there.
  std::optional<size_t> match_end_at(std::string_view text, size_t pos) const;
  // The groups of the match of a plain pattern that `match_end_at` placed
  // at [start, end): with it, what `match_at` gives at `start`.
  std::optional<Captures> plain_match_groups(std::string_view text, size_t start, size_t end) const;

  // The first match in the text.
  std::optional<Captures> find(std::string_view text) const { return find_at(text, 0); }
  // Whether it matches anywhere (for a plain pattern the automaton alone
  // answers, finding no groups).
  bool is_match(std::string_view text) const;
  // Every match in text order.
  std::vector<Captures> find_all(std::string_view text) const;
  // Builds now what the automaton otherwise builds on the first text it
  // finds a match in (the program that reads a match back to its start):
  // milliseconds once, better spent at start-up than on a live final.
  void prepare_match_starts() const;

  struct Impl;

 private:
  std::string pattern_;
  std::unique_ptr<Impl> impl_;
};

// One iteration over the matches of a pattern in a text: successive,
// non-overlapping matches; an empty match right where the previous match
// ended is skipped.
class MatchIterator {
 public:
  MatchIterator(const ScripturePattern& pattern, std::string_view text, bool full_only = false)
      : pattern_(pattern), text_(text), full_only_(full_only) {}
  std::optional<Captures> next();
  // Searches on from `pos` (a byte offset at a character boundary): for a
  // caller that knows no match can start before it.
  void skip_to(size_t pos) {
    if (pos > pos_) pos_ = pos;
  }
  // Searches no further once at `pos`: for a caller that knows every match
  // starts before it (the search from there would walk the rest of the text
  // only to find none).
  void end_before(size_t pos) { limit_ = pos; }
  // Looks for a match only at these places (ascending byte offsets at
  // character boundaries), each one on its own: for a caller that knows
  // every match starts at one of them. The text between them is not read.
  // `starts` must outlive the iteration.
  void starts_only_at(const std::vector<size_t>* starts) { starts_ = starts; }
  // Steps over a match that overlaps one of these spans (read as each match
  // is found, so they may grow meanwhile) as if it had been given, without
  // finding its groups: for a caller that throws such a match away. Only
  // with `starts_only_at`, and only for a plain pattern, whose automaton
  // places a match without the backtracking engine. `unless_holding`, when
  // not 0: a match with that character in it is given all the same.
  void passes_over(const std::vector<std::pair<size_t, size_t>>* spans, char unless_holding = 0) {
    passed_ = spans;
    kept_if_holding_ = unless_holding;
  }

 private:
  const ScripturePattern& pattern_;
  std::string_view text_;
  size_t pos_ = 0;
  size_t limit_ = SIZE_MAX;
  std::optional<size_t> last_end_;
  bool full_only_;
  const std::vector<size_t>* starts_ = nullptr;
  const std::vector<std::pair<size_t, size_t>>* passed_ = nullptr;
  char kept_if_holding_ = 0;

  // A match found: its place, and its groups unless it is passed over.
  struct Found {
    size_t start = 0, end = 0;
    std::optional<Captures> caps;
  };
  std::optional<Found> search() const;
  bool passed_over(size_t start, size_t end) const;
};

// Appends `tmpl` to `out` with "$1", "$name", "${name}" and "$$" expanded.
void expand_replacement(std::string_view tmpl, const Captures& caps, std::string& out);

// The text with every match replaced by the expanded template.
std::string replace_all_matches(const ScripturePattern& pattern, std::string_view text,
                                std::string_view tmpl);

// How many patterns have been compiled in this process (warm-up checks).
size_t compiled_pattern_count();

}  // namespace vantora::scripture
