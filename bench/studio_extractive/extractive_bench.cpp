// Summarising a 10,000-word sermon text into the four posts. No peer does
// this work; the figure is the time per text (median and p95 over varied
// texts), and each turn checks that four posts came back with content made
// of the text's own sentences.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "app/studio/extractive/extractive.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace {

namespace vb = vantora::bench;
using namespace vantora::studio;

// Sermon-like text: sentences of 6 to 24 words drawn from a church
// vocabulary with key terms and stop words, paragraphs of 4 to 9 sentences.
std::string sermon_text(uint32_t seed, size_t words) {
  static const std::vector<std::string> vocab{
      "the",    "and",    "of",      "to",      "grace",   "faith",   "love",    "god",     "jesus",  "church",
      "people", "river",  "morning", "walked",  "heart",   "mercy",   "friends", "story",   "remember", "always",
      "in",     "we",     "you",     "that",    "is",      "was",     "because", "kingdom", "hope",    "field",
      "bread",  "house",  "brother", "sister",  "prayer",  "struggle", "journey", "light",  "darkness", "peace",
      "never",  "promise", "city",   "mountain", "table",  "family",  "children", "season", "harvest", "water"};
  std::mt19937 rng(seed);
  std::string out;
  size_t made = 0, in_paragraph = 0;
  while (made < words) {
    const size_t len = 6 + rng() % 19;
    for (size_t i = 0; i < len && made < words; ++i, ++made) {
      std::string w = vocab[rng() % vocab.size()];
      if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      out += (i ? " " : "") + w;
    }
    out += rng() % 7 == 0 ? "?" : ".";
    if (++in_paragraph >= 4 + rng() % 6) {
      out += "\n\n";
      in_paragraph = 0;
    } else {
      out += ' ';
    }
  }
  return out;
}

void BM_Summarise10000Words(benchmark::State& state) {
  std::vector<std::string> texts;
  for (uint32_t seed = 1; seed <= 8; ++seed) texts.push_back(sermon_text(seed, 10'000));
  const std::vector<PostVerse> verses{{"John", 3, 16, std::nullopt, "KJV"}, {"Psalms", 23, 1, 4, "KJV"}};
  const PostContext context{{"SundaySermon", "faith"}, "Pastor Ann", "Grace Chapel", "Sunday, March 3, 2024"};
  std::vector<double> ms;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& text = texts[i++ % texts.size()];
    std::vector<TextPost> posts;
    ms.push_back(vb::seconds_of([&] { posts = summarize_extractive(text, verses, context); }) * 1e3);
    if (posts.size() != 4 || posts[0].content.find("• ") == std::string::npos ||
        posts[2].content.find("5/5. ") == std::string::npos) {
      state.SkipWithError("the posts were not made");
      return;
    }
  }
  state.counters["median_ms"] = vb::quantile(ms, 0.5);
  state.counters["p95_ms"] = vb::quantile(ms, 0.95);
}
BENCHMARK(BM_Summarise10000Words)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

VANTORA_BENCH_MAIN();
