// The JSON core against nlohmann's own parser and writer on the same
// documents; each of our benchmarks reports its time as a ratio to the
// library's ("vs_nlohmann", lower is better).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/records/record.h"

namespace vantora::records::bench {

struct ParsedVerse {
  std::string book;
  uint32_t chapter = 0;
  uint32_t verse = 0;
  std::string text;
};
VANTORA_RECORD(ParsedVerse);
VANTORA_RECORD(ParsedVerse) {
  static const RecordDesc<ParsedVerse> d("ParsedVerse", {field<&ParsedVerse::book>("book"),
                                                         field<&ParsedVerse::chapter>("chapter"),
                                                         field<&ParsedVerse::verse>("verse"),
                                                         field<&ParsedVerse::text>("text")});
  return d;
}

struct ParsedBible {
  std::string fullName, abbreviation, language, copyright, sourceFormat;
  std::vector<ParsedVerse> verses;
};
VANTORA_RECORD(ParsedBible);
VANTORA_RECORD(ParsedBible) {
  static const RecordDesc<ParsedBible> d(
      "ParsedBible",
      {field<&ParsedBible::fullName>("fullName"), field<&ParsedBible::abbreviation>("abbreviation"),
       field<&ParsedBible::language>("language"), field<&ParsedBible::copyright>("copyright"),
       field<&ParsedBible::sourceFormat>("sourceFormat"), field<&ParsedBible::verses>("verses")});
  return d;
}

struct Reference {
  std::string book;
  int64_t chapter = 0, verseStart = 0;
  std::optional<int64_t> verseEnd;
  double confidence = 0;
  std::string raw;
  bool invalidChapter = false, isFuzzyMatch = false;
  std::optional<std::string> matchedInput;
  bool isRelative = false;
};
VANTORA_RECORD(Reference);
VANTORA_RECORD(Reference) {
  static const RecordDesc<Reference> d(
      "ScriptureReference",
      {field<&Reference::book>("book"), field<&Reference::chapter>("chapter"),
       field<&Reference::verseStart>("verseStart"), field<&Reference::verseEnd>("verseEnd"),
       field<&Reference::confidence>("confidence"), field<&Reference::raw>("raw"),
       field<&Reference::invalidChapter>("invalidChapter"),
       field<&Reference::isFuzzyMatch>("isFuzzyMatch"),
       field<&Reference::matchedInput>("matchedInput"), field<&Reference::isRelative>("isRelative")});
  return d;
}

struct RangeVerse {
  int64_t verse = 0;
  std::string text;
};
VANTORA_RECORD(RangeVerse);
VANTORA_RECORD(RangeVerse) {
  static const RecordDesc<RangeVerse> d(
      "RangeVerse", {field<&RangeVerse::verse>("verse"), field<&RangeVerse::text>("text")});
  return d;
}

struct VerseResult {
  std::string id;
  Reference reference;
  std::string text, translation, translationLabel;
  double timestamp = 0;
  std::vector<RangeVerse> rangeVerses;
  std::optional<std::string> secondaryText, secondaryTranslation, secondaryTranslationLabel,
      secondaryLayout;
  bool suggestOnly = false;
};
VANTORA_RECORD(VerseResult);
VANTORA_RECORD(VerseResult) {
  static const RecordDesc<VerseResult> d(
      "VerseResult",
      {field<&VerseResult::id>("id"), field<&VerseResult::reference>("reference"),
       field<&VerseResult::text>("text"), field<&VerseResult::translation>("translation"),
       field<&VerseResult::translationLabel>("translationLabel"),
       field<&VerseResult::timestamp>("timestamp"), field<&VerseResult::rangeVerses>("rangeVerses"),
       field<&VerseResult::secondaryText>("secondaryText"),
       field<&VerseResult::secondaryTranslation>("secondaryTranslation"),
       field<&VerseResult::secondaryTranslationLabel>("secondaryTranslationLabel"),
       field<&VerseResult::secondaryLayout>("secondaryLayout"),
       field<&VerseResult::suggestOnly>("suggestOnly")});
  return d;
}

template <class F>
double seconds_of(F&& f, int reps) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
}

// About 6 MB: 31,102 verses of some 170 bytes of text each.
const std::string& bible_text() {
  static const std::string text = [] {
    ParsedBible b{"A Translation", "ATR", "en", "Public domain", "osis", {}};
    std::mt19937 rng(1);
    const char* words[] = {"and", "the", "LORD", "said", "unto", "him,", "\u00e9glise", "\"light\"", "was"};
    for (int i = 0; i < 31102; ++i) {
      std::string t;
      while (t.size() < 170) {
        t += words[rng() % 9];
        t += ' ';
      }
      b.verses.push_back({"Gen", static_cast<uint32_t>(1 + i / 30), static_cast<uint32_t>(1 + i % 30), t});
    }
    return to_json(Json::object({{"parsed", to_value(b)}}));
  }();
  return text;
}

ParsedBible read_bible(const Json& args) { return *from_json<ParsedBible>(args.at("parsed")); }

ParsedBible read_bible_nlohmann(const Json& args) {
  const Json& p = args.at("parsed");
  ParsedBible b;
  b.fullName = p.at("fullName").get<std::string>();
  b.abbreviation = p.at("abbreviation").get<std::string>();
  b.language = p.at("language").get<std::string>();
  b.copyright = p.at("copyright").get<std::string>();
  b.sourceFormat = p.at("sourceFormat").get<std::string>();
  for (const auto& v : p.at("verses")) {
    b.verses.push_back({v.at("book").get<std::string>(), v.at("chapter").get<uint32_t>(),
                        v.at("verse").get<uint32_t>(), v.at("text").get<std::string>()});
  }
  return b;
}

void BM_ParsedBibleParseAndRead(benchmark::State& state) {
  const std::string& text = bible_text();
  for (auto _ : state) {
    auto v = parse_json(text);
    benchmark::DoNotOptimize(read_bible(*v));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  double ours = seconds_of([&] { benchmark::DoNotOptimize(read_bible(*parse_json(text))); }, 3);
  double theirs = seconds_of([&] { benchmark::DoNotOptimize(read_bible_nlohmann(Json::parse(text))); }, 3);
  state.counters["vs_nlohmann"] = ours / theirs;
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParsedBibleParseAndRead)->Unit(benchmark::kMillisecond);

std::vector<VerseResult> verse_results(size_t n) {
  std::vector<VerseResult> out;
  for (size_t i = 0; i < n; ++i) {
    VerseResult v;
    v.id = "v-" + std::to_string(i);
    v.reference = {"John", 3, 16, std::nullopt, 0.92, "john three sixteen", false, false, "john 3:16", false};
    v.text = "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.";
    v.translation = "KJV";
    v.translationLabel = "King James Version";
    v.timestamp = 1765900000000.0 + static_cast<double>(i) * 0.25;
    v.rangeVerses = {{16, "For God so loved the world"}};
    out.push_back(std::move(v));
  }
  return out;
}

void BM_VerseResultsWritten(benchmark::State& state) {
  const auto records = verse_results(100'000);
  std::string out;
  for (auto _ : state) {
    out.clear();
    to_json_into(records, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  // The library's writer on the same document (held as its own ordered
  // value, built outside the timing).
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(out);
  double ours = seconds_of([&] {
    out.clear();
    to_json_into(records, out);
    benchmark::DoNotOptimize(out.data());
  }, 3);
  double theirs = seconds_of([&] { benchmark::DoNotOptimize(doc.dump()); }, 3);
  state.counters["vs_nlohmann"] = ours / theirs;
}
BENCHMARK(BM_VerseResultsWritten)->Unit(benchmark::kMillisecond);

void BM_DocumentParse(benchmark::State& state) {
  const std::string& text = bible_text();
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(text));
  double ours = seconds_of([&] { benchmark::DoNotOptimize(parse_json(text)); }, 3);
  double theirs = seconds_of([&] { benchmark::DoNotOptimize(Json::parse(text)); }, 3);
  state.counters["vs_nlohmann"] = ours / theirs;
}
BENCHMARK(BM_DocumentParse)->Unit(benchmark::kMillisecond);

void BM_DocumentWrite(benchmark::State& state) {
  const Json doc = *parse_json(bible_text());
  for (auto _ : state) benchmark::DoNotOptimize(write_json(doc));
  double ours = seconds_of([&] { benchmark::DoNotOptimize(write_json(doc)); }, 3);
  double theirs = seconds_of([&] { benchmark::DoNotOptimize(doc.dump()); }, 3);
  state.counters["vs_nlohmann"] = ours / theirs;
}
BENCHMARK(BM_DocumentWrite)->Unit(benchmark::kMillisecond);

// A million random doubles written and read back: "mismatches" must be 0.
void BM_DoublesRoundTripMillion(benchmark::State& state) {
  std::mt19937_64 rng(3);
  uint64_t mismatches = 0;
  std::string text;
  for (auto _ : state) {
    for (int i = 0; i < 1'000'000; ++i) {
      uint64_t bits = rng();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d)) continue;
      text.clear();
      write_f64(d, text);
      auto back = parse_json(text);
      double r = back ? back->get<double>() : 0;
      if (!back || std::memcmp(&r, &d, sizeof d) != 0) ++mismatches;
    }
  }
  state.counters["mismatches"] = static_cast<double>(mismatches);
}
BENCHMARK(BM_DoublesRoundTripMillion)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace vantora::records::bench

BENCHMARK_MAIN();
