// Per-utterance pieces of live detection on realistic sizes: the engine on a
// 40-word utterance against the shipped bible.db, the read-along matcher on
// the full heard window, and the mention finder with many imported names.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/bible/bible_db.h"
#include "app/scripture/live/engine.h"
#include "app/scripture/live/read_along.h"
#include "app/scripture/live/translation_mentions.h"
#include "app/scripture/warm_up.h"

namespace vs = vantora::scripture;

static void BM_DetectReferences40Words(benchmark::State& state) {
  auto db = vantora::bible::open_bible_db(std::filesystem::path(VANTORA_BINARY_DIR) / "data" / "bible.db");
  if (!db) {
    state.SkipWithError("bible.db missing: build the bible_db target first");
    return;
  }
  vs::warm_up_scripture_parser();
  // Sixteen utterances that differ in their last word: the finder keeps its
  // last few answers, and the same text over and over would time only that.
  const std::string text =
      "so this morning I want us to turn with me to the book of Romans chapter eight verse twenty eight "
      "and we know that all things work together for good to them that love God and we will read on";
  std::vector<std::string> texts;
  for (const char* last : {"now", "together", "slowly", "again", "church", "friends", "today", "here", "aloud",
                           "carefully", "tonight", "quietly", "with me", "as one", "in faith", "in hope"})
    texts.push_back(text + " " + last);
  vs::ScriptureEngine engine;
  size_t i = 0;
  for (auto _ : state) {
    engine.recent_texts.clear();
    engine.last_utterance_at.reset();
    auto r = vs::detect_references(engine, *db, texts[i++ % texts.size()], std::nullopt);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DetectReferences40Words)->Unit(benchmark::kMicrosecond);

static void BM_ReadAlong160Over80(benchmark::State& state) {
  std::string verse_text, heard_text;
  for (int i = 0; i < 80; ++i) verse_text += "word" + std::to_string(i % 37) + " ";
  for (int i = 0; i < 160; ++i) heard_text += "word" + std::to_string((i * 7) % 41) + " ";
  auto verse = vs::read_along_words(verse_text);
  auto heard = vs::read_along_words(heard_text);
  for (auto _ : state) benchmark::DoNotOptimize(vs::read_along_tracker(verse, heard));
}
BENCHMARK(BM_ReadAlong160Over80)->Unit(benchmark::kMicrosecond);

static void BM_MentionFinder240BytesWith30Imported(benchmark::State& state) {
  std::vector<vs::ImportedTranslationName> names;
  for (int i = 0; i < 30; ++i)
    names.push_back({"IMP_" + std::to_string(i), "Imported Study Version " + std::to_string(i), "ISV" + std::to_string(i)});
  auto matchers = vs::build_translation_matchers(names);
  std::string text =
      "and the apostle tells us in this passage that we should hold fast to what is good, so let us read it in "
      "the Darby please and then we will look at what the King James Version says about the same words here ok";
  text.resize(240, ' ');
  for (auto _ : state) benchmark::DoNotOptimize(vs::find_translation_mentions(matchers, text, false));
}
BENCHMARK(BM_MentionFinder240BytesWith30Imported)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
