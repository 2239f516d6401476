#include "app/scripture/pronunciation.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>

#include "app/scripture/book_names.h"

namespace vantora::scripture {

namespace fs = std::filesystem;

namespace {

using Phones = std::vector<std::string>;

struct Dictionary {
  std::unordered_map<std::string, std::vector<Phones>> words;
};

struct Source {
  fs::path dict;
  std::vector<std::pair<std::string, std::string>> extra;
};

struct BookSound {
  std::string book;
  Phones phones;
  // A numbered book's name split in two: "first" and "samuel".
  std::string base;
  std::vector<Phones> ordinal;
};

struct Loaded {
  Dictionary dictionary;
  std::vector<BookSound> books;
  // The bases of the numbered books' names ("samuel", "kings").
  std::set<std::string, std::less<>> bases;
};

Phones split_phones(std::string_view text) {
  std::istringstream in{std::string(text)};
  Phones out;
  for (std::string p; in >> p;) out.push_back(p);
  return out;
}

std::vector<BookSound> book_sounds(const Dictionary& d);

// source_lock guards the source and what was read of it and is held only
// briefly; load_lock serialises the reading itself, which takes a second or
// so, so that a reader that finds the reading under way goes on without it
// instead of waiting (a live utterance must not wait behind a slow start-up).
std::mutex source_lock;
std::mutex load_lock;
std::optional<Source> source;
std::shared_ptr<const Loaded> loaded;
std::atomic<uint64_t> generation{0};
// Readings published: what was read before the dictionary was there is read again.
std::atomic<uint64_t> readings{0};

std::shared_ptr<const Loaded> read_source(const Source& from) {
  auto fresh = std::make_shared<Loaded>();
  std::ifstream in(from.dict);
  for (std::string line; std::getline(in, line);) {
    const size_t gap = line.find_first_of(" \t");
    if (gap == std::string::npos || gap == 0) continue;
    std::string word = line.substr(0, gap);
    if (const size_t variant = word.find('('); variant != std::string::npos) word.resize(variant);
    Phones phones = split_phones(std::string_view(line).substr(gap));
    if (!phones.empty()) fresh->dictionary.words[word].push_back(std::move(phones));
  }
  for (const auto& [word, phones] : from.extra) fresh->dictionary.words[word].push_back(split_phones(phones));
  fresh->books = book_sounds(fresh->dictionary);
  for (const auto& b : fresh->books)
    if (!b.base.empty()) fresh->bases.insert(b.base);
  return fresh;
}

// What was read, reading it first when nobody is; `wait` for the reading
// another thread has under way (the warm-up) or not (an utterance).
std::shared_ptr<const Loaded> dictionary(bool wait) {
  std::unique_lock reading(load_lock, std::defer_lock);
  if (wait) reading.lock();
  else if (!reading.try_lock()) return nullptr;
  std::optional<Source> from;
  uint64_t seen = 0;
  {
    std::lock_guard g(source_lock);
    if (!source) return nullptr;
    if (loaded) return loaded;
    from = source;
    seen = generation.load();
  }
  auto fresh = read_source(*from);
  std::lock_guard g(source_lock);
  // Another dictionary put in use meanwhile: this reading is of the old one.
  if (generation.load() != seen) return nullptr;
  loaded = std::move(fresh);
  readings.fetch_add(1);
  return loaded;
}

bool is_vowel(std::string_view p) {
  static constexpr std::string_view VOWELS[] = {"AA", "AE", "AH", "AO", "AW", "AY", "EH", "ER",
                                                "EY", "IH", "IY", "OW", "OY", "UH", "UW"};
  return std::find(std::begin(VOWELS), std::end(VOWELS), p) != std::end(VOWELS);
}

// Consonants that differ only in voicing or in a near place, which a
// recogniser confuses most.
int consonant_group(std::string_view p) {
  static constexpr std::pair<std::string_view, int> GROUPS[] = {
      {"P", 1},  {"B", 1},  {"T", 2},  {"D", 2},  {"K", 3},  {"G", 3},  {"F", 4},  {"V", 4},
      {"TH", 5}, {"DH", 5}, {"S", 6},  {"Z", 6},  {"SH", 7}, {"ZH", 7}, {"CH", 8}, {"JH", 8},
      {"M", 9},  {"N", 9},  {"NG", 9}, {"L", 10}, {"R", 10}, {"W", 11}, {"Y", 11},
  };
  for (const auto& [phone, group] : GROUPS)
    if (phone == p) return group;
  return 0;
}

// A glide and the vowel it glides from ("ya" for the "ea" of Hosea).
bool glide_of(std::string_view glide, std::string_view vowel) {
  return (glide == "Y" && (vowel == "IY" || vowel == "IH")) || (glide == "W" && (vowel == "UW" || vowel == "UH"));
}

double substitution(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (is_vowel(a) && is_vowel(b)) return 0.5;
  if (glide_of(a, b) || glide_of(b, a)) return 0.5;
  const int g = consonant_group(a);
  return g != 0 && g == consonant_group(b) ? 0.5 : 1;
}

// A weak vowel or an "h" comes and goes in quick speech.
double indel(std::string_view p) { return p == "AH" || p == "HH" ? 0.5 : 1; }

// Every way the words can be said, one after another (at most a few).
std::vector<Phones> pronunciations(const Dictionary& d, std::span<const std::string> words) {
  std::vector<Phones> out{Phones{}};
  for (const auto& w : words) {
    auto it = d.words.find(w);
    if (it == d.words.end()) return {};
    std::vector<Phones> next;
    for (const auto& head : out)
      for (const auto& tail : it->second) {
        if (next.size() >= 8) break;
        Phones p = head;
        p.insert(p.end(), tail.begin(), tail.end());
        next.push_back(std::move(p));
      }
    out = std::move(next);
  }
  return out;
}

// Below this many phones a name is left to the recogniser's own words.
constexpr size_t SHORTEST_NAME_PHONES = 5;
// A name nearer than this is taken: "hose ya" is 0.3 from Hosea, "fill a
// man" 0.14 from Philemon; ordinary words said before "chapter" ("the
// next", "and the", "read this") are 0.5 and more from every book.
constexpr double MOST_DISTANCE = 0.34;
// Where the base of a numbered book was heard as it is ("it samuel"), the
// whole name is near enough on the base alone; the number is then only a
// guess unless the words before it sound like the ordinal themselves.
constexpr double MOST_ORDINAL_DISTANCE = 0.5;

std::vector<BookSound> book_sounds(const Dictionary& d) {
  std::vector<BookSound> out;
  for (std::string_view book : BOOK_NAMES)
    for (const auto& name : spoken_book_names(book)) {
      std::vector<std::string> words;
      std::istringstream in(name);
      for (std::string w; in >> w;) words.push_back(w);
      const bool numbered = book.size() > 2 && book[1] == ' ' && words.size() == 2;
      for (auto& p : pronunciations(d, words)) {
        if (p.size() < SHORTEST_NAME_PHONES) continue;
        BookSound sound{std::string(book), std::move(p), {}, {}};
        if (numbered) {
          sound.base = words[1];
          sound.ordinal = pronunciations(d, std::span(words).first(1));
        }
        out.push_back(std::move(sound));
      }
    }
  return out;
}

// May the heard words stand for this name? A numbered book's base heard as
// it is ("samuel") is that book or none, never another that sounds like it,
// and only with words before it that sound like its ordinal.
bool may_stand_for(const Dictionary& d, const BookSound& name, std::span<const std::string> heard,
                   bool heard_a_base) {
  if (!heard_a_base) return true;
  if (name.base != heard.back() || heard.size() < 2) return false;
  for (const auto& p : pronunciations(d, heard.first(heard.size() - 1)))
    for (const auto& o : name.ordinal)
      if (phone_distance(p, o) <= MOST_ORDINAL_DISTANCE) return true;
  return false;
}

}  // namespace

std::vector<std::string> spoken_book_names(std::string_view canonical) {
  std::string s(canonical);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s == "psalms") return {"psalms", "psalm"};
  if (s == "revelation of john") return {"revelation", "revelations"};
  if (s == "song of solomon") return {"song of solomon", "song of songs"};
  if (s.size() > 2 && s[1] == ' ' && s[0] >= '1' && s[0] <= '3') {
    static const char* ord[] = {"", "first", "second", "third"};
    return {std::string(ord[s[0] - '0']) + s.substr(1)};
  }
  return {s};
}

void use_pronouncing_dictionary(std::optional<fs::path> dict,
                                std::vector<std::pair<std::string, std::string>> extra_words) {
  std::lock_guard g(source_lock);
  // The same dictionary again (a second start in one process) keeps what was read.
  if (source && dict && source->dict == *dict && source->extra == extra_words) return;
  loaded.reset();
  source.reset();
  if (dict) source = Source{std::move(*dict), std::move(extra_words)};
  generation.fetch_add(1);
}

uint64_t pronunciations_generation() { return (generation.load() << 32) + readings.load(); }

void load_pronouncing_dictionary() { static_cast<void>(dictionary(true)); }

double phone_distance(std::span<const std::string> a, std::span<const std::string> b) {
  const size_t n = a.size(), m = b.size();
  if (n == 0 && m == 0) return 0;
  std::vector<double> row(m + 1), next(m + 1);
  for (size_t j = 1; j <= m; ++j) row[j] = row[j - 1] + indel(b[j - 1]);
  for (size_t i = 1; i <= n; ++i) {
    next[0] = row[0] + indel(a[i - 1]);
    for (size_t j = 1; j <= m; ++j)
      next[j] = std::min({row[j - 1] + substitution(a[i - 1], b[j - 1]), row[j] + indel(a[i - 1]),
                          next[j - 1] + indel(b[j - 1])});
    std::swap(row, next);
  }
  return row[m] / static_cast<double>(std::max(n, m));
}

std::optional<BookBySound> book_by_sound(std::span<const std::string> words) {
  if (words.empty()) return std::nullopt;
  const auto d = dictionary(false);
  if (!d) return std::nullopt;
  std::optional<BookBySound> best;
  double best_distance = MOST_DISTANCE;
  bool tied = false;
  for (size_t count = 1; count <= std::min<size_t>(3, words.size()); ++count) {
    const auto heard = words.last(count);
    const bool heard_a_base = d->bases.contains(heard.back());
    for (const auto& p : pronunciations(d->dictionary, heard)) {
      if (p.size() + 1 < SHORTEST_NAME_PHONES) continue;
      for (const auto& name : d->books) {
        const double distance = phone_distance(p, name.phones);
        if (distance <= best_distance + 1e-9 && !may_stand_for(d->dictionary, name, heard, heard_a_base)) continue;
        if (distance < best_distance - 1e-9) {
          best_distance = distance;
          best = BookBySound{name.book, count};
          tied = false;
        } else if (distance <= best_distance + 1e-9 && best && best->book != name.book) {
          tied = true;
        }
      }
    }
  }
  if (tied) return std::nullopt;
  return best;
}

std::vector<SoundAlike> books_sounding_like(std::string_view canonical, double bound) {
  const auto d = dictionary(false);
  if (!d) return {};
  // Every way a book's name is said, short names too: it is the short ones
  // ("job", "john") that the recogniser swaps for each other.
  auto sounds = [&](std::string_view book) {
    std::vector<Phones> out;
    for (const auto& name : spoken_book_names(book)) {
      std::vector<std::string> words;
      std::istringstream in(name);
      for (std::string w; in >> w;) words.push_back(w);
      for (auto& p : pronunciations(d->dictionary, words)) out.push_back(std::move(p));
    }
    return out;
  };
  const auto heard = sounds(canonical);
  std::vector<SoundAlike> out;
  for (std::string_view book : BOOK_NAMES) {
    if (book == canonical) continue;
    double nearest = bound + 1;
    for (const auto& a : heard)
      for (const auto& b : sounds(book)) nearest = std::min(nearest, phone_distance(a, b));
    if (nearest <= bound + 1e-9) out.push_back({std::string(book), nearest});
  }
  std::stable_sort(out.begin(), out.end(), [](const SoundAlike& a, const SoundAlike& b) {
    return a.distance < b.distance - 1e-9;
  });
  return out;
}

std::optional<int> ordinal_by_sound(std::string_view word, double bound) {
  const auto d = dictionary(false);
  if (!d) return std::nullopt;
  static const std::string ORDINALS[] = {"first", "second", "third"};
  const std::string heard[] = {std::string(word)};
  std::optional<int> best;
  double best_distance = bound + 1e-9;
  bool tied = false;
  for (const auto& p : pronunciations(d->dictionary, heard))
    for (int n = 1; n <= 3; ++n)
      for (const auto& o : pronunciations(d->dictionary, std::span(&ORDINALS[n - 1], 1))) {
        // A word heard for an ordinal keeps about its length; a short word
        // is otherwise near a long one by sharing its first sounds ("says",
        // "second").
        if (p.size() + 1 < o.size() || o.size() + 1 < p.size()) continue;
        const double distance = phone_distance(p, o);
        if (distance < best_distance - 2e-9) {
          best_distance = distance;
          best = n;
          tied = false;
        } else if (distance < best_distance + 1e-9 && best && *best != n) {
          tied = true;
        }
      }
  if (tied) return std::nullopt;
  return best;
}

}  // namespace vantora::scripture
