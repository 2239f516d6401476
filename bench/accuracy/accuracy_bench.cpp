// Accuracy of live detection on the spoken-reference corpus: every item is
// spoken through the real pipeline in virtual time (interims word by word,
// pauses between finals, hold timers firing as the clock passes them), and
// what goes up on its own is compared with what a careful operator would
// put up. Prints exact items, precision and recall by category.
//
//   bench_accuracy [--corpus FILE] [--finals-only] [--follow smart|suggest]
//                  [--failures] [--reasons] [--only ID-or-CATEGORY] [--check]
//                  [--pronunciations DICT]
//   bench_accuracy --audio DIR [--speed N] [--workers N] [--alsa]
//                  [--failures] [--only ID-CATEGORY-or-VOICE] [--json FILE]
//                  [--invoke PATH] [--sample N] [--second-listen on|off|both]
//                  [--model GGML_FILE [--model-verdict usual|larger]]
//
// --audio plays the spoken passages that make_passages.py wrote to DIR into
// real on-device listening runs (audio_mode.h).
//
// --check answers 1 when the figures miss the target (95 % exact items,
// 99 % precision).
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/json.h"
#include "app/scripture/book_names.h"
#include "app/scripture/context_finder.h"
#include "app/scripture/finder.h"
#include "app/scripture/normalize.h"
#include "app/scripture/utterance.h"
#include "app/scripture/chapter_counts.h"
#include "app/scripture/live/replay.h"
#include "app/scripture/pronunciation.h"
#include "app/scripture/warm_up.h"
#include "bench/accuracy/audio_mode.h"

namespace vs = vantora::scripture;
using vantora::records::Json;

namespace {

// Reads a corpus of spoken items, plays each through a replay of its own and compares the labels
// that come out with the expected ones as multisets. main parses the arguments and picks the path:
// one text parsed and printed, a hand-over to the audio mode, or the corpus run. In the corpus
// run, read_corpus checks the whole file before run_item sees any of it. The resulting counts are
// summed by category and then overall, and the rates are worked out only from those sums.
constexpr double EXACT_TARGET = 0.95;
constexpr double PRECISION_TARGET = 0.99;
// Silence before each final after the first, used when an item lists no pauses of its own.
constexpr int64_t DEFAULT_PAUSE_MS = 700;
// Time the clock still runs after the last final, so that hold timers due within it fire before
// the events are collected.
constexpr int64_t TAIL_MS = 4000;

struct Item {
  std::string id;
  std::string category;
  std::vector<std::string> say;
  // Empty, or as long as say: read_corpus refuses the rest. pause_ms[i] passes before say[i] is
  // spoken, so the first entry is silence ahead of the first final.
  std::vector<int64_t> pause_ms;
  std::vector<std::string> expect;
  // Expected number of invalid_reference events. Unset means the item is not judged on them, while
  // 0 demands that none comes.
  std::optional<int64_t> invalid;
  size_t line = 0;
};

struct Options {
  std::string corpus = std::string(VANTORA_SOURCE_DIR) + "/tests/corpus/spoken_references.jsonl";
  bool finals_only = false;
  // Unset leaves following untouched in the replay and takes the labels from detected_labels
  // instead of followed_labels.
  std::optional<vs::FollowMode> follow;
  bool failures = false;
  bool reasons = false;
  bool check = false;
  std::string only;
  std::string pronunciations;  // the engine's pronouncing dictionary, when given
  std::string json_out;  // bench/run.sh: one row in Google Benchmark's JSON form
};

// "Book C:V", "Book C:V-W" or "Book C:V, W, X-Y" with a canonical book name
// and verses that exist; an error text otherwise.
std::optional<std::string> check_label(const std::string& label) {
  // The space is sought backwards from the last colon, so that a numbered book keeps its own
  // space: in "1 John 3:16" the colon is at 8 and the space at 6, which gives "1 John" and chapter
  // 3. With no colon the second search runs from the end of the text, and the next test rejects
  // the label whatever it finds.
  const size_t colon = label.rfind(':');
  const size_t space = label.rfind(' ', colon);
  if (colon == std::string::npos || space == std::string::npos) return "not \"Book C:V\"";
  const auto number = vs::book_number_of_name(label.substr(0, space));
  if (!number) return fmt::format("\"{}\" is not a canonical book name", label.substr(0, space));
  const int64_t chapter = std::atoll(label.c_str() + space + 1);
  const auto verses = vs::chapter_verse_count(*number, chapter);
  if (!verses) return "no such chapter";
  std::string rest = label.substr(colon + 1);
  // With commas and hyphens turned into blanks, "16-18, 20" is read as the numbers 16, 18 and 20,
  // and both ends of a range are held against the chapter's verse count.
  for (char& c : rest)
    if (c == ',' || c == '-') c = ' ';
  size_t pos = 0;
  int count = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    if (pos >= rest.size()) break;
    // atoll gives 0 for a word that is not a number, which the lower bound then refuses.
    const int64_t v = std::atoll(rest.c_str() + pos);
    if (v < 1 || v > *verses) return fmt::format("verse {} is not in that chapter", v);
    ++count;
    while (pos < rest.size() && rest[pos] != ' ') ++pos;
  }
  // Reached with a count of 0 when nothing but separators follows the colon, as in "John 3:".
  if (count == 0) return "no verse";
  return std::nullopt;
}

// Returns nothing if any line drew a complaint, but reads on to the end first, so that one run
// reports the mistakes of the whole file.
std::optional<std::vector<Item>> read_corpus(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    fmt::print(stderr, "cannot open {}\n", path);
    return std::nullopt;
  }
  std::vector<Item> items;
  std::string text;
  size_t line = 0;
  bool bad = false;
  std::map<std::string, size_t> ids;
  while (std::getline(in, text)) {
    ++line;
    // Blank lines are skipped only after being counted, which keeps the reported line numbers true
    // to the file.
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto complain = [&](const std::string& why) {
      fmt::print(stderr, "{}:{}: {}\n", path, line, why);
      bad = true;
    };
    // With exceptions turned off, broken JSON comes back as a discarded value, and the loop can
    // complain and go on to the next line.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      complain("not a JSON object");
      continue;
    }
    Item item;
    item.line = line;
    item.id = j.value("id", "");
    item.category = j.value("category", "");
    if (item.id.empty() || item.category.empty()) complain("\"id\" and \"category\" are needed");
    if (ids.contains(item.id)) complain(fmt::format("id {} used twice", item.id));
    ids[item.id] = line;
    if (!j.contains("say") || !j["say"].is_array() || j["say"].empty()) {
      complain("\"say\" is a list of finals");
      continue;
    }
    for (const auto& s : j["say"]) item.say.push_back(s.get<std::string>());
    if (j.contains("pause_ms"))
      for (const auto& p : j["pause_ms"]) item.pause_ms.push_back(p.get<int64_t>());
    if (!item.pause_ms.empty() && item.pause_ms.size() != item.say.size())
      complain("\"pause_ms\" has one pause per final");
    for (const auto& e : j.value("expect", Json::array())) {
      item.expect.push_back(e.get<std::string>());
      // A label with a misspelt book or a verse that does not exist could never match a detection
      // and would quietly count as a miss, so it stops the run here.
      if (auto why = check_label(item.expect.back())) complain(fmt::format("{}: {}", item.expect.back(), *why));
    }
    if (j.contains("invalid")) item.invalid = j["invalid"].get<int64_t>();
    items.push_back(std::move(item));
  }
  if (bad) return std::nullopt;
  return items;
}

// What one item produced. got may hold the same label twice, and the scoring counts both.
struct Outcome {
  std::vector<std::string> got;
  int64_t invalid = 0;
  std::vector<std::string> reasons;
};

// "Book C:a-b" for each run of consecutive verses.
std::vector<std::string> verse_runs(const std::string& book, int64_t chapter, const std::vector<int64_t>& verses) {
  std::vector<std::string> out;
  // i is the first verse of a run and j its last. Verses 16, 17, 18, 20 give "C:16-18" and "C:20";
  // the input is not sorted here, so only neighbours that rise by one are joined.
  for (size_t i = 0; i < verses.size();) {
    size_t j = i;
    while (j + 1 < verses.size() && verses[j + 1] == verses[j] + 1) ++j;
    out.push_back(i == j ? fmt::format("{} {}:{}", book, chapter, verses[i])
                         : fmt::format("{} {}:{}-{}", book, chapter, verses[i], verses[j]));
    i = j + 1;
  }
  return out;
}

// While passages are followed, a range or list goes up at its first verse
// and read-along walks the passage: what the operator gets is the passage.
// A detection that a followed passage starts at counts as that passage, its
// verses in runs as the corpus writes them.
std::vector<std::string> followed_labels(const std::vector<vs::ReplayedEvent>& events) {
  std::vector<std::string> out;
  // While this is set, its label is the last entry of out; the pop_back below relies on that.
  std::optional<vs::VerseResult> last;
  for (const auto& e : events) {
    if (e.name == "scripture_detected") {
      auto v = vantora::records::from_json_text<vs::VerseResult>(e.payload);
      // A detection that is only a suggestion is not counted as put up, and it leaves the
      // remembered detection as it was.
      if (!v || v->suggestOnly.value_or(false)) continue;
      last = *v;
      out.push_back(vs::detection_label(*v));
    } else if (e.name == "follow_passage" && last) {
      auto p = vantora::records::from_json_text<vs::FollowPassage>(e.payload);
      if (!p || !p->following || p->verses.empty()) continue;
      // The passage must be in the detection's book and chapter and contain its first verse;
      // otherwise the detection keeps its own label.
      const auto& r = last->reference;
      if (p->book != r.book || p->chapter != r.chapter ||
          std::find(p->verses.begin(), p->verses.end(), r.verseStart) == p->verses.end())
        continue;
      // The passage takes the place of the detection's label: "John 3:16" followed by a passage of
      // verses 16, 17 and 18 becomes "John 3:16-18".
      out.pop_back();
      for (auto& run : verse_runs(p->book, p->chapter, p->verses)) out.push_back(std::move(run));
      // Forgotten once replaced, so that later follow events for the same passage do not remove
      // labels a second time.
      last.reset();
    }
  }
  // A passage confirmed by its final is put up once.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  // Only adjacent repeats have been dropped: A, A, B, A is returned as A, B, A, and the second A
  // counts as another label.
  return out;
}

// Builds a new replay for each item, so that context, timers and followed passages do not carry
// over from the item before.
Outcome run_item(const Item& item, const Options& o) {
  vs::LiveReplay replay(std::filesystem::path(VANTORA_BINARY_DIR));
  if (o.follow) replay.follow(*o.follow, true);
  // Takes and drops what construction and the follow switch may have emitted, so that the events
  // scored below come from the speech.
  replay.take_events();
  vs::SpeechPace pace;
  if (o.finals_only) pace.interim_every = 0;
  for (size_t i = 0; i < item.say.size(); ++i) {
    // Without a list, three finals wait 0, 700 and 700 ms.
    const int64_t pause = item.pause_ms.empty() ? (i == 0 ? 0 : DEFAULT_PAUSE_MS) : item.pause_ms[i];
    replay.advance(pause);
    replay.speak(item.say[i], pace);
  }
  replay.advance(TAIL_MS);
  Outcome out;
  // Taken once and kept, because both the labels and the count of invalid references are drawn
  // from the same events.
  auto events = replay.take_events();
  out.got = o.follow ? followed_labels(events) : vs::detected_labels(events);
  for (const auto& e : events)
    if (e.name == "invalid_reference") ++out.invalid;
  out.reasons = replay.take_reasons();
  return out;
}

// Matches between two multisets of labels.
size_t common(std::vector<std::string> a, std::vector<std::string> b) {
  // set_intersection needs both sides sorted, and it matches repeats one for one: A, A against a
  // single A gives 1. A verse put up twice but expected once therefore lowers precision. The
  // sorting works on copies, so the caller's order stays for the failure printout.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::vector<std::string> both;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
  return both.size();
}

// Holds counts rather than rates, so that adding tallies weighs each item and label equally,
// however small its category.
struct Tally {
  size_t items = 0, exact = 0, hits = 0, got = 0, expected = 0;
  size_t invalid_items = 0, invalid_right = 0;
  void add(const Tally& t) {
    items += t.items;
    exact += t.exact;
    hits += t.hits;
    got += t.got;
    expected += t.expected;
    invalid_items += t.invalid_items;
    invalid_right += t.invalid_right;
  }
  // Nothing out of nothing counts as 1.0, so an item that expects silence and gets it scores full
  // precision and recall.
  double ratio(size_t a, size_t b) const { return b == 0 ? 1.0 : static_cast<double>(a) / static_cast<double>(b); }
  double exact_rate() const { return ratio(exact, items); }
  double precision() const { return ratio(hits, got); }
  double recall() const { return ratio(hits, expected); }
};

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " | ") + s;
  return out.empty() ? "(nothing)" : out;
}

void print_row(const std::string& name, const Tally& t) {
  // A dash marks a category in which no item states an expected number of invalid references.
  std::string inv = t.invalid_items ? fmt::format("{}/{}", t.invalid_right, t.invalid_items) : "-";
  // The percentages are set one narrower than their headings in main, since the percent sign fills
  // the last place: 7 and the sign make the 8 of "exact%".
  fmt::print("{:<16} {:>5} {:>6} {:>7.1f}% {:>9.1f}% {:>8.1f}% {:>9}\n", name, t.items, t.exact, 100 * t.exact_rate(),
             100 * t.precision(), 100 * t.recall(), inv);
}

// What the parser makes of one text: a look inside for whoever mends it.
void print_parse(const std::string& text) {
  // The three readings below all work on this rewritten text, not on the one given; the normalised
  // form is only printed.
  const std::string w = vs::rewrite_spoken_references(text);
  fmt::print("rewritten:  {}\nnormalised: {}\n", w, vs::normalize_spoken_numbers(w));
  auto found = vs::find_scripture_references(w, {}, false);
  for (const auto& r : found.references)
    fmt::print("  {} {}:{}{} c{:.2f} raw \"{}\"{}{}{}{}{}\n", r.book, r.chapter, r.verseStart,
               r.verseEnd ? fmt::format("-{}", *r.verseEnd) : "", r.confidence, r.raw,
               r.chapter_only ? " chapter-only" : "", r.verse_list ? " list" : "",
               r.book_missing ? " no-book" : "", r.isRelative.value_or(false) ? " relative" : "",
               r.isFuzzyMatch.value_or(false) ? " fuzzy" : "");
  auto u = vs::parse_utterance_references(w, {});
  fmt::print("utterance: {} references, may continue {}, ends text {}\n", u.references.size(), u.last_may_continue,
             u.last_ends_text);
  if (auto c = vs::find_references_with_context(w, std::nullopt, true)) {
    std::string verses;
    for (auto v : c->verses) verses += fmt::format(" {}", v);
    fmt::print("context reading: {} {}:{}{}\n", c->book, c->chapter, verses, c->to_end ? " to the end" : "");
  }
}

}  // namespace

// Answers 2 for a bad argument, unusable input or an output file that cannot be written, and 1
// only when --check is given and the target is missed. The audio mode returns its own status.
int main(int argc, char** argv) {
  Options o;
  vantora::bench_accuracy::AudioOptions audio;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i past the value it returns, so the loop does not read that value as a switch. A
    // switch at the very end gets an empty text.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    // --json sets the output file of the audio mode only; the corpus run writes its row to the
    // path in --benchmark_out=.
    if (a == "--corpus") o.corpus = value();
    else if (a == "--finals-only") o.finals_only = true;
    else if (a == "--follow") o.follow = vs::parse_follow_mode(value());
    else if (a == "--failures") o.failures = true;
    else if (a == "--reasons") o.failures = o.reasons = true;
    else if (a == "--only") o.only = value();
    else if (a == "--check") o.check = true;
    else if (a == "--pronunciations") o.pronunciations = value();
    else if (a == "--audio") audio.dir = value();
    else if (a == "--speed") audio.speed = std::atof(value().c_str());
    else if (a == "--workers") audio.workers = static_cast<size_t>(std::atoi(value().c_str()));
    else if (a == "--alsa") audio.alsa = true;
    else if (a == "--json") audio.json_out = value();
    else if (a == "--invoke") audio.invoke = value();
    else if (a == "--second-listen") audio.second_listen = value();
    else if (a == "--model") audio.model = value();
    else if (a == "--model-verdict") audio.model_verdict = value();
    else if (a == "--sample") audio.sample = static_cast<size_t>(std::max(1, std::atoi(value().c_str())));
    else if (a.starts_with("--benchmark_out=")) o.json_out = a.substr(16);
    else if (a.starts_with("--benchmark_out_format=")) continue;  // JSON is the only one written
    else if (a == "--parse") {
      // --parse acts as soon as it is met, so only a --pronunciations standing before it takes
      // effect.
      if (!o.pronunciations.empty()) vs::use_pronouncing_dictionary(std::filesystem::path(o.pronunciations));
      print_parse(value());
      return 0;
    }
    else {
      fmt::print(stderr, "unknown argument {}\n", a);
      return 2;
    }
  }
  if (!audio.dir.empty()) {
    // Written as a negated range so that a NaN is refused too; text that is no number becomes 0
    // and falls below the lower bound.
    if (!(audio.speed >= 0.25 && audio.speed <= 64)) {
      fmt::print(stderr, "--speed is between 0.25 and 64\n");
      return 2;
    }
    if (!audio.second_listen.empty() && audio.second_listen != "on" && audio.second_listen != "off" &&
        audio.second_listen != "both") {
      fmt::print(stderr, "--second-listen is on, off or both\n");
      return 2;
    }
    // Copied only after all arguments are read, so --only and --failures may stand before or after
    // --audio.
    audio.only = o.only;
    audio.failures = o.failures;
    return vantora::bench_accuracy::run_audio_mode(audio);
  }
  auto items = read_corpus(o.corpus);
  if (!items) return 2;
  {
    // run_item does not ask whether its replay is ready, so this is settled once, before the first
    // item. The block ends the probe's life before the run.
    vs::LiveReplay probe(std::filesystem::path(VANTORA_BINARY_DIR));
    if (!probe.ready()) {
      fmt::print(stderr, "bible.db missing under {}: build the bible_db target first\n", VANTORA_BINARY_DIR);
      return 2;
    }
  }
  vs::warm_up_scripture_parser();
  // The program reads book names heard as other words by their sound, with
  // its engine's dictionary; the text corpus is read with it when given.
  if (!o.pronunciations.empty()) {
    vs::use_pronouncing_dictionary(std::filesystem::path(o.pronunciations));
    vs::load_pronouncing_dictionary();
  }

  std::map<std::string, Tally> by_category;
  // Categories in order of first appearance, for the table; the map alone would sort them by name.
  std::vector<std::string> order;
  size_t run = 0;
  for (const auto& item : *items) {
    if (!o.only.empty() && item.id != o.only && item.category != o.only) continue;
    ++run;
    Outcome out = run_item(item, o);
    Tally t;
    t.items = 1;
    t.got = out.got.size();
    t.expected = item.expect.size();
    t.hits = common(out.got, item.expect);
    // Nothing extra and nothing missing, in any order. Expected A and B but got only A: 1 hit of 1
    // got is full precision, 1 of 2 expected is half recall, and the item is not exact.
    const bool exact = t.hits == t.got && t.hits == t.expected;
    t.exact = exact ? 1 : 0;
    // Scored apart from the labels: a wrong count shows in the invalid column and the failures but
    // does not touch the exact rate, precision or --check.
    if (item.invalid) {
      t.invalid_items = 1;
      t.invalid_right = out.invalid == *item.invalid ? 1 : 0;
    }
    // Must come before the line below, whose lookup creates the category.
    if (!by_category.contains(item.category)) order.push_back(item.category);
    by_category[item.category].add(t);
    if (o.failures && (!exact || (item.invalid && out.invalid != *item.invalid))) {
      fmt::print("FAIL {} [{}]\n", item.id, item.category);
      for (const auto& s : item.say) fmt::print("  said:     {}\n", s);
      fmt::print("  expected: {}\n  got:      {}\n", join(item.expect), join(out.got));
      if (item.invalid) fmt::print("  invalid:  expected {}, got {}\n", *item.invalid, out.invalid);
      if (o.reasons)
        for (const auto& r : out.reasons) fmt::print("    {}\n", r);
    }
  }
  // Without this stop an empty run would pass, since rates over zero items come out as 100 %.
  if (run == 0) {
    fmt::print(stderr, "no item matches {}\n", o.only);
    return 2;
  }
  fmt::print("\nspoken-reference corpus: {} items ({}; follow {})\n", run,
             o.finals_only ? "finals only" : "interims and finals",
             o.follow ? (*o.follow == vs::FollowMode::Smart ? "smart" : "suggest") : "off");
  fmt::print("{:<16} {:>5} {:>6} {:>8} {:>10} {:>9} {:>9}\n", "category", "items", "exact", "exact%", "precision",
             "recall", "invalid");
  Tally all;
  for (const auto& c : order) {
    print_row(c, by_category[c]);
    all.add(by_category[c]);
  }
  print_row("all", all);
  // Compares the unrounded rates: 189 exact items of 199 print as 95.0% and still miss the target.
  const bool met = all.exact_rate() >= EXACT_TARGET && all.precision() >= PRECISION_TARGET;
  const std::string target = fmt::format("target {:.0f}% exact, {:.0f}% precision: {}", 100 * EXACT_TARGET,
                                         100 * PRECISION_TARGET, met ? "met" : "missed");
  fmt::print("{}\n", target);
  if (!o.json_out.empty()) {
    // The times are zeros that fill the benchmark form; the measured figures are in the added
    // fields.
    Json run = {{"name", "BM_SpokenReferenceCorpus"}, {"run_name", "BM_SpokenReferenceCorpus"},
                {"run_type", "iteration"}, {"iterations", 1}, {"real_time", 0}, {"cpu_time", 0},
                {"time_unit", "ms"}, {"items", all.items}, {"exact_pct", 100 * all.exact_rate()},
                {"precision_pct", 100 * all.precision()}, {"recall_pct", 100 * all.recall()}, {"label", target}};
    std::ofstream out(o.json_out);
    out << Json{{"benchmarks", Json::array({run})}}.dump(2) << "\n";
    // A file that could not be opened leaves the stream failed through the write, so this one test
    // catches that case as well.
    if (!out) {
      fmt::print(stderr, "cannot write {}\n", o.json_out);
      return 2;
    }
  }
  return o.check && !met ? 1 : 0;
}
