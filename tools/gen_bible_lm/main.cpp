// Writes the Bible-reference language model that the pocketsphinx back-end
// mixes into its general one, and the manifest that names the whole model.
// The text it learns from is made only from the 66-book table and the usual
// ways a preacher says a reference; no recorded or test sentence goes in.
//
// gen_bible_lm OUT_DIR HMM_DIR DICT LM WEIGHT
//   OUT_DIR/bible-references.arpa, OUT_DIR/en-us-bible.manifest
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/scripture/book_names.h"
#include "app/scripture/chapter_counts.h"
#include "app/scripture/pronunciation.h"

namespace fs = std::filesystem;

namespace {

// Words the general dictionary lacks, with their pronunciations.
const std::vector<std::pair<std::string, std::string>> EXTRA_WORDS = {
    {"deuteronomy", "D UW T ER AA N AH M IY"},   {"ecclesiastes", "IH K L IY Z IY AE S T IY Z"},
    {"lamentations", "L AE M AH N T EY SH AH N Z"}, {"habakkuk", "HH AH B AE K AH K"},
    {"zephaniah", "Z EH F AH N AY AH"},          {"haggai", "HH AE G AY"},
    {"zechariah", "Z EH K ER AY AH"},            {"malachi", "M AE L AH K AY"},
    {"galatians", "G AH L EY SH AH N Z"},        {"ephesians", "IH F IY ZH AH N Z"},
    {"philippians", "F IH L IH P IY AH N Z"},    {"colossians", "K AH L AA SH AH N Z"},
    {"thessalonians", "TH EH S AH L OW N IY AH N Z"},
};

std::string number_words(int n) {
  static const char* ones[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
                               "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen",
                               "seventeen", "eighteen", "nineteen"};
  static const char* tens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
  if (n < 20) return ones[n];
  if (n < 100) return std::string(tens[n / 10]) + (n % 10 ? std::string(" ") + ones[n % 10] : "");
  std::string s = std::string(ones[n / 100]) + " hundred";
  if (n % 100) s += " and " + number_words(n % 100);
  return s;
}

std::vector<std::string> split(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::vector<std::string> corpus() {
  std::vector<std::string> out;
  unsigned seed = 12345;
  auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<unsigned>(range));
  };
  const char* lead_ins[] = {"turn to", "turn with me to", "open your bibles to", "we read in", "look at",
                            "it says in", "go to", "in"};
  for (int b = 1; b <= 66; ++b) {
    int chapters = static_cast<int>(vantora::scripture::book_chapter_count(b).value_or(1));
    for (const auto& name : vantora::scripture::spoken_book_names(vantora::scripture::BOOK_NAMES[b - 1])) {
      out.push_back("the book of " + name);
      out.push_back(name);
      for (int c = 1; c <= chapters; ++c) {
        int verses = static_cast<int>(vantora::scripture::chapter_verse_count(b, c).value_or(20));
        int v = 1 + next(verses), v2 = std::min(verses, v + 1 + next(5));
        std::string ch = number_words(c), vs = number_words(v), vs2 = number_words(v2);
        std::string lead = lead_ins[next(8)];
        out.push_back(name + " chapter " + ch);
        out.push_back(lead + " " + name + " chapter " + ch);
        out.push_back(name + " chapter " + ch + " verse " + vs);
        out.push_back(lead + " " + name + " chapter " + ch + " verse " + vs);
        out.push_back(name + " " + ch + " verse " + vs);
        out.push_back(name + " " + ch + " " + vs);
        out.push_back(name + " chapter " + ch + " verses " + vs + " through " + vs2);
        out.push_back(name + " " + ch + " verses " + vs + " to " + vs2);
        out.push_back("chapter " + ch + " verse " + vs);
        out.push_back("verse " + vs);
      }
    }
  }
  return out;
}

// Trigram model with absolute discounting and back-off.
struct Lm {
  std::map<std::vector<std::string>, double> counts[3];
};

std::string fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

bool write_arpa(const std::vector<std::string>& sentences, const fs::path& out) {
  const double D = 0.5;
  using Key = std::vector<std::string>;
  std::map<Key, double> c1, c2, c3;
  for (const auto& s : sentences) {
    auto w = split(s);
    w.insert(w.begin(), "<s>");
    w.push_back("</s>");
    for (size_t i = 0; i < w.size(); ++i) {
      c1[{w[i]}] += 1;
      if (i >= 1) c2[{w[i - 1], w[i]}] += 1;
      if (i >= 2) c3[{w[i - 2], w[i - 1], w[i]}] += 1;
    }
  }
  double total = 0;
  for (auto& [k, v] : c1) {
    if (k[0] != "<s>") total += v;
  }
  std::map<Key, double> p1, p2, p3, bow1, bow2;
  for (auto& [k, v] : c1) p1[k] = k[0] == "<s>" ? 0 : v / total;
  // History totals and the number of distinct followers.
  std::map<Key, double> hist1, hist2, types1, types2;
  for (auto& [k, v] : c2) {
    hist1[{k[0]}] += v;
    types1[{k[0]}] += 1;
  }
  for (auto& [k, v] : c3) {
    hist2[{k[0], k[1]}] += v;
    types2[{k[0], k[1]}] += 1;
  }
  for (auto& [k, v] : c2) p2[k] = (v - D) / hist1[{k[0]}];
  for (auto& [k, v] : c3) p3[k] = (v - D) / hist2[{k[0], k[1]}];
  // Back-off weights: the mass left over, spread over what the lower order
  // gives the words not seen after this history.
  std::map<Key, double> seen_lower1, seen_lower2;
  for (auto& [k, v] : c2) seen_lower1[{k[0]}] += p1[{k[1]}];
  auto full_p2 = [&](const std::string& u, const std::string& w) {
    auto it = p2.find({u, w});
    if (it != p2.end()) return it->second;
    return bow1.count({u}) ? bow1[{u}] * p1[{w}] : p1[{w}];
  };
  for (auto& [h, n] : hist1) {
    double left = D * types1[h] / n;
    bow1[h] = left / std::max(1e-9, 1.0 - seen_lower1[h]);
  }
  for (auto& [k, v] : c3) seen_lower2[{k[0], k[1]}] += full_p2(k[1], k[2]);
  for (auto& [h, n] : hist2) {
    double left = D * types2[h] / n;
    bow2[h] = left / std::max(1e-9, 1.0 - seen_lower2[h]);
  }
  std::ofstream f(out);
  f << "\\data\\\n";
  f << "ngram 1=" << c1.size() << "\nngram 2=" << c2.size() << "\nngram 3=" << c3.size() << "\n\n";
  f << "\\1-grams:\n";
  for (auto& [k, v] : c1) {
    double lp = k[0] == "<s>" ? -99.0 : std::log10(p1[k]);
    f << fmt(lp) << " " << k[0];
    if (bow1.count(k)) f << " " << fmt(std::log10(bow1[k]));
    f << "\n";
  }
  f << "\n\\2-grams:\n";
  for (auto& [k, v] : c2) {
    f << fmt(std::log10(p2[k])) << " " << k[0] << " " << k[1];
    if (bow2.count(k)) f << " " << fmt(std::log10(bow2[k]));
    f << "\n";
  }
  f << "\n\\3-grams:\n";
  for (auto& [k, v] : c3) f << fmt(std::log10(p3[k])) << " " << k[0] << " " << k[1] << " " << k[2] << "\n";
  f << "\n\\end\\\n";
  return static_cast<bool>(f);
}

std::string sha256_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 16);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char md[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  std::string s;
  char h[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(h, sizeof h, "%02x", md[i]);
    s += h;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: gen_bible_lm OUT_DIR HMM_DIR DICT LM WEIGHT\n";
    return 2;
  }
  fs::path out = argv[1], hmm = argv[2], dict = argv[3], lm = argv[4];
  std::string weight = argv[5];
  fs::create_directories(out);
  fs::path arpa = out / "bible-references.arpa";
  fs::path tmp = out / "bible-references.arpa.tmp";
  if (!write_arpa(corpus(), tmp)) {
    std::cerr << "gen_bible_lm: could not write " << tmp << "\n";
    return 1;
  }
  fs::rename(tmp, arpa);

  std::vector<fs::path> files = {dict, lm, arpa};
  for (const auto& e : fs::directory_iterator(hmm)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::ostringstream m;
  m << "vantora-sphinx-model 1\n";
  m << "hmm=" << hmm.string() << "\ndict=" << dict.string() << "\nlm=" << lm.string() << "\n";
  m << "mix=" << arpa.filename().string() << "\nmix_weight=" << weight << "\n";
  for (const auto& [w, phones] : EXTRA_WORDS) m << "word=" << w << " " << phones << "\n";
  for (const auto& f : files) {
    fs::path shown = f.parent_path() == out ? f.filename() : f;
    m << "file=" << fs::file_size(f) << " " << sha256_file(f) << " " << shown.string() << "\n";
  }
  fs::path manifest = out / "en-us-bible.manifest";
  {
    std::ofstream mf(out / "en-us-bible.manifest.tmp");
    mf << m.str();
    if (!mf) return 1;
  }
  fs::rename(out / "en-us-bible.manifest.tmp", manifest);
  return 0;
}
