// What the display shows: verses with their conditions, labels, secondary
// text and highlight rule; lyrics and notes covering and giving back a verse;
// the event order of every content command; pictures as data URLs.
#include "app/display/display.h"

#include <gtest/gtest.h>

#include "app/display/test_fixture.h"

namespace vantora::display {
namespace {

using Events = std::vector<std::string>;

class Content : public testing::DisplayFixture {};

TEST_F(Content, LyricsCoverTheVerseAndRestoreBringsItBackOtherwiseItIsForgotten) {
  ASSERT_TRUE(scripture_display(app(), state_, verse("KJV")));
  EXPECT_EQ(events(), (Events{"lyrics_display null", "note_display null", "scripture_display John 3:16 KJV"}));
  ASSERT_TRUE(scripture_set_highlights(app(), state_, {{0, 3}}, false));
  events();

  ASSERT_TRUE(lyrics_display(app(), state_, lyric("Amazing Grace")));
  EXPECT_EQ(events(), (Events{"scripture_display null", "note_display null", "lyrics_display lyric Amazing Grace"}));
  auto d = snapshot();
  EXPECT_FALSE(d.verse);
  ASSERT_TRUE(d.covered_verse);
  EXPECT_EQ(d.covered_verse->id, "id-KJV-16");
  EXPECT_EQ(d.highlights, (Highlights{{0, 3}}));  // lyrics leave the lists alone

  ASSERT_TRUE(lyrics_clear(app(), state_, true));
  EXPECT_EQ(events(), (Events{"lyrics_display null", "lyrics_display null", "note_display null",
                              "scripture_display John 3:16 KJV"}));
  d = snapshot();
  ASSERT_TRUE(d.verse);
  EXPECT_TRUE(d.highlights.empty());  // a verse put up on an empty display starts clean
  EXPECT_FALSE(d.covered_verse);

  ASSERT_TRUE(lyrics_display(app(), state_, lyric("Be Thou My Vision")));
  events();
  ASSERT_TRUE(lyrics_clear(app(), state_, false));
  EXPECT_EQ(events(), (Events{"lyrics_display null"}));
  d = snapshot();
  EXPECT_TRUE(d.nothing_shown());
  EXPECT_FALSE(d.covered_verse);
  EXPECT_EQ(manual_notes_, 3);  // one verse and two lyrics put up by hand
}

TEST_F(Content, NotesAreTrimmedABlankNoteDoesNothingAndClearingKeepsACoveredVerseWhileLyricsShow) {
  NoteFrame blank;
  blank.text = "   \n ";
  ASSERT_TRUE(note_display(app(), state_, blank));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(manual_notes_, 0);

  ASSERT_TRUE(scripture_display(app(), state_, verse("KJV")));
  ASSERT_TRUE(scripture_set_highlights(app(), state_, {{1, 2}}, true));
  events();
  NoteFrame note;
  note.text = "  word  ";
  note.title = "  ";
  ASSERT_TRUE(note_display(app(), state_, note));
  EXPECT_EQ(events(), (Events{"scripture_display null", "lyrics_display null", "note_display note word"}));
  auto d = snapshot();
  ASSERT_TRUE(d.note);
  EXPECT_EQ(d.note->text, "word");
  EXPECT_FALSE(d.note->title);
  EXPECT_TRUE(d.secondary_highlights.empty());
  EXPECT_TRUE(d.covered_verse);

  // Lyrics over the note: the note goes, the verse stays covered.
  ASSERT_TRUE(lyrics_display(app(), state_, lyric("Hymn")));
  EXPECT_FALSE(snapshot().note);
  events();
  // Clearing the (absent) note with restore while lyrics show restores nothing.
  ASSERT_TRUE(note_clear(app(), state_, true));
  EXPECT_EQ(events(), (Events{"note_display null"}));
  EXPECT_TRUE(snapshot().covered_verse);
  // Clearing the scripture keeps the lyrics and forgets the covered verse.
  ASSERT_TRUE(scripture_clear(app(), state_));
  EXPECT_EQ(events(), (Events{"scripture_display null", "scripture_clear null"}));
  d = snapshot();
  EXPECT_TRUE(d.lyric);
  EXPECT_FALSE(d.covered_verse);
}

TEST_F(Content, HighlightsAreStoredAlwaysAndAnnouncedOnlyWithAVerse) {
  ASSERT_TRUE(scripture_set_highlights(app(), state_, {{5, 1}, {0, 2}}, false));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(snapshot().highlights, (Highlights{{5, 1}, {0, 2}}));  // neither sorted nor checked

  ASSERT_TRUE(scripture_display(app(), state_, verse("KJV")));
  events();
  ASSERT_TRUE(scripture_set_highlights(app(), state_, {{3, 4}}, true));
  ASSERT_TRUE(scripture_set_highlights(app(), state_, {{1, 2}}, false));
  EXPECT_EQ(events(), (Events{R"(scripture_highlight {"verseId":"id-KJV-16","ranges":[],"secondaryRanges":[[3,4]]})",
                              R"(scripture_highlight {"verseId":"id-KJV-16","ranges":[[1,2]],"secondaryRanges":[[3,4]]})"}));
}

TEST_F(Content, HighlightRuleKeepsWhatStillMatchesTheText) {
  ASSERT_TRUE(display_set_secondary_translation(app(), state_, std::string("WEB")));
  ASSERT_TRUE(scripture_display(app(), state_, verse("KJV")));
  ASSERT_EQ(snapshot().verse->secondaryText, "web 16");
  auto highlight_both = [&] {
    ASSERT_TRUE(scripture_set_highlights(app(), state_, {{0, 1}}, false));
    ASSERT_TRUE(scripture_set_highlights(app(), state_, {{2, 3}}, true));
  };

  highlight_both();
  ASSERT_TRUE(scripture_display(app(), state_, verse("KJV")));  // the same verse again
  EXPECT_EQ(snapshot().highlights, (Highlights{{0, 1}}));
  EXPECT_EQ(snapshot().secondary_highlights, (Highlights{{2, 3}}));

  // The secondary text goes away: only its own highlights go with it.
  ASSERT_TRUE(display_set_secondary_translation(app(), state_, std::nullopt));
  EXPECT_FALSE(snapshot().verse->secondaryText);
  EXPECT_EQ(snapshot().highlights, (Highlights{{0, 1}}));
  EXPECT_TRUE(snapshot().secondary_highlights.empty());

  highlight_both();
  ASSERT_TRUE(scripture_display(app(), state_, verse("WEB")));  // another translation of the reference
  EXPECT_TRUE(snapshot().highlights.empty());
  EXPECT_TRUE(snapshot().secondary_highlights.empty());
}

TEST_F(Content, TranslationLabelsAndSecondaryText) {
  // A built-in translation is shown without a label it came with.
  auto v = verse("KJV");
  v.translationLabel = "stale";
  ASSERT_TRUE(scripture_display(app(), state_, v));
  EXPECT_FALSE(snapshot().verse->translationLabel);

  // An imported one whose abbreviation is blank is labelled by its full name.
  ASSERT_TRUE(scripture_display(app(), state_, verse(imported_)));
  EXPECT_EQ(snapshot().verse->translationLabel, "Gap Bible");

  // A secondary code that is the verse's own in another letter case adds nothing.
  ASSERT_TRUE(scripture_clear(app(), state_));
  ASSERT_TRUE(display_set_secondary_translation(app(), state_, std::string("kjv")));
  ASSERT_TRUE(scripture_display(app(), state_, verse("KJV")));
  EXPECT_FALSE(snapshot().verse->secondaryText);
  EXPECT_FALSE(snapshot().verse->secondaryTranslation);

  // An imported secondary translation: its text, its full name, the layout.
  ASSERT_TRUE(display_set_secondary_layout(app(), state_, "stacked"));
  ASSERT_TRUE(display_set_secondary_translation(app(), state_, imported_));
  auto shown = *snapshot().verse;
  EXPECT_EQ(shown.secondaryText, "gap 16");
  EXPECT_EQ(shown.secondaryTranslation, imported_);
  EXPECT_EQ(shown.secondaryTranslationLabel, "Gap Bible");
  EXPECT_EQ(shown.secondaryLayout, "stacked");
}

TEST_F(Content, ShowConditions) {
  // IfSameReference with nothing shown or parked: not shown, nothing sent.
  auto r = show_verse_on_display(app(), state_, verse("KJV"), ShowCondition::if_same_reference());
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(events().empty());

  ASSERT_TRUE(scripture_display(app(), state_, verse("KJV")));
  park_display_verse(state_);
  events();
  r = show_verse_on_display(app(), state_, verse("WEB"), ShowCondition::if_same_reference());
  ASSERT_TRUE(r && *r);
  EXPECT_FALSE(snapshot().parked_verse);
  EXPECT_EQ(snapshot().verse->translation, "WEB");
  r = show_verse_on_display(app(), state_, verse("KJV", 17), ShowCondition::if_same_reference());
  EXPECT_FALSE(*r);

  r = show_verse_on_display(app(), state_, verse("KJV", 17), ShowCondition::if_showing_id("id-KJV-16"));
  EXPECT_FALSE(*r);
  r = show_verse_on_display(app(), state_, verse("KJV", 17), ShowCondition::if_showing_id("id-WEB-16"));
  EXPECT_TRUE(*r);
  r = show_verse_on_display(app(), state_, verse("KJV", 16), ShowCondition::if_display_empty());
  EXPECT_FALSE(*r);
  EXPECT_EQ(snapshot().verse->reference.verseStart, 17);
}

TEST_F(Content, SecondaryTranslationCommands) {
  ASSERT_TRUE(display_set_secondary_translation(app(), state_, std::string("WEB")));
  events();
  struct Case {
    std::optional<std::string> given;
    bool verse_shown;
  };
  // Blank, absent, or the shown verse's own code: cleared, the last one kept.
  for (const Case& c : {Case{"  ", false}, Case{std::nullopt, false}, Case{"KJV", true}}) {
    if (c.verse_shown) {
      ASSERT_TRUE(scripture_display(app(), state_, verse("KJV")));
    }
    events();
    auto answer = display_set_secondary_translation(app(), state_, c.given);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::nullopt);
    auto ev = events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.front(), "display_secondary_translation null");
    EXPECT_EQ(snapshot().last_secondary_translation, "WEB");
  }

  // Switched back on: the last choice, when the shown verse has it.
  auto on = display_toggle_secondary(app(), state_, true);
  ASSERT_TRUE(on);
  EXPECT_EQ(*on, "WEB");
  EXPECT_EQ(snapshot().verse->secondaryText, "web 16");
  auto off = display_toggle_secondary(app(), state_, false);
  EXPECT_EQ(*off, std::nullopt);

  ASSERT_TRUE(display_set_secondary_layout(app(), state_, "Stacked"));
  EXPECT_EQ(snapshot().secondary_layout, "side-by-side");
}

TEST_F(Content, ToggleSecondaryWithNothingChosenPicksTheFirstTranslationOnOffer) {
  // Nothing shown: the first of the list.
  auto on = display_toggle_secondary(app(), state_, true);
  ASSERT_TRUE(on);
  EXPECT_EQ(*on, "KJV");

  // A KJV verse shown and KJV the last choice: the walk skips the verse's own
  // code and takes the first one that has the verse.
  ASSERT_TRUE(display_toggle_secondary(app(), state_, false));
  ASSERT_TRUE(scripture_display(app(), state_, verse("KJV")));
  on = display_toggle_secondary(app(), state_, true);
  ASSERT_TRUE(on);
  EXPECT_EQ(*on, "WEB");
  EXPECT_EQ(snapshot().verse->secondaryText, "web 16");
}

TEST_F(Content, APoisonedDisplayLockFailsTheCommandsAndSendsNothing) {
  poison_display();
  const std::string text = "display lock poisoned";
  EXPECT_EQ(lyrics_display(app(), state_, lyric("x")).error().message, text);
  EXPECT_EQ(scripture_display(app(), state_, verse("KJV")).error().message, text);
  EXPECT_EQ(scripture_clear(app(), state_).error().message, text);
  EXPECT_EQ(scripture_set_highlights(app(), state_, {}, false).error().message, text);
  EXPECT_EQ(lyrics_clear(app(), state_, true).error().message, text);
  EXPECT_EQ(display_toggle_frame(app(), state_).error().message, text);
  EXPECT_EQ(display_set_secondary_translation(app(), state_, std::nullopt).error().message, text);
  EXPECT_TRUE(events().empty());
  // Go Live's state steps are skipped, not failed.
  EXPECT_TRUE(display_go_live(app(), state_, false));
}

class DataUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vantora-data-url-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "folder.png");
    set_trace_warning_sink([this](const std::string& w) { warnings_.push_back(w); });
  }
  void TearDown() override {
    set_trace_warning_sink(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::string file(const std::string& name, uintmax_t size, std::string head = "") {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << head;
    std::filesystem::resize_file(p, size);  // sparse: no real 32 MiB written
    return p.string();
  }
  std::filesystem::path dir_;
  std::vector<std::string> warnings_;
};

TEST_F(DataUrl, TypesSizesAndFailures) {
  auto png = read_file_data_url(file("logo.PNG", 3, "abc"));
  EXPECT_EQ(png, "data:image/png;base64,YWJj");
  EXPECT_EQ(read_file_data_url(file("two.svg", 2, "ab")), "data:image/svg+xml;base64,YWI=");

  auto exact = read_file_data_url(file("exact.jpg", DATA_URL_LIMIT_BYTES));
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->starts_with("data:image/jpeg;base64,AAAA"));
  EXPECT_EQ(exact->size(), std::string("data:image/jpeg;base64,").size() + DATA_URL_LIMIT_BYTES / 3 * 4 + 4);
  EXPECT_TRUE(warnings_.empty());

  const std::string big = file("big.webp", DATA_URL_LIMIT_BYTES + 1);
  EXPECT_EQ(read_file_data_url(big), std::nullopt);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "read_file_data_url: refusing " + big + " (33554433 bytes, limit 33554432)");

  for (const std::string& path : {file("scan.tiff", 4, "II*\0"), (dir_ / "folder.png").string(), std::string(),
                                  (dir_ / "missing.png").string(), file("noext", 2, "ab")})
    EXPECT_EQ(read_file_data_url(path), std::nullopt) << path;
  EXPECT_EQ(warnings_.size(), 1u);
}

TEST(Frames, ReadAndWrittenInTheirOwnForms) {
  auto lyric = records::from_json_text<LyricFrame>(R"({"songId":-3,"source":"s","title":"t","lines":["a"]})");
  ASSERT_TRUE(lyric);
  EXPECT_EQ(records::to_json(*lyric), R"({"songId":-3,"source":"s","title":"t","section":null,"lines":["a"]})");
  EXPECT_FALSE(records::from_json<LyricFrame>(records::Json::parse(R"([1,"s","t",["a"]])")));

  auto note = records::from_json<NoteFrame>(records::Json::parse(R"(["page"])"));
  ASSERT_TRUE(note);
  EXPECT_EQ(records::to_json(*note),
            R"({"text":"page","title":null,"blocks":[],"noteId":null,"pageIndex":0,"pageTotal":0,"sizeScale":null})");
  auto scaled = records::from_json<NoteFrame>(records::Json::parse(
      R"({"text":"x","sizeScale":2,"blocks":[["h",[{"text":"r"}]]]})"));
  ASSERT_TRUE(scaled);
  EXPECT_EQ(records::to_json(*scaled),
            R"({"text":"x","title":null,"blocks":[{"kind":"h","runs":[{"text":"r","italic":false,"underline":false}],)"
            R"("ordinal":null}],"noteId":null,"pageIndex":0,"pageTotal":0,"sizeScale":2.0})");
  EXPECT_EQ(records::from_json<NoteFrame>(records::Json::parse(R"({"text":"x","blocks":null})")).error(),
            "invalid type: null, expected a sequence");
}

}  // namespace
}  // namespace vantora::display
