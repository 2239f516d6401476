/*
 * Tests Bible import from the screening of names, through analysis and commit, to renaming and the
 * reading of .exe modules. The NameRules tests run plain functions over tables of cases. The
 * ImportPipeline tests share a fixture that holds a temporary folder with a tiny shipped bible.db
 * and an AppState pointed at it, commit through that state and read the result back from it.
 * Messages are mostly compared word for word, so a change of wording has to be made here too.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/bible/import/name_rules.h"
#include "app/bible/import/pipeline.h"
#include "app/bible/imported.h"
#include "app/bible/test_fixture.h"
#include "app/state/app_state.h"
#include "app/state/imported_slot.h"

namespace vantora::bible {
namespace {

// The table pins both the hits and the near misses. Dots in an abbreviation are ignored, so
// "N.I.V." is NIV, yet "NIV84" is clear because the whole abbreviation has to match. "God's Word
// Translation" is clear by name and is flagged only once "GW" comes with it. When name and
// abbreviation point to different translations, as with "New International Version" and "ESV", the
// name's match is reported.
TEST(NameRules, CopyrightScreening) {
  struct Case {
    const char* name;
    std::optional<std::string_view> abbreviation;
    const char* matched;  // "" for a clear result
  } cases[] = {
      {"Bible", "N.I.V.", "NIV"},
      {"Holy Bible, New International Version", std::nullopt, "NIV"},
      {"Bible", "NIV84", ""},
      {"New International Reader's Version", std::nullopt, "NIrV"},
      {"God\u2019s Word Translation", std::nullopt, ""},
      {"God\u2019s Word Translation", "GW", "GOD'S WORD"},
      {"Amplified Bible, Classic Edition", std::nullopt, "AMP"},
      {"The Living Bible", std::nullopt, "TLB"},
      {"King James Version", "KJV", ""},
      {"World English Bible", std::nullopt, ""},
      {"New International Version", "ESV", "NIV"},
      {"NIV", "", ""},
      {"Bible", "--", ""},
  };
  for (const Case& c : cases) {
    TranslationNameScreen s = screen_translation_name(c.name, c.abbreviation);
    if (std::string(c.matched).empty()) {
      // A clear result has to equal a default-built one in whatever the comparison covers, so no
      // stray reason or message may remain.
      EXPECT_EQ(s, TranslationNameScreen{}) << c.name;
      continue;
    }
    EXPECT_EQ(s.level, "warn") << c.name;
    EXPECT_EQ(s.reason, "copyright");
    EXPECT_EQ(s.matched, c.matched) << c.name;
    EXPECT_EQ(s.message, std::string("This looks like ") + c.matched +
                             ", a copyrighted translation. You may only import it if you personally hold a valid "
                             "license to use and display it. Vantora does not provide it.");
  }
  // "NIV" as a full name is not a hit, but as an abbreviation it is, even with blanks around it.
  EXPECT_EQ(screen_import_names(" NIV ", "").level, "ok");
  EXPECT_EQ(screen_import_names("x", " NIV ").matched, "NIV");
}

TEST(NameRules, ResolutionAndClashes) {
  ParsedBible b;
  b.full_name = "";
  b.abbreviation = "MB";
  // Without chosen names the file's own are taken as they stand, even an empty full name.
  auto own = resolve_import_names(b, CommitOptions{});
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->full_name, "");
  EXPECT_EQ(own->abbreviation, "MB");
  CommitOptions named;
  // A chosen name is trimmed, and the abbreviation that was not chosen still comes from the file.
  named.full_name = "  My Bible ";
  EXPECT_EQ(resolve_import_names(b, named)->full_name, "My Bible");
  EXPECT_EQ(resolve_import_names(b, named)->abbreviation, "MB");
  // A blank choice is an error; it does not fall back to the file's name.
  named.full_name = "   ";
  EXPECT_EQ(resolve_import_names(b, named).error().message, "Name cannot be empty.");
  named.full_name = "Name";
  // Once a name is chosen, an abbreviation that neither the options nor the file supply is an
  // error.
  b.abbreviation.reset();
  EXPECT_EQ(resolve_import_names(b, named).error().message, "Abbreviation cannot be empty.");

  // Each entry holds a code, a full name and an abbreviation, and a new name or abbreviation may
  // match none of the three. So the name "mb" clashes with an abbreviation and the abbreviation "
  // imp_mb " with a code. Case and outer blanks do not count, and the message repeats the
  // abbreviation trimmed but in the case it was typed.
  const std::vector<TranslationNameEntry> entries = {{"KJV", "King James Version", ""},
                                                     {"IMP_MB", "My Bible", "MB"}};
  struct Case {
    const char* name;
    const char* abbreviation;
    const char* error;
  } cases[] = {
      {"kjv", "X", "A translation named \"King James Version\" already exists. Choose a different name."},
      {" my bible ", "X", "A translation named \"My Bible\" already exists. Choose a different name."},
      {"mb", "X", "A translation named \"My Bible\" already exists. Choose a different name."},
      {"Other", " imp_mb ", "The abbreviation \"imp_mb\" is already used by My Bible. Choose a different one."},
      {"Other", "king james version", "The abbreviation \"king james version\" is already used by King James Version. Choose a different one."},
      {"Other", "OT", ""},
  };
  for (const Case& c : cases) {
    auto r = check_translation_name_clash(entries, c.name, c.abbreviation);
    if (std::string(c.error).empty()) EXPECT_TRUE(r.has_value()) << c.name;
    else EXPECT_EQ(r.error().message, c.error) << c.name;
  }
}

// Gives each test a fresh state over its own folder, so the stored list starts empty and a count
// of it shows what that test alone has written.
class ImportPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shipped file needs just one verse; the tests use it for the names already taken by
    // shipped translations.
    testing::BibleFixture f;
    f.verses = {{43, 3, 16, {"For God so loved", "For God so loved."}}};
    testing::write_bible_fixture(dir_.path() / "data" / "bible.db", f);
    **state_.resource_dir.lock() = dir_.path();
    **state_.data_dir.lock() = dir_.path();
  }
  // Builds verses 1 to `verses` of Genesis 1 with the texts "verse 1", "verse 2" and so on. Zero
  // gives a file without verses.
  static ParsedBible bible(std::string name, std::optional<std::string> abbreviation, int verses = 3) {
    ParsedBible b;
    b.full_name = std::move(name);
    b.abbreviation = std::move(abbreviation);
    b.source_format = "json";
    for (int i = 1; i <= verses; ++i) b.verses.push_back({1, 1, i, "verse " + std::to_string(i)});
    return b;
  }
  // The attestation is what a commit asks for first, so tests of later rules start from these
  // options.
  static CommitOptions attested(bool acknowledged = false) {
    CommitOptions o;
    o.attestation_accepted = true;
    o.acknowledged_copyright = acknowledged;
    return o;
  }
  Result<ImportedTranslation> commit(const ParsedBible& b, const CommitOptions& o) {
    // The fixed time lets a test compare the stored attestation time exactly.
    return import_parsed_bible(state_, b, o, 1'700'000'000'000);
  }
  size_t stored() { return state::imported_db_list(state_)->size(); }

  // Declared before state_, and so destroyed after it: the state lets go of its files while the
  // folder object still exists.
  testing::TempDir dir_{"import-pipeline"};
  state::AppState state_;
};

TEST_F(ImportPipeline, CommitChecksComeBeforeAnyWrite) {
  CommitOptions nlt = attested();
  nlt.full_name = "New Living Translation";
  // The cases follow the order of the checks. The first lacks both verses and attestation and must
  // be refused for the attestation; the second differs only in being attested and reaches the
  // check for verses. The NLT case shows that a chosen name is screened too, although the file's
  // own names are not what its message reports.
  struct Case {
    ParsedBible bible;
    CommitOptions opts;
    const char* error;
  } cases[] = {
      {bible("Mine", "MN", 0), CommitOptions{}, "You must confirm you have the right to import, display, and broadcast this translation."},
      {bible("Mine", "MN", 0), attested(), "That file contained no verses."},
      {bible("English Standard", "ESV"), attested(), "This looks like ESV, a copyrighted translation. You may only import it if you personally hold a valid license to use and display it. Vantora does not provide it."},
      {bible("Berean Study Bible", "BSB"), nlt, "This looks like NLT, a copyrighted translation. You may only import it if you personally hold a valid license to use and display it. Vantora does not provide it."},
      {bible("Whitespace", "WS", 0), attested(), "That file contained no verses."},
  };
  // Two entries, neither of them usable: one text is only white space, the other is numbered as
  // book 0. The file is therefore not empty, and gets the other message.
  cases[4].bible.verses = {{1, 1, 1, " \t\n"}, {0, 1, 1, "a"}};
  cases[4].error = "No readable verses were found in this file.";
  for (const Case& c : cases) {
    auto r = commit(c.bible, c.opts);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(stored(), 0u);
  }
  CommitOptions renamed = attested(true);
  renamed.full_name = "Harmless";
  renamed.abbreviation = "HL";
  auto esv = commit(bible("English Standard", "ESV"), renamed);
  ASSERT_TRUE(esv.has_value());
  EXPECT_EQ(esv->full_name, "Harmless");
  EXPECT_EQ(esv->abbreviation, "HL");
  EXPECT_EQ(esv->code, "IMP_HL");
}

// The preview counts what the commit stores, by one rule, and says what of
// the file is not kept as it stands.
TEST_F(ImportPipeline, PreviewAndCommitAgreeOnTheVersesKept) {
  // Of 120 entries, the three at indexes 3, 50 and 99 (verses 4, 51 and 100) lose their text,
  // which leaves 117. The repeated verse 1 raises the entries to 121 but not the verses: 121 - 3 -
  // 1 = 117.
  ParsedBible b = bible("Counted", "CT", 120);
  for (int i : {3, 50, 99}) b.verses[static_cast<size_t>(i)].text = "  ";
  b.verses.push_back({1, 1, 1, "verse one again"});  // the same verse twice: stored once
  const auto preview = summarize_parsed_bible(b).preview;
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->verse_count, 117);
  EXPECT_EQ(preview->entry_count, 121);
  EXPECT_EQ(preview->kept_note,
            "1 verse is given twice in the file; the later text is kept. 3 entries without text, or numbered outside "
            "the books of the Bible, are left out.");
  // With nothing dropped or repeated there is no note at all, rather than an empty one.
  EXPECT_EQ(summarize_parsed_bible(bible("Plain", "PL")).preview->kept_note, std::nullopt);
  auto stored = commit(b, attested());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->verse_count, 117);
  EXPECT_EQ(state::imported_db_list(state_)->at(0).verse_count, 117);
  // The entry that comes later in the file wins, as the preview's note says.
  EXPECT_EQ(state::imported_db_get_verse_text(state_, stored->code, 1, 1, 1)->value(), "verse one again");
  // Counts the rows themselves, since the two checks above read only the count that was reported
  // or recorded.
  auto counted = state::with_imported_db(state_, [](db::Connection& c) {
    return c.query_value<int64_t>("SELECT COUNT(*) FROM imported_verses");
  });
  EXPECT_EQ(*counted, 117);
}

TEST_F(ImportPipeline, NamesAsReadOrAsChosen) {
  // No options: the file's names go in unchecked, even when they repeat another's.
  auto first = commit(bible("King James Version", "KJV"), attested());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->full_name, "King James Version");
  EXPECT_EQ(first->code, "IMP_KJV");
  EXPECT_EQ(first->attestation_at, 1'700'000'000'000);
  // Choosing a name brings in the clash check that the file's own names skipped, and it ignores
  // case.
  CommitOptions chosen = attested();
  chosen.full_name = "king james version";
  chosen.abbreviation = "K2";
  EXPECT_EQ(commit(bible("x", "X"), chosen).error().message,
            "A translation named \"King James Version\" already exists. Choose a different name.");
  // The refused commit left the first import as the only one.
  EXPECT_EQ(stored(), 1u);
}

TEST_F(ImportPipeline, Rename) {
  auto stored = commit(bible("Mine", "MN"), attested());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(rename_imported_bible(state_, "IMP_NOPE", "Name", "NM").error().message,
            "No imported Bible has the code \"IMP_NOPE\".");
  // A missing abbreviation is refused here, even though the stored row already has one: a rename
  // takes nothing from the old names.
  EXPECT_EQ(rename_imported_bible(state_, "IMP_MN", "Name", std::nullopt).error().message,
            "Abbreviation cannot be empty.");
  // Both are empty, and the name is reported first.
  EXPECT_EQ(rename_imported_bible(state_, "IMP_MN", "  ", "").error().message, "Name cannot be empty.");
  // Only "Mine" has been imported, so this name is taken by the shipped file: the clash check
  // covers both stores.
  EXPECT_EQ(rename_imported_bible(state_, "IMP_MN", "King James Version", "X").error().message,
            "A translation named \"King James Version\" already exists. Choose a different name.");
  // Keeping its own names is no clash, so the translation being renamed has to be left out of the
  // comparison.
  EXPECT_TRUE(rename_imported_bible(state_, "IMP_MN", "Mine", "MN").has_value());
  ASSERT_TRUE(rename_imported_bible(state_, "IMP_MN", " Renamed ", " RN ").has_value());
  auto row = state::imported_db_list(state_)->at(0);
  EXPECT_EQ(row.full_name, "Renamed");
  EXPECT_EQ(row.abbreviation, "RN");
  // The code stays as it was made at import and does not follow the new abbreviation, so whatever
  // refers to the translation by code still finds it.
  EXPECT_EQ(row.code, "IMP_MN");
}

TEST_F(ImportPipeline, AnalysisOfAFile) {
  // No such file was written, so the refusal rests on the extension alone, before any attempt to
  // read.
  auto unreadable = analyze_bible_file(dir_.path() / "notes.txt");
  EXPECT_FALSE(unreadable.ok);
  EXPECT_EQ(unreadable.error, "invalid input: Unsupported file type \"txt\". Supported: JSON, Zefania XML, SQLite "
                              "modules (MySword/e-Sword), and .sql dumps.");
  EXPECT_FALSE(unreadable.preview.has_value());
  EXPECT_EQ(unreadable.screen, TranslationNameScreen{});
  std::ofstream(dir_.path() / "niv.json") << R"({"name":"NIV","abbreviation":"NIV","verses":[{"book":1,"chapter":1,"verse":1,"text":"a"}]})";
  auto niv = analyze_bible_file(dir_.path() / "niv.json");
  ASSERT_TRUE(niv.ok);
  EXPECT_EQ(niv.preview->verse_count, 1);
  EXPECT_EQ(niv.screen.matched, "NIV");
}

// Sizes no real Bible reaches are refused in words, by the preview and the
// commit alike, and nothing is stored.
TEST_F(ImportPipeline, FilesBeyondAnyRealBibleAreRefusedInWords) {
  ParsedBible huge_verse = bible("Huge", "HG", 2);
  // One byte past the limit. The message shows 65,537, so the limit itself is 65,536.
  huge_verse.verses[1].text = std::string(MAX_VERSE_TEXT_BYTES + 1, 'a');
  ParsedBible many = bible("Many", "MY", 0);
  // All entries are the same verse, so the limit applies to entries as read, before repeats are
  // merged into one.
  many.verses.assign(MAX_IMPORT_VERSE_ENTRIES + 1, ParsedVerse{1, 1, 1, "a"});
  ParsedBible nul = bible("Nul", "NL", 3);
  // The length is given because the text holds a NUL, where a plain C string would end: 6
  // characters, the NUL and 10 more make 17.
  nul.verses[2].text = std::string("In the\0 beginning", 17);
  // Book 43 makes the message say John 1:3, which shows that the place named is that of the faulty
  // verse and not of the first one.
  nul.verses[2].book = 43;
  struct Case {
    const ParsedBible* bible;
    const char* error;
  } cases[] = {
      {&huge_verse, "Genesis 1:2 in this file is 65,537 characters long; a verse is at most a few thousand, "
                    "so the file looks damaged and is not imported."},
      {&many, "This file holds 100,001 verses; a Bible has about 31,000, and Vantora imports at most 100,000. The "
              "file is not imported."},
      {&nul, "John 1:3 in this file holds a NUL character, which no Bible text contains; the file looks damaged and "
             "is not imported."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bible->full_name);
    const auto analysis = summarize_parsed_bible(*c.bible);
    EXPECT_FALSE(analysis.ok);
    // The analysis reports the same sentence as the commit, with the prefix "invalid input: " in
    // front.
    EXPECT_EQ(analysis.error, std::string("invalid input: ") + c.error);
    auto r = commit(*c.bible, attested());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(stored(), 0u);
  }
  huge_verse.verses[1].text.pop_back();  // at the limit: taken
  EXPECT_TRUE(commit(huge_verse, attested()).has_value());
}

// Files in another encoding are read as their byte-order mark or their
// declaration says; only what cannot be read is refused, in words.
TEST_F(ImportPipeline, FilesAreReadInTheEncodingTheyDeclare) {
  // Writes a byte-order mark and then each 16-bit unit as two bytes, high byte first for big
  // endian. Going through bytes keeps the result independent of the machine's own order.
  auto utf16 = [](std::u16string_view text, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
      const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
      out += big_endian ? hi : lo;
      out += big_endian ? lo : hi;
    }
    return out;
  };
  const std::string json_body =
      R"({"name":"Biblia","verses":[{"book":1,"chapter":1,"verse":1,"text":"En el principio cre\u00f3 Dios"}]})";
  // Each case sets either `text` or `error`. In the windows-1252 file the bytes 0x93 and 0x94 are
  // curly quotes, which ISO-8859-1 would read as control characters. In undeclared.json the byte
  // 0xF3 is followed by a space, so it cannot be UTF-8. In broken.xml the encoding is known, but
  // 0xFF cannot be the second byte of a Shift_JIS character, so the text itself is refused.
  struct Case {
    const char* file;
    std::string bytes;
    const char* text;   // the verse as read, or nothing
    const char* error;  // the refusal, or nothing
  } cases[] = {
      {"latin1.xml",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><XMLBIBLE biblename=\"Biblia\"><BIBLEBOOK bnumber=\"1\">"
       "<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">En el principio cre\xF3 Dios</VERS></CHAPTER></BIBLEBOOK>"
       "</XMLBIBLE>",
       "En el principio cre\u00F3 Dios", nullptr},
      {"utf16le.xml",
       utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><XMLBIBLE biblename=\"Biblia\"><BIBLEBOOK bnumber=\"1\">"
             u"<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">En el principio cre\u00F3 Dios</VERS></CHAPTER>"
             u"</BIBLEBOOK></XMLBIBLE>",
             false),
       "En el principio cre\u00F3 Dios", nullptr},
      {"utf16be.json",
       utf16(u"{\"name\":\"Biblia\",\"verses\":[{\"book\":1,\"chapter\":1,\"verse\":1,\"text\":\"En el principio cre\u00F3 "
             u"Dios\"}]}",
             true),
       "En el principio cre\u00F3 Dios", nullptr},
      {"bom.json", "\xEF\xBB\xBF" + json_body, "En el principio cre\u00F3 Dios", nullptr},
      {"cp1252.xml",
       "<?xml version='1.0' encoding='windows-1252'?><XMLBIBLE biblename=\"Biblia\"><BIBLEBOOK bnumber=\"1\">"
       "<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">\x93Let there be light\x94</VERS></CHAPTER></BIBLEBOOK>"
       "</XMLBIBLE>",
       "\u201CLet there be light\u201D", nullptr},
      {"undeclared.json",
       R"({"name":"Biblia","verses":[{"book":1,"chapter":1,"verse":1,"text":"cre)" "\xF3" R"( Dios"}]})", nullptr,
       "invalid input: This file's text is not UTF-8, and the file does not say which encoding it uses. Open it in a "
       "text editor, save it as UTF-8 and import it again."},
      {"unknown.xml", "<?xml version=\"1.0\" encoding=\"x-martian\"?><XMLBIBLE/>", nullptr,
       "invalid input: This file says its text is in the \u201Cx-martian\u201D encoding, which Vantora cannot read. "
       "Open it in a text editor, save it as UTF-8 and import it again."},
      {"broken.xml",
       "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><XMLBIBLE biblename=\"B\"><BIBLEBOOK bnumber=\"1\">"
       "<CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">\x82\xFF</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>",
       nullptr, "near byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::ofstream(dir_.path() / c.file, std::ios::binary) << c.bytes;
    const auto a = analyze_bible_file(dir_.path() / c.file);
    if (c.error) {
      EXPECT_FALSE(a.ok);
      ASSERT_TRUE(a.error.has_value());
      // Looks for a part of the message, since the broken.xml case gives only the fragment "near
      // byte".
      EXPECT_NE(a.error->find(c.error), std::string::npos) << *a.error;
      continue;
    }
    ASSERT_TRUE(a.ok) << a.error.value_or("");
    EXPECT_EQ(a.preview->full_name, "Biblia");
    // Imports from the path and not from the analysis above, so the file is decoded a second time
    // and the stored text is tested too.
    auto r = import_bible_file(state_, dir_.path() / c.file, attested(), 1'700'000'000'000);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(state::imported_db_get_verse_text(state_, r->code, 1, 1, 1)->value(), c.text);
    // Removed again, so that the next file, which is also named Biblia, meets no earlier import.
    ASSERT_TRUE(state::with_imported_db(state_, [&](db::Connection& conn) {
      return delete_imported_translation(conn, r->code);
    }));
  }
}

TEST(ExeModules, OnlyExeFilesAreHandedOut) {
  testing::TempDir dir("exe-modules");
  // The explicit length keeps the NUL and the byte after it in the file. The upper-case extension
  // shows that case is ignored.
  std::ofstream(dir.path() / "Module.EXE", std::ios::binary) << std::string("MZ\0\1", 4);
  auto bytes = read_exe_bible_module(dir.path() / "Module.EXE");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, (std::vector<uint8_t>{'M', 'Z', 0, 1}));
  // Neither this file nor the next one exists, so the extension is checked before anything is
  // opened.
  EXPECT_EQ(read_exe_bible_module(dir.path() / "bible.json").error().message,
            "Refusing to read a .json file here. This is only for BibleShow modules.");
  // A name without an extension leaves an empty place in the message, hence "a . file".
  EXPECT_EQ(read_exe_bible_module(dir.path() / "module").error().message,
            "Refusing to read a . file here. This is only for BibleShow modules.");
  // The extension passes here, so the missing file itself is what fails, as an Io error.
  EXPECT_EQ(read_exe_bible_module(dir.path() / "gone.exe").error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace vantora::bible
