// Reference finder costs: one 40-word utterance (p50, p99), the whole KJV as
// a corpus that should yield almost no references, and the varied list of
// bench/scripture/references.tsv (typed forms of every book, abbreviations,
// ranges, lists, spoken forms) against the npm package
// bible-passage-reference-parser, kept running under Node beside this process
// and asked for one pass at a time, so that its passes and ours take turns.
// The peer is fetched by bench/npm-peer.sh at its pinned integrity. The
// first 20 typed items on which the two disagree are listed on standard
// error (all of them with BENCH_ALL_DIFFS set).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/scripture/book_names.h"
#include "app/scripture/chapter_counts.h"
#include "app/scripture/entry_points.h"
#include "app/scripture/finder.h"
#include "app/scripture/kjv_test_corpus.h"
#include "app/scripture/typed_query.h"
#include "app/scripture/warm_up.h"
#include "bench/common/paired.h"
#include "bench/common/program_main.h"
#include "bench/common/peer_process.h"

namespace vantora::scripture {
namespace {

namespace fs = std::filesystem;
namespace vb = vantora::bench;
using Clock = std::chrono::steady_clock;

constexpr std::string_view UTTERANCE_40 =
    "so let's turn together to the book of Romans chapter eight verse twenty eight and then we will "
    "look at John 3:16 and verses 3, 5 and 7 of Psalm one hundred thirty nine before we pray";

void BM_Utterance40Words(benchmark::State& state) {
  warm_up_scripture_parser();
  warm_up_reference_automata();
  std::vector<double> samples;
  size_t found = 0;
  // A text that differs on every call, by trailing spaces the normaliser
  // drops: the finder keeps its last few answers (an answer that did not
  // turn on the context serves every context), and the same call over and
  // over would time only that.
  std::vector<std::string> texts;
  for (size_t k = 0; k < 20; ++k) texts.push_back(std::string(UTTERANCE_40) + std::string(k, ' '));
  size_t call = 0;
  for (auto _ : state) {
    const std::string& text = texts[call++ % texts.size()];
    auto t0 = Clock::now();
    auto r = find_scripture_references(text, ReferenceContext{"John", 3}, false);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    found += r.references.size();
  }
  if (found == 0) state.SkipWithError("the utterance gave no reference");
  state.counters["p50_us"] = vb::quantile(samples, 0.50);
  state.counters["p99_us"] = vb::quantile(samples, 0.99);
  state.counters["refs_per_call"] = static_cast<double>(found) / static_cast<double>(samples.size());
}
BENCHMARK(BM_Utterance40Words)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_KjvFalsePositives(benchmark::State& state) {
  static const auto verses = testing::read_kjv_verses();
  if (verses.empty()) {
    state.SkipWithError("the KJV module (sword-text-kjv, diatheke) is not installed");
    return;
  }
  warm_up_scripture_parser();
  warm_up_reference_automata();
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const auto& v : verses) found += find_scripture_references(v.text, ReferenceContext{}, false).references.size();
  }
  state.counters["verses"] = static_cast<double>(verses.size());
  state.counters["references"] = static_cast<double>(found);
  state.counters["refs_per_verse"] = static_cast<double>(found) / static_cast<double>(verses.size());
}
BENCHMARK(BM_KjvFalsePositives)->Unit(benchmark::kSecond)->Iterations(1);

// ---------------------------------------------------------------- against the npm parser

struct ListItem {
  bool typed = false;
  std::string text;
};

fs::path list_path() { return fs::path(VANTORA_SOURCE_DIR) / "bench" / "scripture" / "references.tsv"; }

std::vector<ListItem> reference_list() {
  std::ifstream in(list_path());
  std::vector<ListItem> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    out.push_back({line.substr(0, tab) == "typed", line.substr(tab + 1)});
  }
  return out;
}

// OSIS book codes in canonical order, as the npm parser writes them.
constexpr std::array<std::string_view, 66> OSIS = {
    "Gen",  "Exod", "Lev",   "Num",    "Deut",   "Josh", "Judg", "Ruth", "1Sam", "2Sam", "1Kgs",
    "2Kgs", "1Chr", "2Chr",  "Ezra",   "Neh",    "Esth", "Job",  "Ps",   "Prov", "Eccl", "Song",
    "Isa",  "Jer",  "Lam",   "Ezek",   "Dan",    "Hos",  "Joel", "Amos", "Obad", "Jonah", "Mic",
    "Nah",  "Hab",  "Zeph",  "Hag",    "Zech",   "Mal",  "Matt", "Mark", "Luke", "John", "Acts",
    "Rom",  "1Cor", "2Cor",  "Gal",    "Eph",    "Phil", "Col",  "1Thess", "2Thess", "1Tim", "2Tim",
    "Titus", "Phlm", "Heb",  "Jas",    "1Pet",   "2Pet", "1John", "2John", "3John", "Jude", "Rev"};

std::string osis_book(std::string_view book) {
  for (size_t i = 0; i < BOOK_NAMES.size(); ++i)
    if (BOOK_NAMES[i] == book) return std::string(OSIS[i]);
  return std::string(book);
}

// The passages an OSIS list names, as a set of "Book.C.V" (a whole chapter
// as "Book.C.1"), so that "John.3.16-John.3.17" and "John.3.16,John.3.17"
// compare equal and the order of a list does not matter. Ranges over
// chapters use the KJV verse counts.
std::set<std::string> verse_set(std::string_view osis) {
  struct Point {
    size_t book = 0;
    int64_t chapter = 0, verse = 0;  // verse 0: the whole chapter
  };
  auto point = [](std::string_view text) -> std::optional<Point> {
    auto dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto it = std::find(OSIS.begin(), OSIS.end(), text.substr(0, dot));
    if (it == OSIS.end()) return std::nullopt;
    Point p{static_cast<size_t>(it - OSIS.begin()) + 1, 0, 0};
    std::string rest(text.substr(dot + 1));
    if (std::sscanf(rest.c_str(), "%ld.%ld", &p.chapter, &p.verse) < 1) return std::nullopt;
    return p;
  };
  std::set<std::string> out;
  size_t start = 0;
  while (start < osis.size()) {
    size_t comma = osis.find(',', start);
    if (comma == std::string_view::npos) comma = osis.size();
    std::string_view item = osis.substr(start, comma - start);
    start = comma + 1;
    size_t dash = item.find('-');
    auto from = point(item.substr(0, dash));
    auto to = dash == std::string_view::npos ? from : point(item.substr(dash + 1));
    if (!from || !to || from->book != to->book) {
      out.insert(std::string(item));  // a form this does not spell out still counts as itself
      continue;
    }
    const std::string book(OSIS[from->book - 1]);
    if (from->verse == 0 && to->verse == 0) {
      // A whole chapter as its first verse, as our side writes one.
      for (int64_t c = from->chapter; c <= to->chapter && c < from->chapter + 200; ++c)
        out.insert(book + "." + std::to_string(c) + ".1");
      continue;
    }
    int64_t c = from->chapter, v = std::max<int64_t>(from->verse, 1);
    const int64_t end_c = to->chapter, end_v = to->verse ? to->verse : chapter_verse_count(
                                                                        static_cast<int64_t>(to->book), to->chapter)
                                                                        .value_or(1);
    for (size_t guard = 0; (c < end_c || (c == end_c && v <= end_v)) && guard < 2000; ++guard) {
      out.insert(book + "." + std::to_string(c) + "." + std::to_string(v));
      if (++v > chapter_verse_count(static_cast<int64_t>(from->book), c).value_or(0)) {
        ++c;
        v = 1;
      }
    }
  }
  return out;
}

// What the program makes of one item, read as the program reads it: a typed
// item as the search box reads a query (lists, ranges over chapters, book
// prefixes), a spoken one as live detection reads an utterance.
std::vector<ScriptureReference> program_references(const ListItem& item) {
  if (item.typed) return parse_typed_query(item.text).references;
  return parse_references(item.text, ReferenceContext{}, false);
}

// Our references of one item in the peer's notation ("John.3.16-John.3.18,
// John.3.20"). A chapter named alone comes as its first verse, where the
// program starts showing it.
std::string our_osis(const ListItem& item) {
  std::string out;
  for (const auto& r : program_references(item)) {
    if (!out.empty()) out += ',';
    std::string start = osis_book(r.book) + "." + std::to_string(r.chapter);
    out += start + "." + std::to_string(r.verseStart);
    if (r.verseEnd && *r.verseEnd != r.verseStart) out += "-" + start + "." + std::to_string(*r.verseEnd);
  }
  return out;
}

fs::path peer_dir() { return fs::path(VANTORA_BINARY_DIR) / "bench-peers"; }

std::optional<vb::PeerProcess> start_npm_parser() {
  auto fetched = vb::run_program(
      {(fs::path(VANTORA_SOURCE_DIR) / "bench" / "npm-peer.sh").string(), "bible-passage-reference-parser", "4.0.0",
       "sha512-glCq4RVcvbeNMI2h+XppurZ2zyaelsI23dX1Uv+xXQ2KRjkWRpITyNHD2+qvLG8HSSWYw/71MOEa4DgsY+i1oA==",
       peer_dir().string()});
  if (!fetched || *fetched != 0) return std::nullopt;
  return vb::PeerProcess::start({"node",
                                 (fs::path(VANTORA_SOURCE_DIR) / "bench" / "scripture" / "peer" / "bcv_peer.mjs").string(),
                                 peer_dir().string(), list_path().string()});
}

// Our passes alone (no peer running beside them): the figure to profile.
void BM_ReferenceListProgramOnly(benchmark::State& state) {
  warm_up_scripture_parser();
  warm_up_reference_automata();
  const auto list = reference_list();
  size_t found = 0;
  for (auto _ : state)
    for (const auto& item : list) found += !program_references(item).empty();
  if (found == 0) state.SkipWithError("no reference found");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * list.size()));
}
BENCHMARK(BM_ReferenceListProgramOnly)->Unit(benchmark::kMillisecond);

constexpr size_t WARM_PASSES = 5;
constexpr size_t PAIRS = 31;

void BM_ReferenceListAgainstNpm(benchmark::State& state) {
  warm_up_scripture_parser();
  warm_up_reference_automata();
  const auto list = reference_list();
  if (list.size() < 1000) {
    state.SkipWithError("bench/scripture/references.tsv holds fewer than 1,000 references");
    return;
  }
  auto peer = start_npm_parser();
  if (!peer) {
    state.SkipWithError("the npm parser could not be fetched or started (node, npm, network)");
    return;
  }
  size_t ours_found = 0;
  auto program_pass = [&] {
    size_t found = 0;
    double s = vb::seconds_of([&] {
      for (const auto& item : list) found += !program_references(item).empty();
    });
    ours_found = found;
    return s;
  };
  size_t peer_found = 0;
  bool peer_failed = false;
  auto peer_pass = [&] {
    auto answer = peer->ask("time");
    if (!answer) {
      peer_failed = true;
      return 0.0;
    }
    char* end = nullptr;
    double ns = std::strtod(answer->c_str(), &end);
    peer_found = std::strtoul(end, nullptr, 10);
    return ns / 1e9;
  };
  for (size_t i = 0; i < WARM_PASSES; ++i) {
    program_pass();
    peer_pass();
  }
  std::vector<vb::PairTimes> pairs;
  for (auto _ : state) pairs = vb::interleaved_pairs(PAIRS, program_pass, peer_pass);
  if (peer_failed) {
    state.SkipWithError("the npm parser stopped answering");
    return;
  }
  if (ours_found == 0 || peer_found == 0) {
    state.SkipWithError("a side found no reference in the list");
    return;
  }
  // Agreement on the typed items, where both read the same notation.
  auto peer_osis = peer->ask("osis");
  auto answers = nlohmann::json::parse(peer_osis.value_or(""), nullptr, false);
  size_t typed = 0, agreed = 0;
  if (answers.is_array() && answers.size() == list.size()) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (!list[i].typed) continue;
      ++typed;
      const std::string theirs = answers[i].is_string() ? answers[i].get<std::string>() : "";
      const std::string ours = our_osis(list[i]);
      if (verse_set(theirs) == verse_set(ours)) {
        ++agreed;
      } else if (getenv("BENCH_ALL_DIFFS") || typed - agreed <= 20) {
        std::fprintf(stderr, "bench_scripture_parser: differs on \"%s\": ours \"%s\", npm \"%s\"\n",
                     list[i].text.c_str(), ours.c_str(), theirs.c_str());
      }
    }
  }
  if (typed == 0) {
    state.SkipWithError("the npm parser gave no OSIS list to compare with");
    return;
  }
  const auto speed = vb::speed_ratios(pairs);
  std::vector<double> ours_s;
  for (const auto& p : pairs) ours_s.push_back(p.program_s);
  state.counters["references"] = static_cast<double>(list.size());
  state.counters["found"] = static_cast<double>(ours_found);
  state.counters["peer_found"] = static_cast<double>(peer_found);
  state.counters["us_per_ref"] = vb::quantile(ours_s, 0.5) * 1e6 / static_cast<double>(list.size());
  state.counters["typed_agree_pct"] = 100.0 * static_cast<double>(agreed) / static_cast<double>(typed);
  vb::set_spread(state, "speedup", speed);
  vb::set_target(state, ">= 20x the npm parser", speed.median >= 20);
}
BENCHMARK(BM_ReferenceListAgainstNpm)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace vantora::scripture

VANTORA_BENCH_MAIN()
