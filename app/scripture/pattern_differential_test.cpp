// The gate must never hide a match: for every gated pattern, iterating with
// the gate must give exactly the spans that trying the full pattern at every
// position gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "app/scripture/kjv_test_corpus.h"
#include "app/scripture/normalize.h"
#include "app/scripture/pattern_texts.h"
#include "app/scripture/scripture_samples.h"
#include "app/scripture/unicode_text.h"
#include "tests/install_list/program_map.h"

namespace vantora::scripture {
namespace {

using Spans = std::vector<std::pair<size_t, size_t>>;

Spans spans_of(const ScripturePattern& p, std::string_view text, bool full_only) {
  Spans out;
  MatchIterator it(p, text, full_only);
  while (auto c = it.next()) out.emplace_back(c->start(), c->end());
  return out;
}

std::vector<const PatternCell*> gated_cells() {
  std::vector<const PatternCell*> out;
  for (const auto* cell : all_pattern_cells())
    if (!cell->get().is_plain()) out.push_back(cell);
  return out;
}

// Compares both iterations for every gated pattern over the texts; the
// work is cut into (pattern, slice of texts) pieces spread over a few
// threads. Answers the first difference found.
std::string first_difference(const std::vector<std::string>& texts) {
  auto cells = gated_cells();
  constexpr size_t SLICE = 64;
  size_t slices = (texts.size() + SLICE - 1) / SLICE;
  size_t pieces = cells.size() * slices;
  std::atomic<size_t> next{0};
  std::vector<std::string> found(pieces);
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < pieces;) {
      const PatternCell* cell = cells[i / slices];
      size_t first = (i % slices) * SLICE;
      for (size_t k = first; k < std::min(first + SLICE, texts.size()); ++k) {
        const std::string& t = texts[k];
        if (spans_of(cell->get(), t, false) != spans_of(cell->get(), t, true)) {
          found[i] = std::string(cell->name()) + " on '" + t.substr(0, 200) + "'";
          break;
        }
      }
    }
  };
  std::vector<std::thread> threads;
  unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  for (unsigned i = 0; i < n; ++i) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  for (const auto& f : found)
    if (!f.empty()) return f;
  return {};
}

std::vector<std::string> with_normalised(std::vector<std::string> texts) {
  size_t n = texts.size();
  for (size_t i = 0; i < n; ++i) texts.push_back(normalize_spoken_numbers(texts[i]));
  return texts;
}

TEST(GatedPatterns, SomePatternsAreGated) { EXPECT_GE(gated_cells().size(), 15u); }

TEST(GatedPatterns, SameSpansOnTheSampleSentences) {
  std::vector<std::string> texts;
  for (auto s : SAMPLE_SENTENCES) texts.emplace_back(s);
  for (auto s : REFERENCE_EXAMPLES) texts.emplace_back(s);
  EXPECT_EQ(first_difference(with_normalised(texts)), "");
}

TEST(GatedPatterns, SameSpansOnRandomText) {
  const char* words[] = {"John", "3:16", "verse", "verses", "chapter", "and", "to", "of", "the",
                         "last", "first", "five", "twenty", "one", "hundred", "Psalm", "1", "Jude",
                         "some", "Romans", "8", ",", ".", "next", "go", "back", "please", "let's",
                         "turn", "in", "book", "of", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\x93",
                         "é", "uh", "13", "17", "ii", "Kings", "thirty-one", "tree", "so", "Chapter"};
  std::mt19937 rng(12345);
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    std::string t;
    int n = 3 + static_cast<int>(rng() % 14);
    for (int j = 0; j < n; ++j) {
      if (!t.empty() && rng() % 4 != 0) t += ' ';
      t += words[rng() % std::size(words)];
    }
    texts.push_back(t);
  }
  EXPECT_EQ(first_difference(with_normalised(texts)), "");
}

// One text per chapter keeps the loop overhead small; matches are compared
// over exactly the same characters.
std::vector<std::string> kjv_chapter_texts() {
  std::vector<std::string> texts;
  for (const auto& v : testing::read_kjv_verses()) {
    if (v.verse == 1) texts.emplace_back();
    texts.back() += v.text;
    texts.back() += ' ';
  }
  return texts;
}

#define ASSERT_KJV_TEXTS(texts)                                                                           \
  ASSERT_FALSE(texts.empty()) << "diatheke gave no KJV verses: it needs the Debian packages diatheke and " \
                                 "sword-text-kjv; "                                                       \
                              << install_list::install_hint("diatheke")

TEST(GatedPatterns, SameSpansOnEveryKjvVerse) {
  auto texts = kjv_chapter_texts();
  ASSERT_KJV_TEXTS(texts);
  EXPECT_EQ(texts.size(), 1189u);
  EXPECT_EQ(first_difference(texts), "");
}

// Plain patterns: the automaton places each match and the backtracking
// engine finds its groups; the automaton finding them itself must give the
// same groups, match by match.
std::vector<std::pair<size_t, size_t>> groups_of(const Captures& c) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0; i < c.group_count(); ++i) {
    auto g = c.group(i);
    out.emplace_back(g ? g->start : SIZE_MAX, g ? g->end : SIZE_MAX);
  }
  return out;
}

std::string first_group_difference(const std::vector<std::string>& texts) {
  size_t plain_with_groups = 0;
  for (const auto* cell : all_pattern_cells()) {
    const ScripturePattern& p = cell->get();
    if (!p.is_plain()) continue;
    for (const std::string& t : texts) {
      for (size_t pos = 0; pos <= t.size();) {
        auto ours = p.find_at(t, pos);
        auto automaton = p.find_at_automaton_groups(t, pos);
        if (ours.has_value() != automaton.has_value() ||
            (ours && groups_of(*ours) != groups_of(*automaton)))
          return std::string(cell->name()) + " at " + std::to_string(pos) + " of '" + t.substr(0, 200) + "'";
        if (!ours) break;
        plain_with_groups += ours->group_count() > 1;
        pos = std::max(ours->end(), next_char_boundary(t, ours->start()));
      }
    }
  }
  if (plain_with_groups == 0) return "no plain pattern with groups matched anything";
  return {};
}

TEST(PlainPatterns, SameGroupsFromEitherEngine) {
  std::vector<std::string> texts;
  for (auto s : SAMPLE_SENTENCES) texts.emplace_back(s);
  for (auto s : REFERENCE_EXAMPLES) texts.emplace_back(s);
  // Word boundaries next to letters outside ASCII, and case folding outside it.
  for (const char* s : {"éjohn 3:16", "john 3:16é", "ÉJohn 3:16", "jöhn 3:16 and romans 8:28", "\u212Aings 2:3",
                        "\u017Fong of \u017Folomon 2:1", "psalm\u00A0twenty three", "ＪＯＨＮ 3:16", "1\u00B2 kings 3"})
    texts.emplace_back(s);
  EXPECT_EQ(first_group_difference(with_normalised(texts)), "");
}

TEST(PlainPatterns, SameGroupsOnEveryKjvChapter) {
  auto texts = kjv_chapter_texts();
  ASSERT_KJV_TEXTS(texts);
  EXPECT_EQ(first_group_difference(texts), "");
}

}  // namespace
}  // namespace vantora::scripture
