/*
 * Scores translations by the weighted share of their words that also occur in the phrase. word_set
 * turns the phrase and each text into distinct words, a first pass counts how many matches hold
 * each word, and a second pass uses those counts as weights.
 */
#include "app/bible/ranking.h"

#include <map>

#include "app/bible/text_case.h"
#include "app/shell/text.h"

namespace vantora::bible {

std::set<std::string> word_set(std::string_view text) {
  std::string lower = to_lower_full(text);
  std::set<std::string> words;
  std::string run;
  auto finish = [&] {
    size_t a = run.find_first_not_of('\'');
    // A run of apostrophes alone adds no word.
    if (a != std::string::npos) {
      size_t b = run.find_last_not_of('\'');
      words.insert(run.substr(a, b - a + 1));
    }
    run.clear();
  };
  std::string_view s = lower;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t c = utf8_next(s, i);
    if (c == U'\'' || is_alphanumeric(c)) run.append(s.substr(start, i - start));
    else finish();
  }
  // The last word has no separator after it.
  finish();
  return words;
}

void rank_verse_translations(std::vector<VerseTranslationMatch>& matches, std::string_view phrase) {
  std::set<std::string> p = word_set(phrase);
  if (matches.empty() || p.empty()) {
    for (auto& m : matches) m.score.reset();
    return;
  }
  double n = static_cast<double>(matches.size());
  std::vector<std::set<std::string>> sets;
  sets.reserve(matches.size());
  std::map<std::string, double> df;
  for (const auto& m : matches) {
    sets.push_back(word_set(m.text));
    for (const auto& w : sets.back()) df[w] += 1.0;
  }
  for (size_t i = 0; i < matches.size(); ++i) {
    double total = 0, hit = 0;
    size_t shared = 0;
    for (const auto& w : sets[i]) {
      // A word in all matches weighs 0; one in 2 of 3 weighs 1/3.
      double weight = 1.0 - df[w] / n;
      total += weight;
      if (p.contains(w)) {
        hit += weight;
        ++shared;
      }
    }
    // With no weight at all, as for a single match, plain word share avoids dividing by zero.
    if (total > 0) matches[i].score = hit / total;
    else matches[i].score = sets[i].empty() ? 0.0 : static_cast<double>(shared) / static_cast<double>(sets[i].size());
  }
}

}  // namespace vantora::bible
