// Prints how the finder reads each line of standard input: the text as
// normalised, the fast chapter-word rewrite, and every reference found with
// all its fields, with no passage in view and with one. Two builds' outputs
// on the same lines differ exactly where their readings do.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/scripture/books.h"
#include "app/scripture/finder.h"
#include "app/scripture/normalize.h"
#include "app/scripture/numbers.h"
#include "app/scripture/unicode_text.h"
#include "app/scripture/word_checks.h"

namespace {

void print_references(const vantora::scripture::FoundReferences& found) {
  std::printf("  = %s\n", found.normalized.c_str());
  for (const auto& r : found.references) {
    std::printf("  %s %lld:%lld", r.book.c_str(), static_cast<long long>(r.chapter),
                static_cast<long long>(r.verseStart));
    if (r.verseEnd) std::printf("-%lld", static_cast<long long>(*r.verseEnd));
    std::printf(" c=%.17g [%zu,%zu) raw=%s", r.confidence, r.start, r.end, r.raw.c_str());
    if (r.invalidChapter) std::printf(" invalid=%d", *r.invalidChapter);
    if (r.isFuzzyMatch) std::printf(" fuzzy=%d", *r.isFuzzyMatch);
    if (r.matchedInput) std::printf(" input=%s", r.matchedInput->c_str());
    if (r.isRelative) std::printf(" relative=%d", *r.isRelative);
    std::printf(" flags=%d%d%d%d%d%d%d%d\n", r.chapter_only, r.run_together, r.book_missing, r.verse_list,
                r.non_book_of_phrase, r.which_verses, r.chapter_unnamed, r.book_apart);
  }
}

// The word helpers the finder and live detection share, on the same line.
void print_word_helpers(const std::string& line) {
  namespace vs = vantora::scripture;
  for (bool last : {false, true}) {
    auto piece = vs::edge_unicode_piece(line, last);
    std::printf("  e%d %s\n", last, piece ? std::string(*piece).c_str() : "(none)");
    auto word = vs::edge_word(line, last);
    std::printf("  w%d %s\n", last, word ? word->c_str() : "(none)");
  }
  std::printf("  s");
  for (auto piece : vs::split_unicode_space(line)) std::printf(" [%.*s]", static_cast<int>(piece.size()), piece.data());
  std::printf("\n  c");
  for (const auto& w : vs::clean_words(line)) std::printf(" [%s]", w.c_str());
  std::printf("\n  b");
  for (size_t from = 0; from <= line.size(); ++from) std::printf(" %zu", vs::next_possible_book_word(line, from));
  std::printf("\n  i");
  for (auto piece : vs::split_unicode_space(line))
    std::printf(" %lld/%lld", static_cast<long long>(vs::leading_integer(piece)),
                static_cast<long long>(vs::parse_number_word(piece)));
  std::printf("\n  o %d\n", vs::only_connectors_follow(line, line.size() / 2));
  const std::string_view trimmed = vs::trim_unicode_space(line);
  std::printf("  t %zu %zu\n", static_cast<size_t>(trimmed.data() - line.data()), trimmed.size());
  std::printf("  u %d %s|%s\n", vs::is_valid_utf8(line), vs::sanitize_utf8(line).c_str(), vs::to_lower_full(line).c_str());
  for (auto piece : vs::split_unicode_space(line))
    if (auto book = vs::lookup_book_alias(piece, false)) std::printf("  k %s %d\n", book->book.c_str(), book->fuzzy);
}

}  // namespace

int main(int argc, char** argv) {
  const bool helpers = argc > 1 && std::string(argv[1]) == "--helpers";
  // With a passage in view first and then none or another: the answers the
  // finder keeps from one context for the next.
  const bool contexts = argc > 1 && std::string(argv[1]) == "--contexts";
  namespace vs = vantora::scripture;
  const vs::ReferenceContext none;
  const vs::ReferenceContext in_view{std::string("John"), 3};
  for (std::string line; std::getline(std::cin, line);) {
    std::printf("> %s\n", line.c_str());
    std::printf("  n %s\n", vs::normalize_spoken_numbers(line).c_str());
    std::printf("  r %s\n", vs::rewrite_spoken_references(line).c_str());
    print_references(vs::find_scripture_references(line, none, false));
    print_references(vs::find_scripture_references(line, in_view, true));
    if (helpers) print_word_helpers(line);
    if (contexts) {
      print_references(vs::find_scripture_references(line, in_view, false));
      print_references(vs::find_scripture_references(line, none, false));
      print_references(vs::find_scripture_references(line, vs::ReferenceContext{std::string("Jude"), 1}, false));
      print_references(vs::find_scripture_references(line, none, true));
    }
  }
  return 0;
}
