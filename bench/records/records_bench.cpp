// The JSON core against nlohmann's own parser and writer on the same
// documents, and against simdjson parsing the same document as a second
// peer. The two take turns (who goes first alternating) and each figure is
// the median of the pairs' time ratios with its range ("vs_nlohmann",
// "vs_simdjson": our time ÷ theirs, lower is better). Every turn checks what
// it produced (verse counts, written lengths), so a broken path cannot look
// fast.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/records/record.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"

namespace vantora::records::bench {

// The record types here are sample documents, each with a descriptor that ties its members to JSON
// keys. A generated Bible text and a list of verse results feed the benchmarks, which time
// parsing, reading into records and writing against the peer libraries. Reference lengths,
// expected verse counts and generated input are prepared outside the timed sections, and a failed
// check stops a benchmark before it reports a ratio. The last benchmark compares no speeds: it
// tests that finite doubles survive a write and a parse bit for bit.
struct ParsedVerse {
  std::string book;
  uint32_t chapter = 0;
  uint32_t verse = 0;
  std::string text;
};
VANTORA_RECORD(ParsedVerse);
VANTORA_RECORD(ParsedVerse) {
  // The descriptor is a function-local static, built on first use and then shared. Its keys end up
  // in the generated text, and the hand-written nlohmann reader looks up the same names, so a key
  // has to change in both places.
  static const RecordDesc<ParsedVerse> d("ParsedVerse", {field<&ParsedVerse::book>("book"),
                                                         field<&ParsedVerse::chapter>("chapter"),
                                                         field<&ParsedVerse::verse>("verse"),
                                                         field<&ParsedVerse::text>("text")});
  return d;
}

// The generator fills this by position, so the order of the members matters: swapping two of the
// strings would still compile and put the values under the wrong keys.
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

// The sample results initialise this by position as well. A member added in the middle would shift
// the values after it.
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
  // The descriptor's name differs from the C++ type's name; the keys are what the JSON carries.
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
  // The sample results leave these unset, so the written document exercises the empty case of
  // optional fields.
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

namespace vb = vantora::bench;
using vb::seconds_of;

constexpr size_t PAIRS = 15;
constexpr size_t VERSES = 31102;

// About 6 MB: 31,102 verses of some 170 bytes of text each.
const std::string& bible_text() {
  // Built once, on the first call, and shared by the benchmarks that use it. Callers fetch it
  // before their timed sections, so generating it is not measured.
  static const std::string text = [] {
    ParsedBible b{"A Translation", "ATR", "en", "Public domain", "osis", {}};
    // The fixed seed gives the same words on every run, so runs stay comparable.
    std::mt19937 rng(1);
    // The accented word and the quoted one make the parsers deal with multi-byte characters and
    // escapes, not just plain ASCII.
    const char* words[] = {"and", "the", "LORD", "said", "unto", "him,", "\u00e9glise", "\"light\"", "was"};
    for (size_t i = 0; i < VERSES; ++i) {
      std::string t;
      // The check comes before a word is added, so a text ends between 170 and 177 bytes: at most
      // 169, plus a 7-byte word and a space.
      while (t.size() < 170) {
        t += words[rng() % 9];
        t += ' ';
      }
      // Thirty verses make a chapter: index 0 is 1:1, index 29 is 1:30 and index 30 is 2:1.
      b.verses.push_back({"Gen", static_cast<uint32_t>(1 + i / 30),
                          static_cast<uint32_t>(1 + i % 30), t});
    }
    // The outer "parsed" key is what both readers and the verse count unwrap.
    return to_json(Json::object({{"parsed", to_value(b)}}));
  }();
  return text;
}

// The result is dereferenced without a test, so this is only for documents known to hold a
// complete record, such as the generated one.
ParsedBible read_bible(const Json& args) { return *from_json<ParsedBible>(args.at("parsed")); }

// The peer's version of the same job: it fills the same struct by hand, copying each string, so
// both sides end with equal, self-contained records. A missing key throws.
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

using vb::Checks;

// Pairs of writes: ours into a string, then the library's dump of `doc`; each
// turn checks the length it wrote against the first write's.
template <class Doc>
std::vector<vb::PairTimes> write_pairs(const std::function<void(std::string&)>& write_ours, const Doc& doc,
                                       Checks& checks) {
  std::string first;
  write_ours(first);
  // Each side is held to its own first length, not to the other's, so the two writers may format a
  // document differently. These first writes are not timed.
  const size_t ours_size = first.size(), theirs_size = doc.dump().size();
  return vb::interleaved_pairs(
      PAIRS,
      [&] {
        // A fresh string each turn means that growing the buffer is part of the measured time, for
        // both writers.
        std::string out;
        double s = seconds_of([&] { write_ours(out); });
        checks.expect(out.size() == ours_size);
        return s;
      },
      [&] {
        std::string out;
        double s = seconds_of([&] { out = doc.dump(); });
        checks.expect(out.size() == theirs_size);
        return s;
      });
}

void BM_ParsedBibleParseAndRead(benchmark::State& state) {
  const std::string& text = bible_text();
  Checks checks;
  std::vector<vb::PairTimes> pairs;
  for (auto _ : state) {
    pairs = vb::interleaved_pairs(
        PAIRS,
        [&] {
          // The record is declared outside the clock so that it can be checked afterwards, and its
          // destruction is not timed. The parsed JSON tree is a temporary inside, so freeing it
          // is.
          std::optional<ParsedBible> b;
          double s = seconds_of([&] { b = read_bible(*parse_json(text)); });
          // The last verse number shows that the end of the document was reached: 31,101 % 30 is
          // 21, so it must be 22.
          checks.expect(b && b->verses.size() == VERSES && b->verses.back().verse == 1 + (VERSES - 1) % 30);
          return s;
        },
        [&] {
          std::optional<ParsedBible> b;
          double s = seconds_of([&] { b = read_bible_nlohmann(Json::parse(text)); });
          checks.expect(b && b->verses.size() == VERSES && b->verses.back().verse == 1 + (VERSES - 1) % 30);
          return s;
        });
  }
  if (!checks.report(state)) return;
  vb::set_spread(state, "vs_nlohmann", vb::time_ratios(pairs));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParsedBibleParseAndRead)->Unit(benchmark::kMillisecond)->Iterations(1);

std::vector<VerseResult> verse_results(size_t n) {
  std::vector<VerseResult> out;
  for (size_t i = 0; i < n; ++i) {
    VerseResult v;
    v.id = "v-" + std::to_string(i);
    v.reference = {"John", 3, 16, std::nullopt, 0.92, "john three sixteen", false, false, "john 3:16", false};
    v.text = "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.";
    v.translation = "KJV";
    v.translationLabel = "King James Version";
    // Steps of a quarter are exact in a double at this size, and three out of four values carry a
    // fraction for the writers to format.
    v.timestamp = 1765900000000.0 + static_cast<double>(i) * 0.25;
    v.rangeVerses = {{16, "For God so loved the world"}};
    out.push_back(std::move(v));
  }
  return out;
}

void BM_VerseResultsWritten(benchmark::State& state) {
  // About 13 MB: a long session's detections, and small enough that the
  // thirty writes of a run stay within a few seconds.
  const auto records = verse_results(20'000);
  std::string ours;
  // This untimed write supplies the peer's document and the size reported below.
  to_json_into(records, ours);
  // The library's writer on the same document, held as its own ordered
  // value (built outside the timing).
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(ours);
  Checks checks;
  std::vector<vb::PairTimes> pairs;
  // The pairs are assigned, not appended, so with more than one iteration only the last set would
  // count. The registration asks for one.
  for (auto _ : state) pairs = write_pairs([&](std::string& out) { to_json_into(records, out); }, doc, checks);
  if (!checks.report(state)) return;
  vb::set_spread(state, "vs_nlohmann", vb::time_ratios(pairs));
  state.counters["MB"] = static_cast<double>(ours.size()) / 1e6;
}
BENCHMARK(BM_VerseResultsWritten)->Unit(benchmark::kMillisecond)->Iterations(1);

size_t verse_count(const Json& doc) { return doc.at("parsed").at("verses").size(); }

void BM_DocumentParse(benchmark::State& state) {
  const std::string& text = bible_text();
  // One parser serves every turn, so its buffers are reused instead of being allocated for each
  // parse.
  simdjson::dom::parser simd;
  // simdjson reads from a padded copy; making it is left out of its time.
  const simdjson::padded_string padded(text);
  Checks checks;
  auto ours = [&] {
    size_t n = 0;
    double s = seconds_of([&] {
      // The parsed value dies inside the clock, so freeing the tree is charged here, as it is for
      // nlohmann's temporary below.
      auto v = parse_json(text);
      if (v) n = verse_count(*v);
    });
    checks.expect(n == VERSES);
    return s;
  };
  std::vector<vb::PairTimes> with_nlohmann, with_simdjson;
  for (auto _ : state) {
    // Thirty rounds with two pairs each: our parser is timed afresh for each peer, 60 times in
    // all, so each ratio rests on neighbouring runs. The order flags of the two pairs are opposite
    // within a round and flip in the next.
    for (size_t k = 0; k < 2 * PAIRS; ++k) {
      with_nlohmann.push_back(vb::timed_pair(k % 2 == 0, ours, [&] {
        size_t n = 0;
        double s = seconds_of([&] { n = verse_count(Json::parse(text)); });
        checks.expect(n == VERSES);
        return s;
      }));
      with_simdjson.push_back(vb::timed_pair(k % 2 == 1, ours, [&] {
        size_t n = 0;
        double s = seconds_of([&] {
          simdjson::dom::element doc;
          if (simd.parse(padded).get(doc) == simdjson::SUCCESS) {
            simdjson::dom::array verses;
            // Errors carry through the chained lookups, so a missing key or a wrong type leaves
            // the count at 0 and fails the check.
            if (doc["parsed"]["verses"].get_array().get(verses) == simdjson::SUCCESS) n = verses.size();
          }
        });
        checks.expect(n == VERSES);
        return s;
      }));
    }
  }
  if (!checks.report(state)) return;
  vb::set_spread(state, "vs_nlohmann", vb::time_ratios(with_nlohmann));
  vb::set_spread(state, "vs_simdjson", vb::time_ratios(with_simdjson));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_DocumentParse)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DocumentWrite(benchmark::State& state) {
  const Json doc = *parse_json(bible_text());
  const std::string ours_text = write_json(doc);
  // The comparison is between parsed values, not texts, so formatting may differ but content may
  // not. It runs before the loop, since timing a wrong writer would be pointless.
  if (Json::parse(ours_text) != doc) {
    state.SkipWithError("our writer does not write the document back");
    return;
  }
  Checks checks;
  std::vector<vb::PairTimes> pairs;
  for (auto _ : state) pairs = write_pairs([&](std::string& out) { out = write_json(doc); }, doc, checks);
  if (!checks.report(state)) return;
  vb::set_spread(state, "vs_nlohmann", vb::time_ratios(pairs));
}
BENCHMARK(BM_DocumentWrite)->Unit(benchmark::kMillisecond)->Iterations(1);

// A million random doubles written and read back: "mismatches" must be 0.
void BM_DoublesRoundTripMillion(benchmark::State& state) {
  std::mt19937_64 rng(3);
  uint64_t mismatches = 0;
  std::string text;
  for (auto _ : state) {
    for (int i = 0; i < 1'000'000; ++i) {
      // Random bit patterns, not random values, spread the test over all exponents, including
      // subnormal numbers and both signs.
      uint64_t bits = rng();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      // Infinities and NaN have no JSON form. They take up one exponent pattern in 2,048, so
      // roughly 490 of the million draws are skipped.
      if (!std::isfinite(d)) continue;
      text.clear();
      write_f64(d, text);
      auto back = parse_json(text);
      double r = back ? back->get<double>() : 0;
      // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0. Text that does not
      // parse back counts as a mismatch too.
      if (!back || std::memcmp(&r, &d, sizeof d) != 0) ++mismatches;
    }
  }
  state.counters["mismatches"] = static_cast<double>(mismatches);
}
BENCHMARK(BM_DoublesRoundTripMillion)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace vantora::records::bench

VANTORA_BENCH_MAIN()
