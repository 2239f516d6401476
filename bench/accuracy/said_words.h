#pragma once
// The words of a transcript as they were said, for word error rates: lower
// case, punctuation gone, and numbers written in figures ("John 3:16",
// "119") spelt as spoken ("three sixteen", "one hundred nineteen"), since
// one engine writes "sixteen" and another "16" for the same sound.
#include <cctype>
#include <string>
#include <vector>

namespace vantora::bench_accuracy {

inline void spell_number(unsigned long n, std::vector<std::string>& out) {
  static const char* const small[] = {"zero",    "one",     "two",       "three",    "four",    "five",    "six",
                                      "seven",   "eight",   "nine",      "ten",      "eleven",  "twelve",  "thirteen",
                                      "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
  static const char* const tens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
  if (n >= 1000000) {
    spell_number(n / 1000000, out);
    out.emplace_back("million");
    if (n % 1000000) spell_number(n % 1000000, out);
  } else if (n >= 1000) {
    spell_number(n / 1000, out);
    out.emplace_back("thousand");
    if (n % 1000) spell_number(n % 1000, out);
  } else if (n >= 100) {
    out.emplace_back(small[n / 100]);
    out.emplace_back("hundred");
    if (n % 100) spell_number(n % 100, out);
  } else if (n >= 20) {
    out.emplace_back(tens[n / 10]);
    if (n % 10) out.emplace_back(small[n % 10]);
  } else {
    out.emplace_back(small[n]);
  }
}

inline std::vector<std::string> said_words(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  auto flush = [&] {
    if (w.empty()) return;
    const bool digits = w.size() <= 9 && w.find_first_not_of("0123456789") == std::string::npos;
    if (digits) spell_number(std::stoul(w), out);
    else out.push_back(w);
    w.clear();
  };
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '\'') w += static_cast<char>(std::tolower(u));
    else flush();
  }
  flush();
  return out;
}

}  // namespace vantora::bench_accuracy
