// The note export: the file's name and text, exact, and the written file.
#include "app/notes/export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/data_home/data_home.h"
#include "app/notes/store.h"
#include "app/state/app_state.h"

namespace vantora::notes {
namespace {

namespace fs = std::filesystem;

// Each title goes through the slug first and the trim second: "  Psalm 23. " becomes "  Psalm 23-
// " and then "Psalm 23-".
TEST(NoteExport, NamesFromTitles) {
  struct Case {
    std::string title, name;
  };
  for (const auto& c : std::vector<Case>{
           {"Sermon: Grace & Truth", "Sermon- Grace - Truth.txt"},
           {"  Psalm 23. ", "Psalm 23-.txt"},
           {"", ".txt"},
           {"   ", ".txt"},
           {"\xce\x9a\xcf\x8d\xcf\x81\xce\xb9\xce\xb5", "\xce\x9a\xcf\x8d\xcf\x81\xce\xb9\xce\xb5.txt"},  // Greek
           {"\xec\x9d\x80\xed\x98\x9c", "\xec\x9d\x80\xed\x98\x9c.txt"},  // Korean
           {"a/b\\c..d", "a-b-c--d.txt"},
           {"x\xe2\x85\xa0_\xc2\xbd", "x\xe2\x85\xa0_\xc2\xbd.txt"},  // letter and other numbers kept
       })
    EXPECT_EQ(note_export_name(c.title), c.name) << c.title;
}

// Pins what stays as well as what goes: single stars and underscores, trailing spaces, numbered
// items and inner blank lines are kept, while a line feed at the very end adds no line.
TEST(NoteExport, BodyLines) {
  struct Case {
    std::string body, text;
  };
  for (const auto& c : std::vector<Case>{
           {"## Two words", "Two words"},
           {"> - word", "\u2022 word"},
           {"* item\n- item", "\u2022 item\n\u2022 item"},
           {"**bold** and `code` and __under__", "bold and code and under"},
           {"1. first", "1. first"},
           {"a\r\nb\r\n", "a\nb"},
           {"keep *one* _one_  ", "keep *one* _one_  "},
           {"   #  # heading", "# heading"},
           {"", ""},
           {"\n", ""},
           {"a\n\nb", "a\n\nb"},
       })
    EXPECT_EQ(note_export_lines(c.body), c.text) << c.body;
  // An empty body still gets the final line feed, after the two that follow the title.
  EXPECT_EQ(note_export_text("Title", ""), "Title\n\n\n");
}

class NotesExportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder;
    // whatever an earlier run left there is removed before use.
    dir_ = fs::path(VANTORA_BINARY_DIR) / "test-scratch" / ("notes-export-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    **state_.data_dir.lock() = dir_ / "data";
    data_home::set_plain_data_folder(dir_ / "data");
    data_home::store_data_home(std::nullopt);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  state::AppState state_;
};

TEST_F(NotesExportFile, WritesTheChosenFileOrNothing) {
  ASSERT_TRUE(save_note(state_, std::string("n"), "Grace: Truth", "# Head\r\n- one\r\n", std::nullopt));
  std::vector<std::string> asked;
  const fs::path target = dir_ / "out.txt";
  // The temporary stream closes at the end of this statement, so the older file is complete before
  // the export replaces it.
  std::ofstream(target) << "an older export";
  // Records what the dialog was asked, so the count further down shows that it was not opened
  // again; the cancelling dialog records nothing.
  auto chosen = [&](const std::string& title, const std::string& name) -> std::optional<fs::path> {
    asked.push_back(title + "|" + name);
    return target;
  };
  EXPECT_EQ(notes_export(state_, "n", chosen).value(), target.string());
  EXPECT_EQ(asked, (std::vector<std::string>{"Export note|Grace- Truth.txt"}));
  // Read as binary so that line endings are compared byte for byte: the stored "\r\n" must come
  // out as "\n".
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Grace: Truth\n\nHead\n\u2022 one\n");

  auto cancel = [](const std::string&, const std::string&) -> std::optional<fs::path> { return std::nullopt; };
  EXPECT_EQ(notes_export(state_, "n", cancel).value(), "");

  auto missing = notes_export(state_, "missing", chosen);
  ASSERT_FALSE(missing);
  EXPECT_EQ(fmt_app_error(missing.error()), "note not found");
  EXPECT_EQ(asked.size(), 1u);  // no dialog for a missing note

  // A folder that cannot take the file: an io error, and nothing left behind.
  auto unwritable = [&](const std::string&, const std::string&) -> std::optional<fs::path> {
    // The parent folder is not created, so the write fails after the dialog has answered.
    return dir_ / "no-such-folder" / "x.txt";
  };
  auto failed = notes_export(state_, "n", unwritable);
  ASSERT_FALSE(failed);
  // Only the prefix is fixed; the rest carries the writer's own message.
  EXPECT_TRUE(fmt_app_error(failed.error()).starts_with("io error: "));
}

}  // namespace
}  // namespace vantora::notes
