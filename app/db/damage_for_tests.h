#pragma once
// For the tests of stores that keep a damaged database aside: the damage a
// file meets outside the program, done to a file, and the check that it was
// kept byte for byte beside a fresh one and said to the operator in words.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/file_notices.h"

namespace vantora::db::testing {

struct Damage {
  const char* name;
  std::string (*spoil)(const std::string& bytes);
};

// Met at the open (a header that is not SQLite's) and part-way (a file cut
// short, met at the first page beyond the cut).
inline const std::vector<Damage>& damages() {
  static const std::vector<Damage> all = {
      {"not a database", [](const std::string& b) { return std::string(b.size(), 'x'); }},
      {"first page overwritten", [](const std::string& b) { return std::string(100, 'Z') + b.substr(100); }},
      {"cut in half", [](const std::string& b) { return b.substr(0, b.size() / 2); }},
  };
  return all;
}

inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Damages a closed database file (its journal dropped first); answers the
// damaged bytes.
inline std::string damage_file(const std::filesystem::path& file, const Damage& d) {
  std::filesystem::remove(file.string() + "-wal");
  std::filesystem::remove(file.string() + "-shm");
  std::string spoiled = d.spoil(file_bytes(file));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << spoiled;
  return spoiled;
}

// The damaged bytes are kept once, as <file>.damaged-<ms>, and the one
// notice of the run names the file, where it is kept, and no SQLite words.
inline void expect_set_aside_and_said(const std::filesystem::path& file, const std::string& spoiled) {
  const std::string name = file.filename().string();
  std::vector<std::filesystem::path> kept;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
    if (e.path().filename().string().starts_with(name + ".damaged-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(file_bytes(kept[0]), spoiled);
  auto notices = file_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].file, name);
  EXPECT_EQ(notices[0].kept_as, kept[0].string());
  EXPECT_NE(notices[0].text.find(kept[0].filename().string()), std::string::npos) << notices[0].text;
  for (const char* sqlite_words : {"malformed", "not a database"})
    EXPECT_EQ(notices[0].text.find(sqlite_words), std::string::npos) << "in words, not SQLite's: " << notices[0].text;
}

}  // namespace vantora::db::testing
