#include "app/scripture/books.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <unordered_set>

#include "app/scripture/unicode_text.h"

namespace vantora::scripture {

namespace {

struct Row {
  int number;
  const char* name;
  bool single;
  std::vector<const char*> aliases;
  const char* base;  // numbered books only
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {1, "Genesis", false, {"gen", "ge", "gn", "geniuses", "generous"}, nullptr},
      {2, "Exodus", false, {"exod", "exo", "ex", "exodist", "exodos"}, nullptr},
      {3, "Leviticus", false,
       {"lev", "le", "lv", "levitikus", "levidicus", "the leviticus", "levitticus"}, nullptr},
      {4, "Numbers", false, {"num", "nu", "nm", "nb", "the book of numbers"}, nullptr},
      {5, "Deuteronomy", false,
       {"deut", "de", "dt", "dueteronomy", "deutronomy", "deuteronome", "duteronomy",
        "deuteronmy"},
       nullptr},
      {6, "Joshua", false, {"josh", "jos", "jsh"}, nullptr},
      {7, "Judges", false, {"judg", "jdg", "jg", "jdgs", "judgers"}, nullptr},
      {8, "Ruth", false, {"rth", "ru"}, nullptr},
      {9, "1 Samuel", false,
       {"1 samuel", "1 sam", "1 sa", "1sam", "1sa", "first samuel", "1st samuel", "i samuel",
        "i sam"},
       "samuel"},
      {10, "2 Samuel", false,
       {"2 samuel", "2 sam", "2 sa", "2sam", "2sa", "second samuel", "2nd samuel", "ii samuel",
        "ii sam"},
       "samuel"},
      {11, "1 Kings", false,
       {"1 kings", "1 kgs", "1 ki", "1kgs", "1ki", "first kings", "1st kings", "i kings",
        "i kgs"},
       "kings"},
      {12, "2 Kings", false,
       {"2 kings", "2 kgs", "2 ki", "2kgs", "2ki", "second kings", "2nd kings", "ii kings",
        "ii kgs"},
       "kings"},
      {13, "1 Chronicles", false,
       {"1 chronicles", "1 chr", "1 ch", "1chr", "1ch", "first chronicles", "1st chronicles",
        "i chronicles", "i chr", "first chronicle", "1 chronicle"},
       "chronicles"},
      {14, "2 Chronicles", false,
       {"2 chronicles", "2 chr", "2 ch", "2chr", "2ch", "second chronicles", "2nd chronicles",
        "ii chronicles", "ii chr", "second chronicle", "2 chronicle"},
       "chronicles"},
      {15, "Ezra", false, {"ezr", "ezrah", "esra"}, nullptr},
      {16, "Nehemiah", false, {"neh", "ne", "nehimiah", "nehimia", "nehamiah", "nehemia"},
       nullptr},
      {17, "Esther", false, {"esth", "est", "es", "ester"}, nullptr},
      {18, "Job", false, {"jb"}, nullptr},
      {19, "Psalms", false,
       {"psalm", "ps", "psa", "psm", "pss", "the psalms", "a psalm", "some"}, nullptr},
      {20, "Proverbs", false, {"prov", "pro", "pr", "prv", "proverb", "the proverbs"}, nullptr},
      {21, "Ecclesiastes", false,
       {"eccl", "ecc", "ec", "eccles", "ecclesiastics", "ecclesiastic", "eclesiastes",
        "ecclesiates"},
       nullptr},
      {22, "Song of Solomon", false,
       {"sos", "song of songs", "songs of solomon", "sol", "canticles", "the song of solomon",
        "the song of songs", "solomon song", "solomons song"},
       nullptr},
      {23, "Isaiah", false, {"isa", "isiah", "isaiha", "izaiah", "iiah"}, nullptr},
      {24, "Jeremiah", false, {"jer", "jr", "jerimiah", "jeramiah", "jeremia"}, nullptr},
      {25, "Lamentations", false, {"lam", "lamentation", "the lamentations"}, nullptr},
      {26, "Ezekiel", false, {"ezek", "eze", "ezk", "ezekial", "ezechiel", "ezekel"}, nullptr},
      {27, "Daniel", false, {"dan", "dn"}, nullptr},
      {28, "Hosea", false, {"hos", "hoseia", "hoseah"}, nullptr},
      {29, "Joel", false, {"joe", "jl", "joelle", "joell"}, nullptr},
      {30, "Amos", false, {"amo", "amoss", "amous", "amose"}, nullptr},
      {31, "Obadiah", true, {"obad", "ob", "obediah", "obidiah", "obadia"}, nullptr},
      {32, "Jonah", false, {"jnh", "jon", "jona"}, nullptr},
      {33, "Micah", false, {"mic", "mc", "mica", "micca", "mika"}, nullptr},
      {34, "Nahum", false, {"nah", "naham", "nahom", "nayum"}, nullptr},
      {35, "Habakkuk", false,
       {"hab", "hb", "habakuk", "habakkak", "habakkuck", "habacuc", "habacuck", "habakuck"},
       nullptr},
      {36, "Zephaniah", false,
       {"zeph", "zep", "zp", "zepheniah", "zepaniah", "zephania", "zefaniah", "zephiniah"},
       nullptr},
      {37, "Haggai", false, {"hag", "hg", "hagai", "haggi", "hagi"}, nullptr},
      {38, "Zechariah", false,
       {"zech", "zec", "zc", "zachariah", "zekariah", "zecharya", "zacharia", "zecharria"},
       nullptr},
      {39, "Malachi", false, {"mal", "ml", "malaki", "malachai", "maliki"}, nullptr},
      {40, "Matthew", false, {"matt", "mat", "mt", "mathew"}, nullptr},
      {41, "Mark", false, {"mrk", "mk", "mr"}, nullptr},
      {42, "Luke", false, {"luk", "lk"}, nullptr},
      {43, "John", false, {"jn", "jhn"}, nullptr},
      {44, "Acts", false, {"act", "ac", "the acts", "acts of the apostles"}, nullptr},
      {45, "Romans", false, {"rom", "ro", "rm", "roman"}, nullptr},
      {46, "1 Corinthians", false,
       {"1 corinthians", "1 cor", "1 co", "1cor", "1co", "1 corin", "1 cori",
        "first corinthians", "1st corinthians", "i corinthians", "i cor", "first corinthian",
        "1 corinthian"},
       "corinthians"},
      {47, "2 Corinthians", false,
       {"2 corinthians", "2 cor", "2 co", "2cor", "2co", "2 corin", "2 cori",
        "second corinthians", "2nd corinthians", "ii corinthians", "ii cor",
        "second corinthian", "2 corinthian"},
       "corinthians"},
      {48, "Galatians", false, {"gal", "ga", "galatian", "galations", "galation"}, nullptr},
      {49, "Ephesians", false,
       {"eph", "ep", "ephes", "ephesian", "ephesion", "ephesions"}, nullptr},
      {50, "Philippians", false,
       {"phil", "php", "pp", "philippian", "philipians", "philipian", "phillipians",
        "phillipian"},
       nullptr},
      {51, "Colossians", false,
       {"col", "cl", "colossian", "colosians", "colosian", "collosians", "collosian"}, nullptr},
      {52, "1 Thessalonians", false,
       {"1 thessalonians", "1 thess", "1 th", "1thess", "1th", "first thessalonians",
        "1st thessalonians", "i thessalonians", "i thess", "first thessalonian",
        "1 thessalonian", "first thessalonics", "1 thessalonics"},
       "thessalonians"},
      {53, "2 Thessalonians", false,
       {"2 thessalonians", "2 thess", "2 th", "2thess", "2th", "second thessalonians",
        "2nd thessalonians", "ii thessalonians", "ii thess", "second thessalonian",
        "2 thessalonian", "second thessalonics", "2 thessalonics"},
       "thessalonians"},
      {54, "1 Timothy", false,
       {"1 timothy", "1 tim", "1 ti", "1tim", "1ti", "first timothy", "1st timothy",
        "i timothy", "i tim", "first timothee", "1 timothee"},
       "timothy"},
      {55, "2 Timothy", false,
       {"2 timothy", "2 tim", "2 ti", "2tim", "2ti", "second timothy", "2nd timothy",
        "ii timothy", "ii tim", "second timothee", "2 timothee"},
       "timothy"},
      {56, "Titus", false, {"tit", "ti", "titis"}, nullptr},
      {57, "Philemon", true, {"phlm", "phm", "pm", "philemon", "phylemon", "filemon"}, nullptr},
      {58, "Hebrews", false, {"heb", "hebrew", "the hebrews"}, nullptr},
      {59, "James", false, {"jas", "jm"}, nullptr},
      {60, "1 Peter", false,
       {"1 peter", "1 pet", "1 pe", "1pet", "1pe", "first peter", "1st peter", "i peter",
        "i pet"},
       "peter"},
      {61, "2 Peter", false,
       {"2 peter", "2 pet", "2 pe", "2pet", "2pe", "second peter", "2nd peter", "ii peter",
        "ii pet"},
       "peter"},
      {62, "1 John", false,
       {"1 john", "1 jn", "1 jo", "1jn", "1jo", "first john", "1st john", "i john", "i jn"},
       "john"},
      {63, "2 John", true,
       {"2 john", "2 jn", "2 jo", "2jn", "2jo", "second john", "2nd john", "ii john", "ii jn"},
       "john"},
      {64, "3 John", true,
       {"3 john", "3 jn", "3 jo", "3jn", "3jo", "third john", "3rd john", "iii john", "iii jn"},
       "john"},
      {65, "Jude", true, {"jud", "jd", "jood", "jewed"}, nullptr},
      {66, "Revelation of John", false,
       {"revelation", "revelations", "rev", "rv", "relations", "the revelation",
        "the revelations", "revelation's", "revelations'", "revelation of john",
        "the revelation of john", "revalation", "revalations", "revelacion"},
       nullptr},
  };
  return table;
}

constexpr std::array<std::array<std::string_view, 4>, 3> BOOK_ORDINAL_PREFIXES = {{
    {"first", "1st", "1", "i"},
    {"second", "2nd", "2", "ii"},
    {"third", "3rd", "3", "iii"},
}};

struct TokenRow {
  int number;
  const char* name;
  const char* abbreviation;
  std::vector<const char*> tokens;
};

const std::vector<TokenRow>& token_rows() {
  static const std::vector<TokenRow> table = {
      {1, "Genesis", "Gen", {"gen", "ge", "gn"}},
      {2, "Exodus", "Exod", {"exod", "exo", "ex"}},
      {3, "Leviticus", "Lev", {"lev", "le", "lv"}},
      {4, "Numbers", "Num", {"num", "nu", "nm", "nb"}},
      {5, "Deuteronomy", "Deut", {"deut", "deu", "dt"}},
      {6, "Joshua", "Josh", {"josh", "jos", "jsh"}},
      {7, "Judges", "Judg", {"judg", "jdg", "jg", "jdgs"}},
      {8, "Ruth", "Ruth", {"ruth", "rth", "ru", "rut"}},
      {9, "1 Samuel", "1Sam", {"1sam", "1sa", "1s", "1samuel", "isam"}},
      {10, "2 Samuel", "2Sam", {"2sam", "2sa", "2s", "2samuel", "iisam"}},
      {11, "1 Kings", "1Kgs", {"1kgs", "1ki", "1k", "1kings", "ikgs"}},
      {12, "2 Kings", "2Kgs", {"2kgs", "2ki", "2k", "2kings", "iikgs"}},
      {13, "1 Chronicles", "1Chr", {"1chr", "1ch", "1chron", "1chronicles"}},
      {14, "2 Chronicles", "2Chr", {"2chr", "2ch", "2chron", "2chronicles"}},
      {15, "Ezra", "Ezra", {"ezra", "ezr", "ez"}},
      {16, "Nehemiah", "Neh", {"neh", "ne"}},
      {17, "Esther", "Esth", {"esth", "est", "es"}},
      {18, "Job", "Job", {"job", "jb"}},
      {19, "Psalms", "Ps", {"ps", "psa", "psalm", "psalms", "pslm", "psm"}},
      {20, "Proverbs", "Prov", {"prov", "pro", "pr", "prv"}},
      {21, "Ecclesiastes", "Eccl", {"eccl", "ecc", "ec", "qoh"}},
      {22, "Song of Solomon", "Song",
       {"song", "sos", "so", "sng", "canticles", "songofsongs", "songofsolomon"}},
      {23, "Isaiah", "Isa", {"isa", "is"}},
      {24, "Jeremiah", "Jer", {"jer", "je", "jr"}},
      {25, "Lamentations", "Lam", {"lam", "la"}},
      {26, "Ezekiel", "Ezek", {"ezek", "eze", "ezk"}},
      {27, "Daniel", "Dan", {"dan", "da", "dn"}},
      {28, "Hosea", "Hos", {"hos", "ho"}},
      {29, "Joel", "Joel", {"joel", "joe", "jl", "jol"}},
      {30, "Amos", "Amos", {"amos", "am", "amo"}},
      {31, "Obadiah", "Obad", {"obad", "oba", "ob"}},
      {32, "Jonah", "Jonah", {"jonah", "jon", "jnh"}},
      {33, "Micah", "Mic", {"mic", "mc"}},
      {34, "Nahum", "Nah", {"nah", "na", "nam"}},
      {35, "Habakkuk", "Hab", {"hab", "hb"}},
      {36, "Zephaniah", "Zeph", {"zeph", "zep", "zp"}},
      {37, "Haggai", "Hag", {"hag", "hg"}},
      {38, "Zechariah", "Zech", {"zech", "zec", "zc"}},
      {39, "Malachi", "Mal", {"mal", "ml"}},
      {40, "Matthew", "Matt", {"matt", "mat", "mt"}},
      {41, "Mark", "Mark", {"mark", "mrk", "mar", "mk", "mr"}},
      {42, "Luke", "Luke", {"luke", "luk", "lk"}},
      {43, "John", "John", {"john", "joh", "jhn", "jn"}},
      {44, "Acts", "Acts", {"acts", "act", "ac"}},
      {45, "Romans", "Rom", {"rom", "ro", "rm"}},
      {46, "1 Corinthians", "1Cor", {"1cor", "1co", "1corinthians", "icor"}},
      {47, "2 Corinthians", "2Cor", {"2cor", "2co", "2corinthians", "iicor"}},
      {48, "Galatians", "Gal", {"gal", "ga"}},
      {49, "Ephesians", "Eph", {"eph", "ephes"}},
      {50, "Philippians", "Phil", {"phil", "php", "pp"}},
      {51, "Colossians", "Col", {"col", "co"}},
      {52, "1 Thessalonians", "1Thess", {"1thess", "1th", "1thes", "1thessalonians"}},
      {53, "2 Thessalonians", "2Thess", {"2thess", "2th", "2thes", "2thessalonians"}},
      {54, "1 Timothy", "1Tim", {"1tim", "1ti", "1timothy"}},
      {55, "2 Timothy", "2Tim", {"2tim", "2ti", "2timothy"}},
      {56, "Titus", "Titus", {"titus", "tit", "ti"}},
      {57, "Philemon", "Phlm", {"phlm", "phm", "philem"}},
      {58, "Hebrews", "Heb", {"heb"}},
      {59, "James", "Jas", {"jas", "jm", "james"}},
      {60, "1 Peter", "1Pet", {"1pet", "1pe", "1pt", "1p", "1peter"}},
      {61, "2 Peter", "2Pet", {"2pet", "2pe", "2pt", "2p", "2peter"}},
      {62, "1 John", "1John", {"1john", "1jn", "1jo", "1j"}},
      {63, "2 John", "2John", {"2john", "2jn", "2jo", "2j"}},
      {64, "3 John", "3John", {"3john", "3jn", "3jo", "3j"}},
      {65, "Jude", "Jude", {"jude", "jud", "jd"}},
      {66, "Revelation", "Rev", {"rev", "re", "revelation", "apocalypse", "apoc"}},
  };
  return table;
}

std::u32string decode_all(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    out += decode_utf8_at(text, i, &len);
    i += len;
  }
  return out;
}

// Levenshtein distance over characters, given up once it exceeds `limit`
// (then some value above `limit`). Every spoken word before a chapter and a
// verse is held against some 400 names, so the two rows live on the stack
// for names of ordinary length.
size_t edit_distance(const std::u32string& a, const std::u32string& b, size_t limit) {
  constexpr size_t ON_STACK = 64;
  std::array<size_t, ON_STACK> prev_buf, cur_buf;
  std::vector<size_t> prev_heap, cur_heap;
  size_t* prev = prev_buf.data();
  size_t* cur = cur_buf.data();
  if (b.size() + 1 > ON_STACK) {
    prev_heap.resize(b.size() + 1);
    cur_heap.resize(b.size() + 1);
    prev = prev_heap.data();
    cur = cur_heap.data();
  }
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    size_t row_min = cur[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
      row_min = std::min(row_min, cur[j]);
    }
    if (row_min > limit) return limit + 1;
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

BookAliasLookup build_book_alias_lookup() {
  BookAliasLookup lookup;
  auto entries = build_book_aliases();
  for (const auto& e : entries) {
    BookAliasValue value{e.name, e.number, e.single_chapter};
    std::string name = to_lower_full(e.name);
    lookup.keys[name] = value;
    lookup.all_keys.emplace_back(name, value);
    for (const auto& alias : e.aliases) {
      std::string key = to_lower_full(alias);
      lookup.keys[key] = value;
      lookup.all_keys.emplace_back(key, value);
    }
  }
  for (const auto& e : entries) {
    std::string name = to_lower_full(e.name);
    const BookAliasValue& value = lookup.keys.find(name)->second;
    lookup.fuzzy_candidates.emplace_back(name, value);
    for (const auto& alias : e.aliases) {
      std::string key = to_lower_full(alias);
      if (char_count(key) >= 4 && key != "some") lookup.fuzzy_candidates.emplace_back(key, value);
    }
  }
  for (const auto& [key, value] : lookup.fuzzy_candidates) lookup.fuzzy_chars.push_back(decode_all(key));
  return lookup;
}

std::string escape_for_pattern(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (std::string_view("$()*+.?[\\]^{|}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

using SpokenForm = std::pair<std::string_view, std::string_view>;

// Mishearings that recognisers really produce, and forms people say, that
// would be common words or names anywhere but before a chapter number.
constexpr SpokenForm SPOKEN_BOOK_FORMS[] = {
    {"collisions", "Colossians"},  {"collision", "Colossians"}, {"colossus", "Colossians"},
    {"he brews", "Hebrews"},       {"he brew", "Hebrews"},      {"philippine", "Philippians"},
    {"philippines", "Philippians"}, {"filipino", "Philippians"}, {"filipinos", "Philippians"},
    {"zacharias", "Zechariah"},    {"malachy", "Malachi"},      {"jonas", "Jonah"},
    {"micha", "Micah"},            {"johns", "John"},           {"lukes", "Luke"},
};

// Numbered books said with a cardinal ("one john", "two kings") or with a
// short name ("second pete"). "to" and "too" are left out: "turn to John".
struct CardinalBase {
  std::string_view word;
  std::string_view book;  // without its number
  int books;              // how many numbered books share it
};
constexpr CardinalBase CARDINAL_BASES[] = {
    {"samuel", "Samuel", 2},   {"kings", "Kings", 2},       {"chronicles", "Chronicles", 2},
    {"chronicle", "Chronicles", 2}, {"corinthians", "Corinthians", 2}, {"corinthian", "Corinthians", 2},
    {"thessalonians", "Thessalonians", 2}, {"timothy", "Timothy", 2}, {"peter", "Peter", 2},
    {"pete", "Peter", 2},      {"john", "John", 3},
};

const std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>& spoken_book_forms() {
  static const auto map = [] {
    std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> m;
    for (const auto& [heard, book] : SPOKEN_BOOK_FORMS) m.emplace(heard, book);
    constexpr std::array<std::array<std::string_view, 6>, 3> prefixes = {{
        {"one", "won", "first", "1st", "1", "i"},
        {"two", "second", "2nd", "2", "ii", ""},
        {"three", "third", "3rd", "3", "iii", ""},
    }};
    for (const auto& base : CARDINAL_BASES)
      for (int n = 1; n <= base.books; ++n)
        for (std::string_view p : prefixes[static_cast<size_t>(n - 1)]) {
          if (p.empty()) continue;
          std::string heard = std::string(p) + " " + std::string(base.word);
          std::string book = std::to_string(n) + " " + std::string(base.book);
          // Forms the alias table knows already stay with the patterns.
          if (book_alias_lookup().keys.contains(heard)) continue;
          m.emplace(std::move(heard), std::move(book));
        }
    return m;
  }();
  return map;
}

// For each first byte, bit n for a form of n bytes (bit 0 for 32 and
// more). Asked about the word or two before every number of every final,
// the map is hashed and its buckets read only for the few words one of its
// forms could be: 512 bytes to read, not the map's lines.
const std::array<uint32_t, 128>& spoken_book_form_sizes() {
  static const std::array<uint32_t, 128> sizes = [] {
    std::array<uint32_t, 128> bits{};
    for (const auto& [heard, book] : spoken_book_forms()) {
      const auto first = static_cast<unsigned char>(heard.empty() ? 0 : heard.front());
      const uint32_t bit = heard.size() < 32 ? uint32_t{1} << heard.size() : 1u;
      if (first >= 0x80) {
        bits.fill(~uint32_t{0});
        return bits;
      }
      bits[first] |= bit;
    }
    return bits;
  }();
  return sizes;
}

}  // namespace

std::optional<std::string_view> spoken_book_before_number(std::string_view lowered_words) {
  const auto& sizes = spoken_book_form_sizes();
  const auto first = static_cast<unsigned char>(lowered_words.empty() ? 0 : lowered_words.front());
  if (first < 0x80) {
    const uint32_t bit = lowered_words.size() < 32 ? uint32_t{1} << lowered_words.size() : 1u;
    if (!(sizes[first] & bit)) return std::nullopt;
  }
  const auto& m = spoken_book_forms();
  auto it = m.find(lowered_words);
  if (it == m.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::vector<std::string> numbered_book_aliases(const std::vector<std::string>& aliases,
                                               std::string_view base) {
  std::vector<std::string> out = aliases;
  std::unordered_set<std::string> lowered;
  for (const auto& a : aliases) lowered.insert(to_lower_full(a));
  for (const auto& group : BOOK_ORDINAL_PREFIXES)
    for (std::string_view p : group) {
      std::string spaced = std::string(p) + " " + std::string(base);
      if (lowered.count(spaced)) out.push_back(std::string(p) + ", " + std::string(base));
    }
  return out;
}

std::vector<BookAliasEntry> build_book_aliases() {
  std::vector<BookAliasEntry> out;
  out.reserve(66);
  for (const Row& r : rows()) {
    BookAliasEntry e;
    e.number = r.number;
    e.name = r.name;
    e.single_chapter = r.single;
    for (const char* a : r.aliases) e.aliases.emplace_back(a);
    if (r.base) e.aliases = numbered_book_aliases(e.aliases, r.base);
    out.push_back(std::move(e));
  }
  return out;
}

const BookAliasLookup& book_alias_lookup() {
  static const BookAliasLookup lookup = build_book_alias_lookup();
  return lookup;
}

namespace {
// The alias nearest `k` (lower case, `n` characters) within the distance a
// name of its length may be misheard by, or nothing.
const BookAliasValue* nearest_book_name(const BookAliasLookup& lookup, std::string_view k, size_t n);
}  // namespace

std::optional<BookMatch> lookup_book_alias(std::string_view text, bool allow_prefix) {
  if (text.empty() || !is_valid_utf8(text)) return std::nullopt;
  const BookAliasLookup& lookup = book_alias_lookup();
  std::string lowered = to_lower_full(text);
  std::string_view k = trim_unicode_space(lowered);
  size_t n = char_count(k);
  auto answer = [&](const BookAliasValue& v, bool fuzzy) {
    return BookMatch{v.name, std::string(text), v.number, v.single_chapter, fuzzy};
  };
  if (auto it = lookup.keys.find(k); it != lookup.keys.end()) return answer(it->second, k == "some");
  if (allow_prefix && n >= 3) {
    for (const auto& [key, value] : lookup.all_keys)
      if (key.size() >= k.size() && key.compare(0, k.size(), k) == 0) return answer(value, false);
  }
  if (n < 4) return std::nullopt;
  // The nearest name of a word, kept: the same words are asked about in
  // final after final, and comparing one with every name costs tens of
  // microseconds. Per thread, and forgotten wholesale when full.
  thread_local std::unordered_map<std::string, const BookAliasValue*, StringHash, std::equal_to<>> nearest;
  if (auto it = nearest.find(k); it != nearest.end()) {
    if (!it->second) return std::nullopt;
    return answer(*it->second, true);
  }
  if (nearest.size() >= 4096) nearest.clear();
  const BookAliasValue* best = nearest_book_name(lookup, k, n);
  nearest.emplace(std::string(k), best);
  if (!best) return std::nullopt;
  return answer(*best, true);
}

namespace {

const BookAliasValue* nearest_book_name(const BookAliasLookup& lookup, std::string_view k, size_t n) {
  const size_t max_distance = n < 7 ? 1 : 2;
  std::u32string chars = decode_all(k);
  const BookAliasValue* best = nullptr;
  size_t best_distance = max_distance + 1;
  for (size_t i = 0; i < lookup.fuzzy_candidates.size(); ++i) {
    const std::u32string& cand = lookup.fuzzy_chars[i];
    // The distance is at least the difference in length, and only one
    // closer than the best so far can win.
    size_t diff = cand.size() > n ? cand.size() - n : n - cand.size();
    if (diff >= best_distance) continue;
    size_t d = edit_distance(chars, cand, best_distance - 1);
    if (d < best_distance) {
      best_distance = d;
      best = &lookup.fuzzy_candidates[i].second;
    }
  }
  return best;
}

}  // namespace

const std::string& book_alias_alternation() {
  static const std::string alternation = [] {
    std::vector<std::string> keys;
    for (const auto& [key, value] : book_alias_lookup().keys) keys.push_back(key);
    // Longest first so that a longer name always wins over its own start;
    // equal lengths sorted only to keep the text the same from run to run.
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
      size_t na = char_count(a), nb = char_count(b);
      if (na != nb) return na > nb;
      return a < b;
    });
    std::string out;
    for (const auto& k : keys) {
      if (!out.empty()) out += '|';
      out += escape_for_pattern(k);
    }
    return out;
  }();
  return alternation;
}

namespace {

// The keys as a tree of their shared beginnings: "1 (?:j(?:ohn|n)|...)".
// At any place in a text only keys that begin one another can match, and
// the tree tries them in the order the longest-first list does (a longer
// key before the one it begins with), so both forms find the same matches;
// a backtracking engine walks a few letters of the tree where it would try
// hundreds of names one after another.
struct KeyNode {
  std::map<char, KeyNode> next;
  bool ends = false;
};

void write_key_tree(const KeyNode& node, std::string& out) {
  std::vector<std::string> branches;
  for (const auto& [c, child] : node.next) {
    std::string branch = escape_for_pattern(std::string_view(&c, 1));
    write_key_tree(child, branch);
    branches.push_back(std::move(branch));
  }
  if (branches.empty()) return;
  if (branches.size() == 1 && !node.ends) {
    out += branches.front();
    return;
  }
  out += "(?:";
  for (size_t i = 0; i < branches.size(); ++i) out += (i ? "|" : "") + branches[i];
  out += node.ends ? ")?" : ")";
}

}  // namespace

const std::string& book_alias_tree() {
  static const std::string tree = [] {
    KeyNode root;
    for (const auto& [key, value] : book_alias_lookup().keys) {
      // The tree is built on bytes: a key outside ASCII keeps the list.
      if (std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return book_alias_alternation();
      KeyNode* at = &root;
      for (char c : key) at = &at->next[c];
      at->ends = true;
    }
    std::string out;
    write_key_tree(root, out);
    return out;
  }();
  return tree;
}

namespace {

constexpr std::array<bool, 256> ASCII_ALNUM = [] {
  std::array<bool, 256> alnum{};
  for (int c = 0; c < 256; ++c)
    alnum[static_cast<size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return alnum;
}();

bool is_ascii_alnum(unsigned char c) { return ASCII_ALNUM[c]; }

// The keys lowered, in groups by their first two bytes (one byte for a key
// of one). A key that does not begin with a letter or digit turns the
// search off (a word of its own would mean something else for it); one
// that does not end with one ("revelations'") may be followed by anything.
// Every word start of every final asks about its first two bytes, after a
// pause with cold caches: a bit says whether a group is there, so a word no
// key begins with reads one line of a 2 KB table, and the keys of a group
// lie together in one array, their bytes in one string.
struct BookWordKey {
  uint16_t at = 0;  // of its bytes in `bytes`
  uint8_t size = 0;
  bool ends_word = true;
};
struct BookWordGroup {
  // The third bytes of the group's longer keys, and whether it has a key
  // of its two bytes alone: most words that begin as a key ("the", "job")
  // are told from every key of their group by their third byte.
  std::array<uint64_t, 2> third{};
  bool two = false;
  uint16_t first_key = 0;  // into `keys`
};
struct BookWordKeys {
  // Bit `second` of pairs[first] for a group of keys beginning with those
  // two bytes; bit `first` of singles for keys of that one byte.
  std::array<std::array<uint64_t, 2>, 128> pairs{};
  std::array<uint64_t, 2> singles{};
  // How many pair groups come before each half of pairs[first]; the groups
  // are in the order of their pairs, the single-byte groups after them.
  std::array<std::array<uint16_t, 2>, 128> groups_before{};
  std::array<uint16_t, 128> single_group{};
  // One more than there are groups, the last for where the keys end.
  std::vector<BookWordGroup> groups;
  std::vector<BookWordKey> keys;
  std::string bytes;
  bool usable = true;
};

bool has_bit(const std::array<uint64_t, 2>& bits, unsigned b) { return (bits[b >> 6] >> (b & 63)) & 1; }

// The bits set, in registers: without a popcount instruction in the
// baseline the compiler calls out to a library for it, more cold code.
constexpr unsigned bits_set(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

// Built once, apart from the scan so that its code is not among the scan's.
[[gnu::noinline]] BookWordKeys build_book_word_keys() {
  BookWordKeys k;
  // By (first, second) with second 128 for a key of one byte: the pair
  // groups first, in their order, then the single-byte ones.
  std::map<std::pair<unsigned, unsigned>, std::vector<std::string>> grouped;
  for (const auto& [key, value] : book_alias_lookup().keys) {
    if (key.empty() || !is_ascii_alnum(static_cast<unsigned char>(key.front())) ||
        std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      k.usable = false;
      continue;
    }
    std::string lowered = key;
    for (char& c : lowered) c = base::ascii_lower(c);
    const auto first = static_cast<unsigned char>(lowered[0]);
    const unsigned second = lowered.size() == 1 ? 128u : static_cast<unsigned char>(lowered[1]);
    grouped[{second == 128 ? 1u : 0u, first * 256 + second}].push_back(std::move(lowered));
  }
  for (const auto& [where, group] : grouped) {
    const unsigned first = where.second / 256, second = where.second % 256;
    const auto g = static_cast<uint16_t>(k.groups.size());
    if (second == 128) {
      k.singles[first >> 6] |= uint64_t{1} << (first & 63);
      k.single_group[first] = g;
    } else {
      k.pairs[first][second >> 6] |= uint64_t{1} << (second & 63);
    }
    BookWordGroup& gate = k.groups.emplace_back();
    gate.first_key = static_cast<uint16_t>(k.keys.size());
    for (const std::string& key : group) {
      if (key.size() > 255 || k.bytes.size() + key.size() > 65535) {
        k.usable = false;
        return k;
      }
      k.keys.push_back({static_cast<uint16_t>(k.bytes.size()), static_cast<uint8_t>(key.size()),
                        is_ascii_alnum(static_cast<unsigned char>(key.back()))});
      k.bytes += key;
      if (key.size() == 2) gate.two = true;
      if (key.size() >= 3) {
        const auto third = static_cast<unsigned char>(key[2]);
        gate.third[third >> 6] |= uint64_t{1} << (third & 63);
      }
    }
  }
  k.groups.emplace_back().first_key = static_cast<uint16_t>(k.keys.size());
  uint16_t before = 0;
  for (unsigned first = 0; first < 128; ++first)
    for (unsigned half = 0; half < 2; ++half) {
      k.groups_before[first][half] = before;
      before = static_cast<uint16_t>(before + bits_set(k.pairs[first][half]));
    }
  return k;
}

const BookWordKeys& book_word_keys() {
  static const BookWordKeys keys = build_book_word_keys();
  return keys;
}

// A key of group `g` stands at i as a word of its own; its first `known`
// bytes are known to be there.
bool key_stands_at(std::string_view text, size_t i, const BookWordKeys& keys, size_t g, size_t known) {
  for (size_t n = keys.groups[g].first_key; n < keys.groups[g + 1].first_key; ++n) {
    const BookWordKey& key = keys.keys[n];
    const size_t end = i + key.size;
    if (end > text.size() ||
        (key.ends_word && end < text.size() && is_ascii_alnum(static_cast<unsigned char>(text[end]))))
      continue;
    const char* k = keys.bytes.data() + key.at;
    bool same = true;
    for (size_t j = known; j < key.size && same; ++j) same = base::ascii_lower(text[i + j]) == k[j];
    if (same) return true;
  }
  return false;
}

}  // namespace

size_t first_possible_book_word(std::string_view text) { return next_possible_book_word(text, 0); }

size_t next_possible_book_word(std::string_view text, size_t from) {
  const BookWordKeys& keys = book_word_keys();
  if (!keys.usable) return from;
  bool after_alnum = from > 0 && from <= text.size() && is_ascii_alnum(static_cast<unsigned char>(text[from - 1]));
  for (size_t i = from; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) return from;
    const bool word_start = !after_alnum;
    after_alnum = is_ascii_alnum(c);
    if (!word_start) continue;
    // ASCII case, as the patterns fold it, whatever the locale.
    const auto first = static_cast<unsigned char>(base::ascii_lower(static_cast<char>(c)));
    if (i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(base::ascii_lower(text[i + 1]));
      if (next >= 0x80) continue;
      if (has_bit(keys.pairs[first], next)) {
        const uint64_t below = keys.pairs[first][next >> 6] & ((uint64_t{1} << (next & 63)) - 1);
        const size_t g = keys.groups_before[first][next >> 6] + bits_set(below);
        const BookWordGroup& group = keys.groups[g];
        // No longer key runs past the end of the text or on to a byte beyond ASCII.
        const auto third = i + 2 < text.size() ? static_cast<unsigned char>(base::ascii_lower(text[i + 2])) : 0x80u;
        if ((group.two || (third < 0x80 && has_bit(group.third, third))) && key_stands_at(text, i, keys, g, 2))
          return i;
      }
    }
    if (has_bit(keys.singles, first) && key_stands_at(text, i, keys, keys.single_group[first], 1)) return i;
  }
  return text.size();
}

std::string compact_book_token(std::string_view text) {
  std::string lowered = to_lower_full(sanitize_utf8(text));
  std::string out;
  for (char c : lowered)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

namespace {
const std::unordered_map<std::string, int, StringHash, std::equal_to<>>& book_token_map() {
  static const auto map = [] {
    std::unordered_map<std::string, int, StringHash, std::equal_to<>> m;
    for (const TokenRow& r : token_rows()) {
      m[compact_book_token(r.name)] = r.number;
      m[compact_book_token(r.abbreviation)] = r.number;
      for (const char* t : r.tokens) m[compact_book_token(t)] = r.number;
    }
    return m;
  }();
  return map;
}
}  // namespace

std::optional<int> book_token_number(std::string_view token) {
  if (!is_valid_utf8(token)) return std::nullopt;
  std::string key = compact_book_token(trim_unicode_space(token));
  if (key.empty()) return std::nullopt;
  const auto& map = book_token_map();
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

size_t book_token_key_count() { return book_token_map().size(); }

std::optional<int64_t> chapter_verse_count(int64_t book, int64_t chapter) {
  if (book < 1 || book > 66) return std::nullopt;
  auto chapters = BOOK_CHAPTER_COUNTS[static_cast<size_t>(book - 1)];
  if (chapter < 1 || chapter > static_cast<int64_t>(chapters.size())) return std::nullopt;
  return chapters[static_cast<size_t>(chapter - 1)];
}

std::optional<int64_t> book_chapter_count(int64_t book) {
  if (book < 1 || book > 66) return std::nullopt;
  return static_cast<int64_t>(BOOK_CHAPTER_COUNTS[static_cast<size_t>(book - 1)].size());
}

}  // namespace vantora::scripture
