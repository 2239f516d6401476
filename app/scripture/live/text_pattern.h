#pragma once
// A compiled PCRE2 pattern for the live-detection word rules: Unicode-aware
// (\s, \w, \b and case folding), with match limits so outside text can
// never make a search run away; a failed or limited search is "no match".
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::scripture {

struct PatternMatch {
  size_t start = 0;
  size_t end = 0;
  // Named groups that took part, by name.
  std::vector<std::string> named;
  bool has_group(std::string_view name) const;
};

class TextPattern {
 public:
  // Nothing when the pattern does not compile.
  static std::optional<TextPattern> compile(std::string_view pattern);
  // Compiles or panics: for the fixed patterns of the program.
  static TextPattern fixed(std::string_view pattern);

  std::optional<PatternMatch> find(std::string_view subject, size_t from = 0) const;
  bool matches(std::string_view subject) const { return find(subject).has_value(); }
  // Every non-overlapping match, left to right.
  std::vector<PatternMatch> find_all(std::string_view subject) const;
  const std::string& source() const { return source_; }

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
  std::string source_;
};

// Escapes the characters \ . + * ? ( ) | [ ] { } ^ $ # with a backslash.
std::string escape_pattern_text(std::string_view text);

}  // namespace vantora::scripture
