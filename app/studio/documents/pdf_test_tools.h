/*
 * Stores PDF bytes in a temporary folder and runs command-line tools on that file, turning their
 * output into values a test can compare. Each query starts its own process on the stored path, so
 * nothing is cached between calls. The word list that words() returns is what find_word searches.
 */
#pragma once
// For tests: a PDF looked at by the poppler and qpdf tools, as a reader
// would see it: pages, title, fonts and each word with its box.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/shell/test_folder.h"
#include "app/shell/test_process.h"

namespace vantora::studio::testing {

struct PdfWord {
  size_t page = 0;
  std::string text;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // points, y from the top
};

inline double mm_to_pt(double mm) { return mm * 72.0 / 25.4; }

class PdfFile {
 public:
  explicit PdfFile(const std::string& bytes) {
    // The unnamed stream is destroyed at the end of this statement, which closes the file before a
    // tool opens it.
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  std::string path() const { return path_.string(); }
  vantora::testing::ProcessResult run(std::vector<std::string> argv) const {
    argv.push_back(path());
    return vantora::testing::run_process(argv);
  }
  // qpdf's verdict: exit 0 and no warnings.
  vantora::testing::ProcessResult check() const { return run({"qpdf", "--check"}); }
  std::string info(const std::string& key) const {
    const auto out = run({"pdfinfo"}).out;
    std::smatch m;
    // The line anchor keeps a key from matching the tail of a longer one; group 2 is the value.
    if (std::regex_search(out, m, std::regex("(^|\n)" + key + ":[ ]+([^\n]*)"))) return m[2];
    return "";
  }
  std::vector<PdfWord> words() const {
    const auto out = vantora::testing::run_process({"pdftotext", "-bbox", path(), "-"}).out;
    std::vector<PdfWord> words;
    size_t page = 0;
    const std::regex word_re(R"rx(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)rx");
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      // Counted before the page's words arrive, so pages start at 1 and 0 is free to mean any page
      // in find_word.
      if (line.find("<page ") != std::string::npos) ++page;
      std::smatch m;
      if (std::regex_search(line, m, word_re)) {
        words.push_back({page, m[5], std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
      }
    }
    return words;
  }

 private:
  // Must stay declared before path_, whose initialiser uses it.
  vantora::testing::TempFolder folder_{"pdf"};
  std::filesystem::path path_ = folder_ / "doc.pdf";
};

inline const PdfWord* find_word(const std::vector<PdfWord>& words, const std::string& text, size_t page = 0) {
  for (const auto& w : words) {
    if (w.text == text && (page == 0 || w.page == page)) return &w;
  }
  return nullptr;
}

}  // namespace vantora::studio::testing
